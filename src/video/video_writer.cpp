#include "video/video_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/system_reason.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's failures of system calls are the negated error numbers
// (AVERROR(e)); its own codes are tags far below those.
QString av_reason(int err) {
    if (err < 0 && err > -4096) return system_reason(-err);
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromLocal8Bit(buf);
}

std::atomic<bool> g_named_spool{false};

// Quality-targeted rate control for both encoders, speeds chosen by
// measurement at 1920 x 1080 (bench/export/bench_gif_video.cpp). x264's
// superfast at CRF 16 matches veryfast at CRF 18 in luma SSIM for 1.09x the
// size, in half the time: the same wall time needs half the frame threads,
// and each thread holds frames of its own.
constexpr const char* kX264Preset = "superfast";
constexpr const char* kX264Crf = "16";
constexpr const char* kVp9Crf = "32";
constexpr const char* kVp9CpuUsed = "5";
// libvpx keeps every look-ahead frame (about 4.9 MB at 1920 x 1080): 12
// keep the export within 300 MB there, for golden-frame groups of at most
// 11 frames.
constexpr const char* kVp9LagFrames = "12";

}  // namespace

QSize video_frame_size(int w, int h) { return QSize(w + (w & 1), h + (h & 1)); }

QString video_codec_name(const QString& code) {
    if (code == QLatin1String("mp4v") || code == QLatin1String("avc1")) return QStringLiteral("H.264");
    if (code == QLatin1String("VP90")) return QStringLiteral("VP9");
    return code;
}

// ---- Pictures ----

class VideoPicture {
public:
    VideoPicture() : frame(av_frame_alloc()) {}
    ~VideoPicture() { av_frame_free(&frame); }
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;
    AVFrame* frame;
};

