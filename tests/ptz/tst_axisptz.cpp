/*
 * Runs AxisPtz against a scripted HTTP server on loopback and checks three things it can observe:
 * the requests on the wire, the status_message signals and the captured log. AxisCamera holds the
 * canned replies, which a test adjusts before start(); the driver is created afterwards because it
 * needs the port that start() opened. Tests with the probe on follow the driver from capability
 * detection to its first moves, while those with the probe off go straight to sending. Delayed
 * replies keep a request in flight, which is how the waiting, replay and stop rules are exercised.
 * Checks that something is not sent rely on a short wait while the event loop runs.
 */
#include "ptz/axisptz.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kOptics = QStringLiteral("/axis-cgi/opticscontrol.cgi");
const QString kPtz = QStringLiteral("/axis-cgi/com/ptz.cgi");

// Wraps data in the envelope of a successful optics reply. The argument is spliced in as raw text,
// so it must already be valid JSON.
QByteArray optics_json(const QByteArray &data)
{
    return "{\"apiVersion\":\"1.2\",\"data\":" + data + "}";
}

// A scripted Axis camera: the optics interface answers by method, ptz.cgi by query.
struct AxisCamera
{
    // The route handlers capture this object and read the reply members at each request, so it has
    // to stay in place after start() and the replies should be set before it.
    TestHttpServer server;
    // By default the optics interface is missing, which sends a probing driver on to ptz.cgi.
    // Tests of optics zoom replace this reply.
    TestReply capabilities = TestReply::error(404, "<html><body>404 Not Found</body></html>");
    // Served from the second getCapabilities on. A maxMagnification of 0 stands for a range the
    // driver does not know.
    TestReply capabilities2 =
        TestReply::json(optics_json("{\"optics\":[{\"maxMagnification\":0}]}"));
    TestReply optics = TestReply::json(optics_json("{\"optics\":[{\"magnification\":1}]}"));
    // The empty data object matters: a reply without any data field is reported as a fault.
    TestReply set_magnification = TestReply::json(optics_json("{}"));
    TestReply position = TestReply::text("pan=0.0\ntilt=0.0\nzoom=1\n");
    TestReply move = TestReply::text("");
    int capabilities_calls = 0; // server thread only

    bool start()
    {
        server.routeHandler(kOptics, [this](const RecordedRequest &request) {
            const QString method = QJsonDocument::fromJson(request.body)
                                       .object()
                                       .value(QLatin1String("method"))
                                       .toString();
            // The driver asks for capabilities twice, first to detect optics and then to read the
            // lens range, so the call count selects the reply.
            if (method == QLatin1String("getCapabilities"))
                return ++capabilities_calls == 1 ? capabilities : capabilities2;
            if (method == QLatin1String("getOptics"))
                return optics;
            // Any other method ends up here, including a missing or unparsable one, whose name
            // reads as an empty string.
            return set_magnification;
        });
        server.routeHandler(kPtz, [this](const RecordedRequest &request) {
            // Only the position probe carries a query item; every other request to this path is
            // treated as a move.
            return request.query.hasQueryItem(QStringLiteral("query")) ? position : move;
        });
        return server.listen();
    }
    // With probe false the driver sends moves at once and no probe requests disturb the counts.
    // Empty ratio strings mean that no ratio is applied. Call start() first, since the port is
    // read here.
    std::unique_ptr<AxisPtz> driver(bool probe = true, const QString &speed_ratio = {},
                                    const QString &zoom_ratio = {})
    {
        return std::make_unique<AxisPtz>(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                         QString::number(server.port()), QStringLiteral("root"),
                                         QStringLiteral("pass"), speed_ratio, zoom_ratio,
                                         QStringLiteral("1"), probe, false);
    }
    // ptz.cgi moves on the wire (the position probe left out).
    QStringList moves() const
    {
        QStringList out;
        // Keeps the text after the question mark, in the order the server lists the requests. A
        // target without one is returned whole, because indexOf gives -1 and mid then starts at 0.
        for (const RecordedRequest &request : server.requests(kPtz))
            if (!request.query.hasQueryItem(QStringLiteral("query")))
                out << QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1));
        return out;
    }
    QStringList optics_methods() const
    {
        // Lists the JSON method of each optics request, so a test can compare the whole
        // conversation with one string list.
        QStringList out;
        for (const RecordedRequest &request : server.requests(kOptics))
            out << QJsonDocument::fromJson(request.body)
                       .object()
                       .value(QLatin1String("method"))
                       .toString();
        return out;
    }
};

