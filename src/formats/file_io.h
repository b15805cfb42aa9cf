#pragma once
// Whole-file reads (the program's one reader, bounded by the caller's
// budget) and atomic whole-file writes shared by the formats.
#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <span>
#include <vector>

#include "app/file_read.h"
#include "formats/format_result.h"

// The one way files are written: into a temporary file beside `path` that
// replaces it only once every byte is known to be in the file. QSaveFile
// alone is not enough: its commit() reports success when flushing its
// buffer fails (a full disk), and renames a short file over the old one.
// Here the buffer is flushed and the file synced before the rename, and the
// first failure of any step is kept with the system's reason; a failed or
// abandoned write leaves `path` as it was.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const QString& path() const { return path_; }
    // "ファイルを作成できません: path\nreason" when the temporary file
    // cannot be made.
    Status open();
    // False once any write has failed; nothing more is written after that.
    bool write(const void* data, size_t n);
    bool write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
    bool failed() const { return !reason_.isEmpty(); }
    // The reason for the first failure, as system_reason words it
    // ("ディスクの空き容量がありません"), empty while every step worked.
    const QString& reason() const { return reason_; }
    // Puts the file in place; "ファイルに書き込めません: path\nreason" when
    // any write, the flush, the sync or the rename failed, and then the
    // temporary file is gone and `path` untouched.
    Status commit();
    // Drops the temporary file; `path` stays as it was.
    void cancel();

private:
    void note_failure();
    QString path_;
    QSaveFile file_;
    QString reason_;
    bool open_ = false;
};

// Writes the pieces one after another through an AtomicFile.
Status write_file_atomically(const QString& path,
                             const std::vector<std::span<const uint8_t>>& pieces);
Status write_file_atomically(const QString& path, const QByteArray& bytes);

// The system's reason in a writer's failure text (what follows its first
// line), for messages that name the file in their own words.
QString write_failure_reason(const Status& st);
