#pragma once
// The shipped palettes: the anime working palette every palette panel starts
// with, and the named presets the panel loads from. Fixed at load time.
#include <QList>
#include <QString>
#include <utility>
#include <vector>

// A display name and a colour as "#rrggbb" in lower case (no alpha).
struct PaletteEntry {
    QString name;
    QString color;

    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// Implicitly shared: a working palette made from a preset is a cheap copy
// that detaches on its first change, leaving the preset as it was.
using Palette = QList<PaletteEntry>;

extern const Palette ANIME_PALETTE;

// In menu order; the first entry, "アニメ", shares ANIME_PALETTE's data.
extern const std::vector<std::pair<QString, Palette>> PALETTE_PRESETS;
