/*
 * Sends one recording, as a data file with its text index, or one picture to a recorder's import
 * address over HTTPS, inside a thread's event loop. The server, origin and files are set before
 * the start; run() then reads the index, has the recorder tested, and test_ok leads to
 * transmit_data. A recording goes out one minute per post, and the answer to one post starts the
 * next; a picture takes a single post. Ends meet in end_run or halt, which release the post and
 * quit the loop. The stop flag is not cleared by a new run, unlike the pause flag.
 */
#include "transcode/zt_transmitter.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_test_connection.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <limits>

#include <openssl/evp.h>

namespace {

// One limit shared by all transmitters, atomic because their threads may read it while another
// sets it.
std::atomic<int> g_transfer_timeout_ms{ZT_Transmitter::kTransferTimeoutMs};

// Longest index line read at once; a longer one continues in the next read.
constexpr qint64 kSeekLineBytes = 511;

// A missing key and a value that is not text both give an empty string: an answer holding the
// number 0 reads like no answer, and the callers then find no "OK" in it.
QString json_string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A reply with an error but with an HTTP status, such as 500, is still parsed, so a code in its
// body reaches the row. Without a status, or when the body is not a JSON object, the result is an
// empty object. The read consumes the body, so call this once per reply and before release_post.
QJsonObject answer_object(QNetworkReply *reply)
{
    // A failed transfer is an empty answer, whatever bytes arrived before the failure.
    if (reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return QJsonObject();
    if (!reply->isOpen())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

// Builds one complete text field, closing line break included, so that fields can be appended one
// after another. The last one must be followed by the closing delimiter, which the callers write
// themselves.
QByteArray text_parameter(const QByteArray &name, const QByteArray &value)
{
    return QByteArrayLiteral("--") + ZT_Transmitter::kBoundary +
           QByteArrayLiteral("\r\nContent-Disposition: form-data; name=\"") + name +
           QByteArrayLiteral("\"\r\n\r\n") + value + QByteArrayLiteral("\r\n");
}

// Opens the file field and stops right after the blank line: the next byte appended is the first
// byte of the file's content. The caller adds the line break that ends the content, outside the
// hashed part.
QByteArray form_head(const QByteArray &file_name)
{
    return QByteArrayLiteral("--") + ZT_Transmitter::kBoundary +
           QByteArrayLiteral("\r\nContent-Disposition: form-data; name=\"ztframe\"; filename=\"") +
           file_name + QByteArrayLiteral("\"\r\nContent-Type: application/octet-stream\r\n\r\n");
}

// The text before one frame's bytes; after its blank line exactly get_length() bytes must follow.
// A stream id without "video" gets it in front: "1" is sent as "video1", while "video1" stays as
// it is.
QByteArray frame_head(const ZTFrame &frame)
{
    QString stream = frame.get_stream_id();
    if (!stream.contains(QLatin1String("video")))
        stream.prepend(QLatin1String("video"));
    return QByteArrayLiteral("--myboundary\nStreamid: ") + stream.toUtf8() +
           QByteArrayLiteral("\nContent-Type: ") + frame.get_content_type().toUtf8() +
           QByteArrayLiteral("\nFramesize: ") + frame.get_frame_size().toUtf8() +
           QByteArrayLiteral("\nKeyframe: ") + frame.get_keyframe().toUtf8() +
           QByteArrayLiteral("\nContent-Length: ") + QByteArray::number(frame.get_length()) +
           QByteArrayLiteral("\nTimestamp: ") + frame.get_timestamp().toUtf8() +
           QByteArrayLiteral("\n\n");
}

// Opens the inner stream of a recording's minute. It counts in both the size and the hash sent
// with the post, since build_minute_body notes the start of the inner part before appending it.
const QByteArray kInnerHead =
    QByteArrayLiteral("Content-type: multipart/mixed/ztdata; boundary=\"myboundary\"\n\n");

// Lower-case hexadecimal SHA-256; libcrypto's, which uses the processor's SHA instructions.
QByteArray sha256_hex(const char *data, qsizetype size)
{
    // Room for the longest digest the library makes; SHA-256 fills 32 bytes, told by length, which
    // become 64 hexadecimal characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // When libcrypto refuses, Qt computes the same digest, so callers need no failure path.
    if (EVP_Digest(data, size_t(size), digest, &length, EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha256)
            .toHex();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

// Pads but does not cut: 5 gives "05" and 120 gives "120".
QString two_digits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// The Content-Type header carries this text bare, a delimiter in the body puts "--" before it, and
// the closing one has "--" on both sides. All three must come from this one constant, or the
// receiver cannot split the form.
const QByteArray ZT_Transmitter::kBoundary =
    QByteArrayLiteral("---------------------------193971182219750");

// Zero or a negative value brings back the default. The limit is read when the timer is armed, so
// a change counts from the next post or progress signal, not for a wait already started.
void ZT_Transmitter::set_transfer_timeout_ms(int ms)
{
    g_transfer_timeout_ms.store(ms > 0 ? ms : kTransferTimeoutMs);
}

int ZT_Transmitter::transfer_timeout_ms()
{
    return g_transfer_timeout_ms.load();
}

ZT_Transmitter::ZT_Transmitter()
{
    // Restarted at progress signals, this timer limits the silence of a transfer, not its whole
    // length: a slow upload that keeps moving is not cut. As a child it lives in the same thread
    // as this object.
    transfer_timer = new QTimer(this);
    transfer_timer->setSingleShot(true);
    connect(transfer_timer, &QTimer::timeout, this, &ZT_Transmitter::slot_transfer_timeout);
}

ZT_Transmitter::~ZT_Transmitter()
{
    debug_log("[INFO] ZT_Transmitter :: destroy");
    if (isRunning()) {
        // The owner should wait for the end; never leave a running thread behind.
        stop_flag.store(true);
        running.store(false);
        // quit() ends only an event loop; a readSeek still reading leaves through the stop flag
        // set above. wait() must come before the members go, because run() uses them until it
        // returns.
        quit();
        wait();
    }
    release_post();
    close_data_file();
}

// An incomplete set is replaced as a whole from the origin's log entry, not field by field. The
// text log folder is derived afterwards, so that it matches the recorder really used; without a
// folder name log_text writes nothing and the transfer still goes on.
void ZT_Transmitter::set_server(const QString &new_server, const QString &new_port,
                                const QString &code)
{
    server = new_server;
    port = new_port;
    transmission_code = code;
    // Missing in the form: the origin's log entry (when the origin is already known), so that
    // the recorder test goes to the same recorder as the upload.
    if (!origin.isEmpty())
        fill_server_params();
    QString why;
    const QString name = server_folder_name(server, port, transmission_code, &why);
    // A name that is not one plain folder never leads the text log elsewhere.
    text_log_folder = name.isEmpty()
                          ? QString()
                          : transmission_folder() + QLatin1Char('/') + name + QLatin1Char('/');
    if (name.isEmpty() && !server.isEmpty())
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: no text log :: ") + why);
}

// Lets set_origin and set_server come in either order: whichever comes second finds the origin
// known and the gaps open, and fills them from the log. A complete set is left alone.
void ZT_Transmitter::set_origin(const QString &value)
{
    origin = value;
    if (server.isEmpty() || port.isEmpty() || transmission_code.isEmpty())
        set_server(server, port, transmission_code);
}

// Null, not merely empty, is what selects the kind of transfer: if the video or the seek path is
// null, the whole run treats the work as a picture. A path not in use must therefore be given as
// QString(), since "" counts as a path.
void ZT_Transmitter::set_files(const QString &video, const QString &seek, const QString &picture)
{
    video_path = video;
    seek_path = seek;
    image_path = picture;
}

// The row is not changed here; it is only handed back with the finished and error signals, so that
// the receiver knows which row they concern.
void ZT_Transmitter::set_progressbar(QProgressBar *bar, QWidget *row)
{
    progressbar = bar;
    row_widget = row;
}

// Does not cut the post in flight: its minute is finished and noted in the log, then
// send_frames_finished ends the run as paused. The flag also interrupts readSeek and is checked
// before a minute is sent. A picture, being a single post, goes through to its end.
void ZT_Transmitter::pause()
{
    pause_flag.store(true);
    transfer_timer->stop();
}

// The flags are set at once, so a loop reading the index sees them, while the release of the post
// is queued to the thread this object lives in, where its timer and reply belong.
void ZT_Transmitter::stop()
{
    running.store(false);
    stop_flag.store(true);
    // The post in flight and the worker's wait end now, not at the next progress signal.
    QMetaObject::invokeMethod(this, &ZT_Transmitter::halt, Qt::QueuedConnection);
}

// Waits only when a recording's minute is wholly sent and just the answer is missing: the recorder
// may already have it, and its answer lets the minute be noted as accepted instead of being sent
// again later. In other cases, pictures included, this is a plain stop.
void ZT_Transmitter::stop_after_answer()
{
    const bool body_sent = reply && reply->isRunning() && bytes_total > 0 &&
                           bytes_sent >= bytes_total && !video_path.isNull();
    // The page's close and its end both ask: one wait, told once.
    if (closing.load())
        return;
    if (!body_sent || stop_flag.load()) {
        stop();
        return;
    }
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: closing, waiting for the answer :: ") +
              mask_transmission_text(video_path));
    closing.store(true);
    // Replaces the silence limit by the answer limit. Progress signals are ignored while closing,
    // so nothing prolongs this wait; when it runs out the reply is aborted and
    // send_frames_finished ends the run as stopped, without an accepted minute.
    transfer_timer->start(kAnswerWaitMs);
}

// Ends the loop without reporting: release_post disconnects the reply before aborting it, so no
// answer slot runs, and no finished or error signal is sent to the page.
void ZT_Transmitter::halt()
{
    release_post();
    close_data_file();
    quit();
}

// Takes octets, per second or as a total; the caller adds "/s" itself. The steps are of 1024 for
// bits too: 1536 gives "1.50 Ko", and as bits 12288, so "12.00 Kbits". There is no unit above the
// mega one, so 2 GiB reads "2048.00 Mo".
QString ZT_Transmitter::format_rate(double rate, bool bits)
{
    if (bits)
        rate *= 8.0;
    QString unit;
    if (rate < 1024.0) {
        unit = bits ? tr("bits") : tr("octets");
    } else if (rate < 1048576.0) {
        rate /= 1024.0;
        unit = bits ? tr("Kbits") : tr("Ko");
    } else {
        rate /= 1048576.0;
        unit = bits ? tr("Mbits") : tr("Mo");
    }
    return QStringLiteral("%1 %2").arg(QString::number(rate, 'f', 2), unit);
}

// A path without "/" gives the whole text, as lastIndexOf then returns -1 and the cut starts at 0.
QString ZT_Transmitter::file_name() const
{
    const QString &path = video_path.isNull() || seek_path.isNull() ? image_path : video_path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ZT_Transmitter::io_error_text() const
{
    return QStringLiteral("[") + file_name() + QStringLiteral("] - ERROR_IO_FILE");
}

// Counts from the start of the run, so the index reading and the recorder test are included. 3725
// seconds give "01:02:05"; hours go on past 99, and a run not yet started gives "00:00:00".
QString ZT_Transmitter::elapsed_text() const
{
    const qint64 seconds = run_timer.isValid() ? run_timer.elapsed() / 1000 : 0;
    return two_digits(seconds / 3600) + QLatin1Char(':') + two_digits((seconds / 60) % 60) +
           QLatin1Char(':') + two_digits(seconds % 60);
}

void ZT_Transmitter::log_text(const QString &text) const
{
    if (!text_log_folder.isEmpty())
        ZT_Transcode_log::append_transmission_text_log(text_log_folder, text);
}

// Leaves the row alone once a stop was asked. QProgressBar replaces %p, %v and %m in a format,
// while a "%" followed by a space, as in the progress text, is shown as written.
void ZT_Transmitter::set_row_text(const QString &text, bool red)
{
    if (stop_flag.load() || !progressbar)
        return;
    progressbar->setFormat(text);
    if (red)
        progressbar->setStyleSheet(QStringLiteral("QProgressBar { background-color: red; }"));
}

// run_once has many ways out; clearing the list here covers them all, after its event loop has
// ended and no slot needs the frames any more.
void ZT_Transmitter::run()
{
    run_once();
    // The index is read again by the next run; an ended transmitter the page keeps holds none.
    frame_list = QList<ZTFrame>();
}

// Resets the counters and the position, but neither the stop flag nor the files. A resumed run
// therefore starts again at the first frame and relies on the accepted minutes in the log to skip
// what was sent. A stop asked before the start ends it here, with nothing reported.
void ZT_Transmitter::run_once()
{
    end_reported.store(false);
    running.store(true);
    pause_flag.store(false);
    post_timer.start();
    run_timer.start();
    bytes_sent = bytes_total = bytes_accepted = 0;
    rate_sum = 0.0;
    rate_samples = 0;
    last_percentage = 0;
    next_index = 0;
    if (stop_flag.load())
        return;

    if (video_path.isNull() || seek_path.isNull()) {
        if (image_path.isNull()) {
            debug_log("[INFO] ZT_Transmitter :: no file to transmit");
            running.store(false);
            return;
        }
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: Start transmitter image file : ") +
                  mask_transmission_text(image_path));
        check_alarm_datetime();
        // The test gets the time without milliseconds: "20240131235959123" becomes
        // "20240131235959". A text that does not parse is passed on unchanged. The post itself
        // later uses the full image_datetime.
        const QDateTime stamp =
            QDateTime::fromString(image_datetime, QStringLiteral("yyyyMMddHHmmsszzz"));
        run_test(stamp.isValid() ? stamp.toString(QStringLiteral("yyyyMMddHHmmss"))
                                 : image_datetime,
                 image_path);
        return;
    }

    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: Start transmitter ztvideo file : ") +
              mask_transmission_text(video_path));
    // "-1" keeps the frames of all streams. After a result other than Frames, the end is queued
    // first and exec() entered next, so that the end's quit() brings the run to its close.
    switch (readSeek(seek_path, QStringLiteral("-1"))) {
    case SeekResult::Frames:
        break;
    case SeekResult::Interrupted:
        post_end(stop_flag.load() ? End::Stopped : End::Paused,
                 tr("%1 - Transfert en pause...").arg(file_name()));
        exec();
        return;
    case SeekResult::NoFrame:
        if (is_inside_transmission_folder(seek_path)) {
            // The transcoder's empty last pair: nothing to send, nothing to keep.
            debug_log("[INFO] ZT_Transmitter :: FINISH TRANSMIT");
            remove_pair();
            post_end(End::Finished, QString());
            exec();
            return;
        }
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: readSeek :: no frame in ") +
                  mask_transmission_text(seek_path));
        post_end(End::Error, io_error_text());
        exec();
        return;
    case SeekResult::OpenFailed:
    case SeekResult::Corrupt:
        post_end(End::Error, io_error_text());
        exec();
        return;
    }

    // The recorder is tested with the start of the first minute: a first frame at
    // "20240131235912345" gives "20240131235900". A stamp that does not parse is cut to its first
    // 12 characters, as is done when frames are grouped by minute.
    const QDateTime first = QDateTime::fromString(frame_list.first().get_timestamp(),
                                                  QStringLiteral("yyyyMMddHHmmsszzz"));
    const QString minute = first.isValid() ? first.toString(QStringLiteral("yyyyMMddHHmm"))
                                           : frame_list.first().get_timestamp().left(12);
    run_test(minute + QStringLiteral("00"), seek_path);
}

// The connections must exist before start_test, or a quick answer would be lost. The QPointer
// follows the test object, which the answer itself releases.
void ZT_Transmitter::run_test(const QString &start_time, const QString &file)
{
    QPointer<ZT_Transcode_test_connection> test =
        new ZT_Transcode_test_connection(server, port, transmission_code);
    connect(test, &ZT_Transcode_test_connection::test_ok, this, &ZT_Transmitter::transmit_data);
    connect(test, &ZT_Transcode_test_connection::test_error, this,
            &ZT_Transmitter::display_error_message);
    // Released in this thread once it has answered.
    connect(test, &ZT_Transcode_test_connection::test_ok, test, &QObject::deleteLater);
    connect(test, &ZT_Transcode_test_connection::test_error, test, &QObject::deleteLater);
    test->start_test(start_time, file);
    // Not just the test: the whole transfer runs inside this loop. test_ok starts the first post,
    // the answers start the following ones, and the loop returns when end_run or halt calls
    // quit().
    exec();
    // Null if the answer has already released the object; otherwise, as when a stop ended the loop
    // before any answer, this deletes it.
    delete test.data();
}

// Queued, so that end_run is run by the event loop of the thread this object lives in and not from
// inside run_once; that is where it can handle the timer, the post and the row.
void ZT_Transmitter::post_end(End kind, const QString &row_text)
{
    QMetaObject::invokeMethod(
        this, [this, kind, row_text] { end_run(kind, row_text); }, Qt::QueuedConnection);
}

// A line reads timestamp:stream:type:size:keyframe:length, and fields beyond the sixth are
// ignored. The index holds no offsets: they are the sum of the lengths before. Lengths 100, -1 and
// 50 give a frame at 0, no frame, and a frame at 100. On a result other than Frames, the list must
// not be used.
ZT_Transmitter::SeekResult ZT_Transmitter::readSeek(const QString &path,
                                                    const QString &stream_filter)
{
    QFile index(path);
    if (!index.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: readSeek :: Error Opening Seek File ") +
                  mask_transmission_text(path));
        return SeekResult::OpenFailed;
    }
    frame_list.clear();
    qint64 offset = 0;
    QByteArray line;
    while (!index.atEnd() && !stop_flag.load() && !pause_flag.load()) {
        line += index.readLine(kSeekLineBytes + 1);
        // A piece without a line end stays in line and the next read is added to it. The last line
        // of the file is taken even without a line end.
        if (!line.endsWith('\n') && !index.atEnd())
            continue;
        const QList<QByteArray> fields = line.trimmed().split(':');
        line.clear();
        // A short or incomplete line is passed over without moving the offset, as if it had no
        // bytes in the data file.
        if (fields.size() < 6)
            continue;
        bool complete = true;
        for (int i = 0; i < 5; ++i)
            complete = complete && !fields[i].isEmpty();
        if (!complete)
            continue;
        bool ok = false;
        // An unreadable length counts as 0: the frame stays in the list with no bytes, and the
        // offset does not move.
        qint64 length = fields[5].trimmed().toLongLong(&ok);
        if (!ok)
            length = 0;
        // -1 marks a frame that was never written; no other negative length is a length.
        if (length < 0)
            continue;
        // Frames store length and offset in 32 bits, so a value above 2147483647 would wrap in the
        // casts below and point at the wrong bytes. Offsets only grow, so all later frames would
        // be out of range too, and the whole index is refused.
        if (length > std::numeric_limits<qint32>::max() ||
            offset > std::numeric_limits<qint32>::max()) {
            debug_log(
                QStringLiteral("[INFO] ZT_Transmitter :: readSeek :: offset out of range in ") +
                mask_transmission_text(path));
            frame_list.clear();
            return SeekResult::Corrupt;
        }
        ZTFrame frame;
        frame.set_timestamp(QString::fromUtf8(fields[0]));
        frame.set_stream_id(QString::fromUtf8(fields[1]));
        frame.set_content_type(QString::fromUtf8(fields[2]));
        frame.set_frame_size(QString::fromUtf8(fields[3]));
        frame.set_keyframe(QString::fromUtf8(fields[4]));
        frame.set_length(qint32(length));
        frame.set_offset(qint32(offset));
        // Moved before the stream filter is applied: frames the filter drops still occupy bytes in
        // the data file, and the offsets of those kept depend on them.
        offset += length;
        if (stream_filter == QLatin1String("-1") || frame.get_stream_id().contains(stream_filter))
            frame_list.append(frame);
    }
    // A list read in part would look like a shorter recording, and finishing it would remove the
    // pair; so an interrupted reading keeps nothing.
    if (stop_flag.load() || pause_flag.load()) {
        frame_list.clear();
        return SeekResult::Interrupted;
    }
    return frame_list.isEmpty() ? SeekResult::NoFrame : SeekResult::Frames;
}

// Entered when the recorder test succeeds, at most once per test started by a run. The flag it
// brings is kept and given to the network manager of each post. An answer arriving after the run
// has reported its end is ignored.
void ZT_Transmitter::transmit_data(bool vpn_exception)
{
    if (end_reported)
        return;
    if (stop_flag.load()) {
        end_run(End::Stopped);
        return;
    }
    is_vpn_exception = vpn_exception;
    if (video_path.isNull() || seek_path.isNull()) {
        if (image_path.isNull())
            return;
        // Opened only to report an unreadable picture before any further work; send_jpeg reads the
        // file again by its path.
        QFile picture(image_path);
        if (!picture.open(QIODevice::ReadOnly)) {
            debug_log(QStringLiteral("[INFO] ZT_Transmitter :: Error Opening Video File ") +
                      mask_transmission_text(image_path));
            end_run(End::Error, io_error_text());
            return;
        }
        picture.close();
        send_jpeg(image_datetime, image_path);
        return;
    }

    close_data_file();
    data_file = new QFile(video_path);
    if (!data_file->open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: Error Opening Video File ") +
                  mask_transmission_text(video_path));
        end_run(End::Error, io_error_text());
        return;
    }
    // Offsets grow along the list, so checking the last frame covers all the others. A last frame
    // at 900 with 150 bytes ends at 1050 and is refused for a file of 1000 bytes. The sum is made
    // in 64 bits, since offset plus length may exceed 32. The list has at least one frame, as
    // run_once comes here only with Frames.
    const ZTFrame &last = frame_list.last();
    if (qint64(last.get_offset()) + last.get_length() > data_file->size()) {
        // Sending would post frames cut short.
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: index reaches past the data of ") +
                  mask_transmission_text(video_path));
        end_run(End::Error, io_error_text());
        return;
    }
    log_text(QStringLiteral("Transmit video file :: ") + video_path);
    // Only for work the log lists, and only what this recorder took under this code: the same
    // file sent elsewhere, or with another code, is a sending of its own.
    fill_server_params();
    const QString recorder = server_folder_name(server, port, transmission_code);
    accepted = !recorder.isEmpty() && ZT_Transcode_log::waiting_list(origin).contains(video_path)
                   ? ZT_Transcode_log::accepted_minutes(origin, recorder)
                   : QStringList();
    send_next_minute(QString());
}

