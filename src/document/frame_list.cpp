#include "document/frame_list.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/content_id.h"

// ---- Shared storage settings and threads ----

// The packing runs as background tasks of the program's pool; every task
// holds what it works on, so a store can go while its tasks still run (an
// opened project replaces the document's storage, whose idle buffers then
// go at once).
struct FrameList::Store {
    Store() {
        buffers->set_release_tasks(tasks);
        account->set_tasks(tasks);
        apply_capacity();
    }

    // Drops images a parked frame no longer holds. Buffers of our own go
    // back to `buffers` here (cheap, and ready for the frame coming in);
    // other images are let go on a worker, since giving a canvas-sized
    // block back to the system can take longer than a frame change may.
    void release(std::vector<QImage>& imgs) {
        std::erase_if(imgs, [this](const QImage& i) { return i.isDetached() && buffers->owns(i.constBits()); });
        std::erase_if(imgs, [](const QImage& i) { return !i.isDetached(); });
        if (imgs.empty()) return;
        qint64 bytes = 0;
        for (const QImage& i : imgs) bytes += i.sizeInBytes();
        tasks.start([imgs = std::move(imgs), bytes, account = account]() mutable {
            imgs.clear();
            account->note_freed(bytes);
        });
        imgs = {};
    }

    void apply_capacity() {
        const qint64 layer = blank.isNull() ? 0 : blank.sizeInBytes();
        buffers->set_capacity(static_cast<size_t>(std::max(0, limits.buffer_layers)) * static_cast<size_t>(layer),
                              static_cast<size_t>(layer));
    }
    QThreadPool* unpark_pool() const { return work_pool ? work_pool : ::work_pool(); }

    TaskGroup tasks;
    QThreadPool* work_pool = nullptr;
    std::shared_ptr<LayerBuffers> buffers = LayerBuffers::create(0);
    std::shared_ptr<ParkAccount> account = std::make_shared<ParkAccount>();
    std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
    int polled = 0;
    QImage blank;
    Limits limits;
    // Content identity -> parked record, so an image stored in several
    // frames (a copied frame) is packed once.
    std::unordered_map<ContentId, std::weak_ptr<ParkedLayer>> known;
    size_t prune_at = 256;

    std::shared_ptr<ParkedLayer> park(const QImage& img) {
        const ContentId key = content_id(img);
        if (auto it = known.find(key); it != known.end())
            if (auto rec = it->second.lock()) return rec;
        auto rec = ParkedLayer::park(img, key, &tasks, account);
        known[key] = rec;
        if (known.size() >= prune_at) {
            std::erase_if(known, [](const auto& e) { return e.second.expired(); });
            prune_at = std::max<size_t>(256, known.size() * 2);
        }
        return rec;
    }
};

// A frame being made whole on a worker for the window.
struct UnparkJob {
    enum State { Queued, Running, Done, Dropped };
    std::vector<ParkedRef> records;  // per layer; null where nothing is to be made whole
    std::vector<QImage> out;
    std::shared_ptr<LayerBuffers> buffers;
    std::shared_ptr<std::atomic<int>> finished;
    QImage blank;
    QThreadPool* helpers = nullptr;
    std::mutex m;
    std::condition_variable cv;
    State state = Queued;
    bool abandoned = false;  // the frame left the window while this ran

    // Memory that runs out here drops the prefetch: the layers stay parked
    // and are made whole when read.
    void run() {
        {
            std::lock_guard<std::mutex> lock(m);
            if (state != Queued) return;
            state = Running;
        }
        std::vector<QImage> imgs;
        try {
            imgs = unpark_layers(records, helpers, buffers.get(), blank);
        } catch (...) {
            report_worker_failure(worker_failure_text(std::current_exception()));
        }
        {
            std::lock_guard<std::mutex> lock(m);
            if (abandoned) imgs.clear();  // handed back to the buffers here, off the UI thread
            else out = std::move(imgs);
            state = Done;
        }
        cv.notify_all();
        finished->fetch_add(1);
    }
};

namespace {

FrameId next_frame_id() {
    static std::atomic<FrameId> last{0};
    return ++last;
}

}  // namespace

