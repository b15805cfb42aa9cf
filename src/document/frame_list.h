#pragma once
// The frames of the document: each frame a list of layer images indexed by
// global layer index.
//
// Every access to a frame's layers goes through this class, and it keeps
// memory proportional to what is drawn rather than to canvas size x frames
// x layers:
//  - the frame in focus (the document's current frame) and its neighbours
//    (1 before and after, and 2 before and after while they fit in
//    `Limits::window_bytes`) are kept whole;
//  - every other frame is parked: each layer packed in memory on worker
//    threads (parked_layer.h) and made whole again when something reads it.
//    A few frames read or written outside the window stay whole (the most
//    recently used first, up to `Limits::touched_bytes`) so that a reader
//    that comes back, such as the onion skin, gets the same images again;
//  - blank layers are the document's shared blank and cost nothing.
// Reading a parked layer gives exactly the pixels that were parked.
//
// The operations:
//  - layers(fi) / layer(fi, li) return shallow copies (cheap, implicitly
//    shared); writing into them does not reach the document;
//  - set_layer / set_layers store images back;
//  - live(fi) gives the list itself (made whole), for the current frame
//    only (the document's current_layers); reading other frames does not
//    park it, but hold the reference no longer than the operation at hand:
//    a frame change may park the frame, which leaves null images in the
//    list;
//  - snapshot(fi) and identity(fi) describe a frame without making it
//    whole (undo snapshots, prefetch on worker threads).
// Making a frame whole when memory runs out throws std::bad_alloc from the
// access and leaves the frame parked (its data intact); on a worker (the
// neighbours made whole ahead) the work is dropped and reported.
//
// User-interface thread only; the packing and unpacking run on workers.
#include <QImage>
#include <QList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/content_id.h"
#include "document/parked_layer.h"

class QThreadPool;
struct UnparkJob;

using Frame = QList<QImage>;

// Who a frame is, apart from what it holds and where it stands: a number
// no other frame of any document gets. Moves and writes keep it; an
// inserted, duplicated, appended or opened frame gets a new one.
using FrameId = qint64;

// One layer of a frame as stored: the whole image, or its parked record
// (which a worker can read rows from, or make whole).
struct StoredLayer {
    QImage image;       // null when parked
    ParkedRef parked;   // set when parked
    ContentId identity = 0;  // content identity, see FrameList::identity
};
using FrameSnapshot = std::vector<StoredLayer>;

// True when `order` holds each index 0..n-1 exactly once.
bool is_permutation_of_size(const std::vector<int>& order, int n);

class FrameList {
public:
    struct Limits {
        qint64 window_bytes = qint64(1) << 30;   // neighbours 2 away are whole while the window fits
        qint64 touched_bytes = qint64(256) << 20;  // whole frames outside the window (at least one)
        qint64 pending_bytes = qint64(512) << 20;  // bulk writers wait while more waits for packing
        int buffer_layers = 16;                    // idle pixel buffers kept for reuse
    };

    FrameList();
    ~FrameList();
    FrameList(const FrameList&) = delete;
    FrameList& operator=(const FrameList&) = delete;
    // Takes the other list's frames and storage (its blank and its packed
    // layers); this list keeps its worker threads and limits.
    FrameList(FrameList&& other) noexcept;
    FrameList& operator=(FrameList&& other) noexcept;
    // An empty list with the worker threads and limits of `other`, to build
    // frames in before they replace the document's (a project being opened).
    static FrameList like(const FrameList& other);

    int size() const { return static_cast<int>(slots_.size()); }
    bool empty() const { return slots_.empty(); }
    bool valid(int fi) const { return fi >= 0 && fi < size(); }

    // Number of layer images frame `fi` holds (frames may differ).
    int layer_count(int fi) const;
    // The frame's identity; 0 for a position that holds none.
    FrameId frame_id(int fi) const;
    bool has_layer(int fi, int li) const { return li >= 0 && li < layer_count(fi); }

    Frame layers(int fi) const;
    QImage layer(int fi, int li) const;

    void set_layer(int fi, int li, const QImage& img);
    void set_layers(int fi, Frame f);
    // Stores `rec` (finished) as layer `li` of frame `fi`, parked as it is:
    // for writers that pack pictures themselves (an open packs layers as it
    // decodes them; an import packs only what changed between frames). A
    // frame in the window has the layer made whole.
    void set_parked_layer(int fi, int li, std::shared_ptr<ParkedLayer> rec);
    // Appends `img` to frame `fi` (used to pad frames to the required size).
    void append_layer(int fi, const QImage& img);

