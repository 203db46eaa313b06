/*
 * Keeps on disk what is known about transmissions: the per-server folders that pairs go into, a
 * JSON log of sources with their waiting outputs and accepted minutes, lock files telling which
 * page still holds an entry, and a text log. A change to the JSON log loads the whole file, edits
 * one entry and saves it whole, with nothing cached between calls; it is given up when load()
 * refuses. Folder names carry the transmission code, so text naming them is masked before it is
 * logged. One timer shared by the process keeps its lock files fresh.
 */
#include "transcode/zt_transcode_log.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace {

// mask_transmission_text() spells this name out again in its pattern; if only one of them changes,
// codes are no longer masked.
const QString kFolderName = QStringLiteral("ZTTRANSMISSION_FILES");
const QString kHolderKey = QStringLiteral("holder");
// The older form: the minutes of the entry's own recorder and code, without them named.
const QString kAcceptedKey = QStringLiteral("transmission_accepted_list");
// Per per-server folder name: the minutes that recorder accepted under that code.
const QString kAcceptedByServerKey = QStringLiteral("transmission_accepted_by_server");
// The leading dot makes these files hidden on Unix, which is why is_other_holder_alive() lists
// with QDir::Hidden.
const QString kHolderPrefix = QStringLiteral(".holder-");
const QString kHolderSuffix = QStringLiteral(".lock");

// Accepts only a name that stays one level below the folder it is joined to, hence no dot names
// and neither kind of slash. The category test adds the control characters above 0x7f.
bool is_plain_component(const QString &part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The code part of a per-server folder name, or an empty text.
QString code_of_folder_name(const QString &name)
{
    // The lazy first part stops at the first _digits_ group, so what follows belongs to the code,
    // underscores included: host_8080_ab_12 gives ab_12.
    static const QRegularExpression pattern(QStringLiteral("^.+?_\\d+_(.+)$"));
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The per-server folder name of the entry's own recorder, port and code.
QString entry_server_folder(const QJsonObject &entry)
{
    // A port saved as a JSON number would read as empty through toString(), so it is turned into
    // text first: the number 8080 gives the text 8080.
    const auto text = [&entry](const QString &key) {
        const QJsonValue value = entry.value(key);
        return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
    };
    return server_folder_name(text(QStringLiteral("server")), text(QStringLiteral("port")),
                              text(QStringLiteral("transmission_key")));
}

// An older entry's minutes go under the recorder they were sent to before its parameters change.
void move_legacy_accepted(QJsonObject *entry)
{
    // Minutes are merged without doubles: older A and B joining a list that holds B leave B, A.
    // The older key is removed even when the entry yields no folder name, since its minutes then
    // belong to no known recorder.
    if (!entry->contains(kAcceptedKey))
        return;
    const QJsonArray legacy = entry->value(kAcceptedKey).toArray();
    const QString folder = entry_server_folder(*entry);
    if (!folder.isEmpty() && !legacy.isEmpty()) {
        QJsonObject by_server = entry->value(kAcceptedByServerKey).toObject();
        QJsonArray list = by_server.value(folder).toArray();
        for (const QJsonValue &minute : legacy) {
            if (minute.isString() && !list.contains(minute))
                list.append(minute);
        }
        // list and by_server are copies, so each has to be put back into its parent for the change
        // to reach the entry.
        by_server.insert(folder, list);
        entry->insert(kAcceptedByServerKey, by_server);
    }
    entry->remove(kAcceptedKey);
}

QMutex &text_log_mutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

QString transmission_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_app_name() +
           QLatin1Char('/') + kFolderName;
}

// An existing folder is fine for mkpath, and the owner-only rights are set again on each call.
// False also means that the rights could not be set.
bool make_transmission_folder()
{
    const QString folder = transmission_folder();
    if (!QDir().mkpath(folder))
        return false;
    // The log and the folder names hold transmission codes in clear.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
}

// An empty result is a refusal, with the reason in why when the caller wants it. The parts are
// joined as given: host, 8080 and ab make host_8080_ab.
QString server_folder_name(const QString &server, const QString &port, const QString &code,
                           QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (!is_plain_component(server))
        return refuse(QStringLiteral("server is not a plain folder name"));
    if (!is_plain_component(code))
        return refuse(QStringLiteral("code is not a plain folder name"));
    // The pattern limits length and characters before toInt(), and the range test then refuses 0
    // and 70000. The port keeps its text form, so 0080 and 80 name two different folders.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch() || port.toInt() < 1 || port.toInt() > 65535)
        return refuse(QStringLiteral("port is not 1..65535"));
    const QString name = server + QLatin1Char('_') + port + QLatin1Char('_') + code;
    if (!is_plain_component(name))
        return refuse(QStringLiteral("folder name is not plain"));
    return name;
}

QString make_server_folder(const QString &server, const QString &port, const QString &code)
{
    QString why;
    const QString name = server_folder_name(server, port, code, &why);
    if (name.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode Log :: server folder refused :: ") + why);
        return QString();
    }
    if (!make_transmission_folder()) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode Log :: cannot create ") +
                  transmission_folder());
        return QString();
    }
    const QString path = transmission_folder() + QLatin1Char('/') + name;
    // mkdir also returns false for a folder that is already there, so its result is ignored and
    // the checks below decide. isDir() follows links, hence the separate isSymLink(), and the
    // folder's real parent must be the transmission folder itself.
    QDir().mkdir(path);
    const QFileInfo info(path);
    // A link planted there would lead the pairs elsewhere.
    if (!info.isDir() || info.isSymLink() ||
        QFileInfo(info.canonicalFilePath()).canonicalPath() !=
            QFileInfo(transmission_folder()).canonicalFilePath()) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode Log :: cannot create ") +
                  mask_transmission_text(path));
        return QString();
    }
    return path;
}

