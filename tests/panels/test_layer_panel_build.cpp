// The panel's and the rows' construction: texts, styles, states read from
// the document, thumbnails.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/layer_image.h"
#include "common/area_mean.h"
#include "panels/panel_fixture.h"

// The tests build a panel over a small canvas, mostly through PanelFixture, and compare what its
// widgets hold with exact strings, numbers and pixels. Document state is set on the canvas first,
// then the panel is built or refreshed, and only then are the widgets read, since they take their
// state from the canvas at those moments. Style strings are pinned as literals in a few places, so
// that other checks can compare a widget with the builder that styles it. Thumbnails are made on
// workers, so a test that needs a new picture calls wait_thumbs() before it reads the label.
TEST(LayerPanelBuild, HeaderButtonsTextsTipsAndStyles) {
    PanelFixture f;
    LayerPanel& p = *f.p;
    EXPECT_EQ(p.minimumWidth(), 320);
    EXPECT_EQ(p.maximumWidth(), 480);
    EXPECT_EQ(p._scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(p._solo_btn->text(), "solo  Ctrl+Q");
    EXPECT_EQ(p._solo_btn->toolTip(), "現在のセル以外を薄く表示  Ctrl+Q");
    EXPECT_EQ(p._solo_btn->styleSheet(),
              "QPushButton{color:#aaa;background:#2a2a2a;border:1px solid #555;border-radius:4px;"
              "font-size:11px;padding:0 6px;}"
              "QPushButton:checked{color:#fff;background:#554400;border:2px solid #ffcc44;font-weight:bold;}"
              "QPushButton:hover{background:#333;}");
    EXPECT_EQ(p._clear_btn->text(), "レイヤクリア");
    EXPECT_EQ(p._cell_clear_btn->toolTip(), "現在セルの全レイヤーを全フレームでクリア");
    EXPECT_EQ(p._all_clear_btn->toolTip(), "現在フレームの全セル（黒線・色線・塗り）をクリア");
    // Rough starts off, so the button is compared with the stored off string, while the on string,
    // which the button does not wear yet, is pinned by its text.
    EXPECT_EQ(p.rough_btn->styleSheet(), p._rough_off);
    EXPECT_EQ(p._rough_on,
              "QPushButton{color:#ffcccc;background:#5a3a3a;border:2px solid #ff6666;padding:1px 6px;"
              "font-size:13px;border-radius:4px;}");
    EXPECT_EQ(p.rough_vis->styleSheet(), CellRow::_vis_style(true));
    EXPECT_EQ(p._all_line_vis_btn->styleSheet(), p._vis_tog_on);
    EXPECT_EQ(p._vis_tog_off,
              "QPushButton{color:#666;background:#1e1e1e;border:1px solid #444;font-size:12px;"
              "border-radius:4px;padding:1px 4px;text-decoration:line-through;}"
              "QPushButton:hover{background:#2a2a2a;}");
    // The buttons are keyed by the exact hex string. A key written differently would find no
    // button, and the lookup would give a null pointer to call toolTip() on.
    EXPECT_EQ(p._color_pen_vis_btns.value("#0000ff")->toolTip(),
              "青(#0000ff)の色線レイヤーを表示中の全セルで一括隠し");
}

TEST(LayerPanelBuild, ColourPenTextColours) {
    PanelFixture f;
    // Yellow and white carry black text; the five other pens carry white.
    const QMap<QString, QString> expected{{"#0000ff", "#ffffff"}, {"#ff0000", "#ffffff"},
                                          {"#00aa00", "#ffffff"}, {"#ffdd00", "#000000"},
                                          {"#ff00ff", "#ffffff"}, {"#00ccff", "#ffffff"},
                                          {"#ffffff", "#000000"}};
    // This stops the test on a wrong count. The loop below runs over the panel's own list, so a
    // colour missing from that list would otherwise pass unseen; one missing from the expected map
    // yields an empty string and fails the text check.
    ASSERT_EQ(f.p->_color_pen_vis_btns.size(), 7);
    for (const auto& e : LayerPanel::COLOR_PEN_COLORS_LP()) {
        SCOPED_TRACE(e.hex.toStdString());
        EXPECT_EQ(e.text, expected.value(e.hex));
        EXPECT_EQ(f.p->_color_pen_vis_btns.value(e.hex)->styleSheet(), LayerPanel::color_pen_style(e.hex, e.text));
    }
    // The loop only shows that each button wears what the builder returns. This literal fixes what
    // the builder returns, including the unchecked look, which drops the pen's colour altogether.
    EXPECT_EQ(LayerPanel::color_pen_style("#ffdd00", "#000000"),
              "QPushButton{background:#ffdd00;color:#000000;border:2px solid #888;border-radius:3px;"
              "font-size:11px;font-weight:bold;padding:0;}QPushButton:checked{border:2px solid #ccc;}"
              "QPushButton:!checked{background:#1e1e1e;color:#444;border:1px solid #333;"
              "text-decoration:line-through;}");
}

// No layer is chosen here, so the values are what construction alone leaves behind. The mark on a
// layer button has two parts, its style sheet and its checked state, and both must agree with the
// canvas.
TEST(LayerPanelBuild, AfterConstructionFirstBlackLineIsCurrent) {
    PanelFixture f(2);
    EXPECT_EQ(f.c->current_layer, LAYER_LINE);
    EXPECT_EQ(f.row(0)->_btns.value(LAYER_LINE)->styleSheet(), f.row(0)->_bs_on);
    EXPECT_TRUE(f.row(0)->_btns.value(LAYER_LINE)->isChecked());
    EXPECT_EQ(f.row(0)->_thumb_lbl->styleSheet(), CellRow::thumb_active_style());
    EXPECT_EQ(f.row(1)->_thumb_lbl->styleSheet(), CellRow::thumb_plain_style());
    EXPECT_FALSE(f.p->rough_btn->isChecked());
    EXPECT_EQ(f.c->tool, TOOL_PEN);
}

// These builders are called without a panel. Other tests compare widgets with their return values,
// so a change of wording in a builder shows up here and not there.
TEST(LayerPanelBuild, StyleBuilders) {
    EXPECT_EQ(CellRow::_vis_style(true),
              "QPushButton{background:#333;border:1px solid #555;border-radius:3px;font-size:13px;"
              "color:#ddd;padding:0;}QPushButton:hover{background:#444;}");
    EXPECT_EQ(CellRow::_vis_style(false),
              "QPushButton{background:#1a1a1a;border:1px solid #333;border-radius:3px;font-size:13px;"
              "color:#444;padding:0;text-decoration:line-through;}QPushButton:hover{background:#222;}");
    EXPECT_EQ(CellRow::_lock_style(true),
              "QPushButton{background:#553300;border:2px solid #ffaa00;border-radius:3px;font-size:13px;"
              "color:#ffcc44;padding:0;}");
    EXPECT_EQ(CellRow::_lock_style(false),
              "QPushButton{background:#2a2a2a;border:1px solid #555;border-radius:3px;font-size:13px;"
              "color:#666;padding:0;}QPushButton:hover{background:#333;}");
}

// The delete button is disabled with one row, enabled on both rows with two, and disabled again
// once the count is back to one. Rows are fetched through f.row() after each command, because a
// command may have replaced the row widgets.
TEST(LayerPanelBuild, RowsStackAboveTheStretchAndDeleteButtonsFollowTheCount) {
    PanelFixture f(1);
    ASSERT_EQ(f.p->cell_rows.size(), 1);
    EXPECT_FALSE(f.row(0)->_del_btn->isEnabled());
    f.p->_add_cell_at(1);
    ASSERT_EQ(f.p->cell_rows.size(), 2);
    EXPECT_TRUE(f.row(0)->_del_btn->isEnabled());
    EXPECT_TRUE(f.row(1)->_del_btn->isEnabled());
    // Rows first, the stretch last.
    EXPECT_EQ(f.p->_cell_layout->count(), 3);
    EXPECT_EQ(f.p->_cell_layout->itemAt(0)->widget(), f.row(0));
    // spacerItem() is non-null only for a spacer, so item 2 of the 3 is the stretch. A row added
    // after it would be pushed to the bottom, away from the others.
    EXPECT_NE(f.p->_cell_layout->itemAt(2)->spacerItem(), nullptr);
    f.p->_delete_cell_row(f.row(1));
    ASSERT_EQ(f.p->cell_rows.size(), 1);
    EXPECT_FALSE(f.row(0)->_del_btn->isEnabled());
}

// From there the current cell's row comes into view, by the least amount:
// the last cell's at the end, the first cell's at the top.
TEST(LayerPanelBuild, RebuildScrollsToTopOrEnd) {
    // Twelve rows in a panel 300 pixels high are meant to overflow the scroll area.
    PanelFixture f(12);
    f.p->resize(340, 300);
    f.p->show();
    // The layout has to run before the scroll bar has a range to read.
    QCoreApplication::processEvents();
    QScrollBar* bar = f.p->_scroll->verticalScrollBar();
    // With no range, value and maximum would both be 0 and the two checks below would pass without
    // any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    // The choice comes before the rebuild, because the rebuild brings into view whichever cell is
    // current at that time.
    f.p->_select(f.c->cells.back().line);
    f.p->_rebuild_rows(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    f.p->_select(f.c->cells.front().line);
    f.p->_rebuild_rows();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

// One row of the table. setup changes the bare canvas before a panel exists; check then gets the
// row widget at index `row`, together with the canvas, so it can also see whether building wrote
// to the document.
struct RowCase {
    const char* name;
    int row;
    std::function<void(Canvas&)> setup;
    std::function<void(CellRow&, Canvas&)> check;
};

TEST(LayerPanelBuild, RowStatesFromTheDocument) {
    const RowCase cases[] = {
        {"first cell defaults", 0, [](Canvas&) {},
         [](CellRow& r, Canvas&) {
             EXPECT_EQ(r._order_lbl->text(), "A");
             EXPECT_EQ(r._label_lbl->text(), "セル1");
             EXPECT_EQ(r._color_bar->styleSheet(), "background:#4488cc;border-radius:2px;");
             EXPECT_EQ(r._thumb_lbl->styleSheet(), CellRow::thumb_active_style());
             EXPECT_EQ(r._opac_slider->value(), 100);
             EXPECT_EQ(r._opac_val_lbl->text(), "100%");
             EXPECT_EQ(r._lock_btn->text(), "◎");
             EXPECT_EQ(r._blend_combo->currentText(), "標準");
         }},
        {"seventh row takes the first colour again", 6, [](Canvas&) {},
         [](CellRow& r, Canvas&) {
             // Index 6 shows the same colour as index 0, while the letters simply go on: 0 is A
             // and 6 is G. After Z at index 25, index 26 becomes AA, as the next case checks.
             EXPECT_EQ(r._color_bar->styleSheet(), "background:#4488cc;border-radius:2px;");
             EXPECT_EQ(r._order_lbl->text(), "G");
         }},
        {"27th row letters", 26, [](Canvas&) {},
         [](CellRow& r, Canvas&) { EXPECT_EQ(r._order_lbl->text(), "AA"); }},
        {"blend mode shown without writing", 1,
         [](Canvas& c) { c.cell_blend_modes["B"] = "multiply"; },
         [](CellRow& r, Canvas& c) {
             EXPECT_EQ(r._blend_combo->currentText(), "乗算");
             // Setup made one entry, for B. Two or more here would mean that building the rows had
             // added defaults to the table, for instance by reading it with operator[], which
             // inserts on a std::map.
             EXPECT_EQ(c.cell_blend_modes.size(), 1u);
         }},
        {"unknown blend mode shows normal", 1, [](Canvas& c) { c.cell_blend_modes["B"] = "screen"; },
         [](CellRow& r, Canvas& c) {
             EXPECT_EQ(r._blend_combo->currentText(), "標準");
             // The combo falls back to normal for display only. The unknown mode stays in the
             // document, so opening the panel does not lose it.
             EXPECT_EQ(c.cell_blend_modes.at("B"), "screen");
         }},
        {"opacity one half", 1, [](Canvas& c) { c.layer_opacity[c.cells[1].line] = 0.5; },
         [](CellRow& r, Canvas&) {
             EXPECT_EQ(r._opac_slider->value(), 50);
             EXPECT_EQ(r._opac_val_lbl->text(), "50%");
         }},
        {"opacity 0.125 rounds half to even", 1,
         [](Canvas& c) { c.layer_opacity[c.cells[1].line] = 0.125; },
         [](CellRow& r, Canvas& c) {
             // 0.125 * 100 is 12.5, halfway between 12 and 13. Half to even gives 12, where
             // rounding halves up would give 13.
             EXPECT_EQ(r._opac_slider->value(), 12);
             EXPECT_EQ(c.layer_opacity[c.cells[1].line], 0.125);  // building writes nothing
         }},
        {"missing opacity entry shows 100", 1, [](Canvas& c) { c.layer_opacity.clear(); },
         [](CellRow& r, Canvas& c) {
             EXPECT_EQ(r._opac_slider->value(), 100);
             // The slider's 100 is a default for display; no entry is created for the layer.
             EXPECT_TRUE(c.layer_opacity.isEmpty());
         }},
        {"hidden fill", 1, [](Canvas& c) { c.layer_visible[c.cells[1].shadow] = false; },
         [](CellRow& r, Canvas& c) {
             QPushButton* v = r._vis_btns.value(c.cells[1].shadow);
             EXPECT_FALSE(v->isChecked());
             EXPECT_EQ(v->styleSheet(), CellRow::_vis_style(false));
             EXPECT_TRUE(r._vis_btns.value(c.cells[1].line)->isChecked());
             // One hidden layer of the three leaves the whole-cell button on. The next case hides
             // all three, and then it goes off.
             EXPECT_TRUE(r._cell_vis_btn->isChecked());
         }},
        {"all three hidden", 1,
         [](Canvas& c) {
             for (int li : {c.cells[1].line, c.cells[1].color, c.cells[1].shadow}) c.layer_visible[li] = false;
         },
         [](CellRow& r, Canvas&) {
             EXPECT_FALSE(r._cell_vis_btn->isChecked());
             EXPECT_EQ(r._cell_vis_btn->styleSheet(), CellRow::_vis_style(false));
         }},
        {"locked cell", 1,
         [](Canvas& c) {
             // The cell's lock is not a flag in the document: it is read from the set of locked
             // layers, here holding all three layers of the cell.
             for (int li : {c.cells[1].line, c.cells[1].color, c.cells[1].shadow}) c.locked_layers.insert(li);
         },
         [](CellRow& r, Canvas&) {
             EXPECT_TRUE(r._lock_btn->isChecked());
             EXPECT_EQ(r._lock_btn->text(), "■");
             EXPECT_EQ(r._lock_btn->styleSheet(), CellRow::_lock_style(true));
             EXPECT_TRUE(r._locked);
         }},
        {"label from a file shown as plain text", 1,
         [](Canvas& c) { c.cells[1].label = QStringLiteral("<b>x</b><img src=a>"); },
         [](CellRow& r, Canvas&) {
             // A QLabel left on automatic format would take this string for rich text, hide the
             // tags and try to load the image. Plain text shows the characters as they are.
             EXPECT_EQ(r._label_lbl->textFormat(), Qt::PlainText);
             EXPECT_EQ(r._label_lbl->text(), "<b>x</b><img src=a>");
         }},
    };
    for (const RowCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own canvas, with 27 cells so that row index 26 exists. The panel
        // below holds a plain pointer to the canvas; being declared later, it is destroyed first.
        auto c = std::make_unique<Canvas>(16, 12);
        while (c->cells.size() < 27) c->_add_cell();
        // Setup must run before the panel is constructed, since the cases check what construction
        // reads.
        k.setup(*c);
        LayerPanel p(c.get());
        k.check(*p.cell_rows.at(k.row), *c);
    }
}

TEST(LayerPanelBuild, UnlabelledCellShowsItsPosition) {
    PanelFixture f(2);
    f.c->cells[0].label.reset();
    // The cell without a label moves from position 0 to position 1. Its text is worked out from
    // where it stands now, so it reads セル2 and not セル1.
    f.p->_reorder_cells(0, 1);
    EXPECT_EQ(f.row(1)->_label_lbl->text(), "セル2");
}

// ---- Thumbnails ----

namespace {
// Makes a layer of random, partly transparent pixels. The fixed seed gives the same picture on
// every run of a build, so a failure can be repeated; `sparse` leaves about three quarters of the
// pixels fully transparent.
QImage noisy_layer(int w, int h, quint32 seed, bool sparse) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and sparse layers skip pixels, so those must be cleared
    // beforehand.
    img.fill(0);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // bounded(4) gives 0 to 3, and only 0 lets the pixel be drawn.
            if (sparse && rng.bounded(4) != 0) continue;
            const int a = rng.bounded(256);
            // The format stores premultiplied colour, where no channel may exceed alpha: a red of
            // 200 at alpha 128 is stored as 100.
            row[x] = qPremultiply(qRgba(rng.bounded(256), rng.bounded(256), rng.bounded(256), a));
        }
    }
    return img;
}
}  // namespace

