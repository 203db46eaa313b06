/*
 * Checks a day folder against its encrypted hash.json in a thread of its own. run() counts the
 * files, decrypts the list and compares the two counts; when they differ it logs missing and added
 * files and hashes nothing. Otherwise it computes the SHA-256 of the entries in list order and
 * ends at the first failure. m_valid carries the verdict through these steps and, once set at the
 * start, can only drop to false, while m_stop_requested is polled between files. Progress leaves
 * by signals, with end_check last.
 */
#include "recordings/integritycheck.h"

#include "core/debug_log.h"
#include "core/encrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace {

// One buffer of this size serves all files, so memory use does not grow with the size of a
// recording.
constexpr qint64 kReadPieceBytes = 1 << 20;

// Matched as parts of a name, so ztindex_cache also covers ztindex_cache.v1.bin.
const QStringList kCountExcluded = {QStringLiteral("index.ztnfo"), QStringLiteral("hash.json"),
                                    QStringLiteral("ztvideoindex.json"),
                                    QStringLiteral("ztindex_cache")};
const QStringList kListExcluded = {QStringLiteral("index.ztnfo"), QStringLiteral("hash.json"),
                                   QStringLiteral("ztvideoindex.json")};

void log_info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] Integrity check :: ") + text);
}

void log_error(const QString &text)
{
    debug_log(QStringLiteral("[ERROR] Integrity check :: ") + text);
}

bool excluded(const QString &name, const QStringList &words)
{
    for (const QString &word : words) {
        if (name.contains(word))
            return true;
    }
    return false;
}

// Regular, non-hidden files (a leading dot hides a name here), sub-folders included; linked
// folders are not followed, so a loop of links cannot hold the check. A stop request ends the
// walk: a large folder takes long to list.
void list_files(const QString &folder, const QStringList &words, QStringList *out,
                const std::atomic<bool> *stop = nullptr)
{
    if (stop && stop->load())
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (stop && stop->load())
            return;
        if (entry.isDir()) {
            if (!entry.isSymLink())
                list_files(entry.filePath(), words, out, stop);
        } else if (entry.isFile() && !excluded(entry.fileName(), words)) {
            // Cleaned absolute paths are the form that run() builds for the entries, so the two
            // can be compared as strings.
            out->append(QDir::cleanPath(entry.absoluteFilePath()));
        }
    }
}

// path lies in folder, compared by whole path components (both cleaned and absolute).
bool lies_under(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // The added slash keeps /rec/2024-05-010/a from passing as part of /rec/2024-05-01. The folder
    // itself does not count as lying inside.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

// A relative path that stays in its folder: not absolute, no ".." component.
bool is_inner_relative(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path))
        return false;
    // Compared by component: cam/../x is refused, while a name such as a..b is allowed.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.contains(QStringLiteral(".."));
}

// Frees the context on each way out of sha256_of, errors included.
struct DigestDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of the whole file in lower-case hexadecimal, read in pieces; empty on a read error.
QString sha256_of(QFile &file, std::vector<char> &piece)
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    for (;;) {
        // A negative result is an error and zero the end of the file, so an empty file gets the
        // digest of no data.
        const qint64 got = file.read(piece.data(), qint64(piece.size()));
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), piece.data(), size_t(got)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

// Without a parent, the object's lifetime lies with its creator, and nothing runs until the thread
// is started.
IntegrityCheck::IntegrityCheck(const QString &day_folder)
    : QThread(nullptr), m_day_folder(day_folder)
{
}

IntegrityCheck::~IntegrityCheck()
{
    // The owner waits for the end; a check still hashing is told to stop after its file.
    if (isRunning()) {
        // Destroying a running QThread aborts the program, and run() still uses the members, so
        // the destructor blocks until it has returned.
        m_stop_requested.store(true);
        wait();
    }
}

// Uses the same exclusions as run(), so it gives the number that is compared with hash.json. It
// takes no stop flag and blocks until the whole tree is listed.
int IntegrityCheck::count_files(const QString &folder)
{
    QStringList files;
    list_files(folder, kCountExcluded, &files);
    return int(files.size());
}

// Sets a flag and returns; run() ends at its next poll, after the file being hashed. run() does
// not clear the flag, so a stop given before the start holds too.
void IntegrityCheck::user_stop()
{
    log_info(QStringLiteral("stopped by user"));
    m_stop_requested.store(true);
}

