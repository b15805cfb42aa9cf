// Content identity in the document: two different layers that report the
// same QImage::cacheKey() (as they do once the toolkit's image serials come
// round, after 2^32 buffers) are never taken for one content; and a long
// mixed session under tight storage limits reads back what was drawn.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QRandomGenerator>

#include "common/serial_twins.h"
#include "document/color_pen_mask.h"
#include "frame_storage_fixture.h"

namespace {

constexpr int W = 40, H = 30;

// Layer content of its own per seed, written the same way every time (so
// images made by it carry the same write generation).
QImage content(quint32 seed) { return storage_content(W, H, seed, 1); }

TEST(ContentIdentity, FrameStorageNeverSharesARecordBetweenLayersOfOneKey) {
    NarrowSerials narrow(8);
    FrameList frames;
    frames.set_blank(make_blank_layer(W, H));
    for (int fi = 0; fi < 6; ++fi) frames.append(Frame(1, frames.blank()));
    const QImage first = content(1);
    const QImage first_copy = deep(first);
    frames.set_layer(4, 0, first);
    frames.set_focus(0);
    frames.park_outside_window();
    frames.wait_idle();
    ASSERT_TRUE(frames.is_parked(4, 0));
    // Another layer that reports the key the parked one had.
    const QImage second = serial_twin(first, [] { return content(2); });
    ASSERT_FALSE(second.isNull());
    const QImage second_copy = deep(second);
    frames.set_layer(5, 0, second);
    frames.park_outside_window();
    frames.wait_idle();
    ASSERT_TRUE(frames.is_parked(5, 0));
    EXPECT_TRUE(bytes_equal(frames.layer(5, 0), second_copy));
    EXPECT_TRUE(bytes_equal(frames.layer(4, 0), first_copy));
    EXPECT_NE(frames.identity(4)[0], frames.identity(5)[0]);
}

TEST(ContentIdentity, UndoPackerNeverRestoresAnotherLayerOfOneKey) {
    NarrowSerials narrow(8);
    SnapshotPacker packer;
    const QImage first = content(3);
    const CompressedLayer first_rec = packer.pack(first);
    packer.wait_all();
    const QImage second = serial_twin(first, [] { return content(4); });
    ASSERT_FALSE(second.isNull());
    const QImage second_copy = deep(second);
    const CompressedLayer second_rec = packer.pack(second);
    EXPECT_NE(second_rec.packed, first_rec.packed);
    EXPECT_TRUE(bytes_equal(packer.unpack(second_rec).convertToFormat(LAYER_FORMAT), second_copy));
    // A live layer of the same key is not mistaken for the record's image.
    EXPECT_TRUE(bytes_equal(packer.unpack(first_rec, &second).convertToFormat(LAYER_FORMAT), deep(first)));
}

TEST(ContentIdentity, ColourMaskCacheNeverServesAnotherLayerOfOneKey) {
    NarrowSerials narrow(8);
    Canvas c(W, H);
    c.color_pen_hidden_colors = {QStringLiteral("#ff0000")};
    auto with_red_at = [](int x) {
        return [x] {
            QImage img = make_blank_layer(W, H);
            img.setPixelColor(x, 0, Qt::red);
            img.setPixelColor(x + 1, 0, Qt::blue);
            return img;
        };
    };
    const QImage first = with_red_at(0)();
    c._apply_color_pen_mask(first);
    const QImage second = serial_twin(first, with_red_at(10));
    ASSERT_FALSE(second.isNull());
    const QImage masked = c._apply_color_pen_mask(second);
    EXPECT_TRUE(bytes_equal(masked, color_pen_masked(second, c.color_pen_hidden_colors)));
}

TEST(ContentIdentity, ALayerReplacedByOneOfTheSameKeyChangesTheFrameIdentity) {
    NarrowSerials narrow(8);
    StorageDoc d = storage_doc(W, H, 4);
    Canvas& c = *d.c;
    const QImage first = content(5);
    c.frames.set_layer(2, LAYER_LINE, first);
    const std::vector<ContentId> before = c.frames.identity(2);
    const QImage second = serial_twin(first, [] { return content(6); });
    ASSERT_FALSE(second.isNull());
    c.frames.set_layer(2, LAYER_LINE, second);
    // A prefetched composite of the frame as it was is not taken as current.
    EXPECT_NE(c.frames.identity(2), before);
}

// ---- A long session ----

// What the document should hold: per frame its layers, and the undo and
// redo states (deep copies).
struct Model {
    using State = std::vector<QImage>;
    std::vector<State> now;
    std::vector<std::vector<State>> undo, redo;