// Only the last two characters stay readable, abcd12 giving ****12; a code of one or two
// characters comes back unchanged.
QString mask_transmission_code(const QString &code)
{
    if (code.size() <= 2)
        return code;
    return QString(code.size() - 2, QLatin1Char('*')) + code.right(2);
}

// Masks only the code, up to the next slash or blank: ZTTRANSMISSION_FILES/host_8080_abcd12/x
// becomes ZTTRANSMISSION_FILES/host_8080_****12/x. A per-server name standing alone is not
// matched; append_transmission_text_log() handles that case for its own folder.
QString mask_transmission_text(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("ZTTRANSMISSION_FILES/+([^/\\s]+?_\\d+_)([^/\\s]+)"));
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart(2) - last);
        out += mask_transmission_code(match.captured(2));
        last = match.capturedEnd(2);
    }
    out += QStringView(text).mid(last);
    return out;
}

// Compares canonical paths, so links and .. are resolved before the test. The root is matched with
// its slash, which keeps out a neighbour whose name merely starts the same, and the folder itself
// does not count as inside.
bool is_inside_transmission_folder(const QString &path)
{
    const QString root = QFileInfo(transmission_folder()).canonicalFilePath();
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        // A file still to be made: its folder must exist.
        const QString name = info.fileName();
        // The name is appended as text and not resolved, so a final .. would otherwise pass the
        // prefix test.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty())
            return false;
        canonical = parent + QLatin1Char('/') + name;
    }
    return canonical.startsWith(root + QLatin1Char('/')) && canonical.size() > root.size() + 1;
}

QString holder_lock_path(const QString &holder)
{
    return transmission_folder() + QLatin1Char('/') + kHolderPrefix + holder + kHolderSuffix;
}

// The name becomes part of a path, so it must be plain. Asking can change the disk: a stale lock
// found on the way is removed.
bool is_holder_alive(const QString &holder)
{
    if (holder.isEmpty() || !is_plain_component(holder))
        return false;
    const QString path = holder_lock_path(holder);
    if (!QFileInfo::exists(path))
        return false;
    // Another host's process cannot be looked at from here: its holder refreshes the lock while
    // it lives, so one left unrefreshed is stale.
    qint64 pid = 0;
    QString host;
    QString application;
    if (QLockFile(path).getLockInfo(&pid, &host, &application) && !host.isEmpty() &&
        host != QSysInfo::machineHostName()) {
        // refresh() keeps this time recent in the holder's process. A time slightly ahead of this
        // clock gives a negative age and counts as alive.
        const qint64 age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
        if (age <= ZT_Holder_locks::kForeignStaleMs)
            return true;
        debug_log(QStringLiteral("[INFO] ZTTranscode Log :: stale lock of host ") + host +
                  QStringLiteral(" :: ") + QFileInfo(path).fileName());
        QFile::remove(path);
        return false;
    }
    // Taking it proves nobody holds it; a killed holder's lock is stale and taken over.
    QLockFile probe(path);
    // Zero turns off staleness by age, so a lock of this host gives way only when its process is
    // dead.
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    // Only a lock held by someone else counts as alive; a permission or other error does not.
    return probe.error() == QLockFile::LockFailedError;
}

