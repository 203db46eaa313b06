// The download manager's device entry points: archive and raw-recording lists, device-side
// exports and direct file downloads. Every name a page or a device gives for the disk is checked
// here or by the bridge before anything is made.

#include "downloads/downloadmanager.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/http_singleton.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "downloads/archive_layout.h"
#include "downloads/download_names.h"
#include "downloads/downloadencodeitem_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/packagelookup.h"
#include "downloads/ztdownload_encode_data.h"
#include "downloads/ztdownload_log.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSet>
#include <QtConcurrent>

namespace {

const QString kReply = QStringLiteral("[INFO] DownloadManager :: archive reply :: ");
const QString kReplyError = QStringLiteral("[ERROR] DownloadManager :: archive reply :: ");

// A device or page text for the log: no secret and no control character.
QString loggable(const QString &text)
{
    // Secrets are masked first, while the text is still as it came; the control characters are
    // replaced afterwards in the masked copy.
    QString out = mask_secrets(text);
    for (QChar &c : out) {
        // The range below 0x20 holds line feed and tab, and 0x7f is DEL. "a\nb" becomes "a?b", so
        // a name sent by a device cannot start a log line of its own.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return out;
}

// One level made, or already there.
bool make_folder(const QString &path)
{
    // mkdir() also returns false when the folder is already there, so isDir() decides then; a
    // plain file of that name still gives false. The parent must exist, because mkdir() makes one
    // level only.
    return QDir().mkdir(path) || QFileInfo(path).isDir();
}

// Creates the missing folders between base and folder, one level at a time; false when one
// cannot be made. made holds the folders of this list already there, so that a long list
// costs one call per new folder.
bool make_folders(const QString &base, const QString &folder, QSet<QString> *made)
{
    // This test comes before anything is made. The cut by clean_base.size() below also needs it,
    // since it takes for granted that folder begins with base.
    if (!stays_under(base, folder))
        return false;
    // Both paths are cleaned so that they are spelled alike: the prefix can be cut by length, and
    // the same folder always gives the same key in made.
    const QString clean_base = QDir::cleanPath(base);
    const QString clean = QDir::cleanPath(folder);
    // Files that share a folder end here after the first one, without touching the disk.
    if (made->contains(clean))
        return true;
    // The base is made too when it is missing, but only its last level; its own parent must
    // already exist.
    QString current = clean_base;
    if (!made->contains(current)) {
        if (!make_folder(current))
            return false;
        made->insert(current);
    }
    // With base "/a/b" and folder "/a/b/day/time" the rest is "/day/time", which gives "day" and
    // "time"; SkipEmptyParts drops the empty piece before the first slash. A folder equal to the
    // base gives no parts, and the loop does nothing.
    const QStringList parts =
        clean.mid(clean_base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Parents come before children: "/a/b/day" is made first, then "/a/b/day/time".
        current += QLatin1Char('/') + part;
        if (made->contains(current))
            continue;
        if (!make_folder(current))
            return false;
        // Only a folder that stands is remembered, so one that failed is tried again for the next
        // record that needs it.
        made->insert(current);
    }
    return true;
}

// The records whose target folder could be made (pool thread: plain data and the file system
// only).
QList<DownloadFileRecord> with_folders(const QString &base, const QList<DownloadFileRecord> &files)
{
    // The order of the list is kept; records are only left out, not changed.
    QList<DownloadFileRecord> ready;
    // The set lives for one list, so a folder deleted between two downloads is made again.
    QSet<QString> made;
    for (const DownloadFileRecord &record : files) {
        // The file name is cut off: "/a/b/day/x.zttar" gives "/a/b/day". Only the folder is made
        // here, not the file.
        const QString folder = QFileInfo(record.register_path()).path();
        if (!make_folders(base, folder, &made)) {
            debug_log(kReplyError + QStringLiteral("cannot create folder for :: ") +
                      loggable(record.file_name()));
            // A folder that cannot be made costs its own record and not the whole list.
            continue;
        }
        ready.append(record);
    }
    return ready;
}

} // namespace

// Without packages the map is empty, so with is_binary set archive_reply() goes to
// add_viewer_lookup() to find one.
void DownloadManager::download_archive(QString server_url, QString url, QString folder,
                                       bool dvd_format, QString dvd_size, bool is_binary)
{
    download_archive(std::move(server_url), std::move(url), std::move(folder), dvd_format,
                     std::move(dvd_size), is_binary, QHash<QString, QString>());
}

// Without known digests, the record of each chosen package gets an empty digest in
// archive_reply().
void DownloadManager::download_archive(QString server_url, QString url, QString folder,
                                       bool dvd_format, QString dvd_size, bool is_binary,
                                       QHash<QString, QString> binaries)
{
    download_archive(std::move(server_url), std::move(url), std::move(folder), dvd_format,
                     std::move(dvd_size), is_binary, std::move(binaries),
                     QHash<QString, QString>());
}

// Sends the list request and returns at once; the rows come later, when the reply finishes and
// json_archive_finished() picks up what is stored here.
void DownloadManager::download_archive(QString server_url, QString url, QString folder,
                                       bool dvd_format, QString dvd_size, bool is_binary,
                                       QHash<QString, QString> binaries,
                                       QHash<QString, QString> binary_sha256)
{
    Q_UNUSED(dvd_size);
    debug_log(QStringLiteral("[INFO] DownloadManager :: download archive :: ") +
              loggable(server_url));
    debug_log(QStringLiteral("[INFO] DownloadManager :: download archive :: ") + loggable(url));
    debug_log(QStringLiteral("[INFO] DownloadManager :: download_archive :: DVD format   :: ") +
              QString::number(dvd_format ? 1 : 0));
    debug_log(QStringLiteral("[INFO] DownloadManager :: download_archive :: binary       :: ") +
              QString::number(is_binary ? 1 : 0));

    // This copy belongs to one reply. The member fields set below are overwritten by the next
    // call, perhaps while this reply is still on its way, so the reply handling must read the
    // request and not the fields.
    ArchiveRequest request;
    request.server_url = server_url;
    request.folder = folder;
    request.is_binary = is_binary;
    request.binaries = binaries;
    request.binary_sha256 = binary_sha256;
    this->is_download_binary = is_binary;
    this->download_binary_list = binaries;
    this->archive_name = folder;
    this->server_url = server_url;

    // Each call makes a new access manager and leaves the earlier one alive as a child, so replies
    // still running on it are not cut off.
    network_manager = new NetworkAccessManager(this);
    // TolerantMode lets QUrl mend small errors in the text, such as a raw space, which becomes
    // %20.
    QNetworkReply *reply = network_manager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    // The reply pointer is the key by which json_archive_finished() finds the request again, so
    // the entry must be stored before control returns to the event loop.
    m_archive_requests.insert(reply, request);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::json_archive_finished);
}

