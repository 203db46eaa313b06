// The transcode half of the transcode and transmit page: the transmission button with its
// recorder test, the sorting of the file list, one transcoder per source run one at a time,
// rows with their states, retry and stop.
#include "transcode/zt_transcode_presentation.h"

#include "core/debug_log.h"
#include "transcode/zt_queue_rows.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_test_connection.h"
#include "transcode/zt_transmission_rules.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

using namespace zt_queue_rows;

namespace {

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString file_name_of(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The running source stays in the waiting list until it ends, so the number includes it: one
// running and two waiting shows 3.
void rewrite_transcode_heading(ZT_Transcode_presentation *page)
{
    const qsizetype n = page->p_filename_waiting_list.size();
    page->label_title_transcode->setText(n == 0 ? QStringLiteral("Transcodages")
                                                : QStringLiteral("Transcodages en cours (") +
                                                      QString::number(n) + QLatin1Char(')'));
}

// The head of the waiting list is the source that runs. Callers take an ended source out before
// calling, or it would be started again. When the head is already running, start() does nothing,
// so an extra call is harmless.
void advance_transcode_queue(ZT_Transcode_presentation *page)
{
    if (page->p_filename_waiting_list.isEmpty()) {
        rewrite_transcode_heading(page);
        return;
    }
    const QString first = page->p_filename_waiting_list.first();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::next file ") + first);
    if (ZT_Transcode *thread = page->p_transcode_threads.value(first))
        thread->start(QThread::InheritPriority);
    rewrite_transcode_heading(page);
}

void restore_button(ZT_Transcode_presentation *page)
{
    page->pushButton_videoTranscode->setEnabled(true);
    page->pushButton_videoTranscode->setText(QStringLiteral("Transmission des données"));
    page->pushButton_videoTranscode->setStyleSheet(QStringLiteral("color: #fff;"));
}

// A video is recognised by exclusion: a name with a dot that is neither a .ztvideo recording nor a
// picture. There is no list of video extensions, so "notes.txt" passes as well.
bool is_video_name(const QString &name)
{
    if (name.isEmpty() || !name.contains(QLatin1Char('.')))
        return false;
    return !name.endsWith(QLatin1String(".ztvideo"), Qt::CaseInsensitive) &&
           !is_picture_file_name(name);
}

// The row's date editor value when it shows one.
QString row_date(ZTFile_presentation_widget *row, const QString &format)
{
    QDateTimeEdit *edit = row->get_datetime_edit();
    return edit ? edit->dateTime().toString(format) : QString();
}

} // namespace

// Checks the form and the file list, picks a date to test the recorder with, and starts an
// asynchronous connection test. Queuing begins only when test_ok calls transcode_data.
void ZT_Transcode_presentation::transcode_test_connection()
{
    debug_log("[INFO] ZTTranscode display :: transcode test connection");
    if (p_ztfile_presentation_list.isEmpty()) {
        display_error_message(tr("Pas de fichier ou dossier selectionné."), QString());
        return;
    }
    if (externalserver_list.isEmpty()) {
        QString text = ui_comboBox_serveurs->currentText();
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
        if (text != ui_comboBox_serveurs->currentText())
            ui_comboBox_serveurs->setCurrentText(text);
    }
    TransmissionServer server = server_from_form();
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: transcode test connection :: server   :: ") +
        server.server);
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: transcode test connection :: port     :: ") +
        server.port);
    // The default port is written to the field as well, because transcode_data reads the form
    // again after the test.
    if (server.port.isEmpty()) {
        txt_port->setText(QStringLiteral("443"));
        server.port = txt_port->text();
    }
    QString why;
    // An empty folder name means these three values cannot name the recorder's output folder. The
    // reason goes to the log only; the operator sees the general message.
    if (server.code.isEmpty() || server.server.isEmpty() ||
        server_folder_name(server.server, server.port, server.code, &why).isEmpty()) {
        debug_log(
            QStringLiteral("[ERROR] ZTTranscode display :: Champs transmissions non renseignés.") +
            (why.isEmpty() ? QString() : QStringLiteral(" :: ") + why));
        display_error_message(tr("Champs transmissions non renseigné."), QString());
        return;
    }

    // The button stays disabled while the test runs, so a second click cannot start another test
    // over the same rows.
    pushButton_videoTranscode->setEnabled(false);
    pushButton_videoTranscode->setText(tr("Chargement en cours ..."));
    pushButton_videoTranscode->setStyleSheet(QStringLiteral("color: gray;"));

    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode test connection :: parse "
                             "sendfiles widget ") +
              QString::number(p_ztfile_presentation_list.size()));
    std::optional<QString> test_date;
    QString test_file;
    for (ZTFile_presentation_widget *row : std::as_const(p_ztfile_presentation_list)) {
        const QString path = row->get_fileinfo().absoluteFilePath();
        if (check_file_already_in_list(path)) {
            debug_log(
                QStringLiteral("[INFO] ZTTranscode display :: transcode test connection :: file "
                               "already in list ") +
                path);
            // Answering no cancels the whole request, not just this row, so the button has to be
            // restored before leaving.
            if (!ask_yes_no(
                    tr("Fichier déjà présent en liste d'attente. Souhaitez-vous le rajouter ?"))) {
                restore_button(this);
                return;
            }
        }
        debug_log("[INFO] ZTTranscode display :: transcode test connection :: test datetime");
        // A visible date editor comes before the row's first timestamp. Dates are compared as
        // text, which works because yyyyMMddHHmmss has a fixed width: 20240517090000 sorts before
        // 20240517100000.
        std::optional<QString> date;
        if (row->get_datetime_edit() && row->get_datetime_edit()->isVisible())
            date = row_date(row, QStringLiteral("yyyyMMddHHmmss"));
        else if (!row->get_first_timestamp().isEmpty())
            date = row->get_first_timestamp();
        if (!test_date) {
            test_date = date;
            test_file = row->get_fileinfo().fileName();
        }
        // The earliest date wins; no date sorts first, so a row without one clears it.
        if (test_date && (!date || *test_date > *date)) {
            test_date = date;
            test_file = row->get_fileinfo().fileName();
        }
    }

    auto *test = new ZT_Transcode_test_connection(server.server, server.port, server.code);
    connect(test, &ZT_Transcode_test_connection::test_ok, this,
            &ZT_Transcode_presentation::transcode_data);
    connect(test, &ZT_Transcode_test_connection::test_error, this,
            &ZT_Transcode_presentation::display_error_message);
    // The test object has no parent, so its own result deletes it. deleteLater waits for the event
    // loop, which lets the page's slot for the same signal finish first.
    connect(test, &ZT_Transcode_test_connection::test_ok, test, &QObject::deleteLater);
    connect(test, &ZT_Transcode_test_connection::test_error, test, &QObject::deleteLater);
    // Also when the page goes first.
    connect(this, &QObject::destroyed, test, &QObject::deleteLater);
    if (!test_date || test_date->isEmpty()) {
        test->start_test();
    } else {
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode test connection :: test "
                                 "connexion on date : ") +
                  *test_date);
        test->start_test(*test_date, test_file);
    }
}

