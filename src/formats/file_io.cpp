#include "formats/file_io.h"

#include <QFileInfo>
#include <cerrno>

#include <unistd.h>

#include "app/system_reason.h"

namespace {

// Why a step of the save file failed: errno, cleared before the step, where
// the step's last system call set it; the file's own text otherwise. The
// save file refuses a folder without asking the system.
QString step_reason(int err, const QSaveFile& f, const QString& path) {
    if (err == 0 && QFileInfo(path).isDir()) err = EISDIR;
    return err != 0 ? system_reason(err) : system_reason(f.errorString());
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : path_(path), file_(path) {}

AtomicFile::~AtomicFile() { cancel(); }

Status AtomicFile::open() {
    errno = 0;
    if (!file_.open(QIODevice::WriteOnly)) {
        const int e = errno;
        return Status::fail(QStringLiteral("ファイルを作成できません: %1\n%2").arg(path_, step_reason(e, file_, path_)));
    }
    open_ = true;
    reason_.clear();
    return Status::ok();
}

void AtomicFile::note_failure() {
    // A write that stops part way (the disk fills during a flush) leaves the
    // file's own error text as "Unknown error"; the system's reason is
    // still in errno, cleared before each step.
    const int e = errno;
    if (!reason_.isEmpty()) return;
    reason_ = e != 0 ? system_reason(e) : system_reason(file_.errorString());
    if (reason_.isEmpty()) reason_ = QStringLiteral("書き込みに失敗しました");
}

bool AtomicFile::write(const void* data, size_t n) {
    if (!open_ || failed()) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        errno = 0;
        const qint64 w = file_.write(p, static_cast<qint64>(n));
        if (w <= 0) {
            note_failure();
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

Status AtomicFile::commit() {
    if (!open_) return Status::fail(QStringLiteral("ファイルに書き込めません: %1\nファイルが開かれていません").arg(path_));
    // The buffer's last bytes are written here; commit() would swallow a
    // failure of this flush.
    errno = 0;
    if (!failed() && (!file_.flush() || file_.error() != QFileDevice::NoError)) note_failure();
    // Some file systems report a full disk only when the data is synced.
    if (!failed() && ::fsync(file_.handle()) != 0 && errno != EINVAL && errno != EROFS) note_failure();
    if (failed()) {
        const QString why = reason_;
        cancel();
        return Status::fail(QStringLiteral("ファイルに書き込めません: %1\n%2").arg(path_, why));
    }
    open_ = false;
    errno = 0;
    if (!file_.commit()) {
        const int e = errno;
        return Status::fail(QStringLiteral("ファイルに書き込めません: %1\n%2").arg(path_, step_reason(e, file_, path_)));
    }
    return Status::ok();
}

void AtomicFile::cancel() {
    if (!open_) return;
    open_ = false;
    file_.cancelWriting();
    file_.commit();  // after cancelWriting this only removes the temporary file
}

Status write_file_atomically(const QString& path, const std::vector<std::span<const uint8_t>>& pieces) {
    AtomicFile f(path);
    if (Status st = f.open(); !st) return st;
    for (auto piece : pieces)
        if (!f.write(piece)) break;
    return f.commit();
}

Status write_file_atomically(const QString& path, const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    return write_file_atomically(path, {std::span<const uint8_t>(p, static_cast<size_t>(bytes.size()))});
}

QString write_failure_reason(const Status& st) {
    const qsizetype nl = st.error.indexOf(u'\n');
    return nl < 0 ? st.error : st.error.mid(nl + 1);
}
