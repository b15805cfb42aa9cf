// The project file codec: the record the writer makes, what the reader gives
// back, the defaults for absent keys, and every refusal of a bad record.
#include <gtest/gtest.h>

#include <cctype>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <functional>
#include <random>

#include "project/layer_png.h"
#include "project/pickle_reader.h"
#include "project/pickle_writer.h"
#include "project/project_file.h"
#include "project/project_record.h"
#include "test_project_file_fixture.h"

namespace {

// "layer not bytes" -> "layer_not_bytes", for readable test names.
inline std::string test_name(const char* what) {
    // GoogleTest takes only letters, digits and underscores in a parameter's test name, so every
    // other character becomes an underscore. Two descriptions that differ only in punctuation
    // would end up with the same name, which GoogleTest does not accept.
    std::string s;
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold.
    for (const char* p = what; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// A failure is recorded but does not stop the test; the caller goes on with an empty array.
QByteArray encode_ok(const ProjectData& d) {
    auto r = encode_project(d);
    EXPECT_TRUE(r.has_value()) << r.error.toStdString();
    return r ? *r : QByteArray();
}

// The size `current` stands in for W and H when the record lacks them. On failure the test is
// marked as failed and an empty ProjectData comes back, so a caller that indexes frames should
// check their number first.
ProjectData decode_ok(const QByteArray& s, QSize current = QSize(8, 8)) {
    auto r = decode_project(s, current);
    EXPECT_TRUE(r.has_value()) << r.error.toStdString();
    return r ? std::move(*r) : ProjectData();
}

// Fails the test if the record is accepted. The returned text is then left to the caller, which
// checks that there is a reason at all or compares the wording.
QString decode_error(const QByteArray& s, QSize current = QSize(8, 8)) {
    auto r = decode_project(s, current);
    EXPECT_FALSE(r.has_value());
    return r.error;
}

// ---- A record written by hand, key by key, for the reader's checks ----
// Each key's writer is a callback; a missing entry leaves the key out.
using KeyWriter = std::function<void(PickleWriter&)>;
using Record = std::vector<std::pair<QString, KeyWriter>>;

// The entry count is announced first and the callback then runs once for each entry, writing the
// key and letting the KeyWriter add the value. A KeyWriter must therefore write exactly one value,
// or the dictionary no longer matches its count. Repeated keys are not filtered out.
QByteArray write_record(const Record& rec) {
    PickleWriter w;
    w.put_dict(rec.size(), [&](size_t i) {
        w.put_str(rec[i].first);
        rec[i].second(w);
    });
    return w.finish();
}

// Captures by value, as the other value helpers do, because the writer runs only when write_record
// is called, after the helper has returned.
KeyWriter int_value(int64_t v) {
    return [v](PickleWriter& w) { w.put_int(v); };
}

KeyWriter cells_value(std::vector<std::array<int, 3>> idx) {
    return [idx](PickleWriter& w) {
        w.put_list(idx.size(), [&](size_t i) {
            w.put_dict(4, [&](size_t k) {
                static const char* keys[] = {"name", "line", "color", "shadow"};
                w.put_str(QString::fromLatin1(keys[k]));
                // Names run A, B, C by position, so a new cell list needs no names.
                if (k == 0) w.put_str(QString(QChar('A' + static_cast<int>(i))));
                else w.put_int(idx[i][k - 1]);
            });
        });
    };
}

// frames x layers copies of one PNG file.
KeyWriter frames_value(int frames, int layers, const QByteArray& png) {
    // The PNG bytes are copied into the closure, since callers pass temporaries that are gone by
    // the time the record is written.
    return [=](PickleWriter& w) {
        w.put_list(static_cast<size_t>(frames), [&](size_t) {
            w.put_list(static_cast<size_t>(layers), [&](size_t) { w.put_bytes(png); });
        });
    };
}

KeyWriter list_value(std::vector<int64_t> v) {
    return [v](PickleWriter& w) { w.put_list(v.size(), [&](size_t i) { w.put_int(v[i]); }); };
}

// Encodes a layer filled with one colour. The default is transparent, which suits tests that care
// about the size but not the pixels.
QByteArray png_of(int w, int h, QColor c = Qt::transparent) {
    QImage img = make_blank_layer(w, h);
    img.fill(c);
    return encode_layer_png(img);
}

// The smallest record the reader takes: cell A, one frame of four 4 x 3 layers.
Record minimal_record() {
    // The one PNG is 4 x 3 to agree with W and H. Tests that change the size have to change these
    // together, or the record is refused for the mismatch.
    const QByteArray png = png_of(4, 3);
    return {{QStringLiteral("W"), int_value(4)},
            {QStringLiteral("H"), int_value(3)},
            {QStringLiteral("cells"), cells_value({{2, 0, 1}})},
            {QStringLiteral("frame_hold"), list_value({1})},
            {QStringLiteral("frames"), frames_value(1, 4, png)}};
}

// Replaces the value in place if the key is there, so the key order stays, and appends the pair
// otherwise. The record is taken by value, so the caller's copy is untouched and calls can be
// chained.
Record with(Record rec, const QString& key, KeyWriter value) {
    for (auto& [k, v] : rec)
        if (k == key) {
            v = value;
            return rec;
        }
    rec.emplace_back(key, value);
    return rec;
}

// A key that is not in the record leaves it as it was, so a misspelt key here would quietly test
// the intact record.
Record without(Record rec, const QString& key) {
    std::erase_if(rec, [&](const auto& e) { return e.first == key; });
    return rec;
}

// ---- Writer ----

TEST(ProjectFile, NewDocumentWritesTheThirteenKeysInOrder) {
    // The palette, blend modes, opacity and visibility are set because they are optional in
    // ProjectData. The tag map and tag definitions are left unset, to see that both keys are
    // written all the same.
    ProjectData d;
    d.W = 5;
    d.H = 3;
    d.cells = {ProjectCell{QStringLiteral("A"), std::nullopt, 2, 0, 1}};
    d.frame_hold = {1};
    d.frames = {std::vector<QImage>(4, make_blank_layer(5, 3))};
    d.palette = std::vector<ProjectPaletteEntry>{};
    d.cell_blend_modes = std::vector<std::pair<QString, QString>>{};
    d.layer_opacity = std::vector<double>{1.0, 1.0, 1.0, 1.0};
    d.layer_visible = std::vector<bool>{true, true, true, true};
    const QByteArray s = encode_ok(d);
    ASSERT_GE(s.size(), 2);
    // A pickle stream of protocol 4 opens with the PROTO opcode 0x80 and the number 4, and closes
    // with the STOP opcode, a full stop.
    EXPECT_EQ(s.left(2), QByteArray("\x80\x04"));
    EXPECT_EQ(s.back(), '.');

    auto root = read_pickle(s);
    ASSERT_TRUE(root.has_value()) << root.error.toStdString();
    const PickleValue& r = **root;
    const char* keys[] = {"version", "W", "H", "cells", "frame_hold", "fps", "frames", "palette",
                          "cell_blend_modes", "layer_opacity", "layer_visible", "frame_tag_map",
                          "frame_tag_defs"};
    ASSERT_EQ(r.dict_size(), 13u);
    // A dictionary's items lie flat as key, value, key, value, so the key of entry i is at 2 * i;
    // 13 entries take up 26 items.
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(r.items[2 * i]->text(), QString::fromLatin1(keys[i]));
    EXPECT_EQ(r.find("version")->integer, 1);
    const PickleValue* cells = r.find("cells");
    ASSERT_EQ(cells->items.size(), 1u);
    EXPECT_EQ(cells->items[0]->dict_size(), 4u);
    // A cell without a label has no such key at all, not a key with an empty value.
    EXPECT_EQ(cells->items[0]->find("label"), nullptr);
    const PickleValue* frames = r.find("frames");
    ASSERT_EQ(frames->items.size(), 1u);
    ASSERT_EQ(frames->items[0]->items.size(), 4u);
    for (const auto& png : frames->items[0]->items) {
        EXPECT_EQ(png->kind, PickleKind::Bytes);
        // Read from the PNG's own header, without decoding the image.
        EXPECT_EQ(png_declared_size(png->data), QSize(5, 3));
    }
    // Both are empty but of different kinds: the tag map is a list by frame, the definitions a
    // dictionary by tag id.
    EXPECT_EQ(r.find("frame_tag_map")->kind, PickleKind::List);
    EXPECT_TRUE(r.find("frame_tag_map")->items.empty());
    EXPECT_EQ(r.find("frame_tag_defs")->kind, PickleKind::Dict);
    EXPECT_EQ(r.find("frame_tag_defs")->dict_size(), 0u);
}

TEST(ProjectFile, ASharedLayerImageIsEncodedOnceAndReadBackShared) {
    // Assigning one QImage to every frame shares its pixel data, which is what the writer can
    // recognise as the same layer.
    ProjectData d = small_project(3, 4, 4);
    const QImage blank = make_blank_layer(4, 4);
    for (auto& f : d.frames) f[3] = blank;  // rough layers all one shared blank
    const QByteArray s = encode_ok(d);
    const QByteArray png = encode_layer_png(blank);
    // The blank is used in three frames, yet its PNG bytes occur once in the stream.
    EXPECT_EQ(s.count(png), 1);
    ProjectData back = decode_ok(s);
    ASSERT_EQ(back.frames.size(), 3u);
    // Equal cache keys mean the two QImages share one buffer, so sharing survives the round trip
    // and costs no memory for each frame.
    EXPECT_EQ(back.frames[0][3].cacheKey(), back.frames[2][3].cacheKey());
    EXPECT_TRUE(same_pixels(back.frames[1][3], blank));
}

TEST(ProjectFile, RoundTripKeepsEveryValue) {
    ProjectData d = small_project(3, 7, 5);
    // The new cell uses slots 4, 5 and 6, so the loop below has to append exactly three layers to
    // each frame, in slot order. The half-transparent one lands in slot 5, the cell's color layer.
    d.cells.push_back(ProjectCell{QStringLiteral("B"), QStringLiteral("セル2"), 4, 5, 6});
    for (auto& f : d.frames) {
        QImage semi = make_blank_layer(7, 5);
        semi.fill(QColor(200, 100, 50, 128));
        f.push_back(make_blank_layer(7, 5));
        f.push_back(semi);
        f.push_back(make_blank_layer(7, 5));
    }
    d.frame_tag_defs = {{ProjectTagId(QStringLiteral("0a1b2c3d")), {QStringLiteral("歩き"), QStringLiteral("#4488cc")}},
                        {ProjectTagId(qint64(2)), {QStringLiteral("run"), QStringLiteral("#cc6644")}}};
    // Shorter than the frame list.
    d.frame_tag_map = {ProjectTagId(qint64(2)), ProjectTagId(QStringLiteral("0a1b2c3d"))};
    d.fps = 60;
    // The very long hold shows that the codec does not cut holds down to some smaller range.
    d.frame_hold = {1, 3, 1000000};

    ProjectData back = decode_ok(encode_ok(d));
    EXPECT_EQ(back.W, 7);
    EXPECT_EQ(back.H, 5);
    EXPECT_EQ(back.cells, d.cells);
    EXPECT_EQ(back.frame_hold, d.frame_hold);
    EXPECT_EQ(back.fps, 60);
    EXPECT_EQ(back.palette, d.palette);
    EXPECT_EQ(back.cell_blend_modes, d.cell_blend_modes);
    EXPECT_EQ(back.layer_opacity, d.layer_opacity);
    EXPECT_EQ(back.layer_visible, d.layer_visible);
    EXPECT_EQ(back.frame_tag_map, d.frame_tag_map);
    EXPECT_EQ(back.frame_tag_defs, d.frame_tag_defs);
    ASSERT_EQ(back.frames.size(), d.frames.size());
    for (size_t f = 0; f < d.frames.size(); ++f) {
        ASSERT_EQ(back.frames[f].size(), 7u);
        for (size_t l = 0; l < 7; ++l) {
            EXPECT_EQ(back.frames[f][l].format(), LAYER_FORMAT);
            EXPECT_TRUE(same_pixels(back.frames[f][l], d.frames[f][l])) << f << " " << l;
        }
    }
    // The integer id stays an integer, the text id text.
    EXPECT_TRUE(std::holds_alternative<qint64>(back.frame_tag_defs[1].first));
    EXPECT_TRUE(std::holds_alternative<QString>(back.frame_tag_defs[0].first));
}

// Byte equality asks for more than equal values: key order, PNG encoding and the sharing of layers
// must all come out the same the second time.
TEST(ProjectFile, SavingWhatWasOpenedGivesTheSameStream) {
    ProjectData d = small_project(2, 9, 4);
    const QByteArray first = encode_ok(d);
    const QByteArray second = encode_ok(decode_ok(first));
    EXPECT_EQ(first, second);
}

TEST(ProjectFile, AwkwardSizesRoundTrip) {
    // A single pixel, a single row, a single column and an odd size in both directions.
    for (QSize size : {QSize(1, 1), QSize(3, 1), QSize(1, 17), QSize(33, 7)}) {
        ProjectData d = small_project(1, size.width(), size.height());
        ProjectData back = decode_ok(encode_ok(d));
        ASSERT_EQ(back.frames.size(), 1u);
        for (size_t l = 0; l < 4; ++l) EXPECT_TRUE(same_pixels(back.frames[0][l], d.frames[0][l]));
    }
}

// Each case starts from a fresh valid project and spoils one thing, so the refusal can have no
// other cause. The height 16385 is one above the largest accepted size, and 3 is the index of the
// rough layer, which no cell may use.
TEST(ProjectFile, WriterRefusesWhatTheReaderWouldRefuse) {
    struct Case {
        const char* what;
        std::function<void(ProjectData&)> spoil;
    } cases[] = {
        {"zero width", [](ProjectData& d) { d.W = 0; }},
        {"too high", [](ProjectData& d) { d.H = 16385; }},
        {"no cells", [](ProjectData& d) { d.cells.clear(); }},
        {"no frames", [](ProjectData& d) { d.frames.clear(); }},
        {"rough layer in a cell", [](ProjectData& d) { d.cells[0].line = 3; }},
        {"layer of another size", [](ProjectData& d) { d.frames[1][2] = make_blank_layer(4, 5); }},
        {"null layer", [](ProjectData& d) { d.frames[0][0] = QImage(); }},
    };
    for (const auto& c : cases) {
        ProjectData d = small_project(2, 4, 4);
        c.spoil(d);
        auto r = encode_project(d);
        EXPECT_FALSE(r.has_value()) << c.what;
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
    }
}

// Saves a good project, then tries to save a bad one to the same path. The first file must still
// hold the same bytes, and the folder must hold nothing else.
TEST(ProjectFile, AFailedSaveLeavesTheFileOnDiskAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("work.anime"));
    ASSERT_TRUE(write_project_file(path, small_project(2, 4, 4)));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    ProjectData bad = small_project(3, 4, 4);
    // The misfit is in the last of three frames, so a writer that goes frame by frame would meet
    // it late, with earlier frames already handled.
    bad.frames[2][1] = make_blank_layer(2, 2);
    Status st = write_project_file(path, bad);
    EXPECT_FALSE(st);
    EXPECT_FALSE(st.error.isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    // The listing also catches a temporary file left behind by the failed save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("work.anime")});

    // A folder that does not exist: an error, and nothing is made.
    EXPECT_FALSE(write_project_file(dir.filePath(QStringLiteral("none/x.anime")), small_project(1, 4, 4)));

    // The size passed in differs from the file's 4 x 4 and has no effect, since the file states
    // its own. Two frames mean the first project; the bad one had three.
    auto back = read_project_file(path, QSize(1, 1));
    ASSERT_TRUE(back.has_value()) << back.error.toStdString();
    EXPECT_EQ(back->frames.size(), 2u);
}

// A missing file has to come back as an error with a text, not as an empty project.
TEST(ProjectFile, ReadingAMissingFileIsALoadError) {
    QTemporaryDir dir;
    auto r = read_project_file(dir.filePath(QStringLiteral("absent.anime")), QSize(4, 4));
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(r.error.isEmpty());
}

// ---- Reader: completion and defaults ----

TEST(ProjectFile, FramesAreCompletedToTheLayerCount) {
    // Cells use indices up to 11; one frame holds 4 layers, the other 13.
    const QByteArray png = png_of(4, 3, Qt::red);
    // The highest index used is 11, so frames need at least 12 layers: the first frame grows from
    // 4 to 12 and the second stays at 13.
    Record rec = with(minimal_record(), QStringLiteral("cells"), cells_value({{2, 0, 1}, {6, 4, 5}, {10, 8, 11}}));
    rec = with(rec, QStringLiteral("frames"), [png](PickleWriter& w) {
        w.put_list(2, [&](size_t f) {
            w.put_list(f == 0 ? 4 : 13, [&](size_t) { w.put_bytes(png); });
        });
    });
    ProjectData d = decode_ok(write_record(rec));
    ASSERT_EQ(d.frames.size(), 2u);
    ASSERT_EQ(d.frames[0].size(), 12u);
    EXPECT_EQ(d.frames[1].size(), 13u);  // a longer frame keeps all its layers
    // The layers from the file keep their places; the filling goes behind them.
    for (size_t l = 0; l < 4; ++l) EXPECT_EQ(d.frames[0][l].pixelColor(1, 1), QColor(Qt::red));
    for (size_t l = 4; l < 12; ++l) {
        // The added layers have the project's size and the layer format, and are transparent.
        EXPECT_EQ(d.frames[0][l].size(), QSize(4, 3));
        EXPECT_EQ(d.frames[0][l].format(), LAYER_FORMAT);
        EXPECT_EQ(d.frames[0][l].pixelColor(2, 2).alpha(), 0);
    }
}

TEST(ProjectFile, ACellLeftAfterRemovingOthersKeepsItsHighSlots) {
    // Cells A and B were removed; C keeps slots 7 to 9, which every frame holds.
    ProjectData d = small_project(2, 4, 4);
    // Index 9 is above what one cell may normally use: the refusal list below turns down 8 for a
    // single cell, as 4 x 1 + 4. It passes here because each frame really has 10 layers, so slot 9
    // exists.
    d.cells = {ProjectCell{QStringLiteral("A"), QStringLiteral("セル3"), 9, 7, 8}};
    for (auto& f : d.frames) f.resize(10, make_blank_layer(4, 4));
    // Painted so that the last slot can be told from a blank that the reader added by itself.
    d.frames[1][9].fill(Qt::green);
    ProjectData back = decode_ok(encode_ok(d));
    EXPECT_EQ(back.cells, d.cells);
    ASSERT_EQ(back.frames[1].size(), 10u);
    EXPECT_EQ(back.frames[1][9].pixelColor(0, 0), QColor(Qt::green));

    // The same cell in a file whose frames hold only 4 layers is refused.
    Record rec = with(minimal_record(), QStringLiteral("cells"), cells_value({{9, 7, 8}}));
    // With 4 layers in the frame, slots 7 to 9 do not exist, so the usual limit applies.
    EXPECT_FALSE(decode_error(write_record(rec)).isEmpty());
}

TEST(ProjectFile, OnlyCellAReadsWithFourLayers) {
    // One layer in each frame is completed to four, the count that cell A and the rough layer
    // need. The record still has a single frame_hold entry for its two frames, so the reader does
    // not insist that the two lengths agree.
    Record rec = with(minimal_record(), QStringLiteral("frames"), frames_value(2, 1, png_of(4, 3)));
    ProjectData d = decode_ok(write_record(rec));
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[0].size(), 4u);
    EXPECT_EQ(d.frames[1].size(), 4u);
}

// The rate and the tags get plain defaults, but the other four stay without a value, so whoever
// opens the project can tell an absent palette from an empty one.
TEST(ProjectFile, AbsentKeysGetTheirDefaults) {
    ProjectData d = decode_ok(write_record(minimal_record()));
    EXPECT_EQ(d.fps, 12);
    EXPECT_TRUE(d.frame_tag_map.empty());
    EXPECT_TRUE(d.frame_tag_defs.empty());
    EXPECT_FALSE(d.palette.has_value());
    EXPECT_FALSE(d.cell_blend_modes.has_value());
    EXPECT_FALSE(d.layer_opacity.has_value());
    EXPECT_FALSE(d.layer_visible.has_value());
}

TEST(ProjectFile, WithoutSizeTheDocumentsSizeIsUsed) {
    // Both keys are removed; the size then comes from the second argument of decode_ok, which has
    // to match the 4 x 3 layers.
    Record rec = without(without(minimal_record(), QStringLiteral("W")), QStringLiteral("H"));
    ProjectData d = decode_ok(write_record(rec), QSize(4, 3));
    EXPECT_EQ(d.W, 4);
    EXPECT_EQ(d.H, 3);
    // Layers of another size than the document's are refused.
    EXPECT_FALSE(decode_error(write_record(rec), QSize(5, 3)).isEmpty());
}

TEST(ProjectFile, VersionIsNotRead) {
    Record rec = with(minimal_record(), QStringLiteral("version"), [](PickleWriter& w) { w.put_str("x"); });
    // There is nothing more to compare: decode_ok itself fails the test if the text value is
    // refused.
    decode_ok(write_record(rec));
}

TEST(ProjectFile, PaletteEntriesMayBeListsAndOtherKeysAreIgnored) {
    Record rec = with(minimal_record(), QStringLiteral("palette"), [](PickleWriter& w) {
        w.put_list(2, [&](size_t i) {
            // The first entry is written as a pair and the second as a list of two; both must read
            // as a name and a colour.
            if (i == 0) w.put_pair([&] { w.put_str("a"); }, [&] { w.put_str("#010203"); });
            else w.put_list(2, [&](size_t k) { w.put_str(k ? "#040506" : "b"); });
        });
    });
    // An extra key with a value that no known key takes, to show that it is skipped.
    rec = with(rec, QStringLiteral("unknown"), [](PickleWriter& w) { w.put_float(2.5); });
    ProjectData d = decode_ok(write_record(rec));
    ASSERT_TRUE(d.palette.has_value());
    ASSERT_EQ(d.palette->size(), 2u);
    EXPECT_EQ((*d.palette)[1], ProjectPaletteEntry(QStringLiteral("b"), QStringLiteral("#040506")));
}

// A palette of `n` entries, each of its own.
KeyWriter palette_value(int n) {
    // The name is the position in decimal and the colour the same number as six hex digits: entry
    // 255 is "255" with "#0000ff". As no two entries are equal, a lost or swapped one changes the
    // result.
    return [n](PickleWriter& w) {
        w.put_list(static_cast<size_t>(n), [&](size_t i) {
            w.put_pair([&] { w.put_str(QString::number(i)); },
                       [&] { w.put_str(QStringLiteral("#%1").arg(uint(i) & 0xffffff, 6, 16, QLatin1Char('0'))); });
        });
    };
}

// The working palette has no limit of its own: every entry up to the bound
// is read, in order; one more and the file is refused as damaged, with the
// reason, and the writer refuses to make such a file.
TEST(ProjectFile, PaletteEntriesAreReadUpToTheBound) {
    // 65536 is the bound itself, so it must still pass. Its last entry is named 65535 and has the
    // colour #00ffff.
    for (int n : {10000, 65536}) {
        ProjectData d = decode_ok(write_record(with(minimal_record(), QStringLiteral("palette"), palette_value(n))));
        ASSERT_TRUE(d.palette.has_value());
        ASSERT_EQ(d.palette->size(), size_t(n));
        EXPECT_EQ(d.palette->back(), ProjectPaletteEntry(QString::number(n - 1), QStringLiteral("#%1").arg(n - 1, 6, 16, QLatin1Char('0'))));
    }
    // The reader reports the same reason that the writer gives below, with a prefix saying that
    // the file's contents are not right.
    EXPECT_EQ(decode_error(write_record(with(minimal_record(), QStringLiteral("palette"), palette_value(65537)))),
              QStringLiteral("プロジェクトファイルの内容が正しくありません: パレットの色が多すぎます (65537 色、上限 65536 色)。"));

    ProjectData d = small_project(1, 4, 4);
    // Relies on small_project giving a palette; resize keeps its entries and fills up with copies
    // of this one.
    d.palette->resize(65537, {QStringLiteral("x"), QStringLiteral("#000000")});
    const auto refused = encode_project(d);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error, QStringLiteral("パレットの色が多すぎます (65537 色、上限 65536 色)。"));
    // Taking off a single entry brings the palette back to the bound, so the refusal above was
    // about the count alone.
    d.palette->resize(65536);
    EXPECT_TRUE(encode_project(d).has_value());
}

// ---- Reader: refusals ----

struct BadRecord {
    // The text serves as the test's name by way of test_name, so it has to be unique within the
    // list below. The record is a function so that it is built, PNG encoding included, when its
    // test runs and not while the suite is being registered.
    const char* what;
    std::function<Record()> make;
};
// GoogleTest finds this overload by its argument type and uses it in failure messages; without it
// the parameter would be printed as raw bytes.
void PrintTo(const BadRecord& c, std::ostream* os) { *os << c.what; }


class ProjectFileRefuses : public ::testing::TestWithParam<BadRecord> {};

// One body for all the records: the reader must turn the record down and give a text.
TEST_P(ProjectFileRefuses, WithALoadError) {
    const QString e = decode_error(write_record(GetParam().make()));
    EXPECT_FALSE(e.isEmpty()) << GetParam().what;
}

// Holds the bare pointer, not a copy, so pass string literals only; the text is read when the
// record is written.
KeyWriter str_value(const char* s) {
    return [s](PickleWriter& w) { w.put_str(QString::fromUtf8(s)); };
}

// Every entry but the removals takes minimal_record and swaps one value for a bad one. Keep new
// entries valid in all other respects, or they will be refused for the wrong reason and the rule
// they are meant to cover goes untested.
INSTANTIATE_TEST_SUITE_P(
    Records, ProjectFileRefuses,
    ::testing::Values(
        BadRecord{"no cells", [] { return without(minimal_record(), "cells"); }},
        BadRecord{"no frame_hold", [] { return without(minimal_record(), "frame_hold"); }},
        BadRecord{"no frames", [] { return without(minimal_record(), "frames"); }},
        BadRecord{"empty cells", [] { return with(minimal_record(), "cells", cells_value({})); }},
        BadRecord{"empty frames", [] { return with(minimal_record(), "frames", frames_value(0, 0, {})); }},
        BadRecord{"cells not a list", [] { return with(minimal_record(), "cells", int_value(1)); }},
        BadRecord{"cell without name", [] {
            return with(minimal_record(), "cells", [](PickleWriter& w) {
                w.put_list(1, [&](size_t) {
                    w.put_dict(3, [&](size_t k) {
                        w.put_str(k == 0 ? "line" : k == 1 ? "color" : "shadow");
                        w.put_int(static_cast<int64_t>(k) + (k == 0 ? 2 : -1));
                    });
                });
            });
        }},
        BadRecord{"cell label not text", [] {
            return with(minimal_record(), "cells", [](PickleWriter& w) {
                w.put_list(1, [&](size_t) {
                    w.put_dict(5, [&](size_t k) {
                        static const char* keys[] = {"name", "label", "line", "color", "shadow"};
                        w.put_str(keys[k]);
                        // The name and the three indices are valid; only the label is an integer
                        // where text is needed.
                        if (k == 0) w.put_str("A");
                        else if (k == 1) w.put_int(5);
                        else w.put_int(k == 2 ? 2 : k == 3 ? 0 : 1);
                    });
                });
            });
        }},
        BadRecord{"negative layer index", [] { return with(minimal_record(), "cells", cells_value({{2, -1, 1}})); }},
        BadRecord{"layer index of the rough layer", [] { return with(minimal_record(), "cells", cells_value({{2, 3, 1}})); }},
        BadRecord{"layer index shared by two cells", [] { return with(minimal_record(), "cells", cells_value({{2, 0, 1}, {2, 4, 5}})); }},
        BadRecord{"layer index repeated in one cell", [] { return with(minimal_record(), "cells", cells_value({{2, 2, 1}})); }},
        BadRecord{"layer index of 4 x cells + 4", [] { return with(minimal_record(), "cells", cells_value({{2, 0, 8}})); }},
        BadRecord{"huge layer index", [] { return with(minimal_record(), "cells", cells_value({{2, 0, 2000000000}})); }},
        BadRecord{"frame_hold with text", [] {
            // The text "1" is not converted to a number.
            return with(minimal_record(), "frame_hold", [](PickleWriter& w) { w.put_list(1, [&](size_t) { w.put_str("1"); }); });
        }},
        BadRecord{"frame_hold beyond 32 bits", [] { return with(minimal_record(), "frame_hold", list_value({int64_t(1) << 40})); }},
        BadRecord{"frame not a list", [] {
            // The frame is a byte string where a list of layers belongs.
            return with(minimal_record(), "frames", [](PickleWriter& w) { w.put_list(1, [&](size_t) { w.put_bytes("x"); }); });
        }},
        BadRecord{"layer not bytes", [] {
            return with(minimal_record(), "frames", [](PickleWriter& w) {
                w.put_list(1, [&](size_t) { w.put_list(1, [&](size_t) { w.put_str("png"); }); });
            });
        }},
        BadRecord{"W zero", [] { return with(minimal_record(), "W", int_value(0)); }},
        BadRecord{"W text", [] { return with(minimal_record(), "W", str_value("4")); }},
        BadRecord{"H above 16384", [] { return with(minimal_record(), "H", int_value(16385)); }},
        BadRecord{"W boolean", [] { return with(minimal_record(), "W", [](PickleWriter& w) { w.put_bool(true); }); }},
        BadRecord{"fps text", [] { return with(minimal_record(), "fps", str_value("12")); }},
        BadRecord{"palette of texts", [] {
            // An entry given as bare text has no name and colour to take apart.
            return with(minimal_record(), "palette", [](PickleWriter& w) { w.put_list(1, [&](size_t) { w.put_str("#000000"); }); });
        }},
        BadRecord{"palette triple", [] {
            // An entry must have two parts exactly; a third is not ignored.
            return with(minimal_record(), "palette", [](PickleWriter& w) {
                w.put_list(1, [&](size_t) { w.put_list(3, [&](size_t) { w.put_str("a"); }); });
            });
        }},
        BadRecord{"blend mode not text", [] {
            return with(minimal_record(), "cell_blend_modes", [](PickleWriter& w) {
                w.put_dict(1, [&](size_t) { w.put_str("A"); w.put_int(1); });
            });
        }},
        BadRecord{"opacity text", [] {
            return with(minimal_record(), "layer_opacity", [](PickleWriter& w) { w.put_list(1, [&](size_t) { w.put_str("1"); }); });
        }},
        BadRecord{"visible integer", [] { return with(minimal_record(), "layer_visible", list_value({1})); }},
        BadRecord{"tag map with a float", [] {
            // A tag id is an integer or text, and a float is refused even when its value is whole.
            return with(minimal_record(), "frame_tag_map", [](PickleWriter& w) { w.put_list(1, [&](size_t) { w.put_float(1.0); }); });
        }},
        BadRecord{"tag def without color", [] {
            return with(minimal_record(), "frame_tag_defs", [](PickleWriter& w) {
                w.put_dict(1, [&](size_t) {
                    w.put_str("0000abcd");
                    w.put_dict(1, [&](size_t) { w.put_str("name"); w.put_str("x"); });
                });
            });
        }},
        BadRecord{"tag def keyed by bytes", [] {
            // The definition itself is complete. The key is what is wrong: the same characters as
            // bytes do not count as text.
            return with(minimal_record(), "frame_tag_defs", [](PickleWriter& w) {
                w.put_dict(1, [&](size_t) {
                    w.put_bytes("0000abcd");
                    w.put_dict(2, [&](size_t k) { w.put_str(k ? "color" : "name"); w.put_str("x"); });
                });
            });
        }},
        BadRecord{"layer that is not a PNG", [] { return with(minimal_record(), "frames", frames_value(1, 4, "not a png at all, honestly")); }},
        BadRecord{"PNG of another size", [] { return with(minimal_record(), "frames", frames_value(1, 4, png_of(3, 4))); }},
        BadRecord{"PNG with broken image data", [] {
            QByteArray png = png_of(4, 3, Qt::blue);
            // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the
            // declared size of 4 x 3 intact. The size check therefore passes, and the refusal has
            // to come from decoding the image.
            png.truncate(40);
            return with(minimal_record(), "frames", frames_value(1, 4, png));
        }}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return test_name(info.param.what); });

TEST(ProjectFile, DamagedStreamsGiveAnErrorOrAWholeProject) {
    // Random damage to a valid file: bytes changed, cut short, a piece
    // repeated. Whatever comes back is either an error or a consistent record.
    ProjectData d = small_project(2, 3, 3);
    // Tags are added so that the damage can also hit a tag id and a definition.
    d.frame_tag_map = {ProjectTagId(qint64(1))};
    d.frame_tag_defs = {{ProjectTagId(qint64(1)), {QStringLiteral("t"), QStringLiteral("#000000")}}};
    const QByteArray good = encode_ok(d);
    // The fixed seed gives the same damage on each run, so a round number in a failure message is
    // enough to reproduce it.
    std::mt19937 rng(2024);
    for (int round = 0; round < 1500; ++round) {
        QByteArray s = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The test for an empty stream is needed because an earlier edit may have cut everything
        // off, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !s.isEmpty(); ++e) {
            const auto at = static_cast<qsizetype>(rng() % static_cast<uint32_t>(s.size()));
            switch (rng() % 4) {
            case 0: s[at] = static_cast<char>(rng()); break;
            // Flips a single bit, the smallest change there is.
            case 1: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
            case 2: s.truncate(at); break;
            // Inserts a second copy of up to 39 bytes right where they stand, which shifts the
            // rest of the stream.
            default: s.insert(at, s.mid(at, static_cast<qsizetype>(rng() % 40))); break;
            }
        }
        auto r = decode_project(s, QSize(3, 3));
        // A refusal is a good outcome here, provided that it has a text. Many rounds may end this
        // way.
        if (!r) {
            EXPECT_FALSE(r.error.isEmpty()) << round;
            continue;
        }
        ASSERT_FALSE(r->frames.empty()) << round;
        for (const auto& f : r->frames) {
            ASSERT_GE(f.size(), 4u) << round;
            // Compared with the record's own size, not with 3 x 3, since the damage may have
            // reached W or H too. What counts is that the layers and the record agree.
            for (const auto& l : f) ASSERT_EQ(l.size(), QSize(r->W, r->H)) << round;
        }
    }
}

