#include "app/ui/appearance.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>
#include <algorithm>

#include "app/file_read.h"

const QStringList JP_FONTS = {
    QStringLiteral("Yu Gothic UI"),     QStringLiteral("Meiryo UI"),
    QStringLiteral("Meiryo"),           QStringLiteral("MS UI Gothic"),
    QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Hiragino Sans"),
    QStringLiteral("TakaoPGothic"),     QStringLiteral("IPAPGothic"),
};

QStringList list_font_files(const QString& dir) {
    QDir d(dir);
    QStringList out;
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
        if (chosen || id < 0) continue;
        const QStringList fams = families_of(id);
        if (!fams.isEmpty()) chosen = fams.first();
    }
    return chosen;
}

std::optional<QString> choose_fallback_family(const QStringList& installed) {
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
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

std::optional<QString> apply_appearance(QApplication& app, const QString& font_dir) {
    std::optional<QString> family = register_font_files(
        list_font_files(font_dir),
        add_font_file,
        [](int id) { return QFontDatabase::applicationFontFamilies(id); });
    if (!family) family = choose_fallback_family(QFontDatabase::families());
    if (family) app.setFont(QFont(*family, 9));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(dark_palette());
    return family;
}