// The argument plays no part; next_index alone holds the place. Neighbouring frames with the same
// first 12 characters make one post: for minutes 1200, 1200, 1201 and 1203 the posts have 2, 1 and
// 1 frames, and nothing is sent for 1202.
void ZT_Transmitter::send_next_minute(const QString &previous_minute)
{
    Q_UNUSED(previous_minute);
    if (stop_flag.load() || !data_file || !data_file->isOpen()) {
        end_run(End::Stopped);
        return;
    }
    // Catches a pause asked while the recorder test was running, before a first post; a pause
    // during a post is met when its answer comes.
    if (pause_flag.load()) {
        log_text(QStringLiteral("Video file transmit paused :: ") + video_path);
        end_run(End::Paused, tr("%1 - Transfert en pause...").arg(file_name()));
        return;
    }
    if (progressbar)
        progressbar->setMaximum(100);
    // A minute the recorder accepted before (a resumed or retried file) is not sent again.
    while (next_index < frame_list.size() &&
           accepted.contains(frame_list.at(next_index).get_timestamp().left(12))) {
        const QString skipped = frame_list.at(next_index).get_timestamp().left(12);
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: minute already accepted :: ") + skipped);
        while (next_index < frame_list.size() &&
               frame_list.at(next_index).get_timestamp().left(12) == skipped)
            ++next_index;
    }
    // Also reached without any post, when the log already lists all the minutes as accepted.
    if (next_index >= frame_list.size()) {
        finish_file();
        return;
    }
    // The minute of the first frame not yet sent, so a gap in the recording skips ahead.
    const QString target = frame_list.at(next_index).get_timestamp().left(12);
    // Ends at 1 or more, since the frame that gave the target matches it; a post therefore holds
    // at least one frame.
    int count = 0;
    while (next_index + count < frame_list.size() &&
           frame_list.at(next_index + count).get_timestamp().left(12) == target)
        ++count;
    current_minute = target;
    send_frames(next_index, count);
}

