// The camera strip against a device fixture over HTTPS: the camera list, live strip tiles reading
// the device's streams, window size and flags from the stored choices, the keep-alive, the page
// lookup of a double-clicked tile, the close that stores the rectangle, and the dialog that stores
// the choices.

#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/settings.h"
#include "media/bandeau_display.h"
#include "media/bandeauconfig.h"
#include "media/canvas.h"
#include "tests/media/display_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Opens the camera strip against a local HTTPS server that plays the device, then compares its
// window, tiles, requests, stored settings and log lines. A test first sets the camera list reply
// and the stored places, then builds the strip, which asks for the list and opens a window, or the
// settings dialog when no places are stored. The fixture servers, the settings directory and the
// log capture are shared by all tests. Before each test the log is emptied and the places are
// reset, and after it no tile widget may be left. The program has its own main because an X
// display must be chosen before the application object exists.
constexpr int kWaitMs = 10000;
// Set in main: true when the X display came up and the tests run on xcb, false when they fall back
// to the offscreen platform.
bool g_display = false;
// Time stamp of the first frame in the fixture stream; later frames count up from it.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
// A fixed text that is easy to search for, so tests can check both that it reaches the server and
// that it stays out of the log.
const QString kSession = QStringLiteral("S3ss10nKey");
const QString kUser = QStringLiteral("operator");

// Builds one camera with two streams of the same size and a MOBILE profile. The profile names
// "proxyvideo2" while the stream is called "video2", so picking it needs the prefix dropped. Name
// and size go in unescaped and must not contain quotes.
QByteArray camera_json(int id, int connected, const QString &name, const QString &size = "640x360")
{
    return QStringLiteral(
               R"({"camera_id":%1,"camera_isconnected":%2,"camera_name":"%3",)"
               R"("camera_videostreams":[{"video_stream_id":"video1","video_stream_codec":"H.264",)"
               R"("video_stream_codec_size":"%4"},{"video_stream_id":"video2",)"
               R"("video_stream_codec":"H.264","video_stream_codec_size":"%4"}],)"
               R"("camera_videoprofiles":[{"video_profile_id":"MOBILE",)"
               R"("video_stream_id":"proxyvideo2","video_stream_fps":12}]})")
        .arg(id)
        .arg(connected)
        .arg(name, size)
        .toUtf8();
}

// Joins the cameras with commas, with none before the first. An empty list gives {"cameras":[]}.
QByteArray camera_list(const QList<QByteArray> &cameras)
{
    QByteArray out = "{\"cameras\":[";
    for (int i = 0; i < cameras.size(); ++i)
        out += (i ? "," : "") + cameras.at(i);
    return out + "]}";
}

// Stores the choices a strip reads when it is built, so it has to run before the strip is created.
// Place n gets the n-th id, and the number of ids becomes the number of places.
void store_places(const QString &key, const QList<int> &ids, int orientation, int quality = 0,
                  int top = 1, int motion = 0)
{
    Settings settings;
    for (int n = 0; n < ids.size(); ++n)
        settings.set_bandeau_camera(key, n, QStringLiteral("cam"), QString::number(ids.at(n)), n);
    settings.set_bandeau_config(key, int(ids.size()), orientation, quality, top, 1, motion);
    // Width and height of -1 stand for no saved size, so the strip uses its default one. A test
    // that wants a rectangle must store it after this call.
    settings.set_bandeau_geometry(key, 0, 0, -1, -1);
}

// Counts the tile widgets alive in the whole process, hidden and parentless ones included, so a
// tile that lost its window is still found.
int live_canvases()
{
    int count = 0;
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<Canvas *>(w))
            ++count;
    return count;
}

// Counts the queued calls that reach a tile's display thread: every run of its stream reader
// ends with one (the reader thread's end), so over a quiet spell they count the attempts.
class QueuedCallCounter : public QObject
{
public:
    // A plain number without a lock: Qt runs an event filter in the thread of the object it
    // watches, and both have to live in the same thread.
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // MetaCall is the event in which Qt delivers a queued signal or slot call.
        if (event->type() == QEvent::MetaCall)
            ++count;
        // The base class answers false, so the event still reaches its target and the counting
        // changes nothing.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Two HTTPS servers share one authority: the first plays the device, the second is merely another
// address for a redirect to point at. Both are held by pointer so that they can be closed before
// the trust override is removed.
class tst_bandeau : public QObject
{
    Q_OBJECT

private:
    // Holds the settings the tests write, which keeps them apart from the user's own.
    QTemporaryDir m_config;
    TestCert m_ca;
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<TestHttpServer> m_other;

