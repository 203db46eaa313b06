// The transmit half of the transcode and transmit page: one transmitter per queued file, run one
// at a time in queue order, rows with their states, retry, pause, stop and picture conversion.
#include "transcode/zt_transcode_presentation.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "transcode/zt_queue_rows.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transmission_rules.h"
#include "transcode/zt_transmitter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>

using namespace zt_queue_rows;

namespace {

// The text ends in an open bracket: queue_transmitter and retry_transmit append the file name and
// the closing one, giving for instance "Transfert en attente ...  [clip.ztvideo]".
const QString kWaitingFormat = QStringLiteral("Transfert en attente ...  [");

// With no slash in the path, lastIndexOf gives -1, so mid(0) returns the whole string. For
// "/a/b/clip.jpg" the last slash is at 4 and mid(5) gives "clip.jpg".
QString file_name_of(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The number shown includes the file being sent, because a key leaves the waiting list only when
// its transmission finishes, fails or is cancelled. Call this after any change to that list.
void rewrite_transmit_heading(ZT_Transcode_presentation *page)
{
    const qsizetype n = page->p_ztvideo_filename_waiting_list.size();
    page->label_title_transmission->setText(n == 0 ? QStringLiteral("Transmissions")
                                                   : QStringLiteral("Transmissions en cours (") +
                                                         QString::number(n) + QLatin1Char(')'));
}

// Starts whatever is now at the head of the waiting list. The caller must already have removed the
// file that ended, or that same file would be started again.
void advance_transmit_queue(ZT_Transcode_presentation *page)
{
    if (page->p_ztvideo_filename_waiting_list.isEmpty()) {
        rewrite_transmit_heading(page);
        return;
    }
    const QString first = page->p_ztvideo_filename_waiting_list.first();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::next file ") +
              mask_transmission_text(first));
    // value() gives a null pointer for a key that is not in the map, and then nothing is started.
    if (ZT_Transmitter *transmitter = page->p_transmitters.value(first))
        transmitter->start(QThread::InheritPriority);
    rewrite_transmit_heading(page);
}

// The transmitter behind a signal, when the page still holds it under that key.
ZT_Transmitter *current_transmitter(ZT_Transcode_presentation *page, QObject *sender,
                                    const QString &key)
{
    // The sender is passed in because QObject::sender() is protected and means something only
    // inside a slot called by a signal. The cast gives null for a null sender or one of another
    // type.
    auto *transmitter = qobject_cast<ZT_Transmitter *>(sender);
    // A transmitter that was replaced by queue_transmitter or taken out by stop_transmit can still
    // have a signal on its way. Comparing the pointer, not just the key, keeps such a late signal
    // from touching the newer entry for the same file.
    if (!transmitter || page->p_transmitters.value(key) != transmitter)
        return nullptr;
    return transmitter;
}

// A file waiting or being sent is not queued twice: its one transmitter sends it.
bool already_waiting(ZT_Transcode_presentation *page, const QString &key)
{
    // The list also holds the file at its head that is being sent, so one lookup covers both
    // cases. Finished and failed files are no longer in it and may be queued again.
    if (!page->p_ztvideo_filename_waiting_list.contains(key))
        return false;
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit data :: already queued :: ") +
              mask_transmission_text(key));
    return true;
}

} // namespace

// Reads the target in one of two ways: with configured servers the combo box text is matched
// against their names, otherwise the text itself is read as a host with an optional port. The
// result may be incomplete, which transmit_data checks before queueing.
TransmissionServer ZT_Transcode_presentation::server_from_form()
{
    TransmissionServer result;
    const QString text = ui_comboBox_serveurs->currentText();
    if (!externalserver_list.isEmpty()) {
        // The loop runs to the end without a break, so if two servers share the selected name, the
        // later one wins. Null entries and unnamed servers are passed over.
        for (ExternalServer *server : std::as_const(externalserver_list)) {
            if (!server || server->get_name().isEmpty() || server->get_name() != text)
                continue;
            result.server = server->get_address();
            result.port = server->get_port();
        }
    } else if (!text.isEmpty()) {
        // Splits at the last colon: "host:9000" has it at 4, so left(4) gives "host" and mid(5)
        // gives "9000". Without a colon the port comes from its own field.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            result.server = text;
            result.port = txt_port->text();
        } else {
            result.server = text.left(colon);
            result.port = text.mid(colon + 1);
            // A port typed with the host is copied into the port field so the form shows what will
            // be used. For "host:" the port is empty and the field keeps its text.
            if (!result.port.isEmpty())
                txt_port->setText(result.port);
        }
    }
    // The code comes from the form in both cases, even for a configured server.
    result.code = txt_transmit_code->text();
    return result;
}

