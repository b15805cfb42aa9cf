#include "video/video_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>

int video_fourcc(const QString& code) {
    const QByteArray c = code.toLatin1().leftJustified(4, ' ', true);
    return cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]);
}

cv::Size video_frame_size(int w, int h) { return cv::Size(w + (w & 1), h + (h & 1)); }

cv::Mat video_frame(const QImage& composed, cv::Size size, const QColor& bg) {
    QImage src = composed;
    if (src.format() != QImage::Format_ARGB32 && src.format() != QImage::Format_ARGB32_Premultiplied &&
        src.format() != QImage::Format_RGB32)
        src = src.convertToFormat(QImage::Format_ARGB32);
    cv::Mat out(size, CV_8UC3);
    const int w = std::min(src.width(), size.width), h = std::min(src.height(), size.height);
    if (w < size.width || h < size.height) out.setTo(cv::Scalar(bg.blue(), bg.green(), bg.red()));
    if (w > 0 && h > 0) {
        // Over an opaque background every pixel is opaque, so premultiplied
        // and straight bytes are the same: B, G, R, A in memory.
        const cv::Mat bgra(src.height(), src.width(), CV_8UC4, const_cast<uchar*>(src.constBits()),
                           static_cast<size_t>(src.bytesPerLine()));
        cv::Mat roi = out(cv::Rect(0, 0, w, h));
        cv::cvtColor(bgra(cv::Rect(0, 0, w, h)), roi, cv::COLOR_BGRA2BGR);
    }
    return out;
}

Result<VideoFileInfo> read_video_info(const QString& path) {
    cv::VideoCapture cap;
    try {
        if (!cap.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG) || !cap.isOpened())
            return Result<VideoFileInfo>::fail(QStringLiteral("動画を読み込めません: ") + path);
        VideoFileInfo info;
        info.width = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH));
        info.height = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT));
        info.fps = cap.get(cv::CAP_PROP_FPS);
        // The container's own count is an estimate for some formats (WebM
        // keeps none): decoding every picture is the count that holds.
        while (cap.grab()) ++info.frames;
        return Result<VideoFileInfo>::ok(info);
    } catch (const cv::Exception& e) {
        return Result<VideoFileInfo>::fail(QStringLiteral("動画を読み込めません: %1\n%2").arg(path, QString::fromUtf8(e.what())));
    }
}

namespace {

// The permissions a new file gets here: the old file's, or the usual ones
// under the process's umask (the temporary file was made private).
void give_usual_permissions(const QString& tmp, const QString& target) {
    struct stat st {};
    mode_t mode;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it: back at once, on the
        // interface thread, while no other file is being made.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(QFile::encodeName(tmp).constData(), mode);
}

}  // namespace

struct VideoFileWriter::Impl {
    QString path;
    QString tmp;
    cv::VideoWriter writer;
};

VideoFileWriter::VideoFileWriter() = default;
VideoFileWriter::~VideoFileWriter() { abandon(); }

bool VideoFileWriter::open(const QString& path, const QString& code, int fps, int canvas_w, int canvas_h) {
    abandon();
    written_ = 0;
    path_ = path;
    if (canvas_w < 1 || canvas_h < 1 || fps < 1) return false;
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    // The backend picks the container from the extension: the temporary
    // name keeps it (and a name without one fails as the name itself would).
    QTemporaryFile reserve(fi.absolutePath() + QStringLiteral("/.") + fi.completeBaseName() +
                           QStringLiteral(".XXXXXX") + (suffix.isEmpty() ? QString() : "." + suffix));
    reserve.setAutoRemove(false);
    if (!reserve.open()) return false;
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->tmp = reserve.fileName();
    reserve.close();
    size_ = video_frame_size(canvas_w, canvas_h);
    try {
        d->writer.open(QFile::encodeName(d->tmp).toStdString(), cv::CAP_FFMPEG, video_fourcc(code), fps, size_,
                       true);
    } catch (const cv::Exception&) {
    }
    if (!d->writer.isOpened()) {
        QFile::remove(d->tmp);
        return false;
    }
    d_ = std::move(d);
    return true;
}

void VideoFileWriter::write(const cv::Mat& bgr, int times) {
    if (!d_ || bgr.size() != size_ || bgr.type() != CV_8UC3) return;
    for (int t = 0; t < times; ++t) {
        d_->writer.write(bgr);
        ++written_;
    }
}

Status VideoFileWriter::finish() {
    if (!d_) return Status::fail(QStringLiteral("動画ファイルが開かれていません"));
    d_->writer.release();
    const QString path = d_->path, tmp = d_->tmp;
    const Result<VideoFileInfo> info = read_video_info(tmp);
    QString why;
    if (written_ == 0)
        why = QStringLiteral("書き出す画像がありません");
    else if (!info)
        why = info.error;
    else if (info->frames != written_)
        why = QStringLiteral("書き込んだ %1 枚のうち %2 枚しか読み戻せません").arg(written_).arg(info->frames);
    else if (info->width != size_.width || info->height != size_.height)
        why = QStringLiteral("大きさが %1 x %2 になりました").arg(info->width).arg(info->height);
    if (why.isEmpty()) {
        give_usual_permissions(tmp, path);
        if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!why.isEmpty()) {
        QFile::remove(tmp);
        d_.reset();
        return Status::fail(QStringLiteral("動画を保存できませんでした: %1\n%2").arg(path, why));
    }
    d_.reset();
    return Status::ok();
}

void VideoFileWriter::abandon() {
    if (!d_) return;
    d_->writer.release();
    QFile::remove(d_->tmp);
    d_.reset();
}