// All three values or none: if one is missing, the log entry replaces the others too, so that a
// code is not sent to a recorder it was not entered for. When the log lacks one, the gaps remain
// and the result is false.
bool ZT_Transmitter::fill_server_params()
{
    if (!server.isEmpty() && !port.isEmpty() && !transmission_code.isEmpty())
        return true;
    const QHash<QString, QString> saved = ZT_Transcode_log::transmission_parameters(origin);
    server = saved.value(QStringLiteral("server"));
    port = saved.value(QStringLiteral("port"));
    transmission_code = saved.value(QStringLiteral("transmission_key"));
    return !server.isEmpty() && !port.isEmpty() && !transmission_code.isEmpty();
}

void ZT_Transmitter::send_frames(int first, int count)
{
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frame :: server        :: ") + server);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frame :: port          :: ") + port);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frame :: transmit_code :: ") +
              mask_transmission_code(transmission_code));
    if (!fill_server_params()) {
        debug_log("[INFO] ZT_Transmitter :: ERROR SERVER PARAMS");
        end_run(End::Error, file_name() + QStringLiteral(" - ERREUR DE TRANSMISSION"));
        return;
    }

    // Lets go of the former body before the next is built, so two minutes are not held in memory
    // together.
    release_post();
    if (!build_minute_body(frame_list, first, count, data_file, transmission_code, current_minute,
                           &body)) {
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: Error reading video file ") +
                  mask_transmission_text(video_path));
        body = QByteArray();
        end_run(End::Error, io_error_text());
        return;
    }

    const QString base = QStringLiteral("https://") + server + QLatin1Char(':') + port;
    const QString url_text = base + QStringLiteral("/cgi-bin/ztrecimport");
    QNetworkRequest request{QUrl(url_text)};
    request.setRawHeader("Referer", base.toUtf8());
    request.setRawHeader("Content-Type",
                         QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frame :: URL :: ") + url_text);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frame :: data size ") +
              QString::number(body.size()));

    // Kept for the time of the answer: the progress share is computed from both, and their sum is
    // the next position once the minute is accepted.
    first_index = first;
    minute_frames = count;
    // Counted afresh for this post: a closing page waits only for a body wholly sent.
    bytes_sent = 0;
    bytes_total = 0;
    // Each post has its own manager, set before the post because the VPN flag must be known by
    // then; release_post disposes of it with the reply.
    manager = new NetworkAccessManager(this);
    manager->is_vpn_exception = is_vpn_exception;
    post_timer.restart();
    reply = manager->post(request, body);
    connect(reply, &QNetworkReply::finished, this, &ZT_Transmitter::send_frames_finished);
    connect(reply, &QNetworkReply::uploadProgress, this, &ZT_Transmitter::slot_uploadProgress);
    // Armed at once, so that a connection giving no progress signal at all is also limited.
    arm_transfer_timer();
}