    QString server() const { return m_server->baseUrl(); }
    // Settings are stored per server and user, as the base URL, a hyphen and the user name. It has
    // to equal the key the strip builds for itself, or the stored choices are not found.
    QString key() const { return server() + QLatin1Char('-') + kUser; }

    // The strip asks for this path as soon as it is built, so the reply is set before the
    // constructor runs.
    void set_cameras(const QByteArray &json)
    {
        m_server->route(QStringLiteral("/ctrl/cameras"), TestReply::json(json));
    }

    // Builds a strip on the main server and runs the event loop until its window exists, since the
    // window follows the camera list reply. It gives null after the time limit, and also when no
    // places are stored, because then the dialog opens instead.
    std::unique_ptr<Bandeau_display> open_strip(QWidget *main = nullptr,
                                                Bandeau_display::WindowMaker maker = {})
    {
        auto strip = std::make_unique<Bandeau_display>(kSession, kUser, server(), main, maker);
        if (!QTest::qWaitFor([&] { return strip->has_window(); }, kWaitMs))
            return nullptr;
        return strip;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Set before the first Settings object is used. The path ends with a slash because other
        // names are appended to it.
        Http_singleton::instance()->set_external_path(m_config.path() + QLatin1Char('/'));
        QDir(m_config.path()).mkpath(QStringLiteral("external"));
        display_log::install();
        m_ca = CertFactory::makeCa(QStringLiteral("Strip Test CA"));
        // Without this the strip would refuse the fixture servers, whose certificates are signed
        // by an authority made a moment ago.
        builtin_ca::set_test_override(m_ca.certPem);
        m_clip = make_test_clip(QStringLiteral("h264"), 10, 640, 360, 5);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        // Fifty frames 40 ms apart make two seconds at 25 frames per second. The clip's packets
        // repeat when they run out: with 10 packets, part 13 carries packet 3 and the time stamp
        // 520 ms.
        for (int i = 0; i < 50; ++i) {
            const int k = i % m_clip.packets.size();
            // Packet and key flag are taken with the same index, so a frame is never announced as
            // a key frame when it is not.
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_server = std::make_unique<TestHttpServer>();
        m_server->setTlsCertificate(CertFactory::makeServer(m_ca));
        TestReply stream = TestReply::multipart(parts, 40, true);
        // The connection stays open after the last frame, so a tile does not see an end and
        // reconnect in the middle of a test.
        stream.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/cgi-bin/camera"), stream);
        m_server->route(QStringLiteral("/ctrl/auth/usersession"), TestReply::json("{}"));
        m_server->route(QStringLiteral("/view_k.php"), TestReply::text("page"));
        QVERIFY(m_server->listen(true));
        m_other = std::make_unique<TestHttpServer>();
        // Signed by the same authority as the device, so a redirect here is turned down for its
        // address and not for its certificate.
        m_other->setTlsCertificate(CertFactory::makeServer(m_ca));
        m_other->route(QStringLiteral("/view_k.php"), TestReply::text("elsewhere"));
        QVERIFY(m_other->listen(true));
    }

    void cleanupTestCase()
    {
        // The servers go first, while the trust override and the log capture are still in place.
        m_server.reset();
        m_other.reset();
        builtin_ca::set_test_override(QByteArray());
        display_log::uninstall();
    }

    void init()
    {
        display_log::clear();
        // Zero places is the starting point: a test that wants a window stores its own, and the
        // dialog test relies on finding none. The saved rectangle is not reset here.
        Settings().set_bandeau_config(key(), 0, 0, 0, 1, 1, 0);
    }

    // Tiles are deleted through the event loop, so the count is polled. A tile that is never
    // released fails the test that made it.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(live_canvases(), 0, kWaitMs); }

    // Which stream a tile reads for the stored quality, and what the tile is told.
    void tileSetup_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("streamPort");
        QTest::addColumn<int>("codecWidth");
        // Quality 2 is the mobile profile, whose stream is the second one.
        QTest::newRow("mobile picks video2") << 2 << "1280x720"
                                             << "https"
                                             << "video2"
                                             << "8443" << 1280;
        // Quality 0 names no profile, so the first stream in the list is read.
        QTest::newRow("default takes the first") << 0 << "1280x720"
                                                 << "https"
                                                 << "video1"
                                                 << "8443" << 1280;
        QTest::newRow("http reads port 79") << 0 << "1280x720"
                                            << "http"
                                            << "video1"
                                            << "79" << 1280;
        // A size that cannot be split or has a zero side gives a width of -1. The tile is still
        // set up; the size is merely reported as not usable.
        QTest::newRow("size without x") << 0 << "1280"
                                        << "https"
                                        << "video1"
                                        << "8443" << -1;
        QTest::newRow("size not positive") << 0 << "0x720"
                                           << "https"
                                           << "video1"
                                           << "8443" << -1;
    }

