// Frame navigation and the neighbour prefetch.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <set>

#include "document/canvas.h"
#include "document/color_pen_mask.h"
#include "document/frame_composite.h"
#include "mainwindow/main_window.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

struct PrefetchState {
    std::atomic<int> current{0};  // read by the workers to skip stale work
    std::set<int> pending;        // frames being composed (UI thread only)
    int outstanding = 0;          // jobs not yet delivered (UI thread only)
    // The last frame change, and the prefetch held back until the frames
    // rest (UI thread only; the timer is a child of the document).
    QElapsedTimer changed;
    QTimer* rest = nullptr;
};

namespace {
// Frames that change faster than this (a held key) are not composed ahead:
// at large canvas sizes the neighbours' composites take the workers longer
// than a step, and would only hold back making the next frame whole.
constexpr int PREFETCH_REST_MS = 120;
}  // namespace

void Canvas::go_to_frame(int index) {
    if (index < 0 || index >= frames.size()) return;
    _end_open_stroke();  // a held stroke stays in the frame it began on
    _commit_sel();
    sel_rect.reset();
    sel_pixmap.reset();
    _invalidate_wall_cache();
    // The new frame is made whole (its neighbours on worker threads); frames
    // that left the window are parked on worker threads. Without memory to
    // make it whole this throws, and the document stays on its frame.
    frames.set_focus(index);
    current_frame = index;
    if (!_prefetch_state) _prefetch_state = std::make_shared<PrefetchState>();
    PrefetchState& st = *_prefetch_state;
    st.current = index;
    const bool resting = !st.changed.isValid() || st.changed.elapsed() >= PREFETCH_REST_MS;
    st.changed.start();
    if (resting) {
        if (st.rest) st.rest->stop();
        QTimer::singleShot(0, this, [this, index] { _prefetch(index); });
    } else {
        if (!st.rest) {
            st.rest = new QTimer(this);
            st.rest->setSingleShot(true);
            connect(st.rest, &QTimer::timeout, this, [this] { _prefetch(current_frame); });
        }
        st.rest->start(PREFETCH_REST_MS);
    }
    if (main_window && main_window->canvas_view) {
        CanvasView* view = main_window->canvas_view;
        view->_paint_bg_cache.reset();
        if (view->_cell_pm_cache) view->_cell_pm_cache->clear();
    }
    update();
    if (timeline) {
        if (timeline->playing) {
            timeline->frame_label->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(frames.size()));
            timeline->ts_widget->update();
        } else {
            timeline->_refresh();  // redraws the cell thumbnails too
        }
    }
}

void Canvas::_prefetch(int index) {
    if (!_prefetch_state) _prefetch_state = std::make_shared<PrefetchState>();
    PrefetchState& st = *_prefetch_state;
    const int nf = frames.size();
    for (int d : {-1, 1, -2, 2}) {
        const int fi = index + d;
        if (fi < 0 || fi >= nf || _composite_cache.contains(fi) || st.pending.count(fi)) continue;
        // The worker gets the frame as stored (shallow copies, or parked
        // layers it reads band by band) and everything else it reads as
        // values; the result is kept only if the frame and the settings are
        // still the same.
        FrameSnapshot layers = frames.snapshot(fi);
        std::vector<qint64> keys;
        keys.reserve(layers.size());
        for (const StoredLayer& l : layers) keys.push_back(l.identity);
        CompositeParams prm = _composite_params();
        std::shared_ptr<PrefetchState> shared = _prefetch_state;
        QThreadPool* pool = work_pool();
        st.pending.insert(fi);
        ++st.outstanding;
        _prefetch_tasks.start_first([this, shared, pool, fi, layers, keys, prm] {
            QImage img;
            // Memory that runs out drops this prefetch (the frame is composed
            // when shown); the result is delivered either way, so the count
            // of outstanding jobs comes back to zero.
            try {
                if (std::abs(fi - shared->current.load()) <= 2) {
                    const QSet<QString> hidden = prm.hidden_colors;
                    img = compose_frame(
                        prm, layers, [&hidden](const QImage& c) { return color_pen_masked(c, hidden); }, pool);
                }
            } catch (...) {
                img = QImage();
                report_worker_failure(worker_failure_text(std::current_exception()));
            }
            QMetaObject::invokeMethod(
                this, [this, fi, img, keys, prm] { _store_prefetched(fi, img, keys, prm); },
                Qt::QueuedConnection);
        });
    }
    _trim_composite_cache(COMPOSITE_CACHE_KEEP);
}

void Canvas::_store_prefetched(int fi, const QImage& img, const std::vector<qint64>& keys,
                               const CompositeParams& prm) {
    PrefetchState& st = *_prefetch_state;
    st.pending.erase(fi);
    --st.outstanding;
    if (img.isNull() || fi < 0 || fi >= frames.size() || _composite_cache.contains(fi)) return;
    if (frames.identity(fi) != keys || !(_composite_params() == prm)) return;
    _composite_cache.insert_or_assign(fi, img);
    _trim_composite_cache(COMPOSITE_CACHE_KEEP);
}

void Canvas::_finish_prefetch() {
    // A prefetch held back for frames changing fast starts now.
    if (_prefetch_state && _prefetch_state->rest && _prefetch_state->rest->isActive()) {
        _prefetch_state->rest->stop();
        _prefetch(current_frame);
    }
    while (_prefetch_state && _prefetch_state->outstanding > 0) {
        _prefetch_tasks.wait();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}