// Entry point for a file ready to send: it drops thumbnails, settles the server, then hands over
// to the picture or the video path. Nothing is queued on an early return.
void ZT_Transcode_presentation::transmit_data(QString origin, QString path, QString datetime)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_data :: origin   :: ") +
              mask_transmission_text(origin));
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_data :: path     :: ") +
              mask_transmission_text(path));
    if (is_thumbnail_file_name(origin)) {
        debug_log(QStringLiteral(
                      "[INFO] ZTTranscode display :: transmit_data :: thumbnail not sent :: ") +
                  mask_transmission_text(origin));
        return;
    }
    // These saved values are read here only for the log; the server actually used is the one
    // queued_file_server returns below.
    const QHash<QString, QString> saved = ZT_Transcode_log::transmission_parameters(origin);
    if (!saved.value(QStringLiteral("server")).isEmpty() ||
        !saved.value(QStringLiteral("port")).isEmpty() ||
        !saved.value(QStringLiteral("transmission_key")).isEmpty()) {
        debug_log("[INFO] ZTTranscode display :: transmit_data :: connections infos not empty");
        debug_log(QStringLiteral(
                      "[INFO] ZTTranscode display :: transmit_data :: connections infos server  "
                      "        ") +
                  saved.value(QStringLiteral("server")));
        debug_log(QStringLiteral(
                      "[INFO] ZTTranscode display :: transmit_data :: connections infos port    "
                      "        ") +
                  saved.value(QStringLiteral("port")));
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_data :: connections "
                                 "infos transmit_code   ") +
                  mask_transmission_code(saved.value(QStringLiteral("transmission_key"))));
    }
    // Filled by queued_file_server and used only in the log line when the server is not complete.
    QString why;
    const TransmissionServer server = queued_file_server(origin, path, server_from_form(), &why);
    if (!server.is_complete()) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode display :: transmit_data :: not queued, ") +
                  why + QStringLiteral(" :: ") + mask_transmission_text(path));
        return;
    }
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_data :: server   :: ") +
              server.server);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_data :: port     :: ") +
              server.port);
    // The origin's name decides, not the path: for a video the path is a base name to which the
    // extensions are added later.
    if (is_picture_file_name(origin))
        transmit_jpeg_data(origin, path, server.server, server.port, server.code, datetime);
    else
        transmit_data(origin, path, server.server, server.port, server.code, datetime);
}

// Queues a transcoded pair. The path carries no extension: "/t/clip" stands for "/t/clip.ztvideo"
// and "/t/clip.ztseek", and the first of these is the key in the list and maps.
void ZT_Transcode_presentation::transmit_data(QString origin, QString path, QString server,
                                              QString port, QString code, QString datetime)
{
    Q_UNUSED(datetime);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit data :: server        :: ") +
              server);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit data :: port          :: ") +
              port);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit data :: transmit_code :: ") +
              mask_transmission_code(code));
    const QString video = path + QStringLiteral(".ztvideo");
    const QString seek = path + QStringLiteral(".ztseek");
    // Checked before the transmitter is created, so a duplicate request leaves no object, row or
    // log entry behind.
    if (already_waiting(this, video))
        return;
    auto *transmitter = new ZT_Transmitter;
    transmitter->set_holder_lock(p_holder_lock);
    transmitter->set_server(server, port, code);
    // The third argument is the picture path, left null for a video. Pictures do the reverse and
    // leave the first two null.
    transmitter->set_files(video, seek, QString());
    transmitter->set_origin(origin);
    queue_transmitter(transmitter, video, file_name_of(video));
    // The log entry is written before the transmitter can be started below, since
    // transmit_finished removes it by this same origin and file.
    ZT_Transcode_log::json_add_video_file(origin, video, server, port, code, QString(), p_holder);
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: transmit data :: waiting list size : ") +
        QString::number(p_ztvideo_filename_waiting_list.size()));
    // A size of 1 means the list was empty before this file joined it, so no earlier one will end
    // and start it. With 2 or more, advance_transmit_queue gets to it when its turn comes.
    if (p_ztvideo_filename_waiting_list.size() == 1)
        p_transmitters.value(p_ztvideo_filename_waiting_list.first())
            ->start(QThread::InheritPriority);
    rewrite_transmit_heading(this);
}

