#include "downloads/archiveextractor.h"

#include "core/debug_log.h"
#include "downloads/file_digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

namespace {

// The entry's own name is refused when absolute (target_is_safe); the name handed to the writer
// is the checked absolute target, so libarchive's absolute-path refusal cannot apply to it.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
constexpr qint64 kProgressIntervalMs = 100;

QString text_of(struct archive *object)
{
    const char *text = archive_error_string(object);
    return text ? QString::fromUtf8(text) : QStringLiteral("archive error");
}

} // namespace

ArchiveExtractor::ArchiveExtractor(const QString &archivePath, const QString &destinationFolder,
                                   QObject *parent)
    : QObject(parent), m_archive_path(archivePath), m_destination(destinationFolder)
{
}

ArchiveExtractor::~ArchiveExtractor() = default;

bool ArchiveExtractor::target_is_safe(const QString &name, QString *target)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            QString shown = name;
            for (QChar &d : shown)
                if (d.category() == QChar::Other_Control)
                    d = QLatin1Char('?');
            m_error_string = QStringLiteral("Nom de fichier refusé : ") + shown;
            return false;
        }
    }
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() > 1 && name.at(1) == QLatin1Char(':'))) {
        m_error_string = QStringLiteral("Chemin absolu refusé : ") + name;
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("..")) {
            m_error_string = QStringLiteral("Chemin hors du dossier refusé : ") + name;
            return false;
        }
    }
    // Resolved once per extraction: the destination is the program's own choice.
    if (m_root.isEmpty())
        m_root = QFileInfo(m_destination).canonicalFilePath();
    const QString &root = m_root;
    if (root.isEmpty()) {
        m_error_string = QStringLiteral("Dossier de destination introuvable : ") + m_destination;
        return false;
    }
    const QString cleaned = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    if (cleaned != root && !cleaned.startsWith(root + QLatin1Char('/'))) {
        m_error_string = QStringLiteral("Chemin hors du dossier refusé : ") + name;
        return false;
    }
    // No folder on the way may be a link, even one that was there before.
    // Folders already found plain on the way are not looked at again: an entry that replaces
    // one takes it out of m_plain_folders (startExtraction).
    QString walked = root;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts.at(i);
        if (m_plain_folders.contains(walked))
            continue;
        const QFileInfo step(walked);
        if (step.isSymLink() || (step.exists() && !step.isDir())) {
            m_error_string = QStringLiteral("Chemin hors du dossier refusé : ") + name;
            return false;
        }
        if (step.isDir())
            m_plain_folders.insert(walked);
    }
    const QFileInfo last(cleaned);
    if (last.isSymLink()) {
        m_error_string = QStringLiteral("Chemin hors du dossier refusé : ") + name;
        return false;
    }
    *target = cleaned;
    return true;
}