TEST(ProjectFile, RecordThatIsNotAMapIsRefused) {
    // An empty list is a well-formed stream, so the refusal is about the root's type and not about
    // broken bytes.
    PickleWriter w;
    w.put_list(0, [](size_t) {});
    EXPECT_FALSE(decode_error(w.finish()).isEmpty());
}

TEST(ProjectFile, LayerBudgetCountsDecodedLayersUpTo64GiB) {
    // 16384 x 16384 x 4 is 1 GiB a layer: 64 of them is exactly the budget.
    EXPECT_TRUE(check_layer_budget(64, 16384, 16384).isEmpty());
    // One layer more makes 65 GiB. The check returns an empty text when the layers fit and a
    // message when they do not.
    EXPECT_FALSE(check_layer_budget(65, 16384, 16384).isEmpty());
    // 60 frames of 9 drawn layers at 4096 x 4096 is 33.75 GiB.
    EXPECT_TRUE(check_layer_budget(540, 4096, 4096).isEmpty());
}

TEST(ProjectFile, WriterDoesNotRefuseALargeProject) {
    // 100 frames of 10 layers at 16384 x 16384 would be 1000 GiB whole; the
    // document holds such a project packed, so the writer takes it.
    ProjectData d = small_project(1, 4, 4);
    // At 1 GiB a layer, 1000 layers would be far past the budget of check_layer_budget, which the
    // writer's check must not apply.
    d.W = d.H = 16384;
    d.frames.clear();
    d.frame_lengths.assign(100, 10);
    // Frames come either from the list or from this source together with frame_lengths. The source
    // has no layers to give, so the check has to pass on the stated lengths alone.
    d.frame_source = [](size_t) { return std::vector<QImage>(); };
    EXPECT_TRUE(check_project_writable(d).isEmpty());
}

