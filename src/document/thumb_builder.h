#pragma once
// Thumbnails made on the program's workers, off the interface thread's path
// of a step, a stroke, an open or a scroll.
//
// The interface thread orders the pictures one frame still needs, each
// under the content key it is to show and with its source (a RowComposer
// over the frame as stored: shallow copies and parked records, nothing the
// document changes in place); a frame's pictures are area-scaled in one
// pass over its rows, and each finished one comes back to `on_ready` on the
// interface thread. A result is only ever handed out under the key it was
// ordered with, so a picture made from layers that have changed since can
// never pass for the new content.
//
// Orders of frames the caller no longer shows are dropped: queued ones at
// once, running ones at their next band of rows.
#include <QObject>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

#include "document/frame_composite.h"

class QTimer;

class ThumbBuilder : public QObject {
    Q_OBJECT
public:
    using Key = std::vector<qint64>;
    struct Picture {
        Key key;
        RowComposer source;
        QSize size;
    };

    // At most `max_running` frames are made at once, each helped by at most
    // `helpers` more threads, so the frame storage and the view's own work
    // always find threads free.
    explicit ThumbBuilder(QObject* parent = nullptr, int max_running = 2, int helpers = 1);
    ~ThumbBuilder() override;

    // Runs on the interface thread with every finished picture and the
    // frame it was ordered for.
    std::function<void(int fi, const Key&, const QImage&)> on_ready;

    // The pictures one frame's places want now and lack.
    struct FrameOrder {
        int fi = 0;
        std::vector<Picture> pictures;
        int rank = 0;
    };
    // Orders each frame's pictures, replacing what was queued for it: a
    // queued picture its frame no longer lists is dropped (no place wants
    // it any more: a layer shown again, a stroke undone), and pictures
    // already queued or being made are left to that order. Frames ordered
    // together drop first, so that a picture one of them no longer wants
    // and another does (frames of the same content) stays ordered. Pictures
    // of one frame queued together are made in one pass over its layers.
    // Lower `rank`s are made first (the latest rank given for a frame
    // counts). Pictures being made are left to finish.
    void order(std::vector<FrameOrder> frames);
    void order(int fi, std::vector<Picture> pictures, int rank);
    // Whether `key` is queued or being made.
    bool ordered(const Key& key) const;
    // Drops the orders of frames outside [f0, f1].
    void keep_frames(int f0, int f1);
    // The frame the view is on. When it changes, every order is dropped and
    // none is taken until it has stayed put for `QUIET_MS`; then
    // `on_resume` runs, for the caller to order what it still shows. While
    // a step key is held the frame storage so has the pool, and the frames'
    // layers, to itself.
    void set_focus(int fi);
    static constexpr int QUIET_MS = 150;
    std::function<void()> on_resume;
    // Waits until nothing is queued or being made, handing out the results
    // as they come (tests and benchmarks).
    void wait_idle();
    bool idle() const;
    // Pictures made so far, and orders dropped unfinished.
    int built() const;
    int dropped() const;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    QTimer* _resume;  // ends a quiet spell
};
