#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Extracts one downloaded archive (".zttar", ".zip", any format libarchive reads) into a
// destination folder, optionally deletes it, and reports the SHA-256 of every file it wrote.
// Hardened: no absolute names, no ".." elements, no writing through links, every target
// checked to stay under the destination before any folder is made, and link or special-file
// entries refused (the extraction fails and the archive stays).
//
// Lives in the thread that runs startExtraction (moved there before the start); shares nothing.
class ArchiveExtractor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBlockSize = 10240;

    ArchiveExtractor(const QString &archivePath, const QString &destinationFolder,
                     QObject *parent = nullptr);
    ~ArchiveExtractor() override;

    void setRemoveArchive(bool remove) { m_remove_archive = remove; }
    void setHashFiles(bool hash) { m_hash_files = hash; }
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
    void hashExtractedFiles();

    QString m_error_string;
    bool m_remove_archive = false;
    bool m_hash_files = true;
    QString m_archive_path;
    QString m_destination;
    QStringList m_written;
};