// Puts the frames first to first + count - 1, which must exist, into one form. The size and the
// hash cover the inner part only: its head, then for each frame its head, its bytes and one line
// end, but neither the form head nor the line break after the content. Minute "202401312359" is
// sent as "20240131235900". On false the body is left unfinished and must not be sent.
bool ZT_Transmitter::build_minute_body(const QList<ZTFrame> &frames, int first, int count,
                                       QIODevice *data, const QString &code, const QString &minute,
                                       QByteArray *body, qsizetype *inner_start_out,
                                       qsizetype *inner_size_out)
{
    // Built in place, once: the inner stream is read straight into the body.
    qint64 inner_size = kInnerHead.size();
    for (int i = first; i < first + count; ++i)
        inner_size += frame_head(frames.at(i)).size() + frames.at(i).get_length() + 1;
    const QByteArray head = form_head(QByteArrayLiteral("DSCF1055.jpg"));
    *body = QByteArray();
    // The 1024 extra bytes are for the text fields after the stream. A reserve that proves too
    // small costs a copy, not correctness.
    body->reserve(head.size() + inner_size + 1024);
    *body += head;
    const qsizetype inner_start = body->size();
    *body += kInnerHead;
    for (int i = first; i < first + count; ++i) {
        const ZTFrame &frame = frames.at(i);
        *body += frame_head(frame);
        const qsizetype at = body->size();
        body->resize(at + frame.get_length());
        // A read that gives fewer bytes than the index says fails the whole minute, since the
        // frame's head already announces the full length.
        if (!data->seek(frame.get_offset()) ||
            data->read(body->data() + at, frame.get_length()) != frame.get_length())
            return false;
        *body += '\n';
    }
    const qsizetype inner_bytes = body->size() - inner_start;
    const QByteArray sha = sha256_hex(body->constData() + inner_start, inner_bytes);
    const QByteArray stamp = (minute + QStringLiteral("00")).toUtf8();
    *body += QByteArrayLiteral("\r\n");
    *body += text_parameter("key", code.toUtf8());
    *body += text_parameter("datetime", stamp);
    *body += text_parameter("buffertime", stamp);
    *body += text_parameter("buffersize", QByteArray::number(qint64(inner_bytes)));
    *body += text_parameter("sha", sha);
    *body += QByteArrayLiteral("--") + kBoundary + QByteArrayLiteral("--\r\n");
    if (inner_start_out)
        *inner_start_out = inner_start;
    if (inner_size_out)
        *inner_size_out = inner_bytes;
    return true;
}

