#pragma once
// Pictures at screen size of a frame other than the current one (the onion
// skin's neighbours), made from the frame as stored: whole layers are
// sampled as they are, parked ones band by band as each band is unpacked,
// so the frame is never made whole. The result is the picture the sampled
// paint composes from the whole frame (frame_parts, sampled through the
// screen map), pixel for pixel. The work runs on any thread; the parts are
// gathered on the interface thread.
#include <QSize>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "document/canvas.h"
#include "view/screen_sampling.h"
#include "view/tiled_picture.h"

class QThreadPool;

// The layers of frame_parts(c, frame), as stored.
struct StoredParts {
    struct Group {
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        std::vector<StoredLayer> layers;
        // A cell's group of several layers: the key of the view's picture at
        // screen size of that cell (view/plan_sources.h), which the build
        // makes as well; empty for the rough layer and lone layers.
        std::vector<qint64> picture_key;
    };
    std::vector<Group> groups;
    qint64 parked_bytes = 0;  // bytes of the parked layers when whole
};

// None when the frame cannot be drawn from its stored layers alone (hidden
// colour-pen colours mask the colour lines from whole layers).
std::optional<StoredParts> stored_frame_parts(Canvas& c, int fi);

// A picture under way or made.
struct OnionBuild {
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};  // memory ran out or a layer does not unpack
    TiledPicture picture;             // widget-sized, built over the map's shown part
    quint64 last_use = 0;             // the view's paint that last asked for it
    // Each layer as sampled on the way, by its stored identity: widget-sized,
    // in LAYER_FORMAT, transparent outside the shown part over the tiles that
    // meet it (what the view's own layer pictures hold there). The frame is
    // often the one shown next, whose layers the view then need not sample.
    std::vector<std::pair<ContentId, QImage>> layers;
    // The cells' pictures at screen size, by the groups' picture keys.
    std::vector<std::pair<std::vector<qint64>, TiledPicture>> pictures;
};

// Builds `out.picture` from `parts` through `map` for a widget of `widget`
// size, helped by the free threads of `pool`; sets `done` (and `failed`).
void build_onion_picture(const StoredParts& parts, const std::shared_ptr<const ScreenMap>& map,
                         const QSize& widget, OnionBuild& out, QThreadPool* pool);