struct FrameList::Slot {
    FrameId id = next_frame_id();
    struct Meta {
        std::shared_ptr<ParkedLayer> rec;  // what the layer holds, or held when last parked or made whole
        ContentId clean_id = 0;            // content identity of the image `rec` is the content of
        bool parked = false;               // the image is null; `rec` is the layer
    };
    Frame images;
    std::vector<Meta> meta;
    bool in_window = false;
    bool touched = false;
    std::shared_ptr<UnparkJob> unpark;

    void sync() { meta.resize(static_cast<size_t>(images.size())); }
    bool clean(size_t i) const {
        const Meta& m = meta[i];
        return m.rec && !images[static_cast<qsizetype>(i)].isNull() &&
               content_id(images[static_cast<qsizetype>(i)]) == m.clean_id;
    }
};

// ---- Construction ----

FrameList::FrameList() : store_(std::make_shared<Store>()) {}

FrameList::~FrameList() {
    for (auto& s : slots_)
        if (s->unpark) {
            std::lock_guard<std::mutex> lock(s->unpark->m);
            s->unpark->abandoned = true;
            if (s->unpark->state == UnparkJob::Queued) s->unpark->state = UnparkJob::Dropped;
        }
}

FrameList::FrameList(FrameList&& o) noexcept : store_(o.store_) { *this = std::move(o); }

FrameList& FrameList::operator=(FrameList&& o) noexcept {
    if (this == &o) return *this;
    if (o.store_ != store_) {
        // Our old storage goes now (its idle buffers with it); its packing
        // still under way is only waited for by wait_idle.
        std::erase_if(adopted_, [](const TaskGroup& a) { return a.idle(); });
        adopted_.push_back(store_->tasks);
        for (auto& a : o.adopted_) adopted_.push_back(a);
        o.adopted_.clear();
        if (store_->work_pool) o.store_->work_pool = store_->work_pool;
        o.store_->limits = store_->limits;
        store_ = o.store_;
        store_->apply_capacity();
    }
    for (auto& s : slots_)
        if (s->unpark) {
            std::lock_guard<std::mutex> lock(s->unpark->m);
            s->unpark->abandoned = true;
            if (s->unpark->state == UnparkJob::Queued) s->unpark->state = UnparkJob::Dropped;
        }
    slots_ = std::move(o.slots_);
    o.slots_.clear();
    window_.clear();
    touched_.clear();
    o.window_.clear();
    o.touched_.clear();
    pinned_ = nullptr;
    o.pinned_ = nullptr;
    // Frames arrive outside any window: whole ones count as touched, oldest
    // first, and the bound applies at the next access.
    for (auto& s : slots_) {
        s->in_window = false;
        s->touched = false;
        if (holds_whole(*s)) {
            s->touched = true;
            touched_.push_back(s.get());
        }
    }
    peak_whole_ = std::max(peak_whole_, o.peak_whole_);
    return *this;
}

FrameList FrameList::like(const FrameList& other) {
    FrameList f;
    f.store_->work_pool = other.store_->work_pool;
    f.store_->limits = other.store_->limits;
    f.store_->apply_capacity();
    return f;
}

// ---- Settings ----

void FrameList::set_blank(const QImage& blank) {
    if (same_buffer(blank, store_->blank)) return;
    store_->blank = blank;
    store_->apply_capacity();
}

QImage FrameList::blank() const { return store_->blank; }

void FrameList::set_work_pool(QThreadPool* pool) { store_->work_pool = pool; }

void FrameList::set_limits(const Limits& limits) {
    store_->limits = limits;
    store_->apply_capacity();
}

const FrameList::Limits& FrameList::limits() const { return store_->limits; }

bool FrameList::is_blank(const QImage& img) const {
    return !store_->blank.isNull() && same_buffer(img, store_->blank);
}

// ---- Parking and making whole ----

void FrameList::poll() const {
    const int done = store_->finished->load();
    if (done == store_->polled) return;
    store_->polled = done;
    for (Slot* s : window_) {
        if (!s->unpark) continue;
        bool ready;
        {
            std::lock_guard<std::mutex> lock(s->unpark->m);
            ready = s->unpark->state == UnparkJob::Done;
        }
        if (ready) settle_unpark(*s, false);
    }
}

