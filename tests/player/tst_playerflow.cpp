// The operator's road through the real page and back end: folder, day and camera through the
// home panel, the index rebuild, and a program started inside an export folder.

#include "core/buildsettings.h"
#include "media/canvas.h"
#include "player/zavevariinferfacecontroller.h"
#include "player/ztfolderdialog.h"
#include "recordings/index/ztindexcontroller.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "tests/player/page_support.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/widget_suite.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace playback_test;
using namespace page_test;

namespace {

// The form the folder dialog accepts: the prefix, then four groups of four hex digits joined by
// hyphens.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");
// Two neighbouring days in one month, so the calendar shows both without paging. The tests click
// them as cells 15 and 16, and use 14 as a day without recordings.
const QString kDay1 = QStringLiteral("2024-03-15");
const QString kDay2 = QStringLiteral("2024-03-16");

// Made at the first call and shared by the tests after that. A failure is kept in the clip, and
// initTestCase reports its error text before any recording is written.
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

bool encrypt_to(const QString &path, const QByteArray &plain)
{
    // The parent folder has to exist before the encrypted file can be written into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The key and the vector are cut to 32 and 16 bytes before they become hex, giving 64 and 32
    // digits when the texts are at least that long.
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

bool write_video(const QString &root, const QString &day, int camera, int h, int m)
{
    // The start time gives both the file's place under the root and the time written with it. For
    // kDay1 with 12 and 1 it is 12:01 on 15 March 2024.
    const QDateTime start(QDate::fromString(day, QStringLiteral("yyyy-MM-dd")), QTime(h, m));
    return write_recording_pair(recording_data_path(root, camera, start),
                                track(clip(), QStringLiteral("h264")), start, 40);
}

// Day 1: cameras 3 "Entrée" and 5 "Quai"; day 2: camera 3 only.
bool write_root(const QString &root)
{
    // The time folders carry the hour of each day's first recording: 12:00 on day 1 and 08:00 on
    // day 2. The camera names go into these folders as encrypted JSON, with the id matching the
    // number at the start of the file name. The chain of calls stops at the first write that
    // fails, so the result is true when the whole tree is in place.
    const QString t1 = root + QLatin1Char('/') + kDay1 + QStringLiteral("/120000/");
    const QString t2 = root + QLatin1Char('/') + kDay2 + QStringLiteral("/080000/");
    return write_video(root, kDay1, 3, 12, 0) && write_video(root, kDay1, 3, 12, 1) &&
           write_video(root, kDay1, 5, 12, 0) && write_video(root, kDay2, 3, 8, 0) &&
           encrypt_to(t1 + "3_cam.ztnfo", R"({"cam_id":3,"cam_name":"Entrée"})") &&
           encrypt_to(t1 + "5_cam.ztnfo", R"({"cam_id":5,"cam_name":"Quai"})") &&
           encrypt_to(t2 + "3_cam.ztnfo", R"({"cam_id":3,"cam_name":"Entrée"})");
}

bool any_folder_dialog()
{
    // Hidden dialogs count too: this asks whether a file dialog exists at all, which is stricter
    // than asking whether one can be seen.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QFileDialog *>(widget))
            return true;
    return false;
}

// Child mode: a page in a program started from its folder; prints what the home panel chose.
int run_child(int argc, char **argv)
{
    // The home folder and both variables are set before QApplication is built, because Qt picks
    // its platform while that object is constructed.
    kestrova_test::isolate_home();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    // The inner block destroys the page before the application object, which widgets need for as
    // long as they live.
    int code = 1;
    {
        PlayerTab t;
        t.tab->resize(1280, 800);
        t.tab->show();
        QQuickWidget *side = t.page->side_view();
        QElapsedTimer clock;
        clock.start();
        // Waits for the first camera for up to 20 seconds while the event loop keeps running. A
        // timeout does not stop the child: it prints CAMERAS=0 and the parent test fails on that
        // line.
        while (clock.elapsed() < 20000 &&
               prop(side, "cameraSelector", "count").toInt() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::printf("ROOT=%s\nBUTTON=%s\nCAMERAS=%d\nDIALOG=%d\n",
                    qPrintable(t.page->controller()->root_directory()),
                    qPrintable(prop(side, "homePanel", "buttonText").toString()),
                    prop(side, "cameraSelector", "count").toInt(), any_folder_dialog() ? 1 : 0);
        // Output to a pipe is buffered, so it is pushed out before the page is torn down.
        std::fflush(stdout);
        // Zero means that the page ran this far, not that a folder was found; the parent judges
        // that from the printed lines.
        code = 0;
    }
    return code;
}

// Closes every modal box that shows up, keeping its texts.
class ModalAnswerer : public QObject
{
public:
    // Titles and texts grow together, one entry for each box closed, so comparing a whole list
    // also checks how many boxes came up.
    QStringList titles;
    QStringList texts;
    ModalAnswerer()
    {
        // A modal box blocks the code that opened it, but its event loop still serves timers, so
        // the answer can come from here.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The folder dialog may be the modal widget as well. The cast leaves it alone, so the
            // handler waiting for that dialog can act on it.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles << box->windowTitle();
            texts << box->text();
            // Ends the box's loop and hides it, so the next tick does not record the same box
            // again.
            box->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

} // namespace

class TestPlayerFlow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Export folder shared by several tests. Tests that rename the folder or block its index make
    // a copy of their own, so this one stays usable.
    QString m_root;

    QQuickItem *day_cell(QQuickWidget *side, int day)
    {
        // The calendar names its cells by day of the month, such as "day_15".
        return item(side, QStringLiteral("day_") + QString::number(day));
    }

    bool settled(QQuickWidget *side)
    {
        // True once no rebuild runs, the calendar takes clicks and at least one camera is listed.
        // A day without cameras can never meet the last condition, so tests of such days wait for
        // the first two and for the controller's camera signals.
        return !prop(side, "homePanel", "indexing").toBool() &&
               prop(side, "calendar", "enabled").toBool() &&
               prop(side, "cameraSelector", "count").toInt() > 0;
    }

private slots:
    void initTestCase()
    {
        set_up_page_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        m_root = m_dir.filePath(kRoot);
        QVERIFY(write_root(m_root));
    }
    // The log is emptied before each test, so has_log finds lines from the current test alone.
    void init() { clear_log(); }
    // A QML error or warning collected by the page support fails the test even when its own checks
    // passed.
    void cleanup() { QVERIFY2(qml_faults().isEmpty(), qPrintable(qml_faults().join('\n'))); }

    void folderDayAndCameraThroughTheHomePanel()
    {
        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();

        // The folder: the last day is selected and its cameras asked for.
        when_folder_dialog_shows(this, [this](QFileDialog *d) { choose_folder(d, m_root); });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(prop(side, "homePanel", "buttonText").toString(),
                                  QStringLiteral("/") + kRoot, 5000);
        QCOMPARE(c->root_directory(), m_root);
        // The date is already set when the button text changes, before the camera list has
        // arrived.
        QCOMPARE(prop(side, "homePanel", "selectedDate").toString(), kDay2);
        QTRY_VERIFY_WITH_TIMEOUT(settled(side), 20000);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 1);
        QCOMPARE(prop(side, "cameraText", "text").toString(), QStringLiteral("Entrée"));
        QCOMPARE(c->selected_camera(), QStringLiteral("Entrée"));
        // The button can be used again once the rebuild that follows the folder choice is over.
        QVERIFY(prop(side, "regenerateButton", "enabled").toBool());
        // Both days fall in March 2024, so the month appears once.
        QCOMPARE(prop(side, "calendar", "availableMonths").toStringList(),
                 QStringList{QStringLiteral("2024-03")});

        // Only days with recordings can be picked.
        QVERIFY(day_cell(side, 14));
        click(side, day_cell(side, 14));
        QCOMPARE(prop(side, "homePanel", "selectedDate").toString(), kDay2);

        // Day 1 keeps the remembered camera, then the operator picks "Quai".
        click(side, day_cell(side, 15));
        QCOMPARE(prop(side, "homePanel", "selectedDate").toString(), kDay1);
        QCOMPARE(c->selected_date(), kDay1);
        // The old list of one camera could satisfy settled() right after the click, so the count
        // of two is what proves that day 1 has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(settled(side) &&
                                     prop(side, "cameraSelector", "count").toInt() == 2,
                                 20000);
        QCOMPARE(prop(side, "cameraText", "text").toString(), QStringLiteral("Entrée"));
        // Setting the index picks the second camera without opening the list; index 0 is "Entrée"
        // and index 1 is "Quai".
        item(side, QStringLiteral("cameraSelector"))->setProperty("currentIndex", 1);
        QTRY_COMPARE_WITH_TIMEOUT(c->selected_camera(), QStringLiteral("Quai"), 3000);

        // Day 2 has no "Quai": the warning and the first camera.
        click(side, day_cell(side, 16));
        // Here the count must fall from two to one, which tells day 2's list from the one still
        // shown for day 1.
        QTRY_VERIFY_WITH_TIMEOUT(settled(side) &&
                                     prop(side, "cameraSelector", "count").toInt() == 1,
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            has_log(QStringLiteral("[HomePanel] Caméra \"Quai\" non trouvée. Sélection de la "
                                   "première caméra par défaut.")),
            3000);
        // The controller must follow the fallback too, not just the text on the panel.
        QCOMPARE(c->selected_camera(), QStringLiteral("Entrée"));

        // Cancelling the dialog resets the folder and empties the lists.
        when_folder_dialog_shows(this, [](QFileDialog *d) { d->reject(); });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(prop(side, "homePanel", "buttonText").toString(),
                                  QStringLiteral("Aucun dossier sélectionné"), 5000);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 0);
        QCOMPARE(prop(side, "cameraText", "text").toString(), QStringLiteral("Aucune caméra"));
    }

