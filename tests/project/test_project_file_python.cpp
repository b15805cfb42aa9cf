// Cross-checks against Python's standard pickle module, the reference reader
// and writer of the format: what we write loads there (and is exactly what
// Python's own pickler writes for the loaded value), records Python writes
// at protocols 2 to 5 open here, and hostile streams made there are refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <zlib.h>

#include "project/project_file.h"
#include "test_project_file_fixture.h"

namespace {

// Straight RGBA bytes of a layer, top row first, and their CRC-32.
uint32_t rgba_crc(const QImage& layer) {
    // Converting first fixes the byte order as R, G, B, A whatever format the layer has, which is
    // the order of the pixel bytes the Python script hashes.
    const QImage rgba = layer.convertToFormat(QImage::Format_RGBA8888);
    uLong crc = crc32(0, nullptr, 0);
    // Feeding each row into the running crc gives the same result as one call over the whole
    // buffer. Only width * 4 bytes of a row are read, so padding at the end of a scan line could
    // never enter the sum.
    for (int y = 0; y < rgba.height(); ++y)
        crc = crc32(crc, rgba.constScanLine(y), static_cast<uInt>(rgba.width() * 4));
    return static_cast<uint32_t>(crc);
}

// A failed script is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. Output that is not a JSON object comes back as an empty object, so the caller's
// comparisons then fail too.
QJsonObject run_json(const QString& script, const QStringList& args) {
    PythonRun r = run_python(script, args);
    EXPECT_TRUE(r.ok) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// JSON cannot tell a tuple from a list, or carry bytes, so values travel with their Python type
// name. The sorted sets collapse equal entries: a single element in 'layer_kinds' or 'png_heads'
// speaks for every layer of every frame. 'redump_same' compares the raw bytes with a fresh
// protocol 4 dump of the loaded record.
const char* kDescribe = R"PY(
import json, pickle, sys
path = sys.argv[1]
raw = open(path, 'rb').read()
d = pickle.loads(raw)
kind = lambda v: type(v).__name__
out = {
    'keys': list(d.keys()),
    'kinds': [kind(v) for v in d.values()],
    'cells': d['cells'],
    'frame_hold': d['frame_hold'],
    'fps': d['fps'],
    'frames': [len(f) for f in d['frames']],
    'layer_kinds': sorted({kind(b) for f in d['frames'] for b in f}),
    'png_heads': sorted({b[:8].hex() for f in d['frames'] for b in f}),
    'palette': [[kind(p)] + list(p) for p in d['palette']],
    'blend': d['cell_blend_modes'],
    'opacity': [[kind(x), x] for x in d['layer_opacity']],
    'visible': [[kind(x), x] for x in d['layer_visible']],
    'tag_map': [[kind(t), t] for t in d['frame_tag_map']],
    'tag_defs': [[kind(k), k, v] for k, v in d['frame_tag_defs'].items()],
    'redump_same': pickle.dumps(d, 4) == raw,
}
print(json.dumps(out, ensure_ascii=False))
)PY";

// Writes a record holding each kind of tag id and non-ASCII text, has Python describe what it
// loaded, and compares that description key by key.
TEST(ProjectFilePython, OurFileLoadsInPythonWithTheThirteenKeys) {
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProjectData d = small_project(3, 6, 4);
    d.cells.push_back(ProjectCell{QStringLiteral("B"), QStringLiteral("セル2"), 4, 5, 6});
    // Pads each frame to seven layers with transparent ones, so the layer counts reported later
    // are 7, 7, 7.
    for (auto& f : d.frames) f.resize(7, make_blank_layer(6, 4));
    // One text id, one untagged frame and one integer id: Python must see str, None and int,
    // without the integer turning into text.
    d.frame_tag_map = {ProjectTagId(QStringLiteral("00c0ffee")), std::nullopt, ProjectTagId(qint64(1))};
    d.frame_tag_defs = {{ProjectTagId(QStringLiteral("00c0ffee")), {QStringLiteral("歩き"), QStringLiteral("#4488cc")}},
                        {ProjectTagId(qint64(1)), {QStringLiteral("ase"), QStringLiteral("#112233")}}};
    const QString path = dir.filePath(QStringLiteral("p.anime"));
    ASSERT_TRUE(write_project_file(path, d));

    QJsonObject o = run_json(QString::fromUtf8(kDescribe), {path});
    // Array comparison is ordered, so this checks the order in which the keys were written as well
    // as their names; Python dicts keep insertion order.
    EXPECT_EQ(o["keys"].toArray(),
              QJsonArray({"version", "W", "H", "cells", "frame_hold", "fps", "frames", "palette",
                          "cell_blend_modes", "layer_opacity", "layer_visible", "frame_tag_map",
                          "frame_tag_defs"}));
    // These line up with the keys above: version, W and H are the first three ints, and the last
    // dict is frame_tag_defs.
    EXPECT_EQ(o["kinds"].toArray(), QJsonArray({"int", "int", "int", "list", "list", "int", "list", "list",
                                                "dict", "list", "list", "list", "dict"}));
    QJsonArray cells = o["cells"].toArray();
    ASSERT_EQ(cells.size(), 2);
    // Comparing the whole object also shows that this cell has no 'label' key, since an extra key
    // would make the objects differ.
    EXPECT_EQ(cells[0].toObject(), QJsonObject({{"name", "A"}, {"line", 2}, {"color", 0}, {"shadow", 1}}));
    EXPECT_EQ(cells[1].toObject()["label"].toString(), QStringLiteral("セル2"));
    EXPECT_EQ(o["frame_hold"].toArray(), QJsonArray({1, 2, 3}));
    EXPECT_EQ(o["fps"].toInt(), 24);
    EXPECT_EQ(o["frames"].toArray(), QJsonArray({7, 7, 7}));
    EXPECT_EQ(o["layer_kinds"].toArray(), QJsonArray({"bytes"}));
    EXPECT_EQ(o["png_heads"].toArray(), QJsonArray({"89504e470d0a1a0a"}));
    // The leading element is the type name: a palette entry has to load as a tuple, not as a list
    // of two strings.
    EXPECT_EQ(o["palette"].toArray()[0].toArray(), QJsonArray({"tuple", QStringLiteral("黒"), "#000000"}));
    EXPECT_EQ(o["blend"].toObject(), QJsonObject({{"A", "multiply"}}));
    EXPECT_EQ(o["opacity"].toArray()[1].toArray(), QJsonArray({"float", 0.5}));
    EXPECT_EQ(o["visible"].toArray()[1].toArray(), QJsonArray({"bool", false}));
    // None arrives as JSON null, which is what a default QJsonValue holds.
    EXPECT_EQ(o["tag_map"].toArray(),
              QJsonArray({QJsonArray({"str", "00c0ffee"}), QJsonArray({"NoneType", QJsonValue()}),
                          QJsonArray({"int", 1})}));
    EXPECT_EQ(o["tag_defs"].toArray()[1].toArray(),
              QJsonArray({"int", 1, QJsonObject({{"name", "ase"}, {"color", "#112233"}})}));
    // Equal bytes need the same opcodes, framing and memo use. The pickler refers back to a value
    // by object identity, so repeated values must be shared in our stream just where the loaded
    // objects are shared.
    EXPECT_TRUE(o["redump_same"].toBool());
}

TEST(ProjectFilePython, OurStreamIsWhatPythonsPicklerWrites) {
    // Batches past 1000, memo indices past 255 (LONG_BINGET), byte strings of
    // 64 KiB and more between frames, long texts, negative and long integers.
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With 1100 frames a per-frame list is split into one batch of 1000 items and one of 100.
    ProjectData d = small_project(1100, 2, 2);
    const QImage blank = make_blank_layer(2, 2);
    // Needs frames of at least four layers. Assigning the same QImage shares its pixel data, so
    // one identical layer recurs in all 1100 frames.
    for (auto& f : d.frames) f[3] = blank;
    // Each 180×160 layer gets three random bytes per pixel, 86,400 in all, which PNG cannot shrink
    // much. That keeps every such layer above 65,536 bytes, the size from which byte strings are
    // written outside the frames.
    ProjectData big = small_project(2, 180, 160);
    // A fixed seed makes the noise, and so the written bytes, the same on every run.
    uint32_t seed = 12345;
    for (auto& f : big.frames) {
        QImage& img = f[0];
        for (int y = 0; y < img.height(); ++y) {
            // The cast needs 32-bit pixels. Taking the line through the non-const scanLine also
            // detaches the image from any copy sharing its data.
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                // Unsigned arithmetic wraps by definition. The upper 24 bits of the state become
                // the colour, and alpha is forced to 255 so that no pixel is translucent.
                seed = seed * 1103515245u + 12345u;
                row[x] = 0xff000000u | (seed >> 8);
            }
        }
    }
    // These values pick different integer encodings: 70000 is past the two-byte limit of 65535, -7
    // needs the signed four-byte form, and 2000000000 still fits it because the limit is
    // 2147483647.
    d.frame_hold.back() = -7;
    d.frame_hold.front() = 2000000000;
    d.fps = 70000;
    // 2^40 exceeds four bytes and takes the long integer form; -5 covers a negative id.
    d.frame_tag_map = {ProjectTagId(qint64(1) << 40), ProjectTagId(qint64(-5)), std::nullopt};
    d.frame_tag_defs = {{ProjectTagId(qint64(1) << 40), {QStringLiteral("big"), QStringLiteral("#000001")}},
                        {ProjectTagId(qint64(-5)), {QStringLiteral("neg"), QStringLiteral("#000002")}}};
    // 300 characters of three UTF-8 bytes each make 900 bytes, beyond the 255 that a one-byte
    // length can express.
    d.palette->push_back({QString(300, QChar(u'色')), QStringLiteral("#abcdef")});
    const QString path = dir.filePath(QStringLiteral("p.anime"));
    const QString big_path = dir.filePath(QStringLiteral("big.anime"));
    ASSERT_TRUE(write_project_file(path, d));
    ASSERT_TRUE(write_project_file(big_path, big));
    QFile f(big_path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_GT(f.size(), 2 * 65536);  // the noisy layers are large byte strings
    f.close();

    PythonRun r = run_python(QStringLiteral(
                                 "import pickle, sys\n"
                                 "for p in sys.argv[1:]:\n"
                                 "    raw = open(p, 'rb').read()\n"
                                 "    print(pickle.dumps(pickle.loads(raw), 4) == raw)\n"),
                             {path, big_path});
    ASSERT_TRUE(r.ok) << r.err.toStdString();
    // One line per path, in argument order. The expected text has no final newline although print
    // adds one, so this relies on run_python trimming its output.
    EXPECT_EQ(r.out, QStringLiteral("True\nTrue"));
}

// Writes a record built as the file format lays it out, with PNG layers made
// by a small PNG encoder of Python's own (zlib + struct), at protocols 2-5.
const char* kWriteRecords = R"PY(
import pickle, random, struct, sys, zlib, json
out_dir = sys.argv[1]
W, H = 120, 90
def png(pixels):
    raw = b''.join(b'\x00' + pixels[y * W * 4:(y + 1) * W * 4] for y in range(H))
    def chunk(t, data):
        return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
rnd = random.Random(7)
noise = bytes(b for _ in range(W * H) for b in (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), 255))
red = bytes([255, 0, 0, 255]) * (W * H)
clear = bytes(4 * W * H)
layers = [png(noise), png(red), png(clear), png(clear)]
record = {
    'version': 1, 'W': W, 'H': H,
    'cells': [{'name': 'A', 'line': 2, 'color': 0, 'shadow': 1},
              {'name': 'B', 'label': 'セル2', 'line': 6, 'color': 4, 'shadow': 5}],
    'frame_hold': [3, 1],
    'fps': 8,
    'frames': [layers, layers[:2]],
    'palette': [('黒', '#000000'), ('赤', '#ff0000')],
    'cell_blend_modes': {'B': 'add'},
    'layer_opacity': [1.0, 0.75, 1],
    'layer_visible': [True, False],
    'frame_tag_map': [1, 'deadbeef'],
    'frame_tag_defs': {1: {'name': 'imported', 'color': '#010203'}, 'deadbeef': {'name': 'walk', 'color': '#ffffff'}},
}
for p in (2, 3, 4, 5):
    with open(f'{out_dir}/p{p}.anime', 'wb') as f:
        pickle.dump(record, f, protocol=p)
