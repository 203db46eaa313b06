// Cameras that refuse what a live tile's gestures send them: a held move released on a camera
// that refuses its stops, and a click whose move faults. The real tile and the real drivers talk
// to loopback cameras; the camera counts what reaches it. The stop of a release is repeated at
// most ten times, failures are followed up at most once, and then the camera hears nothing.

#include "core/http_singleton.h"
#include "media/canvas.h"
#include "ptz/nativeptzinterface.h"
#include "ptz/onvif/onvif.h"
#include "tests/media/display_test_support.h"
#include "tests/ptz/onvif_peer.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;
// The repetitions of a release all go within about a second; the time after it is for a
// follow-up that should not come.
constexpr int kAfterReleaseMs = 2000;
constexpr int kQuietMs = 1000;
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

TestReply refusal(const QString &how)
{
    if (how == QLatin1String("500"))
        return TestReply::error(500, "<html><body>Internal Server Error</body></html>");
    if (how == QLatin1String("401"))
        return TestReply::error(401, "<html><body>Unauthorized</body></html>");
    if (how == QLatin1String("empty"))
        return TestReply::text({});
    if (how == QLatin1String("html"))
        return TestReply::text("<!DOCTYPE html><html><body><h1>Login</h1></body></html>", 200,
                               "text/html");
    return TestReply::drop();
}

// An HTTP camera of one kind: it answers its start-up probes, and every PTZ request with the
// refusal once refusing is set.
class HttpCamera
{
public:
    HttpCamera(const QString &kind, const QString &how)
        : m_refusing(std::make_shared<std::atomic<bool>>(false))
    {
        QByteArray ok = "OK";
        QString path = QStringLiteral("/stw-cgi/*");
        if (kind == QLatin1String("hik")) {
            ok = "<ok/>";
            path = QStringLiteral("/ISAPI/*");
        } else if (kind == QLatin1String("axis")) {
            ok = "pan=0\ntilt=0\nzoom=1";
            path = QStringLiteral("/axis-cgi/*");
        }
        const TestReply refused = refusal(how);
        m_server.routeHandler(path, [refusing = m_refusing, ok, refused](const RecordedRequest &) {
            return refusing->load() ? refused : TestReply::text(ok);
        });
    }

    bool listen() { return m_server.listen(); }
    QString port() const { return QString::number(m_server.port()); }
    void refuse() { m_refusing->store(true); }
    int requests() const { return m_server.requestCount(); }

private:
    std::shared_ptr<std::atomic<bool>> m_refusing;
    TestHttpServer m_server;
};

} // namespace

