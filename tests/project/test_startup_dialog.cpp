/*
 * Drives the new-project dialog as a user does, with clicks, typed text and key presses, and
 * compares the chosen_* results with what the widgets show. Buttons are found by their visible
 * text and selection is read from style sheets, so a changed label or style shows up here. A
 * preset sets the chosen size at once, while numbers typed into the size boxes count only after
 * "決定", the swap button or Enter. Every test builds its own dialog; the application style sheet
 * and the scripted colour prompt reach beyond it, so they are set up and undone around their use.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <functional>

#include "app/ui/appearance.h"
#include "app/ui/appearance.h"
#include "common/scripted_prompt.h"
#include "project/startup_dialog.h"

namespace {

using D = StartupDialog;

// The resolution button whose first text line is `size` ("32×32").
QPushButton* res_button(D& d, const QString& size) {
    // Preset labels carry a second line such as the aspect ratio ("640×480\n4:3"), so only the
    // part before the line break is compared.
    for (QPushButton* b : d._res_btns)
        if (b->text().section(QLatin1Char('\n'), 0, 0) == size) return b;
    return nullptr;
}

// Matches the whole text among all descendants and returns the first hit, or null if there is
// none. A label must therefore be unique in the dialog to be found reliably.
QPushButton* by_text(D& d, const QString& text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// First text lines of the resolution buttons that look selected.
QStringList selected_res(const D& d) {
    // Judges by the style sheet, not by isChecked(), so it reports what the user sees. Results
    // follow the button order, and more than one entry means the highlight was not cleared.
    QStringList out;
    for (QPushButton* b : d._res_btns)
        if (b->styleSheet() == D::_btn_on) out << b->text().section(QLatin1Char('\n'), 0, 0);
    return out;
}

// Same test of the look for the frame rate and hold buttons, whose labels have a single line.
QStringList selected_in(const std::vector<QPushButton*>& btns) {
    QStringList out;
    for (QPushButton* b : btns)
        if (b->styleSheet() == D::_btn_on) out << b->text();
    return out;
}

// Each of these buttons has its own colour in its style sheet, so there is no common "on" sheet to
// compare with; the thick blue border is the part that selected ones share.
QStringList selected_bg(const D& d) {
    QStringList out;
    for (QPushButton* b : d._bg_btns)
        if (b->styleSheet().contains(QStringLiteral("border:3px solid #55aaff"))) out << b->text();
    return out;
}

// Selecting the old number first makes the typed digits replace it instead of being inserted into
// it. No Enter follows, so nothing is applied yet.
void type_into(QSpinBox* box, const char* text) {
    box->selectAll();
    QTest::keyClicks(box, QString::fromLatin1(text));
}

TEST(StartupDialog, PresetTables) {
    EXPECT_EQ(D::RESOLUTIONS_TOP[0].text, QStringLiteral("640×480\n4:3"));
    const std::pair<const std::array<ResolutionPreset, 8>*, std::pair<int, int>> firsts[] = {
        {&D::RESOLUTIONS_TOP, {640, 480}},
        {&D::RESOLUTIONS_BOT, {160, 120}},
        {&D::RESOLUTIONS_SQ, {32, 32}},
        {&D::RESOLUTIONS_PORTRAIT, {595, 842}}};
    // The first entry of each table pins both the numbers and the order of the table.
    for (auto [list, wh] : firsts) {
        EXPECT_EQ((*list)[0].w, wh.first);
        EXPECT_EQ((*list)[0].h, wh.second);
    }
    EXPECT_EQ(D::RESOLUTIONS_PORTRAIT[7].text, QStringLiteral("1240×1748\nA4(150dpi)"));
    EXPECT_EQ(D::FPS_LIST, (std::array<int, 5>{4, 6, 8, 12, 24}));
    EXPECT_EQ(D::HOLD_LIST, (std::array<int, 3>{1, 2, 3}));

    D d;
    // Four tables of eight presets are laid out one after another: index 8 is the first of the
    // second table, and 3 * 8 + 7 = 31 the last of the fourth.
    ASSERT_EQ(d._res_btns.size(), 32u);
    EXPECT_EQ(d._res_btns[8]->text(), D::RESOLUTIONS_BOT[0].text);
    EXPECT_EQ(d._res_btns[31]->text(), D::RESOLUTIONS_PORTRAIT[7].text);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("ぬるこま - FrameKiln — 新規プロジェクト"));
    EXPECT_EQ(d.parent(), nullptr);
}

// Starting without touching anything must return the same values that the dialog shows as selected
// when it opens.
TEST(StartupDialog, DefaultsOnImmediateAccept) {
    D d;
    EXPECT_EQ(selected_res(d), QStringList{QStringLiteral("854×480")});
    EXPECT_EQ(selected_in(d._fps_btns), QStringList{QStringLiteral("12")});
    EXPECT_EQ(selected_in(d._hold_btns), QStringList{QStringLiteral("1")});
    EXPECT_EQ(selected_bg(d), QStringList{QStringLiteral("薄黄")});
    EXPECT_TRUE(res_button(d, QStringLiteral("854×480"))->isChecked());

    QPushButton* start = by_text(d, QStringLiteral("▶ 開始"));
    ASSERT_TRUE(start);
    start->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.chosen_w, 854);
    EXPECT_EQ(d.chosen_h, 480);
    EXPECT_EQ(d.chosen_fps, 12);
    EXPECT_EQ(d.chosen_bg, QColor(QStringLiteral("#fffde7")));
    EXPECT_EQ(d.chosen_hold, 1);
}

// One user action and the state it must leave. Chosen size, box values and highlight are listed
// separately because they can differ: after the 32×32 preset the choice is 32×32 while the boxes
// show 64×64, as they do not go below 64.
struct SizeCase {
    const char* name;
    std::function<void(D&)> act;
    int w, h;            // chosen size
    int box_w, box_h;    // what the boxes show
    QStringList selected;  // resolution buttons that look selected
};
// GoogleTest finds this by argument lookup and prints the case name in failures instead of raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StartupSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StartupSize, ChosenSizeBoxesAndHighlight) {
    const SizeCase& c = GetParam();
    D d;
    c.act(d);
    EXPECT_EQ(d.chosen_w, c.w);
    EXPECT_EQ(d.chosen_h, c.h);
    EXPECT_EQ(d._cw->value(), c.box_w);
    EXPECT_EQ(d._ch->value(), c.box_h);
    EXPECT_EQ(selected_res(d), c.selected);
}

// The labels contain non-ASCII characters, hence fromUtf8. Neither helper checks for null, so the
// label passed must exist in the dialog.
void click_res(D& d, const char* size) { res_button(d, QString::fromUtf8(size))->click(); }
void click(D& d, const char* text) { by_text(d, QString::fromUtf8(text))->click(); }

// The case names become test names, so they must be unique and contain only letters, digits and
// underscores. "ApplyUntouched" shows that "決定" clears the highlight even when the boxes still
// hold the 854×480 of a preset.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupSize,
    ::testing::Values(
        SizeCase{"Preset32x32", [](D& d) { click_res(d, "32×32"); }, 32, 32, 64, 64, {"32×32"}},
        SizeCase{"Preset32x64", [](D& d) { click_res(d, "32×64"); }, 32, 64, 64, 64, {"32×64"}},
        SizeCase{"Preset854x480IsDefault", [](D& d) { click_res(d, "854×480"); }, 854, 480, 854,
                 480, {"854×480"}},
        SizeCase{"PortraitPreset", [](D& d) { click_res(d, "1080×1920"); }, 1080, 1920, 1080,
                 1920, {"1080×1920"}},
        SizeCase{"TypingWithoutApplyChangesNothing",
                 [](D& d) { type_into(d._cw, "1000"); }, 854, 480, 1000, 480, {"854×480"}},
        SizeCase{"TypedThenApplied",
                 [](D& d) {
                     // Typing alone leaves the choice at 854×480, as the case before shows; the
                     // click moves it to 1000×480, and no preset stays lit.
                     type_into(d._cw, "1000");
                     click(d, "決定");
                 },
                 1000, 480, 1000, 480, {}},
        SizeCase{"ApplyUntouched", [](D& d) { click(d, "決定"); }, 854, 480, 854, 480, {}},
        SizeCase{"SwapAfter32x32UsesBoxValues",
                 [](D& d) {
                     // Swapping reads the boxes, not the chosen size. They hold 64×64 after this
                     // preset, so the result is 64×64 and not 32×32.
                     click_res(d, "32×32");
                     click(d, "縦横");
                 },
                 64, 64, 64, 64, {}},
        SizeCase{"SwapDefault", [](D& d) { click(d, "縦横"); }, 480, 854, 480, 854, {}},
        SizeCase{"OneGroupAcrossRows",
                 [](D& d) {
                     // The presets come from different rows but exclude one another, so only the
                     // last one clicked stays lit.
                     click_res(d, "640×480");
                     click_res(d, "160×144");
                     click_res(d, "100×100");
                 },
                 100, 100, 100, 100, {"100×100"}},
        SizeCase{"ClickingSelectedAgainKeepsIt",
                 [](D& d) {
                     // A second click on a selected checkable button must not switch it off.
                     click_res(d, "720×576");
                     click_res(d, "720×576");
                 },
                 720, 576, 720, 576, {"720×576"}},
        SizeCase{"PresetAfterApplySelectsAgain",
                 [](D& d) {
                     // Applying clears the highlight; the next preset click has to bring it back
                     // and refill the boxes.
                     click(d, "決定");
                     click_res(d, "512×384");
                 },
                 512, 384, 512, 384, {"512×384"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The size cases look only at style sheets. This checks the buttons' checked state, which could
// otherwise stay set behind a cleared look.
TEST(StartupDialog, SwapAndApplyUncheckEveryPreset) {
    D d;
    click_res(d, "32×32");
    click(d, "縦横");
    for (QPushButton* b : d._res_btns) EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
}

TEST(StartupDialog, FrameRateAndHoldGroups) {
    D d;
    click(d, "24");
    EXPECT_EQ(d.chosen_fps, 24);
    EXPECT_EQ(selected_in(d._fps_btns), QStringList{QStringLiteral("24")});
    // "3" exists only among the hold buttons; "1" and "2" only there too.
    click(d, "3");
    EXPECT_EQ(d.chosen_hold, 3);
    EXPECT_EQ(selected_in(d._hold_btns), QStringList{QStringLiteral("3")});
    EXPECT_EQ(selected_in(d._fps_btns), QStringList{QStringLiteral("24")});
    click(d, "4");
    EXPECT_EQ(d.chosen_fps, 4);
    EXPECT_EQ(selected_in(d._fps_btns), QStringList{QStringLiteral("4")});
    // Changing the frame rate leaves the hold alone: the two groups share no selection.
    EXPECT_EQ(d.chosen_hold, 3);
}

TEST(StartupDialog, BackgroundPresets) {
    D d;
    for (QPushButton* b : d._bg_btns)
        EXPECT_EQ(b->property("_txt_col").toString(), QStringLiteral("black"));
    // The base colour is kept as a property because the style sheet is rewritten whenever the
    // selection changes.
    EXPECT_EQ(d._bg_btns[3]->property("_base_col").toString(), QStringLiteral("#ffe4e8"));
    EXPECT_EQ(d.bg_prev->styleSheet(),
              QStringLiteral("background:#fffde7;border:2px solid #55aaff;border-radius:3px;"));
    click(d, "グレー");
    EXPECT_EQ(d.chosen_bg, QColor(QStringLiteral("#aaaaaa")));
    EXPECT_EQ(selected_bg(d), QStringList{QStringLiteral("グレー")});
    // Selecting one colour rewrites the sheets of the others too: grey gets the thick border and
    // bold text, white the thin grey border. The preview follows the chosen colour.
    EXPECT_EQ(d._bg_btns[2]->styleSheet(),
              QStringLiteral("background:#aaaaaa;color:black;border:3px solid #55aaff;"
                             "border-radius:3px;font-weight:bold;"));
    EXPECT_EQ(d._bg_btns[0]->styleSheet(),
              QStringLiteral("background:#ffffff;color:black;border:1px solid #888;border-radius:3px;"));
    EXPECT_EQ(d.bg_prev->styleSheet(),
              QStringLiteral("background:#aaaaaa;border:2px solid #55aaff;border-radius:3px;"));
}

// No colour is queued in the guard, so the scripted prompt answers as if the user had cancelled.
TEST(StartupDialog, CustomColourCancelledChangesNothing) {
    PromptGuard g;
    D d;
    click(d, "グレー");
    const QString prev = d.bg_prev->styleSheet();
    click(d, "カスタム...");
    // Stops here unless exactly one prompt was recorded, since the next line indexes the first.
    ASSERT_EQ(g->of("color").size(), 1u);
    EXPECT_EQ(g->of("color")[0].text, QStringLiteral("#aaaaaa"));  // opens on the current colour
    EXPECT_EQ(d.chosen_bg, QColor(QStringLiteral("#aaaaaa")));
    EXPECT_EQ(d.bg_prev->styleSheet(), prev);
    EXPECT_EQ(selected_bg(d), QStringList{QStringLiteral("グレー")});
}

TEST(StartupDialog, CustomWhiteLeavesPresetsUnselectedUntilClicked) {
    PromptGuard g;
    // The answer has to be queued before the click, because the prompt is answered during it.
    g->colors.push_back(QColor(255, 255, 255));
    D d;
    click(d, "カスタム...");
    EXPECT_EQ(d.chosen_bg, QColor(QStringLiteral("#ffffff")));
    // The custom white equals the "白" preset in value, yet no preset lights up: the highlight
    // follows the button clicked, not a comparison of colours.
    EXPECT_TRUE(selected_bg(d).isEmpty());
    EXPECT_EQ(d.bg_prev->styleSheet(),
              QStringLiteral("background:#ffffff;border:2px solid #55aaff;border-radius:3px;"));
    click(d, "白");
    EXPECT_EQ(selected_bg(d), QStringList{QStringLiteral("白")});
    EXPECT_EQ(d.chosen_bg, QColor(QStringLiteral("#ffffff")));
}

TEST(StartupDialog, EscapeRejectsAndResultsStayReadable) {
    D d;
    d.show();
    // Chosen before Escape, so the last check can show that rejecting does not put the size back
    // to 854.
    click_res(d, "256×256");
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.chosen_w, 256);
}

// The dark boxes keep visible step arrows (the application style's) that
// step the value.
TEST(StartupDialog, SizeBoxesShowAndTakeTheirStepArrows) {
    // Applied before the dialog is built, so that its boxes are drawn with the real style. It
    // affects the whole application and is cleared at the end; the checks between are EXPECT,
    // which do not return early and skip that reset.
    qApp->setStyleSheet(APP_STYLE_SHEET);
    D d;
    d.show();
    for (QSpinBox* box : {d._cw, d._ch}) {
        const QImage img = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Light pixels in the button column at the right: the two arrows.
        int light = 0;
        // Counts pixels brighter than 200 in the last 16 columns. Dark arrows on the dark box
        // would leave the count near zero.
        for (int y = 0; y < img.height(); ++y)
            for (int x = img.width() - 16; x < img.width(); ++x)
                light += qGray(img.pixel(x, y)) > 200 ? 1 : 0;
        EXPECT_GE(light, 24);
        const int v = box->value();
        // Eight pixels from the right edge lies in the arrow column; four pixels from the top hits
        // the up arrow, and four from the bottom the down arrow. One step up and two down take 854
        // to 855 and then 853.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, 4));
        EXPECT_EQ(box->value(), v + 1);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, box->height() - 4));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, box->height() - 4));
        EXPECT_EQ(box->value(), v - 1);
    }
    qApp->setStyleSheet(QString());
}

// Made as low as a small screen's free area (well below what its rows ask
// for), the dialog keeps the start button in view and every other control
// can be scrolled to.
TEST(StartupDialog, FitsALowScreenWithEveryControlReachable) {
    D d;
    d.show();
    // The available geometry leaves out task bars and the like, and frameGeometry includes the
    // title bar, so the whole window is measured.
    const QRect free = d.screen()->availableGeometry();
    // Its height fits the screen (its width is the dialog's fixed minimum).
    EXPECT_GE(d.frameGeometry().top(), free.top());
    EXPECT_LE(d.frameGeometry().bottom(), free.bottom());
    d.resize(d.width(), 480);
    // Lets the layout settle at the new size before positions are read.
    QCoreApplication::processEvents();
    // Fails if some minimum height kept the dialog from shrinking to 480.
    EXPECT_EQ(d.height(), 480);
    QPushButton* start = by_text(d, QStringLiteral("▶ 開始"));
    ASSERT_TRUE(start);
    EXPECT_TRUE(d.rect().contains(QRect(start->mapTo(&d, QPoint(0, 0)), start->size())));
    auto* scroll = d.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    for (QWidget* w : d.findChildren<QWidget*>()) {
        // The start button is checked above without scrolling. Other widgets, such as labels and
        // the line edits inside the spin boxes, are not controls to be reached here.
        if (w == start || !(qobject_cast<QPushButton*>(w) || qobject_cast<QSpinBox*>(w))) continue;
        scroll->ensureWidgetVisible(w);
        // The position is taken after scrolling and relative to the viewport, and the whole widget
        // has to lie inside it, not just a part.
        const QRect in_view(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(in_view)) << w->metaObject()->className();
    }
}

// However low the dialog is made, the scrolled rows' first view ends
// between rows: no control of them lies across the view's lower edge.
TEST(StartupDialog, TheFirstViewEndsBetweenRows) {
    D d;
    d.show();
    QCoreApplication::processEvents();
    auto* scroll = d.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The height at which all rows fit without scrolling. The loop runs from 300 to 80 pixels
    // beyond it, so both the scrolled and the fully visible layout are covered.
    const int natural = scroll->widget()->sizeHint().height();
    QPushButton* start = by_text(d, QStringLiteral("▶ 開始"));
    ASSERT_TRUE(start);
    for (int h = 300; h <= natural + 80; h += 3) {
        d.resize(d.width(), h);
        QCoreApplication::processEvents();
        ASSERT_EQ(d.height(), h);
        // The rule concerns the view before any scrolling, so the bar must still be at the top
        // after each resize.
        ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
        const QWidget* port = scroll->viewport();
        // Direct children only: the inner parts of a control would repeat the check for the
        // control that holds them.
        for (QWidget* w : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect r(w->mapTo(port, QPoint(0, 0)), w->size());
            // QRect::bottom() is the last row inside the rectangle. With a view 200 pixels high, a
            // widget spanning 170..199 is fully visible and one at 200..229 fully hidden, while
            // 190..219 is cut and fails.
            EXPECT_TRUE(r.bottom() < port->height() || r.top() >= port->height())
                << "at " << h << " px " << w->metaObject()->className() << " "
                << (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().toStdString() : std::string())
                << " spans " << r.top() << ".." << r.bottom() << " of " << port->height();
        }
        EXPECT_TRUE(d.rect().contains(QRect(start->mapTo(&d, QPoint(0, 0)), start->size()))) << h;
    }
}

TEST(StartupDialog, RejectFromCode) {
    D d;
    d.show();
    d.reject();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

}  // namespace

namespace {
// Enter in a size box applies what was typed there, as "決定" does, and
// starts nothing; Enter anywhere else starts with the size chosen so far.
TEST(StartupDialogKeys, EnterInASizeBoxAppliesTheTypedSize) {
    struct Case {
        const char* name;
        int key;
        bool in_height;
    };
    // Return and the keypad's Enter are separate key codes in Qt, so each gets a case, one per
    // box.
    for (const Case& k : {Case{"return in width", Qt::Key_Return, false},
                          Case{"keypad enter in height", Qt::Key_Enter, true}}) {
        // A new dialog for each case, since the previous one ends accepted and hidden.
        StartupDialog d;
        d.show();
        QSpinBox* box = k.in_height ? d._ch : d._cw;
        box->setFocus();
        type_into(box, "1000");
        // Built by hand so that the keypad key carries its modifier, as a real press does.
        // sendEvent delivers it at once, so the results can be read on the next line.
        QKeyEvent press(QEvent::KeyPress, k.key, k.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        EXPECT_EQ(d.chosen_w, k.in_height ? 854 : 1000) << k.name;
        EXPECT_EQ(d.chosen_h, k.in_height ? 1000 : 480) << k.name;
        // Enter in a box must not also reach the dialog's start action.
        EXPECT_TRUE(d.isVisible()) << k.name;
        EXPECT_TRUE(selected_res(d).isEmpty()) << k.name;  // as after "決定"
        // Enter elsewhere starts, with the applied size.
        QPushButton* fps = by_text(d, QStringLiteral("24"));
        // Push buttons in a QDialog are auto-default, so a focused one would normally be clicked
        // by Enter. Focusing "24" makes that visible: a click would change the frame rate from 12
        // to 24.
        fps->setFocus();
        QTest::keyClick(fps, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted) << k.name;
        EXPECT_FALSE(d.isVisible()) << k.name;
        EXPECT_EQ(d.chosen_w, k.in_height ? 854 : 1000) << k.name;
        EXPECT_EQ(d.chosen_fps, 12) << k.name;  // Enter did not click the focused button
    }
}

// A value below the range typed before Enter is fixed up by the box first.
TEST(StartupDialogKeys, EnterAppliesTheBoxValueWithinItsRange) {
    StartupDialog d;
    d.show();
    d._cw->setFocus();
    // "5" could still be the start of a valid number, so the box lets it be typed although it is
    // below the minimum.
    type_into(d._cw, "5");
    QTest::keyClick(d._cw, Qt::Key_Return);
    // Does not fix which value the box falls back to, only that choice, value and shown text agree
    // and lie within 64 to 4096.
    EXPECT_EQ(d.chosen_w, d._cw->value());
    EXPECT_EQ(d._cw->text(), QString::number(d._cw->value()));
    EXPECT_GE(d.chosen_w, 64);
    EXPECT_LE(d.chosen_w, 4096);
    EXPECT_TRUE(d.isVisible());
}
}  // namespace
