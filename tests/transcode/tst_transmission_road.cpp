// The whole road on loopback: the page offscreen, the button's recorder test, a source made
// with ffmpeg transcoded into minute pairs that reach the TLS recorder while later minutes still
// encode; a refusal with retry; the transmit stop; the resume of a rebuilt page. Nothing lost is
// checked against the recorder's record, the operator's files and the log.
#include "core/http_singleton.h"
#include "tests/support/recording_writer.h"
#include "tests/support/widget_suite.h"
#include "tests/transcode/fake_recorder.h"
#include "tests/transcode/road_support.h"
#include "tests/transcode/transcode_page_support.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/zt_transcode_test_connection.h"
#include "transcode/zt_transmitter.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTimeEdit>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <utility>

using namespace fake_recorder;
using namespace road_test;
using page_test::ModalAnswerer;

namespace {

// The retry lines of the page, kept as they are written (the rest goes on as before).
QMutex g_lines_mutex;
// Written from whichever thread logs and read by the test thread, so it is touched only under
// g_lines_mutex.
QStringList g_retry_lines;
// The handler in place before initTestCase put capture in front of it. It is null until that
// assignment is done, and capture is already active a moment earlier, hence the test before the
// call.
QtMessageHandler g_previous = nullptr;

// Keeps a copy of the lines the two retry tests compare and passes every message on, so the test's
// own output stays complete. Messages that match nothing never take the lock.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The trailing spaces are part of the match: "contain " takes in the "contain key", "contain
    // object" and "contain progressbar" lines, and the padded "waiting_list" takes in the lines
    // that end in the queue's size.
    if (message.contains(QLatin1String("retry")) || message.contains(QLatin1String("contain ")) ||
        message.contains(QLatin1String("waiting_list              "))) {
        // The lock ends with this block, before the previous handler runs, so slow output there
        // does not hold up a thread in take_retry_lines.
        QMutexLocker lock(&g_lines_mutex);
        g_retry_lines.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

// Hands over the lines gathered so far and starts a new collection. The tests call it once before
// a click to drop older lines and once after it to get the click's own.
QStringList take_retry_lines()
{
    // Held across the read and the emptying together, so a line logged by another thread in
    // between is neither lost nor returned twice.
    QMutexLocker lock(&g_lines_mutex);
    return std::exchange(g_retry_lines, QStringList());
}

} // namespace

// Each test makes its own recorder and page. The clip, the temporary folder, the transmission
// folder and the log file are shared, so tests that write recordings use a subfolder of their own,
// and the log is removed after each test. A page reads that log while it is built, so whatever a
// test wants resumed must be written before the page exists.
class TransmissionRoadTest : public QObject
{
    Q_OBJECT

    Authority m_authority;
    // Stands for the operator's disk: sources and recordings are made here, outside the
    // transmission folder, and the whole folder goes when the test object does.
    QTemporaryDir m_dir;
    QString m_source;
    // Measured with ffprobe once in initTestCase; the tests compare the frames that reached the
    // recorder with it.
    int m_source_frames = 0;