// Records status_message from construction on, so it is created right after the driver, before the
// event loop delivers any reply.
struct Statuses
{
    explicit Statuses(NativePTZInterface *driver) : spy(driver, &NativePTZInterface::status_message)
    {
    }
    QSignalSpy spy;
    QStringList list() const
    {
        QStringList out;
        // Joins the four signal arguments with bars, for example -2|Auth|401 Unauthorized|AXIS.
        // The three strings go in through one arg call so that a percent sign in one of them is
        // not taken for a placeholder.
        for (const auto &args : spy)
            out << QStringLiteral("%1|%2|%3|%4")
                       .arg(args.at(0).toInt())
                       .arg(args.at(1).toString(), args.at(2).toString(), args.at(3).toString());
        return out;
    }
};

// The probe of an optics camera is over once the current magnification has been read.
bool optics_read()
{
    // Polls the log for up to five seconds; qWait runs the event loop, without which the driver's
    // replies would never be handled. It relies on init() having cleared the log, or a line from
    // the previous test would satisfy it.
    QElapsedTimer clock;
    clock.start();
    while (ptz_test::log_count(QStringLiteral("[INFO] AXIS OPTICS :: current magnification=")) ==
           0) {
        if (clock.elapsed() > 5000)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Shortens do_PTZ for the tests: mode moves to the end and the last two arguments are fixed at -1.
// In the cases below a result of 1 means the command was accepted, even if nothing goes out, and
// -1 that the camera lacks pan-tilt.
int move(AxisPtz *axis, const QString &command, float x = 0, float y = 0, float z = 0,
         int width = -1, int height = -1, int channel = 1, bool mode = false)
{
    return axis->do_PTZ(command, mode, x, y, z, width, height, channel, -1, -1);
}

} // namespace

class TestAxisPtz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs before anything creates a driver, so that no test works with the real home
        // directory. The log capture is installed once for the whole suite.
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // Qt Test calls this before each data row too, which is what allows tests to expect exact log
    // counts such as 1.
    void init() { ptz_test::clear(); }

    void probeMatrix_data()
    {
        QTest::addColumn<TestReply>("capabilities");
        QTest::addColumn<TestReply>("position");
        // Fields are joined as in Statuses::list().
        QTest::addColumn<QString>("status"); // the one status_message
        QTest::addColumn<bool>("ready");     // a move is then sent
        QTest::addColumn<QString>("capabilityText");
        // Zero when optics were found, because ptz.cgi is then not asked at all.
        QTest::addColumn<int>("positionProbes");
        const TestReply ptz_ok = TestReply::text("pan=1\ntilt=2\n");
        const TestReply html404 = TestReply::error(404, "<html><body>404 Not Found</body></html>");
        const QString with_ptz =
            QStringLiteral("1|Capabilities|clic, area, joystick, presets|AXIS");
        const QString neither = QStringLiteral("-1|Capabilities|no PTZ/optics|AXIS");
        // An empty optics array is enough for detection; the lens details come from the later
        // requests.
        QTest::newRow("optics found")
            << TestReply::json(optics_json("{\"optics\":[]}")) << ptz_ok
            << "1|Capabilities|AXIS capabilities: OPTICS (zoom)|AXIS" << true << "opticszoom" << 0;
        // This row and the next five each spoil the optics reply in a different way: an error
        // object, an HTML page, missing data, broken JSON, an empty body and a dropped connection.
        // All must lead to one ptz.cgi probe and the same pan-tilt result.
        QTest::newRow("optics JSON error, pan-tilt found")
            << TestReply::json("{\"error\":{\"message\":\"x\"}}") << ptz_ok << with_ptz << true
            << "clic, area, joystick, presets" << 1;
        QTest::newRow("optics HTML 404, pan-tilt found")
            << html404 << ptz_ok << with_ptz << true << "clic, area, joystick, presets" << 1;
        QTest::newRow("optics without data")
            << TestReply::json("{\"apiVersion\":\"1.2\"}") << ptz_ok << with_ptz << true
            << "clic, area, joystick, presets" << 1;
        QTest::newRow("optics invalid JSON") << TestReply::text("{oops") << ptz_ok << with_ptz
                                             << true << "clic, area, joystick, presets" << 1;
        QTest::newRow("optics empty reply") << TestReply::text("") << ptz_ok << with_ptz << true
                                            << "clic, area, joystick, presets" << 1;
        QTest::newRow("optics connection dropped") << TestReply::drop() << ptz_ok << with_ptz
                                                   << true << "clic, area, joystick, presets" << 1;
        // In this row and the next three the probe is finished with a negative answer: the driver
        // counts as ready, but with no capabilities, so a move is refused with -1.
        QTest::newRow("pan-tilt answers Error")
            << html404 << TestReply::text("Error: no ptz") << neither << true << "" << 1;
        QTest::newRow("pan-tilt answers 404 text")
            << html404 << TestReply::text("404 no such") << neither << true << "" << 1;
        QTest::newRow("pan-tilt empty reply")
            << html404 << TestReply::text("") << neither << true << "" << 1;
        QTest::newRow("pan-tilt connection dropped")
            << html404 << TestReply::drop() << neither << true << "" << 1;
        // An HTML page is no verdict about pan-tilt. The driver reports an error and stays not
        // ready, so a later move is accepted but held back. The credentials page below behaves the
        // same with its own status.
        QTest::newRow("pan-tilt HTML 404 page")
            << html404 << html404 << "-2|PtzQueryPosition|HTTP/HTML error response|AXIS" << false
            << "" << 1;
        QTest::newRow("pan-tilt asks for credentials")
            << html404 << TestReply::error(401, "<!DOCTYPE HTML><html><h1>Unauthorized</h1></html>")
            << "-2|Auth|401 Unauthorized|AXIS" << false << "" << 1;
    }
    void probeMatrix()
    {
        QFETCH(TestReply, capabilities);
        QFETCH(TestReply, position);
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(QString, capabilityText);
        QFETCH(int, positionProbes);
        AxisCamera camera;
        camera.capabilities = capabilities;
        camera.position = position;
        QVERIFY(camera.start());
        auto axis = camera.driver();
        Statuses statuses(axis.get());
        // The probe must report exactly once, so the whole list is compared, not only its last
        // entry.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.spy.size(), 1, 5000);
        QCOMPARE(statuses.list(), QStringList{status});
        QCOMPARE(axis->capabilities(), capabilityText);
        QCOMPARE(camera.server.requests(kPtz).size(), positionProbes);
        const bool optics = capabilityText.contains(QLatin1String("opticszoom"));
        // Reading the lens starts only after detection was reported, hence the second wait. Moves
        // on optics cameras have their own tests, so this branch ends here.
        if (optics) {
            // The lens range and the current magnification are read next.
            QTRY_COMPARE_WITH_TIMEOUT(
                camera.optics_methods(),
                (QStringList{"getCapabilities", "getCapabilities", "getOptics"}), 5000);
            QCOMPARE(camera.server.requests(kOptics).first().header("accept"),
                     QByteArray("application/json"));
            QCOMPARE(camera.server.requests(kOptics).first().header("user-agent"),
                     QByteArray("Orvane"));
            QCOMPARE(camera.server.requests(kOptics).first().body,
                     QByteArray("{\"apiVersion\":\"1.2\",\"context\":\"orvane\",\"method\":"
                                "\"getCapabilities\"}"));
            return;
        }
        // A move after the probe: sent when ready, kept otherwise.
        QTest::qWait(50);
        // The short wait above lets a straggling request arrive first, so that it is not mistaken
        // for the move.
        const int before = camera.server.requestCount();
        const int result = move(axis.get(), QStringLiteral("ContinuousMove"), 10, 0, 0);
        if (ready && capabilityText.isEmpty()) {
            QCOMPARE(result, -1); // no pan-tilt
        } else if (ready) {
            QCOMPARE(result, 1);
            QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 1, 5000);
        } else {
            QCOMPARE(result, 1);
            // Nothing signals that a request was not sent, so the test gives it 200 ms to show up
            // and then compares the total.
            QTest::qWait(200);
            QCOMPARE(camera.server.requestCount(), before);
        }
    }

    void movesDuringTheProbeReplayTheLastOnce()
    {
        AxisCamera camera;
        // The delay keeps the position probe unanswered while the three moves are issued, so none
        // of them can be sent directly.
        TestReply slow = TestReply::text("pan=0\n");
        slow.delayMs = 200;
        camera.position = slow;
        QVERIFY(camera.start());
        auto axis = camera.driver();
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 10, 0, 0), 1);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 20, 0, 0), 1);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 30, 0, 0), 1);
        // Only the newest waiting move survives: 10 and 20 are overwritten, and 30 goes out when
        // the probe ends.
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 1, 5000);
        QCOMPARE(camera.moves().first(),
                 QStringLiteral("continuouspantiltmove=30,0&continuouszoommove=0&camera=1"));
        // The wait above returns as soon as one move is seen, so a second replay needs time to
        // appear before the count is repeated.
        QTest::qWait(200);
        QCOMPARE(camera.moves().size(), 1);
        // Probes carried the tag; the replayed move does not.
        QCOMPARE(camera.server.requests(kPtz).size(), 2);
    }

    void queryOfEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<float>("z");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("speedRatio");
        QTest::addColumn<QString>("zoomRatio");
        // The exact text after the question mark; an empty string means that the command is logged
        // as unsupported and nothing is sent.
        QTest::addColumn<QString>("query");
        // 50 and -30 times 0.5 give 25 and -15, and channel 0 is sent as camera 1.
        QTest::newRow("ratio, channel 0")
            << "ContinuousMove" << 50.f << -30.f << 0.f << -1 << -1 << 0 << "0.5"
            << ""
            << "continuouspantiltmove=25,-15&continuouszoommove=0&camera=1";
        // 60 times 3 is 180, which is limited to 100.
        QTest::newRow("ratio clamps")
            << "PanTilt_ContinuousMove" << 60.f << 0.f << 0.f << -1 << -1 << 1 << "3"
            << ""
            << "continuouspantiltmove=100,0&continuouszoommove=0&camera=1";
        // Without a ratio the values are only cut toward zero, so 150.7 becomes 150, above the
        // limit that applies with a ratio, and -0.7 becomes 0.
        QTest::newRow("no ratio, no clamp")
            << "Joystick_ContinuousMove" << 150.7f << -0.7f << 0.f << -1 << -1 << 1 << ""
            << ""
            << "continuouspantiltmove=150,0&continuouszoommove=0&camera=1";
        // Zoom has its own ratio: 80 times 2 is 160, limited to 100, while pan and tilt stay 0.
        QTest::newRow("zoom ratio") << "ContinuousMove" << 0.f << 0.f << 80.f << -1 << -1 << 2 << ""
                                    << "2"
                                    << "continuouspantiltmove=0,0&continuouszoommove=100&camera=2";
        QTest::newRow("stop") << "STOP_PanTilt_ContinuousMove" << 0.f << 0.f << 0.f << -1 << -1 << 3
                              << "0.5"
                              << "0.5"
                              << "continuouspantiltmove=0,0&continuouszoommove=0&camera=3";
        // The click position is ignored; the command zooms fully out.
        QTest::newRow("right_clic") << "right_clic" << 5.f << 5.f << 0.f << 640 << 480 << 1 << ""
                                    << ""
                                    << "zoom=0&imagewidth=640&imageheight=480&camera=1";
        QTest::newRow("zoomtelemax") << "zoomtelemax" << 0.f << 0.f << 0.f << 640 << 480 << 2 << ""
                                     << ""
                                     << "zoom=9999&imagewidth=640&imageheight=480&camera=2";
        QTest::newRow("zoomtele") << "zoomtele" << 0.f << 0.f << 0.f << 640 << 480 << 1 << ""
                                  << ""
                                  << "zoom=9999&imagewidth=640&imageheight=480&camera=1";
        QTest::newRow("zoomwidemax") << "zoomwidemax" << 0.f << 0.f << 0.f << 640 << 480 << 1 << ""
                                     << ""
                                     << "zoom=0&imagewidth=640&imageheight=480&camera=1";
        // The only zoom word here whose query leaves out the image size.
        QTest::newRow("zoomstop") << "zoomstop" << 0.f << 0.f << 0.f << 640 << 480 << 2 << ""
                                  << ""
                                  << "continuouszoommove=0&camera=2";
        // Pixel coordinates are truncated, not rounded: 320.9 becomes 320.
        QTest::newRow("clic") << "clic" << 320.9f << 240.2f << 0.f << 640 << 480 << 1 << ""
                              << ""
                              << "center=320,240&imagewidth=640&imageheight=480&camera=1";
        // For this command z carries the third areazoom value, not a zoom speed.
        QTest::newRow("area") << "area" << 10.f << 20.f << 300.f << 640 << 480 << 1 << ""
                              << ""
                              << "areazoom=10,20,300&imagewidth=640&imageheight=480&camera=1";
        // A click cannot be scaled without an image width, so it takes the same path as an unknown
        // word.
        QTest::newRow("clic without width") << "clic" << 1.f << 1.f << 0.f << 0 << 480 << 1 << ""
                                            << ""
                                            << "";
        QTest::newRow("unknown word") << "preset" << 1.f << 1.f << 0.f << 640 << 480 << 1 << ""
                                      << ""
                                      << "";
    }
    void queryOfEachCommand()
    {
        QFETCH(QString, command);
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(float, z);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, channel);
        QFETCH(QString, speedRatio);
        QFETCH(QString, zoomRatio);
        QFETCH(QString, query);
        AxisCamera camera;
        QVERIFY(camera.start());
        // The probe is off so that an unsupported command can be shown to cause no request at all.
        auto axis = camera.driver(false, speedRatio, zoomRatio);
        // Unsupported commands return 1 as well; only the log and the missing request tell them
        // apart.
        QCOMPARE(move(axis.get(), command, x, y, z, width, height, channel), 1);
        if (query.isEmpty()) {
            QCOMPARE(
                ptz_test::log_count(
                    QStringLiteral("[WARN] AXIS PTZ :: unknown / unsupported type ") + command),
                1);
            QTest::qWait(100);
            QCOMPARE(camera.server.requestCount(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 1, 5000);
        QCOMPARE(camera.moves().first(), query);
        const RecordedRequest request = camera.server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        // A move is a plain GET without a body, so it must not announce a content type.
        QVERIFY(!request.hasHeader("content-type"));
    }

    void opticsZoomSteps_data()
    {
        // The rows pin down the step size: at full speed it is 0.2 for an unknown range, 0.05 for
        // a maximum of 2 and 0.6 for a maximum of 31.
        QTest::addColumn<QByteArray>("maxMagnification");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<float>("z");
        QTest::addColumn<QString>("zoomRatio");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("unknown range, in")
            << QByteArray("0") << QByteArray("1") << 100.f << "" << QByteArray("1.2");
        // One step down would give 0.8, but magnification does not go below 1.
        QTest::newRow("unknown range, out at 1")
            << QByteArray("0") << QByteArray("1") << -100.f << "" << QByteArray("1");
        // 1.98 plus 0.05 would be 2.03, so the maximum of 2 is sent.
        QTest::newRow("range 2, clamped at the top")
            << QByteArray("2") << QByteArray("1.98") << 100.f << "" << QByteArray("2");
        // Speed 50 takes half of the 0.05 step: 1.5 plus 0.025 is 1.525.
        QTest::newRow("range 2, half speed")
            << QByteArray("2") << QByteArray("1.5") << 50.f << "" << QByteArray("1.525");
        // 10 minus 0.6 is 9.4.
        QTest::newRow("range 31, out")
            << QByteArray("31") << QByteArray("10") << -100.f << "" << QByteArray("9.4");
        // 25 times the ratio 4 is full speed, so the result equals that of the first row.
        QTest::newRow("zoom ratio")
            << QByteArray("0") << QByteArray("1") << 25.f << "4" << QByteArray("1.2");
        // A reading of 0.2 is treated as 1 before the step of 0.2 is added.
        QTest::newRow("magnification read below 1")
            << QByteArray("0") << QByteArray("0.2") << 100.f << "" << QByteArray("1.2");
    }
    void opticsZoomSteps()
    {
        QFETCH(QByteArray, maxMagnification);
        QFETCH(QByteArray, current);
        QFETCH(float, z);
        QFETCH(QString, zoomRatio);
        QFETCH(QByteArray, target);
        AxisCamera camera;
        camera.capabilities = TestReply::json(optics_json("{\"optics\":[]}"));
        camera.capabilities2 = TestReply::json(
            optics_json("{\"optics\":[{\"maxMagnification\":" + maxMagnification + "}]}"));
        camera.optics = TestReply::json(
            optics_json("{\"optics\":[{\"magnification\":" + current + ",\"opticsId\":\"0\"}]}"));
        QVERIFY(camera.start());
        auto axis = camera.driver(true, {}, zoomRatio);
        // Three requests having arrived does not mean that the last reply was processed, so the
        // test also waits for the log line. Moving earlier could start from a magnification not
        // yet read.
        QTRY_COMPARE_WITH_TIMEOUT(camera.optics_methods().size(), 3, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ptz_test::log_count(QStringLiteral(
                                     "[INFO] AXIS OPTICS :: current magnification=")) == 1,
                                 5000);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] AXIS OPTICS :: maxMagnification=") +
                                     QString::fromLatin1(maxMagnification)),
                 1);
        // The sign of z decides the direction, not the command word: rows with z at -100 also say
        // zoom_in and still expect a lower or unchanged target.
        QCOMPARE(move(axis.get(), QStringLiteral("zoom_in"), 0, 0, z, 640, 480, 1, true), 1);
        // Each zoom makes two requests, the new value and a fresh getOptics, which bring the three
        // of the probe to five.
        QTRY_COMPARE_WITH_TIMEOUT(camera.optics_methods().size(), 5, 5000);
        QCOMPARE(camera.optics_methods().mid(3), (QStringList{"setMagnification", "getOptics"}));
        // Index 3 is the first request after the probe. The body is compared as text, so key order
        // and number format count too: 1.2 must not appear as 1.2000000.
        const RecordedRequest set = camera.server.requests(kOptics).at(3);
        QCOMPARE(set.body, "{\"apiVersion\":\"1.2\",\"context\":\"orvane\",\"method\":"
                           "\"setMagnification\",\"params\":{\"optics\":[{\"magnification\":" +
                               target + ",\"opticsId\":\"0\"}]}}");
        QCOMPARE(set.header("content-type"), QByteArray("application/json"));
        // Optics zoom must not also trigger a ptz.cgi zoom.
        QCOMPARE(camera.moves().size(), 0);
    }

    void opticsFaultsReachTheOperator_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("fault");
        // The camera's own message is shown when there is one; the next two rows, with an empty or
        // non-object error, get the general text instead.
        QTest::newRow("camera message")
            << TestReply::json("{\"error\":{\"message\":\"busy\"}}") << "AXIS optics failed: busy";
        QTest::newRow("error without message")
            << TestReply::json("{\"error\":{}}") << "AXIS optics failed: Axis JSON error";
        QTest::newRow("error of another type")
            << TestReply::json("{\"error\":5}") << "AXIS optics failed: Axis JSON error";
        QTest::newRow("no data") << TestReply::json("{}") << "AXIS optics failed: No data field";
        // The body is valid JSON, but an array; anything other than an object counts as invalid.
        QTest::newRow("not JSON") << TestReply::text("[1]") << "AXIS optics failed: Invalid JSON";
    }
    void opticsFaultsReachTheOperator()
    {
        QFETCH(TestReply, reply);
        QFETCH(QString, fault);
        AxisCamera camera;
        camera.capabilities = TestReply::json(optics_json("{\"optics\":[]}"));
        camera.set_magnification = reply;
        QVERIFY(camera.start());
        auto axis = camera.driver();
        Statuses statuses(axis.get());
        // The zoom has to wait until the probe has ended; otherwise it would not be sent straight
        // away with a known magnification.
        QVERIFY(optics_read());
        QCOMPARE(move(axis.get(), QStringLiteral("zoom"), 0, 0, 100, 640, 480), 1);
        // The first status is the capability report, the second the fault under test.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.spy.size(), 2, 5000);
        QCOMPARE(statuses.list().last(),
                 QStringLiteral("-2|OpticsSetMagnification|%1|AXIS").arg(fault));
    }

    void panTiltMoveOnAZoomOnlyCamera()
    {
        AxisCamera camera;
        camera.capabilities = TestReply::json(optics_json("{\"optics\":[]}"));
        QVERIFY(camera.start());
        auto axis = camera.driver();
        Statuses statuses(axis.get());
        QVERIFY(optics_read());
        // The refusal happens inside the call, so the status and the log line are checked at once,
        // without waiting.
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 10, 0, 0), -1);
        QCOMPARE(statuses.list().last(),
                 QStringLiteral("-2|ContinuousMove|AXIS: PTZ not supported on this camera|AXIS"));
        QCOMPARE(ptz_test::log_count(
                     QStringLiteral("[WARN] AXIS PTZ :: PTZ not supported on this camera")),
                 1);
    }

    void refusedStopGoesToItsCamera()
    {
        AxisCamera camera;
        TestReply slow = TestReply::text("");
        // Long enough that the first move is still unanswered when the stop is issued, so the stop
        // cannot go out directly.
        slow.delayMs = 300;
        camera.move = slow;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 40, 0, 0, -1, -1, 2), 1);
        QCOMPARE(
            move(axis.get(), QStringLiteral("STOP_PanTilt_ContinuousMove"), 0, 0, 0, -1, -1, 2), 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 2, 5000);
        // The stop must keep the channel it was given, 2, while it waits.
        QCOMPARE(camera.moves().last(),
                 QStringLiteral("continuouspantiltmove=0,0&continuouszoommove=0&camera=2"));
        // Three delay periods leave time for a late security stop to fire; the loop then shows
        // that none was aimed at camera 1.
        QTest::qWait(3 * AxisPtz::kSecurityStopDelayMs);
        for (const QString &query : camera.moves())
            QVERIFY2(!query.endsWith(QLatin1String("camera=1")), qPrintable(query));
    }

    void securityStopKeepsAnotherCamerasStop()
    {
        AxisCamera camera;
        TestReply slow = TestReply::text("");
        // The first move stays in flight while both stops are issued, so neither can be sent
        // directly.
        slow.delayMs = 500;
        camera.move = slow;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 40, 0, 0, -1, -1, 2), 1);
        // Stop for camera 2 arms the timer, then a stop for camera 3 takes the waiting slot.
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 0, 0, 0, -1, -1, 2), 1);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 0, 0, 0, -1, -1, 3), 1);
        // One move and two stops: the stop displaced from the waiting slot must still reach camera
        // 2.
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 3, 5000);
        QStringList stops = camera.moves().mid(1);
        // Which stop arrives first does not matter here, so they are sorted before the comparison.
        stops.sort();
        QCOMPARE(stops, (QStringList{"continuouspantiltmove=0,0&continuouszoommove=0&camera=2",
                                     "continuouspantiltmove=0,0&continuouszoommove=0&camera=3"}));
    }

    void aMoveSentNowDropsTheOlderWaitingOne()
    {
        AxisCamera camera;
        TestReply slow = TestReply::text("");
        slow.delayMs = 200;
        camera.move = slow;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        AxisPtz *driver = axis.get();
        QCOMPARE(move(driver, QStringLiteral("ContinuousMove"), 40, 0, 0), 1);
        QCOMPARE(move(driver, QStringLiteral("ContinuousMove"), 50, 0, 0), 1); // waits
        // The operator lets go just as the reply lands, before the driver's own handler runs.
        bool stopped = false;
        // The stop is issued from inside the finished signal. The flag limits it to the first
        // reply, since the stop's own reply raises the signal again and would otherwise send stops
        // without end.
        connect(driver, &NativePTZInterface::send_request_finished, driver, [&] {
            if (!stopped) {
                stopped = true;
                move(driver, QStringLiteral("ContinuousMove"), 0, 0, 0);
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 2, 5000);
        // Leaves time for the outdated move to 50 to slip out after the stop, which would set the
        // camera moving again.
        QTest::qWait(500);
        QCOMPARE(camera.moves(),
                 (QStringList{"continuouspantiltmove=40,0&continuouszoommove=0&camera=1",
                              "continuouspantiltmove=0,0&continuouszoommove=0&camera=1"}));
    }

    void emptyRepliesReplayTheWaitingMove()
    {
        AxisCamera camera;
        // A successful move is answered with an empty body, so an empty reply still has to count
        // as finished and release the waiting move.
        TestReply slow = TestReply::text("");
        slow.delayMs = 150;
        camera.move = slow;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 40, 0, 0), 1);
        QCOMPARE(move(axis.get(), QStringLiteral("ContinuousMove"), 50, 0, 0), 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves().size(), 2, 5000);
        QCOMPARE(camera.moves().last(),
                 QStringLiteral("continuouspantiltmove=50,0&continuouszoommove=0&camera=1"));
    }

    void htmlRepliesToMoves_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("status");
        // A 401 page is reported as a credentials problem, whatever the command was; other HTML
        // pages name the command. The upper-case tag in the second row shows that letter case does
        // not matter.
        QTest::newRow("credentials page")
            << TestReply::error(401, "<html><title>401 Unauthorized</title></html>")
            << "-2|Auth|401 Unauthorized|AXIS";
        QTest::newRow("other page") << TestReply::error(500, "<HTML>Internal</HTML>")
                                    << "-2|PTZ:ContinuousMove|HTTP/HTML error response|AXIS";
    }
    void htmlRepliesToMoves()
    {
        QFETCH(TestReply, reply);
        QFETCH(QString, status);
        AxisCamera camera;
        camera.move = reply;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        // The probe is off, so the only status expected is the one caused by the move.
        Statuses statuses(axis.get());
        move(axis.get(), QStringLiteral("ContinuousMove"), 10, 0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(statuses.spy.size(), 1, 5000);
        QCOMPARE(statuses.list().first(), status);
    }

    void creationLogShowsAddressOnly()
    {
        AxisCamera camera;
        QVERIFY(camera.start());
        auto axis = camera.driver(false);
        QCOMPARE(
            ptz_test::log_count(
                QStringLiteral("[INFO] AXIS :: CREATE 127.0.0.1 : %1").arg(camera.server.port())),
            1);
        // The driver was created with this password, so the text must not occur in any captured
        // line.
        QCOMPARE(ptz_test::log_count(QStringLiteral("pass")), 0);
        // With the probe off the driver assumes full pan-tilt support from the start, without
        // asking the camera.
        QCOMPARE(axis->capabilities(), QStringLiteral("clic, area, joystick, presets"));
    }
};

// Supplies a main with a QCoreApplication, which gives the event loop that networking and timers
// need without a display. The moc include after it is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestAxisPtz)
#include "tst_axisptz.moc"
