// Content identity: shared by shallow copies, new with every write, and
// never given to other pixels, also once image serials come round.
#include <gtest/gtest.h>

#include <QPainter>
#include <vector>

#include "app/content_id.h"
#include "common/serial_twins.h"

namespace {

QImage painted(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return img;
}

TEST(ContentId, SharedByShallowCopiesAndNewWithEveryWrite) {
    QImage a = painted(8, 6, 0xff102030);
    QImage b = a;
    const ContentId first = content_id(a);
    EXPECT_NE(first, 0);
    EXPECT_EQ(content_id(b), first);
    EXPECT_TRUE(same_buffer(a, b));
    b.setPixel(1, 1, 0xffffffff);  // b detaches: a keeps its pixels and identity
    EXPECT_EQ(content_id(a), first);
    EXPECT_NE(content_id(b), first);
    EXPECT_FALSE(same_buffer(a, b));
    const ContentId before_write = content_id(a);
    {
        QPainter p(&a);  // written in place: same memory, new identity
        p.fillRect(0, 0, 2, 2, Qt::red);
    }
    EXPECT_NE(content_id(a), before_write);
    EXPECT_EQ(content_id(QImage()), 0);
    EXPECT_NE(new_content_id(), new_content_id());
}

TEST(ContentId, LayersReportingOneCacheKeyAreNeverOneContent) {
    NarrowSerials narrow(6);
    // Both alive: another buffer with the same key.
    QImage a = painted(16, 16, 0xff0000ff);
    const QImage b = serial_twin(a, [] { return painted(16, 16, 0xffff0000); });
    ASSERT_FALSE(b.isNull());
    ASSERT_EQ(content_id_testing::cache_key(a), content_id_testing::cache_key(b));
    EXPECT_NE(content_id(a), content_id(b));
    EXPECT_FALSE(same_buffer(a, b));

    // The first gone: a new image on the very same memory (as a recycled
    // buffer is) with the same key. Asked about right after it was made, or
    // when most serials to its next repeat were used already.
    std::vector<uchar> memory(16 * 16 * 4, 0);
    auto on_memory = [&memory] {
        return QImage(memory.data(), 16, 16, 16 * 4, QImage::Format_ARGB32_Premultiplied);
    };
    for (int aged : {0, 40}) {
        QImage gone = on_memory();
        for (int i = 0; i < aged; ++i) (void)QImage(1, 1, QImage::Format_Alpha8);
        const qint64 gone_key = content_id_testing::cache_key(gone);
        const ContentId gone_id = content_id(gone);
        gone = QImage();
        const QImage reborn = serial_twin(gone_key, on_memory);
        ASSERT_FALSE(reborn.isNull()) << aged;
        ASSERT_EQ(reborn.constBits(), memory.data());
        EXPECT_NE(content_id(reborn), gone_id) << aged;
    }
}

TEST(ContentId, IdentitiesGoPastThirtyTwoBits) {
    content_id_testing::set_next_id((qint64(1) << 32) - 2);
    std::vector<QImage> imgs;
    std::vector<ContentId> ids;
    for (int i = 0; i < 4; ++i) {
        imgs.push_back(painted(2, 2, 0xff000000u | static_cast<QRgb>(i)));
        ids.push_back(content_id(imgs.back()));
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    EXPECT_GT(ids.back(), qint64(1) << 32);
    for (size_t i = 0; i < imgs.size(); ++i) EXPECT_EQ(content_id(imgs[i]), ids[i]);
}

}  // namespace
