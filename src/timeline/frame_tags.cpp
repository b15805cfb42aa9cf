// Frame tags: named, coloured sets of frames kept in the document's
// `frame_tag_map` (per frame) and `frame_tag_defs` (by id, in the order
// added). The commands here make, rename, recolour, remove and activate
// tags, and move tagged blocks with everything that belongs to each frame.
// Tags are outside the undo snapshots; no command here records undo.
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <set>

#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "document/frame_sequence.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

namespace {

bool id_in_use(const Canvas& c, const TagId& id) {
    if (c.frame_tag_defs.contains(id)) return true;
    return std::any_of(c.frame_tag_map.begin(), c.frame_tag_map.end(),
                       [&](const std::optional<TagId>& e) { return e == id; });
}

}  // namespace

// ---- Model and queries ----

TagId Timeline::_free_tag_id(const Canvas& c, const std::function<QString()>& draw) {
    for (;;) {
        TagId id = draw();
        if (!id_in_use(c, id)) return id;
    }
}

TagId Timeline::_new_tag_id() const {
    // 32 random bits clash rarely, but a clash would merge two tags: draw
    // again until the id is free.
    return _free_tag_id(*canvas, [] { return QUuid::createUuid().toString(QUuid::Id128).left(8).toLower(); });
}

QList<std::optional<TagId>>& Timeline::_tag_map() {
    auto& map = canvas->frame_tag_map;
    while (map.size() < canvas->frames.size()) map.append(std::nullopt);
    return map;
}

std::optional<TagId> Timeline::tag_id_at_frame(int fi) const {
    const auto& map = canvas->frame_tag_map;
    if (fi >= 0 && fi < map.size()) return map[fi];
    return std::nullopt;
}

std::vector<int> Timeline::tag_frame_range(const TagId& tid) {
    const auto& map = _tag_map();
    std::vector<int> out;
    for (int i = 0; i < map.size(); ++i)
        if (map[i] == tid) out.push_back(i);
    return out;
}

void Timeline::_cleanup_tag_defs() {
    // The ids in use first: a project may hold many definitions and frames.
    QSet<TagId> used;
    for (const std::optional<TagId>& t : canvas->frame_tag_map)
        if (t) used.insert(*t);
    canvas->frame_tag_defs.erase_if([&](const auto& e) { return !used.contains(e.first); });
}

// ---- Commands ----

void Timeline::add_tag(int start, int end, const QString& name, const QString& color) {
    if (start > end) std::swap(start, end);
    const TagId tid = _new_tag_id();
    // The definition comes first, so no frame ever carries an undefined id.
    canvas->frame_tag_defs.insert_or_assign(tid, TagDef{name, color});
    auto& map = _tag_map();
    for (int fi = std::max(0, start); fi <= end && fi < map.size(); ++fi) map[fi] = tid;
    _cleanup_tag_defs();
    ts_widget->update();
}

void Timeline::remove_tag(const TagId& tid) {
    auto& map = _tag_map();
    for (auto& e : map)
        if (e == tid) e.reset();
    canvas->frame_tag_defs.erase(tid);
    ts_widget->update();
}

void Timeline::edit_tag(const TagId& tid) {
    if (!canvas->frame_tag_defs.contains(tid)) return;
    const TagDef current = *canvas->frame_tag_defs.find(tid);
    const std::optional<QString> name =
        prompt().text(main_window, QStringLiteral("タグ編集"), QStringLiteral("タグ名:"), current.name);
    if (!name) return;
    const QColor col = prompt().color(main_window, QColor(current.color), QStringLiteral("タグの色"));
    // The dialogs ran nested event loops: find the definition afresh.
    TagDef* def = canvas->frame_tag_defs.find(tid);
    if (!def) return;
    if (col.isValid()) def->color = col.name();
    const QString stripped = name->trimmed();
    if (!stripped.isEmpty()) def->name = stripped;
    ts_widget->update();
}