void FrameList::settle_unpark(Slot& s, bool cancel_if_queued) const {
    if (!s.unpark) return;
    std::shared_ptr<UnparkJob> job = s.unpark;
    std::vector<QImage> out;
    {
        std::unique_lock<std::mutex> lock(job->m);
        if (job->state == UnparkJob::Queued) {
            if (!cancel_if_queued) return;
            job->state = UnparkJob::Dropped;
            s.unpark.reset();
            return;
        }
        job->cv.wait(lock, [&] { return job->state == UnparkJob::Done; });
        out = job->out;  // a worker may be reading them too (made_whole_soon)
    }
    s.unpark.reset();
    s.sync();
    for (size_t i = 0; i < out.size() && i < s.meta.size(); ++i) {
        Slot::Meta& m = s.meta[i];
        if (out[i].isNull() || !job->records[i] || !m.parked || m.rec != job->records[i]) continue;
        s.images[static_cast<qsizetype>(i)] = out[i];
        m.clean_id = content_id(out[i]);
        m.parked = false;
    }
}

void FrameList::start_unpark(Slot& s) const {
    if (s.unpark) return;
    s.sync();
    auto job = std::make_shared<UnparkJob>();
    job->records.resize(s.meta.size());
    bool any = false;
    for (size_t i = 0; i < s.meta.size(); ++i)
        if (s.meta[i].parked) {
            job->records[i] = s.meta[i].rec;
            any = true;
        }
    if (!any) return;
    job->buffers = store_->buffers;
    job->finished = store_->finished;
    job->blank = store_->blank;
    job->helpers = store_->work_pool;
    s.unpark = job;
    store_->unpark_pool()->start([job] { job->run(); });
}

std::function<FrameList::MadeWhole()> FrameList::made_whole_soon(int fi) const {
    poll();
    const Slot& s = slot(fi);
    if (!s.unpark) return {};
    return [job = s.unpark] {
        MadeWhole made;
        std::unique_lock<std::mutex> lock(job->m);
        // A job dropped before it ran is not announced: look again now and then.
        auto ended = [&] { return job->state == UnparkJob::Done || job->state == UnparkJob::Dropped; };
        for (int i = 0; i < 400 && !ended(); ++i) job->cv.wait_for(lock, std::chrono::milliseconds(5), ended);
        if (job->state != UnparkJob::Done) return made;
        for (size_t i = 0; i < job->out.size() && i < job->records.size(); ++i)
            if (job->records[i] && !job->out[i].isNull()) made.emplace_back(job->records[i], job->out[i]);
        return made;
    };
}

void FrameList::make_whole(Slot& s, int only_layer) const {
    settle_unpark(s, true);
    s.sync();
    std::vector<ParkedRef> recs(s.meta.size());
    bool any = false;
    for (size_t i = 0; i < s.meta.size(); ++i) {
        if (!s.meta[i].parked || (only_layer >= 0 && static_cast<int>(i) != only_layer)) continue;
        recs[i] = s.meta[i].rec;
        any = true;
    }
    if (any) {
        std::vector<QImage> imgs = unpark_layers(recs, store_->work_pool, store_->buffers.get(), store_->blank);
        for (size_t i = 0; i < recs.size(); ++i) {
            if (!recs[i] || imgs[i].isNull()) continue;
            s.images[static_cast<qsizetype>(i)] = imgs[i];
            s.meta[i].clean_id = content_id(imgs[i]);
            s.meta[i].parked = false;
        }
    }
    // Only frames holding drawn layers are bounded: reading blank frames one
    // after another outside the window must not grow the touched list.
    if (!s.in_window && holds_whole(s)) {
        touch(s);
        enforce_touched();
    }
    if (any) note_whole();
}

void FrameList::park(Slot& s) const {
    if (s.unpark) {
        std::lock_guard<std::mutex> lock(s.unpark->m);
        s.unpark->abandoned = true;
        if (s.unpark->state == UnparkJob::Queued) s.unpark->state = UnparkJob::Dropped;
    }
    s.unpark.reset();
    s.sync();
    std::vector<QImage> dropped;
    for (size_t i = 0; i < s.meta.size(); ++i) {
        Slot::Meta& m = s.meta[i];
        QImage& img = s.images[static_cast<qsizetype>(i)];
        if (m.parked || img.isNull() || is_blank(img) || !ParkedLayer::parkable(img)) continue;
        if (!s.clean(i)) {
            m.rec = store_->park(img);
            m.clean_id = m.rec->id;
        }
        dropped.push_back(std::move(img));
        img = QImage();  // in place: a reference into the list stays valid
        m.parked = true;
    }
    store_->release(dropped);
    if (s.touched) {
        s.touched = false;
        std::erase(touched_, &s);
    }
}

