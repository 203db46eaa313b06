#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// Extracts one downloaded archive (".zttar", ".zip", any format libarchive reads) into a
// destination folder, optionally deletes it, and reports the SHA-256 of every file it wrote.
// Hardened: no absolute names, no ".." elements, no writing through links, every target
// checked to stay under the destination before any folder is made, names with control
// characters, link and special-file entries refused, and what the archive writes bounded by its
// own size and the free space (the extraction fails, what it wrote goes, the archive stays).
//
// Lives in the thread that runs startExtraction (moved there before the start); shares nothing.
class ArchiveExtractor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBlockSize = 10240;
    // What an archive may write in all: this many times its own size, at least
    // kMinAllowanceBytes, and never more than the destination's free space less
    // kFreeSpaceMarginBytes. The recordings it carries hardly compress.
    static constexpr qint64 kMaxExpansion = 20;
    static constexpr qint64 kMinAllowanceBytes = 8LL * 1024 * 1024;
    static constexpr qint64 kFreeSpaceMarginBytes = 16LL * 1024 * 1024;

    ArchiveExtractor(const QString &archivePath, const QString &destinationFolder,
                     QObject *parent = nullptr);
    ~ArchiveExtractor() override;

    void setRemoveArchive(bool remove) { m_remove_archive = remove; }
    void setHashFiles(bool hash) { m_hash_files = hash; }
    // Any thread: the extraction ends at its next entry or file to hash, as a failure; what it
    // made goes unless it was already complete (then its files stay, the rest unhashed).
    void requestStop() { m_stop->store(true); }
    // The same flag, for whoever must stop the extraction without holding the object.
    std::shared_ptr<std::atomic_bool> stopFlag() const { return m_stop; }
    QString errorString() const { return m_error_string; }
    // The regular files the last extraction wrote, in archive order.
    QStringList writtenFiles() const { return m_written; }

public slots:
    void startExtraction();

signals:
    void extractionFinished(bool success);
    void fileHashed(QString filePath, QString sha256);
    // Bytes of the archive read so far, and its size.
    void progress(qint64 bytesRead, qint64 bytesTotal);

private:
    bool target_is_safe(const QString &name, QString *target);
    // A failed extraction leaves nothing of its own behind.
    void remove_partial(const QStringList &made);
    // False when stopped before the last file.
    bool hashExtractedFiles();

    QString m_error_string;
    bool m_remove_archive = false;
    bool m_hash_files = true;
    QString m_archive_path;
    QString m_destination;
    QStringList m_written;
    // Of the running extraction: the destination's canonical path, and the folders on the way
    // to its targets already found to be plain folders (no link, no file).
    QString m_root;
    QSet<QString> m_plain_folders;
    // Set from any thread, read by the extraction's own.
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};
