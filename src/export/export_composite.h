#pragma once
// Flattening a frame for export: the listed layers stacked bottom first with
// plain source-over at full strength, over a flat background (transparent
// unless given). No blend modes, no layer opacity, no rough layer: the
// callers list the cells' layers themselves.
//
// Frames are read as stored (FrameList::snapshot): parked layers are read
// a band of rows at a time, so flattening never makes a frame whole and
// runs on any thread.
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <vector>

#include "document/frame_list.h"
#include "document/records.h"
#include "formats/format_result.h"

class Canvas;
class QThreadPool;

struct ExportStack {
    int W = 0;
    int H = 0;
    QList<bool> layer_visible;  // by global layer index; missing entries are visible
    bool honour_visibility = true;
    QImage blank;  // the document's shared blank: layers that are it are skipped unread

    bool drawn(int li) const {
        return !honour_visibility || li >= layer_visible.size() || layer_visible[li];
    }
    static ExportStack of(Canvas& c, bool honour_visibility = true);
};

// Global layer indices of every cell, first cell lowest; inside a cell
// colour line, fill, black line.
std::vector<int> whole_frame_order(const std::vector<CellInfo>& cells);

// W x H, premultiplied ARGB (LAYER_FORMAT). Layers that are missing from
// `frame` (or hidden, when the stack honours visibility) are skipped.
// `background` fills the picture first (transparent by default). Rows are
// composed in bands, on the free threads of `pool` when given. A null
// image when memory runs out.
QImage compose_export(const ExportStack& stack, const FrameSnapshot& frame,
                      const std::vector<int>& layers, QColor background = QColor(0, 0, 0, 0),
                      QThreadPool* pool = nullptr);
QImage compose_export(const ExportStack& stack, const Frame& frame, const std::vector<int>& layers,
                      QColor background = QColor(0, 0, 0, 0), QThreadPool* pool = nullptr);

// A piece of a file name from typed or stored text: each of \ / : * ? " < > |
// and every control character becomes "_", so no name can reach another
// folder or a device.
QString safe_file_part(const QString& text);
// A typed stem: trimmed, `fallback` when empty, then made safe.
QString export_stem(const QString& typed, const QString& fallback = QStringLiteral("output"));

// The exports' failure text for one file: "保存に失敗しました:", the path and,
// on a line of its own, the writer's reason ("ディスクの空き容量がありません").
QString save_failed_text(const QString& path, const Status& st);