void DownloadManager::json_archive_finished()
{
    // sender() gives the reply only when the slot runs through the signal; a direct call finds
    // null and does nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // take() removes the entry, so the hash holds only replies still awaited. The local copy stays
    // valid even when a nested loop lets another download_archive() change the hash.
    const ArchiveRequest request = m_archive_requests.take(reply);
    // The reply handling may run nested loops (message box, package lookup): the reply goes
    // after it.
    archive_reply(reply, request);
    reply->deleteLater();
}

// Turns the device's list into rows: parse, check each entry and choose its path on disk, add the
// packages, make the folders on a pool thread, then hand one row over. An entry that fails a check
// is skipped and the others go on.
void DownloadManager::archive_reply(QNetworkReply *reply, const ArchiveRequest &request)
{
    const QString body = QString::fromUtf8(reply->readAll());
    QJsonParseError parse_error{};
    const JSONparser parser;
    const QJsonObject object = parser.parse_object(body, &parse_error);
    // An empty object means either text that did not parse or a valid answer without content. The
    // parser's message is shown in the first case, the network reply's message in the second.
    if (object.isEmpty()) {
        const QString error_text = parse_error.error == QJsonParseError::NoError
                                       ? reply->errorString()
                                       : parse_error.errorString();
        debug_log(kReplyError + QStringLiteral("failed to parse json data ") + error_text);
        auto *box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Erreur"));
        box->setInformativeText(QStringLiteral("Echec de récupération des données : ") +
                                error_text);
        box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
        dialog_answers::ask(box, box, nullptr);
        return;
    }

    debug_log(kReply + QStringLiteral("nb_files ") + loggable(parser.get_download_nbfiles(object)));
    const QString size_text = parser.get_download_datasize(object);
    debug_log(kReply + QStringLiteral("datasize ") + loggable(size_text) + QStringLiteral("MB"));
    // -1 stands for an unknown total. It is kept apart from 0, which is a value the row may be
    // given; the test before set_total_size() relies on this.
    qint64 total_kb = -1;
    if (size_text.isEmpty()) {
        debug_log(QStringLiteral("[WARN] DownloadManager :: archive reply :: total size not set, "
                                 "cannot split in DVD size"));
    } else {
        // The size is counted in megabytes and stored in kilobytes: "700" gives 700 * 1024 =
        // 716800.
        total_kb = size_text.toLongLong() * 1024;
        debug_log(kReply + QStringLiteral("full_data_size_ko ") + QString::number(total_kb) +
                  QStringLiteral("Kb"));
    }

    // The plain file list is read only when the tar list is empty; the two are not mixed.
    QList<DownloadFileRecord> listed = parser.parse_download_tar_files(object);
    if (listed.isEmpty())
        listed = parser.parse_download_files(object);
    debug_log(kReply + QStringLiteral("ztdownload_file_list count ") +
              QString::number(listed.size()));
    debug_log(kReply + QStringLiteral("Creating display for each download"));

    // A trailing slash is dropped, so that joining base, '/' and a name gives a single slash.
    const QString base = QDir::cleanPath(request.folder);
    QList<DownloadFileRecord> files;
    for (const DownloadFileRecord &entry : std::as_const(listed)) {
        const QString name = entry.file_name();
        // Entries without an underscore are passed over without a log line, unlike the refusals
        // below.
        if (!name.contains(QLatin1Char('_')))
            continue;
        // The name comes from the device and becomes part of a local path, so it is checked before
        // any path is built from it.
        if (!is_plain_component(name)) {
            debug_log(kReplyError + QStringLiteral("file name refused :: ") + loggable(name));
            continue;
        }
        // The entry's address is resolved against the server of this request, not against the
        // member field, which may already belong to a later download. An empty result means
        // refused.
        const QString url = device_file_url(request.server_url, entry.file_url());
        if (url.isEmpty()) {
            debug_log(kReplyError + QStringLiteral("download uri refused :: ") +
                      loggable(entry.file_url()));
            continue;
        }
        // The folders are derived from the file name alone; the device sends no separate folder
        // that is used here.
        const ArchiveFolders folders = archive_folders_of(name);
        QString path = archive_target_path(base, folders, name);
        // The finished path is tested again as a whole, because the folders derived from the name
        // are part of it as well. make_folders() repeats the test for the folder just before
        // making it.
        if (!stays_under(base, path)) {
            debug_log(kReplyError + QStringLiteral("file name refused :: ") + loggable(name));
            continue;
        }
        // A new record is filled instead of changing the parsed one: it carries the resolved
        // address and the local path, and only the fields set here go on to the row.
        DownloadFileRecord record;
        record.set_file_name(name);
        record.set_file_size(entry.file_size());
        record.set_file_url(url);
        record.set_archive_path(base);
        record.set_sha256(entry.sha256());
        record.set_date_folder(folders.date_folder);
        // The day folder is set in every case, the time folder only when the name yields one.
        if (!folders.time_folder.isEmpty())
            record.set_time_folder(folders.time_folder);
        // Tar files get their path from unique_tar_path(); other files keep the path built from
        // their name. The result may differ from the path checked above, so it must be stored
        // after this step.
        if (path.contains(QLatin1String(".zttar"))) {
            path = unique_tar_path(path);
            debug_log(kReply + QStringLiteral("ztdownload file :: set register path :: ") +
                      loggable(path));
        }
        record.set_register_path(path);
        files.append(record);
    }

    // Packages named by the caller come first: when there are some, no lookup is made, even with
    // is_binary set. QHash has no fixed order, so neither have their records.
    if (!request.binaries.isEmpty()) {
        for (auto it = request.binaries.cbegin(); it != request.binaries.cend(); ++it) {
            const QString name = it.key();
            const QString url = it.value();
            // The target folder must already exist at this point, because with_folders() makes
            // missing folders only after this loop. A package that fails a test is left out; the
            // archive files stay in the list.
            if (QDir(base).exists() && is_plain_component(name) && !url.isEmpty()) {
                debug_log(kReply + QStringLiteral("directory for binary download : ") +
                          loggable(base));
                debug_log(kReply + QStringLiteral("binary url : ") + loggable(url));
                DownloadFileRecord record;
                record.set_file_name(name);
                // The map holds only a name and an address, so this size is a fixed text and not a
                // measured one.
                record.set_file_size(QStringLiteral("100"));
                record.set_file_url(url);
                // Packages lie directly in the chosen folder, without day or time folders.
                record.set_register_path(base + QLatin1Char('/') + name);
                record.set_archive_path(base);
                // value() gives an empty string when no digest is known for this name.
                record.set_sha256(request.binary_sha256.value(name));
                files.append(record);
            } else {
                debug_log(kReplyError + QStringLiteral("binary url or filename empty"));
            }
        }
    } else if (request.is_binary) {
        // The package joins the archive files in the same list, so both end up in one row.
        add_viewer_lookup(request, &files);
    }

    // Thousands of day and time folders take the file system a while: they are made on a pool
    // thread, and the row comes once they stand.
    auto *watcher = new QFutureWatcher<QList<DownloadFileRecord>>(this);
    // The connection is made before setFuture(), so that even a very short run is noticed. The
    // lambda runs after this function has returned, hence the captures by value; with the manager
    // as context it runs on the manager's thread, and not at all once the manager is gone.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, base, total_kb] {
        // The watcher is inside its own signal here, so it may not be deleted directly.
        // deleteLater() waits for the event loop, and result() can still be read on the next line.
        watcher->deleteLater();
        const QList<DownloadFileRecord> ready = watcher->result();
        if (ready.isEmpty()) {
            // An empty row would wait in the window for ever.
            debug_log(QStringLiteral("[WARN] DownloadManager :: archive reply :: nothing to "
                                     "download"));
            return;
        }
        // Every list, even of one file, goes to a multi-file row: its digests are checked and
        // recorded.
        debug_log(kReply + QStringLiteral("mass files download show details"));
        // The row has no other owner yet; hand_over() passes it on or deletes it.
        auto *row = new DownloadMultiItems_Presentation(ready, base);
        row->set_type(QStringLiteral("multi"));
        if (total_kb >= 0)
            row->set_total_size(total_kb);
        hand_over({}, row);
    });
    // base and files are copied into the task, so the pool thread shares no data with the manager,
    // and the list may go out of scope here.
    watcher->setFuture(QtConcurrent::run([base, files] { return with_folders(base, files); }));
}