print(json.dumps({'noise_crc': zlib.crc32(noise), 'red_crc': zlib.crc32(red)}))
)PY";

// The same record is opened at four protocols, which encode it differently: protocol 2 has no byte
// string opcode and expresses bytes as a call, while protocols 3 and up store them directly. The
// second frame reuses the byte objects of the first, so its layers arrive as memo references.
TEST(ProjectFilePython, RecordsWrittenByPythonAtProtocolsTwoToFiveOpen) {
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QJsonObject crc = run_json(QString::fromUtf8(kWriteRecords), {dir.path()});
    // A CRC can reach 4294967295, more than a signed 32-bit int holds, so it is read as a double,
    // which is exact up to 2^53.
    const auto noise_crc = static_cast<uint32_t>(crc["noise_crc"].toDouble());
    const auto red_crc = static_cast<uint32_t>(crc["red_crc"].toDouble());
    for (int p = 2; p <= 5; ++p) {
        SCOPED_TRACE(p);
        // The 1×1 size passed here differs from the record on purpose: the 120×90 expected below
        // shows that the record's own W and H win.
        auto r = read_project_file(dir.filePath(QStringLiteral("p%1.anime").arg(p)), QSize(1, 1));
        ASSERT_TRUE(r.has_value()) << r.error.toStdString();
        const ProjectData& d = *r;
        EXPECT_EQ(d.W, 120);
        EXPECT_EQ(d.H, 90);
        ASSERT_EQ(d.cells.size(), 2u);
        EXPECT_EQ(d.cells[1], (ProjectCell{QStringLiteral("B"), QStringLiteral("セル2"), 6, 4, 5}));
        EXPECT_EQ(d.frame_hold, (std::vector<int>{3, 1}));
        EXPECT_EQ(d.fps, 8);
        ASSERT_EQ(d.frames.size(), 2u);
        // The record stores four layers for this frame; it is filled up to seven as well.
        EXPECT_EQ(d.frames[0].size(), 7u);
        EXPECT_EQ(d.frames[1].size(), 7u);  // completed from 2
        EXPECT_EQ(rgba_crc(d.frames[0][0]), noise_crc);
        // The second layer of the second frame is a shared object, so a matching CRC shows that
        // the back reference led to the right bytes.
        EXPECT_EQ(rgba_crc(d.frames[1][1]), red_crc);
        // Layer 6 was not in the record, so it must be one of the added layers, and those are
        // transparent.
        EXPECT_EQ(d.frames[1][6].pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(d.palette, (std::vector<ProjectPaletteEntry>{{QStringLiteral("黒"), QStringLiteral("#000000")},
                                                                {QStringLiteral("赤"), QStringLiteral("#ff0000")}}));
        EXPECT_EQ(d.cell_blend_modes, (std::vector<std::pair<QString, QString>>{{QStringLiteral("B"), QStringLiteral("add")}}));
        // The last opacity is the Python integer 1, which has to be accepted as 1.0. The list
        // keeps its three entries and is not extended to seven.
        EXPECT_EQ(d.layer_opacity, (std::vector<double>{1.0, 0.75, 1.0}));
        EXPECT_EQ(d.layer_visible, (std::vector<bool>{true, false}));
        EXPECT_EQ(d.frame_tag_map, (std::vector<std::optional<ProjectTagId>>{ProjectTagId(qint64(1)),
                                                                              ProjectTagId(QStringLiteral("deadbeef"))}));
        ASSERT_EQ(d.frame_tag_defs.size(), 2u);
        // Definitions keep the order of the Python dict, and the integer key stays an integer.
        EXPECT_EQ(d.frame_tag_defs[0].first, ProjectTagId(qint64(1)));
        EXPECT_EQ(d.frame_tag_defs[1].second, (ProjectTagDef{QStringLiteral("walk"), QStringLiteral("#ffffff")}));
    }
}

// Streams whose values reduce to calls: a builtin, a shell command, and the
// two names protocol 2 uses for byte strings, called with other arguments.
const char* kWriteHostile = R"PY(
import builtins, codecs, os, pickle, sys
out_dir, marker = sys.argv[1], sys.argv[2]
class Shell:
    def __reduce__(self): return (os.system, ('touch ' + marker,))
class Eval:
    def __reduce__(self): return (builtins.eval, ("open(%r, 'w').write('x')" % marker,))
class Rot13:
    def __reduce__(self): return (codecs.encode, ('abc', 'rot13'))
class BytesOf:
    def __reduce__(self): return (bytes, (3,))
cell = {'name': 'A', 'line': 2, 'color': 0, 'shadow': 1}
def record(bad):
    return {'cells': [cell], 'frame_hold': [1], 'frames': [[bad]]}
n = 0
for name, bad in (('shell', Shell()), ('eval', Eval()), ('rot13', Rot13()), ('bytesof', BytesOf())):
    for p in (2, 3, 4, 5):
        for whole in (False, True):
            with open(f'{out_dir}/{name}_{p}_{int(whole)}.anime', 'wb') as f:
                pickle.dump(bad if whole else record(bad), f, protocol=p)
            n += 1
# Shared lists that expand to 10^9 values.
a = [0] * 1000
b = [a] * 1000
with open(f'{out_dir}/laughs.anime', 'wb') as f:
    pickle.dump({'cells': [b] * 1000, 'frame_hold': [1], 'frames': [[b'']]}, f, protocol=4)
print(n + 1)
)PY";

