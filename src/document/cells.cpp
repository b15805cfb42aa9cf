// Adding and removing cells.
#include <set>

#include "app/cell_names.h"
#include "document/canvas.h"

// Adds and removes cells, each a named trio of layer indices used in all frames. Adding takes the
// lowest free indices and blanks them; removing blanks the trio but leaves the layers in place, so
// other cells' indices stay valid and the freed ones can be taken again. Names follow position in
// `cells`, so blend modes, keyed by name, must be moved along after a removal.
Canvas::CellSlots Canvas::_free_cell_slots() const {
    std::set<int> used{LAYER_ROUGH};
    for (const CellInfo& c : cells) used.insert({c.line, c.color, c.shadow});
    auto nf = [&used](int after) {
        // Each search starts above the previous pick, so color < shadow < line: with 0 to 3 and 6
        // in use, they get 4, 5 and 7.
        int i = after;
        while (used.count(i)) ++i;
        used.insert(i);
        return i;
    };
    const int color = nf(0);
    const int shadow = nf(color + 1);
    const int line = nf(shadow + 1);
    return {color, shadow, line};
}

void Canvas::_add_cell() {
    const int n = static_cast<int>(cells.size());
    const auto [color, shadow, line] = _free_cell_slots();
    const QString name = cell_name(n);
    // A mode left under this name would otherwise apply to the new cell.
    cell_blend_modes.erase(name);
    cells.push_back(CellInfo{name, QStringLiteral("セル%1").arg(n + 1), line, color, shadow});

    const int needed = _required_frame_size();
    // A reused slot may still hold an old cell's pixels in a frame restored by
    // undo after the removal: the new cell starts blank everywhere.
    for (int fi = 0; fi < frames.size(); ++fi) {
        for (int li : {color, shadow, line})
            if (frames.has_layer(fi, li)) frames.set_layer(fi, li, _blank_layer());
        _pad_frame(fi);
    }
    while (layer_visible.size() < needed) layer_visible.append(true);
    while (layer_opacity.size() < needed) layer_opacity.append(1.0);
}

void Canvas::_reletter_cells() {
    std::vector<QString> old_names;
    old_names.reserve(cells.size());
    for (const CellInfo& c : cells) old_names.push_back(c.name);
    for (size_t i = 0; i < cells.size(); ++i) cells[i].name = cell_name(static_cast<int>(i));
    std::map<QString, QString> rekeyed;
    // Filled separately because one cell's new name can be another's old one.
    for (size_t i = 0; i < cells.size(); ++i) {
        auto it = cell_blend_modes.find(old_names[i]);
        if (it != cell_blend_modes.end()) rekeyed[cells[i].name] = it->second;
    }
    cell_blend_modes = std::move(rekeyed);
}

void Canvas::_remove_cell(int idx) {
    if (idx < 0 || idx >= static_cast<int>(cells.size()) || cells.size() <= 1) return;
    // Floating pieces belong in their layers before any slot is blanked.
    _commit_sel();
    _push_undo_all_frames();

    const CellInfo cell = cells[static_cast<size_t>(idx)];
    for (int fi = 0; fi < frames.size(); ++fi)
        for (int li : {cell.line, cell.color, cell.shadow})
            if (frames.has_layer(fi, li)) frames.set_layer(fi, li, _blank_layer());
    cell_blend_modes.erase(cell.name);
    // These indices can be reused by a later cell, which must not inherit a hidden, faded or
    // locked state.
    for (int li : {cell.line, cell.color, cell.shadow}) {
        if (li < layer_visible.size()) layer_visible[li] = true;
        if (li < layer_opacity.size()) layer_opacity[li] = 1.0;
        locked_layers.remove(li);
    }
    cells.erase(cells.begin() + idx);
    _reletter_cells();
    // The cell that moved into the gap is selected, or the new last one: removing index 2 of 3
    // gives min(2, 1) = 1.
    const int pos = std::min(idx, static_cast<int>(cells.size()) - 1);
    current_layer = cells[static_cast<size_t>(pos)].line;
    _invalidate_all_composite_cache();
    _base_layer_cache = false;
}