class tst_ptz_refusals : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_stream;

    // A PTZ tile on the stream with a native driver of that kind at the camera's port.
    std::unique_ptr<Canvas> ptz_tile(const QString &kind, const QString &port,
                                     const QString &password)
    {
        auto tile = std::make_unique<Canvas>();
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(m_stream->port()), QStringLiteral("-1"),
                               QStringLiteral("/live?id=7"));
        tile->set_codec(QStringLiteral("h264"));
        tile->set_video_buffer(0);
        tile->set_eventtype_list({QStringLiteral("clic"), QStringLiteral("holdclic")});
        tile->set_event_mode(true);
        tile->set_native_ptz(kind, QStringLiteral("http"), QStringLiteral("127.0.0.1"), port,
                             QStringLiteral("admin"), password, 1.0, 1.0, QString());
        tile->resize(320, 180);
        tile->show();
        if (!QTest::qWaitFor(
                [&] { return tile->is_first_frame_shown() && tile->get_codec_width() == 640; },
                kWaitMs))
            return nullptr;
        NativePTZInterface *driver = tile->get_ptz_driver();
        if (!driver)
            return nullptr;
        auto *onvif = qobject_cast<Onvif *>(driver);
        if (!QTest::qWaitFor(
                [&] {
                    return driver->is_enabled() && driver->is_ptz_available() &&
                           (!onvif || onvif->isReady());
                },
                kWaitMs))
            return nullptr;
        tile->repaint();
        return tile;
    }

    // Holds the button on the right of the picture until the hold sends a move, then releases.
    static void hold_and_release(Canvas *tile, const std::function<int()> &requests, int before)
    {
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(300, 90));
        QTRY_VERIFY_WITH_TIMEOUT(requests() > before, kWaitMs);
        QTest::qWait(200);
        QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(300, 90));
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip = make_test_clip(QStringLiteral("h264"), 10, 640, 360, 5);
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        for (int i = 0; i < 50; ++i) {
            const int k = i % m_clip.packets.size();
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_stream = std::make_unique<TestHttpServer>();
        TestReply reply = TestReply::multipart(parts, 40, true);
        reply.streamEnd = TestReply::StallOpen;
        m_stream->route(QStringLiteral("/live"), reply);
        QVERIFY(m_stream->listen());
    }

    void cleanupTestCase()
    {
        m_stream.reset();
        display_log::uninstall();
    }

    void init() { display_log::clear(); }

    void releaseOnHttpCameraRefusingStopsEndsAfterTenRepetitions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        for (const char *how : {"500", "401", "drop"})
            QTest::addRow("hik, %s", how) << "hik" << how;
        for (const char *how : {"500", "401", "empty", "drop"})
            QTest::addRow("hanwha, %s", how) << "hanwha" << how;
    }

    void releaseOnHttpCameraRefusingStopsEndsAfterTenRepetitions()
    {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        HttpCamera camera(kind, how);
        QVERIFY(camera.listen());
        auto tile = ptz_tile(kind, camera.port(), QStringLiteral("pw"));
        QVERIFY(tile);
        camera.refuse();
        const int before = camera.requests();
        hold_and_release(
            tile.get(), [&] { return camera.requests(); }, before);
        const int atRelease = camera.requests();
        QTest::qWait(kAfterReleaseMs);
        const int afterRelease = camera.requests() - atRelease;
        // The stop and its ten repetitions at most (a repetition that meets a busy driver is
        // not sent).
        QVERIFY2(afterRelease >= 1 && afterRelease <= 11,
                 qPrintable(QString::number(afterRelease)));
        // Then nothing.
        const int settled = camera.requests();
        QTest::qWait(kQuietMs);
        QCOMPARE(camera.requests(), settled);
        QVERIFY(display_log::containing(QStringLiteral("PTZ requests failing")).size() <= 1);
    }

    void releaseOnOnvifCameraRefusingStopsEndsAfterTenRepetitions_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("explicitStop");
        QTest::newRow("dropped") << "drop" << false;
        QTest::newRow("fault") << "fault" << false;
        // A zero move answered with no SOAP gets the explicit stop, as after a read reply.
        QTest::newRow("empty") << "empty" << true;
        QTest::newRow("html") << "html" << true;
    }

    void releaseOnOnvifCameraRefusingStopsEndsAfterTenRepetitions()
    {
        QFETCH(QString, how);
        QFETCH(bool, explicitStop);
        onvif_peer::Device device;
        const QByteArray move("ContinuousMove");
        if (how == QLatin1String("drop"))
            device.drop_on = move;
        else if (how == QLatin1String("fault"))
            device.fault_on = move;
        else if (how == QLatin1String("empty"))
            device.empty_on = move;
        else
            device.html_on = move;
        onvif_peer::Peer peer(device);
        auto tile =
            ptz_tile(QStringLiteral("onvif"), peer.port(), QString::fromUtf8(device.password));
        QVERIFY(tile);
        const auto ptz = [&] {
            const QStringList actions = peer.actions();
            return int(actions.count(QStringLiteral("ContinuousMove")) +
                       actions.count(QStringLiteral("Stop")));
        };
        hold_and_release(tile.get(), ptz, ptz());
        const int atRelease = ptz();
        const int stopsAtRelease = int(peer.actions().count(QStringLiteral("Stop")));
        QTest::qWait(kAfterReleaseMs);
        const int afterRelease = ptz() - atRelease;
        // The stop, its ten repetitions, and the one explicit stop after them.
        QVERIFY2(afterRelease >= 1 && afterRelease <= 12,
                 qPrintable(QString::number(afterRelease)));
        const int stops = int(peer.actions().count(QStringLiteral("Stop"))) - stopsAtRelease;
        if (explicitStop)
            QCOMPARE(stops, 1);
        else
            QVERIFY2(stops <= 1, qPrintable(QString::number(stops)));
        const int settled = ptz();
        QTest::qWait(kQuietMs);
        QCOMPARE(ptz(), settled);
    }

    // A click whose move the camera refuses gets one zero-speed move, not one every 500 ms.
    void onvifClickWhoseMoveFaultsIsFollowedUpOnce()
    {
        onvif_peer::Device device;
        device.fault_on = "ContinuousMove";
        onvif_peer::Peer peer(device);
        auto tile =
            ptz_tile(QStringLiteral("onvif"), peer.port(), QString::fromUtf8(device.password));
        QVERIFY(tile);
        const auto moves = [&] {
            return int(peer.actions().count(QStringLiteral("ContinuousMove")));
        };
        const int before = moves();
        QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(300, 90));
        QTRY_VERIFY_WITH_TIMEOUT(moves() > before, kWaitMs);
        QTest::qWait(kAfterReleaseMs);
        // The click's own move and the one zero-speed move after its failure.
        QVERIFY2(moves() - before <= 2, qPrintable(QString::number(moves() - before)));
        QVERIFY(display_log::containing(QStringLiteral("PTZ requests failing")).size() <= 2);
        const int settled = moves();
        QTest::qWait(kQuietMs);
        QCOMPARE(moves(), settled);

        // The operator clicks again: the camera refuses again, and is followed up once more.
        QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(300, 90));
        QTRY_VERIFY_WITH_TIMEOUT(moves() > settled, kWaitMs);
        QTest::qWait(kAfterReleaseMs);
        QVERIFY2(moves() - settled <= 2, qPrintable(QString::number(moves() - settled)));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_ptz_refusals>(argc, argv);
}

#include "tst_ptz_refusals.moc"