// The middle of the file name is the holder: .holder-page-1.lock gives page-1. The caller's own
// lock is skipped before it is probed; with an empty holder, one live lock of whatever page is
// enough.
bool is_other_holder_alive(const QString &holder)
{
    const QStringList locks = QDir(transmission_folder())
                                  .entryList({kHolderPrefix + QLatin1Char('*') + kHolderSuffix},
                                             QDir::Files | QDir::Hidden);
    for (const QString &name : locks) {
        const QString other = name.mid(kHolderPrefix.size(),
                                       name.size() - kHolderPrefix.size() - kHolderSuffix.size());
        if (other != holder && is_holder_alive(other))
            return true;
    }
    return false;
}

ZT_Holder_locks::ZT_Holder_locks(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &ZT_Holder_locks::refresh);
}

// The QPointer turns null when the application object deletes its child, and without an
// application none is made, so callers must test the result.
ZT_Holder_locks *ZT_Holder_locks::instance()
{
    // Goes with the application, after every page.
    static QPointer<ZT_Holder_locks> locks;
    if (!locks && QCoreApplication::instance())
        locks = new ZT_Holder_locks(QCoreApplication::instance());
    return locks.data();
}

// Returns null after three failed tries and writes holder only on success. The lock is released
// when the last copy of the pointer goes, and a ZT_Transcode may keep one beyond the page.
std::shared_ptr<QLockFile> ZT_Holder_locks::take(QString *holder)
{
    make_transmission_folder();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString name =
            QStringLiteral("page-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path = holder_lock_path(name);
        auto *lock = new QLockFile(path);
        // Only a dead process makes it stale, never its age: a page may live for days.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            delete lock;
            continue;
        }
        *holder = name;
        // Held weakly, since the lock may outlive the application object that owns the instance.
        QPointer<ZT_Holder_locks> locks = instance();
        if (locks) {
            locks->m_paths.insert(name, path);
            locks->m_timer->start();
        }
        return std::shared_ptr<QLockFile>(lock, [name, locks](QLockFile *held) {
            // Deleting unlocks and removes the file before forget() runs, so a listener to
            // released finds the lock gone.
            delete held;
            if (locks)
                locks->forget(name);
        });
    }
    return nullptr;
}

void ZT_Holder_locks::set_refresh_ms(int ms)
{
    if (ZT_Holder_locks *locks = instance())
        locks->m_timer->setInterval(ms);
}

// Touches only this process's locks; other hosts judge them by this time in is_holder_alive(). A
// failure is logged and the remaining files are still refreshed.
void ZT_Holder_locks::refresh()
{
    for (const QString &path : std::as_const(m_paths)) {
        // By path, not through a descriptor of our own: closing one would drop the process's
        // record locks on the file, which the lock relies on.
        std::error_code failure;
        std::filesystem::last_write_time(
            std::filesystem::path(QFile::encodeName(path).toStdString()),
            std::filesystem::file_time_type::clock::now(), failure);
        if (failure)
            debug_log(QStringLiteral("[ERROR] ZTTranscode Log :: lock not refreshed :: ") +
                      QFileInfo(path).fileName() + QStringLiteral(" :: ") +
                      QString::fromStdString(failure.message()));
    }
}

// The timer has nothing left to do once the last lock is gone; take() starts it again.
void ZT_Holder_locks::forget(const QString &holder)
{
    m_paths.remove(holder);
    if (m_paths.isEmpty())
        m_timer->stop();
    // Told after the deleting call has returned: a page may be going away inside it.
    QMetaObject::invokeMethod(
        this, [this, holder] { emit released(holder); }, Qt::QueuedConnection);
}