// Only the reply currently held is treated; one replaced or released meanwhile is ignored. The
// answer and the body's size have to be read before release_post, which gives up the one and
// empties the other.
void ZT_Transmitter::send_frames_finished()
{
    auto *answered = qobject_cast<QNetworkReply *>(sender());
    if (!answered || answered != reply)
        return;
    const QJsonObject object = answer_object(answered);
    transfer_timer->stop();
    const QString code = json_string(object, QStringLiteral("ZTRETURN_CODE"));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send frames finished :: JSON ") + code);
    const qint64 sent_size = body.size();
    release_post();

    const bool ok = code.contains(QLatin1String("OK"));
    // Written at each answer, so that no later run, in this page or another, sends it again.
    if (ok) {
        // Done before the closing and stop checks below, so that a minute accepted while the page
        // is closing is still noted and not sent twice.
        const QString recorder = server_folder_name(server, port, transmission_code);
        if (!recorder.isEmpty())
            ZT_Transcode_log::json_add_accepted_minute(origin, video_path, current_minute,
                                                       recorder);
    }
    if (closing.load()) {
        log_text(QStringLiteral("Video file transmit closed :: ") + video_path +
                 (ok ? QStringLiteral(" - minute accepted ") : QStringLiteral(" - no answer ")) +
                 current_minute);
        stop_flag.store(true);
        running.store(false);
        close_data_file();
        end_run(End::Stopped);
        return;
    }
    if (!running.load() || stop_flag.load()) {
        close_data_file();
        end_run(End::Stopped);
        return;
    }
    if (!ok) {
        close_data_file();
        log_text(QStringLiteral("Video file ") + video_path +
                 QStringLiteral(" transmit ERROR :: ") + code);
        end_run(End::Error, code.isEmpty()
                                ? file_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                                : file_name() + QStringLiteral(" - ") + code);
        return;
    }
    // Counts the posted form, not just the video bytes; finish_file also uses it to tell whether
    // this run sent anything.
    bytes_accepted += sent_size;
    next_index = first_index + minute_frames;
    if (next_index >= frame_list.size()) {
        finish_file();
        return;
    }
    debug_log(
        QStringLiteral("[INFO] ZT_Transmitter :: send frames finished :: current_listindex ") +
        QString::number(first_index) + QStringLiteral(" / ") + QString::number(frame_list.size()));
    if (pause_flag.load()) {
        log_text(QStringLiteral("Video file transmit paused :: ") + video_path);
        end_run(End::Paused, tr("%1 - Transfert en pause...").arg(file_name()));
        return;
    }
    send_next_minute(current_minute);
}

