// Frame storage through a project save and open: frames go to the writer
// and come from the reader one batch at a time, never all whole at once.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <zlib.h>

#include "frame_storage_fixture.h"
#include "project/project_document.h"
#include "project/layer_png.h"
#include "project/project_file.h"

namespace {

TEST(FrameStorageProject, SaveAsksForFramesOneAtATimeAndWritesWhatIsShown) {
    StorageDoc d = storage_doc(40, 30, 40);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);

    ProjectData data = project_from_document(c, Palette(), 12);
    ASSERT_TRUE(data.frames.empty());
    ASSERT_EQ(data.frame_lengths.size(), 40u);
    // Watch the document while the writer reads it: it reads parked layers
    // from their records, and makes no frame whole.
    auto source = data.frame_layer_sources;
    ASSERT_TRUE(source);
    const int whole_before = c.frames.whole_frames();
    int most_whole = 0;
    int by_rows = 0;  // parked layers, read a band of rows at a time
    std::vector<size_t> asked;
    data.frame_layer_sources = [&](size_t fi) {
        asked.push_back(fi);
        auto layers = source(fi);
        for (const ProjectLayerSource& l : layers) by_rows += l.read_rows != nullptr;
        most_whole = std::max(most_whole, c.frames.whole_frames());
        return layers;
    };
    auto streamed = encode_project(data);
    ASSERT_TRUE(streamed) << streamed.error.toStdString();
    EXPECT_EQ(asked.size(), 40u);
    EXPECT_GT(by_rows, 100);
    EXPECT_LE(most_whole, whole_before);
    EXPECT_LE(c.frames.whole_frames(), whole_before);

    // Frames asked for whole one at a time write the same bytes.
    ProjectData by_frame = data;
    by_frame.frame_layer_sources = nullptr;
    auto frame_source = by_frame.frame_source;
    most_whole = 0;
    by_frame.frame_source = [&](size_t fi) {
        auto layers = frame_source(fi);
        most_whole = std::max(most_whole, c.frames.whole_frames());
        return layers;
    };
    auto framed = encode_project(by_frame);
    ASSERT_TRUE(framed) << framed.error.toStdString();
    EXPECT_LE(most_whole, 4);  // the window and the frame being read
    EXPECT_EQ(*framed, *streamed);

    // The same bytes as a save from every frame whole (blank layers shared).
    ProjectData whole = data;
    whole.frame_source = nullptr;
    whole.frame_layer_sources = nullptr;
    whole.frame_lengths.clear();
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const Frame f = c.frames.layers(fi);
        whole.frames.emplace_back(f.begin(), f.end());
    }
    auto expected = encode_project(whole);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*streamed, *expected);
}

TEST(FrameStorageProject, OpenDecodesIntoParkedFrames) {
    StorageDoc d = storage_doc(40, 30, 40);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.anime"));
    ProjectData data = project_from_document(*d.c, Palette(), 12);
    ASSERT_TRUE(write_project_file(path, data));

    Canvas target(8, 8);  // another size: the file's replaces it
    target.frames.set_limits(tight_limits());
    auto read = read_project_for(target, path);
    ASSERT_TRUE(read) << read.error.toStdString();
    EXPECT_EQ(read->frames.size(), 40);
    // Parked as they arrived: never every frame whole.
    EXPECT_LE(read->frames.peak_whole_frames(), 17);
    EXPECT_LT(read->frames.whole_frames(), 3);
    EXPECT_EQ(target.W, 8);  // nothing changed before the apply

    apply_project_to_document(target, std::move(read->data), std::move(read->frames));
    ASSERT_EQ(target.frames.size(), 40);
    EXPECT_EQ(target.W, 40);
    EXPECT_EQ(target.current_frame, 0);
    settle_storage(target);
    EXPECT_TRUE(target.frames.is_parked(30, LAYER_LINE));
    const qint64 blank = target._blank_layer().cacheKey();
    for (int fi = 0; fi < 40; ++fi) {
        const Frame f = target.frames.layers(fi);
        ASSERT_EQ(f.size(), 7) << fi;
        for (int li = 0; li < 7; ++li) {
            EXPECT_TRUE(bytes_equal(f[li], d.expect[static_cast<size_t>(fi)][static_cast<size_t>(li)])) << fi << " " << li;
            // Blank layers of the file are the document's own shared blank.
            if (li == LAYER_ROUGH && fi > 0) EXPECT_EQ(f[li].cacheKey(), blank) << fi;
        }
    }
}

