// Frame storage: layers parked in memory and made whole again, through
// every access path of the document; blank layers; undo across parking;
// frame and cell changes while frames are parked; walkers of all frames.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>

#include "document/color_pen_mask.h"
#include "document/frame_composite.h"
#include "document/parked_layer.h"
#include "frame_storage_fixture.h"

namespace {

// ---- One layer parked and back ----

struct LayerCase {
    const char* what;
    int w, h, kind;
    QImage::Format format;
};

class ParkedLayerRoundTrip : public ::testing::TestWithParam<LayerCase> {};

TEST_P(ParkedLayerRoundTrip, GivesBackExactlyTheBytesParked) {
    const LayerCase& p = GetParam();
    QImage img = storage_content(p.w, p.h, 7, p.kind);
    if (p.format != LAYER_FORMAT) {
        // Straight alpha keeps a colour under alpha 0: it must survive too.
        img = img.convertToFormat(p.format);
        reinterpret_cast<quint32*>(img.scanLine(0))[0] = 0x00ff8040u;
    }
    const QImage before = deep(img);
    QThreadPool pool;
    const TaskGroup packing;
    for (const TaskGroup* on : {static_cast<const TaskGroup*>(nullptr), &packing}) {
        auto rec = ParkedLayer::park(img, on);
        rec->wait();
        EXPECT_EQ(rec->blank(), p.kind == 3) << p.what;
        EXPECT_EQ(rec->id, content_id(img));
        auto buffers = LayerBuffers::create(size_t(1) << 30);
        for (int round = 0; round < 2; ++round) {  // a fresh buffer, then a reused one
            const QImage back = unpark_layers({rec}, &pool, buffers.get(), QImage()).front();
            EXPECT_TRUE(bytes_equal(back, before)) << p.what << " round " << round;
        }
        // A few rows from the middle, across band edges.
        const int y0 = p.h / 3, rows = std::max(1, p.h / 2);
        QImage part(p.w, rows, p.format);
        ASSERT_TRUE(rec->read_rows(y0, rows, part.bits(), part.bytesPerLine()));
        for (int y = 0; y < rows; ++y)
            EXPECT_EQ(memcmp(part.constScanLine(y), before.constScanLine(y0 + y), size_t(p.w) * 4), 0) << p.what;
        EXPECT_FALSE(rec->read_rows(p.h - 1, 2, part.bits(), part.bytesPerLine()));
    }
}

// Fed a band at a time (as an open decodes), a layer parks as park() parks
// it: the same bytes back, the same zero bands, a finished record.
TEST_P(ParkedLayerRoundTrip, WrittenBandByBandParksTheSame) {
    const LayerCase& p = GetParam();
    QImage img = storage_content(p.w, p.h, 7, p.kind).convertToFormat(p.format);
    const auto parked = ParkedLayer::park(img, nullptr);
    ParkedLayerWriter writer(p.w, p.h, p.format);
    QImage band(p.w, writer.band_rows(), p.format);  // rows end to end, as a decoder hands them
    for (int y0 = 0; y0 < p.h; y0 += writer.band_rows()) {
        EXPECT_EQ(writer.finish(), nullptr);  // not before the last band
        const int rows = std::min(writer.band_rows(), p.h - y0);
        for (int y = 0; y < rows; ++y) std::memcpy(band.scanLine(y), img.constScanLine(y0 + y), size_t(p.w) * 4);
        writer.put_band(band.constBits());
    }
    EXPECT_EQ(writer.blank(), p.kind == 3) << p.what;
    const auto rec = writer.finish();
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->ready());
    EXPECT_EQ(rec->blank(), parked->blank());
    EXPECT_NE(rec->id, parked->id);
    EXPECT_EQ(rec->format, p.format);
    ASSERT_EQ(rec->band_count(), parked->band_count());
    for (int b = 0; b < rec->band_count(); ++b) EXPECT_EQ(rec->band(b).block < 0, parked->band(b).block < 0) << b;
    EXPECT_EQ(rec->packed_bytes(), parked->packed_bytes());
    QThreadPool pool;
    const QImage back = unpark_layers({rec}, &pool, nullptr, QImage()).front();
    EXPECT_TRUE(bytes_equal(back, img)) << p.what;
}

