#pragma once
// The document's small records: cells, tags, light-table entries, spline
// points, floating pieces by layer.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <atomic>
#include <optional>
#include <variant>

#include "app/tag_id.h"
#include "document/insertion_map.h"

// One cell of the document: its letters, an optional user label and the
// global layer indices (slots) of its black line, colour line and fill.
struct CellInfo {
    QString name;
    std::optional<QString> label;
    int line = 0;
    int color = 0;
    int shadow = 0;
    // Who the record is, apart from what it holds: every record made gets a
    // number none had before, copies keep it. A picture shown for one cell
    // never passes to another that took over its slots or its row. Not part
    // of the comparison.
    qint64 uid = next_uid();

    bool owns(int layer_idx) const {
        return layer_idx == line || layer_idx == color || layer_idx == shadow;
    }
    bool operator==(const CellInfo& o) const {
        return name == o.name && label == o.label && line == o.line && color == o.color && shadow == o.shadow;
    }
    static qint64 next_uid() {
        static std::atomic<qint64> last{0};
        return ++last;
    }
};

// A named, coloured frame range; colour as hex text such as "#4477cc".
struct TagDef {
    QString name;
    QString color;
    bool operator==(const TagDef&) const = default;
};

// A frame shown on the light table: frame index (from 0) and opacity 0..1.
struct LightTableEntry {
    int frame = 0;
    double opacity = 1.0;
    bool operator==(const LightTableEntry&) const = default;
};

// A control point of the spline being built; `line` marks a straight span.
struct SplinePoint {
    QPointF pt;
    bool line = false;
    bool operator==(const SplinePoint&) const = default;
};

// Floating pieces (and their backups) by global layer index, in the order
// the layers were lifted.
using LayerMap = InsertionMap<int, QImage>;