    Frame& live(int fi);
    const Frame& live(int fi) const;

    // A position past the end appends; a negative one inserts at the front.
    void insert(int pos, Frame f);
    void append(Frame f);
    void remove(int fi);
    // Inserts at `pos` (as insert) a frame holding the same layers as frame
    // `fi`, as stored: whole layers as shallow copies, parked ones sharing
    // their records, so nothing is made whole. The two frames stay
    // independent: a write to either detaches that frame's image only.
    void duplicate(int fi, int pos);
    // Moves frame `fi` so that it ends at position `to` (clamped).
    void move(int from, int to);
    // Reorders the frames: frame order[i] (an old index) ends at position i.
    // Frames move as stored, so nothing parked is made whole; the focus
    // follows its frame. Returns false and changes nothing unless `order`
    // holds every index of the list exactly once.
    bool permute(const std::vector<int>& order);
    void clear();

    // ---- Storage ----
    // The document's shared transparent layer: layers that are it are never
    // packed, and parked layers found all zero come back as it.
    void set_blank(const QImage& blank);
    QImage blank() const;
    // Threads that help make frames whole (the program's pool when none is
    // set); the packing runs as background tasks of the program's pool.
    void set_work_pool(QThreadPool* pool);
    void set_limits(const Limits& limits);
    const Limits& limits() const;

    // Makes frame `fi` the focus: it is made whole now, its neighbours in
    // the window are made whole on worker threads, and frames that leave
    // the window are parked on worker threads.
    void set_focus(int fi);
    int focus() const { return focus_; }

    // The frame as stored, without making anything whole.
    FrameSnapshot snapshot(int fi) const;
    // Per layer, a content identity (app/content_id.h) that survives
    // parking: the image's own while it is whole and changed since it was
    // last parked or made whole, else the one it had when parked; any write
    // gives a new one. Never makes anything whole.
    std::vector<ContentId> identity(int fi) const;

    // For a worker: waits (a couple of seconds at most) until the making
    // whole of frame `fi` under way on the workers now ends, and gives each
    // parked record it made whole with its image; empty when it was dropped
    // or took too long. Null when nothing of the frame is being made whole.
    using MadeWhole = std::vector<std::pair<ParkedRef, QImage>>;
    std::function<MadeWhole()> made_whole_soon(int fi) const;
    // Parks every frame outside the window now (on workers).
    void park_outside_window();
    // Waits until every packing and unpacking under way is done, and installs
    // the frames made whole meanwhile.
    void wait_idle() const;

    // ---- Figures (benchmarks and tests) ----
    bool is_parked(int fi, int li) const;
    int whole_frames() const;    // frames with at least one whole non-blank layer
    int peak_whole_frames() const { return peak_whole_; }
    void reset_peak_whole() { peak_whole_ = whole_frames(); }
    qint64 parked_bytes() const;  // packed bytes of the records frames hold (waits)
    qint64 whole_bytes() const;   // bytes of whole non-blank layers
    std::weak_ptr<const LayerBuffers> buffers() const;  // the storage's idle and lent pixel buffers

    struct Store;  // settings and threads, shared by lists made alike

private:
    struct Slot;
    Slot& slot(int fi) const { return *slots_[static_cast<size_t>(fi)]; }
    bool is_blank(const QImage& img) const;
    bool holds_whole(const Slot& s) const;  // a whole layer that is not the blank
    void poll() const;
    void make_whole(Slot& s, int only_layer = -1) const;
    void park(Slot& s) const;
    void touch(Slot& s) const;
    void enforce_touched() const;
    void throttle() const;
    void start_unpark(Slot& s) const;
    void settle_unpark(Slot& s, bool cancel_if_queued) const;
    qint64 frame_bytes(const Slot& s) const;
    void note_whole() const;
    void forget(Slot* s);

    std::shared_ptr<Store> store_;
    std::vector<TaskGroup> adopted_;  // packing of stores let go, which may still run
    std::vector<std::unique_ptr<Slot>> slots_;
    int focus_ = 0;
    int direction_ = 1;
    mutable std::vector<Slot*> window_;
    mutable std::vector<Slot*> touched_;  // least recent first
    mutable Slot* pinned_ = nullptr;      // the frame live() last handed out: never parked by reads elsewhere
    mutable int peak_whole_ = 0;
};
