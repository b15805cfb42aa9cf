/*
 * Turns document frames into opaque-backed pictures on pool threads and hands them to the playing
 * thread. plan decides which frames are held and schedules the absent ones; take returns one
 * picture, waiting for it or composing it itself. Both meet the workers in a mutex-guarded map,
 * where an entry goes from Queued to Running to Done. Whoever moves an entry to Running composes
 * it, outside the lock, so no entry is composed twice at once.
 */
#include "timeline/play_composer.h"

#include <QPainter>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "document/canvas.h"
#include "document/color_pen_mask.h"
#include "document/frame_composite.h"

namespace {

struct Source {
    FrameSnapshot layers;
    CompositeParams params;
    QImage composite;  // the document's cached composite, when it had one
};

// The composite of the frame over the paper colour.
// Its bands are shared with whatever pool threads are free.
QImage compose_picture(const Source& src, const QColor& bg) {
    // The copy shares pixels with the cached composite; painting on it detaches, so the cache
    // keeps its image without paper.
    QImage img = src.composite;
    if (img.isNull()) {
        const QSet<QString> hidden = src.params.hidden_colors;
        img = compose_frame(src.params, src.layers,
                            [&hidden](const QImage& c) { return color_pen_masked(c, hidden); }, work_pool());
    }
    QPainter p(&img);
    // Paints beneath what is already there, so the paper shows only through transparent or
    // half-transparent pixels.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    p.fillRect(img.rect(), bg);
    p.end();
    return img;
}

}  // namespace

// Held by shared_ptr, with a copy in each task, so a task never needs the composer itself. The
// mutex m guards every other member.
struct PlayComposer::State {
    enum Stage { Queued, Running, Done };
    struct Entry {
        Stage stage = Queued;
        bool wanted = true;  // false: dropped while a worker had it
        std::shared_ptr<const Source> source;
        QImage picture;
    };
    mutable std::mutex m;
    std::condition_variable cv;
    std::map<int, Entry> entries;
    bool closed = false;
    int peak = 0;

    void note_peak() { peak = std::max(peak, static_cast<int>(entries.size())); }
};

// At 1920x1080 a picture takes 8,294,400 bytes, so the default budget holds 194. With 194 frames
// all are kept; with 195 the composer is windowed and its capacity is 129.
PlayComposer::PlayComposer(Canvas& canvas, qint64 budget, qint64 window_budget)
    : canvas_(canvas), state_(std::make_shared<State>()) {
    bg_ = canvas.bg_color.value_or(QColor(Qt::white));
    // Widened to 64 bits before multiplying, so a large canvas cannot overflow int; the floor of 1
    // keeps the divisions below from dividing by zero.
    const qint64 picture = std::max<qint64>(1, qint64(canvas.W) * canvas.H * 4);
    const int n = std::max(1, canvas.frames.size());
    windowed_ = budget / picture < n;
    // At least two, the picture on screen and the next, however small the budget; the frame count
    // then caps it.
    const qint64 fit = std::max<qint64>(2, (windowed_ ? std::min(budget, window_budget) : budget) / picture);
    capacity_ = static_cast<int>(std::min<qint64>(fit, n));
}

// The lock must be released before the wait, because running tasks need it to finish.
PlayComposer::~PlayComposer() {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->closed = true;
        for (auto& [fi, e] : state_->entries) e.wanted = false;
    }
    // Queued tasks find the composer closed and return at once.
    tasks_.wait();
}

void PlayComposer::schedule(int fi) {
    auto src = std::make_shared<Source>();
    src->layers = canvas_.frames.snapshot(fi);
    src->params = canvas_._composite_params();
    if (const QImage* cached = canvas_._composite_cache.find(fi)) src->composite = *cached;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        // The entry must exist before the task starts: a task that finds none returns without
        // composing.
        State::Entry& e = state_->entries[fi];
        e.source = src;
        state_->note_peak();
    }
    std::shared_ptr<State> st = state_;
    const QColor bg = bg_;
    tasks_.start_first([st, fi, bg] {
        std::shared_ptr<const Source> source;
        {
            std::lock_guard<std::mutex> lock(st->m);
            auto it = st->entries.find(fi);
            // Also covers a frame dropped and planned again: the first of its two tasks takes the
            // new entry, the second finds it no longer Queued.
            if (st->closed || it == st->entries.end() || it->second.stage != State::Queued) return;
            it->second.stage = State::Running;
            source = it->second.source;
        }
        QImage pic = compose_picture(*source, bg);
        {
            std::lock_guard<std::mutex> lock(st->m);
            auto it = st->entries.find(fi);
            if (it != st->entries.end()) {
                if (it->second.wanted) {
                    it->second.picture = std::move(pic);
                    it->second.stage = State::Done;
                    // Lets go of the stored frame data as soon as the picture replaces it.
                    it->second.source.reset();
                } else {
                    st->entries.erase(it);
                }
            }
        }
        // Sent after an erase as well, since take waits for either outcome.
        st->cv.notify_all();
    });
}

