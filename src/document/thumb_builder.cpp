/*
 * Scales pictures of frames on worker threads and hands them to on_ready through the builder's
 * event loop. order() merges requests into a queue, pump() starts queued orders while there is
 * room, and run() scales one order, posts its result and pumps again. A key stays in the `ordered`
 * set from its request until it is handed out or dropped, so asking twice makes it once. A change
 * of focus drops the queue, stops running work and refuses orders for a quiet time, after which
 * on_resume is called. Tasks share ownership of the locked state, so they can finish after the
 * builder is gone.
 */
#include "document/thumb_builder.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <thread>

#include "app/parallel.h"

namespace {

// Pictures queued for one frame; the queue holds at most one order per frame, since later requests
// are merged into it. A lower rank starts earlier.
struct Order {
    int fi = 0;
    int rank = 0;
    std::vector<ThumbBuilder::Picture> pictures;
};

// The stop flag is shared with the task, and its pointer also identifies the entry: two running
// orders can have the same frame index.
struct Running {
    int fi = 0;
    std::shared_ptr<std::atomic<bool>> stop;
};

using Clock = std::chrono::steady_clock;

}  // namespace

// Shared by the builder and the work under way, which may outlive it.
struct ThumbBuilder::Shared {
    mutable std::mutex m;
    std::vector<Order> queue;
    std::vector<Running> running;
    std::set<Key> ordered;  // keys queued, being made, or made and not yet handed out
    int max_running = 2;
    // Set in the constructor before any task starts, so run() reads it without the lock.
    int helpers = 1;
    int focus = INT_MIN;
    Clock::time_point quiet_until{};
    ThumbBuilder* owner = nullptr;  // read under `m`; cleared when the builder goes
    TaskGroup tasks;
    std::atomic<int> built{0};
    // Counts orders, while `built` counts pictures, at the moment they are posted.
    std::atomic<int> dropped{0};

    // Lets these keys be ordered again; the caller holds `m`.
    void forget(const std::vector<Picture>& pics) {
        for (const Picture& p : pics) ordered.erase(p.key);
    }
    // Starts queued orders while there is room: the lowest rank first, then
    // the oldest. Under `m`.
    void pump(const std::shared_ptr<Shared>& self);
    static void run(const std::shared_ptr<Shared>& self, Order order, Running r);
};

void ThumbBuilder::Shared::pump(const std::shared_ptr<Shared>& self) {
    while (static_cast<int>(running.size()) < max_running && !queue.empty()) {
        // min_element returns the first of equal ranks, and orders are appended, so ties go to the
        // oldest.
        auto best = std::min_element(queue.begin(), queue.end(),
                                     [](const Order& a, const Order& b) { return a.rank < b.rank; });
        Order order = std::move(*best);
        queue.erase(best);
        Running r{order.fi, std::make_shared<std::atomic<bool>>(false)};
        running.push_back(r);
        tasks.start([self, order = std::move(order), r]() mutable { run(self, std::move(order), r); });
    }
}

void ThumbBuilder::Shared::run(const std::shared_ptr<Shared>& self, Order order, Running r) {
    const std::shared_ptr<std::atomic<bool>>& stop = r.stop;
    std::vector<QImage> made;
    bool ok = false;
    if (!stop->load()) {
        try {
            std::vector<RowComposer> sources;
            std::vector<QSize> sizes;
            for (const Picture& p : order.pictures) {
                sources.push_back(p.source);
                sizes.push_back(p.size);
            }
            made = area_scaled(sources, sizes, work_pool(), stop.get(), self->helpers);
            ok = true;
        } catch (...) {
            // Stopped, or out of memory: nothing is handed out, and the next
            // paint that still wants the picture orders it again.
        }
    }
    // Held to the end, since pump() needs it. Failed and stopped work comes through here too,
    // otherwise its slot would stay taken.
    std::lock_guard<std::mutex> lock(self->m);
    self->running.erase(std::find_if(self->running.begin(), self->running.end(),
                                     [&](const Running& x) { return x.stop == stop; }));
    // Same sequence as the pictures, so keys[i] belongs to made[i].
    std::vector<Key> keys;
    for (Picture& p : order.pictures) keys.push_back(std::move(p.key));
    order.pictures.clear();  // the layers it read go now, not with the task
    // The destructor clears `owner` under `m`, so the builder cannot go between this test and the
    // posting. A stop that arrives after the scaling has finished does not discard the pictures.
    if (ok && self->owner) {
        self->built.fetch_add(static_cast<int>(made.size()));
        // Handed out from the event loop; the keys stay ordered until then,
        // so a paint in between does not order them again.
        std::weak_ptr<Shared> weak = self;
        QMetaObject::invokeMethod(
            self->owner,
            [weak, fi = order.fi, keys = std::move(keys), made = std::move(made)] {
                auto s = weak.lock();
                if (!s) return;
                ThumbBuilder* b = nullptr;
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    for (const Key& k : keys) s->ordered.erase(k);
                    b = s->owner;
                }
                // Called with the lock released and the keys already forgotten, so the callback
                // may place new orders, even for the same key.
                if (!b || !b->on_ready) return;
                for (size_t i = 0; i < keys.size(); ++i) b->on_ready(fi, keys[i], made[i]);
            },
            Qt::QueuedConnection);
    } else {
        self->dropped.fetch_add(1);
        for (const Key& k : keys) self->ordered.erase(k);
    }
    self->pump(self);
}