void IntegrityCheck::run()
{
    log_info(QStringLiteral("start"));
    m_valid.store(true);
    const QString day = m_day_folder;
    // Two forms of the folder: day_abs is a cleaned path for comparing text, day_canonical has its
    // links resolved for the test made on opened files.
    const QString day_abs = QDir::cleanPath(QFileInfo(day).absoluteFilePath());
    const QString day_canonical = QFileInfo(day).canonicalFilePath();

    log_info(QStringLiteral("check integrity in directory ") + day);
    QStringList counted;
    list_files(day, kCountExcluded, &counted, &m_stop_requested);
    const int count = int(counted.size());
    counted.clear();
    // A walk cut short gives too low a count, which would otherwise be reported as a mismatch.
    if (m_stop_requested.load()) {
        finish_stopped();
        return;
    }
    log_info(QStringLiteral("files count in root directory ") + day + QStringLiteral(" : ") +
             QString::number(count));

    const QString hash_path = day + QStringLiteral("/hash.json");
    QJsonArray array;
    if (QFileInfo::exists(hash_path)) {
        const std::string text = Encrypt().decrypt_file(hash_path.toUtf8().constData());
        if (text.empty())
            log_error(QStringLiteral("get json array :: faild to openfile READ :: ") + hash_path);
        // Empty or broken text gives a document that is not an array, so array stays empty and is
        // dealt with below.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())));
        if (document.isArray())
            array = document.array();
    }

    // A missing, unreadable or empty list makes the check fail, even for a folder without files,
    // where the counts 0 and 0 agree below.
    if (array.isEmpty()) {
        log_error(QStringLiteral("check integrity :: array empty :: ") + hash_path);
        m_valid.store(false);
        emit hash_file_found(false);
    } else {
        emit hash_file_found(true);
    }
    emit file_count(int(array.size()));
    emit start_check();

    // Where an entry's file is looked for in this day folder; empty when it leads outside.
    auto located = [&](const QJsonObject &entry) {
        // The recorded absolute path wins while it lies in this folder and exists. After a move
        // from /old to /new, the relative path cam/a.jpg is used instead. The last return lets a
        // missing file still be named in the log.
        const QString absolute =
            QDir::cleanPath(entry.value(QLatin1String("absolutepath")).toString());
        if (lies_under(absolute, day_abs) && QFileInfo::exists(absolute))
            return absolute;
        const QString relative = entry.value(QLatin1String("path")).toString();
        if (is_inner_relative(relative))
            return QDir::cleanPath(day_abs + QLatin1Char('/') + relative);
        return lies_under(absolute, day_abs) ? absolute : QString();
    };

    if (count == int(array.size())) {
        emit file_count_check(true);
    } else {
        log_error(QStringLiteral("check integrity :: size not valid :: ") +
                  QString::number(array.size()) + QStringLiteral("(size) != ") +
                  QString::number(count) + QStringLiteral("(count)"));
        // Rules out the hashing below; the rest of this branch just finds names for the log.
        m_valid.store(false);
        QStringList listed;
        list_files(day, kListExcluded, &listed, &m_stop_requested);
        const QSet<QString> present(listed.begin(), listed.end());
        QSet<QString> recorded;
        for (const QJsonValue &value : array) {
            if (m_stop_requested.load())
                break;
            const QJsonObject entry = value.toObject();
            // An entry that leads outside the folder has no place here; its recorded path is then
            // used, so that the log can name it.
            QString where = located(entry);
            if (where.isEmpty())
                where = entry.value(QLatin1String("absolutepath")).toString();
            recorded.insert(where);
            if (!present.contains(where))
                log_error(QStringLiteral("invalid integrity :: file missing :: ") + where);
        }
        for (const QString &path : listed) {
            if (m_stop_requested.load())
                break;
            if (!recorded.contains(path))
                log_error(QStringLiteral("invalid integrity :: file added :: ") + path);
        }
        emit file_count_check(false);
    }

    if (m_valid.load()) {
        std::vector<char> piece(static_cast<size_t>(kReadPieceBytes));
        for (const QJsonValue &value : array) {
            if (m_stop_requested.load()) {
                // A stopped check has not seen the remaining entries, so it must not confirm. A
                // stop during the last file changes nothing, as the whole list has been hashed by
                // then.
                m_valid.store(false);
                break;
            }
            const QJsonObject entry = value.toObject();
            const QString file = entry.value(QLatin1String("file")).toString();
            const QString absolute = entry.value(QLatin1String("absolutepath")).toString();
            const QString recorded = entry.value(QLatin1String("sha256")).toString();

            emit begin_check_file(file);
            // Pairs the begin_check_file above with its end, so a listener is not left with an
            // open file. Each use is followed by a break: the first failure ends the loop.
            auto fail = [&] {
                m_valid.store(false);
                emit end_check_file(file, false);
            };
            // Nothing passes unchecked.
            if (file.isEmpty() || absolute.isEmpty()) {
                log_error(QStringLiteral("check integrity :: entry without file or absolute path "
                                         ":: file \"") +
                          file + QStringLiteral("\" absolutepath \"") + absolute +
                          QStringLiteral("\""));
                fail();
                break;
            }

            QFile opened;
            const QString clean_absolute = QDir::cleanPath(absolute);
            // Same order of places as in located(). A file that exists at the recorded path but
            // cannot be opened fails here; the relative path is not tried for it.
            if (lies_under(clean_absolute, day_abs) && QFileInfo::exists(clean_absolute)) {
                opened.setFileName(clean_absolute);
                if (!opened.open(QIODevice::ReadOnly)) {
                    log_error(QStringLiteral("check integrity :: faile do open file :: ") +
                              absolute);
                    fail();
                    break;
                }
            } else {
                const QString relative = entry.value(QLatin1String("path")).toString();
                if (relative.isEmpty()) {
                    log_error(QStringLiteral("check integrity :: couldn't find file :: ") + file);
                    fail();
                    break;
                }
                // Tested before the path is joined: ../2024-05-02/a.jpg would otherwise name a
                // file of another day.
                if (!is_inner_relative(relative)) {
                    log_error(QStringLiteral("check integrity :: path leads outside the day "
                                             "folder :: ") +
                              relative);
                    fail();
                    break;
                }
                const QString candidate = day + QLatin1Char('/') + relative;
                if (!QFileInfo::exists(candidate)) {
                    log_error(QStringLiteral("check integrity :: couldn't find file :: ") + file);
                    fail();
                    break;
                }
                log_info(QStringLiteral("check integrity :: path file :: ") + candidate +
                         QStringLiteral(" exist"));
                opened.setFileName(candidate);
                if (!opened.open(QIODevice::ReadOnly)) {
                    log_error(QStringLiteral("check integrity :: failed to open file :: ") +
                              candidate);
                    fail();
                    break;
                }
            }
            // A link in the day folder may not prove a file elsewhere.
            if (!lies_under(QFileInfo(opened.fileName()).canonicalFilePath(), day_canonical)) {
                // The tests on the text accept a link inside the folder; resolving it gives the
                // real target. A path that cannot be resolved comes back empty and fails here too.
                log_error(QStringLiteral("check integrity :: path leads outside the day folder "
                                         ":: ") +
                          opened.fileName());
                fail();
                break;
            }

            if (recorded.isEmpty()) {
                log_error(QStringLiteral("check integrity :: no hash log for file ") +
                          opened.fileName());
                fail();
                break;
            }
            // An empty digest, the sign of a read error, fails below like a mismatch, with nothing
            // after the != in the log.
            const QString computed = sha256_of(opened, piece);
            opened.close();
            // Devices may write the digest in capitals.
            if (computed.isEmpty() || computed.compare(recorded, Qt::CaseInsensitive) != 0) {
                log_error(QStringLiteral("check integrity :: failed ") + recorded +
                          QStringLiteral(" != ") + computed);
                fail();
                break;
            }
            emit end_check_file(file, true);
        }
    }

    if (m_valid.load())
        log_info(QStringLiteral("INTEGRITY OK"));
    else
        log_error(QStringLiteral("INTEGRITY NOT CONFIRMED"));
    // Reached with either verdict; the early stop above sends its own, so a run emits end_check
    // once.
    emit end_check(m_valid.load());
}

// Called before hash.json is read, so a listener gets end_check without a start_check or
// file_count before it.
void IntegrityCheck::finish_stopped()
{
    m_valid.store(false);
    log_error(QStringLiteral("check integrity :: stopped while counting the files"));
    log_error(QStringLiteral("INTEGRITY NOT CONFIRMED"));
    emit end_check(false);
}