TEST(ProjectFile, TransparentLayersReadAsOneSharedBlank) {
    // Two transparent layers whose PNG bytes differ (one keeps a colour
    // under alpha 0), a short frame, and drawn layers: every transparent
    // layer of the file reads as one image.
    ProjectData d = small_project(3, 5, 4);
    // ARGB32 stores colour apart from alpha, so red can remain under alpha 0; a premultiplied
    // format has no room for that difference.
    QImage clear_red(5, 4, QImage::Format_ARGB32);
    clear_red.fill(0x00ff0000u);
    d.frames[0][1] = make_blank_layer(5, 4);
    d.frames[1][1] = clear_red;
    d.frames[2].resize(3);  // completed with the rough layer
    const QByteArray s = encode_ok(d);
    // Makes sure of the premise: as the two files differ, the sharing below cannot come from
    // recognising equal PNG bytes.
    ASSERT_NE(encode_layer_png(clear_red), encode_layer_png(d.frames[0][1]));
    ProjectData back = decode_ok(s);
    ASSERT_EQ(back.frames.size(), 3u);
    const qint64 blank = back.frames[0][1].cacheKey();
    EXPECT_EQ(back.frames[1][1].cacheKey(), blank);
    // The layer that the reader added to the short frame is the same shared blank.
    EXPECT_EQ(back.frames[2][3].cacheKey(), blank);
    EXPECT_TRUE(same_pixels(back.frames[1][1], make_blank_layer(5, 4)));
    // A drawn layer must keep an image of its own, or a reader that returned blanks everywhere
    // would pass.
    EXPECT_NE(back.frames[2][1].cacheKey(), blank);
    EXPECT_TRUE(same_pixels(back.frames[2][1], d.frames[2][1]));
}

