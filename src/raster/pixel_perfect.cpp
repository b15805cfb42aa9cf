#include "raster/pixel_perfect.h"

#include <cstdint>

#include "app/numeric.h"
#include "raster/line_raster.h"

QPoint round_to_dot(const QPointF& p) { return QPoint(round_half_even(p.x()), round_half_even(p.y())); }

namespace {

QPoint dot_of(const QPointF& p) { return round_to_dot(p); }
QPoint dot_of(const QPoint& p) { return p; }

// The dots seen so far, as bitmaps of 16 x 16 pixel tiles found through a
// small open-addressing table of tiles. A stroke's dots come in chains, so
// nearly every dot lands in the tile of the dot before and costs one bit
// test; the working set stays in the cache however long the stroke is, and
// the pass stays linear in practice, not just on paper (a node-based set
// allocates per dot and jumps all over memory).
class DotSet {
public:
    // Adds the dot; true when it was not in the set yet. The answer is data
    // (repeats come at random), so it is computed without a branch.
    __attribute__((always_inline)) bool insert(const QPoint& d) {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(d.x() >> TILE_SHIFT)) << 32) |
                             static_cast<uint32_t>(d.y() >> TILE_SHIFT);
        if (!has_last_ || key != last_key_) {
            last_tile_ = tile_of(key);
            last_key_ = key;
            has_last_ = true;
        }
        const unsigned bit = (static_cast<unsigned>(d.y() & TILE_MASK) << TILE_SHIFT) |
                             static_cast<unsigned>(d.x() & TILE_MASK);
        uint64_t& word = bits_[last_tile_ * TILE_WORDS + (bit >> 6)];
        const uint64_t m = uint64_t(1) << (bit & 63);
        const bool fresh = (word & m) == 0;
        word |= m;
        return fresh;
    }

private:
    static constexpr int TILE_SHIFT = 4;
    static constexpr int TILE_MASK = (1 << TILE_SHIFT) - 1;
    static constexpr size_t TILE_WORDS = (1u << (2 * TILE_SHIFT)) / 64;
    static constexpr uint32_t NONE = UINT32_MAX;
    struct Entry {
        uint64_t key = 0;
        uint32_t tile = NONE;
    };

    static size_t hash(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }

    // The tile's index, a new empty tile when it is not there yet; the
    // table doubles before it is half full.
    __attribute__((noinline)) size_t tile_of(uint64_t key) {
        if (2 * (tiles_ + 1) > table_.size()) grow();
        const size_t mask = table_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Entry& e = table_[i];
            if (e.tile == NONE) {
                e.key = key;
                e.tile = static_cast<uint32_t>(tiles_++);
                bits_.resize(tiles_ * TILE_WORDS, 0);
                return e.tile;
            }
            if (e.key == key) return e.tile;
        }
    }

    void grow() {
        std::vector<Entry> old = std::move(table_);
        table_.assign(old.empty() ? 64 : 2 * old.size(), Entry{});
        const size_t mask = table_.size() - 1;
        for (const Entry& e : old) {
            if (e.tile == NONE) continue;
            size_t i = hash(e.key) & mask;
            while (table_[i].tile != NONE) i = (i + 1) & mask;
            table_[i] = e;
        }
    }

    std::vector<Entry> table_;
    std::vector<uint64_t> bits_;
    size_t tiles_ = 0;
    bool has_last_ = false;
    uint64_t last_key_ = 0;
    size_t last_tile_ = 0;
};

// Computed without short-circuit branches: which dots are corners is data.
bool is_l_corner(const QPoint& p, const QPoint& c, const QPoint& n) {
    return ((p.x() == c.x()) & (c.y() == n.y())) | ((p.y() == c.y()) & (c.x() == n.x()));
}

// Two passes, each writing every dot and advancing the output by 0 or 1, so
// that the time does not depend on how well the branch predictor happens to
// know the stroke.
template <class Pt>
std::vector<QPoint> filter(const std::vector<Pt>& pts) {
    std::vector<QPoint> dots(pts.size());
    // Round and keep every dot's first occurrence only.
    DotSet seen;
    size_t m = 0;
    for (const Pt& p : pts) {
        const QPoint d = dot_of(p);
        dots[m] = d;
        m += seen.insert(d) ? 1 : 0;
    }
    dots.resize(m);
    if (m < 3) return dots;
    // Drop the L-corners, in place: the output never overtakes the dot being
    // judged. Each dot is compared with the last dot kept, not the one before
    // it in the list, so a dropped corner does not make its successor look
    // like one too.
    size_t k = 1;
    for (size_t i = 1; i + 1 < m; ++i) {
        const QPoint c = dots[i];
        const bool corner = is_l_corner(dots[k - 1], c, dots[i + 1]);
        dots[k] = c;
        k += corner ? 0 : 1;
    }
    dots[k++] = dots[m - 1];
    dots.resize(k);
    return dots;
}

template <class Pt>
std::vector<QPoint> expand(const std::vector<Pt>& pts) {
    std::vector<QPoint> out;
    if (pts.empty()) return out;
    QPoint prev = dot_of(pts.front());
    out.push_back(prev);
    for (size_t i = 1; i < pts.size(); ++i) {
        const QPoint cur = dot_of(pts[i]);
        if (cur != prev) {
            const std::vector<QPoint> line = _bresenham_interp(prev.x(), prev.y(), cur.x(), cur.y());
            out.insert(out.end(), line.begin() + 1, line.end());
        }
        prev = cur;
    }
    return out;
}

void fill_dots(QPainter& painter, const std::vector<QPoint>& dots, const QColor& color) {
    for (const QPoint& d : dots) painter.fillRect(QRect(d.x(), d.y(), 1, 1), color);
}

}  // namespace

std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPointF>& pts) { return filter(pts); }
std::vector<QPoint> _pixel_perfect_filter(const std::vector<QPoint>& pts) { return filter(pts); }

std::vector<QPoint> _pp_expand_pts(const std::vector<QPointF>& raw_pts) { return expand(raw_pts); }
std::vector<QPoint> _pp_expand_pts(const std::vector<QPoint>& raw_pts) { return expand(raw_pts); }

void _draw_pixel_perfect(QPainter& painter, const std::vector<QPointF>& pts, const QColor& color) {
    fill_dots(painter, _pixel_perfect_filter(_pp_expand_pts(pts)), color);
}

void _draw_pixel_perfect(QPainter& painter, const std::vector<QPoint>& pts, const QColor& color) {
    fill_dots(painter, _pixel_perfect_filter(_pp_expand_pts(pts)), color);
}