// The picture counterpart of the six-argument transmit_data. Here the key is the origin itself,
// while the row and the log entry use the bare name taken from the path.
void ZT_Transcode_presentation::transmit_jpeg_data(QString origin, QString path, QString server,
                                                   QString port, QString code, QString datetime)
{
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display ::transmit_jpeg_data :: server        :: ") +
        server);
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display ::transmit_jpeg_data :: port          :: ") +
        port);
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display ::transmit_jpeg_data :: transmit_code :: ") +
        mask_transmission_code(code));
    const QString name = file_name_of(path);
    if (already_waiting(this, origin))
        return;
    auto *transmitter = new ZT_Transmitter;
    transmitter->set_holder_lock(p_holder_lock);
    transmitter->set_server(server, port, code);
    transmitter->set_files(QString(), QString(), origin);
    transmitter->set_origin(origin);
    // Unlike the video path, pictures use the datetime argument; the date worked out here goes
    // both to the transmitter and into the log entry.
    const QString date = picture_queue_date(origin, datetime);
    transmitter->set_image_datetime(date);
    queue_transmitter(transmitter, origin, name);
    // Listed under the bare name rather than the key, which is why transmit_finished does a second
    // removal for pictures.
    ZT_Transcode_log::json_add_video_file(origin, name, server, port, code, date, p_holder);
    ZT_Transcode_log::json_set_video_transcoding(origin, false);
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: transmit jpeg :: wainting list size : ") +
        QString::number(p_ztvideo_filename_waiting_list.size()));
    if (p_ztvideo_filename_waiting_list.size() == 1)
        p_transmitters.value(p_ztvideo_filename_waiting_list.first())
            ->start(QThread::InheritPriority);
    rewrite_transmit_heading(this);
}

// Builds the row, connects the signals and registers the transmitter under its key, but does not
// start it. Callers must set server and files first, and must rule out a key that is already
// waiting, because an existing transmitter under that key is stopped here.
void ZT_Transcode_presentation::queue_transmitter(ZT_Transmitter *transmitter, const QString &key,
                                                  const QString &name)
{
    // Filled in by add_queue_row; the transmitter keeps it along with the bar.
    QWidget *row = nullptr;
    QProgressBar *bar =
        add_queue_row(layout_progress_transmit, kWaitingFormat + name + QLatin1Char(']'), &row);
    transmitter->set_progressbar(bar, row);
    connect(transmitter, &ZT_Transmitter::set_progress, bar, &QProgressBar::setValue);
    // finished is overloaded, so qOverload picks the form that carries origin, file and row
    // widget, which is what transmit_finished needs.
    connect(transmitter,
            qOverload<const QString &, const QString &, QWidget *>(&ZT_Transmitter::finished), this,
            &ZT_Transcode_presentation::transmit_finished);
    connect(transmitter, &ZT_Transmitter::error, this, &ZT_Transcode_presentation::transmit_error);
    // An earlier, ended transmitter of the same file (finished or failed) is replaced.
    if (ZT_Transmitter *previous = p_transmitters.value(key)) {
        // This has to happen before the insert below, which overwrites the only pointer the map
        // holds. Release waits for the old transmitter to finish instead of deleting it at once.
        previous->stop();
        release_when_finished(previous);
        p_ztvideo_filename_error_list.removeAll(key);
    }
    // The map entry is made before the key joins the waiting list. Code that starts the head of
    // the list looks it up here without a null check and relies on this order.
    p_transmitters.insert(key, transmitter);
    p_transmit_progressbars.insert(key, bar);
    p_ztvideo_filename_waiting_list.append(key);
}

