/*
 * Drives a real player page in a shown window and checks its layout, folding, playback, capture,
 * stream choice and teardown. One set of short recordings is written to a temporary folder before
 * the tests; most playing tests load it through play_day and then poll the canvas and the QML
 * items, because pictures and animations arrive through the event loop. Each test builds its own
 * tab, so the recordings, the log and the application-wide widgets are what they share. The log is
 * emptied before a test and the QML faults are checked after it.
 */
#include "media/canvas.h"
#include "player/alarmviewer.h"
#include "player/appinfo.h"
#include "player/previewpopup.h"
#include "player/zavevariinferfacecontroller.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "tests/player/page_support.h"
#include "tests/support/widget_suite.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

using namespace playback_test;
using namespace page_test;

namespace {

// Folder under the temporary directory that holds the shared recordings. The two-stream test
// writes to a different folder, so its files never mix with these.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");

// The clip is built on the first call and reused from then on. initTestCase makes that first call
// and checks validity, so the tests can use it unchecked.
const TestClip &clip()
{
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 25, 160, 120, 5);
    return c;
}

// The date must agree with the "2024-03-15" and "20240315120000" strings given to the controller;
// at(12, 0) is the moment playback starts from. Change them together.
QDateTime at(int h, int m)
{
    return QDateTime(QDate(2024, 3, 15), QTime(h, m));
}

// Viewers are looked up among the application's top-level widgets, so one left behind by an
// earlier test would be counted too.
QList<AlarmViewer *> viewers()
{
    QList<AlarmViewer *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *viewer = qobject_cast<AlarmViewer *>(w))
            found.append(viewer);
    return found;
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase first and init and
// cleanup around each test. A failed check in initTestCase skips the tests.
class TestPlayerPage : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_root;
    // Filled once by initTestCase in time order, 12:00 to 12:03, and only read afterwards.
    QList<QFileInfo> m_video;

    // The page's controller on the written day, camera 3 playing from 12:00.
    void play_day(ZAVevariInferfaceController *c)
    {
        // Key 3 is the camera number the recording paths were built with, and the name must be the
        // same text that is selected below.
        c->set_camera_names({{3, QStringLiteral("Entrée")}});
        c->set_day_lists(m_video, {});
        c->set_selected_date(QStringLiteral("2024-03-15"));
        c->set_selected_camera(QStringLiteral("Entrée"));
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240315120000"));
    }

    // The side width asked, the rest of the page's width beside the fixed handle.
    static QList<int> sizes(const PlayerTab &t, int side)
    {
        // With a 1600-pixel page and a side of 350, the other pane is 1250 less the handle width.
        // The page width is read at the call, so a polled comparison follows a layout that is
        // still settling.
        return {side, t.page->width() - side - t.page->splitter()->handleWidth()};
    }

