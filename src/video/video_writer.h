#pragma once
// Writing a video file through FFmpeg's libraries, widget-free: H.264 into
// MP4 (and other containers that take it), VP9 into WebM.
//
// The encoders of yuv420p video need even sides, so the pictures are the
// canvas padded to even sides (on the right and at the bottom, in the
// caller's background colour). Each composed frame is converted once
// (BT.709, limited range, tagged so) and handed to an encoding thread of
// the writer's own, which sends it once per tick; the encoders run their
// own worker threads.
//
// The file grows as an unnamed file in the target's folder where the system
// has them (O_TMPFILE), so a killed export leaves nothing behind; elsewhere
// as a hidden spool file `.fk-video-PID-XXXXXX`. A finished unnamed file
// takes such a name for a moment before its rename. Spool files of
// processes that are gone are removed at every export to that folder.
// When finished, the file is read back (its packets counted, nothing
// decoded) and only then linked into place under the target's name.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

#include "formats/format_result.h"

// The picture size the encoder takes for a canvas of w x h: both even.
QSize video_frame_size(int w, int h);

// One frame converted for the encoder. Shared: the ticks of a hold send the
// same picture.
class VideoPicture;
using VideoPicturePtr = std::shared_ptr<const VideoPicture>;
// `composed` (opaque, premultiplied or not) at the top left of a picture of
// `size`, the rest in `bg`. Null when memory runs out. Runs on any thread.
VideoPicturePtr video_picture(const QImage& composed, QSize size, const QColor& bg);

struct VideoFileInfo {
    int frames = 0;  // packets of the first video stream
    int width = 0;
    int height = 0;
    double fps = 0;
    QString codec;  // FFmpeg's name: "h264", "vp9"
};
// Reads the container of a video file and counts the pictures of its first
// video stream from its packets (one packet per picture in the files
// written here); nothing is decoded.
Result<VideoFileInfo> read_video_info(const QString& path);

// The codec that `code` writes, by the name users know: "H.264" for "mp4v"
// and "avc1", "VP9" for "VP90"; any other code as it is.
QString video_codec_name(const QString& code);

class VideoFileWriter {
public:
    VideoFileWriter();
    ~VideoFileWriter();  // an unfinished file is dropped
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // Makes the temporary file, opens the encoder that `code` names ("mp4v"
    // or "avc1": H.264; "VP90": VP9) and writes the header of the container
    // the extension of `path` names. The failure's text is the reason (the
    // system's own where it has one).
    Status open(const QString& path, const QString& code, int fps, int canvas_w, int canvas_h);
    QSize frame_size() const { return size_; }
    // Queues `pic` (of frame_size()) for `times` ticks. While the encoder is
    // more than a picture or two behind this waits, calling `idle` every few
    // milliseconds. A picture of another size is refused.
    void write(const VideoPicturePtr& pic, int times, const std::function<void()>& idle = {});
    int written() const { return written_; }
    // The first failure of encoding or writing so far (the reason); ok while
    // none.
    Status status() const;
    const QString& path() const { return path_; }
    // Flushes the encoder, ends the file, checks that it reads back with
    // every picture written and puts it at the path; `idle` as for write.
    // On failure nothing is left behind.
    Status finish(const std::function<void()>& idle = {});
    void abandon();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString path_;
    QSize size_;
    int written_ = 0;
};

// For tests: makes the writer use a named spool file even where unnamed
// files are available.
void video_writer_use_named_spool(bool named);
