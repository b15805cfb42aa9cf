#include "app/file_read.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "app/system_reason.h"

namespace {

using R = Result<QByteArray>;

R cannot_open(const QString& path, const QString& why) {
    return R::fail(QStringLiteral("ファイルを開けません: %1\n%2").arg(path, why));
}
R cannot_read(const QString& path, int err) {
    return R::fail(QStringLiteral("ファイルを読み込めません: %1\n%2").arg(path, system_reason(err)));
}
R too_large(const QString& path) { return R::fail(QStringLiteral("ファイルが大きすぎます: %1").arg(path)); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<QByteArray> read_whole_file(const QString& path, int64_t budget) {
    budget = std::max<int64_t>(budget, 0);
    const QByteArray name = QFile::encodeName(path);
    Fd f;
    // Non-blocking, so that opening a pipe with no writer returns at once
    // instead of waiting; what the opened file is decides the rest.
    do {
        f.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) return cannot_open(path, system_reason(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return cannot_read(path, errno);
    if (!S_ISREG(st.st_mode)) return cannot_open(path, QStringLiteral("通常のファイルではありません"));
    if (st.st_size > budget) return too_large(path);
    // Blocking reads from here on (some file systems honour the flag even
    // for regular files).
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);

    // The stated size is only a first guess: files of /proc report 0 and a
    // file may grow while it is read. Reading stops at one byte past the
    // budget, which is enough to know the file is too large.
    const int64_t limit = budget + 1;
    try {
        QByteArray out;
        out.resize(static_cast<qsizetype>(std::min<int64_t>(int64_t(st.st_size) + 1, limit)));
        int64_t have = 0;
        while (have < limit) {
            if (have == out.size())
                out.resize(static_cast<qsizetype>(std::min<int64_t>(limit, std::max<int64_t>(have * 2, 1 << 16))));
            const size_t want = size_t(std::min<int64_t>(out.size() - have, int64_t(1) << 30));
            const ssize_t n = ::read(f.fd, out.data() + have, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                return cannot_read(path, errno);
            }
            if (n == 0) break;
            have += n;
        }
        if (have > budget) return too_large(path);
        out.truncate(static_cast<qsizetype>(have));
        return R::ok(std::move(out));
    } catch (const std::bad_alloc&) {
        return R::fail(QStringLiteral("メモリが足りないためファイルを読み込めません: %1").arg(path));
    }
}
