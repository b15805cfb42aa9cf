#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cerrno>

#include "app/system_reason.h"

namespace {

const std::pair<int, const char*> JAPANESE[] = {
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

}  // namespace

TEST(SystemReason, CommonReasonsReadInJapaneseTheRestAsTheSystemSays) {
    for (const auto& [err, text] : JAPANESE) EXPECT_EQ(system_reason(err), QString::fromUtf8(text)) << err;
    for (int err : {ENOTDIR, ETXTBSY, ENAMETOOLONG}) {
        EXPECT_EQ(system_reason(err), qt_error_string(err)) << err;
        EXPECT_FALSE(system_reason(err).isEmpty()) << err;
    }
}

// A reason the toolkit put into words reads as the number does, with the
// toolkit's Japanese translation loaded (it holds some of these texts and
// not others) or without it; the toolkit's other texts stay as they are.
TEST(SystemReason, TheToolkitsWordingReadsAsTheNumberDoes) {
    for (bool translated : {false, true}) {
        QTranslator tr;
        if (translated) {
            if (!tr.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) continue;
            ASSERT_TRUE(QCoreApplication::installTranslator(&tr));
        }
        for (const auto& [err, text] : JAPANESE)
            EXPECT_EQ(system_reason(qt_error_string(err)), QString::fromUtf8(text)) << err << " " << translated;
        EXPECT_EQ(system_reason(qt_error_string(ENOTDIR)), qt_error_string(ENOTDIR));
        const QString own = QStringLiteral("Filename refers to a directory");
        EXPECT_EQ(system_reason(own), own);
        if (translated) QCoreApplication::removeTranslator(&tr);
    }
}