QString ZT_Transcode_log::json_path()
{
    return transmission_folder() + QStringLiteral("/.transmission_log.json");
}

// True means the caller may edit and save; false means an unreadable log is still in place and a
// save would overwrite it. A missing log, or an unreadable one that was moved aside, gives true
// with an empty object.
bool ZT_Transcode_log::load(QJsonObject *object)
{
    *object = QJsonObject();
    const QString path = json_path();
    QFile file(path);
    if (!file.exists()) {
        debug_log(
            QStringLiteral("[INFO] ZTTranscode Log ::jsonObject :: Couldn't open save file. "));
        return true;
    }
    QJsonParseError parse{};
    QJsonDocument document;
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok) {
        const QByteArray bytes = file.readAll();
        file.close();
        document = QJsonDocument::fromJson(bytes, &parse);
        // Valid JSON with an array at the top counts as unreadable too.
        ok = parse.error == QJsonParseError::NoError && document.isObject();
    }
    if (ok) {
        *object = document.object();
        return true;
    }
    const QString aside = path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const bool moved = QFile::rename(path, aside);
    debug_log(QStringLiteral("[ERROR] ZTTranscode Log ::jsonObject :: unreadable log ") + path +
              (moved ? QStringLiteral(" moved to ") + aside
                     : QStringLiteral(" could not be moved to ") + aside));
    return moved;
}

// For readers only: a failed load looks like an empty log. Reading alone can move an unreadable
// file aside.
QJsonDocument ZT_Transcode_log::read_json()
{
    QJsonObject object;
    load(&object);
    return QJsonDocument(object);
}

// QSaveFile writes a temporary file and puts it in place at commit(), so an interrupted save
// leaves the former log whole.
void ZT_Transcode_log::save_json(const QJsonDocument &document)
{
    QSaveFile file(json_path());
    if (!file.open(QIODevice::WriteOnly)) {
        debug_log(
            QStringLiteral("[INFO] ZTTranscode Log ::jsonObject :: Couldn't open save file. "));
        return;
    }
    // Set before the content is written, because the log holds the codes in clear.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(document.toJson(QJsonDocument::Indented));
    if (!file.commit())
        debug_log(
            QStringLiteral("[INFO] ZTTranscode Log ::jsonObject :: Couldn't open save file. "));
}

// Creates the entry or updates it. Empty arguments leave the stored values alone, so a later call
// may pass just the source and a new output. A new entry starts as transcoding, which keeps
// json_remove_video_file() from dropping a video between two pairs.
void ZT_Transcode_log::json_add_video_file(const QString &source, const QString &output,
                                           const QString &server, const QString &port,
                                           const QString &key, const QString &datetime,
                                           const QString &holder)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode Log ::json_add_video_file ") + source +
              QStringLiteral(" // ") + mask_transmission_text(output));
    QJsonObject log;
    if (!load(&log))
        return;
    QJsonObject entry;
    if (log.contains(source))
        entry = log.value(source).toObject();
    else
        entry.insert(QStringLiteral("is_transcoding"), 1);
    move_legacy_accepted(&entry);
    const QList<QPair<QString, QString>> fields = {{QStringLiteral("server"), server},
                                                   {QStringLiteral("port"), port},
                                                   {QStringLiteral("transmission_key"), key},
                                                   {QStringLiteral("datetime"), datetime},
                                                   {kHolderKey, holder}};
    for (const auto &field : fields) {
        if (!field.second.isEmpty())
            entry.insert(field.first, field.second);
    }
    QJsonArray list = entry.value(QStringLiteral("transmission_waiting_list")).toArray();
    // Doubles are kept out, which lets the removal stop at its first match.
    if (!output.isEmpty() && !list.contains(QJsonValue(output)))
        list.append(output);
    entry.insert(QStringLiteral("transmission_waiting_list"), list);
    log.insert(source, entry);
    save_json(QJsonDocument(log));
}

