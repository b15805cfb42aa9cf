#pragma once
// The frames of the document: each frame a list of layer images indexed by
// global layer index.
//
// Every access to a frame's layers goes through this class. Frames away from
// the current one may later be kept in another form (packed in memory), so:
//  - layers(fi) / layer(fi, li) return shallow copies (cheap, implicitly
//    shared); writing into them does not reach the document;
//  - set_layer / set_layers store images back;
//  - live(fi) gives the list itself, for the current frame only (the
//    document's current_layers); hold the reference no longer than the
//    operation at hand, since inserting or removing frames may move storage.
#include <QImage>
#include <QList>
#include <algorithm>
#include <memory>
#include <vector>

using Frame = QList<QImage>;

class FrameList {
public:
    int size() const { return static_cast<int>(frames_.size()); }
    bool empty() const { return frames_.empty(); }
    bool valid(int fi) const { return fi >= 0 && fi < size(); }

    // Number of layer images frame `fi` holds (frames may differ).
    int layer_count(int fi) const { return static_cast<int>(frames_[ix(fi)]->size()); }
    bool has_layer(int fi, int li) const { return li >= 0 && li < layer_count(fi); }

    Frame layers(int fi) const { return *frames_[ix(fi)]; }
    QImage layer(int fi, int li) const { return frames_[ix(fi)]->at(li); }

    void set_layer(int fi, int li, const QImage& img) { (*frames_[ix(fi)])[li] = img; }
    void set_layers(int fi, Frame f) { *frames_[ix(fi)] = std::move(f); }
    // Appends `img` to frame `fi` (used to pad frames to the required size).
    void append_layer(int fi, const QImage& img) { frames_[ix(fi)]->append(img); }

    Frame& live(int fi) { return *frames_[ix(fi)]; }
    const Frame& live(int fi) const { return *frames_[ix(fi)]; }

    // A position past the end appends; a negative one inserts at the front.
    void insert(int pos, Frame f) {
        pos = std::clamp(pos, 0, size());
        frames_.insert(frames_.begin() + pos, std::make_unique<Frame>(std::move(f)));
    }
    void append(Frame f) { frames_.push_back(std::make_unique<Frame>(std::move(f))); }
    void remove(int fi) {
        if (valid(fi)) frames_.erase(frames_.begin() + fi);
    }
    // Moves frame `from` so that it ends at position `to` (clamped).
    void move(int from, int to) {
        if (!valid(from)) return;
        to = std::clamp(to, 0, size() - 1);
        auto f = std::move(frames_[ix(from)]);
        frames_.erase(frames_.begin() + from);
        frames_.insert(frames_.begin() + to, std::move(f));
    }
    void clear() { frames_.clear(); }

private:
    static size_t ix(int fi) { return static_cast<size_t>(fi); }
    // Boxed so that live() references survive inserts elsewhere in the list.
    std::vector<std::unique_ptr<Frame>> frames_;
};
