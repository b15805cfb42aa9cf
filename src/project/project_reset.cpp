// Replacing the document's content wholesale: dropping what was derived
// from the old content, and the import of frames into cell A's fill layer.
#include <algorithm>

#include "app/constants.h"
#include "app/layer_image.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "project/panel_links.h"
#include "timeline/timeline.h"
#include "view/canvas_view.h"

void MainWindow::_reset_canvas_caches() {
    Canvas& c = *canvas;
    c._wall_pm_cache.clear();
    c._composite_cache.clear();
    c._color_mask_cache.clear();
    c._ctrl_mask_cache = cv::Mat();
    c._base_layer_cache = false;
    // Keyed by frame index, so pictures of the old frames would show as
    // the new ones.
    c._onion_tint_cache.clear();
    c._play_cache.reset();
    c._play_cached_pm.reset();

    if (CanvasView* view = c.canvas_view) {
        if (view->_cell_pm_cache) view->_cell_pm_cache->clear();
        view->_onion_tint_cache.clear();
        view->_paint_bg_cache.reset();
    }

    // Dropped, not committed: the pieces belong to the old content.
    c.auto_sel_mask = cv::Mat();
    c.sel_pixmap.reset();
    c.sel_origin.reset();
    c.sel_rect.reset();
    c.lasso_pts.clear();
    c.sel_pixmap_layers.clear();
}

void MainWindow::_apply_imported_frames(const std::vector<RgbaImage>& frames_rgba, int W, int H,
                                        std::optional<int> fps, const QString& title) {
    if (frames_rgba.empty()) {
        prompt().message(MessageKind::Warning, this, QStringLiteral("インポート"),
                         QStringLiteral("フレームが見つかりませんでした"));
        return;
    }
    // Every picture is read as W x H x 4 bytes; one of another size would
    // be read past its end, so none is taken unless all fit.
    const bool fits = W > 0 && H > 0 &&
                      std::all_of(frames_rgba.begin(), frames_rgba.end(), [&](const RgbaImage& img) {
                          return img.w == W && img.h == H && img.well_formed();
                      });
    if (!fits) {
        prompt().message(MessageKind::Warning, this, QStringLiteral("インポート"),
                         QStringLiteral("フレームの大きさが揃っていません"));
        return;
    }

    Canvas& c = *canvas;
    c._end_open_stroke();
    c.W = W;
    c.H = H;
    c.setMinimumSize(W, H);
    c.setFixedSize(W, H);
    c.cells = {CellInfo{QStringLiteral("A"), std::nullopt, LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}};
    const int layer_count = std::max({LAYER_ROUGH, LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}) + 1;
    c.layer_visible = QList<bool>(layer_count, true);
    c.layer_opacity = QList<double>(layer_count, 1.0);
    c.locked_layers.clear();
    c.cell_blend_modes.clear();
    c.frame_tag_map.clear();
    c.frame_tag_defs.clear();

    FrameList frames;
    for (const RgbaImage& rgba : frames_rgba) {
        Frame f(layer_count, c._blank_layer());
        // Red, green, blue, alpha bytes are the RGBA8888 format; the copy
        // in the layer format owns its pixels.
        const QImage view(reinterpret_cast<const uchar*>(rgba.bytes.constData()), W, H, 4 * W,
                          QImage::Format_RGBA8888);
        f[LAYER_SHADOW] = view.convertToFormat(LAYER_FORMAT);
        frames.append(std::move(f));
    }
    const int n = frames.size();
    c.frames = std::move(frames);
    c.frame_hold = QList<int>(n, 1);
    c.frame_tag_map = QList<std::optional<TagId>>(n, std::nullopt);
    c.undo_stack.assign(static_cast<size_t>(n), {});
    c.redo_stack.assign(static_cast<size_t>(n), {});
    c.current_frame = 0;
    c.current_layer = LAYER_SHADOW;

    _reset_canvas_caches();
    if (fps && *fps != 0) project_links::set_project_fps(*this, *fps);
    project_links::rebuild_cell_rows(layer_panel.data());
    project_links::rebuild_timeline(c.timeline.data());
    c.update();
    _current_file.reset();
    setWindowTitle(WINDOW_TITLE + QStringLiteral(" — ") + title + QStringLiteral(" [インポート]"));
    prompt().message(MessageKind::Information, this, QStringLiteral("インポート完了"),
                     QStringLiteral("%1フレームを塗りレイヤーに読み込みました。\nサイズ: %2×%3")
                         .arg(n).arg(W).arg(H));
}