INSTANTIATE_TEST_SUITE_P(
    Layers, ParkedLayerRoundTrip,
    ::testing::Values(LayerCase{"opaque 1x1", 1, 1, 0, LAYER_FORMAT}, LayerCase{"opaque 3x1", 3, 1, 0, LAYER_FORMAT},
                      LayerCase{"semi 17x5", 17, 5, 1, LAYER_FORMAT},
                      LayerCase{"semi many bands", 130, 300, 1, LAYER_FORMAT},
                      LayerCase{"mixed wide", 2000, 40, 2, LAYER_FORMAT},
                      LayerCase{"blank", 64, 600, 3, LAYER_FORMAT},
                      LayerCase{"straight alpha", 33, 70, 1, QImage::Format_ARGB32}),
    [](const auto& info) {
        std::string s;
        for (const char* c = info.param.what; *c; ++c) s += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return s;
    });

TEST(FrameStorage, ARecordStillPackingIsReadWithoutWaiting) {
    // Background tasks held until released below, more than may run at
    // once: the packing waits in the queue behind them.
    TaskGroup stalled;
    QSemaphore hold;
    const int holders = work_pool()->maxThreadCount();
    for (int k = 0; k < holders; ++k) stalled.start([&hold] { hold.acquire(); });
    QImage img = storage_content(40, 30, 3, 1);
    const QImage before = deep(img);
    auto rec = ParkedLayer::park(img, &stalled);
    EXPECT_FALSE(rec->ready());
    EXPECT_TRUE(bytes_equal(unpark_layers({rec}, nullptr, nullptr, QImage()).front(), before));
    QImage rows(40, 4, LAYER_FORMAT);
    ASSERT_TRUE(rec->read_rows(10, 4, rows.bits(), rows.bytesPerLine()));
    EXPECT_EQ(memcmp(rows.constScanLine(0), before.constScanLine(10), 160), 0);
    hold.release(holders);
    stalled.wait();
    EXPECT_TRUE(rec->ready());
    EXPECT_TRUE(rec->pending_source().isNull());  // the source is let go once packed
}

// A record packed from the rows that changed since a base record, each
// made from the one before as an import of an animation does: it gives back
// exactly the new picture, whether the rows lie inside one band, across a
// band edge, turn a band transparent, cover everything or nothing; a base
// still packing is waited for; no base, or one of another size, packs every
// row.
TEST(FrameStorage, ARecordPackedFromItsChangedRowsGivesTheWholePicture) {
    const int w = 600, h = 200;  // bands of 27 rows
    struct Step {
        const char* what;
        int y0, y1;
        int kind;  // of the new rows' content; 3: transparent
    };
    const Step steps[] = {
        {"first, every row", 0, h, 1}, {"inside one band", 30, 34, 0}, {"across a band edge", 50, 60, 1},
        {"a band made transparent", 0, 27, 3}, {"no row", 90, 90, 0}, {"every row", 0, h, 2},
        {"all transparent", 0, h, 3},
    };
    QImage picture = storage_content(w, h, 77, 0);
    const TaskGroup packing;
    std::shared_ptr<ParkedLayer> rec = ParkedLayer::park(picture, &packing);
    quint32 seed = 1;
    for (const Step& st : steps) {
        const QImage rows = storage_content(w, std::max(1, st.y1 - st.y0), seed++, st.kind);
        for (int y = st.y0; y < st.y1; ++y) memcpy(picture.scanLine(y), rows.constScanLine(y - st.y0), size_t(w) * 4);
        const QImage before = deep(picture);
        rec = ParkedLayer::park_rows(rec.get(), picture, st.y0, st.y1, new_content_id());
        ASSERT_TRUE(rec->ready()) << st.what;
        EXPECT_TRUE(rec->pending_source().isNull()) << st.what;  // nothing of the picture is kept
        picture.fill(0x12345678u);  // the caller's picture may change at once
        EXPECT_TRUE(bytes_equal(unpark_layers({rec}, nullptr, nullptr, QImage()).front(), before)) << st.what;
        EXPECT_EQ(rec->blank(), std::string(st.what) == "all transparent") << st.what;
        memcpy(picture.bits(), before.constBits(), size_t(before.sizeInBytes()));
    }
    const QImage other = storage_content(w, h + 1, 99, 0);
    for (const ParkedLayer* base : {static_cast<const ParkedLayer*>(rec.get()), static_cast<const ParkedLayer*>(nullptr)}) {
        auto fresh = ParkedLayer::park_rows(base, other, 5, 6, new_content_id());
        EXPECT_TRUE(bytes_equal(unpark_layers({fresh}, nullptr, nullptr, QImage()).front(), other));
    }
}

