/*
 * Drives the export dialog from its opening state to the files it leaves on disk, against short
 * recordings written once into a temporary folder. Each test builds a dialog through make(), sets
 * its widgets as an operator would, calls its slots by name, and then reads signals, log lines and
 * written files. The recordings are shared by the whole run, while the log and the stored settings
 * are emptied before every test, so tests do not depend on each other's order. Answerer stands in
 * for the operator whenever a modal box would block, and encoded exports hand their row to a
 * download window through a sink.
 */
#include "core/buildsettings.h"
#include "downloads/download_presentation.h"
#include "downloads/encodeitem_presentation.h"
#include "downloads/ff_export.h"
#include "downloads/popupexport.h"
#include "downloads/presentation_interface.h"
#include "tests/downloads/export_probe.h"
#include "tests/recordings/playback_support.h"
#include "shell/squeezelabel.h"
#include "tests/support/openssl_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

using namespace playback_test;

namespace {

// Folder name of the recording root. A raw export has to recreate it below the chosen folder, so
// filesForTimes builds its expected paths from the same constant.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");

// The clip is encoded on the first call and reused for each recording. initTestCase checks its
// isValid() before anything reads a track from it.
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 50, 160, 120, 10);
    return c;
}

// Closes every box with OK, keeping its title and text; answers a file dialog with a path.
class Answerer : public QObject
{
public:
    // One "title: text" entry per closed box, in the order they appeared, so a test can compare
    // the exact wording and also notice an extra box.
    QStringList boxes;
    QString path;
    Answerer()
    {
        // A modal box runs its own event loop, which keeps timers firing while the caller is
        // blocked. Polling from a timer therefore reaches a box that the code under test is still
        // waiting on.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->done(QMessageBox::Ok);
            } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                // The path has to be set before the dialog appears. The dialog's accept() is
                // protected in QFileDialog, so it is called by name through the meta-object.
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

} // namespace

class TestPopupExport : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_day;
    // The recordings in the order they were written: camera 3, camera 1, then camera 3 twice. The
    // camera box is expected to list cameras in order of first appearance here.
    QList<QFileInfo> m_files;

    // The caller owns the returned dialog. An empty folder means the recorded day; only the camera
    // name test passes another one, while the file list stays the same.
    PopupExport *make(const QString &stamp = QStringLiteral("2024-03-15 12:00:10.000"),
                      int camera = 3, const QString &folder = QString())
    {
        return new PopupExport(m_files, camera, QStringLiteral("1"), {},
                               folder.isEmpty() ? m_day : folder, stamp);
    }