void ZT_Transmitter::finish_file()
{
    // Zero means that no post was accepted in this run, so there is neither a speed nor an amount
    // to show; the pair is still removed and the end reported.
    if (bytes_accepted == 0) {
        // Every minute was accepted before this run: nothing was sent, so no transfer to tell.
        debug_log("[INFO] ZT_Transmitter :: FINISH TRANSMIT");
        close_data_file();
        remove_pair();
        last_percentage = 100;
        emit set_progress(100);
        end_run(End::Finished);
        return;
    }
    // The mean of the speeds taken at the progress signals, not the total divided by the elapsed
    // time; without any sample it stays 0 instead of dividing by zero.
    const double average = rate_samples > 0 ? rate_sum / rate_samples : 0.0;
    const QString elapsed = elapsed_text();
    log_text(QStringLiteral("Video file transmit finished :: ") + video_path +
             QStringLiteral(" - ") + format_rate(double(bytes_accepted), false) +
             QStringLiteral(" in ") + elapsed + QStringLiteral(" - average speed ") +
             QStringLiteral("%1/s").arg(format_rate(average, false)) +
             QStringLiteral(" - %1/s").arg(format_rate(average, true)));
    const QString row_text = file_name() + tr(" - Transfert terminé - ") +
                             format_rate(double(bytes_accepted), false) + tr(" en ") + elapsed +
                             tr(" - %1/s").arg(format_rate(average, false)) +
                             tr(" - %1/s").arg(format_rate(average, true));
    // Closed before it is removed, because Windows refuses to delete a file that is still open.
    close_data_file();
    remove_pair();
    last_percentage = 100;
    emit set_progress(100);
    end_run(End::Finished, row_text);
}

// Besides showing progress, this restarts the silence limit. While closing it must leave the timer
// alone, since that one then measures the wait for the answer.
void ZT_Transmitter::slot_uploadProgress(qint64 sent, qint64 total)
{
    if (closing.load())
        return;
    if (!running.load() || stop_flag.load()) {
        halt();
        return;
    }
    double rate = 0.0;
    // The end of the body is also told as 0 of 0: it keeps the last count.
    if (total > 0) {
        bytes_sent = sent;
        bytes_total = total;
        ++rate_samples;
        // The mean speed since the post began, in octets per second: 500000 octets after 250 ms
        // give 2000000. The lower bound of 1 ms prevents a division by zero on a signal that comes
        // at once.
        rate = double(sent) * 1000.0 / double(std::max<qint64>(1, post_timer.elapsed()));
        rate_sum += rate;
        // The whole file's share: frames accepted plus this minute's part of the way.
        const int frames = int(frame_list.size());
        // With 200 frames, 50 before this minute, 100 in it and half of its body sent, this is (50
        // + 50) * 100 / 200 = 50.
        const int percentage =
            frames > 0
                ? int((double(first_index) + double(minute_frames) * double(sent) / double(total)) *
                      100.0 / double(frames))
                : 0;
        // A lower value is not shown, so the bar does not move back.
        if (percentage >= last_percentage) {
            last_percentage = std::min(percentage, 100);
            emit set_progress(last_percentage);
        }
        if (rate > 0.0) {
            // Concerns the current post only, not the rest of the file. 90 seconds become 1.5 and
            // are shown as 1 minute; less than a second is shown as 1.
            double remaining = double(total - sent) / rate;
            QString word = tr("secondes");
            if (remaining > 60.0) {
                remaining /= 60.0;
                word = tr("minutes");
            }
            qint64 shown = qint64(remaining);
            if (shown == 0)
                shown = 1;
            // arg() replaces the lowest-numbered mark left, so %2 takes the number and then %3 the
            // word; the calls must keep this order.
            set_row_text(QString::number(last_percentage) + tr(" % effectué - ") + file_name() +
                         tr(" - %2 %3 restant").arg(shown).arg(word) +
                         tr(" - %1/s ").arg(format_rate(rate, false)) +
                         tr(" - %1/s ").arg(format_rate(rate, true)));
        }
    }
    arm_transfer_timer();
}

// abort() makes the reply finish, so the usual answer slot follows with an empty answer: the run
// ends in error, or as stopped while closing. Nothing is released here.
void ZT_Transmitter::slot_transfer_timeout()
{
    debug_log("[INFO] ZT_Transmitter :: slot_transfer_timeout");
    if (reply)
        reply->abort();
}

void ZT_Transmitter::slot_finished()
{
    debug_log("[INFO] ZT_Transmitter :: slot_finished");
}

// Receives the failure of the recorder test and ends the run with a red row. A test answering
// after the end is ignored, and after a stop nothing is shown.
void ZT_Transmitter::display_error_message(const QString &message, const QString &name)
{
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: display error :: message : ") + message);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: display error :: filename : ") +
              mask_transmission_text(name));
    if (end_reported)
        return;
    if (stop_flag.load()) {
        end_run(End::Stopped);
        return;
    }
    end_run(End::Error,
            message.isEmpty() ? file_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                              : file_name() + QStringLiteral(" - ") + message,
            true);
}

void ZT_Transmitter::arm_transfer_timer()
{
    transfer_timer->start(transfer_timeout_ms());
}

