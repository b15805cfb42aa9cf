#include "app/system_reason.h"

#include <cerrno>

namespace {

struct Known {
    int err;
    const char* text;
};

// EPERM comes back where a permission is refused by policy rather than by
// the mode bits (an immutable file, a sealed mount); to the user it is the
// same refusal as EACCES.
const Known KNOWN[] = {
    {ENOSPC, "ディスクの空き容量がありません"},
    {EROFS, "読み取り専用のファイルシステムです"},
    {EACCES, "アクセス権がありません"},
    {EPERM, "アクセス権がありません"},
    {ENOENT, "ファイルまたはフォルダが見つかりません"},
    {EISDIR, "フォルダです"},
    {EDQUOT, "ディスク使用量の上限を超えています"},
    {EIO, "入出力エラーが発生しました"},
    {EFBIG, "ファイルが大きすぎます"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ENFILE, "開いているファイルが多すぎます"},
};

const char* known_text(int err) {
    for (const Known& k : KNOWN)
        if (k.err == err) return k.text;
    return nullptr;
}

}  // namespace

QString system_reason(int err) {
    if (const char* t = known_text(err)) return QString::fromUtf8(t);
    // The C library's text, in the user's locale where it has one.
    const QString own = qt_error_string(err);
    return own.isEmpty() ? QStringLiteral("エラー番号 %1").arg(err) : own;
}

QString system_reason(const QString& toolkit_text) {
    const QString t = toolkit_text.trimmed();
    if (t.isEmpty()) return toolkit_text;
    for (const Known& k : KNOWN) {
        // The toolkit words a number with qt_error_string (translated for
        // a few numbers), so the same call recognises it.
        if (t == qt_error_string(k.err))
            return QString::fromUtf8(k.text);
    }
    return toolkit_text;
}