// Marks the row as done, takes the file off the waiting list, starts the next one and clears the
// log entries. The transmitter stays in the map until the same file is queued again.
void ZT_Transcode_presentation::transmit_finished(QString origin, QString file, QWidget *widget)
{
    Q_UNUSED(widget);
    ZT_Transmitter *transmitter = current_transmitter(this, sender(), file);
    if (!transmitter)
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_finished :: ") +
              mask_transmission_text(file));
    // indexOf gives -1 when the file is no longer waiting; the row is then left alone, but the
    // queue still moves on and the log is still cleared.
    const qsizetype at = p_ztvideo_filename_waiting_list.indexOf(file);
    if (at >= 0) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: position ") + QString::number(at));
        if (QProgressBar *bar = transmitter->get_progressbar()) {
            bar->setValue(100);
            bar->setStyleSheet(kTransmitFinishedStyle);
        }
        // Must come before advance_transmit_queue, which starts whatever is first in the list.
        p_ztvideo_filename_waiting_list.removeAt(at);
    }
    advance_transmit_queue(this);
    ZT_Transcode_log::json_remove_video_file(origin, file);
    // A picture is listed under its name.
    if (transmitter->get_video_path().isNull())
        ZT_Transcode_log::json_remove_video_file(origin, file_name_of(file));
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: ") + mask_transmission_text(origin) +
              QStringLiteral(" is transcoding ") +
              QString::number(ZT_Transcode_log::is_transcoding(origin) ? 1 : 0));
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: ") + mask_transmission_text(origin) +
              QStringLiteral(" list is empty  ") +
              QString::number(ZT_Transcode_log::waiting_list(origin).isEmpty() ? 1 : 0));
}

// Moves the file from the waiting list to the error list and goes on with the next one, so one
// failure does not hold up the queue. The transmitter stays in the map, since a retry starts this
// same object again, and the log entry is kept too.
void ZT_Transcode_presentation::transmit_error(QString origin, QString file, QWidget *widget)
{
    Q_UNUSED(origin);
    ZT_Transmitter *transmitter = current_transmitter(this, sender(), file);
    if (!transmitter)
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::transmit_error ") +
              mask_transmission_text(file));
    const qsizetype at = p_ztvideo_filename_waiting_list.indexOf(file);
    if (at >= 0) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display ::position ") + QString::number(at));
        if (QProgressBar *bar = transmitter->get_progressbar())
            bar->setStyleSheet(kFailedStyle);
        p_ztvideo_filename_error_list.append(file);
        p_ztvideo_filename_waiting_list.removeAt(at);
        // The button is placed in the file's own row, so it is added only when that row has a
        // layout to take it.
        if (widget && transmitter->get_progressbar() && widget->layout()) {
            // The file key travels with the button: retry_transmit reads it back from the object
            // name.
            QPushButton *retry = add_retry_button(widget, file);
            connect(retry, &QPushButton::clicked, this, &ZT_Transcode_presentation::retry_transmit);
        }
    }
    advance_transmit_queue(this);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: transmit_error -- "
                             "p_ztvideo_filename_waiting_list size : ") +
              QString::number(p_ztvideo_filename_waiting_list.size()));
}