// Disconnecting comes first: abort() makes the reply emit finished, which would otherwise enter
// the answer slot again. Deletion is deferred because this may run inside a slot called by that
// very reply. Calling it with nothing in flight does no harm.
void ZT_Transmitter::release_post()
{
    transfer_timer->stop();
    if (reply) {
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    reply = nullptr;
    if (manager)
        manager->deleteLater();
    manager = nullptr;
    body = QByteArray();
}

void ZT_Transmitter::close_data_file()
{
    if (!data_file)
        return;
    data_file->close();
    delete data_file;
    data_file = nullptr;
}

// The two files of a pair are judged one by one by where they lie. A removal that fails is only
// written to the text log; the callers report the transfer as finished all the same.
void ZT_Transmitter::remove_pair()
{
    // Only what the transcoder made for this upload; a recording chosen elsewhere stays.
    const bool picture = video_path.isNull() || seek_path.isNull();
    if (picture) {
        if (!is_inside_transmission_folder(image_path))
            return;
        log_text((QFile::remove(image_path) ? QStringLiteral("Remove video file :: ")
                                            : QStringLiteral("Error on remove video file :: ")) +
                 image_path);
        return;
    }
    if (is_inside_transmission_folder(video_path))
        log_text((QFile::remove(video_path) ? QStringLiteral("Remove video file :: ")
                                            : QStringLiteral("Error on remove video file :: ")) +
                 video_path);
    if (is_inside_transmission_folder(seek_path))
        log_text((QFile::remove(seek_path) ? QStringLiteral("Remove seek file :: ")
                                           : QStringLiteral("Error on remove seek file :: ")) +
                 seek_path);
}

// Releases the post in any case, then reports at most one end per run. Finished and Error send
// their signal; Paused only changes the row and leaves the data file open until the next
// transmit_data or a stop closes it; Stopped tells nothing. The quit() at each way out is what
// lets run() return.
void ZT_Transmitter::end_run(End kind, const QString &row_text, bool red)
{
    release_post();
    if (kind != End::Paused)
        close_data_file();
    if (end_reported || stop_flag.load() || kind == End::Stopped) {
        quit();
        return;
    }
    // Set before the signals go out, so that a slot leading back here finds the end already
    // reported.
    end_reported.store(true);
    // An end without text (a file with nothing left to send) keeps the row's own text.
    if (!row_text.isEmpty())
        set_row_text(row_text, red);
    const QString file = video_path.isNull() || seek_path.isNull() ? image_path : video_path;
    QWidget *row = row_widget.data();
    switch (kind) {
    case End::Finished:
        running.store(false);
        emit finished(origin, file, row);
        break;
    case End::Error:
        running.store(false);
        emit error(origin, file, row);
        break;
    case End::Paused:
    case End::Stopped:
        break;
    }
    quit();
}

// Gives a picture its date, unless one was set. "cam_20240131_235959" gives "20240131235959000";
// in a name of exactly four parts, date and time are the third and fourth. A name without "_"
// takes the file's modification time. A name with "_" that yields no valid date leaves the date
// empty.
void ZT_Transmitter::check_alarm_datetime()
{
    QString name = image_path.mid(image_path.lastIndexOf(QLatin1Char('/')) + 1);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: check datetime for ztalarm :: filepath ") +
              mask_transmission_text(image_path));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: check datetime for ztalarm :: datetime ") +
              image_datetime);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: check datetime for ztalarm :: filename ") +
              name);
    // The longer ".tiff" must come before ".tif", which would otherwise leave an "f" behind in the
    // time part.
    for (const char *extension : {".jpg", ".jpeg", ".tiff", ".tif", ".png"})
        name.remove(QLatin1String(extension), Qt::CaseSensitive);
    if (!image_datetime.isEmpty())
        return;
    if (name.contains(QLatin1Char('_'))) {
        const QStringList parts = name.split(QLatin1Char('_'));
        if (parts.size() < 3)
            return;
        const bool four = parts.size() == 4;
        const QString date = four ? parts.at(2) : parts.at(1);
        QString time = four ? parts.at(3) : parts.at(2);
        // A time of six digits has no milliseconds, which the format checked below requires.
        if (time.size() < 7)
            time += QStringLiteral("000");
        const QString text = date + time;
        debug_log(QStringLiteral(
                      "[INFO] ZT_Transmitter :: check datetime for ztalarm :: jpeg datetime ") +
                  text);
        if (QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmsszzz")).isValid()) {
            debug_log(
                QStringLiteral("[INFO] ZT_Transmitter :: check datetime for ztalarm :: set new "
                               "datetime for JPEG ") +
                text);
            image_datetime = text;
        } else {
            debug_log(QStringLiteral(
                          "[ERROR] ZT_Transmitter :: check datetime for ztalarm :: datetime ") +
                      text + QStringLiteral(" not valid"));
        }
        return;
    }
    image_datetime =
        QFileInfo(image_path).lastModified().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    debug_log(
        QStringLiteral("[INFO] ZT_Transmitter :: check datetime for ztalarm :: set new datetime "
                       "for non ZTJPEG ") +
        image_datetime);
}