// Runs when the recorder test succeeds. The event loop ran in between and the operator may have
// edited the page, so the list and the form are read and checked again. Each return restores the
// button that the test disabled.
void ZT_Transcode_presentation::transcode_data()
{
    if (p_ztfile_presentation_list.isEmpty()) {
        display_error_message(tr("Pas de fichier ou dossier selectionné."), QString());
        restore_button(this);
        return;
    }
    const TransmissionServer server = server_from_form();
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode_data :: server   :: ") +
              server.server);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode_data :: port     :: ") +
              server.port);
    if (!server.is_complete() ||
        server_folder_name(server.server, server.port, server.code).isEmpty()) {
        display_error_message(tr("Champs transmissions non renseignés."), QString());
        restore_button(this);
        return;
    }
    // The loop walks a copy, because each row is removed through delete_ztfile_presentation before
    // the next one is handled.
    const QList<ZTFile_presentation_widget *> rows = p_ztfile_presentation_list;
    for (ZTFile_presentation_widget *row : rows) {
        const QFileInfo info = row->get_fileinfo();
        const QString path = info.absoluteFilePath();
        const QString name = info.fileName();
        if (is_video_name(name)) {
            debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit file  :: ") + path);
            // The transcoder gets its date with separators, while the transmit calls below get the
            // compact form. A row without a date editor gives an empty string in both.
            transcode_file(path, server.server, server.port, server.code,
                           row_date(row, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        } else if (name.endsWith(QLatin1String(".ztvideo"), Qt::CaseInsensitive)) {
            debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit ztvideo  :: ") + path);
            // The suffix .ztvideo has 8 characters, so /a/cam.ztvideo becomes /a/cam. A recording
            // is handled by this base path, which stands for its .ztvideo and .ztseek files
            // together.
            const QString base = path.chopped(8);
            transmit_data(base, base, row_date(row, QStringLiteral("yyyyMMddHHmmss")));
            // No transcoder runs for a finished recording, so its log entry must not count as
            // being transcoded.
            ZT_Transcode_log::json_set_video_transcoding(base, false);
        } else if (is_picture_file_name(name)) {
            const QString date = row_date(row, QStringLiteral("yyyyMMddHHmmss"));
            const bool tiff = name.endsWith(QLatin1String(".tif"), Qt::CaseInsensitive) ||
                              name.endsWith(QLatin1String(".tiff"), Qt::CaseInsensitive);
            // Only a picture that is not TIFF, with the first image profile selected, is sent
            // unchanged. A TIFF is converted under every profile, the first included.
            if (!tiff && ui_comboBox_profils_image->currentIndex() == 0) {
                debug_log(QStringLiteral("[INFO] ZTTranscode display ::transmit JPEG  :: ") + path);
                transmit_data(path, path, date);
            } else {
                debug_log(QStringLiteral("[INFO] ZTTranscode display ::convert to JPEG  :: ") +
                          path);
                debug_log(QStringLiteral("[INFO] ZTTranscode display ::convert to JPEG  :: ") +
                          ui_comboBox_profils_image->currentText());
                convert_jpeg(path, path, date, ui_comboBox_profils_image->currentText());
            }
        } else if (info.isDir()) {
            debug_log(QStringLiteral("[INFO] ZTTranscode display :: dir  :: ") + path);
            transcode_dir(path, server.server, server.port, server.code, row->get_camera_id(),
                          row->get_first_timestamp(), row->get_last_timestamp());
        } else {
            debug_log(QStringLiteral("[ERROR] ZTTranscode display :: failed to transmit  :: ") +
                      path);
        }
        // The row leaves the page whichever branch took it, including an entry that was only
        // logged as failed.
        delete_ztfile_presentation(row->windowFilePath());
    }
    restore_button(this);
    // A view has no selection model until a model is set on it.
    if (treeView->selectionModel())
        treeView->selectionModel()->clearCurrentIndex();
}

void ZT_Transcode_presentation::transcode_dir(const QString &folder, const QString &server,
                                              const QString &port, const QString &code,
                                              const QString &camera_id,
                                              const QString &first_timestamp,
                                              const QString &last_timestamp)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::transcode_dir  :: ") + folder);
    if (!QFileInfo(folder).isDir())
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode_dir << Check directory ") +
              folder);
    // The folder name decides the mode: "2024-05-17" is a day folder, "holiday" is not. The camera
    // and the two timestamps narrow the choice only in a day folder; elsewhere every entry is
    // taken.
    const bool day_mode =
        QDate::fromString(QFileInfo(folder).fileName(), QStringLiteral("yyyy-MM-dd")).isValid();
    const QList<QFileInfo> entries = get_day_fileinfos_list(folder);
    debug_log(QStringLiteral(
                  "[INFO] ZTTranscode display :: transcode directory :: day_fileinfos_list size ") +
              QString::number(entries.size()));
    QStringList paths;
    for (const QFileInfo &entry : entries)
        paths.append(entry.absoluteFilePath());
    QList<int> taken;
    if (day_mode) {
        // The result holds positions in paths, not paths, so the list must keep its order until
        // the loop below has used them.
        taken = day_mode_selection(paths, camera_id, first_timestamp, last_timestamp);
    } else {
        for (int i = 0; i < paths.size(); ++i)
            taken.append(i);
    }
    for (int i : std::as_const(taken)) {
        const QString &path = paths.at(i);
        // Pictures and recordings found in a folder are queued with an empty date; a video gets
        // its file's modification time. The recording test looks at the file name alone, so a
        // parent folder with "ztvideo" in its name does not matter.
        if (is_picture_file_name(path)) {
            debug_log(QStringLiteral("[INFO] ZTTranscode display ::transmit image  :: ") + path);
            transmit_data(path, path, QString());
        } else if (!file_name_of(path).contains(QLatin1String("ztvideo"))) {
            const QString date =
                QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            debug_log(QStringLiteral("[INFO] ZTTranscode display ::transcode_file date file  ") +
                      date);
            transcode_file(path, server, port, code, date);
        } else {
            const QString base = path.endsWith(QLatin1String(".ztvideo")) ? path.chopped(8) : path;
            debug_log(QStringLiteral("[INFO] ZTTranscode display ::transmit ztvideo file  ") +
                      base);
            transmit_data(base, base, QString());
            ZT_Transcode_log::json_set_video_transcoding(base, false);
        }
    }
}

