/*
 * Checks PSD and Aseprite export by building small painted documents and comparing what comes out
 * with pixels, names and looks worked out independently. Fixtures fill a canvas, and tests then
 * either call the export helpers directly or run the menu commands. File dialogs are scripted: a
 * path pushed onto the prompt's file queue answers the next dialog, an empty queue acts as a
 * cancel, and the messages shown are read back by kind. Written files go to the project's own
 * readers, to outside tools when those are installed, and finally through the import commands into
 * a second window, whose picture must match the first.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "document/parked_layer.h"
#include "export/ase_export.h"
#include "export/export_composite.h"
#include "export/layer_rgba.h"
#include "export/psd_export.h"
#include "export_fixture.h"
#include "formats/ase_reader.h"
#include "formats/psd_reader.h"
#include "timeline/timeline.h"

namespace {

using Px = std::array<uint8_t, 4>;

// Rows are packed with no padding, so the pixel starts at byte (y * width + x) * 4. In a 6-wide
// image (2, 1) starts at byte 32. Coordinates are not range checked, so callers must stay inside
// the image.
Px px(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.data() + (size_t(y) * size_t(img.w) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// What the toolkit gives: the image in straight ARGB, bytes reordered to RGBA.
RgbaImage toolkit_rgba(const QImage& img) {
    // The conversion to straight alpha is done by Qt, so the expected values do not depend on the
    // exporter's own arithmetic.
    const QImage s = img.convertToFormat(QImage::Format_ARGB32);
    RgbaImage out = RgbaImage::blank(s.width(), s.height());
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            // QRgb is a native integer, so the channels are picked out with qRed and its siblings
            // rather than by byte position, which would depend on the machine's byte order.
            const QRgb p = reinterpret_cast<const QRgb*>(s.constScanLine(y))[x];
            uint8_t* d = out.data() + (size_t(y) * size_t(s.width()) + size_t(x)) * 4;
            d[0] = uint8_t(qRed(p));
            d[1] = uint8_t(qGreen(p));
            d[2] = uint8_t(qBlue(p));
            d[3] = uint8_t(qAlpha(p));
        }
    return out;
}

// An environment variable that is set but empty counts as unset and gives the default folder.
QString node_tools() {
    const QByteArray env = qgetenv("FK_NODE_TOOLS");
    return env.isEmpty() ? QStringLiteral("/work/tools-formats") : QString::fromLocal8Bit(env);
}

// A code of -1 means there is no usable exit code: the program did not start, ran out of time or
// crashed. Tests that expect 0 therefore fail on all of these.
struct ToolOut {
    int code = -1;
    QByteArray out, err;
};
ToolOut run_tool_out(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ToolOut r;
    // The limit is two minutes. The wait also returns false when the program cannot start, and
    // then the outputs stay empty and the code stays -1.
    if (!p.waitForFinished(120000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool has_psd_tools() {
    // The interpreter being present is not enough: the module has to import without an error. The
    // path check comes first, so no process is started on a machine without that interpreter.
    return QFile::exists("/usr/bin/python3") && run_tool_out("/usr/bin/python3", {"-c", "import psd_tools"}).code == 0;
}

}  // namespace

// Every premultiplied pixel converts as the toolkit converts it, whether the
// layer is whole, parked, or blank.
TEST(LayerRgba, MatchesTheToolkitForEveryPixelWholeOrParked) {
    // The row is the alpha and the column drives the colour. Each colour is clamped to the alpha,
    // because a premultiplied channel may not exceed it. Row 100, column 200 gives red min(200,
    // 100) = 100, green min(55, 100) = 55 and blue min(100, 100) = 100. Red alone runs through
    // each value from 0 to the row's alpha.
    QImage pm(256, 256, LAYER_FORMAT);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            reinterpret_cast<quint32*>(pm.scanLine(a))[c] =
                qRgba(std::min(c, a), std::min(255 - c, a), std::min(c / 2, a), a);
    const RgbaImage want = toolkit_rgba(pm);
    EXPECT_EQ(layer_to_rgba(pm), want);
    StoredLayer parked;
    parked.parked = ParkedLayer::park(pm, nullptr);
    EXPECT_EQ(stored_layer_to_rgba(parked, 256, 256), want);
    // Half the image blank: the zero bands are written unread.
    QImage half = pm.copy();
    // Clears the top 128 rows, those with alpha 0 to 127, and leaves the rest, so one parked image
    // has both blank and painted bands.
    for (int y = 0; y < 128; ++y) std::memset(half.scanLine(y), 0, size_t(half.bytesPerLine()));
    StoredLayer hp;
    hp.parked = ParkedLayer::park(half, nullptr);
    EXPECT_EQ(stored_layer_to_rgba(hp, 256, 256), toolkit_rgba(half));
    StoredLayer blank;
    blank.parked = ParkedLayer::park(make_blank_layer(5, 3), nullptr);
    EXPECT_EQ(stored_layer_to_rgba(blank, 5, 3), RgbaImage::blank(5, 3));
    QImage red(2, 2, LAYER_FORMAT);
    red.fill(qRgba(255, 0, 0, 255));
    // A literal expectation beside the comparisons above: it would still catch red and blue being
    // swapped if the reference helper made the same swap.
    EXPECT_EQ(px(layer_to_rgba(red), 0, 0), (Px{255, 0, 0, 255}));
}

// Cells A (no label), B (背景) and C (empty label) on frame 1 of three.
struct PsdDoc : ExportFixture {
    PsdDoc() : ExportFixture(6, 4, 3) {
        set_holds({1, 1, 1});
        // The PSD takes its pixels from the current frame, so the middle one is chosen and the
        // frames on both sides are filled with a colour that would show if the wrong one were
        // read.
        c->current_frame = 1;
        // A missing label and an empty one are different cases. Without a label the record falls
        // back to the cell's name, while an empty label is kept and gives a record with an empty
        // name.
        c->cells[0].label.reset();
        c->cells[1].label = QStringLiteral("背景");
        c->cells[2].label = QString();
        const CellInfo a = c->cells[0], b = c->cells[1], cc = c->cells[2];
        // Cell A: fill everywhere, colour line over part of it, black line over both.
        fill(1, a.shadow, QColor(0, 0, 255));
        paint(1, a.color, 1, 0, QColor(255, 0, 0));
        paint(1, a.color, 2, 0, QColor(255, 0, 0));
        paint(1, a.line, 2, 0, QColor(0, 0, 0));
        paint(1, a.line, 3, 0, QColor(0, 0, 0, 128));
        // Cell B: translucent fill at half opacity, in "add" mode; a line that is hidden.
        paint(1, b.shadow, 0, 1, QColor(0, 255, 0, 128));
        paint(1, b.line, 1, 1, QColor(10, 10, 10));
        c->layer_visible[b.line] = false;
        // All three layers of the cell get the same value, so the cell has one opacity that a
        // single record can carry.
        for (int li : {b.line, b.color, b.shadow}) c->layer_opacity[li] = 0.5;
        // Blend modes are keyed by the cell's name, not by its label, so the label given to B
        // above does not matter here.
        c->cell_blend_modes[b.name] = "add";
        // Cell C: all hidden, an unknown blend word.
        paint(1, cc.shadow, 5, 3, QColor(1, 2, 3));
        for (int li : {cc.line, cc.color, cc.shadow}) c->layer_visible[li] = false;
        // This word must come out as "normal" in the record.
        c->cell_blend_modes[cc.name] = "screen";
        // Other frames must take no part.
        fill(0, a.line, QColor(9, 9, 9));
        fill(2, a.line, QColor(9, 9, 9));
    }
};

TEST(PsdExport, OneRecordPerCellLastCellFirst) {
    PsdDoc d;
    const std::vector<PsdLayerSpec> l = psd_layers_of(*d.c);
    ASSERT_EQ(l.size(), 3u);
    // Records run from the bottom of the stack to the top, so cell C comes first and cell A last.
    // The empty name is C's empty label, and "A" is the fallback for the missing one.
    EXPECT_EQ(l[0].name, QString());
    EXPECT_EQ(l[1].name, QStringLiteral("背景"));
    EXPECT_EQ(l[2].name, QStringLiteral("A"));
    EXPECT_EQ(l[0].blend, "normal");
    EXPECT_EQ(l[1].blend, "add");
    EXPECT_EQ(l[2].blend, "normal");
    // A record is hidden when all of its cell's layers are hidden. Cell B has just its line
    // hidden, so its record stays visible.
    EXPECT_FALSE(l[0].visible);
    EXPECT_TRUE(l[1].visible);
    EXPECT_TRUE(l[2].visible);
    EXPECT_DOUBLE_EQ(l[1].opacity, 0.5);
    EXPECT_DOUBLE_EQ(l[2].opacity, 1.0);
    const RgbaImage& a = *l[2].rgba;
    EXPECT_EQ(px(a, 0, 0), (Px{0, 0, 255, 255}));   // fill
    EXPECT_EQ(px(a, 1, 0), (Px{0, 0, 255, 255}));   // the fill over the colour line, as on screen
    EXPECT_EQ(px(a, 2, 0), (Px{0, 0, 0, 255}));     // black line over both
    // Black at alpha 128 leaves 255 * (255 - 128) / 255 = 127 of the blue, and the opaque fill
    // beneath keeps the alpha at 255.
    EXPECT_EQ(px(a, 3, 0), (Px{0, 0, 127, 255}));   // half black over blue
    EXPECT_EQ(px(a, 0, 3), (Px{0, 0, 255, 255}));   // not frame 0's line
    const RgbaImage& b = *l[1].rgba;
    // The painted alpha of 128 must survive. If the half opacity were also applied to the pixels
    // it would be about 64, and a reader would then halve the cell twice.
    EXPECT_EQ(px(b, 0, 1)[3], 128);   // full strength: opacity is the record's
    EXPECT_EQ(px(b, 0, 1)[1], 255);
    EXPECT_EQ(px(b, 1, 1), (Px{0, 0, 0, 0}));  // the hidden line is left out
    // A fully hidden cell still gets a record with a blank image of the canvas size, so the number
    // and order of records match the cells.
    EXPECT_EQ(*l[0].rgba, RgbaImage::blank(6, 4));
}

TEST(PsdExport, MenuCommandWritesPathsAndReportsFailures) {
    PsdDoc d;
    struct Case {
        QString chosen;
        QString written;
    };
    // The suffix test is case sensitive. "b" becomes "b.psd", and "c.PSD" does not count as having
    // the suffix, so it becomes "c.PSD.psd".
    const Case cases[] = {
        {d.path("a.psd"), d.path("a.psd")},
        {d.path("b"), d.path("b.psd")},
        {d.path("c.PSD"), d.path("c.PSD.psd")},
    };
    for (const auto& c : cases) {
        d.prompt->files.push_back(c.chosen);
        d.w->_export_psd();
        // Messages pile up over the loop, so the last one belongs to the export just made.
        const auto info = d.prompt->of("information");
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info.back().title, "完了");
        EXPECT_EQ(info.back().text, "PSDを書き出しました:\n" + c.written);
        auto r = _parse_psd(c.written);
        ASSERT_TRUE(r) << r.error.toStdString();
        EXPECT_EQ(r->layer_names, (QStringList{"", "背景", "A"}));
        EXPECT_EQ(px(r->layers_rgba[2], 2, 0), (Px{0, 0, 0, 255}));
    }
    EXPECT_EQ(d.prompt->of("save_file")[0].title, "PSD書き出し");
    EXPECT_EQ(d.prompt->of("save_file")[0].text, "frame.psd|Photoshop (*.psd)");
    // The count is taken before the cancelled and the failing export, since neither may add a
    // success message.
    const size_t infos = d.prompt->of("information").size();
    d.w->_export_psd();  // cancelled: nothing
    // The parent folder does not exist, so the write has to fail and be reported in one error
    // message that names the file.
    d.prompt->files.push_back(d.path("no/such/folder/x.psd"));
    d.w->_export_psd();
    EXPECT_EQ(d.prompt->of("information").size(), infos);
    ASSERT_EQ(d.prompt->of("critical").size(), 1u);
    EXPECT_EQ(d.prompt->of("critical")[0].title, "エラー");
    EXPECT_TRUE(d.prompt->of("critical")[0].text.contains("x.psd"));
}

// psd-tools, ag-psd and ImageMagick read the exported cells: names,
// visibility, opacity and pixels.
TEST(PsdExport, OutsideReadersSeeTheCells) {
    PsdDoc d;
    // The fixture leaves this label empty. A real name lets the outside readers show that the
    // hidden cell is there and in its place.
    d.c->cells[2].label = QStringLiteral("セル3");
    d.prompt->files.push_back(d.path("cells.psd"));
    d.w->_export_psd();
    const QString file = d.path("cells.psd");
    ASSERT_TRUE(QFile::exists(file));
    // Name, visibility and opacity as a byte, in record order. An opacity of 0.5 is 127.5 of 255
    // and is stored as 128.
    const QJsonArray want = {QJsonArray{"セル3", false, 255}, QJsonArray{"背景", true, 128}, QJsonArray{"A", true, 255}};
    // Hex text lets raw pixels pass through the tools' JSON output unchanged. The pixels of cell
    // A, the last record, are the ones compared in full.
    const QString a_pixels = QString::fromLatin1(psd_layers_of(*d.c)[2].rgba->bytes.toHex());
    bool any = false;
    if (has_psd_tools()) {
        any = true;
        // Python puts the first argument after the inline script at sys.argv[1], which is the file
        // path here.
        ToolOut r = run_tool_out("/usr/bin/python3",
                    {"-c",
                     "import sys, json\nfrom psd_tools import PSDImage\np = PSDImage.open(sys.argv[1])\n"
                     "print(json.dumps([[l.name, l.visible, l.opacity, l.topil().convert('RGBA').tobytes().hex()]"
                     " for l in p]))\n",
                     file});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonArray got = QJsonDocument::fromJson(r.out).array();
        ASSERT_EQ(got.size(), 3) << r.out.toStdString();
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(got[i].toArray()[k], want[i].toArray()[k]) << "psd-tools " << i << k;
        EXPECT_EQ(got[2].toArray()[3].toString(), a_pixels);
    }
    const QString pkg = node_tools() + "/node_modules/ag-psd";
    const QString node = QStandardPaths::findExecutable("node");
    if (!node.isEmpty() && QFileInfo::exists(pkg)) {
        any = true;
        // With -e there is no script path in process.argv, so the package is at index 1 and the
        // file at index 2. The canvas factory throws on purpose, because the pixels are to be read
        // as plain image data. The library gives opacity from 0 to 1 and a hidden flag, so the
        // script scales the one and inverts the other to match the expected rows.
        ToolOut r = run_tool_out(node, {"-e",
                           "const ag = require(process.argv[1]); const fs = require('fs');"
                           "ag.initializeCanvas(() => { throw new Error('no canvas'); },"
                           " (w, h) => ({width: w, height: h, data: new Uint8ClampedArray(w * h * 4)}));"
                           "const p = ag.readPsd(fs.readFileSync(process.argv[2]), {useImageData: true});"
                           "console.log(JSON.stringify(p.children.map(c => [c.name, !c.hidden,"
                           " Math.round(c.opacity * 255), Buffer.from(c.imageData.data).toString('hex')])));",
                           pkg, file});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonArray got = QJsonDocument::fromJson(r.out).array();
        ASSERT_EQ(got.size(), 3) << r.out.toStdString();
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(got[i].toArray()[k], want[i].toArray()[k]) << "ag-psd " << i << k;
        EXPECT_EQ(got[2].toArray()[3].toString(), a_pixels);
    }
    if (QFile::exists("/usr/bin/convert")) {
        any = true;
        ToolOut id = run_tool_out("/usr/bin/identify", {"-format", "%l|%w|%h\n", file});
        ASSERT_EQ(id.code, 0) << id.err.toStdString();
        const QStringList lines = QString::fromUtf8(id.out).split('\n', Qt::SkipEmptyParts);
        // ImageMagick lists the merged picture first, without a label, and then the records. That
        // makes four images for three cells, and cell A is index 3.
        EXPECT_EQ(lines, (QStringList{"|6|4", "セル3|6|4", "背景|6|4", "A|6|4"}));
        const QString raw = d.path("top.rgba");
        // A depth of 8 with the RGBA format writes four bytes per pixel and no header, the same
        // layout as the expected bytes.
        ASSERT_EQ(run_tool_out("/usr/bin/convert", {file + "[3]", "-depth", "8", "RGBA:" + raw}).code, 0);
        EXPECT_EQ(QString::fromLatin1(read_bytes(raw).toHex()), a_pixels);
    }
    // One installed reader is enough for the test to count. It is skipped when none of the three
    // ran.
    if (!any) GTEST_SKIP() << "no outside PSD reader is installed";
}

TEST(AseExport, BaseDurationsNamesAndTagColours) {
    // Milliseconds per frame are 1000 / fps rounded to a whole number: 6 fps gives 166.67, so 167.
    // The tie at 16 fps, 62.5, must give 62.
    const std::pair<int, int> base[] = {{1, 1000}, {4, 250}, {6, 167}, {8, 125}, {12, 83},
                                        {16, 62}, {24, 42}, {30, 33}, {60, 17}};
    for (auto [fps, ms] : base) EXPECT_EQ(ase_base_ms(fps), ms) << fps;
    ExportFixture f(4, 4, 2);
    f.set_holds({1, 2, 3, 0});
    // The rounded base is multiplied by the hold, so a hold of 3 at 12 fps is 3 * 83 = 249 and not
    // 250. A hold of 0 lasts as long as a hold of 1.
    EXPECT_EQ(ase_frame_durations(*f.c, 12), (std::vector<int>{83, 166, 249, 83}));
    f.c->cells[0].label.reset();
    // Names run from the bottom layer up: the last cell first, and within a cell the colour line,
    // the fill, then the black line. The first cell has lost its label and falls back to its name.
    EXPECT_EQ(ase_layer_names(f.c->cells),
              (std::vector<QString>{"セル2-色線", "セル2-塗り", "セル2-黒線", "A-色線", "A-塗り", "A-黒線"}));
    struct Colour {
        QString text;
        int r, g, b;
    };
    // Digits are read in pairs from the first six after the hash. "#12345" gives 12, 34 and a lone
    // 5, so 18, 52, 5, and digits past the sixth are ignored. Empty text or digits that are not
    // hex give white.
    const Colour colours[] = {{"#4477cc", 68, 119, 204}, {"", 255, 255, 255}, {"#fff", 255, 255, 255},
                              {"#12345", 18, 52, 5}, {"#123456", 18, 52, 86},  {"#zz0000", 255, 255, 255},
                              {"#ABCDEF", 171, 205, 239}, {"#123456ff", 18, 52, 86}};
    for (const auto& c : colours) {
        // The start value of -1 is outside the colour range, so a channel that was left unwritten
        // shows up as a failure.
        int r = -1, g = -1, b = -1;
        ase_tag_colour(c.text, &r, &g, &b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{c.r, c.g, c.b})) << c.text.toStdString();
    }
}

TEST(AseExport, TagRunsInFrameOrder) {
    const TagId T = QStringLiteral("0000000a"), U = QStringLiteral("0000000b"), X = QStringLiteral("0000000c");
    using M = QList<std::optional<TagId>>;
    struct Case {
        const char* what;
        int frames;
        M map;
        std::vector<std::array<int, 2>> runs;
    };
    // Both ends of a run are inclusive. A tag that returns after a gap makes a second run, so T
    // gives {0, 1} and {5, 5} in the first case. X has no definition, so its frame belongs to no
    // run and splits T's. Frames past the end of a short map have no tag.
    const Case cases[] = {
        {"split runs", 6, {T, T, std::nullopt, U, U, T}, {{0, 1}, {3, 4}, {5, 5}}},
        {"undefined id breaks a run", 4, {T, X, T, T}, {{0, 0}, {2, 3}}},
        {"short map", 6, {T, T}, {{0, 1}}},
        {"empty ids are no tag", 3, {TagId(QString()), TagId(qint64(0)), TagId(qint64(1))}, {{2, 2}}},
    };
    for (const auto& c : cases) {
        ExportFixture f(2, 2, 1);
        // The number of holds sets the number of frames, which may be larger than the length of
        // the tag map.
        f.set_holds(std::vector<int>(size_t(c.frames), 1));
        f.c->frame_tag_map = c.map;
        f.c->frame_tag_defs = {};
        f.c->frame_tag_defs.insert_or_assign(T, TagDef{"walk", "#4477cc"});
        // A definition with no name and no colour still makes a tag, with an empty name and white
        // as its colour.
        f.c->frame_tag_defs.insert_or_assign(U, TagDef{QString(), QString()});
        f.c->frame_tag_defs.insert_or_assign(TagId(qint64(1)), TagDef{"imp", "#010203"});
        const auto tags = ase_tags(*f.c);
        ASSERT_EQ(tags.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].from, c.runs[i][0]) << c.what << i;
            EXPECT_EQ(tags[i].to, c.runs[i][1]) << c.what << i;
        }
        if (std::string(c.what) == "split runs") {
            EXPECT_EQ(tags[0].name, "walk");
            EXPECT_EQ((std::array<int, 3>{tags[0].r, tags[0].g, tags[0].b}), (std::array<int, 3>{68, 119, 204}));
            EXPECT_EQ(tags[1].name, QString());
            EXPECT_EQ((std::array<int, 3>{tags[1].r, tags[1].g, tags[1].b}), (std::array<int, 3>{255, 255, 255}));
        }
    }
}

// Two cells, ten frames mostly parked, a hidden layer and a cell at half
// opacity: every frame's layers come out whole, and nothing is made whole.
struct AseDoc : ExportFixture {
    AseDoc() : ExportFixture(12, 8, 2) {
        set_holds({1, 2, 1, 1, 3, 1, 1, 1, 1, 1});
        for (int fi = 0; fi < 10; ++fi) {
            const CellInfo a = c->cells[0], b = c->cells[1];
            // The column is the frame number, so no two frames have the same black line and
            // swapped or repeated frames would be noticed. The row of the colour line below wraps
            // at the height of 8, so frame 8 uses row 0 again.
            paint(fi, a.line, fi, 0, QColor(0, 0, 0));
            paint(fi, a.color, 1, fi % 8, QColor(200, 0, 0, 100));
            paint(fi, b.shadow, 11 - fi, 7, QColor(0, 90, 200));
            if (fi % 2) fill(fi, b.color, QColor(5, 6, 7, 30));
        }
        c->layer_visible[c->cells[1].shadow] = false;
        for (int li : {c->cells[1].line, c->cells[1].color, c->cells[1].shadow}) c->layer_opacity[li] = 0.5;
        c->cell_blend_modes[c->cells[1].name] = "multiply";
        const TagId T = QStringLiteral("00000001");
        c->frame_tag_defs.insert_or_assign(T, TagDef{"歩き", "#4477cc"});
        // The map covers four of the ten frames, and the first has no tag, so one tag from 1 to 3
        // is expected.
        c->frame_tag_map = {std::nullopt, T, T, T};
        c->frames.set_focus(0);
        c->frames.park_outside_window();
        // The frame store has to settle before a test counts whole frames, otherwise the count
        // could change while it is being read.
        c->frames.wait_idle();
    }
};

TEST(AseExport, EveryFrameCellLayerDurationAndTagComesBack) {
    AseDoc d;
    d.w->timeline->fps_spin->setValue(12);
    // The peak is reset just before the export so that it measures the export and not the building
    // of the document.
    d.c->frames.reset_peak_whole();
    const int whole_before = d.c->frames.whole_frames();
    // Without some parked frames the peak check after the export would prove nothing.
    ASSERT_LT(whole_before, 10);
    d.prompt->files.push_back(d.path("anim.ase"));
    d.w->_export_ase();
    // Parked frames must be read without being restored to whole images, so a long animation does
    // not fill memory during an export.
    EXPECT_LE(d.c->frames.peak_whole_frames(), whole_before);
    // The message after the check is evaluated on failure alone, so taking the first error is
    // valid there: the list is then not empty.
    ASSERT_TRUE(d.prompt->of("critical").empty()) << d.prompt->of("critical")[0].text.toStdString();
    const auto info = d.prompt->of("information");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].title, "完了");
    EXPECT_EQ(info[0].text, "Asepriteファイルを書き出しました:\n" + d.path("anim.ase") + "\n10フレーム / 6レイヤー / 1タグ");
    EXPECT_EQ(d.prompt->of("save_file")[0].title, "Aseprite書き出し");
    EXPECT_EQ(d.prompt->of("save_file")[0].text, "animation.aseprite|Aseprite (*.aseprite *.ase)");

    auto r = _parse_ase(d.path("anim.ase"));
    ASSERT_TRUE(r) << r.error.toStdString();
    EXPECT_EQ(r->W, 12);
    EXPECT_EQ(r->H, 8);
    // The holds times 83: frame 1 is held for 2 and lasts 166, and frame 4 is held for 3 and lasts
    // 249.
    EXPECT_EQ(r->frame_durations, (std::vector<int>{83, 166, 83, 83, 249, 83, 83, 83, 83, 83}));
    ASSERT_EQ(r->layer_frames.size(), 6u);
    // Bottom first: the last cell's colour line, fill, black line, then the
    // first cell's, so the first cell's black line is the top layer.
    const std::vector<int> order = {d.c->cells[1].color, d.c->cells[1].shadow, d.c->cells[1].line,
                                    d.c->cells[0].color, d.c->cells[0].shadow, d.c->cells[0].line};
    const auto names = ase_layer_names(d.c->cells);
    for (size_t l = 0; l < 6; ++l) {
        EXPECT_EQ(r->layer_frames[l].first.name, names[l]);
        // Cell B multiplies at half strength; A is plain.
        EXPECT_EQ(r->layer_frames[l].first.blend, l < 3 ? 1 : 0) << l;
        EXPECT_EQ(r->layer_frames[l].first.opacity, l < 3 ? 128 : 255) << l;
        ASSERT_EQ(r->layer_frames[l].second.size(), 10u);
        for (int fi = 0; fi < 10; ++fi) {
            const auto& got = r->layer_frames[l].second[size_t(fi)];
            ASSERT_TRUE(got) << l << " " << fi;
            // Each layer of each frame is compared in full with Qt's conversion of the document's
            // own layer. This includes the hidden fill of cell B, which must keep its pixels in
            // the file.
            EXPECT_EQ(*got, toolkit_rgba(d.c->frames.layer(fi, order[l]))) << l << " " << fi;
        }
    }
    ASSERT_EQ(r->tags.size(), 1u);
    EXPECT_EQ(r->tags[0].name, "歩き");
    EXPECT_EQ(r->tags[0].from, 1);
    EXPECT_EQ(r->tags[0].to, 3);
    EXPECT_EQ(r->tags[0].color, "#4477cc");
    QStringList colours;
    for (const auto& e : r->palette_list) colours << e.color;
    // The fill is (0, 90, 200), which is #005ac8. The palette may hold that colour itself or a
    // neighbour with green 0x60. The colour is painted on the hidden layer alone, so hidden layers
    // feed the palette too.
    EXPECT_TRUE(colours.contains("#0060c8") || colours.contains("#005ac8")) << colours.join(' ').toStdString();
    EXPECT_TRUE(colours.contains("#000000"));
}

TEST(AseExport, PathsCancelAndFailures) {
    AseDoc d;
    struct Case {
        QString chosen, written;
    };
    // Both suffixes are accepted as typed, but the test is case sensitive, so "z.ASE" gains a
    // second suffix. A name without a suffix gets the long one.
    const Case cases[] = {{d.path("x.ase"), d.path("x.ase")},
                          {d.path("y.aseprite"), d.path("y.aseprite")},
                          {d.path("z.ASE"), d.path("z.ASE.aseprite")},
                          {d.path("w"), d.path("w.aseprite")}};
    for (const auto& c : cases) {
        d.prompt->files.push_back(c.chosen);
        d.w->_export_ase();
        EXPECT_TRUE(QFile::exists(c.written)) << c.written.toStdString();
    }
    EXPECT_EQ(d.prompt->of("information").size(), 4u);
    d.w->_export_ase();  // cancelled
    d.prompt->files.push_back(d.path("none/a.ase"));
    d.w->_export_ase();
    EXPECT_EQ(d.prompt->of("information").size(), 4u);
    ASSERT_EQ(d.prompt->of("critical").size(), 1u);
    EXPECT_EQ(d.prompt->of("critical")[0].title, "エラー");
    EXPECT_TRUE(d.prompt->of("critical")[0].text.contains("a.ase"));
    // No spool or temporary file is left beside the exports.
    EXPECT_EQ(QDir(d.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// ase-parser reads the frames, durations, layers, tags and palette.
TEST(AseExport, AseParserReadsTheExport) {
    const QString pkg = node_tools() + "/node_modules/ase-parser";
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty() || !QFileInfo::exists(pkg)) GTEST_SKIP() << "node or ase-parser is not installed";
    AseDoc d;
    d.w->timeline->fps_spin->setValue(24);
    d.prompt->files.push_back(d.path("p.aseprite"));
    d.w->_export_ase();
    ToolOut r = run_tool_out(node, {"-e",
                       "const Aseprite = require(process.argv[1]); const fs = require('fs');"
                       "const f = new Aseprite(fs.readFileSync(process.argv[2]), 'p.aseprite'); f.parse();"
                       "console.log(JSON.stringify({n: f.numFrames, w: f.width, h: f.height,"
                       " layers: f.layers.map(l => l.name), durations: f.frames.map(fr => fr.frameDuration),"
                       " cels: f.frames.map(fr => fr.cels.length),"
                       " line0: f.frames[3].cels.find(c => c.layerIndex == 5).rawCelData.toString('hex'),"
                       " looks: f.layers.map(l => [l.blendMode, l.opacity]),"
                       " tags: f.tags.map(t => [t.name, t.from, t.to, t.color]), colours: f.palette.colors.length}));",
                       pkg, d.path("p.aseprite")});
    // The script's layer index 5 is the top layer, the first cell's black line, and it is taken
    // from frame 3 to show that a later frame keeps its own pixels.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o["n"].toInt(), 10);
    EXPECT_EQ(o["w"].toInt(), 12);
    QJsonArray names;
    for (const QString& n : ase_layer_names(d.c->cells)) names.append(n);
    EXPECT_EQ(o["layers"].toArray(), names);
    // The base is 42 ms at 24 fps, so holds of 2 and 3 give 84 and 126.
    EXPECT_EQ(o["durations"].toArray(), (QJsonArray{42, 84, 42, 42, 126, 42, 42, 42, 42, 42}));
    // Cell B's black line is never painted, yet each frame has six cels: blank layers are written
    // too.
    EXPECT_EQ(o["cels"].toArray(), QJsonArray({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}));
    EXPECT_EQ(o["line0"].toString(),
              QString::fromLatin1(toolkit_rgba(d.c->frames.layer(3, d.c->cells[0].line)).bytes.toHex()));
    EXPECT_EQ(o["tags"].toArray(), (QJsonArray{QJsonArray{"歩き", 1, 3, "4477cc"}}));
    const QJsonArray multiply_half{1, 128}, plain{0, 255};
    EXPECT_EQ(o["looks"].toArray(), (QJsonArray{multiply_half, multiply_half, multiply_half, plain, plain, plain}));
    EXPECT_GE(o["colours"].toInt(), 4);
}

// ---- Round trips through the imports ----

namespace {

// Three cells, each with its own blend mode and strength; A and C have one
// layer each, so the file's layers stand for them exactly.
struct LookDoc : ExportFixture {
    LookDoc() : ExportFixture(10, 8, 3) {
        const CellInfo a = c->cells[0], b = c->cells[1], cc = c->cells[2];
        c->cells[1].label = QStringLiteral("背景");
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                if (x > 2 && y > 1) paint(0, a.shadow, x, y, QColor(200, 40, 40, 200));
                // This opaque fill covers the whole canvas and lies over the cell's colour line,
                // so the yellow diagonal shows in the picture only if the order within the cell is
                // wrong.
                paint(0, b.shadow, x, y, QColor(30, 120, 220));
                if (x == y) paint(0, b.color, x, y, QColor(250, 250, 0));
                if (x + y == 9) paint(0, b.line, x, y, QColor(0, 0, 0));
                if (y == 3) paint(0, cc.line, x, y, QColor(255, 255, 255, 160));
            }
        c->cell_blend_modes[a.name] = "multiply";
        c->cell_blend_modes[cc.name] = "overlay";
        // 0.6 and 0.8 are exactly 153 and 204 of 255, so these opacities survive being stored in a
        // byte and can be compared without a tolerance.
        for (int li : {a.line, a.color, a.shadow}) c->layer_opacity[li] = 0.6;
        for (int li : {cc.line, cc.color, cc.shadow}) c->layer_opacity[li] = 0.8;
    }
};

// The largest difference of a straight channel between two pictures.
int largest_difference(const QImage& x, const QImage& y) {
    const QImage p = x.convertToFormat(QImage::Format_ARGB32), q = y.convertToFormat(QImage::Format_ARGB32);
    // Pictures of different sizes give 256, more than any channel can differ by, so they fail
    // whatever limit the caller sets.
    int worst = p.size() == q.size() ? 0 : 256;
    for (int yy = 0; yy < std::min(p.height(), q.height()); ++yy)
        for (int xx = 0; xx < std::min(p.width(), q.width()); ++xx) {
            const QRgb s = p.pixel(xx, yy), t = q.pixel(xx, yy);
            worst = std::max({worst, std::abs(qAlpha(s) - qAlpha(t)), std::abs(qRed(s) - qRed(t)),
                              std::abs(qGreen(s) - qGreen(t)), std::abs(qBlue(s) - qBlue(t))});
        }
    return worst;
}

QImage picture_of(Canvas& c) { return compose_export(export_params(c), c.frames.snapshot(0)); }

QString shown_name(const CellInfo& ci) { return ci.label ? *ci.label : ci.name; }

// The document written by `write` to `name` and read back by `read` into
// `back`; false (with the message) when either shows an error.
template <class Write, class Read>
::testing::AssertionResult round_trip(LookDoc& d, const QString& name, Write write, MainWindow& back, Read read) {
    d.prompt->files.push_back(d.path(name));
    (d.w.get()->*write)();
    d.prompt->files.push_back(d.path(name));
    (back.*read)();
    if (!d.prompt->of("critical").empty())
        return ::testing::AssertionFailure() << d.prompt->of("critical")[0].text.toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PsdExport, ImportGivesBackTheCellsInOrderWithTheirLooks) {
    LookDoc d;
    const QImage before = picture_of(*d.c);
    // The second window starts with another canvas size, so the picture can match only if the
    // import takes the size from the file.
    MainWindow back(4, 4, 12, QColor(Qt::white), 1);
    ASSERT_TRUE(round_trip(d, "looks.psd", &MainWindow::_export_psd, back, &MainWindow::_import_psd));
    Canvas& c = *back.canvas;
    ASSERT_EQ(c.cells.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.cells[i].label.value_or("-"), shown_name(d.c->cells[i])) << i;
    const char* modes[] = {"multiply", "normal", "overlay"};
    const double opacities[] = {153 / 255.0, 1.0, 204 / 255.0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cell_blend_word(c, c.cells[i]), modes[i]) << i;
        EXPECT_DOUBLE_EQ(cell_opacity(c, c.cells[i]), opacities[i]) << i;
    }
    // One step per channel is allowed for rounding when the cells are stored as straight colours
    // and composed again.
    EXPECT_LE(largest_difference(picture_of(c), before), 1);
}

TEST(AseExport, ImportGivesBackTheCellsInOrderWithTheirLooks) {
    LookDoc d;
    const QImage before = picture_of(*d.c);
    MainWindow back(4, 4, 12, QColor(Qt::white), 1);
    ASSERT_TRUE(round_trip(d, "looks.aseprite", &MainWindow::_export_ase, back, &MainWindow::_import_ase));
    Canvas& c = *back.canvas;
    // Each layer of the file is a cell: the first cell's black line on top.
    QStringList want;
    // Three cells with three layers each come back as nine cells, listed from the top down, which
    // is the reverse of the order in the file.
    for (const CellInfo& ci : d.c->cells)
        for (const char* kind : {"-黒線", "-塗り", "-色線"}) want << shown_name(ci) + QString::fromUtf8(kind);
    ASSERT_EQ(c.cells.size(), size_t(want.size()));
    for (size_t i = 0; i < c.cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.cells[i].label.value_or("-"), want[int(i)]);
        // Each group of three indexes is one original cell, and its three parts all carry that
        // cell's mode and strength.
        EXPECT_EQ(cell_blend_word(c, c.cells[i]), i < 3 ? "multiply" : i < 6 ? "normal" : "overlay");
        EXPECT_DOUBLE_EQ(cell_opacity(c, c.cells[i]), i < 3 ? 153 / 255.0 : i < 6 ? 1.0 : 204 / 255.0);
    }
    // Cell B's three layers meet plainly, so the picture holds to rounding.
    EXPECT_LE(largest_difference(picture_of(c), before), 2);
}
