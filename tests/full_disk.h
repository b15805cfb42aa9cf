#pragma once
// A real full disk for the writers' checks: a 2 MiB tmpfs mounted on a
// temporary folder and filled to its last byte once the old files are in
// place, or made read-only instead. Mounting needs root; without it ok() is
// false and why() says so, and the test skips with that message.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    FullDisk() {
        if (!dir_.isValid()) {
            why_ = "no temporary folder";
            return;
        }
        if (::mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
            why_ = std::string("cannot mount a small tmpfs to fill (needs root): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    QString folder() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The files in the folder, the filler left out.
    QStringList files() const {
        QStringList out = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        out.removeAll(QStringLiteral("filler"));
        return out;
    }
    static void put(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }

    // Takes every byte left; true when the file system then refuses one more.
    bool fill() {
        const int fd = ::open(path(QStringLiteral("filler")).toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return false;
        std::vector<char> block(65536, 'x');
        for (size_t n = block.size(); n > 0; n /= 2)
            while (::write(fd, block.data(), n) == ssize_t(n)) {
            }
        const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Remounts the folder read-only (the old files stay readable); true when
    // the file system then refuses a new file with EROFS. As root, taking
    // away write permission would not stop a write: this does.
    bool make_read_only() {
        if (::mount(nullptr, dir_.path().toLocal8Bit().constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    nullptr) != 0)
            return false;
        const int fd = ::open(path(QStringLiteral("probe")).toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        return errno == EROFS;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// The two ways a folder refuses writes, and the reason the program gives.
struct SpoiledDisk {
    const char* what;
    bool (FullDisk::*spoil)();
    const char* why;
};
inline const SpoiledDisk SPOILED_DISKS[] = {
    {"full", &FullDisk::fill, "ディスクの空き容量がありません"},
    {"read-only", &FullDisk::make_read_only, "読み取り専用のファイルシステムです"},
};
