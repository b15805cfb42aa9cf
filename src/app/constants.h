#pragma once
// Program-wide constants: tool identifiers, the layer indices of cell A and
// of the rough layer, cell band colours.
#include <QString>
#include <array>

// A tool is identified by a short lower-case text; compared for equality and
// used as a map key only.
using ToolId = QString;

inline const ToolId TOOL_PEN = QStringLiteral("pen");
inline const ToolId TOOL_COLOR_PEN = QStringLiteral("color_pen");
inline const ToolId TOOL_ROUGH_PEN = QStringLiteral("rough_pen");
inline const ToolId TOOL_ERASER = QStringLiteral("eraser");
inline const ToolId TOOL_FILL = QStringLiteral("fill");
inline const ToolId TOOL_LASSO_FILL = QStringLiteral("lasso_fill");
inline const ToolId TOOL_RECT = QStringLiteral("rect");
inline const ToolId TOOL_LASSO = QStringLiteral("lasso");
inline const ToolId TOOL_MOVE = QStringLiteral("move");
inline const ToolId TOOL_ROTATE = QStringLiteral("rotate");
inline const ToolId TOOL_PAN = QStringLiteral("pan");
inline const ToolId TOOL_ENCLOSED_FILL = QStringLiteral("enclosed_fill");
inline const ToolId TOOL_SPLINE = QStringLiteral("spline");
inline const ToolId TOOL_SHADOW_PEN = QStringLiteral("shadow_pen");
inline const ToolId TOOL_CURVE = QStringLiteral("curve");
inline const ToolId TOOL_SCURVE = QStringLiteral("scurve");
inline const ToolId TOOL_AUTO_SEL = QStringLiteral("auto_sel");
inline const ToolId TOOL_ELLIPSE = QStringLiteral("ellipse");
inline const ToolId TOOL_POLYLINE = QStringLiteral("polyline");

// Global layer indices of the first cell's layers and of the rough layer.
inline constexpr int LAYER_ROUGH = 3;
inline constexpr int LAYER_COLOR = 0;
inline constexpr int LAYER_SHADOW = 1;
inline constexpr int LAYER_LINE = 2;

// Band colour of the cell at position i is CELL_COLORS[i % 6].
inline constexpr std::array<const char*, 6> CELL_COLORS = {
    "#4488cc", "#cc6644", "#44aa66", "#aa44aa", "#cc9933", "#44aacc"};

inline QString cell_color_at(int position) {
    const int n = static_cast<int>(CELL_COLORS.size());
    return QString::fromLatin1(CELL_COLORS[((position % n) + n) % n]);
}

inline constexpr int FILL_EXPAND_PX = 0;