TEST(LayerPanelThumbs, ThumbnailIsTheCompositeAveraged) {
    // Wide, tall, square, odd and very flat pictures, so that the averaged areas often do not fall
    // on whole pixels. The last one is smaller than the thumbnail and has to be enlarged.
    const QSize sizes[] = {{854, 480}, {480, 854}, {97, 61}, {64, 64}, {1001, 37}, {50, 38}, {30, 20}};
    for (QSize s : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(s.width()).arg(s.height()).toStdString());
        const std::vector<QImage> layers{noisy_layer(s.width(), s.height(), 1, true),
                                         noisy_layer(s.width(), s.height(), 2, false),
                                         noisy_layer(s.width(), s.height(), 3, true)};
        // The plain way: the whole picture over white, then averaged.
        QImage full(s, LAYER_FORMAT);
        full.fill(Qt::white);
        {
            // The painter lives in its own block, so that painting has ended before the image is
            // read.
            QPainter p(&full);
            for (const QImage& layer : layers) p.drawImage(0, 0, layer);
        }
        // QSize::scaled() drops the fraction, and the thumbnail must come to the same size.
        const QSize t = s.scaled(CellRow::THUMB_BOUND, Qt::KeepAspectRatio);
        const QImage want = area_mean_reference(full, t.width(), t.height());
        const QImage got = cell_thumbnail(layers, s, CellRow::THUMB_BOUND);
        ASSERT_EQ(got.size(), want.size());
        // The comparison is exact, with no tolerance: a shortcut in cell_thumbnail() may save work
        // but may not change a single pixel, rounding included.
        EXPECT_TRUE(got == want);
    }
}