// Queues one source: creates its transcoder, progress row, table entries and log entry, and starts
// it when nothing else is waiting. The page's tables are keyed by the source path, which ties the
// later signals and the retry to this transcoder.
void ZT_Transcode_presentation::transcode_file(QString source, const QString &server,
                                               const QString &port, const QString &code,
                                               const QString &datetime)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode file  :: ") + source);
    if (source.contains(QStringLiteral("//"))) {
        // One pass is not enough: "a////b" becomes "a//b" and only then "a/b". Two spellings of
        // one path would otherwise get two keys and be queued twice.
        while (source.contains(QStringLiteral("//")))
            source.replace(QStringLiteral("//"), QStringLiteral("/"));
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode new filename  :: ") +
                  source);
    }
    // A failed source keeps its transcoder in the table, so adding it again does nothing; its
    // retry button is the way to run it again.
    if (p_transcode_threads.contains(source))
        return;
    auto *transcoder = new ZT_Transcode;
    transcoder->set_holder_lock(p_holder_lock);
    transcoder->set_source_file(source);
    // Each recorder, port and code has an output folder of its own, such as recorder_443_code/.
    // transcode_minute_finished reads that folder name back to look up what this recorder has
    // accepted.
    transcoder->append_output_folder(server + QLatin1Char('_') + port + QLatin1Char('_') + code +
                                     QLatin1Char('/'));
    if (!datetime.isEmpty())
        transcoder->set_datetime(datetime);
    // isVisible is also false while the page itself is not shown, for example during its
    // construction; the transcoder then keeps its own quality setting.
    if (ui_comboBox_profils_video->isVisible())
        transcoder->set_quality(ui_comboBox_profils_video->currentText());
    QWidget *row = nullptr;
    QProgressBar *bar = add_queue_row(
        layout_progress_transcode,
        QStringLiteral(" Encodage en attente ...  [") + source + QLatin1Char(']'), &row);
    debug_log("[INFO] ZTTranscode display :: add to layout_progress_transcode");
    transcoder->set_progressbar(bar, row);
    connect(transcoder, &ZT_Transcode::set_progress, bar, &QProgressBar::setValue);
    // The overload has to be chosen because QThread has a finished signal without arguments. These
    // slots find their transcoder through sender(), so they must stay connected to it directly.
    connect(transcoder, qOverload<const QString &, QWidget *>(&ZT_Transcode::finished), this,
            &ZT_Transcode_presentation::transcode_finished);
    connect(transcoder, &ZT_Transcode::error, this, &ZT_Transcode_presentation::transcode_error);
    connect(transcoder, &ZT_Transcode::minute_finished, this,
            &ZT_Transcode_presentation::transcode_minute_finished);
    const QString key = transcoder->get_source_file();
    p_transcode_threads.insert(key, transcoder);
    p_transcode_progressbars.insert(key, bar);
    p_filename_waiting_list.append(key);
    // The log entry is written before the thread can start, so it exists when the first minute is
    // reported.
    ZT_Transcode_log::json_add_video_file(source, QString(), server, port, code, datetime,
                                          p_holder);
    ZT_Transcode_log::json_set_video_transcoding(source, true);
    // A size of one means no other source is running. Otherwise advance_transcode_queue starts
    // this one when it reaches the head.
    if (p_filename_waiting_list.size() == 1)
        transcoder->start(QThread::InheritPriority);
    rewrite_transcode_heading(this);
}

