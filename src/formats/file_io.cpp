#include "formats/file_io.h"

#include <QSaveFile>

Status write_file_atomically(const QString& path,
                             const std::vector<std::span<const uint8_t>>& pieces) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return Status::fail(QStringLiteral("ファイルを作成できません: %1\n%2").arg(path, f.errorString()));
    for (auto piece : pieces) {
        size_t done = 0;
        while (done < piece.size()) {
            qint64 n = f.write(reinterpret_cast<const char*>(piece.data() + done),
                               static_cast<qint64>(piece.size() - done));
            if (n <= 0) {
                QString why = f.errorString();
                f.cancelWriting();
                return Status::fail(QStringLiteral("ファイルに書き込めません: %1\n%2").arg(path, why));
            }
            done += static_cast<size_t>(n);
        }
    }
    if (!f.commit())
        return Status::fail(QStringLiteral("ファイルに書き込めません: %1\n%2").arg(path, f.errorString()));
    return Status::ok();
}
