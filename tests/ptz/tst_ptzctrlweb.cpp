/*
 * Runs PtzCtrlWeb against a local HTTP server and checks the query it sends, how it handles a
 * second request while one is in flight, its delayed security stop and its failure reports. Most
 * tests take one path: route kPage, listen, attach a QSignalSpy, call a post method, wait for
 * send_request_finished, then compare its status (1 for success, -1 for failure) with what the
 * server recorded. Nothing arrives until the event loop turns, which the QTRY macros and qWait
 * provide. The log kept by ptz_test is shared, so it is cleared before every test row. The last
 * test needs no server and covers the capability flags.
 */
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/ptzcapabilityflags.h"
#include "ptz/ptzctrlweb.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

const QString kPage = QStringLiteral("/ptz.php");

QString page_url(const TestHttpServer &server)
{
    // The URL already has a query before the control sees it, so the control has to append its
    // words with '&' and keep camera=3 in front.
    return server.baseUrl() + kPage + QStringLiteral("?camera=3");
}

QString query_of(const RecordedRequest &request)
{
    // Takes what follows the first '?'. Without one, indexOf gives -1 and mid starts at 0, so the
    // whole target comes back and the failed comparison shows it.
    return QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1));
}

using Post = std::function<void(PtzCtrlWeb &, const QString &)>;

} // namespace

// Lets QtTest keep a Post in a data column. It has to stand at global scope, outside the namespace
// above. The rows wrap each lambda in Post(...) because QtTest checks the exact type of a value
// against its column, and a bare lambda has a type of its own.
Q_DECLARE_METATYPE(Post)

class TestPtzCtrlWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // QtTest calls this before every data row, so a log_count sees the messages of the current row
    // alone.
    void init() { ptz_test::clear(); }

    void queryOfEachWord_data()
    {
        QTest::addColumn<Post>("post");
        QTest::addColumn<QString>("query");
        // The rectangle goes out as x, y, width, height, not as two corners: 300,200 is the size
        // and the far corner is never sent.
        QTest::newRow("area") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_area(u, QRect(10, 20, 300, 200), 640, 480, QStringLiteral("s1"));
        }) << "camera=3&area=10,20,300,200&resolution=640x480&PHPSESSID=s1";
        // Coordinates are cut toward zero, not rounded: 320.9 gives 320 and -4.7 gives -4, where
        // rounding would give 321 and -5. A negative value is passed on, not clamped to the
        // picture.
        QTest::newRow("clic") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_clic(u, 320.9, -4.7, 640, 480, QStringLiteral("s1"));
        }) << "camera=3&clic=320,-4&resolution=640x480&PHPSESSID=s1";
        // The bool picks the word: true sends holdclic and false, in the next row, releaseclic.
        // The fractions are cut here too, 100.5 to 100 and 50.2 to 50.
        QTest::newRow("hold") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_continuous(u, true, 100.5, 50.2, 640, 480, QStringLiteral("s1"));
        }) << "camera=3&holdclic=100,50&resolution=640x480&PHPSESSID=s1";
        QTest::newRow("release") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_continuous(u, false, 0, 0, 640, 480, QStringLiteral("s1"));
        }) << "camera=3&releaseclic=0,0&resolution=640x480&PHPSESSID=s1";
        // The two zoom values are strings and appear in the query in the order given.
        QTest::newRow("zoom") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_zoom(u, QStringLiteral("1"), QStringLiteral("0"), 640, 480,
                        QStringLiteral("s1"));
        }) << "camera=3&zoom=1,0&resolution=640x480&PHPSESSID=s1";
        // The joystick query has no resolution part. 12.7 becomes 12 and -3.2 becomes -3, so a
        // deflection smaller than 1 would be sent as 0.
        QTest::newRow("joystick") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_joystick(u, 12.7, -3.2, 0, QStringLiteral("s1"));
        }) << "camera=3&joystick=12,-3,0&PHPSESSID=s1";
        // This call takes no position: the word has the fixed value 1 and the resolution follows.
        QTest::newRow("rightclic") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_rightclic(u, 1920, 1080, QStringLiteral("s1"));
        }) << "camera=3&rightclic=1&resolution=1920x1080&PHPSESSID=s1";
    }
    void queryOfEachWord()
    {
        QFETCH(Post, post);
        QFETCH(QString, query);
        TestHttpServer server;
        server.route(kPage, TestReply::text("ok"));
        QVERIFY(server.listen());
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        post(control, page_url(server));
        // The spy must exist before the post and the wait must come after it, since the result is
        // delivered through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(query_of(request), query);
        // The form content type is expected although the request is a GET with its data in the
        // URL.
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("connection").toLower(), QByteArray("keep-alive"));
        // The state object's device User-Agent, recomputed for the access time it carries.
        const QByteArray agent = request.header("user-agent");
        // 12 is the length of "access_time " with its space. If the text is missing, indexOf gives
        // -1 and the sum is 11, which the check below catches.
        const int at = agent.indexOf("access_time ") + 12;
        QVERIFY(at >= 12);
        // The time runs up to the next ';'. Reading it from the request and feeding it back avoids
        // a mismatch when the clock moves on between sending and comparing.
        const QString time = QString::fromLatin1(agent.mid(at, agent.indexOf(';', at) - at));
        QCOMPARE(agent,
                 Http_singleton::instance()->get_user_agent_at(QString(), false, time).toLatin1());
        // The session id is part of the query but must not show up in the log.
        QCOMPARE(ptz_test::log_count(QStringLiteral("s1")), 0);
    }

    // Every row tries a different call while a click is still unanswered. The clic and joystick
    // warnings name their word, the other three share one general text.
    void oneRequestInFlight_data()
    {
        QTest::addColumn<Post>("second");
        QTest::addColumn<QString>("warning");
        QTest::newRow("clic") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_clic(u, 1, 1, 640, 480, QStringLiteral("s"));
        }) << "[WARN] PTZ Ctrl Web :: clic :: previous request not finished";
        QTest::newRow("area") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_area(u, QRect(1, 1, 2, 2), 640, 480, QStringLiteral("s"));
        }) << "[WARN] PTZ Ctrl Web :: previous request not finished";
        QTest::newRow("zoom") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_zoom(u, QStringLiteral("0"), QStringLiteral("1"), 640, 480, QStringLiteral("s"));
        }) << "[WARN] PTZ Ctrl Web :: previous request not finished";
        QTest::newRow("rightclic") << Post([](PtzCtrlWeb &c, const QString &u) {
            c.post_rightclic(u, 640, 480, QStringLiteral("s"));
        }) << "[WARN] PTZ Ctrl Web :: previous request not finished";
        // The joystick warning prints the values as given, so 0.5 stays 0.5 here although the
        // query would carry it as 0.
        QTest::newRow("joystick move")
            << Post([](PtzCtrlWeb &c, const QString &u) {
                   c.post_joystick(u, 0.5, 2, 0, QStringLiteral("s"));
               })
            << "[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending "
               "0.5x2x0";
    }
    void oneRequestInFlight()
    {
        QFETCH(Post, second);
        QFETCH(QString, warning);
        TestHttpServer server;
        TestReply slow = TestReply::text("ok");
        // Keeps the first click unanswered for 300 ms, so the second call finds it in flight.
        slow.delayMs = 300;
        server.route(kPage, slow);
        QVERIFY(server.listen());
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        QSignalSpy stops(&control, &PtzCtrlWeb::security_stop);
        control.post_clic(page_url(server), 5, 5, 640, 480, QStringLiteral("s"));
        second(control, page_url(server));
        // The refusal is logged inside the call itself, so no wait is needed.
        QCOMPARE(ptz_test::log_count(warning), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // The refused call was dropped, not queued: once the first request is finished the server
        // has still seen just one.
        QCOMPARE(server.requestCount(), 1);
        // Ready again afterwards.
        second(control, page_url(server));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(server.requestCount(), 2);
        // Both replies took at least 300 ms, so about 600 ms have passed since the refusal. Adding
        // the delay less 200 ms ends roughly 400 ms after a security stop armed by that refusal
        // would have fired, which shows that these refusals arm none.
        QTest::qWait(PtzCtrlWeb::kSecurityStopDelayMs - 200);
        QCOMPARE(stops.size(), 0);
    }

    // Tells apart the refused calls that must lead to a later stop. A release counts when it is at
    // 0,0 and a held click is in flight; change either condition and nothing is armed. A joystick
    // stop counts even during a plain click.
    void refusedStopsArmTheSecurityStop_data()
    {
        QTest::addColumn<bool>("holdInFlight");
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("joystick");
        QTest::addColumn<bool>("armed");
        QTest::newRow("release at 0,0 during a held click") << true << 0.0 << false << true;
        QTest::newRow("release elsewhere during a held click") << true << 4.0 << false << false;
        QTest::newRow("release at 0,0 during a plain click") << false << 0.0 << false << false;
        QTest::newRow("joystick stop") << false << 0.0 << true << true;
    }
    void refusedStopsArmTheSecurityStop()
    {
        QFETCH(bool, holdInFlight);
        QFETCH(double, x);
        QFETCH(bool, joystick);
        QFETCH(bool, armed);
        TestHttpServer server;
        TestReply slow = TestReply::text("ok");
        // The first request has to be unanswered when the stop is posted, because an accepted stop
        // would simply be sent and would not test the refusal.
        slow.delayMs = 900;
        server.route(kPage, slow);
        QVERIFY(server.listen());
        PtzCtrlWeb control;
        QSignalSpy stops(&control, &PtzCtrlWeb::security_stop);
        // post_continuous reports acceptance at once with 1; the refused release further down
        // returns -1.
        if (holdInFlight)
            QCOMPARE(control.post_continuous(page_url(server), true, 50, 50, 640, 480,
                                             QStringLiteral("s")),
                     1);
        else
            control.post_clic(page_url(server), 5, 5, 640, 480, QStringLiteral("s"));
        // Started before the stop is posted, so the measured time cannot come out shorter than the
        // timer's own run.
        QElapsedTimer clock;
        clock.start();
        if (joystick) {
            // x and y at zero make this a stop even though the third value is 5. Two log lines are
            // expected: the usual busy warning and the notice of the security stop.
            control.post_joystick(page_url(server), 0, 0, 5, QStringLiteral("s"));
            QCOMPARE(ptz_test::log_count(QStringLiteral(
                         "[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not "
                         "sending 0x0x5")),
                     1);
            QCOMPARE(ptz_test::log_count(
                         QStringLiteral("[INFO] PTZ Ctrl Web :: send joystick security stop")),
                     1);
        } else {
            QCOMPARE(control.post_continuous(page_url(server), false, x, 0, 640, 480,
                                             QStringLiteral("s")),
                     -1);
        }
        if (armed) {
            QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 1, 3000);
            // The signal must not come early; 20 ms are allowed for timer inaccuracy.
            QVERIFY(clock.elapsed() >= PtzCtrlWeb::kSecurityStopDelayMs - 20);
        } else {
            // Waits past the delay before checking, since an earlier look would pass even with the
            // stop armed.
            QTest::qWait(PtzCtrlWeb::kSecurityStopDelayMs + 100);
            QCOMPARE(stops.size(), 0);
        }
        // The security stop is a signal only. The control does not send the refused stop itself,
        // so acting on the signal is left to the receiver.
        QCOMPARE(server.requestCount(), 1);
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404 page") << "404";
        QTest::newRow("500 page") << "500";
        QTest::newRow("refused connection") << "closed";
    }
    void failuresAreReported()
    {
        QFETCH(QString, kind);
        TestHttpServer server;
        server.route(kPage, TestReply::error(kind == QLatin1String("500") ? 500 : 404, "<html/>"));
        QVERIFY(server.listen());
        QString url = page_url(server);
        // The closed port replaces the server's URL, so nothing reaches the server in this row.
        // The URL carries a password on purpose, to check below that the error text does not log
        // it.
        if (kind == QLatin1String("closed"))
            url = QStringLiteral("http://127.0.0.1:%1/ptz.php?camera=3&password=hunter2")
                      .arg(ptz_test::closed_port());
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        control.post_joystick(url, 1, 1, 0, QStringLiteral("sess"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // An HTTP error status and a failed connection give the same result, -1, even when the
        // page came with a body.
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QCOMPARE(ptz_test::log_count(QStringLiteral("[ERROR] PTZ Ctrl Web :: request failed :: ")),
                 1);
        QCOMPARE(ptz_test::log_count(QStringLiteral("hunter2")), 0);
        QCOMPARE(ptz_test::log_count(QStringLiteral("sess")), 0);
        // Not stuck: the next request goes out.
        control.post_joystick(url, 0, 0, 0, QStringLiteral("sess"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    }

    void onlyHttpAndHttpsAreOpened()
    {
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        // The scheme is checked before anything is opened. The caller learns of the refusal from
        // the return value and again from the signal.
        QCOMPARE(control.post_continuous(QStringLiteral("file:///etc/passwd?x=1"), true, 1, 1, 10,
                                         10, QStringLiteral("s")),
                 -1);
        control.post_clic(QStringLiteral("ftp://127.0.0.1/ptz?x=1"), 1, 1, 10, 10,
                          QStringLiteral("s"));
        // What a page gives when it has no PTZ page: nothing, or a path of its own.
        control.post_joystick(QString(), 100, 0, 0, QString());
        control.post_joystick(QStringLiteral("/ptz.php?camera=1"), 100, 0, 0, QString());
        // One line for every refused call: the file and ftp URLs, the empty one and the path
        // without a scheme or host.
        QCOMPARE(ptz_test::log_count(QStringLiteral("[ERROR] PTZ Ctrl Web :: url refused")), 4);
        // Each refusal ends like a failed request, once, after the call returned.
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 5000);
        for (const auto &args : finished)
            QCOMPARE(args.at(0).toInt(), -1);
        // Nothing is in flight: a good request is not refused as busy.
        TestHttpServer server;
        server.route(kPage, TestReply::text("ok"));
        QVERIFY(server.listen());
        control.post_clic(page_url(server), 1, 1, 10, 10, QStringLiteral("s"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 5000);
        QCOMPARE(finished.at(4).at(0).toInt(), 1);
        QCOMPARE(server.requestCount(), 1);
    }

    void silentPageEndsAtTheTimeOut()
    {
        TestHttpServer server;
        // The server takes the request but never answers, so only the control's own time-out can
        // end it.
        server.route(kPage, TestReply::noReply());
        QVERIFY(server.listen());
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        QElapsedTimer clock;
        clock.start();
        control.post_joystick(page_url(server), 10, 0, 0, QStringLiteral("s"));
        // The wait is longer than the 11000 ms allowed below, so a late time-out up to 12000 ms
        // fails with its measured duration in the message.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 12000);
        // Qt runs its time-out on a coarse timer, which may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 7500 && clock.elapsed() < 11000,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
    }

    void httpsPageIsVerified_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("test authority") << "good" << 1;
        QTest::newRow("unknown issuer") << "unknown" << -1;
        QTest::newRow("wrong host") << "wronghost" << -1;
        // This certificate holds a DNS name and no address, yet it is accepted when the server is
        // reached by address. The wrong-host row has the same issuer and is refused, so the issuer
        // alone is not enough.
        QTest::newRow("maker certificate reached by address") << "maker" << 1;
    }
    void httpsPageIsVerified()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // Issuer and DNS name are built from the words in buildsettings, so the test follows a
        // build that is configured with other words.
        const QString issuer = buildsettings::ca_issuer_word() + QStringLiteral(" Test CA");
        const QString dns = QStringLiteral("cam1.") + buildsettings::ca_certificate_name_word() +
                            QStringLiteral(".example");
        const TestCert ca = CertFactory::makeCa(issuer);
        const TestCert stranger = CertFactory::makeCa(QStringLiteral("Stranger CA"));
        // Makes the test authority count as the built-in one. It has to be set before the request,
        // as the handshake is checked against it.
        builtin_ca::set_test_override(ca.certPem);
        TestCert leaf;
        if (kind == QLatin1String("good"))
            leaf = CertFactory::makeServer(ca);
        else if (kind == QLatin1String("unknown"))
            leaf = CertFactory::makeServer(stranger);
        else if (kind == QLatin1String("wronghost"))
            leaf = CertFactory::makeServer(ca, CertOptions::wrongHost());
        else
            leaf = CertFactory::makeServer(ca, CertOptions::dnsOnly({dns}));
        TestHttpServer server;
        server.setTlsCertificate(leaf);
        server.route(kPage, TestReply::text("ok"));
        QVERIFY(server.listen(true));
        PtzCtrlWeb control;
        QSignalSpy finished(&control, &PtzCtrlWeb::send_request_finished);
        control.post_clic(page_url(server), 1, 1, 10, 10, QStringLiteral("s"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // Reset before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the override in place for later tests.
        builtin_ca::set_test_override({});
        QCOMPARE(finished.at(0).at(0).toInt(), status);
        // A refused certificate ends the connection during the handshake, so the server never
        // receives the query with its session id.
        QCOMPARE(server.requestCount(), status == 1 ? 1 : 0);
    }

    void capabilityFlagsFromTheCameraList()
    {
        PtzCapabilityFlags flags;
        QVERIFY(flags.valid);
        flags.set_from_json_array(QJsonArray{"home", "zoomtele", "pluginclic"});
        PtzCapabilityFlags expected;
        expected.home = expected.zoomtele = expected.pluginclic = true;
        QVERIFY(flags == expected);
        // Setting from a list adds to what is there: after this call home, zoomtele, pluginclic
        // and zoomstop are all true.
        flags.set_from_json_array(QJsonArray{"zoomstop"});
        expected.zoomstop = true;
        QVERIFY(flags == expected); // earlier flags stay set
        PtzCapabilityFlags capitalised;
        // Names are matched with their case, so "Home" is not home, and entries that are not
        // strings are skipped. The flags stay at their defaults.
        capitalised.set_from_json_array(QJsonArray{"Home", 1, QJsonValue::Null});
        QVERIFY(capitalised == PtzCapabilityFlags());
        // Pins the size in bytes. Adding or removing a bool member changes it and makes this fail,
        // a reminder to extend the checks as well.
        QCOMPARE(sizeof(PtzCapabilityFlags), size_t(19));
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestPtzCtrlWeb)
#include "tst_ptzctrlweb.moc"