// ---- A document's frames ----

void expect_frame(Canvas& c, const StorageDoc& d, int fi, int expect_fi, const char* how) {
    const Frame f = c.frames.layers(fi);
    ASSERT_EQ(f.size(), static_cast<qsizetype>(d.expect[static_cast<size_t>(expect_fi)].size())) << how;
    for (qsizetype li = 0; li < f.size(); ++li)
        EXPECT_TRUE(bytes_equal(f[li], d.expect[static_cast<size_t>(expect_fi)][static_cast<size_t>(li)]))
            << how << ": frame " << fi << " layer " << li;
}

TEST(FrameStorage, FramesAwayFromTheCurrentOneArePacked) {
    StorageDoc d = storage_doc(48, 40, 12);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    // The window: the current frame and two on each side; frame 0 has no
    // frame before it.
    for (int fi = 0; fi < 12; ++fi)
        EXPECT_EQ(c.frames.is_parked(fi, LAYER_LINE), fi > 2) << fi;
    EXPECT_FALSE(c.frames.is_parked(5, LAYER_ROUGH));  // blank: the shared image itself
    EXPECT_GT(c.frames.parked_bytes(), 0);
    EXPECT_LT(c.frames.whole_frames(), 4);
}

TEST(FrameStorage, EveryAccessPathReadsWhatWasParked) {
    StorageDoc d = storage_doc(48, 40, 12);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);

    // layer() of one layer, then layers() of the whole frame.
    for (int li = 0; li < c.frames.layer_count(6); ++li)
        EXPECT_TRUE(bytes_equal(c.frames.layer(6, li), d.expect[6][static_cast<size_t>(li)])) << li;
    expect_frame(c, d, 7, 7, "layers()");
    // The live list, through the current frame set by hand and by go_to_frame.
    c.current_frame = 9;
    const Frame live = c.current_layers();
    for (qsizetype li = 0; li < live.size(); ++li)
        EXPECT_TRUE(bytes_equal(live[li], d.expect[9][static_cast<size_t>(li)]));
    c.go_to_frame(11);
    c.current_layer = LAYER_LINE;
    EXPECT_TRUE(bytes_equal(c.active_layer(), d.expect[11][LAYER_LINE]));

    // A parked frame composed band by band equals its whole composite.
    c.frames.park_outside_window();
    settle_storage(c);
    ASSERT_TRUE(c.frames.is_parked(4, LAYER_LINE));
    const FrameSnapshot snap = c.frames.snapshot(4);
    auto mask = [](const QImage& img) { return img; };
    const QImage banded = compose_frame(c._composite_params(), snap, mask, c.work_pool());
    EXPECT_TRUE(c.frames.is_parked(4, LAYER_LINE));  // composing made nothing whole
    const QImage whole = compose_frame(c._composite_params(), c.frames.layers(4), mask, c.work_pool());
    EXPECT_TRUE(bytes_equal(banded, whole));

    // Hidden colour-pen colours mask a parked colour line band by band.
    QImage colour = make_blank_layer(48, 40);
    colour.fill(QColor(0, 0, 255));
    c.frames.set_layer(3, LAYER_COLOR, colour);
    c.frames.park_outside_window();
    settle_storage(c);
    c.color_pen_hidden_colors = {QStringLiteral("#0000ff")};
    const QSet<QString> hidden = c.color_pen_hidden_colors;
    auto masked = [&](const QImage& img) { return color_pen_masked(img, hidden); };
    EXPECT_TRUE(bytes_equal(compose_frame(c._composite_params(), c.frames.snapshot(3), masked),
                            compose_frame(c._composite_params(), c.frames.layers(3), masked)));
}

