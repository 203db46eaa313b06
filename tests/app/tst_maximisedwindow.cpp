// What the operator sees in a real main window maximised on a 1920x1080 screen (Xvfb with a
// window manager; offscreen at that size when no X server can start), with the window's and the
// tab widget's style sheets: the player's bar after a cancelled folder choice, Capture of a tile
// that shows black, the stream popup opened from its button, the scanner's close button and the
// download window's failure tab, each read from the window's own pixels.

#include "app/browserapplication.h"
#include "app/startup.h"
#include "core/downloadfilerecord.h"
#include "core/http_singleton.h"
#include "downloads/download_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "media/canvas.h"
#include "player/alarmviewer.h"
#include "player/centralwidget_zavevari.h"
#include "player/zavevariinferfacecontroller.h"
#include "player/zt_player_qmlpresentation.h"
#include "recordings/integritydialog.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "shell/mainwindow.h"
#include "shell/tabwidget.h"
#include "tests/player/page_support.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x_display.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <unistd.h>
#include <vector>

using namespace playback_test;
using namespace page_test;

namespace {

const QString kRoot = QStringLiteral("orvane_0a1b-2c3d-4e5f-6a7b");
const QString kDay1 = QStringLiteral("2024-03-15");
const QString kDay2 = QStringLiteral("2024-03-16");
// Must agree with the size main gives to start_x_display, since initTestCase compares the real
// screen with it.
const QSize kScreen(1920, 1080);

// Set by main before the test object exists; initTestCase uses it to choose between maximising the
// window and setting its size.
bool g_display = false;

// Made on the first call and then kept, so that the recordings of both days are cut from the same
// encoded clip. initTestCase checks that it is valid before anything is written from it.
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 10, 160, 120, 5);
    return c;
}

// Day 1: camera 3 with two streams at 12:00 and 12:01; day 2: camera 3 at 08:00, one stream.
bool write_root(const QString &root)
{
    // The index is the minute: 0 gives the 12:00 recording and 1 the 12:01 one.
    for (int m = 0; m < 2; ++m) {
        const QDateTime start(QDate(2024, 3, 15), QTime(12, m));
        QList<RecordingTrack> two = track(clip(), QStringLiteral("h264"));
        // The second set of tracks, named video2, is what gives the stream popup its entry 2. Day
        // 2 is written without it.
        two += track(clip(), QStringLiteral("h264"), QStringLiteral("video2"));
        if (!write_recording_pair(recording_data_path(root, 3, start), two, start, 40))
            return false;
    }
    const QDateTime start(QDate(2024, 3, 16), QTime(8, 0));
    return write_recording_pair(recording_data_path(root, 3, start),
                                track(clip(), QStringLiteral("h264")), start, 40);
}

// Hidden windows are left out, so a window that was closed but not yet deleted no longer counts as
// open.
template <typename T> QList<T *> top_levels()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *typed = qobject_cast<T *>(widget); typed && typed->isVisible())
            found.append(typed);
    return found;
}

int count_pixels(const QImage &image, const std::function<bool(const QColor &)> &test)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// The part of the window's own picture that the widget covers.
QImage window_pixels(MainWindow *window, QWidget *widget, const QRect &rect)
{
    // The rectangle is given in the widget's coordinates and moved into the window's. Grabbing the
    // window rather than the widget includes the surroundings and whatever the window paints
    // there.
    const QRect inWindow(widget->mapTo(window, rect.topLeft()), rect.size());
    return window->grab(inWindow).toImage();
}

// Only the top left corner is mapped; the width and height are taken as they are, which is right
// for items that are neither scaled nor rotated.
QRectF scene_rect(QQuickItem *it)
{
    return QRectF(it->mapToScene(QPointF(0, 0)), QSizeF(it->width(), it->height()));
}

} // namespace