void ZT_Transcode_presentation::transcode_minute_finished(QString origin, QString pair,
                                                          QWidget *widget)
{
    Q_UNUSED(widget);
    auto *transcoder = qobject_cast<ZT_Transcode *>(sender());
    // A signal may still arrive from a transcoder that was stopped, or replaced by a new one for
    // the same source. Only the one in the table now may queue its minutes.
    if (!transcoder || p_transcode_threads.value(origin) != transcoder)
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::transcode_minute_finished ") +
              mask_transmission_text(pair));
    // Made again after a resume: a minute this pair's recorder accepted under this code (the
    // pair's per-server folder) is not sent twice; another recorder or code gets every minute.
    const QString minute = transcoded_pair_minute(pair);
    // The pair's parent folder names the recorder: for /out/recorder_443_code/clip this gives
    // recorder_443_code.
    const QString recorder = QFileInfo(pair).dir().dirName();
    // All three conditions guard the deletion below: the pair names a minute, it lies inside the
    // transmission folder, and this recorder has already accepted that minute for this source. If
    // one fails, the pair is sent.
    if (!minute.isEmpty() && is_inside_transmission_folder(pair + QStringLiteral(".ztvideo")) &&
        ZT_Transcode_log::accepted_minutes(origin, recorder).contains(minute)) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display ::transcode_minute_finished :: "
                                 "already accepted, removed unsent :: ") +
                  mask_transmission_text(pair));
        QFile::remove(pair + QStringLiteral(".ztvideo"));
        QFile::remove(pair + QStringLiteral(".ztseek"));
        return;
    }
    transmit_data(origin, pair, QString());
}