TEST(FrameStorage, IdentitySurvivesParkingAndChangesWithAWrite) {
    StorageDoc d = storage_doc(32, 24, 10);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    const std::vector<qint64> before = c.frames.identity(8);
    c.frames.park_outside_window();
    settle_storage(c);
    EXPECT_EQ(c.frames.identity(8), before);
    c.frames.layers(8);  // made whole again
    EXPECT_EQ(c.frames.identity(8), before);
    put_px(c, 8, LAYER_LINE, 1, 1, Qt::red);
    const std::vector<qint64> after = c.frames.identity(8);
    EXPECT_NE(after[LAYER_LINE], before[LAYER_LINE]);
    EXPECT_EQ(after[LAYER_COLOR], before[LAYER_COLOR]);
}

TEST(FrameStorage, BlankLayersCostNothingAndComeBackAsTheSharedBlank) {
    Canvas c(64, 64);
    c.frames.set_limits(tight_limits());
    grow_frames(c, 10);
    // Painted and wiped again: transparent, but an image of its own.
    QImage wiped = c._blank_layer();
    wiped.setPixelColor(3, 3, Qt::red);
    wiped.fill(Qt::transparent);
    c.frames.set_layer(8, LAYER_LINE, wiped);
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    EXPECT_TRUE(c.frames.is_parked(8, LAYER_LINE));
    // Nothing but the band tables is kept for the whole document.
    EXPECT_LT(c.frames.parked_bytes(), 4096);
    const qint64 blank = c._blank_layer().cacheKey();
    for (int fi : {7, 8})
        for (const QImage& img : c.frames.layers(fi)) EXPECT_EQ(img.cacheKey(), blank) << fi;
}

TEST(FrameStorage, UndoAndRedoOnAFrameParkedInBetween) {
    StorageDoc d = storage_doc(40, 30, 12);
    Canvas& c = *d.c;
    c.go_to_frame(2);
    c.current_layer = LAYER_LINE;
    c._push_undo();
    c.active_layer().fill(Qt::green);
    QImage edited = deep(c.active_layer());
    // Away and back: the edited frame is packed and made whole again.
    c.go_to_frame(10);
    settle_storage(c);
    EXPECT_TRUE(c.frames.is_parked(2, LAYER_LINE));
    c.go_to_frame(2);
    c.undo();
    EXPECT_TRUE(bytes_equal(c.frames.layer(2, LAYER_LINE), d.expect[2][LAYER_LINE]));
    EXPECT_TRUE(bytes_equal(c.frames.layer(2, LAYER_COLOR), d.expect[2][LAYER_COLOR]));
    c.go_to_frame(10);
    settle_storage(c);
    c.go_to_frame(2);
    c.redo();
    EXPECT_TRUE(bytes_equal(c.frames.layer(2, LAYER_LINE), edited));
    c.undo();
    EXPECT_TRUE(bytes_equal(c.frames.layer(2, LAYER_LINE), d.expect[2][LAYER_LINE]));
}

