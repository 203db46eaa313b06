/*
 * Runs Hanwhaptz against a local HTTP server and compares the query strings it sends, its return
 * codes, its signals and its log lines with fixed expectations. Most tests go the same way: route
 * the CGI path, start listening, build a driver on the server's port, call do_PTZ, then wait,
 * because the request is sent and answered asynchronously. The return value of do_PTZ tells
 * whether the command was taken, while the outcome of the request arrives later through
 * send_request_finished and send_request_finished_ex. Other tests look at timing: the stop that
 * follows a click, and what happens to commands given while a request is still pending.
 */
#include "ptz/hanwhaptz.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kCgi = QStringLiteral("/stw-cgi/ptzcontrol.cgi");

// Empty ratios leave the speeds unscaled, and an empty channel leaves the Channel parameter out
// when the command gives none either. The port comes from a server that is already listening, so
// listen() has to come first.
std::unique_ptr<Hanwhaptz> make_hanwha(quint16 port, const QString &speed_ratio = {},
                                       const QString &zoom_ratio = {}, const QString &channel = {})
{
    return std::make_unique<Hanwhaptz>(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                       QString::number(port), QStringLiteral("admin"),
                                       QStringLiteral("pw"), speed_ratio, zoom_ratio, channel, true,
                                       false);
}

// Takes the raw text after the first '?', so the comparisons also fix the order of the parameters.
// Without a '?' indexOf gives -1 and the whole target is returned, which then fails the
// comparison.
QString query_of(const RecordedRequest &request)
{
    return QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1));
}

} // namespace