TEST(LayerPanelThumbs, SizesEmptyFrameAndBlankCell) {
    // Inside the label's 50 x 50 less its border.
    for (auto [w, h, tw, th] : {std::array{854, 480, 44, 24}, std::array{480, 854, 21, 38}}) {
        PanelFixture f(1, w, h);
        f.p->wait_thumbs();
        const QPixmap pm = f.row(0)->_thumb_lbl->pixmap();
        // 854 x 480 is limited by its width: 44 * 480 / 854 is 24.7, cut to 24. 480 x 854 is
        // limited by its height: 38 * 480 / 854 is 21.4, cut to 21.
        EXPECT_EQ(pm.size(), QSize(tw, th));
        // Transparent layers: white.
        EXPECT_EQ(pm.toImage().pixelColor(tw / 2, th / 2), QColor(Qt::white));
    }
    PanelFixture f(1);
    // Frame 5 does not exist on this canvas. The refresh must empty the label at once, which is
    // why no wait_thumbs() stands between the call and the check.
    f.c->current_frame = 5;
    f.row(0)->_refresh_thumb();
    EXPECT_TRUE(f.row(0)->_thumb_lbl->pixmap().isNull());
}

TEST(LayerPanelThumbs, BlackLineOnTopAndOtherCellsLeftOut) {
    PanelFixture f(2, 50, 38);
    Canvas& c = *f.c;
    auto paint = [&](int li, QColor col) {
        // This is a copy; fill() detaches it from the frame's image, so the frame changes only
        // when set_layer() puts the picture back.
        QImage img = c.frames.layer(0, li);
        img.fill(col);
        c.frames.set_layer(0, li, img);
    };
    paint(c.cells[0].shadow, Qt::red);
    paint(c.cells[0].line, Qt::black);
    paint(c.cells[1].line, Qt::green);
    c.layer_visible[c.cells[0].line] = false;  // visibility is not applied
    f.p->refresh_cell_thumbs();
    f.p->wait_thumbs();
    // The red fill lies under the black line of the same cell, and the green belongs to the other
    // cell. Black here shows both the order of the layers and that cells are not mixed.
    EXPECT_EQ(f.row(0)->_thumb_lbl->pixmap().toImage().pixelColor(3, 3), QColor(Qt::black));
    EXPECT_EQ(f.row(1)->_thumb_lbl->pixmap().toImage().pixelColor(3, 3), QColor(Qt::green));
}