// Takes one output off the waiting list. A video's entry goes only when the list is empty and
// transcoding is over, as an empty list during transcoding just means that sending has caught up.
void ZT_Transcode_log::json_remove_video_file(const QString &source, const QString &output)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode Log ::json_remove_video_file ") + source +
              QStringLiteral(" // ") + mask_transmission_text(output));
    QJsonObject log;
    if (!load(&log) || !log.contains(source))
        return;
    static const QStringList pictures = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                         QStringLiteral(".tiff"), QStringLiteral(".tif"),
                                         QStringLiteral(".png")};
    // A picture by its file name: a video kept under a folder named like a picture is not one.
    const QString source_name = QFileInfo(source).fileName();
    for (const QString &suffix : pictures) {
        // A picture's entry is dropped whole, whatever output was named.
        if (source_name.endsWith(suffix, Qt::CaseInsensitive)) {
            log.remove(source);
            save_json(QJsonDocument(log));
            return;
        }
    }
    QJsonObject entry = log.value(source).toObject();
    if (!entry.contains(QStringLiteral("is_transcoding")))
        return;
    const int transcoding = entry.value(QStringLiteral("is_transcoding")).toInt();
    QJsonArray list = entry.value(QStringLiteral("transmission_waiting_list")).toArray();
    if (entry.contains(QStringLiteral("transmission_waiting_list"))) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).isString() && list.at(i).toString() == output) {
                list.removeAt(i);
                break;
            }
        }
        entry.insert(QStringLiteral("transmission_waiting_list"), list);
    }
    if (list.isEmpty() && transcoding == 0)
        log.remove(source);
    else
        log.insert(source, entry);
    save_json(QJsonDocument(log));
}

void ZT_Transcode_log::json_remove_video_file_from_all(const QString &output)
{
    // A copy of the keys, since each call below reloads the log and may drop an entry.
    const QStringList keys = sources();
    for (const QString &source : keys)
        json_remove_video_file(source, output);
}

// Clearing the flag drops nothing, even with an empty list; only json_remove_video_file() removes
// entries.
void ZT_Transcode_log::json_set_video_transcoding(const QString &source, bool value)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode Log ::json_set_video_transcoding ") + source +
              QStringLiteral(" // ") + QString::number(value ? 1 : 0));
    QJsonObject log;
    if (!load(&log) || !log.contains(source))
        return;
    QJsonObject entry = log.value(source).toObject();
    entry.insert(QStringLiteral("is_transcoding"), value ? 1 : 0);
    log.insert(source, entry);
    save_json(QJsonDocument(log));
}

// An unknown source gives an empty hash, a known one all four keys, with empty text for what is
// missing.
QHash<QString, QString> ZT_Transcode_log::transmission_parameters(const QString &source)
{
    QHash<QString, QString> result;
    const QJsonObject log = read_json().object();
    if (!log.contains(source))
        return result;
    const QJsonObject entry = log.value(source).toObject();
    for (const char *key : {"server", "port", "transmission_key", "datetime"}) {
        const QString name = QString::fromLatin1(key);
        const QJsonValue value = entry.value(name);
        result.insert(name,
                      value.isDouble() ? QString::number(value.toDouble()) : value.toString());
    }
    return result;
}

bool ZT_Transcode_log::is_transcoding(const QString &source)
{
    const QJsonObject entry = read_json().object().value(source).toObject();
    return entry.contains(QStringLiteral("is_transcoding")) &&
           entry.value(QStringLiteral("is_transcoding")).toInt() == 1;
}

QStringList ZT_Transcode_log::sources()
{
    QStringList keys = read_json().object().keys();
    keys.sort();
    return keys;
}

QStringList ZT_Transcode_log::waiting_list(const QString &source)
{
    QStringList result;
    const QJsonObject entry = read_json().object().value(source).toObject();
    const QJsonArray list = entry.value(QStringLiteral("transmission_waiting_list")).toArray();
    for (const QJsonValue &value : list)
        result << value.toString();
    return result;
}

QString ZT_Transcode_log::holder(const QString &source)
{
    return read_json().object().value(source).toObject().value(kHolderKey).toString();
}