class TestHanwhaPtz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // QtTest calls this before each test function and again before each data row, so log counts do
    // not add up across rows.
    void init() { ptz_test::clear(); }

    // Halves round away from zero and the result stays within -100 to 100: 49.5 gives 50, -49.5
    // gives -50, 49.4 gives 49.
    void speedConversion_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("speed");
        QTest::newRow("49.5") << 49.5f << 50;
        QTest::newRow("-49.5") << -49.5f << -50;
        QTest::newRow("49.4") << 49.4f << 49;
        QTest::newRow("250") << 250.f << 100;
        // Far outside the range of int, so the limit has to be applied while the value is still a
        // float; converting it first would be undefined behaviour.
        QTest::newRow("-1e30") << -1e30f << -100;
        QTest::newRow("0.4") << 0.4f << 0;
        QTest::newRow("-0.4") << -0.4f << 0;
    }
    void speedConversion()
    {
        QFETCH(float, value);
        QFETCH(int, speed);
        QCOMPARE(Hanwhaptz::speed(value), speed);
    }

    // In these rows -1 stands for a value that is not given. An empty channelAfter skips the
    // follow-up stop in the test body.
    void queryOfEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<float>("z");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("extra1");
        QTest::addColumn<int>("extra2");
        QTest::addColumn<QString>("speedRatio");
        QTest::addColumn<QString>("baseChannel");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("channelAfter");
        // 30.4 rounds to 30 and -30.5 to -31. The zoom of 0.4 rounds to 0, and a zero zoom is
        // dropped from the query instead of being sent as Zoom=0.
        QTest::newRow("rounded, zoom left out")
            << "ContinuousMove" << 30.4f << -30.5f << 0.4f << -1 << -1 << 2 << -1 << -1 << "1"
            << ""
            << "msubmenu=continuous&action=control&Pan=30&Tilt=-31&NormalizedSpeed=True&Channel=2"
            << "2";
        // The ratio is applied before the limit: 80 * 2 = 160 is cut to 100, and 10 * 2 = 20
        // passes. Channel 0 is a real channel here and is sent as such.
        QTest::newRow("ratio then clamp")
            << "PanTilt_ContinuousMove" << 80.f << 10.f << 0.f << -1 << -1 << 0 << -1 << -1 << "2"
            << ""
            << "msubmenu=continuous&action=control&Pan=100&Tilt=20&"
               "NormalizedSpeed=True&Channel=0"
            << "0";
        // The lower case word is accepted too. Pan and Tilt are sent even when they are 0, unlike
        // Zoom.
        QTest::newRow("zoom speed")
            << "continuousmove" << 0.f << 0.f << -40.f << -1 << -1 << 1 << -1 << -1 << ""
            << ""
            << "msubmenu=continuous&action=control&Pan=0&Tilt=0&Zoom=-40&"
               "NormalizedSpeed=True&Channel=1"
            << "1";
        // Speeds this small become the stop query, not a continuous move at speed 0. With no
        // channel in the command or the constructor, no Channel parameter is sent.
        QTest::newRow("near-zero move is the stop")
            << "ContinuousMove" << 0.000001f << 0.000001f << 0.000001f << -1 << -1 << -1 << -1 << -1
            << ""
            << ""
            << "msubmenu=stop&action=control&OperationType=All"
            << "";
        // Channel -1 falls back on the text given to the constructor.
        QTest::newRow("channel from the base text")
            << "STOP_PanTilt_ContinuousMove" << 0.f << 0.f << 0.f << -1 << -1 << -1 << -1 << -1
            << ""
            << "4"
            << "msubmenu=stop&action=control&OperationType=All&Channel=4"
            << "4";
        // Text that does not parse becomes channel 0 and is sent, whereas empty text leaves the
        // parameter out.
        QTest::newRow("base text not a number")
            << "STOP" << 0.f << 0.f << 0.f << -1 << -1 << -1 << -1 << -1 << ""
            << "x"
            << "msubmenu=stop&action=control&OperationType=All&Channel=0"
            << "0";
        // The pulse is negative here and positive for zoomtelemax, so this word goes the opposite
        // way from the tele words.
        QTest::newRow("zoom_in zooms out")
            << "zoom_in" << 0.f << 0.f << 0.f << -1 << -1 << -1 << -1 << -1 << ""
            << ""
            << "msubmenu=relative&action=control&ZoomPulse=-9999"
            << "";
        QTest::newRow("zoomtelemax")
            << "zoomtelemax" << 0.f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1 << ""
            << ""
            << "msubmenu=relative&action=control&ZoomPulse=9999&Channel=1"
            << "1";
        QTest::newRow("zoomtele") << "ZoomTele" << 0.f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1
                                  << ""
                                  << ""
                                  << "msubmenu=relative&action=control&ZoomPulse=9999&Channel=1"
                                  << "1";
        QTest::newRow("zoomstop") << "zoomstop" << 0.f << 0.f << 0.f << -1 << -1 << 1 << -1 << -1
                                  << ""
                                  << ""
                                  << "msubmenu=stop&action=control&OperationType=All&Channel=1"
                                  << "1";
        // The click position and picture size have no effect on the query; only the word and the
        // channel count.
        QTest::newRow("right_clic")
            << "right_clic" << 5.f << 5.f << 0.f << 640 << 480 << 1 << -1 << -1 << ""
            << ""
            << "msubmenu=relative&action=control&ZoomPulse=-9999&Channel=1"
            << "1";
        // Positions are scaled to 0..10000 of the picture, and the two extra values are the width
        // and height of the box, not its far corner. X1 = 480 / 1920 = 2500, and X2 = (480 + 960)
        // / 1920 = 7500.
        QTest::newRow("area") << "area" << 480.f << 270.f << 0.f << 1920 << 1080 << 1 << 960 << 540
                              << ""
                              << ""
                              << "msubmenu=areazoom&action=control&X1=2500&Y1=2500&X2=7500&"
                                 "Y2=7500&Type=ZoomIn&Channel=1"
                              << "1";
        // Both corners are limited to 0..10000. The left edge -100 gives 0, the top 1000 / 1080
        // gives 9259, and the far corner (4900, 1540) lies outside the picture on both axes, so it
        // becomes 10000, 10000.
        QTest::newRow("area clamped")
            << "area" << -100.f << 1000.f << 0.f << 1920 << 1080 << 1 << 5000 << 540 << ""
            << ""
            << "msubmenu=areazoom&action=control&X1=0&Y1=9259&X2=10000&"
               "Y2=10000&Type=ZoomIn&Channel=1"
            << "1";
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
        QFETCH(int, extra1);
        QFETCH(int, extra2);
        QFETCH(QString, speedRatio);
        QFETCH(QString, baseChannel);
        QFETCH(QString, query);
        QFETCH(QString, channelAfter);
        TestHttpServer server;
        server.route(kCgi, TestReply::text("OK"));
        QVERIFY(server.listen());
        // The one ratio column feeds both the speed and the zoom ratio, so a row that sets it
        // scales pan, tilt and zoom alike.
        auto hanwha = make_hanwha(server.port(), speedRatio, speedRatio, baseChannel);
        QSignalSpy finished(hanwha.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy finished_ex(hanwha.get(), &NativePTZInterface::send_request_finished_ex);
        QCOMPARE(hanwha->do_PTZ(command, false, x, y, z, width, height, channel, extra1, extra2),
                 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        // The signal reports the word as the caller wrote it, in its own case, even when a
        // near-zero move went out as a stop.
        QCOMPARE(finished_ex.at(0).at(1).toString(), command);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, kCgi);
        QCOMPARE(query_of(request), query);
        // The driver remembers the last channel it sent through its security stop.
        if (!channelAfter.isEmpty()) {
            QCOMPARE(hanwha->do_PTZ(QStringLiteral("STOP"), false, 0, 0, 0, -1, -1, -1, -1, -1), 1);
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 5000);
            // Channel is the last parameter of the stop query, so the end of the string is enough
            // to check it. This stop passes -1, so a channel given only in the first command must
            // have been kept by the driver.
            QVERIFY(query_of(server.lastRequest())
                        .endsWith(QStringLiteral("&Channel=") + channelAfter));
        }
    }

    // A click on a picture without width, or an area box without height, is treated like an
    // unknown word.
    void unrecognisedWordsAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("extra2");
        QTest::newRow("clic on a picture of width 0") << "clic" << 0 << 10;
        QTest::newRow("area of height 0") << "area" << 640 << 0;
        QTest::newRow("other word") << "preset" << 640 << 10;
    }
    void unrecognisedWordsAreRefused()
    {
        QFETCH(QString, command);
        QFETCH(int, width);
        QFETCH(int, extra2);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto hanwha = make_hanwha(server.port());
        // Here a refused word returns -1; HikPtz returns 1 in the same case.
        QCOMPARE(hanwha->do_PTZ(command, false, 1, 1, 0, width, 480, 1, 10, extra2), -1);
        QCOMPARE(
            ptz_test::log_count(QStringLiteral("[WARN] HANWHA PTZ :: unknown type ") + command), 1);
        // No signal marks a request that was not sent, so the test gives a stray one time to reach
        // the server.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 0);
    }

    // A click has no request of its own: it becomes a continuous move towards the point, followed
    // by a stop after kClickStopDelayMs. The point (1440, 270) lies half way from the centre to
    // the right edge and half way to the top, which gives Pan=44 and Tilt=25, so positive tilt is
    // up.
    void clickMovesThenStops()
    {
        TestHttpServer server;
        server.route(kCgi, TestReply::text("OK"));
        QVERIFY(server.listen());
        auto hanwha = make_hanwha(server.port());
        QSignalSpy finished_ex(hanwha.get(), &NativePTZInterface::send_request_finished_ex);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(hanwha->do_PTZ(QStringLiteral("clic"), false, 1440, 270, 0, 1920, 1080, 1, -1, -1),
                 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 5000);
        // The 20 ms of slack allow for a timer that fires slightly early. The clock starts before
        // the click, so the first request's round trip is included.
        QVERIFY(clock.elapsed() >= Hanwhaptz::kClickStopDelayMs - 20);
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(query_of(requests.at(0)),
                 QStringLiteral("msubmenu=continuous&action=control&Pan=44&Tilt=25&"
                                "NormalizedSpeed=True&Channel=1"));
        QCOMPARE(query_of(requests.at(1)),
                 QStringLiteral("msubmenu=stop&action=control&OperationType=All&Channel=1"));
        // The server counts a request before its reply has come back to the driver, so the signals
        // need a wait of their own.
        QTRY_COMPARE_WITH_TIMEOUT(finished_ex.size(), 2, 5000);
        QCOMPARE(finished_ex.at(0).at(1).toString(), QStringLiteral("ContinuousMove"));
        QCOMPARE(finished_ex.at(1).at(1).toString(), QStringLiteral("STOP"));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] HANWHA PTZ :: stop false clic")), 1);
    }

    // The 400 ms reply keeps the first move pending while two more commands arrive. Both return
    // -1, but the move at 30 is lost while the zero-speed one, which counts as a stop, is sent
    // later on channel 3. Losing a stop would leave the camera moving.
    void busyDriverDropsMovesAndRetriesStops()
    {
        TestHttpServer server;
        TestReply slow = TestReply::text("OK");
        slow.delayMs = 400;
        server.route(kCgi, slow);
        QVERIFY(server.listen());
        auto hanwha = make_hanwha(server.port());
        QCOMPARE(
            hanwha->do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, -1, -1, 3, -1, -1),
            1);
        QCOMPARE(
            hanwha->do_PTZ(QStringLiteral("ContinuousMove"), false, 30, 0, 0, -1, -1, 3, -1, -1),
            -1);
        QCOMPARE(
            hanwha->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, -1, -1, 3, -1, -1),
            -1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 5000);
        QCOMPARE(query_of(server.lastRequest()),
                 QStringLiteral("msubmenu=stop&action=control&OperationType=All&Channel=3"));
        // Longer than the 400 ms reply, so a second retry of the stop would show up in the count.
        QTest::qWait(600);
        QCOMPARE(server.requestCount(), 2);
    }

    // The HTTP status outranks the body: "OK" with status 500 still fails. With status 200, a
    // blank body, one starting with NG or one containing "Error" gives -2, and other text such as
    // "done" passes.
    void repliesAreJudged_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("OK") << 200 << QByteArray("OK\r\n") << 1 << "";
        QTest::newRow("ok lower case") << 200 << QByteArray("ok") << 1 << "";
        QTest::newRow("NG with code")
            << 200 << QByteArray("NG\r\nError Code: 601") << -2 << "NG\r\nError Code: 601";
        QTest::newRow("empty") << 200 << QByteArray("  ") << -2 << "Empty response";
        QTest::newRow("error words")
            << 200 << QByteArray("something Error") << -2 << "something Error";
        QTest::newRow("plain text") << 200 << QByteArray("done") << 1 << "";
        QTest::newRow("OK with HTTP 500") << 500 << QByteArray("OK") << -2 << "HTTP 500";
        QTest::newRow("401 page") << 401 << QByteArray("<html>401</html>") << -2 << "HTTP 401";
    }
    void repliesAreJudged()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, fault);
        TestHttpServer server;
        server.route(kCgi, TestReply::text(body, httpStatus));
        QVERIFY(server.listen());
        auto hanwha = make_hanwha(server.port());
        QSignalSpy finished(hanwha.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy messages(hanwha.get(), &NativePTZInterface::status_message);
        hanwha->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, -1, -1, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), status);
        // There is no separate wait for the message, so it must have been emitted by the time the
        // finished signal is seen. Successful commands emit none.
        QCOMPARE(messages.size(), status < 0 ? 1 : 0);
        if (status < 0) {
            QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("ContinuousMove"));
            QCOMPARE(messages.at(0).at(2).toString(), fault);
            QCOMPARE(messages.at(0).at(3).toString(), QStringLiteral("HANWHA"));
        }
    }

    // Calls the parser directly, so nothing is sent and port 1 only appears in the log line. The
    // reply has 603 characters, and the fault keeps the first 500, prefix included.
    void parserLongFaultIsCut()
    {
        auto hanwha = make_hanwha(1);
        QString fault;
        const QString reply = QStringLiteral("NG ") + QString(600, QLatin1Char('e'));
        QCOMPARE(hanwha->parseResponse(QStringLiteral("x"), reply, &fault), -2);
        QCOMPARE(fault, reply.left(500));
        QVERIFY(hanwha->hasResponseParser());
        QCOMPARE(hanwha->capabilities(), QStringLiteral("clic, area, joystick"));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] HANWHA PTZ :: CREATE 127.0.0.1 : 1")),
                 1);
    }
};

// Supplies a QCoreApplication without a GUI; the event loop it allows is what delivers the network
// replies, timers and signals these tests wait for.
QTEST_GUILESS_MAIN(TestHanwhaPtz)
#include "tst_hanwhaptz.moc"