    explicit Model(const StorageDoc& d) : now(d.expect), undo(d.expect.size()), redo(d.expect.size()) {}
    void push(int fi) {
        undo[fi].push_back(now[fi]);
        if (static_cast<int>(undo[fi].size()) > Canvas::UNDO_LIMIT) undo[fi].erase(undo[fi].begin());
        redo[fi].clear();
    }
    void step(int fi, std::vector<std::vector<State>>& from, std::vector<std::vector<State>>& to) {
        if (from[fi].empty()) return;
        to[fi].push_back(now[fi]);
        now[fi] = from[fi].back();
        from[fi].pop_back();
    }
};

::testing::AssertionResult matches(Canvas& c, const Model& m, int fi) {
    for (int li = 0; li < c.frames.layer_count(fi); ++li)
        if (!bytes_equal(c.frames.layer(fi, li).convertToFormat(LAYER_FORMAT), m.now[fi][static_cast<size_t>(li)]))
            return ::testing::AssertionFailure() << "frame " << fi << " layer " << li;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult composites_current(Canvas& c) {
    for (const auto& [fi, img] : c._composite_cache)
        if (fi < c.frames.size() && !bytes_equal(img, c._composite(c.frames.layers(fi))))
            return ::testing::AssertionFailure() << "cached composite of frame " << fi;
    return ::testing::AssertionSuccess();
}

// Replaces the document's frames with new ones while the prefetch of the
// old ones may still run, as opening a project does.
void replace_document(StorageDoc& d, Model& m, int frames, quint32 seed) {
    Canvas& c = *d.c;
    FrameList fresh = FrameList::like(c.frames);
    std::vector<std::vector<QImage>> expect;
    for (int fi = 0; fi < frames; ++fi) {
        Frame f;
        std::vector<QImage> copies;
        for (int li = 0; li < c.frames.layer_count(0); ++li) {
            const int kind = li % 4;
            QImage img = kind == 3 ? c._blank_layer() : storage_content(W, H, seed + fi * 10 + li, kind);
            copies.push_back(deep(img));
            f.append(img);
        }
        fresh.append(std::move(f));
        expect.push_back(copies);
    }
    c.frames = std::move(fresh);
    c.frame_hold = QList<int>(frames, 1);
    c.undo_stack.assign(static_cast<size_t>(frames), {});
    c.redo_stack.assign(static_cast<size_t>(frames), {});
    c._invalidate_all_composite_cache();
    c.current_frame = 0;
    c.frames.set_focus(0);
    d.expect = expect;
    m = Model(d);
}

class ContentIdentitySession : public ::testing::TestWithParam<int> {};

TEST_P(ContentIdentitySession, EveryFrameReadsBackWhatWasDrawn) {
    NarrowSerials narrow(GetParam());
    // Identities past 32 bits: none may be squeezed into fewer anywhere.
    content_id_testing::set_next_id((qint64(1) << 32) - 100);
    QRandomGenerator rng(20240611u + static_cast<quint32>(GetParam()));
    for (int round = 0; round < 2; ++round) {
        StorageDoc d = storage_doc(W, H, 10);
        Canvas& c = *d.c;
        FrameList::Limits limits = tight_limits();
        limits.window_bytes = qint64(W) * H * 4 * 7 * 3;  // neighbours 2 away do not fit
        limits.buffer_layers = 4;
        c.frames.set_limits(limits);
        Model m(d);
        c.go_to_frame(0);
        const int layers = c.frames.layer_count(0);
        for (int step = 0; step < 220; ++step) {
            const int fi = c.current_frame;
            switch (rng.bounded(9)) {
            case 0:
            case 1:
                c.go_to_frame(static_cast<int>(rng.bounded(static_cast<quint32>(c.frames.size()))));
                break;
            case 2:
            case 3: {  // a pen: painted in place
                c.current_layer = static_cast<int>(rng.bounded(static_cast<quint32>(layers)));
                c._push_undo();
                m.push(fi);
                {
                    QPainter p(&c.active_layer());
                    p.fillRect(static_cast<int>(rng.bounded(W)), static_cast<int>(rng.bounded(H)), 6, 4,
                               QColor::fromRgb(rng.generate() | 0xff000000u));
                }
                m.now[fi][static_cast<size_t>(c.current_layer)] = deep(c.active_layer());
                break;
            }
            case 4: {  // a fill: the slot takes a new image
                const int li = static_cast<int>(rng.bounded(static_cast<quint32>(layers)));
                c.current_layer = li;
                c._push_undo();
                m.push(fi);
                const QImage img = storage_content(W, H, rng.generate(), static_cast<int>(rng.bounded(3)));
                c.current_layers()[li] = img;
                m.now[fi][static_cast<size_t>(li)] = deep(img);
                break;
            }
            case 5:
                c.undo();
                m.step(fi, m.undo, m.redo);
                break;
            case 6:
                c.redo();
                m.step(fi, m.redo, m.undo);
                break;
            case 7:
                QCoreApplication::processEvents();  // the prefetch starts and delivers
                break;
            default:
                if (step % 3 == 0) c.frames.park_outside_window();
                break;
            }
            ASSERT_TRUE(matches(c, m, c.current_frame)) << "step " << step;
            if (step % 40 == 39) {
                for (int f = 0; f < c.frames.size(); ++f) ASSERT_TRUE(matches(c, m, f)) << "step " << step;
                settle_storage(c);
                ASSERT_TRUE(composites_current(c)) << "step " << step;
            }
            if (step == 110) {
                c.go_to_frame(4);
                QCoreApplication::processEvents();  // prefetch of frames 2 to 6 under way
                replace_document(d, m, 8, rng.generate());
            }
        }
        settle_storage(c);
        for (int f = 0; f < c.frames.size(); ++f) ASSERT_TRUE(matches(c, m, f));
        ASSERT_TRUE(composites_current(c));
        // Closed while the prefetch of its neighbours runs.
        c.go_to_frame(3);
        QCoreApplication::processEvents();
    }
}

// 32: the toolkit's own serials; 8: serials that come round every 256
// images, so layers of one key meet all the time.
INSTANTIATE_TEST_SUITE_P(Serials, ContentIdentitySession, ::testing::Values(32, 8));

}  // namespace