void ZT_Transcode_presentation::transcode_finished(QString filename, QWidget *widget)
{
    auto *transcoder = qobject_cast<ZT_Transcode *>(sender());
    if (!transcoder || p_transcode_threads.value(filename) != transcoder)
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::transcode_finished ") + filename);
    if (p_filename_waiting_list.contains(filename)) {
        // The ended source must leave the list before the queue advances, or it would still be the
        // head and be started again.
        p_filename_waiting_list.removeAll(filename);
        p_transcode_threads.remove(filename);
        p_transcode_progressbars.remove(filename);
        transcoder->quit();
        // The thread may still be winding down, so the object is deleted only once it has ended.
        release_when_finished(transcoder);
    }
    advance_transcode_queue(this);
    ZT_Transcode_log::json_set_video_transcoding(filename, false);
    // Gone from the log when its minutes were all accepted before the transcoder ended.
    ZT_Transcode_log::json_remove_video_file(filename, QString());
    if (widget) {
        layout_progress_transcode->removeWidget(widget);
        layout_progress_transcode->invalidate();
        layout_progress_transcode->update();
        widget->deleteLater();
    }
}

// Takes the failed source out of the waiting list but leaves its transcoder in the table, where
// retry_transcode looks for it. The log still marks the source as being transcoded until it
// finishes or is stopped.
void ZT_Transcode_presentation::transcode_error(QString filename, QWidget *widget)
{
    auto *transcoder = qobject_cast<ZT_Transcode *>(sender());
    if (!transcoder || p_transcode_threads.value(filename) != transcoder)
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode error ") + filename);
    const qsizetype at = p_filename_waiting_list.indexOf(filename);
    // A source that is no longer waiting was already handled, so it gets no second error entry or
    // retry button.
    if (at >= 0) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: transcode error :: position ") +
                  QString::number(at));
        if (QProgressBar *bar = transcoder->get_progressbar())
            bar->setStyleSheet(kFailedStyle);
        p_filename_error_list.append(filename);
        p_filename_waiting_list.removeAt(at);
        // Its thread ends so that "Recommencer" can run it again.
        transcoder->quit();
        if (widget && widget->layout()) {
            QPushButton *retry = add_retry_button(widget, filename);
            connect(retry, &QPushButton::clicked, this,
                    &ZT_Transcode_presentation::retry_transcode);
        }
    }
    // A failure does not hold up the others: the next source starts, and the failed one waits for
    // the operator.
    advance_transcode_queue(this);
    debug_log(
        QStringLiteral(
            "[INFO] ZTTranscode display :: transcode error -- p_filename_waiting_list size : ") +
        QString::number(p_filename_waiting_list.size()));
}

