#pragma once
// The pictures playback shows: each frame's composite over the paper
// colour, composed on worker threads ahead of the playing frame.
//
// While one picture per frame fits in `budget` bytes, every frame is
// composed once, in playing order from the start frame, and kept until
// playback stops. A longer or larger animation keeps only a window: the
// frames playback will show next (as many as fit in `window_budget`, the
// picture on screen included); pictures behind the window are dropped and
// frames entering it are composed ahead, so memory stays bounded however
// many frames there are. The window's budget is smaller than the whole
// one, since what the workers read while composing (frames as stored, kept
// until their picture is done) comes on top of it.
//
// The workers are the program's pool (app/parallel.h), where the pictures
// go ahead of background work, since playback is waiting for them.
//
// The composer takes what it composes from the document on the
// user-interface thread (the frame as stored, which is never made whole,
// and the composite settings) and hands only values to its workers, so a
// picture under way is never touched by a later edit; playback ends before
// any frame or cell command runs.
#include <QColor>
#include <QHash>
#include <QImage>
#include <memory>
#include <vector>

#include "app/parallel.h"

class Canvas;

class PlayComposer {
public:
    static constexpr qint64 DEFAULT_BUDGET = qint64(1536) << 20;
    static constexpr qint64 DEFAULT_WINDOW_BUDGET = qint64(1024) << 20;

    PlayComposer(Canvas& canvas, qint64 budget = DEFAULT_BUDGET, qint64 window_budget = DEFAULT_WINDOW_BUDGET);
    ~PlayComposer();
    PlayComposer(const PlayComposer&) = delete;
    PlayComposer& operator=(const PlayComposer&) = delete;

    // Pictures held at once at most (ready or being composed).
    int capacity() const { return capacity_; }
    bool windowed() const { return windowed_; }

    // The picture of frame `fi`: the ready one, else the one a worker is
    // finishing (waited for), else composed here and now.
    QImage take(int fi);

    // `ahead` lists the frames playback will show, the one on screen first.
    // Keeps (or starts composing) as many of them as the capacity allows
    // and, in windowed mode, drops every other picture.
    void plan(const std::vector<int>& ahead);

    // Ready pictures by frame, for the document's play cache.
    QHash<int, QImage> ready() const;

    // Waits until no worker is composing (benchmarks and tests).
    // Destroying the composer gives up the pictures not started yet and
    // waits only for those under way.
    void wait_idle();

    // Figures: pictures held now, and the most held at once.
    int held() const;
    int peak_held() const;

    struct State;

private:
    void schedule(int fi);

    Canvas& canvas_;
    std::shared_ptr<State> state_;
    TaskGroup tasks_;
    int capacity_ = 1;
    bool windowed_ = false;
    QColor bg_;
};