private slots:
    void initTestCase()
    {
        set_up_page_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        m_root = m_dir.filePath(kRoot);
        // Four consecutive minutes, one recording per minute, so playback can run on past the
        // first file.
        for (int minute = 0; minute < 4; ++minute) {
            const QString path = recording_data_path(m_root, 3, at(12, minute));
            // Checked before the path is appended, so the list never names a file that failed to
            // write.
            QVERIFY(write_recording_pair(path, track(clip(), QStringLiteral("h264")), at(12, minute),
                                         40));
            m_video.append(QFileInfo(path));
        }
    }
    void init() { clear_log(); }
    // Runs after the test function has returned and its local tab is destroyed, so faults raised
    // while the page is torn down also fail the test.
    void cleanup() { QVERIFY2(qml_faults().isEmpty(), qPrintable(qml_faults().join('\n'))); }

    void buildsBothViewsAroundTheTile()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        ZT_Player_qmlpresentation *page = t.page;

        // Ready is checked first because a view that failed to load has no root object, and the
        // name checks below would dereference null.
        QCOMPARE(page->side_view()->status(), QQuickWidget::Ready);
        QCOMPARE(page->timeline_view()->status(), QQuickWidget::Ready);
        QCOMPARE(page->side_view()->rootObject()->objectName(), QStringLiteral("sidePanel"));
        QCOMPARE(page->timeline_view()->rootObject()->objectName(),
                 QStringLiteral("timelineView"));
        // One engine serves both views, so a property set on its root context is visible to the
        // side panel and the timeline alike.
        QCOMPARE(page->side_view()->engine(), page->engine());
        QCOMPARE(page->timeline_view()->engine(), page->engine());
        QQmlContext *root = page->engine()->rootContext();
        // Two names lead to the same controller object; QML may use either.
        for (const char *name : {"videoController", "videoWidget"})
            QCOMPARE(root->contextProperty(QString::fromLatin1(name)).value<QObject *>(),
                     page->controller());
        QCOMPARE(root->contextProperty(QStringLiteral("previewPopup")).value<QObject *>(),
                 static_cast<QObject *>(page->preview_popup()));
        QCOMPARE(root->contextProperty(QStringLiteral("AppInfo")).value<QObject *>(),
                 static_cast<QObject *>(page->app_info()));
        QVERIFY(root->contextProperty(QStringLiteral("ZTFolderDialogController")).value<QObject *>());
        QCOMPARE(root->contextProperty(QStringLiteral("mainWindow")).value<QObject *>(),
                 static_cast<QObject *>(page));

        // The tile above a fixed 250-pixel timeline view, the side view beside them.
        QCOMPARE(page->timeline_view()->height(), 250);
        QVERIFY(page->canvas()->height() > 250);
        // The canvas ends exactly where the timeline starts, with no gap or overlap.
        QCOMPARE(page->canvas()->y() + page->canvas()->height(), page->timeline_view()->y());
        QCOMPARE(page->splitter()->count(), 2);
        QCOMPARE(page->splitter()->widget(0), page->side_view());
        // QSplitter keeps a hidden handle at index 0, so the border between the two panes is
        // handle 1.
        QVERIFY(!page->splitter()->handle(1)->isEnabled());
        QVERIFY(!page->splitter()->isCollapsible(0));
        QVERIFY(!page->splitter()->isCollapsible(1));
        // 350 is the unfolded side width; folding brings it to 100 and unfolding must return to
        // this value.
        QCOMPARE(page->splitter()->sizes().first(), 350);
        QVERIFY(page->canvas()->is_player_mode());
        QVERIFY(page->canvas()->is_zoom());
        QVERIFY(page->canvas()->is_aspect_ratio());
        QVERIFY(!page->canvas()->is_fullscreen_enable());

        // Nothing chosen yet.
        QQuickWidget *side = page->side_view();
        QCOMPARE(prop(side, "homePanel", "buttonText").toString(),
                 QStringLiteral("Aucun dossier sélectionné"));
        QCOMPARE(prop(side, "regenerateButton", "enabled").toBool(), false);
        QCOMPARE(prop(side, "cameraSelector", "count").toInt(), 0);
        QCOMPARE(prop(side, "cameraText", "text").toString(), QStringLiteral("Aucune caméra"));
        QCOMPARE(prop(side, "cameraCombo", "enabled").toBool(), false);
        QCOMPARE(prop(side, "sidePanel", "currentTab").toInt(), 0);
        QVERIFY(prop(side, "tabContainer", "visible").toBool());
    }

    void foldsAndUnfoldsTheSidePanel()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *side = t.page->side_view();
        // The page fills the tab's width, which makes the sums in sizes start from 1600.
        QCOMPARE(t.page->width(), 1600);

        click(side, item(side, QStringLiteral("foldButton")));
        // Folding is not finished when the click returns, so the sizes are polled.
        QTRY_COMPARE_WITH_TIMEOUT(t.page->splitter()->sizes(), sizes(t, 100), 3000);
        QCOMPARE(prop(side, "sidePanel", "panelOpen").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(prop(side, "foldedColumn", "visible").toBool(), 3000);
        QVERIFY(!prop(side, "tabContainer", "visible").toBool());

        // The folded alarm button opens the panel on the alarms tab.
        QTRY_VERIFY_WITH_TIMEOUT(item(side, QStringLiteral("alarmTabButtonFolded"))->width() > 0,
                                 3000);
        click(side, item(side, QStringLiteral("alarmTabButtonFolded")));
        QTRY_COMPARE_WITH_TIMEOUT(t.page->splitter()->sizes(), sizes(t, 350), 3000);
        QVERIFY(prop(side, "sidePanel", "panelOpen").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(prop(side, "sidePanel", "currentTab").toInt(), 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(prop(side, "alarmsPanel", "visible").toBool(), 3000);
        QVERIFY(!prop(side, "homePanel", "visible").toBool());

        // Folding selects the home tab again; hiding and showing the tab in one turn keeps it.
        click(side, item(side, QStringLiteral("foldButton")));
        QTRY_COMPARE_WITH_TIMEOUT(t.page->splitter()->sizes(), sizes(t, 100), 3000);
        // Tab 1 was current before the fold, so 0 here shows the reset and not just the starting
        // value.
        QCOMPARE(prop(side, "sidePanel", "currentTab").toInt(), 0);
        // No events run between hide and show. The width must still be 100 once the window is
        // exposed, hence a plain comparison without polling.
        t.tab->hide();
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QCOMPARE(t.page->splitter()->sizes(), sizes(t, 100));
    }

    void theBorderCannotBeDragged()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QSplitterHandle *handle = t.page->splitter()->handle(1);
        const QList<int> before = t.page->splitter()->sizes();
        const QPoint middle(handle->width() / 2, handle->height() / 2);
        // The events go straight to the handle. QWidget ignores mouse events while disabled, so
        // the sizes must equal the earlier ones exactly.
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, middle);
        QTest::mouseMove(handle, middle + QPoint(300, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, middle + QPoint(300, 0));
        QCOMPARE(t.page->splitter()->sizes(), before);
        QCOMPARE(t.page->timeline_view()->height(), 250);
        // Shrinking from 900 to 400 takes the height from the canvas: the timeline keeps its 250
        // pixels and at most 150 remain above it.
        t.tab->resize(1600, 400);
        QTRY_COMPARE_WITH_TIMEOUT(t.page->height(), 400, 3000);
        QCOMPARE(t.page->timeline_view()->height(), 250);
    }

    void framesReachTheTile()
    {
        PlayerTab t;
        t.tab->resize(1280, 800);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        play_day(t.page->controller());
        QTRY_VERIFY_WITH_TIMEOUT(t.page->canvas()->is_first_frame_shown(), 10000);
        // Playback moves on between polls, so the prefix accepts any time from 12:00:00 to
        // 12:00:09.
        QTRY_VERIFY_WITH_TIMEOUT(
            t.page->canvas()->get_timestamp().startsWith(QStringLiteral("2024-03-15 12:00:0")),
            5000);
        QVERIFY(!t.page->canvas()->current_image().isNull());
        // 160 is the clip's own width, so the canvas keeps the decoded picture and not one scaled
        // to the tile.
        QCOMPARE(t.page->canvas()->current_image().width(), 160);
    }

    // The operator closes the tab while a day plays fast, many times: no picture reaches a
    // deleted tile and nothing stays behind.
    void closingWhilePlayingFastIsClean()
    {
        // The singleton outlives the tabs, so the count is compared with its value at the start
        // and not with zero.
        const int before = Http_singleton::instance()->get_display_count();
        for (int round = 0; round < 5; ++round) {
            // Created on the heap so that the deletion happens at a chosen point, while playback
            // is still feeding the canvas.
            auto *t = new PlayerTab();
            t->tab->resize(1280, 800);
            t->tab->show();
            QVERIFY(QTest::qWaitForWindowExposed(t->tab));
            // A QPointer turns null when the canvas is destroyed, which is how the check after the
            // delete can tell.
            QPointer<Canvas> canvas = t->page->canvas();
            play_day(t->page->controller());
            t->page->controller()->set_playback_rate(8);
            QTRY_VERIFY_WITH_TIMEOUT(canvas->is_first_frame_shown(), 10000);
            // Pictures are queued when the tab goes.
            t->tab->close_tool();
            // Closing hides the page but does not delete it; the page is still read here and goes
            // with the delete below.
            QVERIFY(!t->page->isVisible());
            delete t;
            QVERIFY(canvas.isNull());
            // Deliver what is still queued now, so that a call reaching a deleted object fails in
            // this round and not in a later test.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCOMPARE(Http_singleton::instance()->get_display_count(), before);
        QVERIFY(has_log(QStringLiteral("[INFO] Zavevari Presentation :: destroy")));
    }

    void captureShowsTheTilesPicture()
    {
        PlayerTab t;
        t.tab->resize(1280, 800);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        ZAVevariInferfaceController *c = t.page->controller();
        // A box ("Cannot load …") is answered and counted.
        QStringList boxes;
        // A modal box runs its own event loop and would hold up the test. The timer keeps firing
        // inside that loop, notes the text and closes the box.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        answer.start(10);
        // Before the first picture no viewer opens.
        c->snapshot_full_button();
        QVERIFY(boxes.isEmpty());
        QVERIFY(viewers().isEmpty());
        QVERIFY(has_log(QStringLiteral("snapshot :: no picture shown, no viewer")));

        play_day(c);
        Canvas *canvas = t.page->canvas();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->is_first_frame_shown(), 10000);
        QQuickWidget *bar = t.page->timeline_view();
        QTRY_VERIFY_WITH_TIMEOUT(prop(bar, "snapshotButton", "enabled").toBool(), 5000);
        // Paused so that the picture on the canvas stays the same between the click and the
        // comparison.
        c->pause_button();
        QCOMPARE(c->play_state(), 2);
        // Drops the lines of the refused snapshot above, so the log check after the click concerns
        // this capture alone.
        clear_log();
        click(bar, item(bar, QStringLiteral("snapshotButton")));
        // Both images are converted to the same format because QImage equality fails on differing
        // formats even when the pixels match.
        const QImage shown = canvas->current_image().convertToFormat(QImage::Format_RGB32);
        const QList<AlarmViewer *> opened = viewers();
        QCOMPARE(opened.size(), 1);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        QVERIFY(!has_log(QStringLiteral("no frame currently displayed")));
        const QImage captured = opened.first()->picture_label()->pixmap().toImage().convertToFormat(
            QImage::Format_RGB32);
        QCOMPARE(captured.size(), QSize(160, 120));
        QCOMPARE(captured, shown);
        // The viewers are separate windows that closing the tab is not relied on to remove;
        // deleting them keeps later lookups at zero.
        for (AlarmViewer *viewer : opened)
            delete viewer;
    }

    void streamChoiceOffersEveryStream()
    {
        // Stream 1 at 160x120 and stream 2 at 320x240 in the same files.
        static const TestClip big = make_test_clip(QStringLiteral("h264"), 25, 320, 240, 5);
        QVERIFY(big.isValid());
        const QString root = m_dir.filePath(QStringLiteral("orvane_0011-2233-4455-6677"));
        QList<QFileInfo> video;
        for (int minute = 0; minute < 2; ++minute) {
            QList<RecordingTrack> tracks = track(clip(), QStringLiteral("h264"));
            // The second track is added to the same list, so one recording pair carries both
            // sizes.
            tracks += track(big, QStringLiteral("h264"), QStringLiteral("video2"));
            const QString path = recording_data_path(root, 3, at(12, minute));
            QVERIFY(write_recording_pair(path, tracks, at(12, minute), 40));
            video.append(QFileInfo(path));
        }
        PlayerTab t;
        t.tab->resize(1280, 800);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        ZAVevariInferfaceController *c = t.page->controller();
        // The same steps as play_day, but with this test's own files in place of the shared list.
        c->set_camera_names({{3, QStringLiteral("Entrée")}});
        c->set_day_lists(video, {});
        c->set_selected_date(QStringLiteral("2024-03-15"));
        c->set_selected_camera(QStringLiteral("Entrée"));
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240315120000"));
        Canvas *canvas = t.page->canvas();
        QQuickWidget *bar = t.page->timeline_view();
        QQuickItem *controls = item(bar, QStringLiteral("controls"));
        QVERIFY(controls);
        const QStringList both = {QStringLiteral("1"), QStringLiteral("2")};
        // The picture width tells the streams apart: 160 means stream 1, which plays before
        // anything is chosen.
        QTRY_COMPARE_WITH_TIMEOUT(canvas->current_image().width(), 160, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(controls->property("options").toStringList(), both, 5000);
        // Chosen in the bar's popup: stream 2 is shown and 1 is still offered, and back.
        for (int stream : {2, 1}) {
            // Functions written in QML take their arguments as QVariant, so the number has to be
            // passed as one.
            QMetaObject::invokeMethod(controls, "chooseStream", Q_ARG(QVariant, stream));
            // Choosing 2 must bring the width to 320, then choosing 1 must bring it back to 160.
            // The return trip shows that a switch does not drop the stream it left.
            QTRY_COMPARE_WITH_TIMEOUT(canvas->current_image().width(), stream == 2 ? 320 : 160,
                                      10000);
            QTRY_COMPARE_WITH_TIMEOUT(controls->property("options").toStringList(), both, 5000);
            // The controller's list must agree with the options the bar offers.
            QCOMPARE(c->get_videostreams_list(), both);
        }
    }

    // The container is built directly, without the helper that gives it a page. Closing must cope
    // with the null page pointer and must not create a page on the way.
    void aContainerWithoutPageClosesNothing()
    {
        Centralwidget_zavevari tab;
        QCOMPARE(tab.tool_kind(), ToolTabPage::Kind::Player);
        QCOMPARE(tab.running_downloads(), 0);
        tab.close_tool();
        QVERIFY(tab.m_qml_page == nullptr);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TestPlayerPage>(argc, argv);
}
#include "tst_playerpage.moc"