// Adds at most one package record. The device is asked first, then the general lookup; when
// neither gives a usable name and address, the list stays as it was and the archives are still
// downloaded.
void DownloadManager::add_viewer_lookup(const ArchiveRequest &request,
                                        QList<DownloadFileRecord> *files)
{
    // The lookup may be null; both attempts below allow for that and then end in the refusal
    // further down.
    const std::unique_ptr<PackageLookup> lookup = make_package_lookup(
        Http_singleton::instance()->get_app_version(), buildsettings::viewer_app_id());
    QString url;
    QString name;
    QString sha256;
    if (lookup) {
        PackageAsset asset;
        const std::optional<QUrl> found = lookup->ztappsDownloadUrl(
            request.server_url + QStringLiteral("/cgi-bin/ztapp"), &asset);
        if (found && !found->toString().isEmpty()) {
            url = found->toString();
            debug_log(kReply + QStringLiteral("Latest URL ") + loggable(url));
            if (!asset.name.isEmpty())
                name = asset.name;
            sha256 = asset.sha256;
        }
    }
    // Only the address decides whether the second attempt is made. An address found without a name
    // is not looked up again; it is refused by the test below.
    if (url.isEmpty()) {
        debug_log(kReply + QStringLiteral("binary download URL is empty, try normal method"));
        QString channel;
        PackageAsset asset;
        // Here the digest comes through its own output argument, while the name is taken from the
        // asset.
        const std::optional<QUrl> found =
            lookup ? lookup->latestDownloadUrl(&sha256, &channel, &asset) : std::nullopt;
        if (found) {
            url = found->toString();
            name = asset.name;
            debug_log(kReply + QStringLiteral("Latest URL ") + loggable(url) +
                      QStringLiteral(" channel=") + loggable(channel) + QStringLiteral(" sha256=") +
                      loggable(sha256) + QStringLiteral(" file=") + loggable(name));
        } else {
            debug_log(kReplyError + QStringLiteral("binary download URL is empty"));
        }
    }
    // Both attempts meet here, so a name from either source passes the same check before it
    // becomes part of a path.
    if (name.isEmpty() || url.isEmpty() || !is_plain_component(name)) {
        debug_log(kReplyError + QStringLiteral("binary filename invalid :: ") + loggable(name));
        debug_log(kReplyError + QStringLiteral("binary url invalid :: ") + loggable(url));
        return;
    }
    const QString base = QDir::cleanPath(request.folder);
    // As with the chosen packages, the folder must already exist; it is not made for the viewer
    // alone.
    if (!QDir(base).exists()) {
        debug_log(kReplyError + QStringLiteral("binary url empty"));
        return;
    }
    debug_log(kReply + QStringLiteral("directory for binary download : ") + loggable(base));
    debug_log(kReply + QStringLiteral("binary url : ") + loggable(url));
    DownloadFileRecord record;
    record.set_file_name(name);
    record.set_file_size(QStringLiteral("100"));
    record.set_file_url(url);
    record.set_register_path(base + QLatin1Char('/') + name);
    record.set_archive_path(base);
    record.set_sha256(sha256);
    files->append(record);
}

