// The key hints of the overlay, by tool, in display order.
#include "view/hud_text.h"

// The table is built by a lambda that runs once, on the first call; C++ makes the initialisation
// of a static local thread-safe, so simultaneous first calls still build it once. Later calls
// return a reference to the same const map. A const map has no operator[], so a reader looks a
// tool up with find() and must handle tools that have no entry.
const std::map<ToolId, HintRows>& tool_hints_table() {
    static const std::map<ToolId, HintRows> table = [] {
        // Rows shared by the black pen and the colour pen. Each pair is the key text, then its
        // description, and the order written here is the order shown from top to bottom.
        const HintRows pen_rows = {
            {QStringLiteral("Shift + クリック"), QStringLiteral("前の点から直線")},
            {QStringLiteral("Ctrl + ドラッグ"),
             QStringLiteral("黒線を避けて描く / リリースで近場の線に吸着")},
            {QStringLiteral("Alt + ドラッグ"),
             QStringLiteral("黒線に当たるまで描く（逆スマートトレース）")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("直前の吸着点から直線")},
            {QStringLiteral("[ ]"), QStringLiteral("ブラシサイズ ±1")},
        };
        // Only the first row differs between the two pens, so each list starts with its own drag
        // row and the five shared rows are appended, giving six rows each.
        HintRows pen = {{QStringLiteral("ドラッグ"), QStringLiteral("黒線を描く")}};
        pen.insert(pen.end(), pen_rows.begin(), pen_rows.end());
        HintRows color_pen = {{QStringLiteral("ドラッグ"), QStringLiteral("色線を描く")}};
        color_pen.insert(color_pen.end(), pen_rows.begin(), pen_rows.end());
        // Shared by the eraser, fill and shadow pen lists, so a change of wording here reaches all
        // three.
        const std::pair<QString, QString> cell_mode = {
            QStringLiteral("Shift+Z"), QStringLiteral("セルモード切替（各セル / 全セル）")};
        // This pair and the next close the rectangle and ellipse lists and also appear in the
        // lasso's; each list stores its own copy.
        const std::pair<QString, QString> copy_paste = {QStringLiteral("Ctrl+C / Ctrl+V"),
                                                        QStringLiteral("コピー / ペースト")};
        const std::pair<QString, QString> del = {QStringLiteral("Delete"),
                                                 QStringLiteral("選択範囲を削除")};
        // The map sorts by ToolId, so the order of the assignments below has no effect; only the
        // row order inside each list does. Assigning a tool twice would keep just the later list.
        std::map<ToolId, HintRows> t;
        t[TOOL_PEN] = pen;
        t[TOOL_COLOR_PEN] = color_pen;
        // The rough pen does not take pen_rows, because those also list the Ctrl and Alt drags. A
        // change to the shared rows therefore has to be repeated here if it applies to this tool
        // too.
        t[TOOL_ROUGH_PEN] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("ラフ線を描く")},
            {QStringLiteral("Shift + クリック"), QStringLiteral("前の点から直線")},
            {QStringLiteral("[ ]"), QStringLiteral("ブラシサイズ ±1")},
        };
        // The size row is written out because its text names the eraser size, not the brush size.
        t[TOOL_ERASER] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("消しゴム")},
            {QStringLiteral("Shift + クリック"), QStringLiteral("クリックした色の連結領域を消去")},
            {QStringLiteral("Alt + クリック"), QStringLiteral("囲い消し（閉領域を透明に）")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("投げ縄消去（全レイヤー）")},
            {QStringLiteral("Ctrl+Shift + ドラッグ"), QStringLiteral("投げ縄消去（塗りレイヤーのみ）")},
            {QStringLiteral("[ ]"), QStringLiteral("消しゴムサイズ ±1")},
            cell_mode,
        };
        // Each modifier combination has a row of its own, since Ctrl, Ctrl+Shift and Ctrl+Alt
        // select different fills, not variations added to one another.
        t[TOOL_FILL] = {
            {QStringLiteral("クリック"), QStringLiteral("塗りつぶし（黒線＋色線＋塗りを壁）")},
            {QStringLiteral("Ctrl + クリック"), QStringLiteral("黒線＋塗りを壁として塗り（色線無視）")},
            {QStringLiteral("Ctrl+Shift + クリック"),
             QStringLiteral("主線で閉じた領域の未塗り部分だけを塗る")},
            {QStringLiteral("Ctrl+Alt + クリック"),
             QStringLiteral("色線区切りセルを1つ飛ばしに塗る（市松塗り）")},
            {QStringLiteral("Shift + クリック"), QStringLiteral("消去塗り（透明化）")},
            {QStringLiteral("Alt + クリック"), QStringLiteral("スポイト")},
            cell_mode,
        };
        t[TOOL_SHADOW_PEN] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("塗りレイヤーに1pxで描画")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("前の点から直線")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("スマートトレース（黒線に沿う）")},
            {QStringLiteral("Ctrl+Shift + ドラッグ"), QStringLiteral("塗りがある部分のみ描画")},
            {QStringLiteral("Alt + クリック"), QStringLiteral("スポイト（塗り色を取得）")},
            cell_mode,
        };
        t[TOOL_LASSO_FILL] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("囲んだ範囲を現在色で塗る")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("既存の塗りがある部分のみ塗る")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("塗りがない部分のみ塗る")},
            {QStringLiteral("Alt + ドラッグ"), QStringLiteral("黒線で閉じた領域を塗る")},
        };
        // The modifiers do not mean the same as for the lasso fill above: Shift clears here but
        // limits painting to filled parts there, and Alt adds colour lines to the walls here but
        // selects black-line regions there.
        t[TOOL_ENCLOSED_FILL] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("黒線で囲われた閉領域を塗る")},
            {QStringLiteral("Alt + ドラッグ"), QStringLiteral("黒線＋色線で囲われた閉領域を塗る")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("閉領域を透明化（消去）")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("塗りがない閉領域のみ塗る")},
        };
        // Apart from the first row, this list matches the ellipse's; keep the two in step.
        t[TOOL_RECT] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("四角形で範囲選択")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("選択範囲に追加")},
            {QStringLiteral("Alt + ドラッグ"), QStringLiteral("選択範囲から除外")},
            copy_paste,
            del,
        };
        t[TOOL_ELLIPSE] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("楕円形で範囲選択")},
            {QStringLiteral("Shift + ドラッグ"), QStringLiteral("選択範囲に追加")},
            {QStringLiteral("Alt + ドラッグ"), QStringLiteral("選択範囲から除外")},
            copy_paste,
            del,
        };
        t[TOOL_LASSO] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("自由形状で範囲選択")},
            copy_paste,
            del,
            {QStringLiteral("T"), QStringLiteral("自由変形モードへ")},
        };
        // The key column is free text: one row names a button and another a pair of symbols, so
        // nothing should parse it as a shortcut.
        t[TOOL_AUTO_SEL] = {
            {QStringLiteral("クリック"), QStringLiteral("クリックした色領域を自動選択")},
            {QStringLiteral("Shift + クリック"), QStringLiteral("選択範囲に追加")},
            {QStringLiteral("Alt + クリック"), QStringLiteral("選択範囲から除外")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("選択範囲を移動")},
            {QStringLiteral("■ 色選択ボタン"),
             QStringLiteral("クリック後にキャンバスをクリックでその色の全領域を選択")},
            {QStringLiteral("＋ / －"), QStringLiteral("選択範囲を1px拡大 / 縮小")},
            {QStringLiteral("Ctrl+A"), QStringLiteral("全選択")},
        };
        t[TOOL_MOVE] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("選択範囲 or セル全体を移動")},
            {QStringLiteral("Ctrl + ドラッグ"), QStringLiteral("選択範囲を移動")},
            {QStringLiteral("Ctrl+Shift + ドラッグ"), QStringLiteral("選択範囲を回転")},
            {QStringLiteral("Ctrl+Alt + ドラッグ"), QStringLiteral("選択範囲を拡大縮小")},
        };
        t[TOOL_ROTATE] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("選択範囲 or セル全体を回転")},
        };
        // These rows go beyond the pan tool itself, covering the Space combinations, frame and
        // cell stepping, and playback keys.
        t[TOOL_PAN] = {
            {QStringLiteral("ドラッグ"), QStringLiteral("用紙を移動")},
            {QStringLiteral("Space + ドラッグ"), QStringLiteral("どのツールからでもパン")},
            {QStringLiteral("Space + Ctrl"), QStringLiteral("ドラッグでズーム")},
            {QStringLiteral("Space + Shift"), QStringLiteral("ドラッグで回転")},
            {QStringLiteral("Space + Ctrl + Shift"), QStringLiteral("表示リセット")},
            {QStringLiteral("A / D"), QStringLiteral("前/次フレーム")},
            {QStringLiteral("W / S"), QStringLiteral("上/下のセル選択")},
            {QStringLiteral("F1"), QStringLiteral("AB1回再生 / 通常1回再生")},
            {QStringLiteral("F2"), QStringLiteral("AB範囲ループ / 通常ループ再生")},
        };
        // Points are added one by one, so the list also has to tell how to finish the curve and
        // how to cancel it.
        t[TOOL_SPLINE] = {
            {QStringLiteral("左クリック"), QStringLiteral("カーブ点を追加")},
            {QStringLiteral("Shift + 左クリック"), QStringLiteral("直線点を追加（四角マーカー）")},
            {QStringLiteral("右クリック / Enter"), QStringLiteral("曲線を確定して描画")},
            {QStringLiteral("1"), QStringLiteral("キャンセル（黒ペンへ戻る）")},
            {QStringLiteral("[ ]"), QStringLiteral("ブラシサイズ ±1")},
        };
        return t;
    }();
    return table;
}
