// Replacing the document's content wholesale: dropping what was derived
// from the old content, and the import of frames into cell A's fill layer.
#include <algorithm>
#include <new>

#include "app/constants.h"
#include "app/layer_image.h"
#include "app/ui/prompt.h"
#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "project/import_document.h"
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

    // Built whole, packed as each frame arrives, before anything changes.
    std::optional<ImportedDocument> d;
    try {
        d.emplace(frame_import_document(canvas->frames, W, H));
        for (const RgbaImage& rgba : frames_rgba) {
            const QImage layer = layer_from_rgba(rgba);
            if (layer.isNull()) throw std::bad_alloc();
            d->add_frame(ImportedDocument::layer_count(d->cells));
            d->set_layer(d->frames.size() - 1, LAYER_SHADOW, layer);
        }
        d->complete_lists();
    } catch (const std::bad_alloc&) {
        prompt().message(MessageKind::Critical, this, QStringLiteral("読み込みエラー"), import_memory_error());
        return;
    }
    apply_imported_frames(*this, std::move(*d), fps, title);
}

ImportedDocument frame_import_document(const FrameList& like, int W, int H) {
    ImportedDocument d(like, W, H);
    d.cells = {CellInfo{QStringLiteral("A"), std::nullopt, LAYER_LINE, LAYER_COLOR, LAYER_SHADOW}};
    return d;
}

void apply_imported_frames(MainWindow& mw, ImportedDocument&& d, std::optional<int> fps, const QString& title) {
    Canvas& c = *mw.canvas;
    const int n = d.frames.size();
    const int W = d.W, H = d.H;
    finish_gestures(c);
    install_imported_document(c, std::move(d));
    c.current_layer = LAYER_SHADOW;
    c.locked_layers.clear();

    if (fps && *fps != 0) project_links::set_project_fps(mw, *fps);
    refresh_after_import(mw);
    mw._current_file.reset();
    mw.setWindowTitle(MainWindow::WINDOW_TITLE + QStringLiteral(" — ") + title + QStringLiteral(" [インポート]"));
    mw._mark_saved();
    prompt().message(MessageKind::Information, &mw, QStringLiteral("インポート完了"),
                     QStringLiteral("%1フレームを塗りレイヤーに読み込みました。\nサイズ: %2×%3")
                         .arg(n).arg(W).arg(H));
}