void Timeline::activate_tag(const TagId& tid) {
    const auto& map = _tag_map();
    const int n = canvas->frames.size();
    int first = -1, last = -1;
    for (int i = 0; i < n && i < map.size(); ++i) {
        if (map[i] != tid) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return;
    _ab_a = first;
    _ab_b = last;
    _ab_loop_active = true;
    ab_a_btn->setChecked(true);
    ab_a_btn->setStyleSheet(_ab_on_style);
    ab_b_btn->setChecked(true);
    ab_b_btn->setStyleSheet(_ab_on_style);
    ab_loop_btn->setChecked(true);
    ab_loop_btn->setStyleSheet(_ab_loop_on_style);
    _refresh_ab_btn();
    canvas->go_to_frame(first);
    ts_widget->update();
}

void Timeline::add_tag_from_selection() {
    QList<int> sel = ts_widget->_sel_frames;
    std::sort(sel.begin(), sel.end());
    // One selected frame counts as none here: the tag goes on the current frame.
    if (sel.size() < 2) sel = {canvas->current_frame};
    const int start = sel.front(), end = sel.back();
    const int defs = canvas->frame_tag_defs.size();
    const std::optional<QString> name = prompt().text(main_window, QStringLiteral("タグ追加"), QStringLiteral("タグ名:"),
                                                      QStringLiteral("tag%1").arg(defs + 1));
    if (!name) return;
    const QString stripped = name->trimmed();
    if (stripped.isEmpty()) return;
    const QString suggested = TAG_COLORS[defs % TAG_COLORS.size()];
    const QColor col = prompt().color(main_window, QColor(suggested), QStringLiteral("タグの色"));
    add_tag(start, end, stripped, col.isValid() ? col.name() : suggested);
}

void Timeline::remove_tag_from_selection() {
    QList<int> sel = ts_widget->_sel_frames;
    std::sort(sel.begin(), sel.end());
    if (sel.isEmpty()) sel = {canvas->current_frame};
    const auto& map = _tag_map();
    std::vector<TagId> ids;
    for (int fi : sel) {
        if (fi < 0 || fi >= map.size() || !map[fi]) continue;
        if (std::find(ids.begin(), ids.end(), *map[fi]) == ids.end()) ids.push_back(*map[fi]);
    }
    for (const TagId& id : ids) remove_tag(id);
    ts_widget->update();
}

// ---- Moving tagged blocks ----

void Timeline::swap_tags(const TagId& tid_a, const TagId& tid_b) {
    if (tid_a == tid_b) return;
    std::vector<int> a = tag_frame_range(tid_a);
    std::vector<int> b = tag_frame_range(tid_b);
    if (a.empty() || b.empty()) return;
    if (a.front() > b.front()) std::swap(a, b);
    // A tag of several runs, or spans that interleave, has no one block to
    // exchange: the swap would drop or duplicate frames, so it is refused.
    auto one_run = [](const std::vector<int>& t) { return t.back() - t.front() + 1 == static_cast<int>(t.size()); };
    if (!one_run(a) || !one_run(b) || a.back() >= b.front()) return;
    const int n = canvas->frames.size();
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    for (int i = 0; i < a.front(); ++i) order.push_back(i);
    order.insert(order.end(), b.begin(), b.end());
    for (int i = a.back() + 1; i < b.front(); ++i) order.push_back(i);
    order.insert(order.end(), a.begin(), a.end());
    for (int i = b.back() + 1; i < n; ++i) order.push_back(i);
    _begin_frame_command();
    if (!frame_sequence::permute(*canvas, order, frame_sequence::Tags::follow)) return;
    _finish_reorder(order);
}

void Timeline::move_tag_to(const TagId& tid, int insert_before_fi) {
    const std::vector<int> t = tag_frame_range(tid);
    if (t.empty()) return;
    const int n = canvas->frames.size();
    const int p = std::clamp(insert_before_fi, 0, n);
    if (t.front() == p) return;
    std::vector<int> rest;
    rest.reserve(static_cast<size_t>(n));
    int insert_at = 0;
    for (int i = 0, k = 0; i < n; ++i) {
        if (k < static_cast<int>(t.size()) && t[static_cast<size_t>(k)] == i) {
            ++k;
            continue;
        }
        if (i < p) ++insert_at;
        rest.push_back(i);
    }
    std::vector<int> order(rest.begin(), rest.begin() + insert_at);
    order.insert(order.end(), t.begin(), t.end());
    order.insert(order.end(), rest.begin() + insert_at, rest.end());
    _begin_frame_command();
    if (!frame_sequence::permute(*canvas, order, frame_sequence::Tags::follow)) return;
    _finish_reorder(order);
}

void Timeline::_finish_reorder(const std::vector<int>& order) {
    const int cf = canvas->current_frame;
    int at = cf;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == cf) at = static_cast<int>(i);
    // Set directly: the drawing is the same, so nothing of a frame change runs.
    canvas->current_frame = std::clamp(at, 0, std::max(0, canvas->frames.size() - 1));
    _drop_index_caches();
    if (canvas->canvas_view) canvas->canvas_view->_paint_bg_cache.reset();
    _refresh();
    canvas->update();
}
