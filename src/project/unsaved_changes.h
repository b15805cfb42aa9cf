#pragma once
// Whether the open project changed since it was last saved, opened,
// imported or made new.
//
// The answer compares what a save would write now with what it would have
// written then, so every path that changes the project counts (strokes,
// fills, clears, undo and redo, frames, cells, holds, tags, the palette,
// the frame rate, blend modes, opacities and visibilities) without each one
// reporting it. Layers are compared by content identity (app/content_id.h):
// any write to a layer, an undo or a redo gives it a new one, and reading it
// never does. A stamp holds identities and small lists only, never pixels.
#include <QPoint>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "app/content_id.h"
#include "app/palette_presets.h"
#include "app/tag_id.h"
#include "document/records.h"

class Canvas;

struct ProjectStamp {
    int W = 0;
    int H = 0;
    std::vector<CellInfo> cells;
    std::vector<int> frame_hold;                        // one per frame, a missing entry as 1
    int fps = 0;
    std::vector<std::vector<ContentId>> layers;         // per frame, per layer
    std::vector<std::pair<QString, QString>> palette;   // (name, colour)
    std::vector<std::pair<QString, QString>> blend_modes;  // by cell name, "normal" left out
    std::vector<bool> layer_visible;                    // trailing defaults left out
    std::vector<double> layer_opacity;                  // trailing defaults left out
    std::vector<std::optional<TagId>> frame_tag_map;    // trailing nones left out
    std::vector<std::pair<TagId, TagDef>> frame_tag_defs;
    // A floating piece is saved drawn into its layer: where it floats and
    // what it holds.
    std::optional<QPoint> float_origin;
    int float_frame = -1;
    int float_layer = -1;
    std::vector<std::pair<int, ContentId>> float_pieces;

    bool operator==(const ProjectStamp&) const = default;
};

// What a save of `canvas` with `palette` and `fps` would write, as a stamp.
// Changes nothing and makes no parked frame whole.
ProjectStamp project_stamp(const Canvas& canvas, const Palette& palette, int fps);

// The question asked before the open work is closed or replaced, and its
// answers in button order.
inline const QString UNSAVED_TITLE = QStringLiteral("未保存の変更");
inline const QString UNSAVED_TEXT = QStringLiteral("保存されていない変更があります。保存しますか？");
enum class UnsavedAnswer { Save = 0, Discard = 1, Cancel = 2 };
inline const QStringList UNSAVED_BUTTONS = {QStringLiteral("保存"), QStringLiteral("保存しない"),
                                           QStringLiteral("キャンセル")};