QImage PlayComposer::take(int fi) {
    std::shared_ptr<const Source> source;
    {
        std::unique_lock<std::mutex> lock(state_->m);
        auto it = state_->entries.find(fi);
        if (it != state_->entries.end()) {
            // Set before waiting, so a picture dropped by plan while under way is kept after all.
            it->second.wanted = true;
            state_->cv.wait(lock, [&] {
                // Looked up afresh on each wake, because the worker may have erased the entry
                // meanwhile.
                auto e = state_->entries.find(fi);
                return e == state_->entries.end() || e->second.stage != State::Running;
            });
            it = state_->entries.find(fi);
        }
        if (it != state_->entries.end() && it->second.stage == State::Done) return it->second.picture;
        if (it != state_->entries.end()) {
            // Queued: composed here instead; the worker finds it taken.
            it->second.stage = State::Running;
            source = it->second.source;
        }
    }
    // No entry is held for this frame, so its data is read from the canvas now.
    if (!source) {
        auto src = std::make_shared<Source>();
        src->layers = canvas_.frames.snapshot(fi);
        src->params = canvas_._composite_params();
        if (const QImage* cached = canvas_._composite_cache.find(fi)) src->composite = *cached;
        source = src;
    }
    QImage pic = compose_picture(*source, bg_);
    {
        std::lock_guard<std::mutex> lock(state_->m);
        // Creates the entry if there was none, without a capacity check; the next plan counts it.
        State::Entry& e = state_->entries[fi];
        e.stage = State::Done;
        e.wanted = true;
        e.source.reset();
        e.picture = pic;
        state_->note_peak();
    }
    state_->cv.notify_all();
    return pic;
}

// With capacity 3 and ahead 4, 5, 4, 6, 7, keep is 4, 5, 6. If 3 is still Running and 4 is held,
// room is 1, so only 5 is scheduled and 6 is left to a later plan.
void PlayComposer::plan(const std::vector<int>& ahead) {
    std::vector<int> keep;
    for (int fi : ahead) {
        if (static_cast<int>(keep.size()) >= capacity_) break;
        if (std::find(keep.begin(), keep.end(), fi) == keep.end()) keep.push_back(fi);
    }
    std::vector<int> missing;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (windowed_) {
            for (auto it = state_->entries.begin(); it != state_->entries.end();) {
                if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
                    ++it;
                    continue;
                }
                if (it->second.stage == State::Running) {
                    it->second.wanted = false;  // its worker drops it when done
                    ++it;
                } else {
                    it = state_->entries.erase(it);
                }
            }
        }
        // Pictures a worker is still finishing after a drop count too, so
        // the memory held never passes the capacity.
        int room = capacity_ - static_cast<int>(state_->entries.size());
        for (int fi : keep) {
            if (room <= 0) break;
            if (state_->entries.count(fi)) continue;
            missing.push_back(fi);
            --room;
        }
    }
    // Done after the lock is released, since schedule takes the same non-recursive mutex.
    for (int fi : missing)
        if (canvas_.frames.valid(fi)) schedule(fi);
}

// The images are implicitly shared, so this copies handles, not pixels.
QHash<int, QImage> PlayComposer::ready() const {
    QHash<int, QImage> out;
    std::lock_guard<std::mutex> lock(state_->m);
    for (const auto& [fi, e] : state_->entries)
        if (e.stage == State::Done) out.insert(fi, e.picture);
    return out;
}

void PlayComposer::wait_idle() { tasks_.wait(); }

// Counts Queued and Running entries too, not just finished pictures.
int PlayComposer::held() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return static_cast<int>(state_->entries.size());
}

int PlayComposer::peak_held() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->peak;
}
