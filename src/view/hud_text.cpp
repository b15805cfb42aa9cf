/*
 * Turns plain view state into the strings the overlay shows. hud_header joins a layer label, such
 * as layer_label finds among the cells, with the tool's name from a fixed table. hud_status_line
 * adds its parts in a fixed order and leaves out those with nothing to tell, while hud_mode_line
 * returns at most one line with its colour. The functions share no changing state, so a result
 * depends on the arguments alone.
 */
#include "view/hud_text.h"

#include <QStringList>

#include <cmath>
#include <limits>

#include "app/numeric.h"

QString tool_display_name(const ToolId& tool) {
    // Built once, on the first call, since it is static; later calls only look the tool up.
    static const std::map<ToolId, QString> names = {
        {TOOL_PEN, QStringLiteral("主線１ [1]")},
        {TOOL_COLOR_PEN, QStringLiteral("色ペン [B]")},
        {TOOL_ROUGH_PEN, QStringLiteral("ラフペン [N]")},
        {TOOL_ERASER, QStringLiteral("消しゴム [E]")},
        {TOOL_FILL, QStringLiteral("塗りつぶし [Z]")},
        {TOOL_SHADOW_PEN, QStringLiteral("塗りペン [V]")},
        {TOOL_LASSO_FILL, QStringLiteral("投げ縄塗り [X]")},
        {TOOL_ENCLOSED_FILL, QStringLiteral("囲い塗り [C]")},
        {TOOL_RECT, QStringLiteral("四角選択 [R]")},
        {TOOL_ELLIPSE, QStringLiteral("丸選択 [Sh+R]")},
        {TOOL_LASSO, QStringLiteral("投げ縄選択 [Q]")},
        {TOOL_AUTO_SEL, QStringLiteral("自動選択 [F]")},
        {TOOL_MOVE,
         QStringLiteral("自由変形 [T]  ドラッグ=移動 / Ctrl+Shift=回転 / Ctrl+Alt=拡縮")},
        {TOOL_ROTATE, QStringLiteral("回転")},
        {TOOL_PAN, QStringLiteral("用紙移動 [Space]")},
        {TOOL_SPLINE, QStringLiteral("スプライン [Shift+B]")},
        {TOOL_CURVE, QStringLiteral("C カーブ [Ctrl+B]")},
        {TOOL_SCURVE, QStringLiteral("S カーブ [Alt+B]")},
    };
    auto it = names.find(tool);
    return it == names.end() ? tool : it->second;
}

QString layer_label(const std::vector<CellInfo>& cells, int current_layer) {
    if (current_layer == LAYER_ROUGH) return QStringLiteral("ラフペン");
    for (const CellInfo& c : cells) {
        // The first cell that matches wins, and within it the line is tested before colour and
        // shadow. The rough layer was answered above, so it cannot get a cell's name.
        if (c.line == current_layer) return c.name + QStringLiteral("線");
        if (c.color == current_layer) return c.name + QStringLiteral("色");
        if (c.shadow == current_layer) return c.name + QStringLiteral("塗");
    }
    return QStringLiteral("?");
}

QString hud_header(const QString& lname, const ToolId& tool, bool locked) {
    return lname + QStringLiteral("  —  ") + tool_display_name(tool) +
           (locked ? QStringLiteral(" ■") : QString());
}

std::optional<HudModeLine> hud_mode_line(bool shift_line, bool ctrl_snap, bool ctrl_smart,
                                         bool alt_smart) {
    // The order of the tests is the priority: with shift_line and alt_smart both set, only the
    // straight-line text is returned.
    if (shift_line) return HudModeLine{QStringLiteral("▶ Shift直線モード"), QColor(60, 200, 255)};
    if (ctrl_snap)
        return HudModeLine{
            QStringLiteral("▶ Ctrlスナップ（描き始め/終わりを黒線に接続）※黒ペン・色ペン対応"),
            QColor(100, 255, 180)};
    if (ctrl_smart)
        return HudModeLine{QStringLiteral("▶ Ctrl+Altスマートトレース（黒線を避けて描く）"),
                           QColor(255, 140, 40)};
    if (alt_smart)
        return HudModeLine{QStringLiteral("▶ Alt逆スマートトレース（黒線の上のみ描く）"),
                           QColor(180, 255, 100)};
    return std::nullopt;
}

namespace {
// Truncation toward zero that stays defined for any double.
long long trunc_ll(double v) {
    // NaN and the infinities become 0. Converting a double that does not fit into long long is
    // undefined, so larger values are first cut to 9.0e15, which fits.
    if (!std::isfinite(v)) return 0;
    constexpr double lim = 9.0e15;
    if (v > lim) v = lim;
    if (v < -lim) v = -lim;
    return static_cast<long long>(v);
}
}  // namespace

QString hud_status_line(const HudStatus& s) {
    QStringList parts;
    // Truncated, not rounded: a zoom of 0.125 reads 12%.
    parts << QString::number(trunc_ll(s.zoom * 100)) + QStringLiteral("%");
    // Brings the angle to 0..359. The remainder keeps the sign of its left side, so -450 gives -90
    // and then 270; -0.5 truncates to 0 and shows no rotation part.
    long long a = trunc_ll(s.angle) % 360;
    if (a < 0) a += 360;
    if (a != 0) parts << QStringLiteral("回転") + QString::number(a) + QStringLiteral("°");
    if (s.tool == TOOL_ERASER)
        parts << QStringLiteral("消し:") + QString::number(s.eraser_size) + QStringLiteral("px");
    else if (s.tool == TOOL_ROUGH_PEN)
        parts << QStringLiteral("ラフ:") + QString::number(s.rough_pen_size) + QStringLiteral("px");
    else if (s.tool == TOOL_COLOR_PEN)
        parts << QStringLiteral("色線:") + QString::number(s.color_pen_size) + QStringLiteral("px");
    else if (s.tool == TOOL_PEN)
        parts << QStringLiteral("黒線:") + QString::number(s.brush_size) + QStringLiteral("px");
    else if (s.tool == TOOL_SHADOW_PEN)
        parts << QStringLiteral("塗ペン:") + QString::number(s.shadow_pen_size) +
                     QStringLiteral("px");
    if (s.space_held) {
        // A running drag shows the mode stored for it, whatever modifiers are held now; an unset
        // or unknown mode adds nothing.
        if (s.drag_active) {
            const QString mode = s.drag_mode.value_or(QString());
            if (mode == QLatin1String("zoom"))
                parts << QStringLiteral("Space+Ctrl:ズーム中");
            else if (mode == QLatin1String("rotate"))
                parts << QStringLiteral("Space+Shift:回転中");
            else if (mode == QLatin1String("pan"))
                parts << QStringLiteral("Space:パン中");
        } else {
            const bool ctrl = s.mods & Qt::ControlModifier;
            const bool shift = s.mods & Qt::ShiftModifier;
            // Both keys together must be tested first, or the Ctrl branch would take this case.
            if (ctrl && shift)
                parts << QStringLiteral("Space+Ctrl+Shift→リセット");
            else if (ctrl)
                parts << QStringLiteral("Space+Ctrl→ズーム");
            else if (shift)
                parts << QStringLiteral("Space+Shift→回転");
            else
                parts << QStringLiteral("Space→パン");
        }
    }
    if (s.hold > 1) parts << QStringLiteral("尺:") + QString::number(s.hold);
    // With zoom 1, angle -90, the pen at size 3, no Space and a hold of 2, the parts are 100%,
    // 回転270°, 黒線:3px and 尺:2.
    return parts.join(QStringLiteral("  "));
}
