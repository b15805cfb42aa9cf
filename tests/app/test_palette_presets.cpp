/*
 * Pins the built-in palettes: their order, sizes, selected entries and colour notation. Presets
 * are looked up by name or position in one shared table, and the last test makes sure that editing
 * a copy leaves that table as it was.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "app/palette_presets.h"

namespace {

// Gives a pointer into the preset table itself, since the loop binds by reference, or null for an
// unknown name. Callers that dereference it directly rely on the name being there.
const Palette* preset(const QString& name) {
    for (const auto& [n, p] : PALETTE_PRESETS)
        if (n == name) return &p;
    return nullptr;
}

QStringList colors_of(const Palette& p) {
    QStringList out;
    for (const auto& e : p) out << e.color;
    return out;
}

TEST(PalettePresets, AnimePaletteEnds) {
    ASSERT_EQ(ANIME_PALETTE.size(), 45);
    EXPECT_EQ(ANIME_PALETTE.front(), (PaletteEntry{"白", "#ffffff"}));
    EXPECT_EQ(ANIME_PALETTE.back(), (PaletteEntry{"茶暗", "#5a3a18"}));
    // The skin tones start after the six greys.
    EXPECT_EQ(ANIME_PALETTE[6], (PaletteEntry{"肌ハイ", "#fff4ca"}));
}

TEST(PalettePresets, OrderAndSizes) {
    const std::pair<const char*, int> expected[] = {
        {"アニメ", 45}, {"GB緑", 9}, {"GBA", 18}, {"ファミコン", 26}, {"白黒透明", 9}, {"Atari", 16},
        {"EGA16", 16}, {"CGA", 16},  {"MSX", 16}, {"セピア", 9},      {"スプライト8", 8}};
    // Has to stop the test on a mismatch, because the loop indexes both tables by the same i.
    ASSERT_EQ(PALETTE_PRESETS.size(), std::size(expected));
    for (size_t i = 0; i < PALETTE_PRESETS.size(); ++i) {
        EXPECT_EQ(PALETTE_PRESETS[i].first, QString::fromUtf8(expected[i].first)) << i;
        EXPECT_EQ(PALETTE_PRESETS[i].second.size(), expected[i].second) << expected[i].first;
    }
}

TEST(PalettePresets, AnimePresetIsTheAnimePalette) {
    const Palette& anime = PALETTE_PRESETS.front().second;
    EXPECT_EQ(anime, ANIME_PALETTE);
    // Equal contents would not prove sharing; the same data pointer shows that both palettes use
    // one buffer. constData() never detaches, so asking does not change the answer.
    EXPECT_EQ(anime.constData(), ANIME_PALETTE.constData());
}

TEST(PalettePresets, ColoursAreLowerCaseHex) {
    const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
    for (const auto& [name, p] : PALETTE_PRESETS)
        for (const auto& e : p) EXPECT_TRUE(hex.match(e.color).hasMatch()) << name.toStdString();
}

TEST(PalettePresets, EgaAndCgaSameColoursInAnotherOrder) {
    const Palette* ega = preset("EGA16");
    const Palette* cga = preset("CGA");
    ASSERT_TRUE(ega && cga);
    const QStringList a = colors_of(*ega), b = colors_of(*cga);
    // The lists differ in order while the sets agree, and a set size of 16 shows that no colour
    // occurs twice.
    EXPECT_NE(a, b);
    EXPECT_EQ(QSet<QString>(a.begin(), a.end()), QSet<QString>(b.begin(), b.end()));
    EXPECT_EQ(QSet<QString>(a.begin(), a.end()).size(), 16);
    EXPECT_EQ((*cga)[1], (PaletteEntry{"薄青", "#5555ff"}));
}

TEST(PalettePresets, EntriesCarryNoTransparency) {
    // A transparent entry is told apart by its name only; its colour field holds plain black.
    EXPECT_EQ(preset("白黒透明")->back(), (PaletteEntry{"透明", "#000000"}));
    EXPECT_EQ(preset("MSX")->front(), (PaletteEntry{"透", "#000000"}));
    // Two names may share a colour.
    const Palette& gba = *preset("GBA");
    EXPECT_EQ(gba[1].color, gba[16].color);
    EXPECT_EQ(gba[16].name, QStringLiteral("銀"));
    EXPECT_EQ(preset("スプライト8")->back(), (PaletteEntry{"黄", "#ffdd00"}));
}

TEST(PalettePresets, WorkingCopyLeavesPresetsAlone) {
    Palette working = ANIME_PALETTE;
    // Writing through the non-const index detaches the working copy from the shared buffer first.
    // The checks below would fail if the edit, the append or the reversal reached the original.
    working[0].color = QStringLiteral("#123456");
    working.append({QStringLiteral("x"), QStringLiteral("#010203")});
    std::reverse(working.begin(), working.end());
    EXPECT_EQ(ANIME_PALETTE.size(), 45);
    EXPECT_EQ(ANIME_PALETTE.front(), (PaletteEntry{"白", "#ffffff"}));
    EXPECT_EQ(PALETTE_PRESETS.front().second.front().color, QStringLiteral("#ffffff"));
}

}  // namespace
