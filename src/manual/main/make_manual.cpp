// Build step: make_manual SOURCE.md OUTPUT.pdf lays out the artist's manual
// with the program's own key table and Japanese font. Run it on the
// offscreen platform; it needs no display and no network.
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>

#include "app/file_read.h"
#include "app/shortcut_help.h"
#include "app/ui/appearance.h"
#include "manual/manual_pdf.h"

namespace {

int fail(const QString& text) {
    std::fprintf(stderr, "make_manual: %s\n", text.toUtf8().constData());
    return 1;
}

// The manual's source is a few hundred kilobytes at most.
constexpr int64_t MAX_SOURCE_BYTES = int64_t(8) << 20;

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return fail(QStringLiteral("使い方: make_manual SOURCE.md OUTPUT.pdf"));
    const Result<QByteArray> source = read_whole_file(args[1], MAX_SOURCE_BYTES);
    if (!source) return fail(source.error);

    // The family the program's windows use when no font file lies beside it.
    const QStringList installed = QFontDatabase::families();
    const std::optional<QString> family = choose_fallback_family(installed);
    if (!family) return fail(QStringLiteral("日本語フォントが見つかりません (fonts-noto-cjk)"));
    // Half-width Latin and full-width Japanese, so the key table's columns line up.
    const QString mono = QStringLiteral("Noto Sans Mono CJK JP");
    const QString mono_family = installed.contains(mono) ? mono : *family;

    const QString text = QString::fromUtf8(*source);
    // Without the mark the manual would lack the key table and nobody would notice.
    if (!text.contains(QString::fromLatin1(MANUAL_KEY_TABLE_MARK)))
        return fail(QStringLiteral("キー一覧の印 ") + QString::fromLatin1(MANUAL_KEY_TABLE_MARK) +
                    QStringLiteral(" がありません: ") + args[1]);
    const Result<QString> markdown = expand_manual_source(text, SHORTCUT_HELP);
    if (!markdown) return fail(markdown.error + QStringLiteral(" (") + args[1] + u')');
    const Status st = write_manual_pdf(*markdown, QStringLiteral("ぬるこま - FrameKiln マニュアル"),
                                       *family, mono_family, args[2]);
    if (!st) return fail(st.error);
    return 0;
}