void FrameList::touch(Slot& s) const {
    if (s.in_window) return;
    if (s.touched) std::erase(touched_, &s);
    s.touched = true;
    touched_.push_back(&s);
}

qint64 FrameList::frame_bytes(const Slot& s) const {
    qint64 n = 0;
    for (qsizetype i = 0; i < s.images.size(); ++i) {
        const size_t k = static_cast<size_t>(i);
        if (k < s.meta.size() && s.meta[k].parked) {
            const ParkedLayer& r = *s.meta[k].rec;
            if (!(r.ready() && r.blank())) n += r.whole_bytes();
        } else if (!s.images[i].isNull() && !is_blank(s.images[i])) {
            n += s.images[i].sizeInBytes();
        }
    }
    return n;
}

void FrameList::enforce_touched() const {
    auto whole_of = [this](const Slot* s) {
        qint64 n = 0;
        for (qsizetype i = 0; i < s->images.size(); ++i)
            if (!s->images[i].isNull() && !is_blank(s->images[i])) n += s->images[i].sizeInBytes();
        return n;
    };
    qint64 total = 0;
    for (const Slot* s : touched_) total += whole_of(s);
    for (size_t k = 0; touched_.size() > 1 && k < touched_.size() - 1 && total > store_->limits.touched_bytes;) {
        Slot* oldest = touched_[k];
        if (oldest == pinned_) {
            ++k;
            continue;
        }
        total -= whole_of(oldest);
        park(*oldest);  // leaves the list
    }
}

