// Thumbnails made on the workers: what comes back, what is dropped, and the
// pause while the frames change.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>

#include "app/layer_image.h"
#include "document/thumb_builder.h"

namespace {

// One picture of a flat colour, n x n, to be scaled to 8 x 8.
ThumbBuilder::Picture flat(qint64 id, QColor col, int n = 64) {
    QImage img = make_blank_layer(n, n);
    img.fill(col);
    return {{id}, RowComposer(n, n, {StoredLayer{img, nullptr, 0}}, qRgba(0, 0, 0, 0), QImage()), QSize(8, 8)};
}

struct Catch {
    std::map<qint64, QImage> got;
    std::map<qint64, int> frame_of;
    explicit Catch(ThumbBuilder& b) {
        b.on_ready = [this](int fi, const ThumbBuilder::Key& k, const QImage& img) {
            got[k.front()] = img;
            frame_of[k.front()] = fi;
        };
    }
};

TEST(ThumbBuilder, MakesWhatIsOrderedUnderItsKey) {
    ThumbBuilder b;
    Catch c(b);
    std::vector<ThumbBuilder::Picture> pics;
    pics.push_back(flat(1, Qt::red));
    pics.push_back(flat(2, Qt::blue));
    b.order(4, std::move(pics), 0);
    EXPECT_TRUE(b.ordered({1}));
    b.wait_idle();
    ASSERT_EQ(c.got.size(), 2u);
    EXPECT_EQ(c.got.at(1).size(), QSize(8, 8));
    EXPECT_EQ(c.got.at(1).pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(c.got.at(2).pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(c.frame_of.at(2), 4);
    EXPECT_FALSE(b.ordered({1}));
    EXPECT_EQ(b.built(), 2);
}

// Frames the view has left: their queued orders go, and nothing of them
// is handed out.
TEST(ThumbBuilder, DropsFramesOutOfView) {
    ThumbBuilder b(nullptr, 1, 0);
    Catch c(b);
    // The first is large: the others wait behind it.
    for (int fi = 0; fi < 12; ++fi) {
        std::vector<ThumbBuilder::Picture> pics;
        pics.push_back(flat(100 + fi, Qt::green, fi == 0 ? 4096 : 64));
        b.order(fi, std::move(pics), fi);
    }
    b.keep_frames(10, 11);
    b.wait_idle();
    EXPECT_EQ(c.got.size(), 2u);
    EXPECT_TRUE(c.got.count(110) && c.got.count(111));
    // The nine queued, and the one under way stopped at its next band.
    EXPECT_EQ(b.dropped(), 10);
}

// While the frames change nothing is taken; once they stay put the caller
// is asked again, and what it orders then is made.
TEST(ThumbBuilder, PausesWhileTheFramesChange) {
    ThumbBuilder b;
    Catch c(b);
    int resumed = 0;
    b.on_resume = [&] {
        ++resumed;
        std::vector<ThumbBuilder::Picture> pics;
        pics.push_back(flat(7, Qt::yellow));
        b.order(3, std::move(pics), 0);
    };
    b.set_focus(0);
    b.set_focus(1);
    std::vector<ThumbBuilder::Picture> pics;
    pics.push_back(flat(5, Qt::red));
    b.order(1, std::move(pics), 0);
    EXPECT_FALSE(b.ordered({5}));
    QElapsedTimer t;
    t.start();
    b.wait_idle();
    EXPECT_GE(t.elapsed(), ThumbBuilder::QUIET_MS - 10);
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(c.got.count(5));
    ASSERT_TRUE(c.got.count(7));
    EXPECT_EQ(c.got.at(7).pixelColor(0, 0), QColor(Qt::yellow));
}

// Ordering a frame again replaces what was queued for it: a picture no
// place wants any more (a layer hidden and shown again) is dropped unmade,
// unless another frame ordered with it wants the same picture.
TEST(ThumbBuilder, OrderingAgainDropsWhatIsNoLongerWanted) {
    ThumbBuilder b(nullptr, 1, 0);
    Catch c(b);
    auto order = [&](int fi, std::initializer_list<qint64> ids) {
        std::vector<ThumbBuilder::Picture> pics;
        for (qint64 id : ids) pics.push_back(flat(id, Qt::red));
        b.order(fi, std::move(pics), fi);
    };
    // Frame 0's large picture keeps the one running place busy.
    std::vector<ThumbBuilder::Picture> big;
    big.push_back(flat(100, Qt::green, 4096));
    b.order(0, std::move(big), 0);
    order(1, {1, 2, 3});
    order(1, {2, 4});
    EXPECT_FALSE(b.ordered({1}));
    EXPECT_FALSE(b.ordered({3}));
    EXPECT_TRUE(b.ordered({2}) && b.ordered({4}));
    // Frame 1 now wants nothing; frame 2, ordered with it, wants picture 2.
    std::vector<ThumbBuilder::FrameOrder> both(2);
    both[0].fi = 1;
    both[1].fi = 2;
    both[1].rank = 2;
    both[1].pictures.push_back(flat(2, Qt::blue));
    b.order(std::move(both));
    EXPECT_FALSE(b.ordered({4}));
    EXPECT_TRUE(b.ordered({2}));
    b.wait_idle();
    EXPECT_EQ(c.got.size(), 2u);
    ASSERT_TRUE(c.got.count(100) && c.got.count(2));
    EXPECT_EQ(c.frame_of.at(2), 2);
    EXPECT_EQ(c.got.at(2).pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(b.built(), 2);
}

// A builder that goes while its work is under way hands nothing out.
TEST(ThumbBuilder, GoingWhileWorking) {
    int got = 0;
    {
        ThumbBuilder b;
        b.on_ready = [&](int, const ThumbBuilder::Key&, const QImage&) { ++got; };
        for (int fi = 0; fi < 6; ++fi) {
            std::vector<ThumbBuilder::Picture> pics;
            pics.push_back(flat(fi, Qt::red));
            b.order(fi, std::move(pics), 0);
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(got, 0);
}

}  // namespace