// Puts a failed file back at the end of the queue, reusing its transmitter and its row. It may
// only run as a button's slot, because the file is found through sender().
void ZT_Transcode_presentation::retry_transmit()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString file = button->objectName();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::retry_transmit ") +
              mask_transmission_text(file));
    // Hidden at once so it cannot be clicked again, but deleted later: this slot runs inside the
    // button's own clicked signal, and deleting it here would destroy the sender while it is still
    // emitting.
    button->hide();
    button->deleteLater();
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::retry_transmit    ") +
              QString::number(p_transmitters.size()));
    // The file may have been queued again since the failure, and appending it a second time would
    // put one key twice in the list.
    if (!p_transmitters.contains(file) || p_ztvideo_filename_waiting_list.contains(file))
        return;
    debug_log("[INFO] ZTTranscode display :: contain key");
    ZT_Transmitter *transmitter = p_transmitters.value(file);
    if (!transmitter)
        return;
    debug_log("[INFO] ZTTranscode display :: contain object");
    // Appended, not put back in its old place: with A and B waiting, a retried C gives A, B, C.
    p_ztvideo_filename_waiting_list.append(file);
    if (QProgressBar *bar = transmitter->get_progressbar()) {
        debug_log("[INFO] ZTTranscode display :: contain progressbar");
        bar->setFormat(kWaitingFormat + file_name_of(file) + QLatin1Char(']'));
        bar->setStyleSheet(kWaitingAgainStyle);
        bar->setValue(0);
    }
    debug_log(QStringLiteral(
                  "[INFO] ZTTranscode display ::p_ztvideo_filename_waiting_list              ") +
              QString::number(p_ztvideo_filename_waiting_list.size()));
    // List size alone cannot tell whether something is being sent, so the transmitters themselves
    // are counted. Null entries count as 0.
    int running = 0;
    for (ZT_Transmitter *t : std::as_const(p_transmitters))
        running += t && t->is_running() ? 1 : 0;
    debug_log(QStringLiteral("[INFO] ZTTranscode display ::run_new              ") +
              QString::number(running));
    // One at a time: the head starts when nothing else sends.
    if (running == 0)
        p_transmitters.value(p_ztvideo_filename_waiting_list.first())
            ->start(QThread::InheritPriority);
    rewrite_transmit_heading(this);
}

// One button toggles both ways, with p_transmit_paused telling which way this click goes.
void ZT_Transcode_presentation::pause_transmit()
{
    debug_log("[INFO] ZTTranscode display ::pause_transmit");
    bool paused_one = false;
    if (p_transmit_paused) {
        if (!p_ztvideo_filename_waiting_list.isEmpty()) {
            debug_log(QStringLiteral("[INFO] ZTTranscode display ::pause_transmit start ") +
                      mask_transmission_text(p_ztvideo_filename_waiting_list.first()));
            // Resuming starts only the head of the list; the others follow one by one as each
            // transmission ends.
            p_transmitters.value(p_ztvideo_filename_waiting_list.first())
                ->start(QThread::InheritPriority);
        }
    } else {
        // Files that are merely waiting are skipped, so pausing acts only on transmitters that are
        // running.
        for (const QString &file : std::as_const(p_ztvideo_filename_waiting_list)) {
            ZT_Transmitter *transmitter = p_transmitters.value(file);
            if (transmitter && transmitter->is_running()) {
                transmitter->pause();
                paused_one = true;
            }
        }
    }
    p_transmit_paused = !p_transmit_paused;
    // "Reprendre" appears only when this click paused at least one running transmitter; a resuming
    // click leaves paused_one false and restores the other label.
    button_pause_transmit->setText(paused_one ? tr("Reprendre") : tr("Mettre en pause"));
}