// Changes existing entries only, and skips the save when the holder is the same, which spares
// rewriting the file.
void ZT_Transcode_log::json_set_holder(const QString &source, const QString &holder)
{
    QJsonObject log;
    if (holder.isEmpty() || !load(&log) || !log.contains(source))
        return;
    QJsonObject entry = log.value(source).toObject();
    if (entry.value(kHolderKey).toString() == holder)
        return;
    entry.insert(kHolderKey, holder);
    log.insert(source, entry);
    save_json(QJsonDocument(log));
}

// recorder is a per-server folder name; empty stands for the one built from the entry's own
// server, port and code. A minute is stored once per recorder, so a source sent to two recorders
// keeps two lists.
void ZT_Transcode_log::json_add_accepted_minute(const QString &source, const QString &output,
                                                const QString &minute, const QString &recorder)
{
    QJsonObject log;
    if (minute.isEmpty() || !load(&log) || !log.contains(source))
        return;
    QJsonObject entry = log.value(source).toObject();
    // Work the log does not list (sent outside a page, or already taken off) is not resumed.
    if (!entry.value(QStringLiteral("transmission_waiting_list"))
             .toArray()
             .contains(QJsonValue(output)))
        return;
    move_legacy_accepted(&entry);
    const QString folder = recorder.isEmpty() ? entry_server_folder(entry) : recorder;
    if (folder.isEmpty())
        return;
    QJsonObject by_server = entry.value(kAcceptedByServerKey).toObject();
    QJsonArray list = by_server.value(folder).toArray();
    // A move made just above is then not saved, which does no harm because accepted_minutes()
    // still reads the older form.
    if (list.contains(QJsonValue(minute)))
        return;
    list.append(minute);
    by_server.insert(folder, list);
    entry.insert(kAcceptedByServerKey, by_server);
    log.insert(source, entry);
    save_json(QJsonDocument(log));
}

// Joins both forms. The older list names no recorder, so it counts only when the folder asked for
// is the entry's own; a minute found in both lists comes out once.
QStringList ZT_Transcode_log::accepted_minutes(const QString &source, const QString &recorder)
{
    QStringList result;
    const QJsonObject entry = read_json().object().value(source).toObject();
    const QString own = entry_server_folder(entry);
    const QString folder = recorder.isEmpty() ? own : recorder;
    if (folder.isEmpty())
        return result;
    for (const QJsonValue &value :
         entry.value(kAcceptedByServerKey).toObject().value(folder).toArray())
        result << value.toString();
    // An entry written before the minutes were kept per recorder: they are its own recorder's.
    if (folder == own) {
        for (const QJsonValue &value : entry.value(kAcceptedKey).toArray()) {
            if (!result.contains(value.toString()))
                result << value.toString();
        }
    }
    return result;
}

QStringList ZT_Transcode_log::all_listed_outputs()
{
    QStringList result;
    const QJsonObject log = read_json().object();
    for (auto it = log.begin(); it != log.end(); ++it) {
        const QJsonArray list =
            it.value().toObject().value(QStringLiteral("transmission_waiting_list")).toArray();
        for (const QJsonValue &value : list)
            result << value.toString();
    }
    return result;
}

// Masks in two passes: first the bare name of the folder being written to, so host_8080_abcd12 in
// the text becomes host_8080_****12, then paths below the transmission folder. If the log file
// cannot be opened, the line is dropped.
void ZT_Transcode_log::append_transmission_text_log(const QString &folder, const QString &text)
{
    QString masked = text;
    QString trimmed = folder;
    // A closing slash would make fileName() empty, and the code would not be found.
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = QFileInfo(trimmed).fileName();
    const QString code = code_of_folder_name(name);
    if (!code.isEmpty()) {
        const QString prefix = name.left(name.size() - code.size());
        masked.replace(name, prefix + mask_transmission_code(code));
    }
    masked = mask_transmission_text(masked);
    const QString line = QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(
                             QStringLiteral("dd/MM/yyyy hh:mm:ss"))) +
                         QStringLiteral("%1 \r\n").arg(masked);
    // Declared before the file and the stream, so it is destroyed last: the line is flushed and
    // the file closed before another thread may write.
    QMutexLocker lock(&text_log_mutex());
    QFile file(folder + QLatin1Char('/') + Http_singleton::instance()->get_log_file_name());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream << line << Qt::endl;
}