// Takes over the rows: they go to the test sink, to the main window, or are deleted. The callers
// must not touch them afterwards. multi may be null and rows may be empty.
void DownloadManager::hand_over(const QList<Presentation_Interface *> &rows,
                                DownloadMultiItems_Presentation *multi)
{
    // The sink goes before the window lookup, so tests need no main window; the rows are then the
    // sink's to delete.
    if (m_row_sink) {
        m_row_sink(rows, multi);
        return;
    }
    // Two things can be absent: the function that gives the window, and the window itself. Both
    // end in the same branch.
    MainWindow *window = shell_services().main_window ? shell_services().main_window() : nullptr;
    if (!window) {
        debug_log(QStringLiteral("[WARN] DownloadManager :: no main window, download not shown"));
        // Nobody else would free the rows in this case. Deleting a null multi does nothing, so it
        // needs no test.
        qDeleteAll(rows);
        delete multi;
        return;
    }
    // A multi-file row and a list of single rows go through different overloads of the window;
    // each caller in this code fills only one of the two.
    if (multi)
        window->display_download_details(multi);
    if (!rows.isEmpty())
        window->display_download_details(rows);
}

// The shorter forms fill the missing names with empty strings, which the longest form reads as not
// given. This one leaves the row named after register_filepath.
void DownloadManager::download_encode_data(QString url_scheme, QString url_host, QString url_port,
                                           QString session_id, QString start_time,
                                           QString register_filepath, QString video_format,
                                           QString video_stream_id, QString cam_name, int cam_id,
                                           int pre_export, int time_overlay, int export_time)
{
    download_encode_data(url_scheme, url_host, url_port, session_id, start_time, register_filepath,
                         video_format, video_stream_id, cam_name, cam_id, pre_export, time_overlay,
                         export_time, QString(), QString(), QString(), QString());
}

