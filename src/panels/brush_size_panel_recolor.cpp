// The project-wide line recolour of the line pen section.
#include "panels/brush_size_panel_recolor.h"

#include <algorithm>
#include <vector>

#include "app/premul_tables.h"
#include "document/canvas.h"
#include "mainwindow/layer_rewrite.h"
#include "panels/brush_size_panel.h"

LineRecolor::LineRecolor(const QColor& color) {
    const PremulTables& t = premul_tables();
    for (int a = 0; a < 256; ++a)
        by_alpha[static_cast<size_t>(a)] = to_premul(qRgba(color.red(), color.green(), color.blue(), a), t);
}

namespace {
// Alpha bits of any pixel in the row; a plain OR the compiler vectorises.
inline QRgb row_alpha_bits(const QRgb* row, int width) {
    QRgb acc = 0;
    for (int x = 0; x < width; ++x) acc |= row[x];
    return acc & 0xff000000u;
}
}  // namespace

bool rows_need_recolor(const uchar* data, qsizetype bpl, int width, int rows, const LineRecolor& r) {
    constexpr int CHUNK = 32;
    for (int y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(data + y * bpl);
        for (int x0 = 0; x0 < width; x0 += CHUNK) {
            const int n = std::min(CHUNK, width - x0);
            const QRgb* p = row + x0;
            if (!row_alpha_bits(p, n)) continue;
            QRgb diff = 0;
            for (int i = 0; i < n; ++i) {
                const QRgb a = p[i] >> 24;
                diff |= a ? p[i] ^ r.by_alpha[a] : 0u;
            }
            if (diff) return true;
        }
    }
    return false;
}

void recolor_line_rows(uchar* data, qsizetype bpl, int width, int rows, const LineRecolor& r) {
    constexpr int CHUNK = 32;  // runs of transparent pixels are passed over a chunk at a time
    for (int y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<QRgb*>(data + y * bpl);
        for (int x0 = 0; x0 < width; x0 += CHUNK) {
            const int n = std::min(CHUNK, width - x0);
            QRgb* p = row + x0;
            if (!row_alpha_bits(p, n)) continue;
            // Without branches: strokes alternate between covered and clear
            // pixels too often for a guess to pay.
            for (int i = 0; i < n; ++i) {
                const QRgb px = p[i];
                const QRgb a = px >> 24;
                const QRgb to = r.by_alpha[a];
                p[i] = a ? to : px;
            }
        }
    }
}

int recolor_all_line_layers(Canvas& c, const QColor& color) {
    // A held stroke is finished and a floating selection goes back into its
    // layers first, so both are recoloured with the rest of the frame.
    c._end_open_stroke();
    c._commit_sel();
    std::vector<int> line_layers;
    for (const CellInfo& cell : c.cells) line_layers.push_back(cell.line);
    const LineRecolor table(color);
    LayerRowPass pass;
    // Only layers holding a line pixel of another colour change.
    pass.holds = [&table](const uchar* data, qsizetype bpl, int w, int rows) {
        return rows_need_recolor(data, bpl, w, rows, table);
    };
    pass.rewrite = [&table](uchar* data, qsizetype bpl, int w, int rows) {
        recolor_line_rows(data, bpl, w, rows, table);
    };
    return rewrite_layers_all_frames(c, line_layers, pass);
}