TEST(ProjectFile, FramesGivenOneAtATimeWriteTheSameStream) {
    ProjectData d = small_project(5, 6, 3);
    // The same image in frames 1 and 3 must still be written once, although the writer is handed
    // those frames in separate calls.
    d.frames[3][2] = d.frames[1][2];  // shared between frames
    const QByteArray whole = encode_ok(d);
    ProjectData streamed = d;
    // A copy of the list that still shares the images' pixel data, so the source hands out the
    // same images that the whole project had.
    const auto frames = d.frames;
    streamed.frames.clear();
    // With the list cleared, the lengths tell the writer how many frames there are and how many
    // layers each has, before it asks for any of them.
    for (const auto& f : frames) streamed.frame_lengths.push_back(f.size());
    std::vector<size_t> asked;
    streamed.frame_source = [&](size_t f) {
        asked.push_back(f);
        return frames[f];
    };
    EXPECT_EQ(encode_ok(streamed), whole);
    EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2, 3, 4}));  // each frame once, in order
}

// Decodes through a sink, which is told of each frame before its layers. This test collects them
// into `got` and compares the result with what was written.
TEST(ProjectFile, ReaderHandsLayersOverAsTheyAreDecoded) {
    ProjectData d = small_project(4, 5, 5);
    d.frames[2].resize(2);  // completed to the layer count on the way in
    d.frames[1][3] = make_blank_layer(5, 5);
    const QByteArray s = encode_ok(d);
    std::vector<size_t> begun;
    std::vector<std::vector<QImage>> got;
    ProjectFrameSink sink;
    sink.begin_frame = [&](size_t f, size_t layers, const QImage& blank) {
        EXPECT_EQ(f, begun.size());  // in order
        begun.push_back(f);
        EXPECT_EQ(blank.size(), QSize(5, 5));
        // Each frame starts out filled with the shared blank, so layers that are not handed over
        // are already right.
        got.emplace_back(layers, blank);
    };
    sink.layer = [&](size_t f, size_t l, const QImage& img) {
        ASSERT_LT(f, got.size());  // its frame has begun
        ASSERT_LT(l, got[f].size());
        EXPECT_FALSE(same_pixels(img, make_blank_layer(5, 5)));  // blank ones are not given
        got[f][l] = img;
    };
    auto r = decode_project(s, QSize(1, 1), sink);
    ASSERT_TRUE(r) << r.error.toStdString();
    // The layers went to the sink, so the returned record has everything but the frames.
    EXPECT_TRUE(r->frames.empty());
    ASSERT_EQ(got.size(), 4u);
    // The frame was written with 2 layers and is announced with 4.
    EXPECT_EQ(got[2].size(), 4u);
    EXPECT_TRUE(same_pixels(got[1][3], make_blank_layer(5, 5)));
    // Frame 2 is left out because its source has just two layers, and the inner loop would read
    // past them.
    for (size_t f : {0u, 1u, 3u})
        for (size_t l = 0; l < 4; ++l) EXPECT_TRUE(same_pixels(got[f][l], d.frames[f][l])) << f << " " << l;
}

TEST(ProjectFile, PngDeclaredSizeIsReadFromTheHeader) {
    EXPECT_EQ(png_declared_size(png_of(17, 5)), QSize(17, 5));
    // The eight signature bytes alone, with no header chunk to take a size from.
    EXPECT_FALSE(png_declared_size(QByteArray("\x89PNG\r\n\x1a\n")).isValid());
    QByteArray zero = png_of(2, 2);
    // The width is a big-endian number in bytes 16 to 19, after the signature and the chunk's
    // length and type. A width of 2 sits in byte 19, so clearing it gives 0. QSize itself calls a
    // width of 0 valid, so png_declared_size has to turn it down on its own.
    zero[19] = 0;  // width 0
    zero[18] = 0;
    EXPECT_FALSE(png_declared_size(zero).isValid());
}

}  // namespace