    void indexRebuildBlocksThePanel()
    {
        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();
        // The spies are connected before the folder is chosen, so they may also record signals
        // from the work that choice starts.
        QSignalSpy started(c, &ZAVevariInferfaceController::startIndexGeneration);
        QSignalSpy generated(c, &ZAVevariInferfaceController::indexGenerated);

        when_folder_dialog_shows(this, [this](QFileDialog *d) { choose_folder(d, m_root); });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_VERIFY_WITH_TIMEOUT(settled(side), 20000);
        // Drops what the folder choice produced, so the counts of one below belong to the button
        // click alone.
        started.clear();
        generated.clear();

        click(side, item(side, QStringLiteral("regenerateButton")));
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QVERIFY(!prop(side, "regenerateButton", "enabled").toBool());
        // While it runs every click on the panel is taken by the blocker (when the rebuild is
        // still running at this point).
        if (prop(side, "homePanel", "indexing").toBool()) {
            // A small index may be rebuilt before this point, so the blocker is checked only while
            // the panel still says it is indexing.
            QVERIFY(prop(side, "indexingBlocker", "visible").toBool());
            click(side, item(side, QStringLiteral("folderButton")));
            // The click on the folder button must not have got through; otherwise a dialog would
            // be waiting for an answer.
            QVERIFY(!any_folder_dialog());
        }
        QTRY_COMPARE_WITH_TIMEOUT(generated.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(prop(side, "indexResultText", "visible").toBool(), 3000);
        QCOMPARE(prop(side, "indexResultText", "text").toString(),
                 QStringLiteral("Indexation terminée"));
        QCOMPARE(prop(side, "homePanel", "indexing").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(settled(side), 20000);
        QVERIFY(prop(side, "regenerateButton", "enabled").toBool());
        // The result stays five seconds, then fades.
        QTest::qWait(3000);
        // At about three seconds the text must still be there. The next wait adds up to six, so it
        // may take until about nine seconds for the five seconds and the fade to pass.
        QVERIFY(prop(side, "indexResultText", "visible").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!prop(side, "indexResultText", "visible").toBool(), 6000);
    }

    // Playing, then a cancelled folder choice, then a folder whose day holds no video: each
    // time playback stops and the views empty, read once the camera answer has come.
    void cancelAndCameraLessDaysStopAndEmpty()
    {
        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();
        // The timeline lives in a view of its own, so it is looked up apart from the side panel.
        QQuickItem *line = item(t.page->timeline_view(), QStringLiteral("timeline"));
        QVERIFY(line);
        when_folder_dialog_shows(this, [this](QFileDialog *d) { choose_folder(d, m_root); });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_VERIFY_WITH_TIMEOUT(settled(side), 20000);
        // The digits are year, month, day, hour, minute and second: 08:00:00 on 16 March 2024, the
        // start of the only recording that day.
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240316080000"));
        // The first frame and a filled timeline are awaited first, so the later checks see
        // playback being stopped and not one that never began.
        QTRY_VERIFY_WITH_TIMEOUT(t.page->canvas()->is_first_frame_shown(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!line->property("videoSegments").toList().isEmpty(), 5000);
        // The state is 1 while playing and 0 after the cancel below.
        QCOMPARE(c->play_state(), 1);

        // Created after playback has started, so it records the boxes raised by the folder choices
        // that follow.
        ModalAnswerer answers;
        when_folder_dialog_shows(this, [](QFileDialog *d) { d->reject(); });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(prop(side, "homePanel", "buttonText").toString(),
                                  QStringLiteral("Aucun dossier sélectionné"), 5000);
        // By the time the button text has changed, the controller must have stopped the reader and
        // cleared its folder, date, camera and file list.
        QCOMPARE(c->play_state(), 0);
        QVERIFY(!c->reader()->is_playing());
        QVERIFY(c->root_directory().isEmpty());
        QVERIFY(c->selected_date().isEmpty());
        QVERIFY(c->selected_camera().isEmpty());
        QVERIFY(c->day_video_files().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(line->property("videoSegments").toList().isEmpty(), 5000);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 0);
        // Cancelling is a normal choice, so no message box may appear.
        QVERIFY(answers.texts.isEmpty());

        // A folder whose one day has a time folder but no video.
        QTemporaryDir other;
        const QString empty = other.filePath(QStringLiteral("orvane_1111-2222-3333-4444"));
        // The name passes the dialog's check and the day has a time folder, so the folder is
        // accepted and the lack of cameras shows up later.
        QVERIFY(QDir().mkpath(empty + QStringLiteral("/2024-03-17/120000")));
        QSignalSpy ready(c, &ZAVevariInferfaceController::camerasForDateReady);
        QSignalSpy failed(c, &ZAVevariInferfaceController::camerasForDateError);
        when_folder_dialog_shows(this, [empty](QFileDialog *d) { choose_folder(d, empty); });
        click(side, item(side, QStringLiteral("folderButton")));
        // Either answer will do for a day without video: an empty camera list or an error.
        // settled() is no use here because it needs a camera.
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() + failed.count() >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!prop(side, "homePanel", "indexing").toBool(), 20000);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 0);
        QVERIFY(c->selected_camera().isEmpty());
        QVERIFY(c->day_video_files().isEmpty());
        QVERIFY(line->property("videoSegments").toList().isEmpty());
        // Pressing play with nothing loaded must hand the canvas no frame, so the count is taken
        // before the press and compared after a turn of the event loop.
        const int handed = t.page->canvas()->get_frames_handed();
        c->start_button();
        QCoreApplication::processEvents();
        QVERIFY(!c->reader()->is_playing());
        QVERIFY(c->current_file().isEmpty());
        QCOMPARE(t.page->canvas()->get_frames_handed(), handed);
    }

    // A day without camera chosen in the calendar while the previous day plays: playback stops
    // with the old lists, no camera stays selected and the tile goes black.
    void cameraLessDayChosenWhilePlayingStops()
    {
        // A clip of its own, made with 50 where clip() has 10, because playback has to be under
        // way when the other day is clicked.
        static const TestClip longClip = make_test_clip(QStringLiteral("h264"), 50, 160, 120, 5);
        QVERIFY2(longClip.isValid(), qPrintable(longClip.error));
        QTemporaryDir other;
        const QString root = other.filePath(QStringLiteral("orvane_5555-6666-7777-8888"));
        // Camera 3 gets three recordings, at 12:00, 12:01 and 12:02. No camera name file is
        // written in this tree, which is why the camera is later called "Camera 3".
        for (int m = 0; m < 3; ++m) {
            const QDateTime start(QDate::fromString(kDay1, QStringLiteral("yyyy-MM-dd")),
                                  QTime(12, m));
            QVERIFY(write_recording_pair(recording_data_path(root, 3, start),
                                         track(longClip, QStringLiteral("h264")), start, 40));
        }
        // Day 2 has a time folder and no video. Being the last day, it is the one selected when
        // the folder opens.
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + kDay2 + QStringLiteral("/080000")));

        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();
        ModalAnswerer answers;
        QSignalSpy ready(c, &ZAVevariInferfaceController::camerasForDateReady);
        when_folder_dialog_shows(this, [root](QFileDialog *d) { choose_folder(d, root); });
        click(side, item(side, QStringLiteral("folderButton")));
        // The panel is ready although no camera is listed, so the signal, the indexing flag and
        // the calendar are checked one by one.
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1 &&
                                     !prop(side, "homePanel", "indexing").toBool() &&
                                     prop(side, "calendar", "enabled").toBool(),
                                 20000);
        QCOMPARE(c->selected_date(), kDay2);
        click(side, day_cell(side, 15));
        // The date is part of the wait, so the panel's state before the click cannot satisfy it.
        QTRY_VERIFY_WITH_TIMEOUT(settled(side) && c->selected_date() == kDay1, 20000);
        QCOMPARE(c->selected_camera(), QStringLiteral("Camera 3"));
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240315120000"));
        QTRY_VERIFY_WITH_TIMEOUT(t.page->canvas()->is_first_frame_shown(), 10000);
        // Playback has to be running with a file loaded here, or the stop checked below would
        // prove nothing.
        QVERIFY(c->reader()->is_playing());
        QCOMPARE(c->play_state(), 1);
        QVERIFY(!c->current_file().isEmpty());

        // Camera answers for the earlier days are dropped, so the next one counted belongs to the
        // click on day 2.
        ready.clear();
        click(side, day_cell(side, 16));
        // The date changes with the click itself; the camera answer arrives later and is awaited
        // next.
        QCOMPARE(c->selected_date(), kDay2);
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!prop(side, "homePanel", "indexing").toBool() &&
                                     prop(side, "calendar", "enabled").toBool(),
                                 20000);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 0);
        QCOMPARE(c->play_state(), 0);
        QVERIFY(!c->reader()->is_playing());
        QVERIFY(c->current_file().isEmpty());
        QVERIFY(c->selected_camera().isEmpty());
        // The canvas has to be ending its picture as well, since a stopped reader alone could
        // leave the last frame on the tile.
        QVERIFY(t.page->canvas()->is_ending());
        const int handed = t.page->canvas()->get_frames_handed();
        // Twenty timer turns of 10 ms give late frames at least 200 ms to arrive. Counting turns
        // shows that the event loop really ran in that time.
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 20, 10000);
        QCOMPARE(t.page->canvas()->get_frames_handed(), handed);
    }

    // A read-only copy: its index cannot be written (".ztindex" is a plain file), yet the day
    // plays from the rebuild's own scan.
    void readOnlyFolderPlays()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("orvane_5555-6666-7777-8888"));
        QVERIFY(write_root(root));
        // A plain file at this path keeps a folder of the same name from being created. Unlike
        // read-only permissions, this also holds for a privileged user.
        QFile blocker(root + QStringLiteral("/.ztindex"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();
        ModalAnswerer answers;
        when_folder_dialog_shows(this, [root](QFileDialog *d) { choose_folder(d, root); });
        click(side, item(side, QStringLiteral("folderButton")));
        // One file is expected, because the selected day 2 holds a single recording, by camera 3
        // at 08:00.
        QTRY_VERIFY_WITH_TIMEOUT(c->day_video_files().size() == 1 && settled(side), 30000);
        // The rebuild's failure was shown once; the camera plays.
        QCOMPARE(answers.texts, QStringList{QStringLiteral("L'index du dossier ") + root + '/' +
                                            kDay2 + QStringLiteral("/ n'a pas pu être écrit.")});
        QCOMPARE(c->selected_camera(), QStringLiteral("Entrée"));
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240316080000"));
        QQuickItem *line = item(t.page->timeline_view(), QStringLiteral("timeline"));
        QTRY_COMPARE_WITH_TIMEOUT(line->property("videoSegments").toList().size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(t.page->canvas()->is_first_frame_shown(), 10000);
        // This line in the log would mean that the camera was opened without the files found by
        // the scan.
        QVERIFY(!has_log(QStringLiteral("file liste empty for camera")));
    }

    // The folder went away (unplugged, renamed): the rebuild reports it and the panel is free.
    void rebuildOfAVanishedFolderFails()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("orvane_9999-aaaa-bbbb-cccc"));
        QVERIFY(write_root(root));
        PlayerTab t;
        t.tab->resize(1400, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        ZAVevariInferfaceController *c = t.page->controller();
        when_folder_dialog_shows(this, [root](QFileDialog *d) { choose_folder(d, root); });
        click(side, item(side, QStringLiteral("folderButton")));
        // The first indexing is allowed to finish, so the rename below affects just the rebuild
        // asked for afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(settled(side), 20000);
        // Renaming takes the folder away while the controller still holds its old path.
        QVERIFY(QDir().rename(root, root + QStringLiteral("_gone")));

        // Started after the folder choice, so the lists hold boxes from the failed rebuild alone.
        ModalAnswerer answers;
        QSignalSpy failed(c, &ZAVevariInferfaceController::indexFailed);
        click(side, item(side, QStringLiteral("regenerateButton")));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Attention")});
        // The message names the root folder and not the selected day inside it.
        QCOMPARE(answers.texts,
                 QStringList{QStringLiteral("Le chemin n'existe pas : ") + root});
        QTRY_VERIFY_WITH_TIMEOUT(prop(side, "indexResultText", "visible").toBool(), 3000);
        QCOMPARE(prop(side, "indexResultText", "text").toString(),
                 QStringLiteral("Échec de l’indexation"));
        QCOMPARE(prop(side, "homePanel", "indexing").toBool(), false);
        // The panel and the index controller each keep a busy state, and both must be released
        // after a failure.
        QVERIFY(!c->index_controller()->is_busy());
        // The folder button works again.
        bool shown = false;
        // The flag is captured by reference, and the wait for it below stays in this scope.
        // Rejecting the dialog lets the click return.
        when_folder_dialog_shows(this, [&shown](QFileDialog *d) {
            shown = true;
            d->reject();
        });
        click(side, item(side, QStringLiteral("folderButton")));
        QTRY_VERIFY_WITH_TIMEOUT(shown, 5000);
    }

    // A copy of this program started inside an export folder, and in a "bin" folder under
    // one, opens that folder at once.
    void startsInsideAnExportFolder_data()
    {
        QTest::addColumn<QString>("programFolder");
        // An empty value puts the program straight into the export folder.
        QTest::newRow("export folder") << QString();
        QTest::newRow("bin under it") << QStringLiteral("bin");
    }
    void startsInsideAnExportFolder()
    {
        QFETCH(QString, programFolder);
        QTemporaryDir dir;
        // The prefix is in capitals and the digits are in lower case, so the check made at start
        // must accept mixed letter case as well.
        const QString root = dir.filePath(QStringLiteral("ORVANE_aaaa-bbbb-cccc-0123"));
        QVERIFY(write_root(root));
        const QString folder = programFolder.isEmpty() ? root : root + '/' + programFolder;
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/player");
        // A real copy is needed: on Linux a symbolic link would resolve to the built program,
        // whose folder is not the export folder.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child runs this same program; the variable makes main open a page instead of running
        // the tests again.
        env.insert(QStringLiteral("KESTROVA_PLAYER_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The working directory is the parent of the export folder, so the folder can be found
        // only from the program's own place.
        child.setWorkingDirectory(dir.path());
        child.start(program, {});
        // The limit of 60 seconds leaves room for the child's own wait of up to 20 seconds plus
        // its start and exit.
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        // The line break is part of the match, so a longer path that merely begins with the root
        // does not pass.
        QVERIFY2(out.contains(QStringLiteral("ROOT=") + root + '\n'), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("BUTTON=/ORVANE_aaaa-bbbb-cccc-0123\n")),
                 qPrintable(out));
        // The folder must be opened without asking, so no file dialog may exist in the child.
        QVERIFY2(out.contains(QStringLiteral("DIALOG=0\n")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("CAMERAS=0\n")), qPrintable(out));
    }
};

int main(int argc, char **argv)
{
    // Tested before the suite starts, since the child builds its own application object. The
    // variable just has to be set; its value is not read.
    if (qEnvironmentVariableIsSet("KESTROVA_PLAYER_CHILD"))
        return run_child(argc, argv);
    return kestrova_test::run_widget_suite<TestPlayerFlow>(argc, argv);
}
#include "tst_playerflow.moc"