void ZT_Transcode_presentation::retry_transcode()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    // The button carries its source path as its object name, which must equal the key in the
    // transcoder table.
    const QString source = button->objectName();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::retry transcode ") + source);
    button->hide();
    // The button is the sender of the signal being handled, so deleting it directly would destroy
    // it during its own click.
    button->deleteLater();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::retry transcode    ") +
              QString::number(p_transcode_threads.size()));
    // The source may have left the table, or may be waiting already; a second entry would count it
    // twice in the heading.
    if (!p_transcode_threads.contains(source) || p_filename_waiting_list.contains(source))
        return;
    debug_log("[INFO] ZTTranscode display :: contain key");
    ZT_Transcode *transcoder = p_transcode_threads.value(source);
    if (!transcoder)
        return;
    debug_log("[INFO] ZTTranscode display :: contain object");
    // The source goes to the end of the list: with two others queued it runs third.
    // advance_transcode_queue starts it at once only when the list was empty.
    p_filename_waiting_list.append(source);
    if (QProgressBar *bar = transcoder->get_progressbar()) {
        debug_log("[INFO] ZTTranscode display :: contain progressbar");
        bar->setFormat(QStringLiteral("Transcodage en attente ...  [") + file_name_of(source) +
                       QLatin1Char(']'));
        bar->setStyleSheet(kWaitingAgainStyle);
        bar->setValue(0);
    }
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: p_filename_waiting_list              ") +
        QString::number(p_filename_waiting_list.size()));
    ZT_Transcode_log::json_set_video_transcoding(source, true);
    advance_transcode_queue(this);
}

void ZT_Transcode_presentation::stop_transcode()
{
    if (!ask_yes_no(tr("Souhaitez-vous vraiment annuler et supprimer les transcodages ?")))
        return;
    debug_log("[INFO] ZTTranscode display :: stop transcode");
    for (const QString &source : std::as_const(p_filename_error_list)) {
        ZT_Transcode_log::json_set_video_transcoding(source, false);
        ZT_Transcode_log::json_remove_video_file(source, QString());
    }
    p_filename_error_list.clear();
    // A copy is walked because the loop removes entries from the list itself.
    const QStringList waiting = p_filename_waiting_list;
    for (const QString &source : waiting) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: stop transcode :: set stop ") +
                  source);
        // take() removes the transcoder from the table before it is stopped, so its late finished,
        // error or minute signals fail the sender check and cannot touch the rows cleared below.
        if (ZT_Transcode *transcoder = p_transcode_threads.take(source)) {
            transcoder->stop();
            transcoder->quit();
            release_when_finished(transcoder);
        }
        ZT_Transcode_log::json_set_video_transcoding(source, false);
        ZT_Transcode_log::json_remove_video_file(source, QString());
        p_transcode_progressbars.remove(source);
        p_filename_waiting_list.removeAll(source);
        // The operator's sources are never deleted.
    }
    p_transcode_progressbars.clear();
    // This clears the whole layout, so the rows of failed sources go too, although they are not in
    // the waiting list.
    clear_queue_rows(layout_progress_transcode);
    rewrite_transcode_heading(this);
}
