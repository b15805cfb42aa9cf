#pragma once
// Helpers shared by the format tests: scratch files, small images, byte
// builders for hand-made files and access to outside tools.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <sys/resource.h>

#include <csignal>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/rgba_image.h"

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(bytes) == bytes.size();
}

// An image filled with one RGBA colour.
inline RgbaImage solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage img = RgbaImage::blank(w, h);
    for (qsizetype i = 0; i < img.bytes.size(); i += 4) {
        img.bytes[i] = char(r);
        img.bytes[i + 1] = char(g);
        img.bytes[i + 2] = char(b);
        img.bytes[i + 3] = char(a);
    }
    return img;
}

// A deterministic image with runs, gradients and transparency.
inline RgbaImage pattern(int w, int h, int seed) {
    RgbaImage img = RgbaImage::blank(w, h);
    uint8_t* p = img.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            const bool inside = ((x / 3 + y / 2 + seed) % 5) != 0;
            p[0] = uint8_t(x * 7 + seed * 31);
            p[1] = uint8_t(y * 13 + seed);
            p[2] = uint8_t((x ^ y) + seed * 3);
            p[3] = inside ? uint8_t(255 - (x + y) % 3 * 60) : 0;
        }
    return img;
}

inline std::array<uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.data() + (size_t(y) * size_t(img.w) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Appends integers in either byte order: hand-made files for the readers.
struct ByteBuilder {
    QByteArray b;
    bool big;
    explicit ByteBuilder(bool big_endian) : big(big_endian) {}
    ByteBuilder& u8(uint32_t v) { b.append(char(v & 0xFF)); return *this; }
    ByteBuilder& u16(uint32_t v) {
        if (big) { u8(v >> 8); u8(v); } else { u8(v); u8(v >> 8); }
        return *this;
    }
    ByteBuilder& u32(uint32_t v) {
        if (big) { u16(v >> 16); u16(v); } else { u16(v); u16(v >> 16); }
        return *this;
    }
    ByteBuilder& raw(const QByteArray& s) { b.append(s); return *this; }
    ByteBuilder& raw(std::initializer_list<int> bytes) {
        for (int v : bytes) u8(uint32_t(v));
        return *this;
    }
    ByteBuilder& zeros(int n) { b.append(QByteArray(n, '\0')); return *this; }
    qsizetype size() const { return b.size(); }
    void patch_u32(qsizetype at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char(big ? (v >> (24 - 8 * i)) : (v >> (8 * i)));
    }
    void patch_u16(qsizetype at, uint32_t v) {
        b[at] = char(big ? v >> 8 : v);
        b[at + 1] = char(big ? v : v >> 8);
    }
};

// Outside programs: tests that need one skip when it is missing.
inline QString find_tool(const QString& name, const QStringList& extra_dirs = {}) {
    for (const auto& d : extra_dirs) {
        QString p = QDir(d).filePath(name);
        if (QFile::exists(p)) return p;
    }
    return QStandardPaths::findExecutable(name);
}

// ImageMagick's own convert (a stand-in earlier on PATH may not be it).
inline QString imagemagick(const char* tool) {
    QString p = QStringLiteral("/usr/bin/") + QLatin1String(tool);
    if (QFile::exists(p)) return p;
    return {};
}

struct ToolRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};
inline ToolRun run_tool(const QString& program, const QStringList& args, int timeout_ms = 120000) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(10000)) return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Folder of the outside Node packages (ase-parser, ag-psd), installed
// outside the repository by the test command; FK_NODE_TOOLS overrides.
inline QString node_tools_dir() {
    QByteArray env = qgetenv("FK_NODE_TOOLS");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QStringLiteral("/work/tools-formats");
}

// This test folder in the source tree (fixture scripts live here).
inline QString formats_test_dir() { return QStringLiteral(FK_TESTS_DIR "/formats"); }

// While it lives, writes of this process past `bytes` into any file fail
// with "File too large" (instead of the signal), as a disk that fills up
// part way through a file does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};
