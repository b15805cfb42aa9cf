#pragma once
// Shared pieces of the project-file tests: small projects, hand-made pickle
// streams and a way to run Python's own pickle module on them.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "app/layer_image.h"
#include "common/pixel_fixture.h"
#include "project/project_data.h"

// A one-cell project of `frames` frames at w x h whose layer l of frame f has
// a pixel pattern of its own, so mixed-up layers show.
inline ProjectData small_project(int frames, int w, int h) {
    ProjectData d;
    d.W = w;
    d.H = h;
    d.cells = {ProjectCell{QStringLiteral("A"), std::nullopt, 2, 0, 1}};
    d.fps = 24;
    for (int f = 0; f < frames; ++f) {
        std::vector<QImage> layers;
        for (int l = 0; l < 4; ++l) {
            QImage img = make_blank_layer(w, h);
            img.setPixelColor((f + l) % w, (f * 2 + l) % h, QColor(10 * l, (f * 37) % 256, 30, 255));
            img.setPixelColor(w - 1, h - 1, QColor(0, 0, 0, 255));
            layers.push_back(img);
        }
        d.frames.push_back(layers);
        d.frame_hold.push_back(f + 1);
    }
    d.palette = std::vector<ProjectPaletteEntry>{{QStringLiteral("黒"), QStringLiteral("#000000")},
                                                 {QStringLiteral("skin"), QStringLiteral("#ffccaa")}};
    d.cell_blend_modes = std::vector<std::pair<QString, QString>>{{QStringLiteral("A"), QStringLiteral("multiply")}};
    d.layer_opacity = std::vector<double>{1.0, 0.5, 0.25};
    d.layer_visible = std::vector<bool>{true, false, true, true, true};
    return d;
}

inline bool same_pixels(const QImage& a, const QImage& b) {
    return to_layer_format(a) == to_layer_format(b);
}

// ---- Hand-made pickle streams ----
// "\x80\x04" + body: opcodes written as in the format, e.g. pk(")\x85.").
inline QByteArray pk(const std::string& body, int proto = 4) {
    QByteArray s;
    s.append('\x80');
    s.append(static_cast<char>(proto));
    s.append(body.data(), static_cast<qsizetype>(body.size()));
    return s;
}

inline std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

inline std::string short_str(const std::string& s) {
    return std::string("\x8c") + static_cast<char>(s.size()) + s;
}

inline std::string short_bytes(const QByteArray& b) {
    return std::string("C") + static_cast<char>(b.size()) + b.toStdString();
}

inline std::string bin_bytes(const QByteArray& b) {
    return std::string("B") + le(static_cast<uint64_t>(b.size()), 4) + b.toStdString();
}

// ---- Python ----
inline QString python3() { return QStandardPaths::findExecutable(QStringLiteral("python3")); }

struct PythonRun {
    bool ok = false;
    QString out;
    QString err;
};

// Runs `script` with python3 -c and the given arguments (no shell).
inline PythonRun run_python(const QString& script, const QStringList& args = {}) {
    QProcess p;
    p.setProgram(python3());
    p.setArguments(QStringList{QStringLiteral("-c"), script} + args);
    p.start();
    PythonRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

#define SKIP_WITHOUT_PYTHON()                                   \
    do {                                                        \
        if (python3().isEmpty()) GTEST_SKIP() << "no python3"; \
    } while (0)