ThumbBuilder::ThumbBuilder(QObject* parent, int max_running, int helpers)
    : QObject(parent), s_(std::make_shared<Shared>()), _resume(new QTimer(this)) {
    s_->max_running = std::max(1, max_running);
    s_->helpers = std::max(0, helpers);
    s_->owner = this;
    _resume->setSingleShot(true);
    _resume->setTimerType(Qt::PreciseTimer);
    connect(_resume, &QTimer::timeout, this, [this] {
        Clock::duration left;
        {
            std::lock_guard<std::mutex> lock(s_->m);
            left = s_->quiet_until - Clock::now();
        }
        // set_focus() may have moved the end, or the timer fired early: with 3.2 ms left it is
        // started again for 4 + 1 = 5 ms.
        if (left > Clock::duration::zero())
            _resume->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()) + 1);
        else if (on_resume)
            on_resume();
    });
}

// Does not wait for running work: those tasks find no owner and drop their result, and the emptied
// queue leaves them nothing to start.
ThumbBuilder::~ThumbBuilder() {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->owner = nullptr;
    for (Running& r : s_->running) r.stop->store(true);
    s_->queue.clear();
}

void ThumbBuilder::order(int fi, std::vector<Picture> pictures, int rank) {
    std::vector<FrameOrder> one;
    one.push_back({fi, std::move(pictures), rank});
    order(std::move(one));
}

// Each entry replaces what its frame still has queued; frames not listed and running work are left
// alone. With A and B queued for frame 5, a request for B and C drops A, keeps B and adds C.
// Dropping is done for the whole list before adding, so a key given up by one frame can be taken
// by another in the same call.
void ThumbBuilder::order(std::vector<FrameOrder> frames) {
    std::lock_guard<std::mutex> lock(s_->m);
    // Nothing is kept while the frames change: a queued order holds the
    // frame's layers, which the frame storage wants back to reuse.
    if (Clock::now() < s_->quiet_until) return;
    for (const FrameOrder& fo : frames) {
        auto queued = std::find_if(s_->queue.begin(), s_->queue.end(), [&](const Order& o) { return o.fi == fo.fi; });
        if (queued == s_->queue.end()) continue;
        std::set<Key> wanted;
        for (const Picture& p : fo.pictures) wanted.insert(p.key);
        std::erase_if(queued->pictures, [&](const Picture& p) {
            if (wanted.count(p.key)) return false;
            s_->ordered.erase(p.key);
            return true;
        });
        if (queued->pictures.empty()) {
            s_->dropped.fetch_add(1);
            s_->queue.erase(queued);
        }
    }
    for (FrameOrder& fo : frames) {
        // Marked ordered as they are taken, so a key listed twice is made once.
        std::erase_if(fo.pictures, [&](const Picture& p) { return !s_->ordered.insert(p.key).second; });
        auto same = std::find_if(s_->queue.begin(), s_->queue.end(), [&](const Order& o) { return o.fi == fo.fi; });
        // Before the test for empty, so a request that brings nothing new can still change the
        // queued order's turn.
        if (same != s_->queue.end()) same->rank = fo.rank;
        if (fo.pictures.empty()) continue;
        if (same != s_->queue.end()) {
            // One pass over the frame's layers for all of them.
            for (Picture& p : fo.pictures) same->pictures.push_back(std::move(p));
        } else {
            s_->queue.push_back({fo.fi, fo.rank, std::move(fo.pictures)});
        }
    }
    s_->pump(s_);
}

bool ThumbBuilder::ordered(const Key& key) const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->ordered.count(key) > 0;
}

// Both ends are included: 3 and 5 keep frames 3, 4 and 5. Running work outside is only told to
// stop; its keys stay ordered until run() ends.
void ThumbBuilder::keep_frames(int f0, int f1) {
    std::lock_guard<std::mutex> lock(s_->m);
    auto outside = [&](int fi) { return fi < f0 || fi > f1; };
    for (auto it = s_->queue.begin(); it != s_->queue.end();) {
        if (outside(it->fi)) {
            s_->forget(it->pictures);
            s_->dropped.fetch_add(1);
            it = s_->queue.erase(it);
        } else {
            ++it;
        }
    }
    for (Running& r : s_->running)
        if (outside(r.fi)) {
            r.stop->store(true);
        }
}

void ThumbBuilder::set_focus(int fi) {
    std::lock_guard<std::mutex> lock(s_->m);
    // Repeating the same frame neither drops work nor prolongs the quiet time.
    if (fi == s_->focus) return;
    s_->focus = fi;
    s_->quiet_until = Clock::now() + std::chrono::milliseconds(QUIET_MS);
    for (Running& r : s_->running) r.stop->store(true);
    for (Order& o : s_->queue) s_->forget(o.pictures);
    s_->dropped.fetch_add(static_cast<int>(s_->queue.size()));
    s_->queue.clear();
    _resume->start(QUIET_MS + 1);
}

bool ThumbBuilder::idle() const {
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->queue.empty() && s_->running.empty();
}

// Runs the event loop while waiting, because the resume timer needs it and on_resume may place
// further orders.
void ThumbBuilder::wait_idle() {
    for (;;) {
        QCoreApplication::processEvents();
        if (idle() && !_resume->isActive()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An order leaves the running list before its task has returned, so idle() alone does not mean
    // the tasks are over.
    s_->tasks.wait();
    // What the last of them posted.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::processEvents();
}

int ThumbBuilder::built() const { return s_->built.load(); }
int ThumbBuilder::dropped() const { return s_->dropped.load(); }