// One main window serves all slots. The player slots open a tab with open_player, and cleanup
// closes it again, so each starts without a folder or day from the slot before. The helpers build
// on each other: cancel_folder and play_day1 need the page that open_player stores.
class MaximisedWindowTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_root;
    // Created in initTestCase and deleted in cleanupTestCase.
    MainWindow *m_window = nullptr;
    // Belongs to the player tab, not to the test. It is null while no player tab is open, which is
    // how cleanup recognises slots that did not use the player.
    ZT_Player_qmlpresentation *m_page = nullptr;

    TabWidget *tabs() const { return m_window->tabWidget(); }
    QQuickWidget *side() const { return m_page->side_view(); }
    QQuickWidget *bar() const { return m_page->timeline_view(); }
    ZAVevariInferfaceController *controller() const { return m_page->controller(); }

    // True when indexing is over, the calendar takes clicks and at least one camera is listed. The
    // three are asked together, since the clicks that follow need all of them.
    bool settled() const
    {
        return !prop(side(), "homePanel", "indexing").toBool() &&
               prop(side(), "calendar", "enabled").toBool() &&
               prop(side(), "cameraSelector", "count").toInt() > 0;
    }

    void open_player()
    {
        m_window->display_zavevari_new_version();
        // Showing the player makes its tab the current one, so the page is fetched from there.
        auto *tab = qobject_cast<Centralwidget_zavevari *>(tabs()->currentWidget());
        QVERIFY(tab);
        m_page = tab->m_qml_page;
        QVERIFY(m_page);
        // The clicks are aimed at item positions, which mean nothing until the bar has been laid
        // out with a width.
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isVisible() && bar()->width() > 0, 5000);
    }

    // The folder through the home panel, then day 1 and the play button of the bar.
    void play_day1()
    {
        // The answer to the dialog has to be prepared before the click that opens it.
        when_folder_dialog_shows(this, [this](QFileDialog *d) { choose_folder(d, m_root); });
        click(side(), item(side(), QStringLiteral("folderButton")));
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        // Opening the folder selects the later of its two days, 16 March, so day 1 has to be
        // clicked explicitly.
        QCOMPARE(controller()->selected_date(), kDay2);
        click(side(), item(side(), QStringLiteral("day_15")));
        QTRY_VERIFY_WITH_TIMEOUT(settled() && controller()->selected_date() == kDay1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(prop(bar(), "playButton", "enabled").toBool(), 5000);
        click(bar(), item(bar(), QStringLiteral("playButton")));
        // Capture and the black tile check both need a picture that was really there, so a flag
        // alone is not enough: the image must exist too.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->canvas()->is_first_frame_shown() &&
                                     !m_page->canvas()->current_image().isNull(),
                                 20000);
        // Compares only up to the minute, because playback moves on: any second of 12:00 passes,
        // while the 12:01 recording does not.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_page->canvas()->get_timestamp().startsWith(QStringLiteral("2024-03-15 12:00")),
            10000);
    }

    // Reopens the folder dialog and leaves it with Escape. The previous folder is not kept: root
    // directory and selected day are both empty afterwards, which is the state the callers test.
    void cancel_folder()
    {
        when_folder_dialog_shows(this, [](QFileDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
        click(side(), item(side(), QStringLiteral("folderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(prop(side(), "homePanel", "buttonText").toString(),
                                  QStringLiteral("Aucun dossier sélectionné"), 5000);
        QVERIFY(controller()->root_directory().isEmpty());
        QVERIFY(controller()->selected_date().isEmpty());
    }

private slots:
    void initTestCase()
    {
        // Installed first, so that messages from the service setup are captured as well.
        qInstallMessageHandler(capture);
        install_application_services(*BrowserApplication::instance());
        install_media_recording_support();
        QVERIFY(m_dir.isValid());
        // Reports the reason the clip could not be made; without a clip no recording can be
        // written.
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        m_root = m_dir.filePath(kRoot);
        QVERIFY(write_root(m_root));

        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        if (g_display) {
            QCOMPARE(m_window->screen()->size(), kScreen);
            m_window->showMaximized();
            QVERIFY(QTest::qWaitForWindowExposed(m_window));
            // Maximising is done by the window manager and takes a while. The width must be the
            // full 1920, but any height above 1000 passes, which leaves up to 80 pixels for the
            // window's frame.
            QTRY_VERIFY_WITH_TIMEOUT(m_window->isMaximized() &&
                                         m_window->width() == kScreen.width() &&
                                         m_window->height() > kScreen.height() - 80,
                                     10000);
        } else {
            // Without a window manager the size is set directly, so that the slots see the same
            // 1920x1080 area.
            m_window->setGeometry(QRect(QPoint(0, 0), kScreen));
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window));
        }
    }

    // The window has to go before main destroys the application object.
    void cleanupTestCase() { delete m_window; }

    // Each slot searches the log for its own lines, so it must not find those of the slot before.
    void init() { clear_log(); }

    // Runs after failed slots too, so it closes viewers that a slot left open when a check ended
    // it early.
    void cleanup()
    {
        for (AlarmViewer *viewer : top_levels<AlarmViewer>())
            viewer->close();
        // The scanner and download slots open no player, so there is no tab to close.
        if (!m_page)
            return;
        // The member is cleared before the wait, because a failed wait returns at once and would
        // leave a stale pointer for the next cleanup. The guarded local copy turns null when the
        // page is really destroyed.
        QPointer<ZT_Player_qmlpresentation> page = m_page;
        m_page = nullptr;
        tabs()->closeTab(tabs()->indexOf(page->parentWidget()));
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 5000);
        // A QML fault fails the slot even when all its own checks passed.
        QVERIFY2(qml_faults().isEmpty(), qPrintable(qml_faults().join('\n')));
    }

    // After Escape in the folder dialog nothing is selected: the check, the export and the
    // index rebuild do nothing but a log line, and nothing reads the file system.
    void cancelledFolderLeavesNothingToDo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("check") << QStringLiteral("checkButton");
        QTest::newRow("export") << QStringLiteral("exportButton");
        QTest::newRow("rebuild") << QStringLiteral("regenerateButton");
    }
    void cancelledFolderLeavesNothingToDo()
    {
        QFETCH(QString, button);
        open_player();
        play_day1();
        cancel_folder();
        ZAVevariInferfaceController *c = controller();
        // Created after the folder was cancelled, so index runs started by opening the folder are
        // not counted and the expected number is 0.
        QSignalSpy starts(c, &ZAVevariInferfaceController::startIndexGeneration);
        // The checks at the end demand that certain lines are missing, so lines from opening and
        // playing must be removed first.
        clear_log();

        if (button == QLatin1String("regenerateButton")) {
            // Nothing to rebuild: the button is off; asked anyway, the controller refuses.
            QVERIFY(!prop(side(), "regenerateButton", "enabled").toBool());
            // The click on the disabled button must do nothing. The two direct calls then reach
            // the controller past the button, and each has to refuse with its own warning.
            click(side(), item(side(), button));
            c->regenerate_index();
            c->regenerate_index_for_current_date();
            QVERIFY(has_log(QStringLiteral("[WARN] ZAVevari Interface Controller :: regenerate "
                                           "full index :: no folder selected, nothing done")));
            QVERIFY(has_log(QStringLiteral("[WARN] ZAVevari Interface Controller :: regenerate "
                                           "index for current date :: no day selected, nothing "
                                           "done")));
        } else {
            // Unlike the rebuild button, these two stay enabled without a day. The click therefore
            // gets through, and the refusal must come from the controller.
            QVERIFY(prop(bar(), button, "enabled").toBool());
            click(bar(), item(bar(), button));
            const QString action = button == QLatin1String("checkButton")
                                       ? QStringLiteral("integrity check")
                                       : QStringLiteral("export");
            QVERIFY(has_log(QStringLiteral("[WARN] ZAVevari Interface Controller :: ") + action +
                            QStringLiteral(" :: no day selected, nothing done")));
        }
        // Lets queued events run, so that a dialog or an export scheduled for later would appear
        // before its absence is checked.
        QCoreApplication::processEvents();
        // Asked in two ways: the controller must hold no dialog, and no visible top-level window
        // of that type may exist.
        QVERIFY(!c->integrity_dialog());
        QVERIFY(top_levels<IntegrityDialog>().isEmpty());
        QVERIFY(!c->export_popup());
        QVERIFY(top_levels<PopupExport>().isEmpty());
        QCOMPARE(starts.count(), 0);
        QVERIFY(prop(side(), "calendar", "enabled").toBool());
        QVERIFY(!has_log(QStringLiteral("start regenerate")));
        QVERIFY(!has_log(QStringLiteral("[INFO] Integrity check :: start")));
        // The refusal itself also begins with the export prefix, but goes on with words. This
        // matches only an export line that continues with a path from the root of the file system.
        QVERIFY(!has_log(QStringLiteral("ZAVevari Interface Controller :: export :: /")));
    }

    // A tile that shows black answers Capture with nothing: no viewer, no saved picture of a
    // day or folder the operator left.
    void captureOfABlackTileOpensNoViewer_data()
    {
        QTest::addColumn<bool>("cancel");
        // Both rows end with a black tile: the first keeps the folder and changes the day, the
        // second leaves neither folder nor day.
        QTest::newRow("another day") << false;
        QTest::newRow("cancelled folder") << true;
    }
    void captureOfABlackTileOpensNoViewer()
    {
        QFETCH(bool, cancel);
        open_player();
        play_day1();
        // While the picture shows, Capture opens its viewer.
        click(bar(), item(bar(), QStringLiteral("snapshotButton")));
        // Shows that the button does open a viewer while there is a picture; otherwise finding no
        // viewer at the end would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(top_levels<AlarmViewer>().size(), 1, 5000);
        top_levels<AlarmViewer>().first()->close();
        QTRY_VERIFY_WITH_TIMEOUT(top_levels<AlarmViewer>().isEmpty(), 5000);

        if (cancel) {
            cancel_folder();
        } else {
            // Day 2 has no recording at 12:00: its camera is chosen and the tile stays black.
            click(side(), item(side(), QStringLiteral("day_16")));
            QTRY_VERIFY_WITH_TIMEOUT(settled() && controller()->selected_date() == kDay2, 20000);
            // Waiting for the camera makes sure that the tile is black for want of a recording,
            // not because no camera was chosen yet.
            QTRY_COMPARE_WITH_TIMEOUT(controller()->selected_camera(), QStringLiteral("Camera 3"),
                                      5000);
        }
        // The picture is cleared some time after the day or folder changes, so the tile is grabbed
        // only once the canvas is ending.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->canvas()->is_ending(), 5000);
        const QImage tile = m_page->canvas()->grab().toImage();
        // No tolerance: a single pixel that is not pure black, such as a remnant of the old
        // picture, fails the check.
        QCOMPARE(count_pixels(tile, [](const QColor &c) { return c != QColor(Qt::black); }), 0);

        clear_log();
        // The button is still enabled, so the click reaches the canvas. One log line shows that it
        // had no frame, the other that no viewer was opened for it.
        QVERIFY(prop(bar(), "snapshotButton", "enabled").toBool());
        click(bar(), item(bar(), QStringLiteral("snapshotButton")));
        QVERIFY(has_log(QStringLiteral("get snapshot full :: no frame currently displayed")));
        QVERIFY(has_log(QStringLiteral("snapshot :: no picture shown, no viewer")));
        QCoreApplication::processEvents();
        QVERIFY(top_levels<AlarmViewer>().isEmpty());
    }

    // The settings button of the real bar opens the popup with its bottom edge level with the
    // button's and every entry inside the window; "Vidéo 2" switches the stream.
    void streamPopupOpensInsideTheWindowFromTheBar()
    {
        open_player();
        play_day1();
        // The stream list is filled after playback starts. It must hold both streams of day 1
        // before the popup is opened.
        QTRY_COMPARE_WITH_TIMEOUT(prop(bar(), "controls", "options").toStringList(),
                                  (QStringList{QStringLiteral("1"), QStringLiteral("2")}), 10000);
        // Once the whole bar is known to lie inside the window, the checks below need to compare
        // the popup only with the bar's own area.
        const QRect inWindow(bar()->mapTo(m_window, QPoint(0, 0)), bar()->size());
        QVERIFY(m_window->rect().contains(inWindow));

        QObject *popup = bar()->rootObject()->findChild<QObject *>(QStringLiteral("streamPopup"));
        QVERIFY(popup);
        QQuickItem *scene = bar()->quickWindow()->contentItem();
        const QRectF view(QPointF(0, 0), QSizeF(bar()->size()));
        // The second opening checks that the placement also holds for a popup that was closed
        // before, and it leaves the popup open for the click on its second entry.
        for (int open = 1; open <= 2; ++open) {
            QQuickItem *button = item(bar(), QStringLiteral("settingsButton"));
            QVERIFY(button->isEnabled());
            click(bar(), button);
            QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), 5000);
            // Qt Quick shows popup content in an overlay of the window rather than under the bar's
            // root item, so the entries are searched from the scene's content item.
            QQuickItem *first = find_item(scene, QStringLiteral("stream_1"));
            QQuickItem *second = find_item(scene, QStringLiteral("stream_2"));
            QVERIFY(first && second);
            QCOMPARE(second->property("text").toString(), QStringLiteral("Vidéo 2"));
            // A popup is not an item and has no scene position of its own, so its background
            // stands for its visible rectangle.
            auto *face = popup->property("background").value<QQuickItem *>();
            QVERIFY(face);
            // Placed once its height settled, then read while the scene is drawn again and again.
            QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(scene_rect(face).bottom() - scene_rect(button).bottom()) <= 1.0, 5000);
            // Ten rounds of 20 ms, so at least 200 ms: a popup that is placed correctly once and
            // then moves in a later frame is caught.
            for (int turn = 0; turn < 10; ++turn) {
                QTest::qWait(20);
                // The measured positions go into the failure message, since a bare failed
                // condition would not show which edge was out of place.
                const QString where = QStringLiteral("open %1: entries end at %2, popup at "
                                                     "%3..%4, button bottom %5, view height %6")
                                          .arg(open)
                                          .arg(scene_rect(second).bottom())
                                          .arg(scene_rect(face).top())
                                          .arg(scene_rect(face).bottom())
                                          .arg(scene_rect(button).bottom())
                                          .arg(view.height());
                QVERIFY2(view.contains(scene_rect(first)) && view.contains(scene_rect(second)) &&
                             view.contains(scene_rect(face)),
                         qPrintable(where));
                QVERIFY2(qAbs(scene_rect(face).bottom() - scene_rect(button).bottom()) <= 1.0,
                         qPrintable(where));
            }
            // Waits until the popup is fully gone, because pressing the button during the closing
            // transition would not be a fresh opening.
            if (open == 1) {
                QMetaObject::invokeMethod(popup, "close");
                QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), 5000);
            }
        }
        QQuickItem *second = find_item(scene, QStringLiteral("stream_2"));
        // The scene of a QQuickWidget starts at the widget's top left corner, so the entry's
        // centre in the scene is also the point to click in the bar.
        QTest::mouseClick(
            bar(), Qt::LeftButton, Qt::NoModifier,
            second->mapToScene(QPointF(second->width() / 2, second->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), 5000);
        QCOMPARE(prop(bar(), "controls", "selectedOption").toString(), QStringLiteral("2"));
        QVERIFY(has_log(QStringLiteral("set video stream id to 2")));
        // The bar shows the new choice at once, but the reader takes it over later, so this last
        // value is polled.
        QTRY_COMPARE_WITH_TIMEOUT(controller()->reader()->get_stream_id(), QStringLiteral("2"),
                                  10000);
    }

    // The scanner panel's close button under the window's sheet: a dark cross on its white face.
    void scannerCloseButtonShowsItsCross()
    {
        tabs()->setCurrentIndex(0);
        // Invoked by name through the meta-object system. The method toggles: this call creates
        // the panel, and the one at the end of the slot removes it.
        QMetaObject::invokeMethod(m_window, "setup_ztscan");
        QWidget *panel = m_window->scanner_panel();
        QVERIFY(panel);
        auto *close = panel->findChild<QPushButton *>(QStringLiteral("close"));
        QVERIFY(close);
        QTRY_VERIFY_WITH_TIMEOUT(close->isVisible() && close->width() > 0, 5000);
        // The button's white face (its margin shows the dark panel), and what is drawn on it.
        const QImage pixels = window_pixels(m_window, close, close->rect());
        // Grows into the box around all bright pixels, as uniting with a null rectangle gives the
        // other one. Bright pixels at (4,4) and (23,23), for example, give a face of 20x20.
        QRect face;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                if (qGray(pixels.pixel(x, y)) > 230)
                    face |= QRect(x, y, 1, 1);
        // A minimum of 16x16 makes sure that a real button face was found and not a few stray
        // bright pixels.
        QVERIFY2(face.width() >= 16 && face.height() >= 16,
                 qPrintable(QStringLiteral("%1x%2").arg(face.width()).arg(face.height())));
        // One pixel is cut from each side, so that the blend between the white face and the dark
        // panel is not counted as part of the cross.
        const int dark = count_pixels(pixels.copy(face.adjusted(1, 1, -1, -1)),
                                      [](const QColor &c) { return qGray(c.rgb()) < 150; });
        QVERIFY2(dark >= 12, qPrintable(QString::number(dark)));
        QMetaObject::invokeMethod(m_window, "setup_ztscan");
        QVERIFY(!m_window->scanner_panel());
    }

    // A failed download turns the failure tab red inside the main window's tab widget.
    void failureTabIsRedInTheMainTabs()
    {
        TestHttpServer server;
        const QByteArray body(2000, 'b');
        // The answer is a regular 200 whose digest, 64 times the letter e, does not belong to the
        // 2000 bytes sent. The download therefore fails on its content and not on the HTTP status.
        TestReply reply = TestReply::text(body, 200, "application/octet-stream");
        reply.headers.append({"Content-Digest", "sha-256=" + QByteArray(64, 'e')});
        server.route(QStringLiteral("/bad"), reply);
        QVERIFY(server.listen());
        QTemporaryDir target;
        DownloadFileRecord record;
        record.set_file_name(QStringLiteral("file_1.ztvideo"));
        record.set_file_size(QStringLiteral("10"));
        record.set_file_url(server.url(QStringLiteral("/bad?x=1")).toString());
        record.set_register_path(target.filePath(record.file_name()));
        auto *row = new DownloadMultiItems_Presentation({record}, target.path());
        row->set_type(QStringLiteral("multi"));
        m_window->display_download_details(row);
        auto *page = dynamic_cast<Centralwidget_ztdownload *>(tabs()->download_tab());
        QVERIFY(page && page->presentation);
        // The tab must be in front, because the colours are read from what the window shows.
        QCOMPARE(tabs()->currentWidget(), page);
        Download_presentation *downloads = page->presentation;
        QTRY_COMPARE_WITH_TIMEOUT(downloads->failures().size(), 1, 15000);
        QTabBar *resultTabs = downloads->tabWidget()->tabBar();
        QCOMPARE(resultTabs->tabText(1), QStringLiteral("Echoués (1)"));
        // Strong red with little green and blue: (200,30,30) passes, while white fails on green
        // and black fails on red.
        const auto reddish = [](const QColor &c) {
            return c.red() > 150 && c.green() < 90 && c.blue() < 90;
        };
        // The tab is repainted after the failure has been counted, so its colour is polled. More
        // than 5 pixels are asked for, since the red may cover only the thin strokes of the text.
        QTRY_VERIFY_WITH_TIMEOUT(
            count_pixels(window_pixels(m_window, resultTabs, resultTabs->tabRect(1)), reddish) > 5,
            5000);
        // The neighbouring result tab must stay without red, so the colour marks the failure tab
        // alone and not the whole bar.
        QCOMPARE(count_pixels(window_pixels(m_window, resultTabs, resultTabs->tabRect(0)), reddish),
                 0);
        // The window's own tabs keep their white text.
        QTabBar *mainTabs = tabs()->tabBar();
        // The result tabs sit inside the main tab widget, so this checks that their colour does
        // not spread to the outer tab bar.
        QCOMPARE(count_pixels(
                     window_pixels(m_window, mainTabs, mainTabs->tabRect(tabs()->indexOf(page))),
                     reddish),
                 0);
        // Closed here because cleanup closes only player tabs.
        tabs()->closeTab(tabs()->indexOf(page));
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // Comes before the platform is chosen, because its result decides between xcb and offscreen.
    g_display = kestrova_test::start_x_display(QStringLiteral("1920x1080x24"));
    qputenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen");
    // Chromium, on which Qt WebEngine is built, refuses to start with its sandbox when run as
    // root.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Draws Qt Quick scenes without OpenGL, so the pixels do not depend on a graphics driver.
    qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Http_singleton::instance()->set_log_level(1);
    // Kept outside the block below, whose end destroys the test and the application. They must be
    // gone before the display stops, because an xcb application cannot go on without its X server.
    int result = 0;
    {
        QByteArrayList args = {argv[0], "--disable_autoupdate"};
        std::vector<char *> app_argv;
        for (QByteArray &a : args)
            app_argv.push_back(a.data());
        int app_argc = int(app_argv.size());
        BrowserApplication app(app_argc, app_argv.data());
        MaximisedWindowTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_maximisedwindow.moc"