void FrameList::throttle() const {
    // Writers of many frames (merging cells, opening a project) produce
    // images faster than they are packed: wait for the packing to catch up.
    while (store_->account->pending.load() > store_->limits.pending_bytes)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void FrameList::note_whole() const { peak_whole_ = std::max(peak_whole_, whole_frames()); }

void FrameList::forget(Slot* s) {
    std::erase(window_, s);
    std::erase(touched_, s);
    if (pinned_ == s) pinned_ = nullptr;
    if (s->unpark) {
        std::lock_guard<std::mutex> lock(s->unpark->m);
        s->unpark->abandoned = true;
        if (s->unpark->state == UnparkJob::Queued) s->unpark->state = UnparkJob::Dropped;
    }
}

// ---- Access ----

int FrameList::layer_count(int fi) const { return static_cast<int>(slot(fi).images.size()); }

Frame FrameList::layers(int fi) const {
    poll();
    Slot& s = slot(fi);
    make_whole(s);
    Frame out = s.images;
    return out;
}

QImage FrameList::layer(int fi, int li) const {
    poll();
    Slot& s = slot(fi);
    make_whole(s, li);
    QImage out = s.images.at(li);
    return out;
}

void FrameList::set_layer(int fi, int li, const QImage& img) {
    poll();
    Slot& s = slot(fi);
    s.sync();
    s.images[li] = img;
    s.meta[static_cast<size_t>(li)].parked = false;  // `rec` stays: still clean if `img` is its image
    if (!s.in_window && !is_blank(img)) {
        touch(s);
        enforce_touched();
        throttle();
    }
}

void FrameList::set_layers(int fi, Frame f) {
    poll();
    Slot& s = slot(fi);
    if (s.unpark) {
        std::lock_guard<std::mutex> lock(s.unpark->m);
        s.unpark->abandoned = true;
        if (s.unpark->state == UnparkJob::Queued) s.unpark->state = UnparkJob::Dropped;
    }
    s.unpark.reset();
    s.images = std::move(f);
    s.sync();
    for (auto& m : s.meta) m.parked = false;
    if (!s.in_window) {
        touch(s);
        enforce_touched();
        throttle();
    }
}

void FrameList::set_parked_layer(int fi, int li, std::shared_ptr<ParkedLayer> rec) {
    poll();
    Slot& s = slot(fi);
    settle_unpark(s, true);
    s.sync();
    std::vector<QImage> dropped{std::move(s.images[li])};
    s.images[li] = QImage();
    Slot::Meta& m = s.meta[static_cast<size_t>(li)];
    m.clean_id = rec->id;
    m.rec = std::move(rec);
    m.parked = true;
    if (!dropped.front().isNull() && !is_blank(dropped.front())) store_->release(dropped);
    if (s.in_window || &s == pinned_) make_whole(s, li);
}

void FrameList::append_layer(int fi, const QImage& img) {
    Slot& s = slot(fi);
    s.sync();
    s.images.append(img);
    s.sync();
    if (!s.in_window && !is_blank(img)) {
        touch(s);
        enforce_touched();
        throttle();
    }
}

Frame& FrameList::live(int fi) {
    poll();
    Slot& s = slot(fi);
    pinned_ = &s;
    make_whole(s);
    return s.images;
}

const Frame& FrameList::live(int fi) const {
    poll();
    Slot& s = slot(fi);
    pinned_ = &s;
    make_whole(s);
    return s.images;
}

void FrameList::insert(int pos, Frame f) {
    pos = std::clamp(pos, 0, size());
    auto s = std::make_unique<Slot>();
    s->images = std::move(f);
    s->sync();
    // A frame of blank layers (a new frame, or one an open is about to
    // fill) holds nothing to bound: only frames with drawn layers join the
    // touched ones, so that inserting many frames stays linear.
    const bool whole = holds_whole(*s);
    Slot& ref = *s;
    slots_.insert(slots_.begin() + pos, std::move(s));
    if (!whole) return;
    touch(ref);
    enforce_touched();
    throttle();
    note_whole();
}

FrameId FrameList::frame_id(int fi) const { return valid(fi) ? slot(fi).id : 0; }

void FrameList::append(Frame f) { insert(size(), std::move(f)); }

void FrameList::duplicate(int fi, int pos) {
    if (!valid(fi)) return;
    poll();
    Slot& src = slot(fi);
    // A frame being made whole on a worker is settled first, so the copy
    // sees what the source holds now; a queued one is simply cancelled.
    settle_unpark(src, true);
    src.sync();
    auto s = std::make_unique<Slot>();
    s->images = src.images;
    s->meta = src.meta;
    const bool whole = holds_whole(*s);
    pos = std::clamp(pos, 0, size());
    Slot& ref = *s;
    slots_.insert(slots_.begin() + pos, std::move(s));
    if (whole) {
        touch(ref);
        enforce_touched();
    }
    note_whole();
}

void FrameList::remove(int fi) {
    if (!valid(fi)) return;
    forget(slots_[static_cast<size_t>(fi)].get());
    slots_.erase(slots_.begin() + fi);
}

void FrameList::move(int from, int to) {
    if (!valid(from)) return;
    to = std::clamp(to, 0, size() - 1);
    auto f = std::move(slots_[static_cast<size_t>(from)]);
    slots_.erase(slots_.begin() + from);
    slots_.insert(slots_.begin() + to, std::move(f));
}

bool is_permutation_of_size(const std::vector<int>& order, int n) {
    if (static_cast<int>(order.size()) != n) return false;
    std::vector<char> seen(order.size(), 0);
    for (int i : order) {
        if (i < 0 || i >= n || seen[static_cast<size_t>(i)]) return false;
        seen[static_cast<size_t>(i)] = 1;
    }
    return true;
}

bool FrameList::permute(const std::vector<int>& order) {
    if (!is_permutation_of_size(order, size())) return false;
    std::vector<std::unique_ptr<Slot>> next;
    next.reserve(slots_.size());
    int focus = focus_;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == focus_) focus = static_cast<int>(i);
        next.push_back(std::move(slots_[static_cast<size_t>(order[i])]));
    }
    slots_ = std::move(next);
    focus_ = focus;
    return true;
}

void FrameList::clear() {
    for (auto& s : slots_) forget(s.get());
    slots_.clear();
    window_.clear();
    touched_.clear();
    pinned_ = nullptr;
}

// ---- The window ----

