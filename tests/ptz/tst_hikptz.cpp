/*
 * Runs HikPtz against a local HTTP server and checks that each command word becomes one PUT with
 * the right ISAPI path and the exact XML body. The driver handles one request at a time, so
 * several tests delay the server's reply to keep it busy and then watch what happens to further
 * commands: moves are refused and forgotten, stops are refused but retried for their channel. The
 * remaining tests follow a failure, from an HTTP status, a closed port or wrong credentials, to
 * the status_message signal. Expected bodies are built by the small helpers, which must match the
 * driver byte for byte.
 */
#include "ptz/hikptz.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// The constructor channel is fixed at "1", and commands carry their own channel. Empty credentials
// serve the tests whose server asks for none.
std::unique_ptr<HikPtz> make_hik(quint16 port, const QString &speed_ratio = {},
                                 const QString &zoom_ratio = {}, const QString &user = {},
                                 const QString &password = {})
{
    return std::make_unique<HikPtz>(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                    QString::number(port), user, password, speed_ratio, zoom_ratio,
                                    QStringLiteral("1"), true, false);
}

// Compared as bytes, so element order and the absence of white space are part of the expectation.
QByteArray move_body(int pan, int tilt, int zoom)
{
    return "<PTZData><pan>" + QByteArray::number(pan) + "</pan><tilt>" + QByteArray::number(tilt) +
           "</tilt><zoom>" + QByteArray::number(zoom) + "</zoom></PTZData>";
}

// The zoom words send a body with the zoom element alone, while a move always carries pan and tilt
// as well.
QByteArray zoom_body(int zoom)
{
    return "<PTZData><zoom>" + QByteArray::number(zoom) + "</zoom></PTZData>";
}

// The first pair is the start corner and the second the end corner. Y grows upwards in this body,
// so a box drawn from top left to bottom right has y1 above y2.
QByteArray box_body(int x1, int y1, int x2, int y2)
{
    return "<Position3D><StartPoint><positionX>" + QByteArray::number(x1) +
           "</positionX><positionY>" + QByteArray::number(y1) +
           "</positionY></StartPoint><EndPoint><positionX>" + QByteArray::number(x2) +
           "</positionX><positionY>" + QByteArray::number(y2) +
           "</positionY></EndPoint></Position3D>";
}

// The arguments of do_PTZ in call order. Rows fill it by position and leave the tail to the
// defaults, where -1 means not given, so reordering the fields would silently shift values in the
// tables below.
struct Move
{
    QString command;
    float x = 0, y = 0, z = 0;
    int width = -1, height = -1, channel = 1, extra1 = -1, extra2 = -1;
};

} // namespace

// Lets QtTest keep a Move in a data column. The macro specialises a Qt template, so it has to
// stand outside the anonymous namespace and before the first use of the column.
Q_DECLARE_METATYPE(Move)

