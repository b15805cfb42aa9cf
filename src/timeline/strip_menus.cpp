// The strip's right-click menus: tags, frames and cells. Every entry calls
// a command of the timeline or of the cell panel, which refreshes what it
// changed. A menu runs a nested event loop; what it was opened on is
// checked again against the document before its command runs.
#include <QAction>
#include <QMenu>
#include <QPointer>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

// Each menu is split in two: a _build_ method fills a QMenu and hands ownership to its caller, and
// the matching _show_ method runs it through prompt().exec_menu. The tag menu connects its entries
// to closures, so _show_tag_menu ignores which action comes back. The frame and cell menus instead
// store a key and a number on each entry, and their _show_ methods copy that pair out, destroy the
// menu, check the target again and dispatch on the key. A new entry in those two therefore needs
// both an add_command call and a branch in the matching _show_ method.
const QString TimelineWidget::MENU_STYLE = QStringLiteral(
    "QMenu{background:#2b2b2b;color:white;border:1px solid #555;font-size:13px;}"
    "QMenu::item{padding:6px 20px;}QMenu::item:selected{background:#0078d7;}"
    "QMenu::separator{height:1px;background:#444;margin:3px 0;}");

namespace {

// The caller's unique_ptr owns the menu although it also has a Qt parent; a deleted child takes
// itself off its parent's list, so it is not deleted twice.
std::unique_ptr<QMenu> new_menu(QWidget* parent) {
    auto m = std::make_unique<QMenu>(parent);
    m->setStyleSheet(TimelineWidget::MENU_STYLE);
    return m;
}

// Disabled, so it cannot be triggered, and it carries no data pair.
void add_header(QMenu& m, const QString& text) {
    QAction* a = m.addAction(text);
    a->setEnabled(false);
}

// The _show_ methods expect exactly this two-element list and ignore an action whose data has
// another size. What the number means depends on the key: a hold length for "hold", otherwise the
// frame or row the menu was opened on.
QAction* add_command(QMenu& m, const QString& text, const QString& key, int value) {
    QAction* a = m.addAction(text);
    a->setData(QVariantList{key, value});
    return a;
}

}  // namespace

// ---- Tag menu ----

std::unique_ptr<QMenu> TimelineWidget::_build_tag_menu(const std::optional<TagId>& tid) {
    Timeline* tl = _find_timeline();
    if (!tl) return nullptr;
    auto m = new_menu(this);
    // An id that holds an empty string counts as no tag, so the menu then offers only the entry
    // that adds one.
    const bool has_tag = tid && !(std::holds_alternative<QString>(*tid) && std::get<QString>(*tid).isEmpty());
    QPointer<Timeline> owner(tl);
    if (has_tag) {
        const TagId id = *tid;
        // The definition is read only for the header text. The closures copy the id instead of
        // this pointer, so nothing relies on the definition staying in place while the menu is
        // open.
        const TagDef* def = canvas->frame_tag_defs.find(id);
        add_header(*m, def && !def->name.isEmpty() ? def->name : _tag_text(id));
        m->addSeparator();
        // The closures hold the panel weakly: the menu may outlive nothing,
        // but a command run from it may replace the document's panels.
        QObject::connect(m->addAction(QStringLiteral("▶ このタグでABループ")), &QAction::triggered, m.get(),
                         [owner, id] { if (owner) owner->activate_tag(id); });
        QObject::connect(m->addAction(QStringLiteral("名前・色を編集")), &QAction::triggered, m.get(),
                         [owner, id] { if (owner) owner->edit_tag(id); });
        QObject::connect(m->addAction(QStringLiteral("タグを削除")), &QAction::triggered, m.get(),
                         [owner, id] { if (owner) owner->remove_tag(id); });
        m->addSeparator();
    }
    // Offered with or without a tag. No frame is passed on, so the command works from the
    // timeline's own state, not from the frame that was clicked.
    QObject::connect(m->addAction(QStringLiteral("＋ 新しいタグを追加")), &QAction::triggered, m.get(),
                     [owner] { if (owner) owner->add_tag_from_selection(); });
    return m;
}

void TimelineWidget::_show_tag_menu(const std::optional<TagId>& tid, int /*fi*/, const QPoint& global_pos) {
    std::unique_ptr<QMenu> m = _build_tag_menu(tid);
    // Null when the widget finds no timeline to carry out the commands.
    if (!m) return;
    // The chosen entry's closure runs while the menu is being closed.
    prompt().exec_menu(m.get(), global_pos);
}

// ---- Frame menu ----

