#pragma once
// Application-wide font, style and dark palette, set up before the first
// window exists.
#include <QPalette>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QApplication;

// Fallback families, in order of preference, when no font file beside the
// program supplies one.
extern const QStringList JP_FONTS;

// Font files of `dir`: names ending in .ttf or .otf in any letter case, not
// starting with a dot, sorted by plain code-point order of the full path.
QStringList list_font_files(const QString& dir);

// Registers one font file with the application, read through the program's
// file reader (a pipe or device named like a font is refused, not waited on
// or read without end). Returns the font id, negative on failure.
int add_font_file(const QString& path);

// Registers every file in order through `add_font` (returns an id, negative on
// failure) and returns the first family of the first file that registers with
// at least one family (`families_of` lists an id's families).
std::optional<QString> register_font_files(
    const QStringList& files, const std::function<int(const QString&)>& add_font,
    const std::function<QStringList(int)>& families_of);

// The first of JP_FONTS that `installed` holds by exact, case-sensitive name.
std::optional<QString> choose_fallback_family(const QStringList& installed);

// The nine roles of the dark scheme, set for all colour groups.
QPalette dark_palette();

// The application's style sheet: one rule for each kind of control whose
// toolkit look cannot be seen on the dark scheme (step arrows of number
// boxes, check and radio indicators, the tool bar's overflow button).
extern const QString APP_STYLE_SHEET;

// Loads the toolkit's own Japanese texts (file and colour dialogs, message
// box buttons) into `app`. False when the translation is not installed.
bool install_toolkit_translation(QApplication& app);

// Font (9 pt), Fusion style, dark palette, the application style sheet and
// the toolkit's Japanese texts for the whole application. Returns the family
// that was set, if any.
std::optional<QString> apply_appearance(QApplication& app, const QString& font_dir);
