/*
 * Gives the application its font, style, colours and Japanese toolkit texts. apply_appearance
 * drives the rest: it lists the font files of a folder, registers them and takes the first family
 * they yield, and searches the installed families only when that gives none. A missing font or
 * translation does not stop the later steps. The font calls are passed into register_font_files as
 * functions, so its choice does not depend on the real font database.
 */
#include "app/ui/appearance.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QTranslator>
#include <algorithm>

#include "app/file_read.h"

// A const at namespace scope is local to its file unless it was declared extern before, so the
// header must stay included here for other files to link to this list.
const QStringList JP_FONTS = {
    QStringLiteral("Yu Gothic UI"),     QStringLiteral("Meiryo UI"),
    QStringLiteral("Meiryo"),           QStringLiteral("MS UI Gothic"),
    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Hiragino Sans"),
    QStringLiteral("TakaoPGothic"),     QStringLiteral("IPAPGothic"),
};

QStringList list_font_files(const QString& dir) {
    QDir d(dir);
    QStringList out;
    // Files with the system's hidden attribute are listed too; names with a leading dot are
    // dropped in the loop. A folder that does not exist gives an empty list.
    const auto entries = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
        const QString name = fi.fileName();
        if (name.startsWith(u'.')) continue;
        if (name.endsWith(QStringLiteral(".ttf"), Qt::CaseInsensitive) ||
            name.endsWith(QStringLiteral(".otf"), Qt::CaseInsensitive))
            out << fi.absoluteFilePath();
    }
    // Plain code-point order: B.ttf sorts before a.otf.
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    return out;
}

// Large enough for the biggest CJK font files.
constexpr int64_t MAX_FONT_FILE_BYTES = int64_t(128) << 20;

int add_font_file(const QString& path) {
    const Result<QByteArray> bytes = read_whole_file(path, MAX_FONT_FILE_BYTES);
    // A failed read gives -1, which is also how the font database reports data it cannot use, so
    // callers test one sign for both.
    if (!bytes) return -1;
    return QFontDatabase::addApplicationFontFromData(*bytes);
}

std::optional<QString> register_font_files(
    const QStringList& files, const std::function<int(const QString&)>& add_font,
    const std::function<QStringList(int)>& families_of) {
    std::optional<QString> chosen;
    for (const QString& f : files) {
        // Every file is registered, also after a family was chosen, so all of
        // them are usable by name.
        const int id = add_font(f);
        // Families are asked for only until one is chosen. If four files give id -1, id 0 without
        // families, id 1 with A and id 2 with B, the result is A, and B is registered all the
        // same.
        if (chosen || id < 0) continue;
        const QStringList fams = families_of(id);
        if (!fams.isEmpty()) chosen = fams.first();
    }
    return chosen;
}

std::optional<QString> choose_fallback_family(const QStringList& installed) {
    // The outer loop runs over the preferences, so their order decides and not that of the
    // installed list: with Noto Sans CJK JP and Meiryo both present, Meiryo is returned.
    for (const QString& f : JP_FONTS)
        if (installed.contains(f, Qt::CaseSensitive)) return f;
    return std::nullopt;
}

QPalette dark_palette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(35, 35, 35));
    p.setColor(QPalette::WindowText, QColor(220, 220, 220));
    p.setColor(QPalette::Base, QColor(25, 25, 25));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::Text, QColor(220, 220, 220));
    p.setColor(QPalette::Button, QColor(50, 50, 50));
    p.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    // The same blue as #0078d7 in the style sheet (0x78 is 120, 0xd7 is 215); change both
    // together, or selections and pressed controls no longer match.
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

// In the colours of the dark scheme's own controls: boxes #3a3a3a, buttons
// #555 with #666 borders, #0078d7 for what is on or pressed.
const QString APP_STYLE_SHEET = QStringLiteral(
    "QAbstractSpinBox::up-button,QAbstractSpinBox::down-button{subcontrol-origin:border;width:16px;"
    "background:#555;border-left:1px solid #666;}"
    "QAbstractSpinBox::up-button{subcontrol-position:top right;border-bottom:1px solid #3a3a3a;}"
    "QAbstractSpinBox::down-button{subcontrol-position:bottom right;}"
    "QAbstractSpinBox::up-button:hover,QAbstractSpinBox::down-button:hover{background:#666;}"
    "QAbstractSpinBox::up-button:pressed,QAbstractSpinBox::down-button:pressed{background:#0078d7;}"
    "QAbstractSpinBox::up-arrow{image:url(:/appearance/arrow_up.xpm);width:7px;height:4px;}"
    "QAbstractSpinBox::down-arrow{image:url(:/appearance/arrow_down.xpm);width:7px;height:4px;}"
    "QCheckBox::indicator,QRadioButton::indicator{width:13px;height:13px;background:#3a3a3a;"
    "border:1px solid #888;}"
    "QCheckBox::indicator{border-radius:3px;}"
    "QRadioButton::indicator{border-radius:7px;}"
    "QCheckBox::indicator:hover,QRadioButton::indicator:hover{border:1px solid #55aaff;}"
    "QCheckBox::indicator:checked{background:#0078d7;border:1px solid #55aaff;"
    "image:url(:/appearance/check.xpm);}"
    "QRadioButton::indicator:checked{border:1px solid #55aaff;background:qradialgradient("
    "cx:0.5,cy:0.5,radius:0.5,fx:0.5,fy:0.5,stop:0 #ffffff,stop:0.4 #ffffff,stop:0.5 #0078d7,"
    "stop:1 #0078d7);}"
    "QCheckBox::indicator:disabled,QRadioButton::indicator:disabled{background:#2b2b2b;"
    "border:1px solid #555;}"
    "QToolButton#qt_toolbar_ext_button{background:#333;border:1px solid #666;border-radius:3px;"
    "qproperty-icon:url(:/appearance/more.xpm);}"
    "QToolButton#qt_toolbar_ext_button:hover{background:#444;}"
    "QToolButton#qt_toolbar_ext_button:pressed,QToolButton#qt_toolbar_ext_button:checked"
    "{background:#0078d7;}");

bool install_toolkit_translation(QApplication& app) {
    // Owned by the application, so it lasts as long as the texts are used.
    auto* tr = new QTranslator(&app);
    // On failure the translator is deleted at once; as a child of the application it would
    // otherwise stay until the program ends.
    if (!tr->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete tr;
        return false;
    }
    return QCoreApplication::installTranslator(tr);
}

std::optional<QString> apply_appearance(QApplication& app, const QString& font_dir) {
    std::optional<QString> family = register_font_files(
        list_font_files(font_dir),
        add_font_file,
        [](int id) { return QFontDatabase::applicationFontFamilies(id); });
    // Listing the installed families needs a running application object, as does registering
    // fonts, so this cannot move ahead of its construction.
    if (!family) family = choose_fallback_family(QFontDatabase::families());
    // Without a family the toolkit's default font stays, its size included, and the caller gets
    // nullopt.
    if (family) app.setFont(QFont(*family, 9));
    // The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(dark_palette());
    app.setStyleSheet(APP_STYLE_SHEET);
    // The result is dropped on purpose: without the translation the toolkit's dialogs still work,
    // in their untranslated texts.
    install_toolkit_translation(app);
    return family;
}