namespace {

// One converter per thread and size: the pool's threads convert frames side
// by side.
struct Converter {
    SwsContext* ctx = nullptr;
    QSize size;
    ~Converter() { sws_freeContext(ctx); }
};

SwsContext* bt709_converter(QSize size) {
    thread_local Converter conv;
    if (conv.ctx && conv.size == size) return conv.ctx;
    sws_freeContext(conv.ctx);
    conv.size = size;
    conv.ctx = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                              AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (conv.ctx) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(conv.ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    return conv.ctx;
}

void tag_bt709(AVFrame* f) {
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
}

}  // namespace

VideoPicturePtr video_picture(const QImage& composed, QSize size, const QColor& bg) {
    if (size.isEmpty() || composed.isNull()) return nullptr;
    QImage src = composed;
    if (src.format() != QImage::Format_ARGB32 && src.format() != QImage::Format_ARGB32_Premultiplied &&
        src.format() != QImage::Format_RGB32)
        src = src.convertToFormat(QImage::Format_ARGB32);
    if (src.size() != size) {
        // Over an opaque background every pixel is opaque, so premultiplied
        // and straight bytes are the same: B, G, R, A in memory.
        QImage padded(size, QImage::Format_ARGB32);
        if (padded.isNull()) return nullptr;
        padded.fill(QColor(bg.red(), bg.green(), bg.blue()));
        const int w = std::min(src.width(), size.width()), h = std::min(src.height(), size.height());
        for (int y = 0; y < h; ++y) std::memcpy(padded.scanLine(y), src.constScanLine(y), size_t(w) * 4);
        src = padded;
    }
    auto pic = std::make_shared<VideoPicture>();
    AVFrame* f = pic->frame;
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = size.width();
    f->height = size.height();
    tag_bt709(f);
    if (av_frame_get_buffer(f, 0) < 0) return nullptr;
    SwsContext* sws = bt709_converter(size);
    if (!sws) return nullptr;
    const uint8_t* in[4] = {src.constBits(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(src.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, in, stride, 0, size.height(), f->data, f->linesize);
    return pic;
}

// ---- Reading back ----

namespace {

struct FdReader {
    int fd;
    int64_t pos = 0;
};

int fd_file_size(int fd, int64_t* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    *size = st.st_size;
    return 0;
}

int fd_read(void* opaque, uint8_t* buf, int n) {
    auto* r = static_cast<FdReader*>(opaque);
    ssize_t got;
    do got = ::pread(r->fd, buf, size_t(n), r->pos);
    while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    r->pos += got;
    return static_cast<int>(got);
}

int64_t fd_read_seek(void* opaque, int64_t off, int whence) {
    auto* r = static_cast<FdReader*>(opaque);
    int64_t size = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: {
        const int e = fd_file_size(r->fd, &size);
        return e < 0 ? e : size;
    }
    case SEEK_SET: r->pos = off; break;
    case SEEK_CUR: r->pos += off; break;
    case SEEK_END: {
        const int e = fd_file_size(r->fd, &size);
        if (e < 0) return e;
        r->pos = size + off;
        break;
    }
    default: return AVERROR(EINVAL);
    }
    return r->pos;
}

// A reading context over the file descriptor, with its own position (the
// writing side keeps the descriptor's offset).
AVIOContext* fd_reader_io(int fd) {
    constexpr int kBuf = 1 << 16;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
    if (!buf) return nullptr;
    auto* r = new FdReader{fd};
    AVIOContext* pb = avio_alloc_context(buf, kBuf, 0, r, fd_read, nullptr, fd_read_seek);
    if (!pb) {
        av_free(buf);
        delete r;
    }
    return pb;
}

void free_reader_io(AVIOContext* pb) {
    if (!pb) return;
    delete static_cast<FdReader*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

// Counts the packets of the first video stream; `pb` given: read through it
// (the container is named by `name` only in messages).
Result<VideoFileInfo> demux_info(const QString& name, AVIOContext* pb) {
    const QString fail = QStringLiteral("動画を読み込めません: ") + name;
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) return Result<VideoFileInfo>::fail(fail);
    if (pb) {
        ic->pb = pb;
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const QByteArray url = pb ? QByteArray() : QFile::encodeName(name);
    int r = avformat_open_input(&ic, pb ? nullptr : url.constData(), nullptr, nullptr);
    if (r < 0) return Result<VideoFileInfo>::fail(fail + "\n" + av_reason(r));
    struct Closer {
        AVFormatContext** ic;
        ~Closer() { avformat_close_input(ic); }
    } closer{&ic};
    const int vs = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) return Result<VideoFileInfo>::fail(fail + "\n" + av_reason(vs));
    const AVStream* st = ic->streams[vs];
    VideoFileInfo info;
    info.width = st->codecpar->width;
    info.height = st->codecpar->height;
    info.fps = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
    info.codec = QString::fromLatin1(avcodec_get_name(st->codecpar->codec_id));
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return Result<VideoFileInfo>::fail(fail);
    while ((r = av_read_frame(ic, pkt)) >= 0) {
        if (pkt->stream_index == vs) ++info.frames;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (r != AVERROR_EOF) return Result<VideoFileInfo>::fail(fail + "\n" + av_reason(r));
    return Result<VideoFileInfo>::ok(info);
}

}  // namespace

Result<VideoFileInfo> read_video_info(const QString& path) { return demux_info(path, nullptr); }

// ---- The temporary file ----

namespace {

const QRegularExpression& spool_pattern() {
    static const QRegularExpression re(QStringLiteral("^\\.fk-video-(\\d+)-[A-Za-z0-9]{6}$"));
    return re;
}

QString spool_name(const QString& dir) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tail;
    for (int i = 0; i < 6; ++i) tail += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return dir + QStringLiteral("/.fk-video-%1-%2").arg(::getpid()).arg(tail);
}

// Spool files left by exports whose process is gone (killed, crashed).
// Files of live processes, and of this one, stay.
void remove_stale_spools(const QString& dir) {
    const QStringList names =
        QDir(dir).entryList({QStringLiteral(".fk-video-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = spool_pattern().match(name);
        if (!m.hasMatch()) continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(QFile::encodeName(dir + "/" + name).constData());
    }
}

struct Spool {
    int fd = -1;
    QString dir;
    QString named;  // the spool file's path; empty for an unnamed file

    ~Spool() { drop(); }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!named.isEmpty()) ::unlink(QFile::encodeName(named).constData());
        named.clear();
    }

    // An unnamed file in `dir` where the system has them, else a spool file.
    // New files get the usual permissions under the umask; a file that
    // replaces another keeps the other's.
    Status make(const QString& folder, const QString& target) {
        dir = folder;
        // An unnamed file is linked under a spool name before its rename,
        // so a kill in between leaves one on any file system.
        remove_stale_spools(dir);
        const QByteArray d = QFile::encodeName(dir);
        if (!g_named_spool) {
            fd = ::open(d.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return Status::fail(system_reason(errno));
        }
        if (fd < 0) {
            for (int tries = 0; fd < 0 && tries < 100; ++tries) {
                const QString name = spool_name(dir);
                fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0) named = name;
                else if (errno != EEXIST) return Status::fail(system_reason(errno));
            }
            if (fd < 0) return Status::fail(system_reason(EEXIST));
        }
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd, st.st_mode & 07777);
        return Status::ok();
    }

    // Puts the finished file at `target`, replacing what was there.
    Status place(const QString& target) {
        if (::fsync(fd) != 0) return Status::fail(system_reason(errno));
        QString from = named;
        if (from.isEmpty()) {
            // Linked under a spool name first: rename() is what replaces a
            // file atomically, and a name of the spool pattern is cleaned up
            // if the process dies between the two steps.
            const QByteArray proc = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
            int err = EEXIST;
            for (int tries = 0; err == EEXIST && tries < 100; ++tries) {
                const QString name = spool_name(dir);
                const QByteArray n = QFile::encodeName(name);
                err = 0;
                if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, n.constData(), AT_SYMLINK_FOLLOW) != 0 &&
                    ::linkat(fd, "", AT_FDCWD, n.constData(), AT_EMPTY_PATH) != 0)
                    err = errno;
                if (err == 0) from = name;
            }
            if (err != 0) return Status::fail(system_reason(err));
        }
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) != 0) {
            const int err = errno;
            ::unlink(QFile::encodeName(from).constData());
            named.clear();
            return Status::fail(system_reason(err));
        }
        named.clear();  // it is the target now
        return Status::ok();
    }
};