TEST(LayerPanelThumbs, RepeatedRefreshesRedrawOnlyChangedCells) {
    PanelFixture f(3);
    Canvas& c = *f.c;
    f.p->wait_thumbs();
    std::vector<int> before;
    // The counts are taken after the first pictures have arrived; otherwise those late arrivals
    // would look like redraws.
    for (CellRow* r : f.p->cell_rows) before.push_back(r->thumb_renders());
    f.p->refresh_cell_thumbs();
    f.p->refresh_cell_thumbs();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.row(i)->thumb_renders(), before[i]);
    // A stroke into cell B's live layer.
    {
        // The stroke goes straight into the live layer without telling the panel, so the refresh
        // has to find the changed cell by itself. The block ends the painter before that.
        QPainter p(&c.current_layers()[c.cells[1].color]);
        p.fillRect(0, 0, 16, 12, Qt::blue);
    }
    f.p->refresh_cell_thumbs();
    // Made on the workers: the row keeps its picture until it comes.
    EXPECT_EQ(f.row(1)->thumb_renders(), before[1]);
    f.p->wait_thumbs();
    // Even after the wait, cell A has its first count: none of the three refreshes made its
    // picture again.
    EXPECT_EQ(f.row(0)->thumb_renders(), before[0]);
    EXPECT_EQ(f.row(1)->thumb_renders(), before[1] + 1);
    EXPECT_EQ(f.row(1)->_thumb_lbl->pixmap().toImage().pixelColor(2, 2), QColor(Qt::blue));
    // A frame change shows the other frame's pixels.
    c.frames.append(c._blank_frame());
    // The frame list, the hold counts and the undo stacks run in parallel, one entry per frame, so
    // all three grow before going to the new frame.
    c.frame_hold.append(1);
    c.undo_stack.emplace_back();
    c.go_to_frame(1);
    f.p->refresh_cell_thumbs();
    f.p->wait_thumbs();
    EXPECT_EQ(f.row(1)->_thumb_lbl->pixmap().toImage().pixelColor(2, 2), QColor(Qt::white));
    // Back on the first frame, its pictures show again without being made.
    const int made = f.row(1)->thumb_renders();
    c.go_to_frame(0);
    f.p->refresh_cell_thumbs();
    // There is no wait before this check, so the blue picture must be there as soon as the refresh
    // returns. The unchanged count below shows that it was kept from before.
    EXPECT_EQ(f.row(1)->_thumb_lbl->pixmap().toImage().pixelColor(2, 2), QColor(Qt::blue));
    EXPECT_EQ(f.row(1)->thumb_renders(), made);
}