TEST(FrameStorage, AllFramesUndoMakesNoFrameWholeAndRestoresParkedFrames) {
    StorageDoc d = storage_doc(40, 30, 14);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    c.frames.reset_peak_whole();
    const int whole = c.frames.whole_frames();
    c._push_undo_all_frames();
    EXPECT_EQ(c.frames.peak_whole_frames(), whole);
    // The snapshots of parked frames are what the frames held.
    c.packer().wait_all();
    for (int fi : {0, 9, 13}) {
        const Frame back = c._decompress_layers(c.undo_stack[static_cast<size_t>(fi)].back());
        for (qsizetype li = 0; li < back.size(); ++li)
            EXPECT_TRUE(bytes_equal(back[li].convertToFormat(LAYER_FORMAT), d.expect[static_cast<size_t>(fi)][static_cast<size_t>(li)]))
                << fi << " " << li;
    }
    // Removing cell B blanks its slots everywhere; undo on a frame that was
    // parked all along brings them back.
    c._remove_cell(1);
    c.go_to_frame(9);
    EXPECT_EQ(c.frames.layer(9, 6).cacheKey(), c._blank_layer().cacheKey());
    c.undo();
    EXPECT_TRUE(bytes_equal(c.frames.layer(9, 6), d.expect[9][6]));
}

TEST(FrameStorage, FrameCountChangesWhileFramesAreParked) {
    StorageDoc d = storage_doc(36, 20, 12);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    // Where each original frame ends up.
    std::vector<int> order(12);
    for (int i = 0; i < 12; ++i) order[static_cast<size_t>(i)] = i;

    Frame fresh = c._blank_frame();
    fresh[LAYER_LINE] = storage_content(36, 20, 999, 0);
    const QImage fresh_line = deep(fresh[LAYER_LINE]);
    c.frames.insert(4, fresh);
    order.insert(order.begin() + 4, -1);
    c.frames.remove(8);
    order.erase(order.begin() + 8);
    c.frames.move(10, 1);
    const int moved = order[10];
    order.erase(order.begin() + 10);
    order.insert(order.begin() + 1, moved);
    c.frames.park_outside_window();
    settle_storage(c);

    ASSERT_EQ(c.frames.size(), 12);
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const int from = order[static_cast<size_t>(fi)];
        if (from < 0) {
            EXPECT_TRUE(bytes_equal(c.frames.layer(fi, LAYER_LINE), fresh_line));
            continue;
        }
        expect_frame(c, d, fi, from, "after insert, remove and move");
    }
    // Stepping through all of them reads the same.
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        c.go_to_frame(fi);
        const int from = order[static_cast<size_t>(fi)];
        if (from >= 0)
            EXPECT_TRUE(bytes_equal(c.current_layers()[LAYER_COLOR], d.expect[static_cast<size_t>(from)][LAYER_COLOR]));
    }
}

TEST(FrameStorage, PermutingMovesParkedFramesWithoutMakingThemWhole) {
    StorageDoc d = storage_doc(36, 20, 10);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    ASSERT_TRUE(c.frames.is_parked(7, LAYER_LINE));
    c.frames.reset_peak_whole();
    const int whole_before = c.frames.whole_frames();

    // Not a permutation: a frame dropped, one taken twice, one out of range.
    for (const std::vector<int>& bad : std::vector<std::vector<int>>{
             {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}, {}})
        EXPECT_FALSE(c.frames.permute(bad));
    std::vector<bool> parked;
    for (int fi = 0; fi < 10; ++fi) parked.push_back(c.frames.is_parked(fi, LAYER_LINE));

    const std::vector<int> order{7, 8, 9, 2, 3, 4, 5, 6, 0, 1};
    ASSERT_TRUE(c.frames.permute(order));
    EXPECT_EQ(c.frames.focus(), 8);  // the focus follows its frame
    EXPECT_EQ(c.frames.whole_frames(), whole_before);
    EXPECT_EQ(c.frames.peak_whole_frames(), whole_before);
    for (int fi = 0; fi < 10; ++fi)
        EXPECT_EQ(c.frames.is_parked(fi, LAYER_LINE), parked[static_cast<size_t>(order[static_cast<size_t>(fi)])]) << fi;
    for (int fi = 0; fi < 10; ++fi) expect_frame(c, d, fi, order[static_cast<size_t>(fi)], "after a permutation");
}

