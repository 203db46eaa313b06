// Player page: time from the player action to both views ready, from a folder choice to the
// first picture on the tile, then open and close cycles with a day playing, printing resident
// memory, threads and live objects after each.
//
//   bench_player_page [--cycles N]   (20 by default)

#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "media/canvas.h"
#include "media/recordingdecoder.h"
#include "platform/process_figures.h"
#include "player/centralwidget_zavevari.h"
#include "player/zavevariinferfacecontroller.h"
#include "player/zt_player_qmlpresentation.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/recording_writer.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>

// Qt's object hooks (exported by QtCore for debugging tools): indexes 3 and 4 are called for
// every QObject made and destroyed.
extern Q_DECL_IMPORT quintptr qtHookData[];

namespace {

// Opens the player page in a real window, first to time it and then over and over to see what
// stays behind after closing. Tab builds and tears down one page, and settled tells when a folder
// choice has come to rest, polled by wait_for while events are handled. The first run loads the
// types and builds the day index, so the second can be timed without them. Object counting is
// hooked in only after the timings, and each cycle is compared with figures taken just before the
// first one. The counter is atomic because objects may be made and destroyed on several threads.
std::atomic<int> g_objects{0};
// Called from inside the QObject constructor, before any derived part exists, so it must not use
// the object. It must not create a QObject either, or it would call itself.
void object_added(QObject *)
{
    g_objects.fetch_add(1);
}
void object_removed(QObject *)
{
    g_objects.fetch_sub(1);
}

// Linux lists one folder per thread here, the main thread included. Where /proc is absent the
// result is 0.
int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

bool encrypt_to(const QString &path, const QByteArray &plain)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The first 32 bytes of the key text and the first 16 of the IV text become 64 and 32 hex
    // digits, the form handed to the helper.
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

struct Tab
{
    Centralwidget_zavevari *tab = new Centralwidget_zavevari();
    ZT_Player_qmlpresentation *page = nullptr;
    Tab()
    {
        auto *layout = new QHBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        page = new ZT_Player_qmlpresentation();
        // Adding the page to the layout makes the tab its parent, so deleting the tab deletes the
        // page as well.
        layout->addWidget(page);
        tab->m_qml_page = page;
        tab->resize(1400, 900);
        tab->show();
    }
    ~Tab()
    {
        // Closes the tool while the page and its views still exist; the delete that follows takes
        // them all.
        tab->close_tool();
        delete tab;
    }
};

bool wait_for(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QQuickItem *find(QQuickWidget *view, const char *name)
{
    // Null while the view has no root item, as before its QML has loaded, and null when no item
    // below the root has that object name.
    return view->rootObject() ? view->rootObject()->findChild<QQuickItem *>(QLatin1String(name))
                              : nullptr;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_player_page: %s\n", what);
    return 1;
}

int camera_count(Tab &t)
{
    QQuickItem *selector = find(t.page->side_view(), "cameraSelector");
    // A missing selector counts as no cameras, so a caller that polls simply goes on waiting.
    return selector ? selector->property("count").toInt() : 0;
}

// A camera chosen over a current day index, nothing pending.
bool settled(Tab &t)
{
    QQuickItem *home = find(t.page->side_view(), "homePanel");
    QQuickItem *calendar = find(t.page->side_view(), "calendar");
    // All the conditions are needed: cameras can be listed from a stale answer while the index is
    // still being rebuilt. Each pointer is tested before its property is read, so this can be
    // called before the items exist.
    return camera_count(t) > 0 && home && !home->property("indexing").toBool() && calendar &&
           calendar->property("enabled").toBool() &&
           !t.page->controller()->day_video_files().isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    int cycles = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--cycles") == 0)
            cycles = std::max(1, atoi(argv[i + 1]));
    kestrova_test::isolate_home();
    // Both variables must be set before the QApplication and the first Quick view are created.
    // Values already present win, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    install_media_recording_support();
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        Http_singleton::instance()->set_log_level(1);
    // Drops Qt's own messages, which would mix with the results. Failures still show because
    // fail() writes to stderr directly.
    if (!qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // A day of camera 3, ten minutes.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("orvane_00aa-11bb-22cc-33dd"));
    const TestClip clip = make_test_clip(QStringLiteral("h264"), 50, 320, 240, 10);
    if (!clip.isValid()) {
        std::fprintf(stderr, "ffmpeg clip: %s\n", qPrintable(clip.error));
        return 1;
    }
    const QDate day(2024, 3, 15);
    for (int m = 0; m < 10; ++m) {
        const QDateTime start(day, QTime(12, m));
        RecordingTrack track;
        track.clip = &clip;
        write_recording_pair(recording_data_path(root, 3, start), {track}, start, 40);
    }
    // This path spells out the day and the 12:00:00 folder by hand, so it must follow any change
    // to the dates above.
    encrypt_to(root + QStringLiteral("/2024-03-15/120000/3_cam.ztnfo"),
               R"({"cam_id":3,"cam_name":"Entrée"})");

    // The first page pays for the engine's first type loads: measured apart.
    QElapsedTimer clock;
    double firstViewsMs = 0;
    double viewsMs = 0;
    double pictureMs = 0;
    for (int run = 0; run < 2; ++run) {
        // Started before the Tab is built, so the figure covers construction, loading and the wait
        // until the window is exposed.
        clock.start();
        Tab t;
        if (!QTest::qWaitForWindowExposed(t.tab))
            return fail("the page's window never showed");
        const double views = clock.nsecsElapsed() / 1e6;
        (run == 0 ? firstViewsMs : viewsMs) = views;
        if (run == 0) {
            // The folder's first query rebuilds its day index: done before measuring.
            QMetaObject::invokeMethod(find(t.page->side_view(), "homePanel"), "selectFolder",
                                      Q_ARG(QVariant, root));
            if (!wait_for([&] { return settled(t); }, 60000))
                return fail("the first folder choice never settled");
        } else {
            // The folder choice as the home panel makes it, then a click on the bar at 12:00.
            clock.start();
            QMetaObject::invokeMethod(find(t.page->side_view(), "homePanel"), "selectFolder",
                                      Q_ARG(QVariant, root));
            if (!wait_for([&] { return settled(t); }, 30000))
                return fail("no camera after the folder choice");
            // Milliseconds since midnight: 12 * 3600 * 1000 = 43200000, the start of the first
            // recorded minute.
            t.page->controller()->set_ztstream_reader_read_timestamp(QStringLiteral("43200000"));
            if (!wait_for([&] { return t.page->canvas()->is_first_frame_shown(); }, 30000))
                return fail("no picture on the tile");
            pictureMs = clock.nsecsElapsed() / 1e6;
        }
    }
    std::printf("views ready: first page %.1f ms, next page %.1f ms (target < 400 ms)\n",
                firstViewsMs, viewsMs);
    std::printf("folder choice to first picture: %.1f ms (target < 500 ms)\n", pictureMs);

    // From here on the counter follows changes only. Objects already alive are not in it, so it
    // starts near 0 and would go below 0 if older ones were destroyed.
    qtHookData[3] = reinterpret_cast<quintptr>(&object_added);
    qtHookData[4] = reinterpret_cast<quintptr>(&object_removed);
    QCoreApplication::processEvents();
    const qint64 rss0 = platform::read_resident_bytes();
    const int threads0 = thread_count();
    const int objects0 = g_objects.load();
    std::printf("start: rss %.1f MB, threads %d, objects %+d\n", rss0 / 1048576.0, threads0, 0);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        {
            // The inner block destroys the tab before the figures are read. The page is closed
            // with playback started, which makes the teardown deal with a working reader.
            Tab t;
            if (!QTest::qWaitForWindowExposed(t.tab))
                return fail("the page's window never showed");
            QMetaObject::invokeMethod(find(t.page->side_view(), "homePanel"), "selectFolder",
                                      Q_ARG(QVariant, root));
            wait_for([&] { return settled(t); }, 30000);
            t.page->controller()->set_ztstream_reader_read_timestamp(QStringLiteral("43200000"));
            t.page->controller()->set_playback_rate(8);
            wait_for([&] { return t.page->canvas()->is_first_frame_shown(); }, 30000);
            QTest::qWait(300);
        }
        // processEvents alone does not carry out deleteLater requests, so they are sent by type
        // first. Otherwise objects already due for deletion would be counted as left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Differences are against the figures before cycle 1. Steady values over the cycles matter
        // more than the first step, which can include caches filled once.
        std::printf("cycle %2d: rss %.1f MB (%+.1f), threads %d, objects %+d\n", cycle,
                    platform::read_resident_bytes() / 1048576.0,
                    (platform::read_resident_bytes() - rss0) / 1048576.0, thread_count(),
                    g_objects.load() - objects0);
    }
    // Unhooked before main returns, so the teardown of the application is not counted.
    qtHookData[3] = 0;
    qtHookData[4] = 0;
    return 0;
}