private slots:
    void initTestCase()
    {
        set_up_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        const QString root = m_dir.filePath(kRoot);
        m_day = root + QStringLiteral("/2024-03-15");
        // Camera 3 at 12:00, 12:01, 12:02 (two seconds each), camera 1 at 12:00.
        for (const auto &[camera, minute] :
             QList<std::pair<int, int>>{{3, 0}, {1, 0}, {3, 1}, {3, 2}}) {
            const QDateTime start(QDate(2024, 3, 15), QTime(12, minute));
            const QString path = recording_data_path(root, camera, start);
            // 50 frames at 40 ms steps give the two seconds, so the last frame of the 12:02 file
            // is at 12:02:01.960. The time tests rely on the empty gaps between files.
            QVERIFY(write_recording_pair(path, track(clip(), QStringLiteral("h264")), start, 40));
            m_files << QFileInfo(path);
        }
    }
    // Runs before every test and every data row. A folder remembered by one dialog would otherwise
    // change the default file name of the next, and an old log line could satisfy has_log.
    void init()
    {
        clear_log();
        QSettings(QStringLiteral("Orvane"), QStringLiteral("ZAVevari")).clear();
    }

    void opensOnTheTimestamp_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<bool>("enabled");
        // The milliseconds may follow a colon or a dot. In both forms the end defaults to one
        // minute after the start: 14:30:00 gives 14:31:00.
        QTest::newRow("colon") << "2024-05-06 14:30:00:123"
                               << "2024-05-06" << QTime(14, 30) << QTime(14, 31) << true;
        QTest::newRow("dot") << "2024-05-06 14:30:00.123"
                             << "2024-05-06" << QTime(14, 30) << QTime(14, 31) << true;
        // Only the time of day is kept, so 23:59:30 plus a minute wraps to 00:00:30. That is
        // earlier than the start, and the export button stays disabled.
        QTest::newRow("midnight") << "2024-05-06 23:59:30.000"
                                  << "2024-05-06" << QTime(23, 59, 30) << QTime(0, 0, 30) << false;
    }
    void opensOnTheTimestamp()
    {
        QFETCH(QString, stamp);
        QFETCH(QString, date);
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        QFETCH(bool, enabled);
        std::unique_ptr<PopupExport> dialog(make(stamp));
        QCOMPARE(dialog->date_label()->text(), date);
        QCOMPARE(dialog->start_edit()->text(), start.toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(dialog->end_edit()->text(), end.toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(dialog->export_button()->isEnabled(), enabled);
        QVERIFY(dialog->overlay_box()->isChecked());
        // The resource paths are checked as well as the icon, because a QIcon made from a missing
        // file can still report that it is not null.
        QVERIFY(QFile::exists(QStringLiteral(":/qml/Zavevari/resources/icons/folder.svg")));
        QVERIFY(QFile::exists(QStringLiteral(":/qml/Zavevari/resources/icons/arrow_up.svg")));
        QVERIFY(!dialog->folder_button()->icon().isNull());
        QCOMPARE(dialog->overlay_size_box()->currentText(), QStringLiteral("Moyen"));
        // An end equal to the start is an empty period, so the button has to be disabled in every
        // row.
        dialog->end_edit()->setTime(start);
        QVERIFY(!dialog->export_button()->isEnabled());
    }

    // A stamp that cannot be parsed does not stop the dialog from opening: it falls back to the
    // current date and logs the fact.
    void unreadableTimestampOpensOnNow()
    {
        std::unique_ptr<PopupExport> dialog(make(QStringLiteral("hier")));
        QCOMPARE(dialog->date_label()->text(),
                 QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        QVERIFY(has_log("[INFO] ZAVevari Popup Export :: Timestamp not valid."));
    }

    void camerasWithoutAndWithTable()
    {
        {
            // Opening on camera 1 selects its entry without moving it to the front. The numeric id
            // travels in the item data, so the visible name can change freely.
            std::unique_ptr<PopupExport> dialog(make(QStringLiteral("2024-03-15 12:00:10.000"), 1));
            QComboBox *box = dialog->camera_box();
            QCOMPARE(box->count(), 2);
            QCOMPARE(box->itemText(0), QStringLiteral("CAMERA 3"));
            QCOMPARE(box->itemData(0).toInt(), 3);
            QCOMPARE(box->itemText(1), QStringLiteral("CAMERA 1"));
            QCOMPARE(box->currentText(), QStringLiteral("CAMERA 1"));
        }
        QTemporaryDir folder;
        // Writes the encrypted name file for camera 3 alone. The key is cut to 32 bytes and the IV
        // to 16, and both are passed as hex text.
        QVERIFY(kestrova_test::openssl_encrypt_to_file(
            R"({"cam_id":3,"cam_name":"Quai Nord"})", folder.filePath("3.ztnfo"),
            buildsettings::encrypt_key_text().left(32).toHex(),
            buildsettings::encrypt_iv_text().left(16).toHex()));
        std::unique_ptr<PopupExport> dialog(
            make(QStringLiteral("2024-03-15 12:00:10.000"), 3, folder.path()));
        QCOMPARE(dialog->camera_box()->itemText(0), QStringLiteral("Quai Nord"));
        QCOMPARE(dialog->camera_box()->itemData(0).toInt(), 3);
        // Camera 1 has no name file in this folder, so it keeps the numbered fallback next to a
        // named camera.
        QCOMPARE(dialog->camera_box()->itemText(1), QStringLiteral("CAMERA 1"));
        // The space of "Quai Nord" is dropped in the file name but kept in the box.
        QVERIFY(dialog->file_name_edit()->text().contains(QStringLiteral("/QuaiNord_2024-03-15_")));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        // An old codec suffix is replaced together with the extension: clip_h264.mp4 loses "_h264"
        // and ".mp4", then gains "_VP9" and ".webm".
        QTest::newRow("h264 to vp9") << "VP9 (.webm)"
                                     << "/x/clip_h264.mp4"
                                     << "/x/clip_VP9.webm";
        // Without a codec suffix to replace, the new one is simply added: clip becomes clip_H264.
        QTest::newRow("avi to h264") << "H.264 (.mp4)"
                                     << "/x/clip.avi"
                                     << "/x/clip_H264.mp4";
        QTest::newRow("to mjpeg") << "MJPEG (.avi)"
                                  << "/x/clip_h264.mp4"
                                  << "/x/clip_MJPEG.avi";
        // The mixed case shows that the old suffix is recognised whatever its case.
        QTest::newRow("raw suffix") << "H.265 (.mp4)"
                                    << "/x/a_RaW.mp4"
                                    << "/x/a_H265.mp4";
    }
    void fileNames()
    {
        QFETCH(QString, format);
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        std::unique_ptr<PopupExport> dialog(make());
        dialog->format_box()->setCurrentText(format);
        QCOMPARE(dialog->normalizeExportFilename(typed), normalized);
        // A change of format puts the default name back.
        const QString folder = dialog->export_folder();
        QCOMPARE(dialog->file_name_edit()->text(), dialog->defaultExportFilename(folder));
        // The default name is built from camera, date and start time: the stamp 12:00:10 becomes
        // 120010, followed by the suffix of the new format.
        dialog->format_box()->setCurrentText(QStringLiteral("H.265 (.mp4)"));
        QCOMPARE(dialog->file_name_edit()->text(),
                 folder + QStringLiteral("/CAMERA3_2024-03-15_120010_H265.mp4"));
    }

    void lastFolderIsRememberedInThePlayersStore()
    {
        QTemporaryDir out;
        Answerer answers;
        // The picked name carries the wrong codec and extension on purpose. The dialog has to
        // normalise the operator's answer to clip_MJPEG.avi as well as store its folder.
        answers.path = out.filePath(QStringLiteral("clip_h264.mp4"));
        {
            // The inner scope destroys this dialog before the second one is built, so the folder
            // can only come back through the settings.
            std::unique_ptr<PopupExport> dialog(make());
            dialog->format_box()->setCurrentText(QStringLiteral("MJPEG (.avi)"));
            QMetaObject::invokeMethod(dialog.get(), "change_export_path");
            QTRY_COMPARE_WITH_TIMEOUT(dialog->file_name_edit()->text(),
                                      out.filePath("clip_MJPEG.avi"), 10000);
        }
        // Native format: the INI of the isolated home, read back by the next dialog.
        QVERIFY(QFileInfo::exists(QDir::homePath() + "/.config/Orvane/ZAVevari.conf"));
        std::unique_ptr<PopupExport> dialog(make());
        QCOMPARE(dialog->export_folder(), out.path());
        QVERIFY(dialog->file_name_edit()->text().startsWith(out.path() + "/CAMERA3_"));
    }

    void widthBounds()
    {
        std::unique_ptr<PopupExport> dialog(make());
        // 2000 characters ask for far more than the upper limit, and the empty text further down
        // for less than the lower one, so both ends of the clamp are reached.
        dialog->file_name_edit()->setText(QString(2000, QLatin1Char('x')));
        QMetaObject::invokeMethod(dialog.get(), "adjustPopupWidthToFilename");
        QCOMPARE(dialog->width(), 2280);
        dialog->file_name_edit()->clear();
        QMetaObject::invokeMethod(dialog.get(), "adjustPopupWidthToFilename");
        QCOMPARE(dialog->width(), 420);
    }

    void timeChecks_data()
    {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QTime>("end");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // An empty period is reported with its own code, -13, although 12:00:30 also lies in a gap
        // between recordings. The period check therefore wins over the file search.
        QTest::newRow("equal") << QTime(12, 0, 30) << QTime(12, 0, 30) << -13
                               << "Période invalide.";
        QTest::newRow("before the first file") << QTime(11, 0) << QTime(12, 0, 30) << -1
                                               << "Heure de début d'exportation introuvable.";
        // 12:02:30 is later than the last frame at 12:02:01.960, so no recording holds the start.
        // The result is the same as for a start before the first file.
        QTest::newRow("after the last frame") << QTime(12, 2, 30) << QTime(12, 5) << -1
                                              << "Heure de début d'exportation introuvable.";
    }
    void timeChecks()
    {
        QFETCH(QTime, start);
        QFETCH(QTime, end);
        QFETCH(int, code);
        QFETCH(QString, text);
        std::unique_ptr<PopupExport> dialog(make());
        dialog->start_edit()->setTime(start);
        dialog->end_edit()->setTime(end);
        QSignalSpy errors(dialog.get(), &PopupExport::error);
        // Has to exist before doExport, which stays inside the error box until someone closes it.
        Answerer answers;
        QMetaObject::invokeMethod(dialog.get(), "doExport");
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), code);
        // Comparing the whole list also proves that exactly one box was shown.
        QCOMPARE(answers.boxes, QStringList{QStringLiteral("Erreur de paramétrage: ") + text});
        QVERIFY(has_log("ZAVevari Popup Export ::Export error "));
    }

    void filesForTimes()
    {
        std::unique_ptr<PopupExport> dialog(make());
        // One second into the two-second 12:00 file. The raw export copies whole recordings, so
        // that file is still expected in the output.
        dialog->start_edit()->setTime(QTime(12, 0, 1));
        dialog->end_edit()->setTime(QTime(12, 30)); // after the last frame: the last file
        dialog->format_box()->setCurrentText(QStringLiteral("RAW (orvane format)"));
        QTemporaryDir out;
        dialog->file_name_edit()->setText(out.filePath(QStringLiteral("raw")));
        QSignalSpy progress(dialog.get(), &PopupExport::valueChanged);
        QSignalSpy ending(dialog.get(), &PopupExport::endingsignal);
        // Shown first, because a dialog that was never visible would pass the check below without
        // doExport hiding it.
        dialog->show();
        QMetaObject::invokeMethod(dialog.get(), "doExport");
        QVERIFY(!dialog->isVisible());
        // The copy finishes after doExport has returned, so its ending signal is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(ending.count(), 1, 20000);
        QCOMPARE(progress.last().first().toInt(), 100);
        // Camera 3's three pairs, none of camera 1.
        const QString copied = out.path() + "/" + kRoot + "/2024-03-15/";
        QVERIFY(QFileInfo::exists(copied + "120000/3_20240315_120000.ztvideo"));
        QVERIFY(QFileInfo::exists(copied + "120200/3_20240315_120200.ztseek"));
        QVERIFY(!QFileInfo::exists(copied + "120000/1_20240315_120000.ztvideo"));
        QCOMPARE(dialog->camera_id(), 3);
    }

    void encodedExportIsARowOfTheDownloadWindow()
    {
        Download_presentation window;
        PopupExport::set_row_sink_for_tests(
            [&window](Presentation_Interface *row) { window.add_item(row); });
        // The sink goes with the window, whatever the outcome.
        const std::unique_ptr<void, void (*)(void *)> reset(
            &window, [](void *) { PopupExport::set_row_sink_for_tests({}); });
        QTemporaryDir out;
        std::unique_ptr<PopupExport> dialog(make());
        dialog->start_edit()->setTime(QTime(12, 0, 0));
        // 12:00:59 stops short of the 12:01 recording, which limits the export to one file.
        dialog->end_edit()->setTime(QTime(12, 0, 59));
        dialog->file_name_edit()->setText(out.filePath(QStringLiteral("clip.mp4")));
        dialog->show();
        QMetaObject::invokeMethod(dialog.get(), "doExport");
        QVERIFY(!dialog->isVisible());
        // doExport normalises the typed name, so clip.mp4 is written as clip_H264.mp4.
        const QString target = out.filePath(QStringLiteral("clip_H264.mp4"));
        // An empty in-progress list alone could also mean that nothing was started, so a success
        // is required too.
        QTRY_VERIFY_WITH_TIMEOUT(window.in_progress().isEmpty() && !window.successes().isEmpty(),
                                 60000);
        QVERIFY(window.failures().isEmpty());
        QCOMPARE(probe_stream(target, QStringLiteral("codec_name")), QStringLiteral("h264"));
        // The 12:00 file of camera 3 only: its 50 frames.
        QCOMPARE(probe_stream(target, QStringLiteral("nb_read_frames"), true),
                 QStringLiteral("50"));
    }

    void stoppedEncodedExportFailsAndKeepsItsFile()
    {
        Download_presentation window;
        bool stopped = false;
        PopupExport::set_row_sink_for_tests([&window, &stopped](Presentation_Interface *row) {
            // The worker is reached through the row, before the row is added to the window, so
            // that the handler is connected in time for the first frame.
            auto *exporter = qobject_cast<ff_export *>(
                static_cast<EncodeItem_Presentation *>(row)->worker());
            QVERIFY(exporter);
            // The exporter waits on its first frame until the operator's click is done.
            connect(
                exporter, &ff_export::frame_downloaded_encoded, row,
                [row, &stopped] {
                    // Later frames also arrive here. The flag limits the click to the first one
                    // and lets the others pass at once.
                    if (stopped)
                        return;
                    stopped = true;
                    QVERIFY(row->ui.stopButton->isEnabled());
                    row->ui.stopButton->click();
                },
                Qt::BlockingQueuedConnection);
            window.add_item(row);
        });
        const std::unique_ptr<void, void (*)(void *)> reset(
            &window, [](void *) { PopupExport::set_row_sink_for_tests({}); });
        QTemporaryDir out;
        std::unique_ptr<PopupExport> dialog(make());
        dialog->start_edit()->setTime(QTime(12, 0, 0));
        // Covers all three recordings of camera 3, 150 frames, which leaves plenty to encode after
        // the stop.
        dialog->end_edit()->setTime(QTime(12, 2, 59));
        dialog->file_name_edit()->setText(out.filePath(QStringLiteral("clip.mp4")));
        dialog->show();
        QMetaObject::invokeMethod(dialog.get(), "doExport");
        QTRY_VERIFY_WITH_TIMEOUT(window.in_progress().isEmpty(), 60000);
        // Without this check, an export that failed before its first frame would look like a
        // stopped one.
        QVERIFY(stopped);
        QVERIFY(window.successes().isEmpty());
        QCOMPARE(window.failures().size(), 1);
        QCOMPARE(window.failures().first()->ui.downloadInfoLabel->text(),
                 QStringLiteral("Arrêt de l'utilisateur."));
        QCOMPARE(window.tabWidget()->tabText(1), QStringLiteral("Echoués (1)"));
        // The part encoded before the stop is a playable file.
        const QString target = out.filePath(QStringLiteral("clip_H264.mp4"));
        QCOMPARE(probe_stream(target, QStringLiteral("codec_name")), QStringLiteral("h264"));
        const int frames = probe_stream(target, QStringLiteral("nb_read_frames"), true).toInt();
        // At least one frame shows that the file was closed properly; fewer than 150 shows that
        // the stop really cut the export short.
        QVERIFY2(frames >= 1 && frames < 150, qPrintable(QString::number(frames)));
    }

    void encodedExportWithoutAWindowSaysSo()
    {
        // No sink is set here: the tests that install one clear it again through their guard, even
        // when a check fails and returns early. The dialog then has nowhere to put its row and
        // reports -3.
        std::unique_ptr<PopupExport> dialog(make());
        dialog->start_edit()->setTime(QTime(12, 0, 0));
        QTemporaryDir out;
        dialog->file_name_edit()->setText(out.filePath(QStringLiteral("clip.mp4")));
        QSignalSpy errors(dialog.get(), &PopupExport::error);
        // Closes any box raised by the error, which would otherwise hold up doExport.
        Answerer answers;
        QMetaObject::invokeMethod(dialog.get(), "doExport");
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), -3);
        QVERIFY(has_log("no main window, export not started"));
    }

    void seekTimestamps()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ztseek"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The last line has spaces around its time, which must be trimmed, and the line before it
        // has an empty time. The expected answer is the first field of the last line.
        file.write("20240315120000000:video1:frame/h264:1x1:1:3\n:bad\n 20240315120001960 :v\n");
        file.close();
        QCOMPARE(PopupExport::lastSeekTimestamp(path), QStringLiteral("20240315120001960"));
        // A missing file yields an empty string and a log line instead of a failure.
        QCOMPARE(PopupExport::lastSeekTimestamp(dir.filePath("none")), QString());
        QVERIFY(has_log("Decoder :: Error Opening Seek File "));
    }

    void themeFromThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("light");
        QTest::newRow("light") << QColor(240, 240, 240) << true;
        QTest::newRow("dark") << QColor(20, 20, 20) << false;
    }
    void themeFromThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(bool, light);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        std::unique_ptr<PopupExport> dialog(make());
        // Put back before the first check, since a failing QCOMPARE returns at once and would
        // leave the changed palette to later tests. The dialog must thus have settled its theme
        // while being constructed.
        QApplication::setPalette(saved);
        QCOMPARE(dialog->light_theme(), light);
        QCOMPARE(dialog->styleSheet().contains(QStringLiteral("#2b2b2b")), !light);
        // The dark dialog uses its own window colour, not the darker one it was given.
        if (!light)
            QCOMPARE(dialog->palette().color(QPalette::Window), QColor(QStringLiteral("#2b2b2b")));
    }
};

QTEST_MAIN(TestPopupExport)
#include "tst_popupexport.moc"