TEST(FrameStorage, CellsAddedAndRemovedWhileFramesAreParked) {
    StorageDoc d = storage_doc(30, 20, 10);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    c._add_cell();  // C: 7, 8, 9
    for (int fi = 0; fi < 10; ++fi) {
        ASSERT_EQ(c.frames.layer_count(fi), 10) << fi;
        EXPECT_EQ(c.frames.layer(fi, 9).cacheKey(), c._blank_layer().cacheKey());
        EXPECT_TRUE(bytes_equal(c.frames.layer(fi, 6), d.expect[static_cast<size_t>(fi)][6]));
    }
    c._remove_cell(0);  // A: 2, 0, 1
    for (int fi : {0, 5, 9}) {
        EXPECT_EQ(c.frames.layer(fi, 0).cacheKey(), c._blank_layer().cacheKey());
        EXPECT_TRUE(bytes_equal(c.frames.layer(fi, 4), d.expect[static_cast<size_t>(fi)][4]));
    }
}

TEST(FrameStorage, ReadingEveryFrameKeepsFewWhole) {
    StorageDoc d = storage_doc(40, 30, 20);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    c.frames.reset_peak_whole();
    for (int fi = 0; fi < 20; ++fi) expect_frame(c, d, fi, fi, "read in turn");
    // The window (3 frames here) and the one read last.
    EXPECT_LE(c.frames.peak_whole_frames(), 4);
}

TEST(FrameStorage, MergingCellsWalksFewFramesAtATime) {
    // The same document twice: one whose reads stay whole, one that parks.
    StorageDoc ref = storage_doc(40, 30, 32);
    FrameList::Limits roomy;
    roomy.touched_bytes = qint64(1) << 40;
    ref.c->frames.set_limits(roomy);
    ref.c->_merge_cell_down(0);
    StorageDoc d = storage_doc(40, 30, 32);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    FrameList::Limits limits = tight_limits();
    c.frames.set_limits(limits);
    c.frames.reset_peak_whole();
    c._merge_cell_down(0);
    // A batch (16 frames at this size, a few at canvas sizes), the window
    // and the frame read last; never all 32.
    EXPECT_LE(c.frames.peak_whole_frames(), 20);
    c.frames.park_outside_window();
    settle_storage(c);
    for (int fi = 0; fi < 32; ++fi)
        for (int li = 0; li < c.frames.layer_count(fi); ++li)
            EXPECT_TRUE(bytes_equal(c.frames.layer(fi, li), ref.c->frames.layer(fi, li))) << fi << " " << li;
}

TEST(FrameStorage, PrefetchComposesParkedNeighbours) {
    StorageDoc d = storage_doc(40, 30, 12);
    Canvas& c = *d.c;
    // A window of one frame on each side: frames 2 away stay parked.
    FrameList::Limits limits = tight_limits();
    limits.window_bytes = 1;
    c.frames.set_limits(limits);
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    c.go_to_frame(8);
    EXPECT_TRUE(c.frames.is_parked(6, LAYER_LINE));
    EXPECT_TRUE(c.frames.is_parked(10, LAYER_LINE));
    settle_storage(c);
    EXPECT_TRUE(c.frames.is_parked(10, LAYER_LINE));
    for (int fi : {6, 7, 9, 10}) {
        const QImage* cached = c._composite_cache.find(fi);
        ASSERT_TRUE(cached) << fi;
        EXPECT_TRUE(bytes_equal(*cached, c._composite(c.frames.layers(fi)))) << fi;
    }
}

}  // namespace
