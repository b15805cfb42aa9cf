// Fixtures of cel kinds, depths and chunks our writer never makes, produced
// by make_ase_fixtures.py (written from the published format) together with
// what each must read as.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "format_test_support.h"
#include "formats/ase_reader.h"

namespace {

TEST(AseFixtures, GeneratedFilesReadAsTheFormatDescribes) {
    const QString python = find_tool("python3");
    // A missing interpreter skips the test, whereas a script that runs and fails is a test
    // failure.
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ToolRun gen = run_tool(python, {formats_test_dir() + "/make_ase_fixtures.py", dir.path()});
    ASSERT_EQ(gen.code, 0) << gen.err.toStdString();
    const QStringList names = QDir(dir.path()).entryList({"*.json"}, QDir::Files, QDir::Name);
    // Without a minimum, an empty folder would leave the loop with nothing to check and the test
    // would pass.
    ASSERT_GE(names.size(), 6);
    for (const QString& json_name : names) {
        // Drops the 5 characters of ".json"; the file to read has the same base name with another
        // extension.
        const QString base = json_name.chopped(5);
        SCOPED_TRACE(base.toStdString());
        const QJsonObject want = QJsonDocument::fromJson(read_file(dir.filePath(json_name))).object();
        auto r = _parse_ase(dir.filePath(base + ".aseprite"));
        // Fatal, as the result is dereferenced below. A failure here also ends the test for the
        // fixtures still to come.
        ASSERT_TRUE(r) << r.error.toStdString();
        EXPECT_EQ(r->W, want["W"].toInt());
        EXPECT_EQ(r->H, want["H"].toInt());
        EXPECT_EQ(r->fps, want["fps"].toInt());
        // Gathered into a JSON array so that one comparison covers the length, order and values.
        QJsonArray durations;
        for (int d : r->frame_durations) durations.append(d);
        EXPECT_EQ(durations, want["durations"].toArray());
        const QJsonArray layers = want["layers"].toArray();
        // The sizes must match before the loop indexes both lists by the same number.
        ASSERT_EQ(r->layer_frames.size(), size_t(layers.size()));
        for (qsizetype i = 0; i < layers.size(); ++i) {
            const QJsonObject l = layers[i].toObject();
            const auto& [info, items] = r->layer_frames[size_t(i)];
            EXPECT_EQ(info.name, l["name"].toString());
            EXPECT_EQ(info.visible, l["visible"].toBool());
            const QJsonArray frames = l["frames"].toArray();
            ASSERT_EQ(items.size(), size_t(frames.size()));
            for (qsizetype f = 0; f < frames.size(); ++f) {
                // A null in the JSON means that the layer must have no image in that frame;
                // otherwise the entry is the image's bytes in hex.
                if (frames[f].isNull()) {
                    EXPECT_FALSE(items[size_t(f)]) << "layer " << i << " frame " << f;
                } else {
                    ASSERT_TRUE(items[size_t(f)]) << "layer " << i << " frame " << f;
                    // toHex() gives lower-case digits, so the expected text must use them too.
                    EXPECT_EQ(items[size_t(f)]->bytes.toHex(), frames[f].toString().toLatin1())
                        << "layer " << i << " frame " << f;
                }
            }
        }
        const QJsonArray tags = want["tags"].toArray();
        ASSERT_EQ(r->tags.size(), size_t(tags.size()));
        for (qsizetype t = 0; t < tags.size(); ++t) {
            // A tag is stored as an array in the order name, first frame, last frame, colour.
            const QJsonArray e = tags[t].toArray();
            EXPECT_EQ(r->tags[size_t(t)].name, e[0].toString());
            EXPECT_EQ(r->tags[size_t(t)].from, e[1].toInt());
            EXPECT_EQ(r->tags[size_t(t)].to, e[2].toInt());
            EXPECT_EQ(r->tags[size_t(t)].color, e[3].toString());
        }
        QStringList palette;
        for (const auto& e : r->palette_list) {
            // In these fixtures an entry's name must be the same text as its colour.
            EXPECT_EQ(e.name, e.color);
            palette << e.color;
        }
        QStringList want_palette;
        for (const auto& v : want["palette"].toArray()) want_palette << v.toString();
        // Comparing whole lists also catches missing, extra or reordered colours.
        EXPECT_EQ(palette, want_palette);
    }
}

}  // namespace