    // Calls the tile setup directly, without a window, and reads back what the tile was told. The
    // expected request is compared as a whole, so a changed parameter or order shows up.
    void tileSetup()
    {
        QFETCH(int, quality);
        QFETCH(QString, size);
        QFETCH(QString, scheme);
        QFETCH(QString, resolution);
        QFETCH(QString, streamPort);
        QFETCH(int, codecWidth);
        set_cameras("{}");
        // Built directly and not through open_strip: no places are stored, so there is no window
        // to wait for.
        Bandeau_display strip(kSession, kUser, server(), nullptr);
        // Lets the strip send its own list request before the tile is set up by hand.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/ctrl/cameras")) > 0, true,
                                  kWaitMs);
        // Reuses the JSON builder for the stream entries, then copies them into the record the
        // strip works with.
        const QJsonObject json =
            QJsonDocument::fromJson(camera_json(7, 1, QStringLiteral("Door"), size)).object();
        CameraRecord camera;
        camera.camera_id = QStringLiteral("7");
        camera.camera_name = QStringLiteral("Door");
        camera.camera_isconnected = 1;
        for (const QJsonValue &v : json.value(QStringLiteral("camera_videostreams")).toArray())
            camera.camera_videostreams.append(
                {v[QStringLiteral("video_stream_id")].toString(),
                 v[QStringLiteral("video_stream_codec")].toString(),
                 v[QStringLiteral("video_stream_codec_size")].toString(), QString()});
        camera.camera_videoprofiles.append(
            {QStringLiteral("MOBILE"), QStringLiteral("proxyvideo2"), QStringLiteral("12")});
        Canvas tile;
        // The device's own port is 8443 here. Over http the tile is handed 79 as its stream port,
        // and the last argument stays 8443.
        const QString port = scheme == QLatin1String("https") ? QStringLiteral("8443") : "79";
        QVERIFY(strip.setup_tile(&tile, camera, true, Bandeau_display::quality_word(quality),
                                 scheme, QStringLiteral("10.0.0.9"), port, QStringLiteral("8443")));
        QCOMPARE(tile.get_port(), streamPort);
        QCOMPARE(tile.get_request(), QStringLiteral("/cgi-bin/camera?key=") + kSession +
                                         QStringLiteral("&id=7&ztmultipart=1&zttextoverlay=1&"
                                                        "resolution=") +
                                         resolution);
        QCOMPARE(tile.get_codec_width(), codecWidth);
        QCOMPARE(tile.get_codec(), QStringLiteral("libx264"));
        QVERIFY(tile.is_bandeau());
        QCOMPARE(tile.get_bandeau_title(), QStringLiteral("Door"));
        QCOMPARE(tile.get_video_buffer(), 500);
        QVERIFY(!tile.is_zoom());
        // The warning must be in the log exactly when the width is -1: for 1280 the list is empty
        // and for -1 it is not.
        QCOMPARE(display_log::containing(QStringLiteral("codecsize not usable")).isEmpty(),
                 codecWidth != -1);
        // The session id never reaches the log.
        QVERIFY(display_log::containing(kSession).isEmpty());

        // No stream matching the wanted id, or no stream at all: no tile.
        camera.camera_videoprofiles = {{QStringLiteral("LAN"), QStringLiteral("video9"), "1"}};
        QVERIFY(!strip.setup_tile(&tile, camera, true, QStringLiteral("LAN"), scheme,
                                  QStringLiteral("h"), port, port));
        // Without a wanted id the first stream would do, but an empty list has no first one.
        camera.camera_videostreams.clear();
        QVERIFY(!strip.setup_tile(&tile, camera, true, QString(), scheme, QStringLiteral("h"), port,
                                  port));
    }