class TestHikPtz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // Several rows log the same word and expect exactly one line, so the log has to start empty
    // for each row, not just for each test.
    void init() { ptz_test::clear(); }

    void requestsOfEachCommand_data()
    {
        QTest::addColumn<Move>("move");
        QTest::addColumn<QString>("speedRatio");
        QTest::addColumn<QString>("zoomRatio");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        const QString cont1 = QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous");
        const QString box1 = QStringLiteral("/ISAPI/PTZCtrl/channels/1/position3D");
        // The speed ratio halves pan and tilt: 40 becomes 20 and -20 becomes -10.
        QTest::newRow("speed ratio") << Move{"ContinuousMove", 40, -20, 0} << "0.5"
                                     << "" << cont1 << move_body(20, -10, 0);
        // Each axis is limited on its own to -100..100, so a diagonal move beyond the range can
        // change direction slightly.
        QTest::newRow("clamped") << Move{"ContinuousMove", 300, -300, 250} << ""
                                 << "" << cont1 << move_body(100, -100, 100);
        // Fractions are cut off, not rounded: -7.9 gives -7 and -0.5 gives 0. Hanwhaptz::speed
        // rounds instead, so the two drivers differ for the same input.
        QTest::newRow("truncated towards zero") << Move{"ContinuousMove", -7.9f, 7.9f, -0.5f} << ""
                                                << "" << cont1 << move_body(-7, 7, 0);
        // Scaling comes before the limit: 90 * 2 = 180 is cut to 100, and 10 * 2 = 20 passes.
        QTest::newRow("ratio then clamp") << Move{"PanTilt_ContinuousMove", 90, 10, 0} << "2"
                                          << "" << cont1 << move_body(100, 20, 0);
        // Zoom uses its own ratio: 50 * 0.5 = 25, untouched by the speed ratio of 3.
        QTest::newRow("zoom ratio") << Move{"Joystick_ContinuousMove", 0, 0, 50} << "3"
                                    << "0.5" << cont1 << move_body(0, 0, 25);
        // A ratio that does not parse acts as 0 and holds the camera still, whereas an empty ratio
        // leaves the speeds unchanged.
        QTest::newRow("ratio that is not a number") << Move{"ContinuousMove", 40, 40, 40} << "abc"
                                                    << "x" << cont1 << move_body(0, 0, 0);
        QTest::newRow("stop word") << Move{"STOP_PanTilt_ContinuousMove"} << "0.5"
                                   << "0.5" << cont1 << move_body(0, 0, 0);
        QTest::newRow("channel 3") << Move{"ContinuousMove", 1, 2, 3, -1, -1, 3} << ""
                                   << ""
                                   << "/ISAPI/PTZCtrl/channels/3/continuous" << move_body(1, 2, 3);
        // Channels below 1 are sent as channel 1; the next row shows the same for -1.
        QTest::newRow("channel 0") << Move{"ContinuousMove", 1, 0, 0, -1, -1, 0} << ""
                                   << "" << cont1 << move_body(1, 0, 0);
        QTest::newRow("channel -1") << Move{"ContinuousMove", 1, 0, 0, -1, -1, -1} << ""
                                    << "" << cont1 << move_body(1, 0, 0);
        QTest::newRow("zoomtelemax") << Move{"zoomtelemax"} << ""
                                     << "" << cont1 << zoom_body(100);
        QTest::newRow("zoomtele") << Move{"zoomtele"} << ""
                                  << "" << cont1 << zoom_body(100);
        // The zoom words ignore case, but the move words do not: continuousmove is refused further
        // down.
        QTest::newRow("ZoomTele any case") << Move{"ZoomTele"} << ""
                                           << "" << cont1 << zoom_body(100);
        QTest::newRow("zoomstop") << Move{"zoomstop"} << ""
                                  << "" << cont1 << zoom_body(0);
        QTest::newRow("zoomwidemax") << Move{"zoomwidemax"} << ""
                                     << "" << cont1 << zoom_body(-100);
        // The bare word zoom means full speed outwards, the same body as zoomwidemax.
        QTest::newRow("zoom") << Move{"zoom"} << ""
                              << "" << cont1 << zoom_body(-100);
        QTest::newRow("rightclic") << Move{"rightclic", 10, 10, 0, 640, 480} << ""
                                   << "" << cont1 << zoom_body(-100);
        QTest::newRow("zoom channel 2") << Move{"zoomtelemax", 0, 0, 0, -1, -1, 2} << ""
                                        << ""
                                        << "/ISAPI/PTZCtrl/channels/2/continuous" << zoom_body(100);
        // A click becomes a box one unit wide on a 0..255 grid whose Y axis is flipped. 320 / 640
        // * 255 = 127.5 is cut to 127 and the end is 128; on Y the same 127 gives 255 - 127 = 128,
        // and the end is one lower at 127.
        QTest::newRow("clic centre") << Move{"clic", 320, 240, 0, 640, 480} << ""
                                     << "" << box1 << box_body(127, 128, 128, 127);
        QTest::newRow("clic top left") << Move{"clic", 0, 0, 0, 640, 480} << ""
                                       << "" << box1 << box_body(0, 255, 1, 254);
        // The end corner would be 256 and -1, so the limit makes both corners equal.
        QTest::newRow("clic bottom right clamps") << Move{"holdclic", 640, 480, 0, 640, 480} << ""
                                                  << "" << box1 << box_body(255, 0, 255, 0);
        // The limit is applied after the one-unit step: x = -50 maps to about -19, and -18 is
        // still below 0, so the end X is 0 and not 1.
        QTest::newRow("clic outside the picture") << Move{"clic", -50, 900, 0, 640, 480} << ""
                                                  << "" << box1 << box_body(0, 0, 0, 0);
        QTest::newRow("area whole picture") << Move{"area", 0, 0, 0, 640, 480, 1, 640, 480} << ""
                                            << "" << box1 << box_body(0, 255, 255, 0);
        // The extra values are the box size. The start 160 / 640 * 255 = 63.75 gives 63, and the
        // end (160 + 320) / 640 * 255 = 191.25 gives 191. On Y these flip to 255 - 63 = 192 and
        // 255 - 191 = 64.
        QTest::newRow("area quarter")
            << Move{"area", 160, 120, 0, 640, 480, 2, 320, 240} << ""
            << ""
            << "/ISAPI/PTZCtrl/channels/2/position3D" << box_body(63, 192, 191, 64);
    }
    void requestsOfEachCommand()
    {
        QFETCH(Move, move);
        QFETCH(QString, speedRatio);
        QFETCH(QString, zoomRatio);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        TestHttpServer server;
        // The wildcard answers whatever channel is asked for, so a wrong path fails in the
        // comparison of the target below and not as an HTTP error.
        server.route(QStringLiteral("/ISAPI/*"), TestReply::text("<ResponseStatus/>"));
        QVERIFY(server.listen());
        auto hik = make_hik(server.port(), speedRatio, zoomRatio);
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QCOMPARE(hik->do_PTZ(move.command, false, move.x, move.y, move.z, move.width, move.height,
                             move.channel, move.extra1, move.extra2),
                 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(server.requestCount(), 1);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.target, path.toUtf8());
        QCOMPARE(request.header("content-type"), QByteArray("application/xml"));
        QCOMPARE(request.body, body);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] HIK PTZ :: do PTZ :: ") + move.command),
                 1);
    }

    // A click without a picture width or height, and an area without sizes, fall through to the
    // unknown word case, as they cannot be scaled.
    void unknownWordsSendNothing_data()
    {
        QTest::addColumn<Move>("move");
        QTest::newRow("clic without width") << Move{"clic", 10, 10, 0, 0, 480};
        QTest::newRow("clic without height") << Move{"clic", 10, 10, 0, 640, -1};
        QTest::newRow("area without size") << Move{"area", 0, 0, 0, -1, -1, 1, 10, 10};
        QTest::newRow("unknown word") << Move{"preset", 1, 1, 1, 640, 480};
        QTest::newRow("continuousmove in lower case") << Move{"continuousmove", 10};
    }
    // do_PTZ returns 1 here although nothing is sent, so 1 does not prove that a request went out;
    // the log line is the sign of a refused word.
    void unknownWordsSendNothing()
    {
        QFETCH(Move, move);
        TestHttpServer server;
        QVERIFY(server.listen());
        auto hik = make_hik(server.port());
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QCOMPARE(hik->do_PTZ(move.command, false, move.x, move.y, move.z, move.width, move.height,
                             move.channel, move.extra1, move.extra2),
                 1);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: unknown type ") +
                                     move.command),
                 1);
        // Not busy: a move right after goes out at once.
        QCOMPARE(hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 1, 0, 0, -1, -1, 1, -1, -1),
                 1);
        // A single finished signal and a single request, both from the valid move, show that the
        // refused word produced neither.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(server.requestCount(), 1);
    }

    void constructionAndCapabilities()
    {
        auto hik = make_hik(8080);
        QCOMPARE(hik->capabilities(), QStringLiteral("clic, area, joystick"));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] HIK PTZ :: CREATE 127.0.0.1 : 8080")),
                 1);
    }

    // The 300 ms reply keeps the first move pending, so the second move and the click both get -1
    // and one warning each. Neither may be sent later, since an old move would steer the camera
    // after the operator has gone on.
    void moveWhileBusyIsRefusedWithoutRetry()
    {
        TestHttpServer server;
        TestReply slow = TestReply::text("ok");
        slow.delayMs = 300;
        server.route(QStringLiteral("/ISAPI/*"), slow);
        QVERIFY(server.listen());
        auto hik = make_hik(server.port());
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QCOMPARE(hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, -1, -1, 1, -1, -1),
                 1);
        QCOMPARE(hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, -1, -1, 1, -1, -1),
                 -1);
        QCOMPARE(hik->do_PTZ(QStringLiteral("clic"), false, 5, 5, 0, 640, 480, 1, -1, -1), -1);
        QCOMPARE(ptz_test::log_count(
                     QStringLiteral("[WARN] HIK PTZ :: do PTZ :: previous request not finished")),
                 2);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // Long enough for a retry that must not come.
        QTest::qWait(2 * HikPtz::kSecurityStopDelayMs);
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(server.lastRequest().body, move_body(10, 0, 0));
    }

    // The reply time decides how often the retry meets a busy driver. With 500 ms the first retry
    // can itself be refused, so it has to schedule another.
    void refusedStopIsRetriedOnItsChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("replyMs");
        QTest::newRow("channel 2, one retry") << 2 << 100;
        QTest::newRow("channel 4, retried while still busy") << 4 << 500;
        QTest::newRow("channel 0 means 1") << 0 << 100;
    }
    void refusedStopIsRetriedOnItsChannel()
    {
        QFETCH(int, channel);
        QFETCH(int, replyMs);
        TestHttpServer server;
        TestReply slow = TestReply::text("ok");
        slow.delayMs = replyMs;
        server.route(QStringLiteral("/ISAPI/*"), slow);
        QVERIFY(server.listen());
        auto hik = make_hik(server.port());
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QCOMPARE(
            hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 50, 0, 0, -1, -1, channel, -1, -1),
            1);
        // Started once the move is already pending, so the time covers the rest of that reply plus
        // the wait for the next retry.
        QElapsedTimer clock;
        clock.start();
        // The stop returns -1 like a refused move, but the driver keeps it together with its
        // channel and sends it by itself later.
        QCOMPARE(hik->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1, -1,
                             channel, -1, -1),
                 -1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 5000);
        const qint64 elapsed = clock.elapsed();
        // The upper bound is the pending reply, one retry interval and 400 ms of slack for a slow
        // machine.
        QVERIFY2(elapsed <= replyMs + HikPtz::kSecurityStopDelayMs + 400,
                 qPrintable(QString::number(elapsed)));
        const int n = channel >= 1 ? channel : 1;
        const RecordedRequest stop = server.lastRequest();
        QCOMPARE(stop.target,
                 QStringLiteral("/ISAPI/PTZCtrl/channels/%1/continuous").arg(n).toUtf8());
        QCOMPARE(stop.body, move_body(0, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        // Only a lower bound, because the number of attempts depends on how the timer falls
        // against the reply. If the reply outlasts two intervals, at least two attempts must have
        // been logged.
        QVERIFY(ptz_test::log_count(QStringLiteral("[INFO] HIK PTZ :: security stop")) >= 1);
        if (replyMs > 2 * HikPtz::kSecurityStopDelayMs)
            QVERIFY(ptz_test::log_count(QStringLiteral("[INFO] HIK PTZ :: security stop")) >= 2);
        // Once the stop has gone out the retries must end, so two more intervals may add no
        // request.
        QTest::qWait(2 * HikPtz::kSecurityStopDelayMs);
        QCOMPARE(server.requestCount(), 2);
    }

    // Stops for channels 2, 3 and 2 are refused while a move on channel 1 is pending. The repeated
    // 2 must not cause a second request, so the server sees three in all: the move and one stop
    // for each of the two channels.
    void refusedStopsOfTwoChannelsAreEachRetried()
    {
        TestHttpServer server;
        TestReply slow = TestReply::text("ok");
        slow.delayMs = 300;
        server.route(QStringLiteral("/ISAPI/*"), slow);
        QVERIFY(server.listen());
        auto hik = make_hik(server.port());
        QCOMPARE(hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 50, 0, 0, -1, -1, 1, -1, -1),
                 1);
        for (int channel : {2, 3, 2})
            QCOMPARE(hik->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1,
                                 -1, channel, -1, -1),
                     -1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 3, 10000);
        QStringList stopped;
        // Skips the first request, which is the move on channel 1.
        for (const RecordedRequest &r : server.requests().mid(1)) {
            QCOMPARE(r.body, move_body(0, 0, 0));
            stopped.append(QString::fromUtf8(r.target));
        }
        // The order in which the two channels are stopped is not part of the contract, so the
        // paths are sorted before comparing.
        stopped.sort();
        QCOMPARE(stopped, (QStringList{QStringLiteral("/ISAPI/PTZCtrl/channels/2/continuous"),
                                       QStringLiteral("/ISAPI/PTZCtrl/channels/3/continuous")}));
        // One retry for each channel, none more.
        QTest::qWait(600 + 2 * HikPtz::kSecurityStopDelayMs);
        QCOMPARE(server.requestCount(), 3);
    }

    // The body is the same in each row, so the HTTP status alone decides between 1 and -2.
    void cameraErrorsReachTheOperator_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200 << 1;
        QTest::newRow("401") << 401 << -2;
        QTest::newRow("403") << 403 << -2;
        QTest::newRow("500") << 500 << -2;
    }
    void cameraErrorsReachTheOperator()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        TestHttpServer server;
        server.route(QStringLiteral("/ISAPI/*"), TestReply::text("<ResponseStatus/>", httpStatus));
        QVERIFY(server.listen());
        auto hik = make_hik(server.port());
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy finished_ex(hik.get(), &NativePTZInterface::send_request_finished_ex);
        QSignalSpy messages(hik.get(), &NativePTZInterface::status_message);
        hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 10, 0, -1, -1, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), status);
        QCOMPARE(finished_ex.at(0).at(0).toInt(), status);
        // Read without a wait of its own, so the message must have been emitted by the time
        // finished is seen; a 200 gives none.
        QCOMPARE(messages.size(), status < 0 ? 1 : 0);
        if (status < 0) {
            QCOMPARE(messages.at(0).at(0).toInt(), -2);
            QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("ContinuousMove"));
            QCOMPARE(messages.at(0).at(2).toString(), QStringLiteral("HTTP %1").arg(httpStatus));
            QCOMPARE(messages.at(0).at(3).toString(), QStringLiteral("HIK"));
        }
    }

    // When no connection is made, the finished signal carries -1 while the message still carries
    // -2. With an HTTP error both are -2, so the finished status is what separates the two cases.
    void unreachableCameraReachesTheOperator()
    {
        auto hik = make_hik(ptz_test::closed_port());
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy messages(hik.get(), &NativePTZInterface::status_message);
        hik->do_PTZ(QStringLiteral("clic"), false, 10, 10, 0, 640, 480, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QCOMPARE(messages.at(0).at(0).toInt(), -2);
        QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("clic"));
        // Takes the text from libcurl itself, so the test does not depend on the wording of the
        // installed version.
        QCOMPARE(messages.at(0).at(2).toString(),
                 QString::fromLatin1(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
        QCOMPARE(messages.at(0).at(3).toString(), QStringLiteral("HIK"));
    }

    // The server side answers only valid digest credentials, and the counters must show one
    // accepted request and no basic authentication, which would send the password in readable
    // form.
    void digestCredentialsAreAnswered()
    {
        ptz_test::DigestCamera camera;
        camera.user = "operator";
        camera.password = "s3cret";
        TestHttpServer server;
        server.routeHandler(QStringLiteral("/ISAPI/*"), camera.handler(TestReply::text("ok")));
        QVERIFY(server.listen());
        auto hik =
            make_hik(server.port(), {}, {}, QStringLiteral("operator"), QStringLiteral("s3cret"));
        QSignalSpy finished(hik.get(), &NativePTZInterface::send_request_finished);
        hik->do_PTZ(QStringLiteral("zoomtelemax"), false, 0, 0, 0, -1, -1, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(camera.accepted->loadRelaxed(), 1);
        QCOMPARE(camera.basic_seen->loadRelaxed(), 0);
        // A digest client may have to send its request again after the challenge, so the final one
        // must still hold the full body.
        QCOMPARE(server.lastRequest().body, zoom_body(100));
        // The password must not appear in the log.
        QCOMPARE(ptz_test::log_count(QStringLiteral("s3cret")), 0);
    }

    // A rejected login is reported like other HTTP errors, as HTTP 401, and the camera must not
    // have accepted a request.
    void wrongCredentialsReachTheOperator()
    {
        ptz_test::DigestCamera camera;
        camera.user = "operator";
        camera.password = "right";
        TestHttpServer server;
        server.routeHandler(QStringLiteral("/ISAPI/*"), camera.handler(TestReply::text("ok")));
        QVERIFY(server.listen());
        auto hik =
            make_hik(server.port(), {}, {}, QStringLiteral("operator"), QStringLiteral("wrong"));
        QSignalSpy messages(hik.get(), &NativePTZInterface::status_message);
        hik->do_PTZ(QStringLiteral("ContinuousMove"), false, 1, 0, 0, -1, -1, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
        QCOMPARE(messages.at(0).at(2).toString(), QStringLiteral("HTTP 401"));
        QCOMPARE(camera.accepted->loadRelaxed(), 0);
    }
};

// The driver's requests and retry timers need a running Qt event loop, so the generated main
// creates an application object, without a GUI.
QTEST_GUILESS_MAIN(TestHikPtz)
#include "tst_hikptz.moc"
