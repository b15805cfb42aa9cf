#pragma once
// Writing a video file through OpenCV's FFmpeg backend, widget-free.
//
// The encoders of yuv420p video crop an odd width or height without a word,
// so the writer's pictures are the canvas padded to even sides (on the right
// and at the bottom, in the caller's background colour). The file is
// written under a temporary name beside the target (with the target's
// extension, which chooses the container), read back and counted when
// finished, and only then renamed into place.
#include <QColor>
#include <QImage>
#include <QString>
#include <memory>
#include <opencv2/core.hpp>

#include "formats/format_result.h"

// The four characters of a code as OpenCV takes them.
int video_fourcc(const QString& code);

// The picture size the writer takes for a canvas of w x h: both even.
cv::Size video_frame_size(int w, int h);

// A BGR picture of `size` from a composite of the canvas laid over `bg`
// (opaque, premultiplied or not): the composite at the top left, the
// padding in `bg`.
cv::Mat video_frame(const QImage& composed, cv::Size size, const QColor& bg);

struct VideoFileInfo {
    int frames = 0;  // decoded one by one
    int width = 0;
    int height = 0;
    double fps = 0;
};
// Opens a video file and decodes every picture to count them.
Result<VideoFileInfo> read_video_info(const QString& path);

class VideoFileWriter {
public:
    VideoFileWriter();
    ~VideoFileWriter();  // an unfinished file is removed
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // False when the temporary file cannot be made or the backend cannot
    // write `code` into the container the extension of `path` names (or
    // `path` has none).
    bool open(const QString& path, const QString& code, int fps, int canvas_w, int canvas_h);
    cv::Size frame_size() const { return size_; }
    // Writes `bgr` (of frame_size()) `times` times.
    void write(const cv::Mat& bgr, int times);
    int written() const { return written_; }
    const QString& path() const { return path_; }
    // Ends the file, checks that it reads back with every picture written,
    // and puts it at the path. On failure nothing is left behind.
    Status finish();
    void abandon();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString path_;
    cv::Size size_;
    int written_ = 0;
};