std::unique_ptr<QMenu> TimelineWidget::_build_frame_menu(int fi) {
    auto m = new_menu(this);
    // A frame without a stored hold counts as 1, which marks the first entry below and disables
    // the split.
    const int hold = fi >= 0 && fi < canvas->frame_hold.size() ? canvas->frame_hold[fi] : 1;
    add_header(*m, QStringLiteral("── 尺（フレーム保持数）──"));
    // The number stored here is the new length, not the frame. A hold of 2 puts the star on the
    // second entry; a hold of 4 stars none.
    for (int h = 1; h <= 3; ++h)
        add_command(*m, QStringLiteral("  尺 %1%2").arg(h).arg(h == hold ? QStringLiteral("  *") : QString()),
                    QStringLiteral("hold"), h);
    m->addSeparator();
    // Both %1 markers are filled by the single arg call, so a hold of 3 shows 3 on each side of
    // the arrow.
    QAction* split = add_command(*m, QStringLiteral("尺を分割  (%1尺 → %1フレーム)").arg(hold), QStringLiteral("split"), fi);
    split->setEnabled(hold > 1);
    m->addSeparator();
    add_command(*m, QStringLiteral("◀＋  前にフレーム追加"), QStringLiteral("before"), fi);
    add_command(*m, QStringLiteral("＋▶  後にフレーム追加"), QStringLiteral("after"), fi);
    add_command(*m, QStringLiteral("このフレームを複製"), QStringLiteral("dup"), fi);
    m->addSeparator();
    QAction* del = add_command(*m, QStringLiteral("× このフレームを削除"), QStringLiteral("del"), fi);
    // The last remaining frame cannot be deleted.
    del->setEnabled(canvas->frames.size() > 1);
    return m;
}

void TimelineWidget::_show_frame_menu(int fi, const QPoint& global_pos) {
    // Held weakly because the timeline may be destroyed while the menu's event loop runs; it is
    // tested again before use.
    QPointer<Timeline> tl(_find_timeline());
    std::unique_ptr<QMenu> m = _build_frame_menu(fi);
    QAction* chosen = prompt().exec_menu(m.get(), global_pos);
    if (!chosen || !chosen->isEnabled()) return;
    // Copied out while the action still exists: it belongs to the menu and goes with it at the
    // reset below.
    const QVariantList data = chosen->data().toList();
    if (data.size() != 2 || !tl) return;
    const QString key = data[0].toString();
    const int value = data[1].toInt();
    m.reset();
    // The frame may be gone: the menu's loop let other commands run.
    if (fi < 0 || fi >= canvas->frames.size()) return;
    // Only "hold" uses the stored value; the other keys act on fi. Adding after frame 4 passes 5,
    // which is one past the end when there are five frames.
    if (key == QLatin1String("hold")) tl->set_frame_hold_at(fi, value);
    else if (key == QLatin1String("split")) tl->split_frame_at(fi);
    else if (key == QLatin1String("before")) tl->insert_frame_at(fi);
    else if (key == QLatin1String("after")) tl->insert_frame_at(fi + 1);
    else if (key == QLatin1String("dup")) tl->duplicate_frame_at(fi);
    else if (key == QLatin1String("del")) tl->delete_frame_at(fi);
}

// ---- Cell menu ----

std::unique_ptr<QMenu> TimelineWidget::_build_cell_menu(int ri) {
    const std::vector<Row> rows = _cell_rows();
    auto m = new_menu(this);
    add_command(*m, QStringLiteral("＋ セルを上に追加"), QStringLiteral("add_above"), ri);
    add_command(*m, QStringLiteral("＋ セルを下に追加"), QStringLiteral("add_below"), ri);
    m->addSeparator();
    QAction* del = add_command(*m, QStringLiteral("× このセルを削除"), QStringLiteral("del_cell"), ri);
    // A row index outside the list counts as not rough here, so the entry may be enabled for it;
    // _show_cell_menu checks the range before deleting.
    const bool rough = ri >= 0 && ri < static_cast<int>(rows.size()) && rows[static_cast<size_t>(ri)].is_rough;
    del->setEnabled(!rough && canvas->cells.size() > 1);
    return m;
}

void TimelineWidget::_show_cell_menu(int ri, const QPoint& global_pos) {
    QPointer<Timeline> tl(_find_timeline());
    std::unique_ptr<QMenu> m = _build_cell_menu(ri);
    QAction* chosen = prompt().exec_menu(m.get(), global_pos);
    if (!chosen || !chosen->isEnabled()) return;
    const QVariantList data = chosen->data().toList();
    if (data.size() != 2) return;
    const QString key = data[0].toString();
    const int idx = data[1].toInt();
    m.reset();
    if (!tl || !tl->main_window) return;
    LayerPanel* lp = tl->main_window->layer_panel;
    if (!lp) return;
    // The rows as they are after the menu closed.
    const std::vector<Row> rows = _cell_rows();
    // Both insert positions are clamped to 0..cells. With three cells, adding below row 2 passes
    // 3, the end; an index of -1 gives 0 for either entry.
    const int cells = static_cast<int>(canvas->cells.size());
    if (key == QLatin1String("add_above")) {
        lp->_add_cell_at(std::max(0, idx));
    } else if (key == QLatin1String("add_below")) {
        lp->_add_cell_at(std::min(cells, idx + 1));
    } else if (key == QLatin1String("del_cell")) {
        if (idx < 0 || idx >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(idx)].is_rough) return;
        // The strip's rows and the panel's cell_rows are separate lists used with the same index,
        // so each is checked for its own length.
        if (idx >= lp->cell_rows.size()) return;
        lp->_delete_cell_row(lp->cell_rows[idx]);
    }
}