int fd_write(void* opaque, uint8_t* buf, int n) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, buf + done, size_t(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(r);
    }
    return n;
}

int64_t fd_write_seek(void* opaque, int64_t off, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
        int64_t size = 0;
        const int e = fd_file_size(fd, &size);
        return e < 0 ? e : size;
    }
    const off_t r = ::lseek(fd, off, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

// The container's second pass (MP4's faststart moves the index to the
// front) reads the file again: through the same descriptor.
int open_second_pass(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    *pb = fd_reader_io(*static_cast<int*>(s->opaque));
    return *pb ? 0 : AVERROR(ENOMEM);
}

int close_second_pass(AVFormatContext* s, AVIOContext* pb) {
    if (pb != s->pb) free_reader_io(pb);
    return 0;
}

// The encoders' own worker threads. Each of x264's frame threads holds
// frames of its own (about 21 MB at 1920 x 1080, measured): as many as
// 128 MB allow, which keeps the export within 300 MB at that size, and as
// the machine has cores. libvpx's row threads share their frames but each
// adds scratch: eight keep to the same bound.
int encoder_threads(bool vp9, QSize size) {
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 16);
    if (vp9) return std::min(cores, 8);
    const qint64 per_thread = std::max<qint64>(1, qint64(size.width()) * size.height() * 10);
    return static_cast<int>(std::clamp<qint64>((qint64(128) << 20) / per_thread, 1, cores));
}

}  // namespace

// ---- The writer ----

struct VideoFileWriter::Impl {
    Spool spool;
    AVFormatContext* oc = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* st = nullptr;
    AVPacket* pkt = nullptr;
    int64_t next_pts = 0;

    // The encoding thread and what it is handed.
    std::thread thread;
    std::mutex m;
    std::condition_variable to_encoder, to_caller;
    std::deque<std::pair<VideoPicturePtr, int>> queue;
    bool busy = false;     // a picture is being encoded
    bool closing = false;  // no more pictures: flush and end the file
    bool stop = false;     // dropped: end without finishing
    bool ended = false;
    QString error;  // the first failure; the thread stops encoding after it

    ~Impl() {
        if (thread.joinable()) {
            {
                std::lock_guard l(m);
                stop = true;
            }
            to_encoder.notify_all();
            thread.join();
        }
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        if (oc) {
            if (oc->pb) {
                av_freep(&oc->pb->buffer);
                avio_context_free(&oc->pb);
            }
            avformat_free_context(oc);
        }
    }

