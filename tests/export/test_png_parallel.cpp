/*
 * Encodes images with the pooled PNG writer and checks that they decode to the same pixels as the
 * fast writer's output, and that ImageMagick, if installed, reads the same size and channels.
 */
#include <gtest/gtest.h>

#include <QThreadPool>
#include <random>

#include "app/layer_image.h"
#include "export/png_parallel.h"
#include "export_fixture.h"
#include "project/png_encode.h"

TEST(PngParallel, StripsJoinIntoOneStreamWithThePixelsOfTheFastWriter) {
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    for (QSize size : {QSize(37, 300), QSize(5, 129), QSize(64, 128), QSize(1, 1000)}) {
        QImage img(size, LAYER_FORMAT);
        std::mt19937 rng(3);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // Every third diagonal is fully transparent; the fixed seed keeps the images the
                // same from run to run.
                const int a = (x + y) % 3 == 0 ? 0 : int(rng() % 256);
                img.setPixelColor(x, y, QColor(int(rng() % 256), int(rng() % 256), y % 256, a));
            }
        const QByteArray par = encode_png_parallel(img, &pool);
        const QImage back = QImage::fromData(par, "PNG");
        const QImage ref = QImage::fromData(encode_png_fast(img), "PNG");
        ASSERT_FALSE(back.isNull()) << size.width() << "x" << size.height();
        // Decoded pixels are compared, not bytes, because two valid compressions may differ; one
        // common format rules out a mismatch of image formats.
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), ref.convertToFormat(QImage::Format_ARGB32));
        QTemporaryDir dir;
        const QString p = dir.path() + "/p.png";
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(par);
        // Closing flushes the buffered bytes before identify reads the file.
        f.close();
        const QString id = identify(p, "%w %h %[channels]");
        if (!id.isEmpty()) EXPECT_EQ(id, QString("%1 %2 srgba").arg(size.width()).arg(size.height())) << id.toStdString();
    }
    EXPECT_TRUE(encode_png_parallel(QImage(), &pool).isEmpty());
}