// Four payloads at four protocols, each once as a layer inside a record and once as the whole
// stream, give 32 streams; the nested lists make 33. Python only pickles the payloads, which
// records the calls without running them, so the marker could appear only if reading ran one.
TEST(ProjectFilePython, HostileStreamsMadeByPythonAreRefused) {
    SKIP_WITHOUT_PYTHON();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    PythonRun r = run_python(QString::fromUtf8(kWriteHostile), {dir.path(), marker});
    ASSERT_TRUE(r.ok) << r.err.toStdString();
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.anime")}, QDir::Files);
    // The script prints how many it wrote, so a missing one cannot pass unnoticed. The marker lies
    // in the same directory but does not match the name filter.
    ASSERT_EQ(QString::number(files.size()), r.out);
    for (const QString& name : files) {
        // The nested lists must be refused without being expanded, or this call would have to walk
        // 10^9 values.
        auto d = read_project_file(dir.filePath(name), QSize(4, 4));
        EXPECT_FALSE(d.has_value()) << name.toStdString();
        EXPECT_FALSE(d.error.isEmpty()) << name.toStdString();
    }
    // Checked after all reads, since the shell and eval payloads would each have created it.
    EXPECT_FALSE(QFile::exists(marker));
    // The name means protocol 3 with the payload as a layer in a record. Only "system" is looked
    // for, because the module pickled for os.system depends on the platform.
    auto shell = read_project_file(dir.filePath(QStringLiteral("shell_3_0.anime")), QSize(4, 4));
    EXPECT_TRUE(shell.error.contains(QStringLiteral("system"))) << shell.error.toStdString();
}

}  // namespace