// Whatever its source format, the picture is encoded again and sent as JPEG, in the same outer
// form as a recording's minute plus a format field. The date is used exactly as given, for the
// inner head and both time fields.
void ZT_Transmitter::send_jpeg(const QString &date, const QString &path)
{
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg file :: server        :: ") +
              server);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg file :: port          :: ") +
              port);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg file :: transmit_code :: ") +
              mask_transmission_code(transmission_code));
    if (!fill_server_params()) {
        debug_log("[INFO] ZT_Transmitter :: ERROR SERVER PARAMS");
        end_run(End::Error, file_name() + QStringLiteral(" - ERREUR DE TRANSMISSION"));
        return;
    }
    const QString base = QStringLiteral("https://") + server + QLatin1Char(':') + port;
    const QString url_text = base + QStringLiteral("/cgi-bin/ztrecimport");
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg file ") +
              mask_transmission_text(path));

    QImageReader reader(path);
    // The decoder is chosen from the bytes of the file, so a wrong extension does not matter.
    reader.setDecideFormatFromContent(true);
    const QImage picture = reader.read();
    QByteArray jpeg;
    if (!picture.isNull()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "JPEG"))
            jpeg.clear();
    }
    if (jpeg.isEmpty()) {
        // An empty picture is never posted as one.
        debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg file :: not a picture ") +
                  mask_transmission_text(path) + QStringLiteral(" :: ") + reader.errorString());
        end_run(End::Error, io_error_text());
        return;
    }

    // Also empties the body, which the lines below only append to.
    release_post();
    const QByteArray stamp = date.toUtf8();
    const QByteArray head = form_head(QByteArrayLiteral("ztframe.jpg"));
    const QByteArray inner_head =
        QByteArrayLiteral("--myboundary\nContent-Type: image/jpeg\nContent-Length: ") +
        QByteArray::number(jpeg.size()) + QByteArrayLiteral("\nTimestamp: ") + stamp +
        QByteArrayLiteral("\n\n");
    // Must match exactly what is appended from inner_start on: head, picture and one line end. It
    // is taken now because the picture's own copy is given up before the hash is made.
    const qsizetype inner_size = inner_head.size() + jpeg.size() + 1;
    body.reserve(head.size() + inner_size + 1024);
    body += head;
    const qsizetype inner_start = body.size();
    body += inner_head;
    body += jpeg;
    body += '\n';
    jpeg = QByteArray();
    const QByteArray sha = sha256_hex(body.constData() + inner_start, inner_size);
    body += QByteArrayLiteral("\r\n");
    body += text_parameter("key", transmission_code.toUtf8());
    body += text_parameter("datetime", stamp);
    body += text_parameter("format", QByteArrayLiteral("JPEG"));
    body += text_parameter("buffertime", stamp);
    body += text_parameter("buffersize", QByteArray::number(qint64(inner_size)));
    body += text_parameter("sha", sha);
    body += QByteArrayLiteral("--") + kBoundary + QByteArrayLiteral("--\r\n");

    QNetworkRequest request{QUrl(url_text)};
    request.setRawHeader("Referer", base.toUtf8());
    request.setRawHeader("Content-Type",
                         QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send_jpeg :: SENDING DATA SIZE ") +
              QString::number(body.size()));

    manager = new NetworkAccessManager(this);
    manager->is_vpn_exception = is_vpn_exception;
    post_timer.restart();
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send_jpeg :: manager->post to ") + url_text);
    reply = manager->post(request, body);
    connect(reply, &QNetworkReply::finished, this, &ZT_Transmitter::slot_jpeg_finished);
    connect(reply, &QNetworkReply::uploadProgress, this, &ZT_Transmitter::slot_jpeg_uploadProgress);
    arm_transfer_timer();
}

// Gathers sizes and speeds and restarts the silence limit, but leaves the row's text alone until
// the end.
void ZT_Transmitter::slot_jpeg_uploadProgress(qint64 sent, qint64 total)
{
    if (!running.load() || stop_flag.load()) {
        debug_log("[INFO] ZT_Transmitter :: slot_jpeg_uploadProgress + stop progress");
        halt();
        return;
    }
    bytes_sent = sent;
    if (total > 0) {
        bytes_total = total;
        ++rate_samples;
        rate_sum += double(sent) * 1000.0 / double(std::max<qint64>(1, post_timer.elapsed()));
    }
    arm_transfer_timer();
}

void ZT_Transmitter::slot_jpeg_finished()
{
    auto *answered = qobject_cast<QNetworkReply *>(sender());
    if (!answered || answered != reply)
        return;
    // The URL of the answer decides which names to look for: for the address send_jpeg posts to,
    // status and error text are the same field, ZTRETURN_CODE.
    const QString url = answered->url().toString();
    const bool data_import = url.contains(QLatin1String("ztdataimport"));
    const QString status_key =
        data_import ? QStringLiteral("ztreturncode") : QStringLiteral("ZTRETURN_CODE");
    const QString error_key =
        data_import ? QStringLiteral("zterrcode") : QStringLiteral("ZTRETURN_CODE");
    const QJsonObject object = answer_object(answered);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg finished :: reply url :: ") +
              mask_transmission_text(mask_url(answered->url())));
    debug_log(
        QStringLiteral("[INFO] ZT_Transmitter :: send jpeg finished :: reply :: ") +
        mask_secrets(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))));
    transfer_timer->stop();
    const QString status = json_string(object, status_key);
    const QString error_value = json_string(object, error_key);
    debug_log(QStringLiteral("[INFO] ZT_Transmitter :: send jpeg finished :: ") + status);
    // Read before release_post empties the body; it stands in for the total below when no progress
    // signal gave one.
    const qint64 sent_size = body.size();
    release_post();

    if (!running.load() || stop_flag.load()) {
        end_run(End::Stopped);
        return;
    }
    if (!status.contains(QLatin1String("OK"))) {
        log_text(QStringLiteral("Jpeg file ") + image_path + QStringLiteral(" transmit ERROR :: ") +
                 error_value);
        end_run(End::Error, error_value.isEmpty()
                                ? file_name() + QStringLiteral(" - ERREUR DE TRANSMISSION")
                                : file_name() + QStringLiteral(" - ") + error_value);
        return;
    }
    // 300000 octets in 1500 ms give 200000 per second, shown as "1.53 Mbits". The sample added
    // here makes rate_samples at least 1, so the average logged below has a divisor.
    const qint64 total = bytes_total > 0 ? bytes_total : sent_size;
    const qint64 elapsed_ms = std::max<qint64>(1, post_timer.elapsed());
    const double rate = double(total) * 1000.0 / double(elapsed_ms);
    rate_sum += rate;
    ++rate_samples;
    const QString elapsed = elapsed_text();
    debug_log(QStringLiteral("[INFO] ZT_Transmitter ::speed index     ") +
              QStringLiteral("(%1/sec)").arg(format_rate(rate, true)));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter ::avg speed total ") +
              QStringLiteral("(%1/sec)").arg(format_rate(rate_sum / rate_samples, true)));
    debug_log(QStringLiteral("[INFO] ZT_Transmitter ::time elapsed    ") +
              QString::number(elapsed_ms));
    log_text(QStringLiteral("Video file transmit finished :: ") + image_path +
             QStringLiteral(" in ") + elapsed + QStringLiteral(" - average speed ") +
             QStringLiteral("(%1/sec)").arg(format_rate(rate, true)));
    const QString row_text = file_name() + tr(" - Transfert terminé ") + elapsed +
                             tr(" (%1/sec)").arg(format_rate(rate, true));
    // Only after an accepted answer: on the error and stop paths above, the picture stays for a
    // later try.
    remove_pair();
    end_run(End::Finished, row_text);
}