void DownloadManager::download_encode_data(QString url_scheme, QString url_host, QString url_port,
                                           QString session_id, QString start_time,
                                           QString register_filepath, QString video_format,
                                           QString video_stream_id, QString cam_name, int cam_id,
                                           int pre_export, int time_overlay, int export_time,
                                           QString export_file_name)
{
    download_encode_data(url_scheme, url_host, url_port, session_id, start_time, register_filepath,
                         video_format, video_stream_id, cam_name, cam_id, pre_export, time_overlay,
                         export_time, export_file_name, QString(), QString(), QString());
}

// A non-empty archive_file_name is set on the worker and also replaces register_filepath as the
// name of the row.
void DownloadManager::download_encode_data(QString url_scheme, QString url_host, QString url_port,
                                           QString session_id, QString start_time,
                                           QString register_filepath, QString video_format,
                                           QString video_stream_id, QString cam_name, int cam_id,
                                           int pre_export, int time_overlay, int export_time,
                                           QString export_file_name, QString archive_file_name)
{
    download_encode_data(url_scheme, url_host, url_port, session_id, start_time, register_filepath,
                         video_format, video_stream_id, cam_name, cam_id, pre_export, time_overlay,
                         export_time, export_file_name, archive_file_name, QString(), QString());
}

// A descriptor name alone has no effect on the worker: the longest form sets a descriptor only
// when the content is there too.
void DownloadManager::download_encode_data(QString url_scheme, QString url_host, QString url_port,
                                           QString session_id, QString start_time,
                                           QString register_filepath, QString video_format,
                                           QString video_stream_id, QString cam_name, int cam_id,
                                           int pre_export, int time_overlay, int export_time,
                                           QString export_file_name, QString archive_file_name,
                                           QString descriptor_file_name)
{
    download_encode_data(url_scheme, url_host, url_port, session_id, start_time, register_filepath,
                         video_format, video_stream_id, cam_name, cam_id, pre_export, time_overlay,
                         export_time, export_file_name, archive_file_name, descriptor_file_name,
                         QString());
}

