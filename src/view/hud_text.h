#pragma once
// The texts of the view's heads-up display, made by pure functions from the
// state they show: the header (layer, tool, lock), the pen-mode line, the
// status line and the key-hint table.
#include <QColor>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "document/records.h"

using HintRows = std::vector<std::pair<QString, QString>>;

// The tool's display name; a tool without one shows its id.
QString tool_display_name(const ToolId& tool);

// "ラフペン" for the rough layer; else the owning cell's name followed by
// "線", "色" or "塗" for its black line, colour line or fill layer; "?" when
// no cell owns the layer.
QString layer_label(const std::vector<CellInfo>& cells, int current_layer);

// Label, "  —  ", the tool's display name and " ■" when the layer is locked.
QString hud_header(const QString& lname, const ToolId& tool, bool locked);

struct HudModeLine {
    QString text;
    QColor color;
};
// The line of the first running pen mode, in table order; none when none runs.
std::optional<HudModeLine> hud_mode_line(bool shift_line, bool ctrl_snap, bool ctrl_smart,
                                         bool alt_smart);

struct HudStatus {
    double zoom = 1.0;
    double angle = 0.0;
    ToolId tool;
    int brush_size = 3;
    int color_pen_size = 3;
    int shadow_pen_size = 3;
    int rough_pen_size = 5;
    int eraser_size = 20;
    bool space_held = false;
    bool drag_active = false;
    std::optional<QString> drag_mode;
    Qt::KeyboardModifiers mods = Qt::NoModifier;  // held now
    int hold = 1;                                 // of the current frame
};
// Zoom, rotation, tool size, Space mode and hold, joined by two spaces.
QString hud_status_line(const HudStatus& s);

// The key hints of every tool that has them (16 tools, 83 rows).
const std::map<ToolId, HintRows>& tool_hints_table();