void FrameList::set_focus(int fi) {
    poll();
    if (!valid(fi)) return;
    if (fi != focus_) direction_ = fi > focus_ ? 1 : -1;
    focus_ = fi;

    std::vector<Slot*> next{&slot(fi)};
    qint64 bytes = frame_bytes(slot(fi));
    for (int d : {-1, 1}) {
        if (!valid(fi + d)) continue;
        next.push_back(&slot(fi + d));
        bytes += frame_bytes(slot(fi + d));
    }
    for (int d : {2 * direction_, -2 * direction_}) {
        if (!valid(fi + d)) continue;
        const qint64 more = frame_bytes(slot(fi + d));
        if (bytes + more > store_->limits.window_bytes) continue;
        next.push_back(&slot(fi + d));
        bytes += more;
    }
    auto in_next = [&next](Slot* s) { return std::find(next.begin(), next.end(), s) != next.end(); };
    store_->buffers->hold_release(true);
    // Let go however this ends: making the frame whole may run out of memory.
    struct Release {
        LayerBuffers* b;
        ~Release() { b->hold_release(false); }
    } release{store_->buffers.get()};
    // Frames that leave go first, so their buffers serve the frames coming in.
    for (Slot* s : window_)
        if (!in_next(s)) {
            s->in_window = false;
            park(*s);
        }
    for (Slot* s : next) {
        if (s->touched) {
            s->touched = false;
            std::erase(touched_, s);
        }
        s->in_window = true;
    }
    window_ = next;
    pinned_ = next.front();
    make_whole(*next.front());  // throws when memory runs out: the frame stays parked
    store_->buffers->hold_release(false);
    for (size_t k = 1; k < next.size(); ++k) start_unpark(*next[k]);
    enforce_touched();
    note_whole();
}

void FrameList::park_outside_window() {
    poll();
    // Outside the window only touched frames hold whole layers (parking
    // drops a frame from them), so the rest need no visit: an open calls
    // this after every layer it stores.
    const std::vector<Slot*> touched = touched_;
    for (Slot* s : touched)
        if (!s->in_window && s != pinned_) park(*s);
}

void FrameList::wait_idle() const {
    for (const Slot* s : window_) {
        if (!s->unpark) continue;
        std::unique_lock<std::mutex> lock(s->unpark->m);
        s->unpark->cv.wait(lock, [&] {
            return s->unpark->state == UnparkJob::Done || s->unpark->state == UnparkJob::Dropped;
        });
    }
    store_->tasks.wait();
    for (const TaskGroup& a : adopted_) a.wait();
    store_->polled = -1;
    poll();  // install what arrived
}

// ---- Describing frames ----

FrameSnapshot FrameList::snapshot(int fi) const {
    poll();
    Slot& s = slot(fi);
    s.sync();
    FrameSnapshot out(s.meta.size());
    for (size_t i = 0; i < s.meta.size(); ++i) {
        const Slot::Meta& m = s.meta[i];
        StoredLayer& l = out[i];
        if (m.parked) {
            l.parked = m.rec;
            l.identity = m.rec->id;
            continue;
        }
        l.image = s.images[static_cast<qsizetype>(i)];
        if (s.clean(i)) {
            l.parked = m.rec;
            l.identity = m.rec->id;
        } else {
            l.identity = content_id(l.image);
        }
    }
    return out;
}

std::vector<ContentId> FrameList::identity(int fi) const {
    FrameSnapshot snap = snapshot(fi);
    std::vector<ContentId> out;
    out.reserve(snap.size());
    for (const StoredLayer& l : snap) out.push_back(l.identity);
    return out;
}

// ---- Figures ----

bool FrameList::is_parked(int fi, int li) const {
    const Slot& s = slot(fi);
    return static_cast<size_t>(li) < s.meta.size() && s.meta[static_cast<size_t>(li)].parked;
}

bool FrameList::holds_whole(const Slot& s) const {
    for (const QImage& img : s.images)
        if (!img.isNull() && !is_blank(img)) return true;
    return false;
}

int FrameList::whole_frames() const {
    int n = 0;
    for (const auto& s : slots_) n += holds_whole(*s);
    return n;
}

qint64 FrameList::parked_bytes() const {
    std::vector<const ParkedLayer*> seen;
    qint64 n = 0;
    for (const auto& s : slots_)
        for (const auto& m : s->meta) {
            if (!m.rec || std::find(seen.begin(), seen.end(), m.rec.get()) != seen.end()) continue;
            seen.push_back(m.rec.get());
            n += m.rec->packed_bytes();
        }
    return n;
}

std::weak_ptr<const LayerBuffers> FrameList::buffers() const { return store_->buffers; }

qint64 FrameList::whole_bytes() const {
    qint64 n = 0;
    for (const auto& s : slots_)
        for (const QImage& img : s->images)
            if (!img.isNull() && !is_blank(img)) n += img.sizeInBytes();
    return n;
}