void ArchiveExtractor::startExtraction()
{
    m_error_string.clear();
    m_written.clear();
    m_root.clear();
    m_plain_folders.clear();
    if (m_stop->load()) {
        m_error_string = QStringLiteral("Extraction interrompue par la fermeture du programme");
        emit extractionFinished(false);
        return;
    }
    struct archive *reader = archive_read_new();
    struct archive *writer = archive_write_disk_new();
    archive_read_support_format_all(reader);
    archive_read_support_filter_all(reader);
    archive_write_disk_set_options(writer, kDiskFlags);
    const auto release = [&] {
        archive_read_close(reader);
        archive_read_free(reader);
        archive_write_close(writer);
        archive_write_free(writer);
    };
    const QByteArray path = m_archive_path.toUtf8();
    const qint64 total = QFileInfo(m_archive_path).size();
    if (archive_read_open_filename(reader, path.constData(), kBlockSize) != ARCHIVE_OK) {
        m_error_string = text_of(reader);
        release();
        emit extractionFinished(false);
        return;
    }
    // The whole extraction's allowance, against the archive's size and the free space.
    qint64 allowance = std::max(total * kMaxExpansion, kMinAllowanceBytes);
    const QStorageInfo storage(m_destination);
    if (storage.isValid() && storage.bytesAvailable() >= 0)
        allowance = std::min(allowance, storage.bytesAvailable() - kFreeSpaceMarginBytes);
    qint64 written_bytes = 0;
    // Every path this extraction made, file or folder, whatever it became later: an entry may
    // replace one of the archive's own (a folder by a file, or the reverse), and a failure takes
    // back what the archive made, never what was there before it.
    QSet<QString> seen;
    QStringList made;
    const auto note = [&](const QString &path) {
        if (seen.contains(path))
            return;
        seen.insert(path);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            made.append(path);
    };
    // The targets are under the destination's canonical path (target_is_safe).
    const QString root = QFileInfo(m_destination).canonicalFilePath();
    const auto make_folder = [&](const QString &folder) {
        if (folder == root || m_plain_folders.contains(folder))
            return;
        QStringList missing;
        for (QString step = folder; step.size() > root.size() && !seen.contains(step);
             step = QFileInfo(step).absolutePath())
            missing.prepend(step);
        for (const QString &step : std::as_const(missing))
            note(step);
        QDir().mkpath(folder);
    };
    bool failed = false;
    QElapsedTimer progress_clock;
    for (;;) {
        if (m_stop->load()) {
            m_error_string = QStringLiteral("Extraction interrompue par la fermeture du programme");
            failed = true;
            break;
        }
        struct archive_entry *entry = nullptr;
        const int next = archive_read_next_header(reader, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next < ARCHIVE_WARN) {
            m_error_string = text_of(reader);
            failed = true;
            break;
        }
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString name =
            utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            m_error_string = QStringLiteral("Lien ou fichier spécial refusé : ") + name;
            failed = true;
            break;
        }
        QString target;
        if (!target_is_safe(name, &target)) {
            failed = true;
            break;
        }
        // The size an entry declares is made on disk even when its data falls short.
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (type == AE_IFREG && (declared < 0 || declared > allowance - written_bytes)) {
            m_error_string =
                QStringLiteral("Archive trop grande pour la place disponible : ") + name;
            failed = true;
            break;
        }
        make_folder(QFileInfo(target).absolutePath());
        note(target);
        // Whatever was at the target is replaced: no longer known as a plain folder.
        m_plain_folders.remove(target);
        const QByteArray target_bytes = target.toUtf8();
        archive_entry_set_pathname_utf8(entry, target_bytes.constData());
        if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
            m_error_string = text_of(writer);
            failed = true;
            break;
        }
        bool block_failed = false;
        qint64 entry_end = 0;
        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader, &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN) {
                m_error_string = text_of(reader);
                block_failed = true;
                break;
            }
            if (offset < 0 || qint64(size) > allowance - written_bytes - offset) {
                m_error_string =
                    QStringLiteral("Archive trop grande pour la place disponible : ") + name;
                block_failed = true;
                break;
            }
            entry_end = std::max<qint64>(entry_end, offset + qint64(size));
            if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
                m_error_string = text_of(writer);
                block_failed = true;
                break;
            }
        }
        if (block_failed) {
            // Not finished: finishing would extend the file to the size the entry declares.
            failed = true;
            break;
        }
        archive_write_finish_entry(writer);
        if (type == AE_IFREG) {
            written_bytes += std::max<qint64>(declared, entry_end);
            m_written.append(target);
        }
        // A few times a second: one report per entry floods the receiver's event queue.
        if (!progress_clock.isValid() || progress_clock.elapsed() >= kProgressIntervalMs) {
            progress_clock.start();
            emit progress(archive_filter_bytes(reader, -1), total);
        }
    }
    release();
    if (failed) {
        debug_log(QStringLiteral("[WARN] Archive extractor :: ") + m_error_string);
        remove_partial(made);
        emit extractionFinished(false);
        return;
    }
    emit progress(total, total);
    if (m_remove_archive && !QFile::remove(m_archive_path)) {
        m_error_string =
            QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
        emit extractionFinished(false);
        return;
    }
    emit extractionFinished(!m_hash_files || hashExtractedFiles());
}

void ArchiveExtractor::remove_partial(const QStringList &made)
{
    // Innermost first: what lies in a folder the archive made goes before the folder. A folder
    // is only removed when empty, so nothing another writer put there meanwhile is lost.
    QStringList paths = made;
    std::sort(paths.begin(), paths.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    int removed = 0;
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            if (QDir().rmdir(path))
                ++removed;
        } else if ((info.exists() || info.isSymLink()) && QFile::remove(path)) {
            ++removed;
        }
    }
    if (removed > 0)
        debug_log(QStringLiteral("[WARN] Archive extractor :: removed after the failure :: ") +
                  QString::number(removed));
    m_written.clear();
}

bool ArchiveExtractor::hashExtractedFiles()
{
    // Only what this extraction wrote: a neighbour in the folder may be another row's file in
    // progress or one that failed its own check. A name written twice is hashed once.
    QSet<QString> hashed;
    int count = 0;
    for (const QString &file_path : std::as_const(m_written)) {
        if (m_stop->load()) {
            debug_log(QStringLiteral("[WARN] Archive extractor :: stopped at the program's end "
                                     "after hashing %1 of %2 files :: ")
                          .arg(count)
                          .arg(m_written.size()) +
                      m_archive_path);
            m_error_string = QStringLiteral("Extraction interrompue par la fermeture du programme");
            return false;
        }
        if (file_path.contains(QLatin1String(".zttar")) || hashed.contains(file_path))
            continue;
        hashed.insert(file_path);
        ++count;
        bool readable = false;
        const QString digest = sha256_file_hex(file_path, &readable);
        if (readable)
            emit fileHashed(file_path, digest);
    }
    return true;
}