// Cancels all waiting transmissions after a confirmation, then empties the error list and the
// rows. Answering no leaves everything as it was.
void ZT_Transcode_presentation::stop_transmit()
{
    if (!ask_yes_no(tr("Souhaitez-vous vraiment annuler et supprimer les transmissions ?")))
        return;
    button_stop_transmit->setEnabled(false);
    button_stop_transmit->setText(tr("Chargement en cours ..."));
    debug_log("[INFO] ZTTranscode display ::stop_transmit");
    // The loop removes keys from the member list, so it walks a copy.
    const QStringList waiting = p_ztvideo_filename_waiting_list;
    for (const QString &file : waiting) {
        debug_log(QStringLiteral("[INFO] ZTTranscode display ::STOP ") +
                  mask_transmission_text(file));
        // take() removes the transmitter from the map before it is stopped, so that a finished or
        // error signal arriving afterwards is ignored by current_transmitter.
        if (ZT_Transmitter *transmitter = p_transmitters.take(file)) {
            transmitter->stop();
            release_when_finished(transmitter);
        }
        ZT_Transcode_log::json_remove_video_file_from_all(file);
        p_transmit_progressbars.remove(file);
        p_ztvideo_filename_waiting_list.removeAll(file);
        // Only the transcoder's own pairs go; the operator's recordings and pictures stay.
        if (file.endsWith(QLatin1String(".ztvideo")) && is_inside_transmission_folder(file)) {
            QFile::remove(file);
            // ".ztvideo" is 8 characters long, so chopped(8) turns "/t/clip.ztvideo" into
            // "/t/clip" before the seek extension is added.
            QFile::remove(file.chopped(8) + QStringLiteral(".ztseek"));
        }
    }
    // Failed files left the waiting list in transmit_error, so the loop above did not reach their
    // log entries.
    for (const QString &file : std::as_const(p_ztvideo_filename_error_list))
        ZT_Transcode_log::json_remove_video_file_from_all(file);
    p_ztvideo_filename_error_list.clear();
    p_transmit_progressbars.clear();
    // Clears the whole layout, so rows of finished and failed files go along with the cancelled
    // ones.
    clear_queue_rows(layout_progress_transmit);
    button_stop_transmit->setText(tr("Annuler et supprimer les transmissions"));
    button_stop_transmit->setEnabled(true);
    rewrite_transmit_heading(this);
}

// Writes a resized JPEG copy of a picture into the transmission folder and queues that copy. If
// reading or saving fails, the error is logged and nothing is queued.
void ZT_Transcode_presentation::convert_jpeg(QString origin, QString path, QString datetime,
                                             QString convert)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: convert_jpeg :: origin   :: ") +
              origin);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: convert_jpeg :: path     :: ") + path);
    // A width or height of -1 means the profile leaves that side open; it is filled in from the
    // picture once it has been read.
    QSize size = picture_profile_size(convert);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: convert_jpeg :: dest size     :: ") +
              QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()));
    QStringList formats;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        formats << QLatin1Char('"') + QString::fromLatin1(format) + QLatin1Char('"');
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: convert_jpeg :: formats (") +
              formats.join(QStringLiteral(", ")) + QLatin1Char(')'));
    QImageReader reader(path);
    // Recognises the format from the file's bytes, so a picture with a wrong extension can still
    // be read.
    reader.setDecideFormatFromContent(true);
    // A failed read gives a null image. The steps below tolerate it, and the check before saving
    // is what ends the call.
    QImage picture = reader.read();
    if (!picture.isNull()) {
        if (size.width() == -1)
            size.setWidth(picture.width());
        if (size.height() == -1)
            size.setHeight(picture.height());
        // The size is a box to fit into, not the final size. With a profile of 1280 by -1, a
        // 4000x3000 picture gets the box 1280x3000 and comes out as 1280x960. A picture smaller
        // than the box is enlarged.
        picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    const QString folder = transmission_folder();
    // A failure here is only logged; if the folder really cannot be written to, the save below
    // fails and ends the call.
    if (!make_transmission_folder())
        debug_log(
            QStringLiteral("[ERROR] ZTTranscode display :: convert_jpeg :: failed to create dir ") +
            folder + QLatin1Char('/'));
    // Uses the size after scaling, 1280x960 in the example above, not the size of the box.
    const QString output = converted_jpeg_path(folder, path, picture.size());
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: convert_jpeg :: output_filepath     :: ") +
        output);
    // The null test comes first, so no file is written for a picture that could not be read.
    if (picture.isNull() || !picture.save(output, "JPEG")) {
        debug_log(
            QStringLiteral("[ERROR] ZTTranscode display :: convert_jpeg :: failed to register "
                           "temporary file ") +
            output);
        return;
    }
    // The copy is passed as both origin and path, so the queue key, the row and the log entry all
    // refer to the converted file and not to the source picture.
    transmit_data(output, output, datetime);
}
