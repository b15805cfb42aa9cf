#pragma once
// Flattening a frame for export: the frame as the screen composes it
// (document/frame_composite.h): the last cell at the bottom and the first
// on top, inside a cell colour line, fill and black line, each cell with its
// blend mode and at the opacity the view paints it with, hidden layers and
// hidden colour-pen colours left out. The rough layer and the view's aids
// (paper, onion skin, light table) are never drawn; a background is only
// there when an export asks for one.
//
// Frames are read as stored (FrameList::snapshot): parked layers are read
// a band of rows at a time, so flattening never makes a frame whole and
// runs on any thread.
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <vector>

#include "document/frame_composite.h"
#include "document/frame_list.h"
#include "document/records.h"
#include "formats/format_result.h"

class Canvas;
class QThreadPool;

// A cell's opacity as the view paints it: its black line's entry.
double cell_opacity(const Canvas& c, const CellInfo& ci);
// A cell's blend mode as a layered file carries it: "normal", "multiply",
// "add" or "overlay"; "normal" for a cell without an entry or with another.
QString cell_blend_word(const Canvas& c, const CellInfo& ci);

// The layers of each cell a picture keeps.
struct LayerKinds {
    bool color = true;
    bool shadow = true;
    bool line = true;
    bool operator==(const LayerKinds&) const = default;
};

// What an export draws of `cells` (the document's, or those a dialog
// chose), in document order, with only the layers of `kinds`. Without
// `honour_visibility` hidden layers and hidden colour-pen colours are drawn
// too. `background` is what the cells are drawn over, as the view draws
// them over the paper (transparent by default).
CompositeParams export_params(Canvas& c, const std::vector<CellInfo>& cells, bool honour_visibility = true,
                              QColor background = QColor(0, 0, 0, 0), LayerKinds kinds = {});
// The same for every cell of the document.
CompositeParams export_params(Canvas& c, bool honour_visibility = true, QColor background = QColor(0, 0, 0, 0));

// W x H, premultiplied ARGB (LAYER_FORMAT). Rows are composed in bands, on
// the free threads of `pool` when given. A null image when memory runs out.
QImage compose_export(const CompositeParams& params, const FrameSnapshot& frame, QThreadPool* pool = nullptr);
QImage compose_export(const CompositeParams& params, const Frame& frame, QThreadPool* pool = nullptr);

// A piece of a file name from typed or stored text: each of \ / : * ? " < > |
// and every control character becomes "_", so no name can reach another
// folder or a device.
QString safe_file_part(const QString& text);
// A typed stem: trimmed, `fallback` when empty, then made safe.
QString export_stem(const QString& typed, const QString& fallback = QStringLiteral("output"));

// The exports' failure text for one file: "保存に失敗しました:", the path and,
// on a line of its own, the writer's reason ("ディスクの空き容量がありません").
QString save_failed_text(const QString& path, const Status& st);