// A PNG file with a gamma chunk, which only Qt's reader takes: it still
// opens, and is packed like the rest.
QByteArray with_gamma(const QByteArray& png) {
    QByteArray chunk("\0\0\0\x04gAMA\0\x01\x86\xa0", 12);
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), 8);
    for (int i = 3; i >= 0; --i) chunk.append(static_cast<char>((crc >> (8 * i)) & 0xff));
    return png.left(33) + chunk + png.mid(33);  // after the signature and IHDR
}

// Layers packed as they are decoded, a band of rows at a time, whose last
// band ends mid-band: the document gets the pixels the whole decode gives,
// and a damaged layer the same error.
TEST(FrameStorageProject, OpenPacksLayersBandByBandAsTheWholeDecodeReadsThem) {
    constexpr int W = 130, H = 300;  // bands of 126 rows: the last one holds 48
    ProjectData d;
    d.W = W;
    d.H = H;
    d.cells = {ProjectCell{QStringLiteral("A"), std::nullopt, 2, 0, 1}};
    d.frame_hold = {1, 1, 1};
    for (int f = 0; f < 3; ++f) {
        std::vector<QImage> layers;
        for (int l = 0; l < 4; ++l) {
            QImage img = storage_content(W, H, quint32(10 * f + l), l);
            if (f == 1 && l == 0) {  // drawn only in the last rows, inside the short band
                img = make_blank_layer(W, H);
                img.setPixel(W - 1, H - 1, 0xff102030u);
                img.setPixel(0, H - 40, 0x80402010u);
            }
            layers.push_back(img);
        }
        d.frames.push_back(layers);
    }
    auto pngs = encode_layers_png(d.frames, QSize(W, H));
    ASSERT_TRUE(pngs);
    (*pngs)[2][1] = with_gamma((*pngs)[2][1]);
    const QByteArray stream = write_project_stream(d, *pngs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bands.anime"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(stream);
    out.close();

    auto whole = decode_project(stream, QSize(1, 1));
    ASSERT_TRUE(whole) << whole.error.toStdString();
    Canvas target(8, 8);
    auto read = read_project_for(target, path);
    ASSERT_TRUE(read) << read.error.toStdString();
    EXPECT_LT(read->frames.whole_frames(), 1);  // nothing made whole on the way in
    apply_project_to_document(target, std::move(read->data), std::move(read->frames));
    ASSERT_EQ(target.frames.size(), 3);
    settle_storage(target);
    for (int fi = 0; fi < 3; ++fi) {
        const Frame f = target.frames.layers(fi);
        ASSERT_EQ(f.size(), 4) << fi;
        for (int li = 0; li < 4; ++li)
            EXPECT_TRUE(bytes_equal(f[li], whole->frames[size_t(fi)][size_t(li)])) << fi << " " << li;
        EXPECT_EQ(f[3].cacheKey(), target._blank_layer().cacheKey()) << fi;  // blank stays the shared blank
    }

    // A layer damaged in its deflate data is named alike on both paths.
    QByteArray damaged = stream;
    const qsizetype at = damaged.indexOf((*pngs)[1][2]) + (*pngs)[1][2].size() / 2;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(damaged);
    out.close();
    const auto bad_whole = decode_project(damaged, QSize(1, 1));
    ASSERT_FALSE(bad_whole);
    const auto bad = read_project_for(target, path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error, bad_whole.error);
    EXPECT_TRUE(bad.error.contains(QStringLiteral("フレーム 2 のレイヤー 3"))) << bad.error.toStdString();
}

}  // namespace
