#pragma once
// The four imports of the file menu (project/import_*.cpp), and the pieces
// of them that are tested without a window.
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/palette_presets.h"
#include "formats/rgba_image.h"
#include "formats/format_result.h"
#include "project/import_document.h"

class MainWindow;
struct AseFile;

// ---- Aseprite: project/import_ase.cpp ----
// Replaces the document by the file's layers (one cell each, in its fill
// layer, the list reversed), frames, holds, tags, frame rate and palette.
void import_ase(MainWindow& mw);
// The most colours of the file the working palette takes.
inline constexpr int ASE_PALETTE_LIMIT = 45;
// The document the file makes, built beside the open one in storage like
// `like`'s (each cel's part on the canvas in its cell's fill layer, packed
// as it comes), with its cells, holds and tags; or why it cannot be made
// (a cel that does not decode, the decoded-size budget, memory). The file
// has at least one layer and one frame.
Result<ImportedDocument> ase_import_document(const AseFile& af, const FrameList& like);
// Holds of `frames` frames from the file's durations: each over the
// smallest positive duration, rounded half to even, at least 1.
std::vector<int> holds_from_durations(const std::vector<int>& durations, int frames);
// The colour a tag at position `t` shows: its own when its luma is 80 or
// more, else the fallback colour t mod 8.
QString tag_color(const QString& color, int t);

// ---- PSD: project/import_psd.cpp ----
void import_psd(MainWindow& mw);

// ---- GIF: project/import_gif.cpp ----
void import_gif(MainWindow& mw);

// Counts the red-green-blue triples of pixels with alpha above 0 over
// pictures added one at a time (the frames of an animation), in fixed
// tables of 2^24 counters instead of a list of every pixel. Each picture
// is counted by what changed since the one before: a frame repeated or
// changed in a small part costs a comparison of its rows, not a count of
// every pixel. The counts are those of counting every pixel of every
// picture. The counter keeps its own copy of the last picture, so a caller
// that knows where a picture can differ from the one before names that
// rectangle and nothing outside it is looked at.
class ColorCounter {
public:
    ColorCounter();
    ~ColorCounter();
    ColorCounter(const ColorCounter&) = delete;
    ColorCounter& operator=(const ColorCounter&) = delete;

    // The tables are allocated on the first picture; false when they cannot be.
    bool add(const RgbaImage& img);
    // The same for a picture that differs from the last one added only
    // inside `changed` (a picture of another size is counted whole).
    bool add(const RgbaImage& img, const QRect& changed);
    // The `limit` most frequent colours as palette entries ("#rrggbb",
    // named so), most frequent first, equal counts in ascending colour.
    Palette top(int limit) const;
    // Every picture added was counted.
    bool ok() const { return !failed_; }

private:
    struct Free {
        void operator()(void* p) const;
    };
    void count(const uint8_t* px, size_t n, int sign);
    // A colour's count is pictures_ x current_ - weighted_: current_ holds
    // the counts of the last picture, and every change picture k makes
    // enters weighted_ k times (with the change's sign).
    std::unique_ptr<uint32_t[], Free> current_;
    std::unique_ptr<int64_t[], Free> weighted_;
    RgbaImage last_;  // own bytes, written in place
    int64_t pictures_ = 0;
    bool failed_ = false;
};

// ---- Image sequence: project/import_sequence.cpp ----
// Loads the chosen images into the rough layers of frames 0, 1, ... (one
// undo snapshot on every frame first).
void import_sequence_to_rough(MainWindow& mw);
// The order of the chosen files: by the digit runs of their file names
// compared as numbers of any length, stable among equal keys.
QStringList sequence_order(const QStringList& paths);
// The key of one file name: its digit runs (every Unicode decimal digit),
// each as ASCII digits without leading zeros ("0" for zero); ["0"] without
// any digit.
std::vector<QString> sequence_key(const QString& path);
// Negative, 0 or positive as key `a` sorts before, with or after `b`.
int compare_sequence_keys(const std::vector<QString>& a, const std::vector<QString>& b);