    QString write_packets() {
        for (;;) {
            int r = avcodec_receive_packet(enc, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return av_reason(r);
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            r = av_interleaved_write_frame(oc, pkt);
            if (r < 0) return av_reason(r);
            if (oc->pb->error < 0) return av_reason(oc->pb->error);
        }
    }

    QString encode(const VideoPicture& pic, int times) {
        AVFrame* f = av_frame_alloc();
        if (!f) return av_reason(AVERROR(ENOMEM));
        QString why;
        for (int t = 0; t < times && why.isEmpty(); ++t) {
            int r = av_frame_ref(f, pic.frame);
            if (r >= 0) {
                f->pts = next_pts++;
                r = avcodec_send_frame(enc, f);
                av_frame_unref(f);
            }
            why = r < 0 ? av_reason(r) : write_packets();
        }
        av_frame_free(&f);
        return why;
    }

    QString end_file() {
        int r = avcodec_send_frame(enc, nullptr);
        if (r < 0) return av_reason(r);
        QString why = write_packets();
        if (!why.isEmpty()) return why;
        r = av_write_trailer(oc);
        if (r < 0) return av_reason(r);
        avio_flush(oc->pb);
        if (oc->pb->error < 0) return av_reason(oc->pb->error);
        return {};
    }

    void run() {
        std::unique_lock l(m);
        for (;;) {
            to_encoder.wait(l, [&] { return stop || closing || !queue.empty(); });
            if (stop) break;
            if (queue.empty()) {  // closing
                QString why;
                if (error.isEmpty()) {
                    l.unlock();
                    why = end_file();
                    l.lock();
                }
                if (error.isEmpty()) error = why;
                break;
            }
            auto [pic, times] = std::move(queue.front());
            queue.pop_front();
            QString why;
            if (error.isEmpty()) {
                busy = true;
                l.unlock();
                why = encode(*pic, times);
                pic.reset();
                l.lock();
                busy = false;
            }
            if (error.isEmpty()) error = why;
            to_caller.notify_all();
        }
        ended = true;
        to_caller.notify_all();
    }

    // Waits until `done` holds (under the lock), calling `idle` unlocked in
    // between.
    template <class Pred>
    void wait(Pred done, const std::function<void()>& idle) {
        std::unique_lock l(m);
        while (!done()) {
            if (!idle) {
                to_caller.wait(l);
                continue;
            }
            to_caller.wait_for(l, std::chrono::milliseconds(5));
            if (done()) break;
            l.unlock();
            idle();
            l.lock();
        }
    }
};

VideoFileWriter::VideoFileWriter() = default;
VideoFileWriter::~VideoFileWriter() { abandon(); }

Status VideoFileWriter::open(const QString& path, const QString& code, int fps, int canvas_w, int canvas_h) {
    abandon();
    written_ = 0;
    path_ = path;
    // The program writes nothing to the console: failures reach the user
    // as the texts returned here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (canvas_w < 1 || canvas_h < 1 || fps < 1)
        return Status::fail(QStringLiteral("大きさ %1 x %2、%3 fps は書けません").arg(canvas_w).arg(canvas_h).arg(fps));
    const bool vp9 = code == QLatin1String("VP90");
    if (!vp9 && code != QLatin1String("mp4v") && code != QLatin1String("avc1"))
        return Status::fail(QStringLiteral("この形式は書けません: ") + code);
    const QFileInfo fi(path);
    const AVOutputFormat* fmt = av_guess_format(nullptr, QFile::encodeName(fi.fileName()).constData(), nullptr);
    if (!fmt) return Status::fail(QStringLiteral("拡張子から動画の形式が分かりません: ") + fi.fileName());
    // The MP4 entry's code is the one its table names; the file is H.264,
    // as its button says.
    const char* encoder_name = vp9 ? "libvpx-vp9" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
    if (!codec) return Status::fail(QStringLiteral("エンコーダーがありません: ") + QLatin1String(encoder_name));
    if (avformat_query_codec(fmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        return Status::fail(QStringLiteral("%1 に %2 は入れられません")
                                .arg(QString::fromLatin1(fmt->name), QString::fromLatin1(avcodec_get_name(codec->id))));

    auto d = std::make_unique<Impl>();
    if (Status s = d->spool.make(fi.absolutePath(), path); !s) return s;
    size_ = video_frame_size(canvas_w, canvas_h);

    const Status no_memory = Status::fail(av_reason(AVERROR(ENOMEM)));
    if (avformat_alloc_output_context2(&d->oc, fmt, nullptr, nullptr) < 0 || !d->oc) return no_memory;
    d->oc->url = av_strdup(QFile::encodeName(path).constData());
    d->st = avformat_new_stream(d->oc, nullptr);
    d->enc = avcodec_alloc_context3(codec);
    d->pkt = av_packet_alloc();
    if (!d->st || !d->enc || !d->pkt) return no_memory;

    AVCodecContext* e = d->enc;
    e->width = size_.width();
    e->height = size_.height();
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = AVRational{1, fps};
    e->framerate = AVRational{fps, 1};
    e->sample_aspect_ratio = AVRational{1, 1};
    e->color_primaries = AVCOL_PRI_BT709;
    e->color_trc = AVCOL_TRC_BT709;
    e->colorspace = AVCOL_SPC_BT709;
    e->color_range = AVCOL_RANGE_MPEG;
    e->thread_count = encoder_threads(vp9, size_);
    if (d->oc->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (vp9) {
        e->bit_rate = 0;  // constant quality
        av_dict_set(&opts, "crf", kVp9Crf, 0);
        av_dict_set(&opts, "deadline", "good", 0);
        av_dict_set(&opts, "cpu-used", kVp9CpuUsed, 0);
        av_dict_set(&opts, "row-mt", "1", 0);
        av_dict_set(&opts, "tile-columns", "2", 0);
        av_dict_set(&opts, "lag-in-frames", kVp9LagFrames, 0);
    } else {
        av_dict_set(&opts, "preset", kX264Preset, 0);
        av_dict_set(&opts, "crf", kX264Crf, 0);
    }
    int r = avcodec_open2(e, codec, &opts);
    av_dict_free(&opts);
    if (r < 0) return Status::fail(av_reason(r));
    r = avcodec_parameters_from_context(d->st->codecpar, e);
    if (r < 0) return Status::fail(av_reason(r));
    d->st->time_base = e->time_base;
    d->st->avg_frame_rate = e->framerate;

    constexpr int kBuf = 1 << 16;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
    if (!buf) return no_memory;
    d->oc->pb = avio_alloc_context(buf, kBuf, 1, &d->spool.fd, nullptr, fd_write, fd_write_seek);
    if (!d->oc->pb) {
        av_free(buf);
        return no_memory;
    }
    d->oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->oc->opaque = &d->spool.fd;
    d->oc->io_open = open_second_pass;
    d->oc->io_close2 = close_second_pass;
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+faststart", 0);  // MP4: the index first, for playing while loading
    r = avformat_write_header(d->oc, &mux);
    av_dict_free(&mux);
    if (r < 0) return Status::fail(av_reason(r));
    if (d->oc->pb->error < 0) return Status::fail(av_reason(d->oc->pb->error));

    Impl* raw = d.get();
    d->thread = std::thread([raw] { raw->run(); });
    d_ = std::move(d);
    return Status::ok();
}

void VideoFileWriter::write(const VideoPicturePtr& pic, int times, const std::function<void()>& idle) {
    if (!d_ || !pic || times < 1 || pic->frame->width != size_.width() || pic->frame->height != size_.height())
        return;
    Impl& d = *d_;
    // One picture waiting beside the one being encoded: enough to keep the
    // encoder busy, and a cancel is seen within a frame.
    d.wait([&] { return d.queue.empty() || d.ended || !d.error.isEmpty(); }, idle);
    {
        std::lock_guard l(d.m);
        if (d.ended || !d.error.isEmpty()) return;
        d.queue.emplace_back(pic, times);
    }
    d.to_encoder.notify_all();
    written_ += times;
}

Status VideoFileWriter::status() const {
    if (!d_) return Status::ok();
    std::lock_guard l(d_->m);
    return d_->error.isEmpty() ? Status::ok() : Status::fail(d_->error);
}

Status VideoFileWriter::finish(const std::function<void()>& idle) {
    if (!d_) return Status::fail(QStringLiteral("動画ファイルが開かれていません"));
    Impl& d = *d_;
    {
        std::lock_guard l(d.m);
        d.closing = true;
    }
    d.to_encoder.notify_all();
    d.wait([&] { return d.ended; }, idle);
    d.thread.join();
    QString why = d.error;
    if (why.isEmpty() && written_ == 0) why = QStringLiteral("書き出す画像がありません");
    if (why.isEmpty()) {
        AVIOContext* pb = fd_reader_io(d.spool.fd);
        const Result<VideoFileInfo> info =
            pb ? demux_info(path_, pb) : Result<VideoFileInfo>::fail(av_reason(AVERROR(ENOMEM)));
        free_reader_io(pb);  // a reader of our own: the demuxer leaves it
        if (!info)
            why = info.error;
        else if (info->frames != written_)
            why = QStringLiteral("書き込んだ %1 枚のうち %2 枚しか読み戻せません").arg(written_).arg(info->frames);
        else if (info->width != size_.width() || info->height != size_.height())
            why = QStringLiteral("大きさが %1 x %2 になりました").arg(info->width).arg(info->height);
    }
    if (why.isEmpty()) why = d.spool.place(path_).error;
    d_.reset();
    if (!why.isEmpty()) return Status::fail(QStringLiteral("動画を保存できませんでした: %1\n%2").arg(path_, why));
    return Status::ok();
}

void VideoFileWriter::abandon() { d_.reset(); }

void video_writer_use_named_spool(bool named) { g_named_spool = named; }
