// The image sequence import into the rough layers: the order of the files,
// fitting and opacity, failures, undo, and the document it keeps.
#include "formats/format_test_support.h"
#include "project/imports.h"
#include "test_project_commands_fixture.h"

namespace {

TEST(SequenceOrder, DigitRunsCompareAsNumbersOfAnyLength) {
    struct Case {
        QString a, b;
        int order;  // -1: a first, 0: equal keys
    };
    const Case cases[] = {
        {"img9.png", "img10.png", -1},
        {"cut2_0010.png", "cut10_0001.png", -1},
        {"s1.png", "s1_2.png", -1},
        {"a.png", "x0.png", 0},
        {"/some/dir9/f2.png", "/other/dir1/f10.png", -1},  // only the file name counts
        {QStringLiteral("f０３.png"), "f3.png", 0},          // full-width digits
        {QStringLiteral("f٣.png"), "f2.png", 1},             // Arabic-Indic three
        {"f000123456789012345678901234567890.png", "f123456789012345678901234567891.png", -1},
        {"f99999999999999999999999.png", "f100000000000000000000000.png", -1},
        {"f0000.png", "f0.png", 0},
    };
    for (const Case& k : cases) {
        const int got = compare_sequence_keys(sequence_key(k.a), sequence_key(k.b));
        EXPECT_EQ(got, k.order) << k.a.toStdString() << " / " << k.b.toStdString();
        EXPECT_EQ(compare_sequence_keys(sequence_key(k.b), sequence_key(k.a)), -k.order);
    }
    EXPECT_EQ(sequence_key(QStringLiteral("f０３.png")), std::vector<QString>{"3"});
    EXPECT_EQ(sequence_order({"x0.png", "b10.png", "a.png", "b9.png"}),
              (QStringList{"x0.png", "a.png", "b9.png", "b10.png"}));
}

class SequenceImport : public WindowTest {
protected:
    // Opaque still of w x h in one colour, written by ImageMagick.
    QString still(const QString& name, int iw, int ih, const char* colour) {
        const QString out = path(name);
        const ToolRun r = run_tool(convert, {"-size", QStringLiteral("%1x%2").arg(iw).arg(ih),
                                             QStringLiteral("xc:%1").arg(colour), out});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return out;
    }
    QString convert = imagemagick("convert");
};

std::array<int, 4> px(const QImage& layer, int x, int y) {
    const QColor c = layer.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

// The bounding box of the painted pixels.
QRect painted(const QImage& img) {
    QRect r;
    const QImage a = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (qAlpha(a.pixel(x, y))) r |= QRect(x, y, 1, 1);
    return r;
}

TEST_F(SequenceImport, PlacesEachStillFittedAndCentredAndListsFailures) {
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
    Canvas& c = doc();  // 40 x 30, one frame
    c.frame_hold[0] = 3;
    c.layer_visible = QList<bool>{true, true, true, false};
    c.layer_opacity = QList<double>{1.0, 1.0, 1.0, 0.4};
    const QImage old_rough = filled_layer(40, 30, Qt::green, QRect(0, 0, 5, 5));
    c.frames.set_layer(0, LAYER_ROUGH, old_rough);
    // A floating piece the import commits first.
    c.sel_pixmap = filled_layer(4, 4, Qt::black, QRect(0, 0, 4, 4));
    c.sel_origin = QPoint(30, 20);
    c.sel_rect = QRect(30, 20, 4, 4);
    c.current_layer = LAYER_LINE;

    QStringList files = {
        still(QStringLiteral("shot 10 (final).webp"), 20, 20, "red"),  // [10]: fourth
        still(QStringLiteral("shot２.bmp"), 40, 30, "blue"),            // [2]: second, unscaled
        still("shot1.png", 80, 30, "yellow"),                           // [1]: first, halved
        path("shot3.png"),                                              // [3]: not an image
        still("shot4.jpg", 10, 10, "white"),                            // [4]
        path("shot5.png"),                                              // [5]: past the budget
    };
    QImage wide(16385, 1, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(path("shot5.png")));
    ASSERT_TRUE(write_bytes(path("shot3.png"), "not really a png"));
    p->file_lists.push_back(files);
    w->_mark_saved();  // as if just saved: nothing is asked first

    w->_import_seq_to_rough();

    ASSERT_EQ(c.frames.size(), 6);
    EXPECT_EQ(c.frame_hold, (QList<int>{3, 1, 1, 1, 1, 1}));
    // shot1: 80 x 30 becomes 40 x 15 at y 7.
    const QImage r0 = c.frames.layer(0, LAYER_ROUGH);
    EXPECT_EQ(painted(r0), QRect(0, 7, 40, 15));
    const auto y = px(r0, 20, 14);
    EXPECT_NEAR(y[3], 153, 1);  // 60 % of full alpha
    EXPECT_EQ(y[0], 255);
    EXPECT_EQ(painted(c.frames.layer(1, LAYER_ROUGH)), QRect(0, 0, 40, 30));
    EXPECT_FALSE(has_paint(c.frames.layer(2, LAYER_ROUGH)));        // failed: gap
    EXPECT_EQ(painted(c.frames.layer(3, LAYER_ROUGH)), QRect(5, 0, 30, 30));  // 10 x 10 scaled up
    EXPECT_FALSE(has_paint(c.frames.layer(4, LAYER_ROUGH)));
    EXPECT_EQ(painted(c.frames.layer(5, LAYER_ROUGH)), QRect(5, 0, 30, 30));  // webp 20 x 20
    EXPECT_TRUE(c.is_layer_visible(LAYER_ROUGH));
    EXPECT_DOUBLE_EQ(c.opacity_of(LAYER_ROUGH), 0.4);
    EXPECT_EQ(c.current_frame, 0);

    ASSERT_FALSE(p->calls.empty());
    EXPECT_EQ(p->calls.front().title, QStringLiteral("ラフ用画像を選択（複数可）"));
    EXPECT_EQ(p->calls.back().title, QStringLiteral("連番読み込み完了"));
    EXPECT_EQ(p->calls.back().text,
              QStringLiteral("6枚をラフレイヤーに読み込みました。\n\n読み込み失敗:\nshot3.png\nshot5.png: "
                             "画像が大きすぎます: 16385 x 1"));

    // The floating piece went into the line layer before the snapshot; undo
    // on frame 0 brings back the old rough layer with it.
    EXPECT_EQ(px(c.frames.layer(0, LAYER_LINE), 31, 21)[3], 255);
    EXPECT_FALSE(c.sel_origin);
    EXPECT_TRUE(c.undo_stack[5].empty());
    c.undo();
    EXPECT_TRUE(same_image(c.frames.layer(0, LAYER_ROUGH), old_rough));
    EXPECT_EQ(px(c.frames.layer(0, LAYER_LINE), 31, 21)[3], 255);
}

TEST_F(SequenceImport, NoFileChosenChangesNothing) {
    w->_import_seq_to_rough();
    EXPECT_EQ(p->calls.size(), 1u);
    EXPECT_EQ(doc().frames.size(), 1);
    EXPECT_TRUE(doc().undo_stack[0].empty());
}

}  // namespace