// The other forms end here. It makes the worker, gives it the optional names, wraps it in a row
// and hands the row over.
void DownloadManager::download_encode_data(
    QString url_scheme, QString url_host, QString url_port, QString session_id, QString start_time,
    QString register_filepath, QString video_format, QString video_stream_id, QString cam_name,
    int cam_id, int pre_export, int time_overlay, int export_time, QString export_file_name,
    QString archive_file_name, QString descriptor_file_name, QString descriptor_file_content64)
{
    Q_UNUSED(export_file_name);
    debug_log("[INFO] DownloadManager :: download encode data");
    auto *worker = new ZTDownload_encode_data(
        url_scheme, url_host, url_port, session_id, start_time, register_filepath, video_format,
        video_stream_id, cam_name, cam_id, pre_export, time_overlay, export_time);
    // The name given to the row: the target path, unless an archive name replaces it below.
    QString name = register_filepath;
    if (!archive_file_name.isEmpty()) {
        worker->set_archive_file_name(archive_file_name);
        name = archive_file_name;
    }
    // Name and content belong together; if one is empty, neither is passed on.
    if (!descriptor_file_name.isEmpty() && !descriptor_file_content64.isEmpty())
        worker->set_descriptor(descriptor_file_content64, descriptor_file_name);
    auto *row = new DownloadEncodeItem_Presentation(this, name);
    row->set_type(QStringLiteral("encode"));
    // The worker is attached after its optional names are set, so the row receives it fully set
    // up.
    row->set_worker(worker);
    hand_over({row}, nullptr);
}

// Downloads one file of the device into a row of its own, without a list request: the address is
// checked, the download is logged and the row is handed over.
void DownloadManager::download_ztdata(QString server_url, QString url, QString directory,
                                      QString file_name)
{
    debug_log(QStringLiteral("[INFO] DownloadManager ::download_ztdata() + ") +
              loggable(server_url));
    debug_log(QStringLiteral("[INFO] DownloadManager ::download_ztdata() + ") + loggable(url));
    // The program's network access carries the access key: only to the device itself.
    const QString full_url = device_file_url(server_url, url);
    // The test stands before the access manager and the log entry, so a refused call leaves
    // neither behind. An empty directory is refused with the same message.
    if (full_url.isEmpty() || directory.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] DownloadManager ::download_ztdata() :: download uri "
                                 "refused :: ") +
                  loggable(url));
        return;
    }
    this->server_url = server_url;
    // The row works with this access manager, which stays a child of the download manager; a later
    // call replaces the pointer but not the object the row was given.
    network_manager = new NetworkAccessManager(this);
    debug_log(QStringLiteral("[INFO] DownloadManager ::filename + ") + loggable(directory));
    // The log receives the resolved address and not the page's text, and receives it before the
    // row exists, even if no window turns up to show it.
    ZTDownload_log::add_file(file_name, QStringLiteral("n/a"), full_url, directory);
    auto *row =
        new DownloadItem_Presentation(network_manager, full_url, true, this, directory, QString());
    hand_over({row}, nullptr);
}