    // Two places, one connected camera and one not: a live tile and the placeholder; the window
    // size and flags follow the stored choices; the close stores the rectangle and ends the
    // tiles; the whole thing again leaves nothing behind.
    void stripShowsLiveTilesAndCloses()
    {
        set_cameras(camera_list({camera_json(5, 1, QStringLiteral("Hall")),
                                 camera_json(6, 0, QStringLiteral("Yard"))}));
        // Orientation 0 is horizontal, quality 2 is mobile, and the last two values switch on
        // staying on top and motion only.
        store_places(key(), {5, 6}, 0, 2, 1, 1);
        for (int round = 0; round < 3; ++round) {
            // Noted per round, so the check below proves a new request and not one left over from
            // the round before.
            const int streams = m_server->requestCount(QStringLiteral("/cgi-bin/camera"));
            auto strip = open_strip();
            QVERIFY(strip);
            QMainWindow *window = strip->window();
            QCOMPARE(window->windowTitle(), QStringLiteral("Visualisation"));
            QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
            QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
            QVERIFY(window->isVisible());
            // Only the first round starts without a saved size and shows the default for two
            // places. Later rounds reopen with the rectangle the previous close stored.
            if (round == 0) {
                QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(320, 170), kWaitMs);
            }
            QCOMPARE(strip->tiles().size(), 2);
            Canvas *tile = strip->tiles().at(0);
            QVERIFY(tile);
            // The list keeps one entry per place. A place without a live camera has a null entry
            // and a label in the window instead.
            QVERIFY(!strip->tiles().at(1));
            QCOMPARE(window->findChildren<QLabel *>().size(), 1);
            QVERIFY(tile->is_bandeau());
            QVERIFY(tile->is_motion_only());
            QCOMPARE(tile->get_plugin_id(), QStringLiteral("5"));
            QCOMPARE(tile->get_port(), QString::number(m_server->port()));
            // The first frame shows that the whole path works: TLS, the multipart stream, the
            // decoder and the display.
            QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
            QVERIFY(m_server->requestCount(QStringLiteral("/cgi-bin/camera")) > streams);
            const RecordedRequest got =
                m_server->requests(QStringLiteral("/cgi-bin/camera")).last();
            // Quality 2 has to be visible in the request itself, not just in the tile's settings.
            QCOMPARE(got.query.queryItemValue(QStringLiteral("resolution")),
                     QStringLiteral("video2"));
            QCOMPARE(got.query.queryItemValue(QStringLiteral("key")), kSession);
            // 900000 ms is 15 minutes.
            QCOMPARE(strip->keep_alive_timer()->interval(), 900000);
            QVERIFY(strip->keep_alive_timer()->isActive());

            QSignalSpy closed(strip.get(), &Bandeau_display::bandeau_closed);
            // Guarded pointers turn null when their object is deleted, which lets the test watch
            // the window and the tile go.
            QPointer<Canvas> guard(tile);
            QPointer<QMainWindow> window_guard(window);
            // Taken before the close, while the window still has its final size. It leaves out the
            // frame, as the stored rectangle does.
            const QRect content = window->geometry();
            window->close();
            // The signal has to come from within close(); no event loop runs in between.
            QCOMPARE(closed.size(), 1);
            QVERIFY(!strip->has_window());
            QVERIFY(!strip->keep_alive_timer());
            // The window is deleted later by the event loop, so this waits. The tile must be gone
            // no later than the window.
            QTRY_VERIFY_WITH_TIMEOUT(!window_guard, kWaitMs);
            QVERIFY(!guard);
            // The caller owns the returned array, so it goes into a pointer that frees it with
            // delete[]. Entries 2 and 3 are width and height.
            std::unique_ptr<int[]> stored(Settings().get_bandeau_geometry(key()));
            QCOMPARE(stored[2], content.width());
            QCOMPARE(stored[3], content.height());
            // Checked again after the window is gone, because its destruction must not report a
            // second close.
            QCOMPARE(closed.size(), 1);
            // The log is kept over the three rounds, so one close per round adds up to the round
            // number plus one.
            QCOMPARE(display_log::containing(QStringLiteral("Close Bandeau")).size(), round + 1);
        }
    }

    // Watches two tiles that cannot connect: their readers may try about once a second, write
    // little to the log and send no status messages.
    void httpStripWithNothingOnPort79WaitsQuietly()
    {
        {
            // The test needs a closed port. If something answers within a second, it is skipped,
            // as the tiles would connect after all.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 79);
            if (probe.waitForConnected(1000))
                QSKIP("something listens on 127.0.0.1:79 here");
        }
        // Over HTTP the strip reads its streams on port 79, where nothing listens.
        TestHttpServer plain;
        plain.route(QStringLiteral("/ctrl/cameras"),
                    TestReply::json(camera_list({camera_json(5, 1, QStringLiteral("Hall")),
                                                 camera_json(8, 1, QStringLiteral("Gate"))})));
        plain.route(QStringLiteral("/ctrl/auth/usersession"), TestReply::json("{}"));
        QVERIFY(plain.listen());
        const QString address = plain.baseUrl();
        // Stored under this server's own address; key() would name the HTTPS server and the strip
        // would find no places.
        store_places(address + QLatin1Char('-') + kUser, {5, 8}, 0);
        auto strip = std::make_unique<Bandeau_display>(kSession, kUser, address, nullptr);
        QVERIFY(QTest::qWaitFor([&] { return strip->has_window(); }, kWaitMs));
        QCOMPARE(strip->tiles().size(), 2);
        // Spies cannot be copied, so the list holds shared pointers to them.
        QList<std::shared_ptr<QSignalSpy>> statuses;
        for (Canvas *tile : strip->tiles()) {
            QVERIFY(tile);
            QCOMPARE(tile->get_port(), QStringLiteral("79"));
            statuses.append(std::make_shared<QSignalSpy>(tile, &Canvas::send_status_message));
        }
        // Both readers have tried; a second and a half later they are in their slow retries.
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("Stream parser [5] :: get stream")).isEmpty() &&
                !display_log::containing(QStringLiteral("Stream parser [8] :: get stream"))
                     .isEmpty(),
            kWaitMs);
        // The readers start with quicker attempts; the pause leaves those behind, so what follows
        // measures the slow retries.
        QTest::qWait(1500);
        // Lines written so far. The later count is compared with this one, so just those of the
        // quiet spell matter.
        const int lines = int(display_log::containing(QStringLiteral("Stream parser [")).size());
        // Messages about the first failures are allowed. From here on there should be none.
        for (const auto &spy : statuses)
            spy->clear();

        // The tiles' reader runs, counted where each one ends: the tile's display thread.
        std::vector<std::unique_ptr<QueuedCallCounter>> attempts;
        for (Canvas *tile : strip->tiles()) {
            QVERIFY(tile->get_display_thread());
            attempts.push_back(std::make_unique<QueuedCallCounter>());
            // The counter is destroyed before the strip at the end of the test, and Qt then
            // removes the filter by itself.
            tile->get_display_thread()->installEventFilter(attempts.back().get());
        }
        // The event loop sleeps in between, as the program's does.
        QTest::qWait(3000);
        // A retry a second at most: three or four runs of each reader in 3 s, not hundreds.
        for (const auto &counter : attempts)
            QVERIFY2(counter->count >= 1 && counter->count <= 8,
                     qPrintable(QStringLiteral("%1 reader runs in 3 s").arg(counter->count)));
        // Two tiles making several attempts each may add four lines at most, so the retries
        // themselves are hardly logged.
        const int quietLines =
            int(display_log::containing(QStringLiteral("Stream parser [")).size()) - lines;
        QVERIFY2(quietLines <= 4, qPrintable(QString::number(quietLines)));
        for (const auto &spy : statuses)
            QCOMPARE(spy->count(), 0);
        // Said once per tile.
        QCOMPARE(display_log::containing(QStringLiteral("retries every 1000 ms")).size(), 2);

        QPointer<QMainWindow> window(strip->window());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
    }

    void windowSizeFromStoredChoices_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QSize>("expected");
        // A vertical strip has to be taller than wide. The stored 300 by 200 is not, so the
        // default for two places, 170 by 320, is used.
        QTest::newRow("vertical, rectangle not tall")
            << 1 << QRect(50, 60, 300, 200) << QSize(170, 320);
        // 200 by 300 is taller than wide and is taken as it is.
        QTest::newRow("vertical, tall rectangle")
            << 1 << QRect(50, 60, 200, 300) << QSize(200, 300);
        QTest::newRow("horizontal, wide rectangle")
            << 0 << QRect(50, 60, 400, 200) << QSize(400, 200);
    }

    void windowSizeFromStoredChoices()
    {
        QFETCH(int, orientation);
        QFETCH(QRect, stored);
        QFETCH(QSize, expected);
        set_cameras(camera_list({camera_json(5, 0, QStringLiteral("Hall"))}));
        // The same camera may fill two places, and as it is not connected both show the
        // placeholder. The fifth argument turns off staying on top.
        store_places(key(), {5, 5}, orientation, 0, 0);
        // Has to follow store_places, which overwrites the rectangle.
        Settings().set_bandeau_geometry(key(), stored.x(), stored.y(), stored.width(),
                                        stored.height());
        auto strip = open_strip();
        QVERIFY(strip);
        QVERIFY(!(strip->window()->windowFlags() & Qt::WindowStaysOnTopHint));
        // The window system may apply a size some time after the window is shown, so the size is
        // polled.
        QTRY_COMPARE_WITH_TIMEOUT(strip->window()->size(), expected, kWaitMs);
        QCOMPARE(strip->window()->findChildren<QLabel *>().size(), 2);
        // Closes from code instead of through the window's own close event; the window has to be
        // gone on return.
        strip->close_window();
        QVERIFY(!strip->has_window());
    }

    // A reply that is not a camera list: every place shows the placeholder.
    void badCameraListShowsPlaceholders()
    {
        m_server->route(QStringLiteral("/ctrl/cameras"), TestReply::text("<html>oops"));
        store_places(key(), {5, 6, 7}, 0);
        auto strip = open_strip();
        QVERIFY(strip);
        // The broken reply counts as an empty list, and the window still opens with the stored
        // number of places.
        QVERIFY(strip->camera_list().isEmpty());
        QCOMPARE(strip->window()->findChildren<QLabel *>().size(), 3);
        // The label has to show a picture; an empty label would pass the count above.
        QVERIFY(!strip->window()->findChildren<QLabel *>().first()->pixmap().isNull());
        // Three places stay three entries even though none has a tile.
        QCOMPARE(strip->tiles(), QList<Canvas *>({nullptr, nullptr, nullptr}));
        strip->close_window();
    }

    void keepAliveKeepsTheSession()
    {
        set_cameras(camera_list({camera_json(5, 0, QStringLiteral("Hall"))}));
        store_places(key(), {5}, 0);
        auto strip = open_strip();
        QVERIFY(strip);
        // Both counters are noted first, since earlier tests and the strip's start have already
        // used these paths.
        const int before = m_server->requestCount(QStringLiteral("/ctrl/auth/usersession"));
        const int lists = m_server->requestCount(QStringLiteral("/ctrl/cameras"));
        // Called directly, because the timer would take 15 minutes to fire.
        strip->keep_alive_timeout();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/ctrl/auth/usersession")),
                                  before + 1, kWaitMs);
        const RecordedRequest got =
            m_server->requests(QStringLiteral("/ctrl/auth/usersession")).last();
        QCOMPARE(got.query.queryItemValue(QStringLiteral("token")), kSession);
        // Its answer is only logged: the window and its places stay as they are.
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("get response :: url :: ") + server() +
                                     QStringLiteral("/ctrl/auth/usersession"))
                 .isEmpty(),
            kWaitMs);
        // Checked after the answer has been logged, so a reload caused by that answer would have
        // shown.
        QCOMPARE(m_server->requestCount(QStringLiteral("/ctrl/cameras")), lists);
        QCOMPARE(strip->window()->findChildren<QLabel *>().size(), 1);
        strip->close_window();
    }

    // A double click on a strip tile looks the camera's page up and hands it on, only when it is
    // on the strip's own server.
    void pageLookup_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("found") << "200";
        QTest::newRow("not found") << "404";
        QTest::newRow("elsewhere") << "redirect";
    }

    // Sets the page's reply for the row, double clicks a live tile and checks which address is
    // handed on: the page itself, the live view as a fallback for a 404, or nothing for a redirect
    // to another server.
    void pageLookup()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("200"))
            m_server->route(QStringLiteral("/view_k.php"), TestReply::text("page"));
        else if (kind == QLatin1String("404"))
            m_server->route(QStringLiteral("/view_k.php"), TestReply::error(404));
        else
            m_server->route(
                QStringLiteral("/view_k.php"),
                TestReply::redirect(
                    m_other->url(QStringLiteral("/view_k.php?idcam=5")).toString().toUtf8()));
        set_cameras(camera_list({camera_json(5, 1, QStringLiteral("Hall"))}));
        store_places(key(), {5}, 0);
        QWidget main;
        // The main window has to be visible, as a hidden one would send the lookup down the path
        // that makes a new window.
        main.show();
        auto strip = open_strip(&main);
        QVERIFY(strip);
        Canvas *tile = strip->tiles().value(0);
        QVERIFY(tile);
        // Waits until the tile shows a picture before it is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(tile->is_first_frame_shown(), kWaitMs);
        QSignalSpy opened(strip.get(), &Bandeau_display::bandeau_display_camera);
        QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(80, 80));
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing(QStringLiteral("check url validity ::")).isEmpty(), kWaitMs);
        const QString base = server();
        if (kind == QLatin1String("200")) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWaitMs);
            QCOMPARE(opened.first().at(0).toString(), base + QStringLiteral("/view_k.php?idcam=5"));
            // The session is passed on as a separate argument and is not part of the address.
            QCOMPARE(opened.first().at(1).toString(), kSession);
        } else if (kind == QLatin1String("404")) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWaitMs);
            // With no page of its own, the camera is opened in the main page's live view, with the
            // same id.
            QCOMPARE(opened.first().at(0).toString(),
                     base + QStringLiteral("/main.php?section=liveview&idcam=5"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                !display_log::containing(QStringLiteral("[WARN] Bandeau Display :: check url "
                                                        "validity :: page not on"))
                     .isEmpty(),
                kWaitMs);
            // Meaningful because the warning has been logged by now: the lookup is over and still
            // nothing was handed on.
            QCOMPARE(opened.size(), 0);
        }
        QVERIFY(display_log::containing(kSession).isEmpty());
        strip->close_window();
    }

    // The main window was closed: the lookup asks for a new one and uses it from then on.
    void lookupWithHiddenMainWindowMakesANewOne()
    {
        m_server->route(QStringLiteral("/view_k.php"), TestReply::text("page"));
        set_cameras(camera_list({camera_json(5, 0, QStringLiteral("Hall"))}));
        store_places(key(), {5}, 0);
        // Never shown, which is how a closed main window looks to the strip.
        QWidget hidden;
        QWidget made;
        int asked = 0;
        // The maker counts its calls and gives back a visible window. What it refers to is
        // declared before the strip and so outlives it.
        auto strip = open_strip(&hidden, [&](Bandeau_display *) -> QWidget * {
            ++asked;
            made.show();
            return &made;
        });
        QVERIFY(strip);
        QSignalSpy opened(strip.get(), &Bandeau_display::bandeau_display_camera);
        // The click handler is called directly, since the camera is not connected and has no tile
        // to click.
        strip->getBandeauClick(QStringLiteral("5"));
        // Follows without the event loop running in between, so two lookups are under way
        // together. They still have to share one new window.
        strip->getBandeauClick(QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, kWaitMs);
        QCOMPARE(asked, 1);
        QCOMPARE(strip->main_window(), &made);
        QVERIFY(display_log::containing(QStringLiteral("create new window")).size() == 1);
        strip->close_window();

        // Without any main window the page is still handed on, with the Part's warning.
        auto orphan = open_strip();
        QVERIFY(orphan);
        QSignalSpy handed(orphan.get(), &Bandeau_display::bandeau_display_camera);
        orphan->getBandeauClick(QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, kWaitMs);
        QVERIFY(!display_log::containing(QStringLiteral("parent is null")).isEmpty());
        orphan->close_window();
    }

    // No stored places: the dialog opens instead of the window; its choices are stored.
    void noPlacesOpensTheDialogThatStoresChoices()
    {
        set_cameras(camera_list({camera_json(5, 1, QStringLiteral("Hall")),
                                 camera_json(9, 1, QStringLiteral("Yard"))}));
        QWidget main;
        // Built directly, as open_strip would wait in vain: without places no window comes.
        Bandeau_display strip(kSession, kUser, server(), &main);
        QSignalSpy closed(&strip, &Bandeau_display::bandeau_closed);
        BandeauConfig *dialog = nullptr;
        // The dialog is a child of the main window and appears after the camera list has arrived,
        // so the search is repeated, with the assignment inside the condition.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = main.findChild<BandeauConfig *>()) && dialog->has_form(),
                                 kWaitMs);
        QVERIFY(!strip.has_window());
        QCOMPARE(dialog->objectName(), QStringLiteral("BandeauConfig"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Configuration du bandeau"));
        QVERIFY(dialog->isVisible());
        // Counts the usable camera boxes. All places have a box, and the chosen number decides how
        // many are enabled.
        auto enabled = [dialog] {
            int n = 0;
            for (int i = 0; i < BandeauConfig::kPlaces; ++i)
                n += dialog->camera_choice(i)->isEnabled() ? 1 : 0;
            return n;
        };
        // With zero places stored the dialog offers four.
        QCOMPARE(enabled(), 4);
        QCOMPARE(dialog->camera_choice(0)->count(), 2);
        QVERIFY(dialog->top_box()->isChecked());
        QVERIFY(dialog->overlay_box()->isChecked());
        QVERIFY(!dialog->motion_box()->isChecked());
        dialog->count_choice()->setCurrentText(QStringLiteral("6"));
        QCOMPARE(enabled(), 6);
        dialog->count_choice()->setCurrentText(QStringLiteral("2"));
        QCOMPARE(enabled(), 2);
        // The second place takes the second camera of the list, id 9. The first place is left
        // alone and keeps the first camera, id 5.
        dialog->camera_choice(1)->setCurrentIndex(1);
        dialog->orientation_choice()->setCurrentIndex(1);
        dialog->quality_choice()->setCurrentIndex(3);
        dialog->motion_box()->setChecked(true);
        // Puts a real rectangle in the settings, so the -1 values below can only come from
        // accepting the dialog.
        Settings().set_bandeau_geometry(key(), 5, 5, 300, 200);
        dialog->accept();
        QVERIFY(closed.size() >= 1);

        Settings settings;
        QCOMPARE(settings.get_bandeau_ActiveCams(key()), 2);
        QCOMPARE(settings.get_bandeau_camera_id(key(), 0), 5);
        QCOMPARE(settings.get_bandeau_camera_id(key(), 1), 9);
        // The position in the list is stored beside the id, and the next dialog is checked to
        // select the same entry.
        QCOMPARE(settings.get_bandeau_camera_index(key(), 1), 1);
        QCOMPARE(settings.get_bandeau_orientation(key()), 1);
        QCOMPARE(settings.get_bandeau_qualite(key()), 3);
        QCOMPARE(settings.get_bandeau_motion(key()), 1);
        std::unique_ptr<int[]> rect(settings.get_bandeau_geometry(key()));
        // Accepting drops the saved rectangle, so a changed number of places or orientation is not
        // squeezed into the old size.
        QCOMPARE(QList<int>({rect[0], rect[1], rect[2], rect[3]}), QList<int>({-1, -1, -1, -1}));

        // The next dialog starts from the stored choices.
        BandeauConfig again(kSession, kUser, server(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(again.has_form(), kWaitMs);
        QCOMPARE(again.count_choice()->currentText(), QStringLiteral("2"));
        QCOMPARE(again.camera_choice(1)->currentIndex(), 1);
        // Two places are stored, so the third box, index 2, must be disabled.
        QVERIFY(!again.camera_choice(2)->isEnabled());
        QVERIFY(again.motion_box()->isChecked());
        QCOMPARE(again.quality_choice()->currentIndex(), 3);
    }

    // An empty body is treated as a network problem: the dialog stays hidden and without a form,
    // and a message box appears as its child.
    void emptyReplyInTheDialogWarns()
    {
        m_server->route(QStringLiteral("/ctrl/cameras"), TestReply::text(""));
        BandeauConfig dialog(kSession, kUser, server(), nullptr);
        QMessageBox *box = nullptr;
        // The box is found while the test's own loop runs, so showing it must not block the
        // caller.
        QTRY_VERIFY_WITH_TIMEOUT((box = dialog.findChild<QMessageBox *>()), kWaitMs);
        QCOMPARE(box->windowTitle(), QStringLiteral("Erreur(s)"));
        QCOMPARE(box->text(), QStringLiteral("Problème réseau détecté, veuillez recommencer."));
        QVERIFY(!dialog.has_form());
        QVERIFY(!dialog.isVisible());
        box->close();
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // The display has to run before the application is built, and the platform variable is read at
    // that moment. If no display starts, the offscreen platform is used.
    g_display = kestrova_test::start_x_display(QStringLiteral("1600x1200x24"));
    qputenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen");
    int result = 0;
    {
        // The inner block destroys the application and the test object before the X display is
        // stopped; an xcb application would otherwise lose its server while still connected.
        QApplication app(argc, argv);
        tst_bandeau test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_bandeau.moc"