    // The start of each minute of m_source when it is dated 09:00:00, as year to second. Its 150 s
    // fill 09:00 and 09:01 and half of 09:02.
    const QStringList kThreeMinutes{QStringLiteral("20261226090000"),
                                    QStringLiteral("20261226090100"),
                                    QStringLiteral("20261226090200")};

private slots:
    // Runs once before the tests. A failed check here keeps QtTest from running any of them, which
    // is right, as they all rest on the settings and most on the clip made here.
    void initTestCase()
    {
        Http_singleton::instance()->set_log_level(1);
        // capture stays installed for the whole run and is not taken out again.
        g_previous = qInstallMessageHandler(capture);
        m_authority.install();
        // The products' own limits (30 s): on a loaded machine a recorder's answer may come
        // later than a few seconds after the last byte, and no test here waits for a limit.
        ZT_Transcode_test_connection::set_transfer_timeout_ms(
            ZT_Transcode_test_connection::kTransferTimeoutMs);
        ZT_Transmitter::set_transfer_timeout_ms(ZT_Transmitter::kTransferTimeoutMs);
        // An empty list of roots, so that what happens to be plugged into the machine cannot
        // change a result.
        ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
        QVERIFY(make_transmission_folder());
        // 150 s of 320x240: three minute pairs, the last one partial.
        m_source = m_dir.filePath(QStringLiteral("holiday.mp4"));
        QProcess ffmpeg;
        // The picture is generated by ffmpeg itself, so no sample file is needed. The -y matters:
        // without it ffmpeg would ask before overwriting an existing file.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=320x240:rate=25"), QStringLiteral("-t"),
                      QStringLiteral("150"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), m_source});
        // waitForFinished is false after two minutes and also when ffmpeg could not be started, so
        // a machine without ffmpeg stops here and not in a later test.
        QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
        m_source_frames = ffprobe_frames(m_source);
        // 150 s at 25 frames a second. The sums further down, such as 1500 frames for a whole
        // minute, depend on this exact rate.
        QCOMPARE(m_source_frames, 3750);
    }

    // QtTest calls this after each test and each data row, failed ones included. An entry left in
    // the log would be taken up by the next test's page as work to resume. A log that is not there
    // is no error, so the result is ignored.
    void cleanup() { QFile::remove(ZT_Transcode_log::json_path()); }

    // Button, test, transcode, upload: every frame of the source reaches the recorder, one post
    // per minute; the source stays byte for byte, the pairs and the log entries go.
    void wholeRoadSendsEveryMinute()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QByteArray before = sha_of(m_source);
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        page.insert_into_transmit_list(m_source);
        QCOMPARE(page.p_ztfile_presentation_list.size(), 1);
        // On a whole minute, so that 150 s make three minute pairs.
        QDateTimeEdit *edit = page.p_ztfile_presentation_list.first()->get_datetime_edit();
        // The next line dereferences it; a row without a date field ends the test here instead of
        // crashing it.
        QVERIFY(edit);
        edit->setDateTime(QDateTime(QDate(2026, 12, 26), QTime(9, 0, 0)));
        page.pushButton_videoTranscode->click();
        // Polled because the click returns before the recorder's test over the network has been
        // answered; only then does the row become a queued source.
        QTRY_COMPARE_WITH_TIMEOUT(page.p_filename_waiting_list.size(), 1, 20000);
        // The title carries the number of queued sources in brackets while there are some, and
        // drops the brackets at zero, as checked at the end.
        QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages en cours (1)"));
        QVERIFY(page.p_ztfile_presentation_list.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.uploads().size(), 3, kRoadWaitMs);
        // A post is counted when it arrives, before its answer has reached the page, so three
        // uploads do not yet mean that the page has taken the last minute off its list.
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztvideo_filename_waiting_list.isEmpty() &&
                                     page.p_filename_waiting_list.isEmpty(),
                                 kRoadWaitMs);
        // Summed over the three posts: 1500 + 1500 + 750 = 3750. A minute cut short or a frame
        // doubled at a minute's edge would show here even if the post count is right.
        QCOMPARE(uploaded_frames(recorder), m_source_frames);
        QStringList minutes;
        // Reads the dates in order of arrival, so the comparison below proves the minutes came one
        // after the other and not merely that all three came.
        for (const RecordedRequest &request : recorder.uploads()) {
            QList<FormPart> parts;
            QVERIFY(split_form(request.body, ZT_Transmitter::kBoundary, &parts));
            minutes << QString::fromLatin1(form_fields(parts).value("datetime"));
        }
        QCOMPARE(minutes,
                 (QStringList{QStringLiteral("20261226090000"), QStringLiteral("20261226090100"),
                              QStringLiteral("20261226090200")}));
        QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages"));
        QCOMPARE(page.label_title_transmission->text(), QStringLiteral("Transmissions"));
        QCOMPARE(sha_of(m_source), before);
        // The log is emptied a little after the page's lists, so it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(ZT_Transcode_log::sources().isEmpty(), 5000);
        QCOMPARE(pairs_left(recorder), QStringList());
        // as_const keeps the loop from detaching the Qt container, which a range loop over a
        // non-const one may do.
        for (QProgressBar *bar : std::as_const(page.p_transmit_progressbars))
            QCOMPARE(bar->value(), 100);
    }

    // A recorder that refuses, then accepts: the row turns red with "Recommencer", which sends
    // the file again from its start; the operator's recording stays.
    void refusalThenRetry()
    {
        Recorder recorder;
        // The first post is refused and the later ones are accepted. At least three posts are
        // expected below, so the last reply has to serve for more than one.
        recorder.set_upload({TestReply::json("{\"ZTRETURN_CODE\":\"ERR_FILE_IMPORT_FAILED\"}"),
                             TestReply::json("{\"ZTRETURN_CODE\":\"OK\"}")});
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(10, 0, 0));
        const QString video =
            page_test::write_recording(m_dir.filePath(QStringLiteral("rec")), 2, start);
        QVERIFY(!video.isEmpty());
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // Takes off the eight characters of ".ztvideo". transmit_data wants the path without them,
        // and the same path serves as the recording's key in the log.
        const QString base = video.chopped(8);
        // As the button's sorting queues a recording.
        page.transmit_data(base, base, QString());
        // No transcode stands behind a recording, so the flag is put down by hand. A source still
        // flagged as transcoding is transcoded again by the next page, as rebuiltPageResumes
        // shows.
        ZT_Transcode_log::json_set_video_transcoding(base, false);
        QTRY_COMPARE_WITH_TIMEOUT(page.p_ztvideo_filename_error_list.size(), 1, 20000);
        QVERIFY(page.p_ztvideo_filename_waiting_list.isEmpty());
        // The retry button carries the path of its file as object name, which is how it is found
        // among the rows.
        auto *retry = page.findChild<QPushButton *>(video);
        QVERIFY(retry);
        // A refused file leaves the page's waiting list but stays in the log's, so the work is not
        // forgotten if the page goes before anyone presses retry.
        QVERIFY(ZT_Transcode_log::waiting_list(base).contains(video));
        // Drops what was logged up to here, so the lines compared below can only come from the
        // click.
        take_retry_lines();
        retry->click();
        // click() runs the connected slot before it returns, so the lines can be taken at once
        // without waiting.
        const QStringList lines = take_retry_lines();
        // Each line is looked for inside the joined text, so neither their order nor other lines
        // in between matter.
        for (const QString &line :
             {QStringLiteral("[INFO] ZTTranscode display ::retry_transmit    1"),
              QStringLiteral("[INFO] ZTTranscode display :: contain key"),
              QStringLiteral("[INFO] ZTTranscode display :: contain object"),
              QStringLiteral("[INFO] ZTTranscode display :: contain progressbar"),
              QStringLiteral(
                  "[INFO] ZTTranscode display ::p_ztvideo_filename_waiting_list              1")})
            QVERIFY2(lines.join(QLatin1Char('\n')).contains(line), qPrintable(line));
        // Three posts: the refused first minute, then that minute again and the second one.
        // Sending only from the point of refusal would leave the same count of minutes but not
        // restart the file.
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztvideo_filename_waiting_list.isEmpty() &&
                                     recorder.uploads().size() >= 3,
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ZT_Transcode_log::sources().isEmpty(), 5000);
        QVERIFY(QFile::exists(video));
        QCOMPARE(page.p_transmit_progressbars.value(video)->value(), 100);
    }

    // The stop asks first, then deletes only transcoded pairs; the operator's recording stays,
    // and the log forgets both.
    void stopDeletesOnlyTranscodedPairs()
    {
        Recorder recorder;
        // Closed before the first post can arrive, so a transmission is surely under way, and not
        // already finished, when the stop is pressed.
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(11, 0, 0));
        const QString mine =
            page_test::write_recording(m_dir.filePath(QStringLiteral("mine")), 3, start);
        // The folder of this recorder and code inside the transmission folder. The pair written
        // there is a transcoded one, while the recording above lies in the operator's folder.
        const QString folder =
            make_server_folder(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        const QString pair = folder + QStringLiteral("/1_20261226_110000.ztvideo");
        QVERIFY(write_recording_pair(pair, page_test::small_clip(), start, 1000));
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // No such source exists on disk; the path only serves as the key under which the log lists
        // the pair.
        page.transmit_data(QStringLiteral("/src/a.mp4"), pair.chopped(8), QString());
        page.transmit_data(mine.chopped(8), mine.chopped(8), QString());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, 20000);
        {
            // The answerer has to exist before the click: the message box runs its own event loop,
            // and the click does not return until the box is closed. The block ends it before the
            // next one is set up.
            ModalAnswerer no([](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QLatin1String("Non"))
                        b->click();
            });
            page.button_stop_transmit->click();
        }
        // After "Non" both files are still queued, so the question is asked before anything is
        // touched. This has to be tried first, as "Oui" leaves nothing to compare.
        QCOMPARE(page.p_ztvideo_filename_waiting_list.size(), 2);
        {
            ModalAnswerer yes([](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QLatin1String("Oui"))
                        b->click();
            });
            page.button_stop_transmit->click();
        }
        recorder.release(5);
        // Checked without a wait: the stop empties the list during the click and does not depend
        // on the answer the recorder was holding.
        QVERIFY(page.p_ztvideo_filename_waiting_list.isEmpty());
        QCOMPARE(page.label_title_transmission->text(), QStringLiteral("Transmissions"));
        QVERIFY(!QFile::exists(pair));
        // A recording is two files, the video and its seek file, and both have to go or both have
        // to stay.
        QVERIFY(!QFile::exists(recording_seek_path(pair)));
        QVERIFY(QFile::exists(mine) && QFile::exists(recording_seek_path(mine)));
        QVERIFY(ZT_Transcode_log::waiting_list(QStringLiteral("/src/a.mp4")).isEmpty());
        QVERIFY(ZT_Transcode_log::waiting_list(mine.chopped(8)).isEmpty());
    }

    // The button: an empty list, empty or unsafe fields refuse with the Part's messages and send
    // nothing; an empty port becomes 443 first.
    void buttonRefusesWhatItCannotSend_data()
    {
        QTest::addColumn<bool>("row");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // One message serves for empty and for unsafe fields, so the rows below differ in input
        // but not in the text expected.
        const QString fields = QStringLiteral("Champs transmissions non renseigné.");
        QTest::newRow("no row") << false << "127.0.0.1"
                                << "C1" << QStringLiteral("Pas de fichier ou dossier selectionné.");
        QTest::newRow("no code") << true << "127.0.0.1"
                                 << "" << fields;
        QTest::newRow("no server") << true << ""
                                   << "C1" << fields;
        // Server, port and code are joined into the name of the pairs' folder, so a slash would
        // turn one folder name into a path: a code of "a/../b" would lead somewhere other than a
        // single folder under the transmission folder.
        QTest::newRow("code with a slash") << true << "127.0.0.1"
                                           << "a/../b" << fields;
        QTest::newRow("server with a slash") << true << "../up"
                                             << "C1" << fields;
    }
    void buttonRefusesWhatItCannotSend()
    {
        QFETCH(bool, row);
        QFETCH(QString, server);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_presentation page;
        // Starts from a form that could be sent and then overwrites fields, so a refusal comes
        // from the row's own value and not from something left blank.
        fill_form(page, recorder);
        page.ui_comboBox_serveurs->setCurrentText(server);
        // Emptied in every row. An empty port alone is no reason to refuse, since it is filled in
        // before the other fields are judged.
        page.txt_port->clear();
        page.txt_transmit_code->setText(code);
        if (row)
            page.insert_into_transmit_list(m_source);
        // Stays empty if no box appears, so the comparison after the click also fails when the
        // button refuses silently.
        QString shown;
        {
            ModalAnswerer answer([&](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    shown = box->text();
                // Closes whatever modal window came up, message box or not, so that the click can
                // return.
                modal->close();
            });
            page.pushButton_videoTranscode->click();
        }
        QCOMPARE(shown, message);
        // Only looked at when there is a row; the case of the empty list says nothing about the
        // port.
        if (row)
            QCOMPARE(page.txt_port->text(), QStringLiteral("443"));
        // After a refusal the button is enabled with its usual text, so the operator can correct
        // the form and press again.
        QVERIFY(page.pushButton_videoTranscode->isEnabled());
        QCOMPARE(page.pushButton_videoTranscode->text(),
                 QStringLiteral("Transmission des données"));
        // Counts every request and not only uploads: the form is refused before even the
        // recorder's test is sent.
        QCOMPARE(recorder.server().requestCount(), 0);
        QVERIFY(page.p_filename_waiting_list.isEmpty());
    }

    // Thumbnails are told by file name and never sent; a minute of a video kept under a
    // "Thumbnails" folder is.
    void thumbnailsByFileName()
    {
        Recorder recorder;
        // Keeps a queued file from being sent and taken off before the list is compared.
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // The name contains "_THUMB_", so the call returns with nothing queued.
        page.transmit_data(QStringLiteral("/x/cam_THUMB_1.jpg"),
                           QStringLiteral("/x/cam_THUMB_1.jpg"), QString());
        QVERIFY(page.p_ztvideo_filename_waiting_list.isEmpty());
        const QString folder =
            make_server_folder(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        const QString pair = folder + QStringLiteral("/1_20261226_130000");
        // Here the word is in the source's folder and not in a file name. The list gets the pair's
        // path with ".ztvideo" added, which shows that transmit_data appends the ending itself.
        page.transmit_data(QStringLiteral("/data/Thumbnails/clip.mp4"), pair, QString());
        QCOMPARE(page.p_ztvideo_filename_waiting_list,
                 QStringList{pair + QStringLiteral(".ztvideo")});
        page.close();
        recorder.release(5);
        // The transmitter runs beside the page, so the test waits for it to end before the page
        // and the recorder go out of scope.
        QTRY_VERIFY_WITH_TIMEOUT(
            !page.p_transmitters.value(pair + QStringLiteral(".ztvideo"))->isRunning(), 20000);
    }

    // A source that cannot be transcoded turns red with "Recommencer"; the retry queues it again
    // with the waiting text; the transcode stop leaves every source on disk.
    void transcodeRetryAndStopKeepSources()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QString broken = m_dir.filePath(QStringLiteral("broken.mp4"));
        // Plain text under an .mp4 name: the file exists and is queued, but decoding it fails
        // every time, on the retry as well.
        QVERIFY(page_test::write_file(broken, "not a video"));
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // Calls the page directly, without the button and its recorder test, since only the
        // transcode is of interest.
        page.transcode_file(broken, QStringLiteral("127.0.0.1"), recorder.port(), kCode,
                            QStringLiteral("2026-12-26 14:00:00"));
        QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages en cours (1)"));
        QTRY_COMPARE_WITH_TIMEOUT(page.p_filename_error_list, QStringList{broken}, 20000);
        QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages"));
        auto *retry = page.findChild<QPushButton *>(broken);
        QVERIFY(retry);
        QProgressBar *bar = page.p_transcode_progressbars.value(broken);
        QVERIFY(bar);
        QVERIFY(bar->styleSheet().contains(QStringLiteral("red")));
        // The failure can be listed while the thread is still winding down. Waiting for its end
        // makes sure the retry starts from a finished one.
        QTRY_VERIFY_WITH_TIMEOUT(page.p_transcode_threads.value(broken)->isFinished(), 20000);
        take_retry_lines();
        retry->click();
        // No wait needed: the click puts the source back in the queue before it returns.
        QCOMPARE(page.p_filename_waiting_list, QStringList{broken});
        const QStringList lines = take_retry_lines();
        for (const QString &line :
             {QStringLiteral("[INFO] ZTTranscode display ::retry transcode    1"),
              QStringLiteral("[INFO] ZTTranscode display :: contain key"),
              QStringLiteral("[INFO] ZTTranscode display :: contain object"),
              QStringLiteral("[INFO] ZTTranscode display :: contain progressbar"),
              QStringLiteral(
                  "[INFO] ZTTranscode display :: p_filename_waiting_list              1")})
            QVERIFY2(lines.join(QLatin1Char('\n')).contains(line), qPrintable(line));
        // The row waits again from nothing.
        QCOMPARE(bar->value(), 0);
        // The bar was fetched before the retry and still shows the new state, so the row is reused
        // and not replaced by another.
        QCOMPARE(bar->format(), QStringLiteral("Transcodage en attente ...  [broken.mp4]"));
        QTRY_COMPARE_WITH_TIMEOUT(page.p_filename_waiting_list.size(), 0, 20000);
        // The retry leaves the first failure in the list and the second is added, so one file that
        // failed twice counts as two. The stop below has to clear both.
        QCOMPARE(page.p_filename_error_list.size(), 2);
        {
            ModalAnswerer yes([](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QLatin1String("Oui"))
                        b->click();
            });
            page.button_stop_transcode->click();
        }
        QVERIFY(page.p_filename_error_list.isEmpty());
        QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages"));
        // Removing a source from the lists and the log must never remove the file, even one that
        // cannot be transcoded.
        QVERIFY(QFile::exists(broken));
        QVERIFY(!ZT_Transcode_log::sources().contains(broken));
    }

    // Killed (SIGKILL) mid-transcode and mid-upload: a page built afterwards resumes from the
    // log it left and every frame of the source reaches the recorder, only the unanswered
    // minute twice; the source stays, the pairs and the log entries go.
    void resumesAfterAKill()
    {
        Recorder recorder;
        // With the gate closed the first minute's body arrives but its answer does not, which is
        // the state the kill must hit.
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QByteArray before = sha_of(m_source);
        const QString ca = m_dir.filePath(QStringLiteral("ca.pem"));
        // The page to be killed runs in another process, which cannot use m_authority from memory,
        // so the certificate is handed over as a file.
        QVERIFY(page_test::write_file(ca, m_authority.ca.certPem));
        QProcess host;
        // Lets the other process write straight to this test's output, so its messages are seen
        // when something goes wrong there.
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/transcode_page_host"),
                   {ca, recorder.port(), kCode, m_source, QStringLiteral("2026-12-26 09:00:00")});
        QVERIFY(host.waitForStarted(10000));
        // The first minute is in flight (held by the recorder) while later ones may still encode.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, kRoadWaitMs);
        // Nothing in the process gets to run after this: no destructor, no close of the page, so
        // the log and the lock stay exactly as they were.
        host.kill();
        // The process has to be gone before the new page is built; while it lives its lock counts
        // as held and its work would be left alone.
        QVERIFY(host.waitForFinished(10000));
        // Opened only after the process has ended. Earlier, the "OK" could still reach it, the
        // first minute would be logged as accepted and would not be sent a second time.
        recorder.gate_uploads(false);
        recorder.release(5);
        QVERIFY(!ZT_Transcode_log::sources().isEmpty());

        // The killed page's lock is stale: this page takes its work over.
        ZT_Transcode_presentation page;
        // Already filled when the constructor returns, so the log is read while the page is built.
        QVERIFY(!page.p_filename_waiting_list.isEmpty());
        // The upload of the killed page is counted too, so more than one means that the new page
        // has sent something.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() > 1, kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztvideo_filename_waiting_list.isEmpty() &&
                                     page.p_filename_waiting_list.isEmpty() &&
                                     ZT_Transcode_log::sources().isEmpty(),
                                 kRoadWaitMs);
        // Counted since the start: the minute whose answer never came arrives twice, no other.
        QCOMPARE(uploaded_minutes(recorder),
                 (QStringList{kThreeMinutes.at(0), kThreeMinutes.at(0), kThreeMinutes.at(1),
                              kThreeMinutes.at(2)}));
        // The first minute is a whole one of 60 s at 25 frames, so its second arrival adds 1500:
        // 3750 + 1500 = 5250.
        QCOMPARE(uploaded_frames(recorder), m_source_frames + 1500);
        QCOMPARE(sha_of(m_source), before);
        QCOMPARE(pairs_left(recorder), QStringList());
    }

    // Two clips of one camera whose minutes meet (10:00:00-10:01:30, then 10:01:30-10:02:30),
    // one press: the shared minute's pairs never overwrite each other, every frame of both
    // arrives, no row turns red, and nothing is left behind.
    void sourcesSharingAMinuteLoseNothing_data()
    {
        // The delay decides whether the first clip's pair for 10:01 may still be waiting when the
        // second clip writes its own for the same minute. Both timings have to give the same
        // result.
        QTest::addColumn<int>("answer_delay_ms");
        QTest::newRow("recorder answering at once") << 0;
        QTest::newRow("recorder answering after 1.5 s") << 1500;
    }
    void sourcesSharingAMinuteLoseNothing()
    {
        QFETCH(int, answer_delay_ms);
        const QString cam_a = m_dir.filePath(QStringLiteral("camA.mp4"));
        const QString cam_b = m_dir.filePath(QStringLiteral("camB.mp4"));
        QVERIFY(make_clip(cam_a, 90));
        QVERIFY(make_clip(cam_b, 60));
        const int frames_a = ffprobe_frames(cam_a);
        const int frames_b = ffprobe_frames(cam_b);
        QCOMPARE(frames_a, 2250);
        QCOMPARE(frames_b, 1500);
        const QByteArray sha_a = sha_of(cam_a);
        const QByteArray sha_b = sha_of(cam_b);
        Recorder recorder;
        TestReply ok = TestReply::json("{\"ZTRETURN_CODE\":\"OK\"}");
        ok.delayMs = answer_delay_ms;
        // A single reply serves all four posts, each after the same delay.
        recorder.set_upload({ok});
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        page.insert_into_transmit_list(cam_a);
        page.insert_into_transmit_list(cam_b);
        QCOMPARE(page.p_ztfile_presentation_list.size(), 2);
        const QDate day(2026, 12, 26);
        // Rows keep the order in which they were inserted, so index 0 is camA. It runs 90 s from
        // 10:00:00 and ends at 10:01:30, just where camB is set to begin.
        page.p_ztfile_presentation_list.at(0)->get_datetime_edit()->setDateTime(
            QDateTime(day, QTime(10, 0, 0)));
        page.p_ztfile_presentation_list.at(1)->get_datetime_edit()->setDateTime(
            QDateTime(day, QTime(10, 1, 30)));
        page.pushButton_videoTranscode->click();
        // Waits for a first upload, because a page that has not begun could pass as idle as well
        // and end the next wait too soon.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.uploads().isEmpty(), kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(page), kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ZT_Transcode_log::sources().isEmpty(), 10000);
        // 10:00 holds 60 s of camA. 10:01 holds its last 30 s and the first 30 s of camB, 750 +
        // 750 = 1500. 10:02 holds the remaining 30 s of camB, 750. An overwritten pair would leave
        // 10:01 at 750.
        const QMap<QString, int> expected{{QStringLiteral("20261226100000"), 1500},
                                          {QStringLiteral("20261226100100"), 1500},
                                          {QStringLiteral("20261226100200"), 750}};
        QCOMPARE(frames_by_minute(recorder), expected);
        QCOMPARE(uploaded_frames(recorder), frames_a + frames_b);
        // Four posts for three minutes: each clip gives two pairs, and those of the shared minute
        // are sent separately, not merged.
        QCOMPARE(recorder.uploads().size(), 4);
        QVERIFY(page.p_ztvideo_filename_error_list.isEmpty());
        QVERIFY(page.p_filename_error_list.isEmpty());
        for (QProgressBar *bar : std::as_const(page.p_transmit_progressbars)) {
            QVERIFY2(!bar->styleSheet().contains(QStringLiteral("red")), qPrintable(bar->format()));
            QCOMPARE(bar->value(), 100);
        }
        QCOMPARE(sha_of(cam_a), sha_a);
        QCOMPARE(sha_of(cam_b), sha_b);
        QCOMPARE(pairs_left(recorder), QStringList());
    }

    // A second window's page built while the first page's first minute is queued leaves that
    // work to the first page: each minute reaches the recorder once.
    void secondPageLeavesTheLivePagesWork()
    {
        Recorder recorder;
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_presentation first;
        QVERIFY(send_source(first, recorder, m_source));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, kRoadWaitMs);
        QVERIFY(!first.p_ztvideo_filename_waiting_list.isEmpty());
        // The log names the page that works on a source. This entry is what the second page has to
        // respect.
        QCOMPARE(ZT_Transcode_log::holder(m_source), first.p_holder);
        {
            ZT_Transcode_presentation second;
            // Both pages live in one process, so a process id could not tell them apart; each page
            // needs a holder name of its own.
            QVERIFY(second.p_holder != first.p_holder);
            QVERIFY(second.p_filename_waiting_list.isEmpty());
            QVERIFY(second.p_ztvideo_filename_waiting_list.isEmpty());
            // Opened only now, so that the second page was built while the first one's work was
            // surely unfinished.
            recorder.gate_uploads(false);
            recorder.release(5);
            QTRY_VERIFY_WITH_TIMEOUT(is_idle(first) && ZT_Transcode_log::sources().isEmpty(),
                                     kRoadWaitMs);
            // Checked after everything is done: the second page started nothing while it stood
            // beside the first, not only in its constructor.
            QVERIFY(second.p_transmitters.isEmpty());
            QVERIFY(second.p_transcode_threads.isEmpty());
        }
        QCOMPARE(uploaded_minutes(recorder), kThreeMinutes);
        QCOMPARE(uploaded_frames(recorder), m_source_frames);
        QCOMPARE(pairs_left(recorder), QStringList());
    }

    // The minutes the recorder accepted are in the log from their "OK" on, and no later page
    // sends them again: a resume of a source marked transcoding, and a page rebuilt after its
    // tab was closed while the recorder held a minute's whole body.
    void acceptedMinutesAreNotSentAgain_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("minutes"); // every upload since the start, sorted
        QTest::newRow("log holds minute 1 after its OK") << "ok" << kThreeMinutes;
        // Only two minutes are expected here, as the first one exists just as an entry in the log
        // and was never sent to this test's recorder.
        QTest::newRow("resume with minute 1 accepted")
            << "resume" << QStringList{kThreeMinutes.at(1), kThreeMinutes.at(2)};
        QTest::newRow("resume of a log written before minutes were kept per recorder")
            << "older log" << QStringList{kThreeMinutes.at(1), kThreeMinutes.at(2)};
        QTest::newRow("tab closed while the recorder holds a body") << "close" << kThreeMinutes;
    }
    void acceptedMinutesAreNotSentAgain()
    {
        QFETCH(QString, road);
        QFETCH(QStringList, minutes);
        const QByteArray before = sha_of(m_source);
        // Accepted minutes are kept to the minute, twelve digits, while the dates in the posts
        // have fourteen with the seconds.
        const QString first_minute = QStringLiteral("202612260900");
        Recorder recorder;
        const bool resume = road == QLatin1String("resume") || road == QLatin1String("older log");
        // The two resume cases let the recorder answer at once. The other two need the first
        // minute held, to look at the log before and after its answer.
        recorder.gate_uploads(!resume);
        QVERIFY(recorder.listen(m_authority.device));
        // A pointer, because the resume cases must write the log before the page is built and the
        // close case destroys the page and builds another.
        std::unique_ptr<ZT_Transcode_presentation> page;
        if (resume) {
            // As a page killed at minute 2 leaves it: minute 1 sent, accepted, taken off.
            const QString sent =
                pair_folder(recorder) + QStringLiteral("/1_20261226_090000.ztvideo");
            ZT_Transcode_log::json_add_video_file(m_source, sent, QStringLiteral("127.0.0.1"),
                                                  recorder.port(), kCode,
                                                  QStringLiteral("2026-12-26 09:00:00"));
            // This flag makes the new page transcode the source again, and it keeps the entry
            // meaningful once no file is listed under it.
            ZT_Transcode_log::json_set_video_transcoding(m_source, true);
            if (road == QLatin1String("older log")) {
                // The earlier form: one list of minutes, the entry's own recorder's.
                QJsonObject log = ZT_Transcode_log::read_json().object();
                // Qt's JSON objects are values, so this is a copy; the changed entry has to be put
                // back into the log object and that saved, or nothing changes on disk.
                QJsonObject entry = log.value(m_source).toObject();
                entry.insert(QStringLiteral("transmission_accepted_list"),
                             QJsonArray{first_minute});
                log.insert(m_source, entry);
                ZT_Transcode_log::save_json(QJsonDocument(log));
            } else {
                // Noted before the file is taken off the list. In the other order, a stop between
                // the two steps would leave no trace that the minute had been accepted, and it
                // would be sent again.
                ZT_Transcode_log::json_add_accepted_minute(m_source, sent, first_minute);
            }
            ZT_Transcode_log::json_remove_video_file(m_source, sent);
            // Taking the file off must leave its accepted minute in place, and both forms of the
            // log must read back the same.
            QCOMPARE(ZT_Transcode_log::accepted_minutes(m_source), QStringList{first_minute});
            page = std::make_unique<ZT_Transcode_presentation>();
            // The source is queued as a whole although its first minute is done: the accepted
            // minute is held back from sending, not from the queue.
            QCOMPARE(page->p_filename_waiting_list, QStringList{m_source});
        } else {
            page = std::make_unique<ZT_Transcode_presentation>();
            QVERIFY(send_source(*page, recorder, m_source));
            QTRY_VERIFY_WITH_TIMEOUT(recorder.uploads().size() == 1, kRoadWaitMs);
            // The body has arrived but no answer was given, so the minute must not count as
            // accepted yet.
            QVERIFY(ZT_Transcode_log::accepted_minutes(m_source).isEmpty());
            if (road == QLatin1String("ok")) {
                // Lets exactly one answer go. The second minute is then held in turn, so the work
                // cannot finish and its log entry cannot vanish before it is read.
                recorder.release(1);
                QTRY_COMPARE_WITH_TIMEOUT(ZT_Transcode_log::accepted_minutes(m_source),
                                          QStringList{first_minute}, kRoadWaitMs);
            } else {
                // The whole body has left (the row at 100 %); the tab closes: the page is
                // closed and goes, its transmitter waits for the answer.
                // The form keeps the first 8 characters of the code.
                const QString first_pair = transmission_folder() + QStringLiteral("/127.0.0.1_") +
                                           recorder.port() + QLatin1Char('_') +
                                           page->txt_transmit_code->text() +
                                           QStringLiteral("/1_20261226_090000.ztvideo");
                QTRY_VERIFY_WITH_TIMEOUT(
                    page->p_transmit_progressbars.value(first_pair) &&
                        page->p_transmit_progressbars.value(first_pair)->value() == 100,
                    kRoadWaitMs);
                // Copied now, as the page that owns it is gone two lines further down.
                const QString holder = page->p_holder;
                page->close();
                page.reset();
                // The page no longer exists but its holder does, kept by the transmitter that
                // still waits. A page built at this moment would leave the work alone.
                QVERIFY(is_holder_alive(holder));
                recorder.gate_uploads(false);
                recorder.release(5);
                // Once the holder is gone the answer has been dealt with, so the log can be read
                // and the next page may take the work over.
                QTRY_VERIFY_WITH_TIMEOUT(!is_holder_alive(holder), kRoadWaitMs);
                QCOMPARE(ZT_Transcode_log::accepted_minutes(m_source), QStringList{first_minute});
                // With no page left the other minutes stay where they are: the closed page's
                // transmitter finishes its current post and begins no other.
                QCOMPARE(recorder.uploads().size(), 1);
                page = std::make_unique<ZT_Transcode_presentation>();
            }
            // Lets the remaining minutes through. After the close case the gate is already open
            // and this changes nothing.
            recorder.gate_uploads(false);
            recorder.release(5);
        }
        // The resume cases arrive here with nothing sent, so a first upload is awaited before
        // asking whether the page is idle.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.uploads().isEmpty(), kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(is_idle(*page) && ZT_Transcode_log::sources().isEmpty(),
                                 kRoadWaitMs);
        QCOMPARE(uploaded_minutes(recorder), minutes);
        QCOMPARE(sha_of(m_source), before);
        QCOMPARE(pairs_left(recorder), QStringList());
        for (QProgressBar *bar : std::as_const(page->p_transmit_progressbars))
            QVERIFY(!bar->styleSheet().contains(QStringLiteral("red")));
    }

    // A recorder answering the key check with a code of its own holding markup: the box shows
    // it as text, not as markup.
    void unknownRecorderCodeIsShownLiterally()
    {
        Recorder recorder;
        // The reply to the recorder's test, not to an upload: the unknown code stops the road
        // before anything is transcoded or sent.
        recorder.set_key({TestReply::json("{\"ZTRETURN_CODE\":\"<b>ERR_NEW</b>\"}")});
        QVERIFY(recorder.listen(m_authority.device));
        ZT_Transcode_presentation page;
        QString shown;
        // Starts at a value other than the one expected, so the comparison cannot succeed unless a
        // box was really read.
        Qt::TextFormat format = Qt::AutoText;
        // Lives until the end of the test, because the box only comes up once the recorder has
        // answered, after send_source has returned.
        ModalAnswerer answer([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                shown = box->text();
                format = box->textFormat();
            }
            modal->close();
        });
        QVERIFY(send_source(page, recorder, m_source));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
        QCOMPARE(shown, QStringLiteral("<b>ERR_NEW</b>"));
        // Under AutoText Qt would take the tags for markup and show bold text without them; the
        // same text would then pass the comparison above but look different on screen.
        QCOMPARE(format, Qt::PlainText);
        // The button becomes usable again after the box is closed, so another recorder or code can
        // be tried.
        QTRY_VERIFY_WITH_TIMEOUT(page.pushButton_videoTranscode->isEnabled(), 20000);
        QCOMPARE(recorder.uploads().size(), 0);
    }

    // A TIFF row is converted to the profile's size into the transmission folder, sent as JPEG
    // and the converted copy removed; the operator's picture stays.
    void picturesAreConvertedAndSent()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QString picture = m_dir.filePath(QStringLiteral("scan_20261226_150000.tif"));
        // Twice as wide as the profile allows and not square, so the result shows both the
        // reduction and that the proportions are kept.
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(picture, "TIFF"));
        const QByteArray before = sha_of(picture);
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // The row date, as the button hands it over.
        page.convert_jpeg(picture, picture, QStringLiteral("20261226150000"),
                          QStringLiteral("SMALL (200x200)"));
        // The copy's name is the picture's name with the final size added, here 200x150 and not
        // the 200x200 of the profile.
        const QString converted =
            transmission_folder() + QStringLiteral("/scan_20261226_150000_200x150.jpeg");
        // Already listed when convert_jpeg returns, so the conversion needs no waiting.
        QCOMPARE(page.p_ztvideo_filename_waiting_list, QStringList{converted});
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztvideo_filename_waiting_list.isEmpty(), 20000);
        QCOMPARE(recorder.uploads().size(), 1);
        QList<FormPart> parts;
        QVERIFY(split_form(recorder.uploads().at(0).body, ZT_Transmitter::kBoundary, &parts));
        // The first field of the form is itself made of parts, and the picture's bytes are in the
        // first of these, hence the second split.
        QList<InnerPart> inner;
        QVERIFY(split_inner(parts.at(0).value, QByteArray(), &inner));
        QImage sent;
        // Naming the format makes the load fail if the bytes are still TIFF; without it Qt would
        // work the format out and accept either.
        QVERIFY(sent.loadFromData(inner.at(0).data, "JPEG"));
        QCOMPARE(sent.size(), QSize(200, 150));
        QCOMPARE(form_fields(parts).value("datetime"), QByteArray("20261226150000"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(converted), 5000);
        QCOMPARE(sha_of(picture), before);
        QTRY_VERIFY_WITH_TIMEOUT(ZT_Transcode_log::sources().isEmpty(), 5000);
    }

    // Day mode: of one camera's recordings of a day, those covering the period are queued (one
    // starting before it when the next one starts inside it); other cameras never.
    void dayModeQueuesThePeriod()
    {
        Recorder recorder;
        // Holds the answers, so that nothing is finished and removed while the queue is being
        // compared.
        recorder.gate_uploads(true);
        QVERIFY(recorder.listen(m_authority.device));
        const QString root = m_dir.filePath(QStringLiteral("day"));
        const QDate day(2026, 12, 26);
        QStringList made;
        // Three recordings of camera 2 and one of camera 3 that starts at the same time as a
        // wanted one, so the camera alone decides about it.
        for (const auto &[camera, time] :
             {std::pair{2, QTime(10, 0, 0)}, std::pair{2, QTime(10, 20, 0)},
              std::pair{2, QTime(10, 40, 0)}, std::pair{3, QTime(10, 20, 0)}})
            made << page_test::write_recording(root, camera, QDateTime(day, time));
        ZT_Transcode_presentation page;
        fill_form(page, recorder);
        // The period is 10:10 to 10:30. The recording of 10:00 counts because the next of its
        // camera starts at 10:20, inside the period; 10:20 lies in it; 10:40 starts after its end.
        page.transcode_dir(root + QStringLiteral("/2026-12-26"), QStringLiteral("127.0.0.1"),
                           recorder.port(), kCode, QStringLiteral("2"),
                           QStringLiteral("20261226101000"), QStringLiteral("20261226103000"));
        QStringList queued = page.p_transmitters.keys();
        // Sorted so that the order in which the transmitters are kept does not matter.
        queued.sort();
        QCOMPARE(queued, (QStringList{made.at(0), made.at(1)}));
        page.close();
        recorder.release(5);
        // Each transmitter that was started is waited for, since several may be running when the
        // page is closed.
        for (ZT_Transmitter *transmitter : std::as_const(page.p_transmitters))
            QTRY_VERIFY_WITH_TIMEOUT(!transmitter->isRunning(), 20000);
    }

    // A rebuilt page sends what the log still lists and transcodes again what was transcoding.
    void rebuiltPageResumes()
    {
        Recorder recorder;
        QVERIFY(recorder.listen(m_authority.device));
        const QDateTime start(QDate(2026, 12, 26), QTime(12, 0, 0));
        const QString mine =
            page_test::write_recording(m_dir.filePath(QStringLiteral("resume")), 4, start);
        ZT_Transcode_log::json_add_video_file(mine.chopped(8), mine, QStringLiteral("127.0.0.1"),
                                              recorder.port(), kCode, QString());
        // Marked as not transcoding, so the new page only has to send the file. The source below
        // gets the opposite mark and is handled the other way.
        ZT_Transcode_log::json_set_video_transcoding(mine.chopped(8), false);
        const QString folder =
            make_server_folder(QStringLiteral("127.0.0.1"), recorder.port(), kCode);
        // Dated 11:59, a minute before the source begins. A new transcode from 12:00 writes no
        // pair of that name, so if this one disappears it was deleted and not overwritten.
        const QString stale = folder + QStringLiteral("/1_20261226_115900.ztvideo");
        // A complete pair that could be sent. It still has to go, because its source is transcoded
        // again from the start.
        QVERIFY(write_recording_pair(stale, page_test::small_clip(), start, 1000));
        ZT_Transcode_log::json_add_video_file(m_source, stale, QStringLiteral("127.0.0.1"),
                                              recorder.port(), kCode,
                                              QStringLiteral("2026-12-26 12:00:00"));
        ZT_Transcode_log::json_set_video_transcoding(m_source, true);
        const QByteArray before = sha_of(m_source);

        ZT_Transcode_presentation page;
        // Gone as soon as the constructor returns, before the new transcode can write pairs into
        // the same folder.
        QVERIFY(!QFile::exists(stale));
        QCOMPARE(page.p_filename_waiting_list, QStringList{m_source});
        // Two minutes of the recording, three of the source transcoded again.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.uploads().size(), 2 + 3, kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(page.p_ztvideo_filename_waiting_list.isEmpty() &&
                                     page.p_filename_waiting_list.isEmpty(),
                                 kRoadWaitMs);
        // Both entries have to go: the recording's after its file is sent, the source's after its
        // transcode and its three minutes.
        QTRY_VERIFY_WITH_TIMEOUT(ZT_Transcode_log::sources().isEmpty(), 5000);
        QCOMPARE(sha_of(m_source), before);
        QVERIFY(QFile::exists(mine));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TransmissionRoadTest>(argc, argv);
}

#include "tst_transmission_road.moc"
