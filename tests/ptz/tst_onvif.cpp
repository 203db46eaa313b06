/*
 * Drives the ONVIF driver against a local SOAP peer whose behaviour is set by a Device value.
 * Construction starts a probe, a fixed chain of requests that ends in state 8 (ready) or 9
 * (failed); the tests wait for that state, then send moves and inspect the requests the peer
 * recorded. Six requests make up the usual Media1 probe, so indexes from 6 on belong to the moves.
 * Other cases call the time stamp, security header and address functions directly. The peer is
 * declared before the driver, so the driver is destroyed first.
 */
#include "ptz/onvif/onvif.h"
#include "tests/ptz/onvif_peer.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <functional>
#include <memory>

// The ONVIF driver against a SOAP peer on loopback: device, Media1, Media2 and PTZ services
// keyed on the SOAP action, every UsernameToken digest checked with the peer's own hash.

namespace {

using namespace onvif_peer;

// A driver whose last job command can be read and marked.
class TestableOnvif : public Onvif
{
public:
    using Onvif::Onvif;
    using NativePTZInterface::current_command;
};

// The first three arguments of a status_message; the fourth, the driver's name, is dropped.
struct Status
{
    int code;
    QString command;
    QString text;
};

QList<Status> statuses(const QSignalSpy &spy)
{
    QList<Status> list;
    for (const QList<QVariant> &args : spy)
        list.append({args.at(0).toInt(), args.at(1).toString(), args.at(2).toString()});
    return list;
}

// Builds a driver for the peer's port with verbose logging off. speed and zoom are the ratio
// texts, and an empty one leaves the values unscaled.
std::unique_ptr<TestableOnvif> make_driver(Peer &peer, const QByteArray &password,
                                           const QString &speed = {}, const QString &zoom = {},
                                           bool probe_at_start = true)
{
    return std::make_unique<TestableOnvif>(
        QStringLiteral("http"), QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"),
        QString::fromUtf8(password), speed, zoom, QStringLiteral("1"), probe_at_start, false);
}

// Bounded wait with a finer step than QTRY_*, which polls every 50 ms.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that is already met returns true without
    // waiting, and one met during the last wait still counts.
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        // Runs the event loop while waiting. A plain sleep would block the thread in which the
        // replies are handled, and the condition might never come true.
        QTest::qWait(2);
    }
    return true;
}

} // namespace

// Lets a Device be a column of test data. The macro specialises a Qt template, so it has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Device)

class TestOnvif : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    void init() { ptz_test::clear(); }

    // Each row describes one device and the exact chain of requests it must cause. Assigning {} to
    // d goes back to the default device; where a row leaves it out, the settings of the row before
    // carry over on purpose, as with media2 in "both prefer media2".
    void probeVariants_data()
    {
        QTest::addColumn<Device>("device");
        // 8 when the driver is ready, 9 when the probe failed.
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("code");      // last status
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("text");

        const QStringList full{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetNode",
                               "GetPresets", "GetStatus"};
        // With Media2 the profiles come from GetProfiles2, and the GetNode step is not part of the
        // chain.
        const QStringList media2{"GetSystemDateAndTime", "GetServices", "GetProfiles2",
                                 "GetPresets", "GetStatus"};
        Device d;
        QTest::newRow("media1 only") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d = {};
        // Without a source in the profiles the driver asks for GetVideoSources before it goes on
        // to GetNode.
        d.media1_sources = false;
        QTest::newRow("media1 without source")
            << d << 8
            << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetVideoSources",
                           "GetNode", "GetPresets", "GetStatus"}
            << 1 << "Init" << "clic, joystick";
        d = {};
        d.media1 = false;
        d.media2 = true;
        QTest::newRow("media2 only") << d << 8 << media2 << 1 << "Init" << "clic, joystick";
        d.media1 = true;
        QTest::newRow("both prefer media2") << d << 8 << media2 << 1 << "Init" << "clic, joystick";
        d = {};
        d.media1 = false;
        d.media2 = true;
        // A Media2 device without PTZ still ends ready and reports "no-ptz". The Media1 row below
        // fails instead, since its next step, GetNode, needs the PTZ service.
        d.ptz = false;
        QTest::newRow("media2 no ptz")
            << d << 8 << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles2"} << 1
            << "Init" << "no-ptz";
        d = {};
        d.ptz = false;
        QTest::newRow("media1 no ptz")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles"} << -2
            << "GetNodes" << "Required ONVIF service not advertised by device";
        d = {};
        d.ptz10 = true;
        QTest::newRow("fallback ptz namespace") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d = {};
        // The device may report addresses with a host, port or scheme that cannot be reached from
        // here. The probe must still succeed, because only the path of a reported address is used
        // with the configured device.
        d.address_base = "http://localhost:8080";
        QTest::newRow("addresses name localhost") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d.address_base = "http://127.0.0.1:1";
        QTest::newRow("addresses name another port") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d.address_base = "https://127.0.0.1:PORT";
        QTest::newRow("addresses name https") << d << 8 << full << 1 << "Init" << "clic, joystick";
        // The address is turned down before anything is sent to it: the failure is reported for
        // GetProfiles, but the list of requests ends with GetServices.
        d.address_base = "http://[bad";
        QTest::newRow("address does not parse")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices"} << -2 << "GetProfiles"
            << "Invalid ONVIF service URL";
        d = {};
        // This refusal makes the driver fall back to GetCapabilities and carry on with the Media1
        // chain.
        d.services_mode = "ter";
        QTest::newRow("GetServices not supported")
            << d << 8
            << QStringList{"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles",
                           "GetNode", "GetPresets", "GetStatus"}
            << 1 << "Init" << "clic, joystick";
        // The same refusal under a foreign prefix does not trigger the fallback: the probe ends
        // with -1 and the fault text.
        d.services_mode = "other";
        QTest::newRow("GetServices not supported, other code")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices"} << -1 << "GetServices"
            << "[xx:ActionNotSupported] GetServices not supported (Detail: env:Sender -> "
               "xx:ActionNotSupported)";
        d = {};
        d.html_on = "GetProfiles";
        QTest::newRow("html login page")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles"} << -2
            << "GetProfiles" << "HTTP/HTML error (not ONVIF SOAP)";
        d = {};
        d.empty_on = "GetNode";
        QTest::newRow("empty body")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetNode"}
            << -2 << "GetNodes" << "Empty response";
        d = {};
        d.empty_on = "GetSystemDateAndTime";
        QTest::newRow("empty clock")
            << d << 9 << QStringList{"GetSystemDateAndTime"} << -2 << "GetSystemDateAndTime"
            << "Empty response";
        d = {};
        // Three years behind, and 90000 seconds (25 hours) ahead in the next row. Both must still
        // end ready, as the tokens are stamped with the device's time and not with the
        // workstation's.
        d.clock_offset_s = -3LL * 365 * 24 * 3600;
        QTest::newRow("device clock far behind") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d.clock_offset_s = 90000;
        QTest::newRow("device clock ahead") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d = {};
        // GetServices is the first signed request, so a wrong password shows there. It is reported
        // under "Auth" rather than under the name of the request.
        d.password = "other";
        QTest::newRow("wrong password")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices"} << -2 << "Auth"
            << "[ter:NotAuthorized] Sender not Authorized (Detail: env:Sender -> ter:NotAuthorized)";
        d = {};
        // The fault also hits the Media2 request, and the driver does not try Media1 afterwards,
        // although this device offers both.
        d.fault_on = "GetProfiles";
        d.media2 = true;
        QTest::newRow("media2 profiles fault")
            << d << 9 << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles2"} << -2
            << "GetProfiles"
            << "[env:Sender] Receiver refused (Detail: env:Sender -> ter:InvalidArgVal)";
        d = {};
        // A fault in answer to GetStatus fails the probe, while in the next case a dropped
        // connection on the same request is tolerated and the driver becomes ready.
        d.fault_on = "GetStatus";
        QTest::newRow("status fault") << d << 9 << full << -2 << "GetStatus"
                                      << "[env:Sender] Receiver refused (Detail: env:Sender "
                                         "-> ter:InvalidArgVal)";
        d = {};
        d.drop_on = "GetStatus";
        QTest::newRow("status transfer error") << d << 8 << full << 1 << "Init" << "clic, joystick";
        d = {};
        // Losing the very first reply ends the probe with its own code, -99, whereas an empty
        // reply to the same request gives -2.
        d.drop_on = "GetSystemDateAndTime";
        QTest::newRow("clock transfer error")
            << d << 9 << QStringList{"GetSystemDateAndTime"} << -99 << "GetSystemDateAndTime"
            << "not supported";
        d = {};
        // The token reads P&<1> once decoded. The driver has to decode it from the reply and
        // escape it again in later requests, or the check for well-formed XML at the end of the
        // test would fail.
        d.profile_token = "P&amp;&lt;1&gt;"; // as written in the reply
        QTest::newRow("token with markup") << d << 8 << full << 1 << "Init" << "clic, joystick";
    }

    void probeVariants()
    {
        QFETCH(Device, device);
        QFETCH(int, state);
        QFETCH(QStringList, actions);
        QFETCH(int, code);
        QFETCH(QString, command);
        QFETCH(QString, text);

        Peer peer(device);
        // The password holds characters that are special in XML. The digest has to be computed
        // from the raw text, not from an escaped form.
        auto driver = make_driver(peer, "s3cr&t<'\"");
        QSignalSpy status_spy(driver.get(), &NativePTZInterface::status_message);
        // Both end states are 8 or above, so this waits for success and failure alike; the next
        // line tells them apart.
        QVERIFY(wait_until([&] { return driver->probeState() >= 8; }, 8000));
        QCOMPARE(driver->probeState(), state);
        QCOMPARE(driver->isReady(), state == 8);
        QCOMPARE(peer.actions(), actions);
        QVERIFY(!status_spy.isEmpty());
        const Status last = statuses(status_spy).constLast();
        QCOMPARE(last.code, code);
        QCOMPARE(last.command, command);
        QCOMPARE(last.text, text);
        // A successful probe reports only "Init". In the row where the GetStatus transfer drops,
        // this also shows that the lost reply is not announced. Failed probes may report more than
        // once, so for them only the last message is compared.
        if (state == 8)
            QCOMPARE(statuses(status_spy).size(), 1);

        // The first request goes unsigned; every other one carries a digest the peer accepted,
        // unless the peer's password differs.
        const auto requests = peer.server().requests();
        QVERIFY(!requests.isEmpty());
        QVERIFY(!read_token(requests.first().body).present);
        QVERIFY(requests.first().body.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
        // SOAP 1.2 carries the action as a parameter of the content type instead of in a separate
        // header.
        QCOMPARE(requests.first().header("content-type"),
                 QByteArray("application/soap+xml; charset=utf-8; action=\"" + kDeviceNs +
                            "/GetSystemDateAndTime\""));
        for (int i = 1; i < requests.size(); ++i) {
            const Token token = read_token(requests.at(i).body);
            QCOMPARE(token.user, QByteArray("admin"));
            // Compares two truths: the digest must match where the device has the driver's
            // password and must not match in the wrong-password row.
            QCOMPARE(digest_matches(token, device.password),
                     device.password == "s3cr&t<'\"");
            // Sent to the configured device, whatever address the device reported.
            QVERIFY(requests.at(i).path.startsWith(QLatin1String("/onvif/")));
        }
        peer.verify_well_formed();
        // Nothing follows the end of the probe.
        const int sent = peer.server().requestCount();
        // Gives a stray request 50 ms to arrive before the count is compared again.
        QTest::qWait(50);
        QCOMPARE(peer.server().requestCount(), sent);
    }

    void createdFollowsDeviceClock()
    {
        // The stamp is the device's time plus the time since it was received: 90 seconds after
        // midnight gives 00:01:30.
        QCOMPARE(Onvif::deviceTimeStamp(QStringLiteral("2024-01-01T00:00:00Z"),
                                        QDateTime::currentDateTime().addSecs(-90)),
                 QStringLiteral("2024-01-01T00:01:30Z"));
        // A time that cannot be read gives an empty stamp, which wsSecurityHeader then replaces
        // with the current time.
        QVERIFY(Onvif::deviceTimeStamp(QStringLiteral("garbage"), QDateTime::currentDateTime())
                    .isEmpty());
        const QByteArray a = Onvif::wsSecurityHeader(QStringLiteral("u"), QStringLiteral("p"), {});
        const QByteArray b = Onvif::wsSecurityHeader(QStringLiteral("u"), QStringLiteral("p"), {});
        const Token ta = read_token(a), tb = read_token(b);
        // Equal inputs must still give different tokens: the nonce is new for each header and goes
        // into the digest.
        QVERIFY(ta.nonce != tb.nonce);
        QVERIFY(ta.digest != tb.digest);
        QVERIFY(digest_matches(ta, "p"));
        // An empty stamp becomes the current UTC time.
        const QDateTime created =
            QDateTime::fromString(QString::fromLatin1(ta.created), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        QVERIFY(created.isValid());
        QDateTime utc = created;
        // The quoted Z in the format is plain text to the parser, so the value was read as local
        // time. This relabels it as UTC and keeps the clock digits; a conversion would shift them
        // by the zone's offset.
        utc.setTimeSpec(Qt::UTC);
        QVERIFY(qAbs(utc.secsTo(QDateTime::currentDateTimeUtc())) < 5);
        // A user name is escaped for XML, including both kinds of quotes.
        const QByteArray user = Onvif::wsSecurityHeader(QStringLiteral("a&b<\"'>"), {}, {});
        QVERIFY(user.contains("<wsse:Username>a&amp;b&lt;&quot;&apos;&gt;</wsse:Username>"));
    }

    // The device's clock is UTC: a time that does not exist on the workstation's local clock
    // (the spring daylight-saving gap) still reads.
    void createdReadsTheDeviceClockAsUtc()
    {
        const QByteArray saved = qgetenv("TZ");
        // qgetenv returns an empty array both for an unset and for an empty variable; this tells
        // them apart so that the old state can be restored exactly.
        const bool had = qEnvironmentVariableIsSet("TZ");
        // Clocks in this zone jumped from 02:00 to 03:00 on 31 March 2024, so 02:30 did not exist
        // there. Read as local time the stamp would be invalid or moved; as UTC, 90 seconds later
        // is 02:31:30.
        qputenv("TZ", "Europe/Paris");
        tzset();
        const QString stamp = Onvif::deviceTimeStamp(QStringLiteral("2024-03-31T02:30:00Z"),
                                                     QDateTime::currentDateTime().addSecs(-90));
        const QString plain = Onvif::deviceTimeStamp(QStringLiteral("2024-01-15T12:00:00Z"),
                                                     QDateTime::currentDateTime());
        // The zone is restored before the comparisons, because a failing QCOMPARE leaves the
        // function at once and would pass Paris time on to the tests that follow.
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(stamp, QStringLiteral("2024-03-31T02:31:30Z"));
        QCOMPARE(plain, QStringLiteral("2024-01-15T12:00:00Z"));
        // In turn: a blank instead of the T, a day that February lacks, an hour out of range and a
        // missing Z. The format is taken strictly, and each gives an empty stamp.
        for (const char *bad : {"2024-03-31 02:30:00Z", "2024-02-30T00:00:00Z",
                                "2024-03-31T25:00:00Z", "2024-03-31T02:30:00"})
            QVERIFY2(Onvif::deviceTimeStamp(QString::fromLatin1(bad), QDateTime::currentDateTime())
                         .isEmpty(),
                     bad);
    }

    // Scheme, host and port are replaced by the configured ones, while path and query are kept. An
    // address that cannot be used gives an empty string.
    void normalizedAddresses_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("expected");
        QTest::newRow("localhost to https 8443")
            << "https" << "8443" << "http://localhost/onvif/ptz" << "https://cam.example:8443/onvif/ptz";
        QTest::newRow("same host other case, default port")
            << "http" << "80" << "http://CAM.example:80/onvif/media"
            << "http://cam.example:80/onvif/media"; // host names compare in lower case
        QTest::newRow("query kept") << "http" << "8080" << "http://10.1.1.1/onvif/x?a=1&b=2"
                                    << "http://cam.example:8080/onvif/x?a=1&b=2";
        QTest::newRow("relative with onvif") << "http" << "80" << "/onvif/media_service"
                                             << "http://cam.example:80/onvif/media_service";
        // A name without a slash is placed below /onvif/.
        QTest::newRow("bare name") << "http" << "80" << "device_service"
                                   << "http://cam.example:80/onvif/device_service";
        QTest::newRow("does not parse") << "http" << "80" << "http://[::1" << "";
        // With a single slash this parses as a path without a host. It must be refused, not
        // mistaken for a path on the configured device.
        QTest::newRow("no host") << "http" << "80" << "http:/evil.example/onvif" << "";
        QTest::newRow("empty") << "http" << "80" << "   " << "";
    }

    void normalizedAddresses()
    {
        QFETCH(QString, proto);
        QFETCH(QString, port);
        QFETCH(QString, reported);
        QFETCH(QString, expected);
        // Nothing listens: the probe's first request just fails.
        Onvif driver(proto, QStringLiteral("cam.example"), port, {}, {}, {}, {},
                     QStringLiteral("1"), true, false);
        QCOMPARE(driver.normalizeServiceUrl(reported), expected);
    }

    // Speeds come in as percentages. The value sent is percent / 100, times the ratio, times the
    // axis range reported by the device, and it is limited to that range. An empty job means that
    // the command must send nothing.
    void moves_data()
    {
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<QByteArray>("panMax");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("modeFlag");
        QTest::addColumn<QList<float>>("xyz");
        QTest::addColumn<QList<int>>("size");
        QTest::addColumn<QString>("job");      // "" : nothing sent
        QTest::addColumn<QByteArray>("fragment");

        const QList<int> none{-1, -1};
        // 80 / 100 * 0.5 = 0.4 and -40 / 100 * 0.5 = -0.2. The fragments stop before the end of
        // the tag, so that attributes which follow do not matter.
        QTest::newRow("ratio 0.5") << "0.5" << "" << QByteArray("1") << "ContinuousMove" << false
                                   << QList<float>{80, -40, 0} << none << "PTZ:PanTilt_ContinuousMove"
                                   << QByteArray("<PanTilt x=\"0.4\" y=\"-0.2\"");
        // 50 / 100 * 3 = 1.5, limited to 1.
        QTest::newRow("ratio 3 clamps") << "3" << "" << QByteArray("1") << "ContinuousMove" << false
                                        << QList<float>{50, 0, 0} << none
                                        << "PTZ:PanTilt_ContinuousMove"
                                        << QByteArray("<PanTilt x=\"1\" y=\"0\"");
        // The two axes have their own ranges: pan is 25 / 100 * 2 = 0.5, tilt is 100 / 100 * 1 =
        // 1.
        QTest::newRow("pan range 2") << "" << "" << QByteArray("2") << "ContinuousMove" << false
                                     << QList<float>{25, 100, 0} << none
                                     << "PTZ:PanTilt_ContinuousMove"
                                     << QByteArray("<PanTilt x=\"0.5\" y=\"1\"");
        QTest::newRow("zoom mode") << "" << "" << QByteArray("1") << "ContinuousMove" << true
                                   << QList<float>{0, 0, 30} << none << "PTZ:Zoom_ContinuousMove"
                                   << QByteArray("<Zoom x=\"0.3\"");
        // 0.001 / 100 is written in exponent form, which XML Schema allows for a float. It must
        // not be rounded to 0.
        QTest::newRow("small value") << "" << "" << QByteArray("1") << "ContinuousMove" << false
                                     << QList<float>{0.001f, 0, 0} << none
                                     << "PTZ:PanTilt_ContinuousMove"
                                     << QByteArray("<PanTilt x=\"1e-05\" y=\"0\"");
        // All three axes travel in one request. Pan is -50 / 100 * 2 = -1, tilt 10 / 100 = 0.1,
        // and zoom 40 / 100 * 0.5 = 0.2: the second ratio applies to zoom alone.
        QTest::newRow("joystick") << "" << "0.5" << QByteArray("2") << "Joystick_ContinuousMove"
                                  << false << QList<float>{-50, 10, 40} << none
                                  << "PTZ:Joystick_ContinuousMove"
                                  << QByteArray("<PanTilt x=\"-1\" y=\"0.1\" xmlns=\"http://www.onvif.org/ver10/schema\"/><Zoom x=\"0.2\"");
        QTest::newRow("relative pan") << "" << "" << QByteArray("1") << "RelativeMove" << false
                                      << QList<float>{10, -20, 0} << none
                                      << "PTZ:PanTilt_RelativeMove"
                                      << QByteArray("<Translation><PanTilt x=\"0.1\" y=\"-0.2\"");
        QTest::newRow("relative zoom") << "" << "" << QByteArray("1") << "RelativeMove" << true
                                       << QList<float>{0, 0, 50} << none << "PTZ:Zoom_RelativeMove"
                                       << QByteArray("<Translation><Zoom x=\"0.5\"");
        // Positions are passed on as they are, without the division by 100 that speeds and
        // relative steps get.
        QTest::newRow("absolute") << "" << "" << QByteArray("1") << "AbsoluteMove" << false
                                  << QList<float>{0.5f, -0.25f, 1} << none << "PTZ:AbsoluteMove"
                                  << QByteArray("<PanTilt x=\"0.5\" y=\"-0.25\" xmlns=\"http://www.onvif.org/ver10/schema\"/><Zoom x=\"1\"");
        // The coordinates are ignored, and a plain stop halts zoom as well, although its job name
        // mentions only PanTilt. The zoom stops below leave pan and tilt running.
        QTest::newRow("stop lower case") << "" << "" << QByteArray("1") << "stop" << false
                                         << QList<float>{5, 5, 5} << none
                                         << "PTZ:STOP_PanTilt_ContinuousMove"
                                         << QByteArray("<PanTilt>true</PanTilt><Zoom>true</Zoom>");
        QTest::newRow("zoomstop") << "" << "" << QByteArray("1") << "zoomstop" << false
                                  << QList<float>{0, 0, 0} << none << "PTZ:STOP_Zoom_ContinuousMove"
                                  << QByteArray("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
        QTest::newRow("stop zoom word") << "" << "" << QByteArray("1") << "STOP_Zoom_ContinuousMove"
                                        << false << QList<float>{0, 0, 0} << none
                                        << "PTZ:STOP_Zoom_ContinuousMove"
                                        << QByteArray("<PanTilt>false</PanTilt>");
        QTest::newRow("zoomtelemax") << "" << "" << QByteArray("1") << "zoomtelemax" << false
                                     << QList<float>{0, 0, 0} << none << "PTZ:Zoom_ContinuousMove"
                                     << QByteArray("<Zoom x=\"1\"");
        QTest::newRow("zoomtele") << "" << "" << QByteArray("1") << "zoomtele" << false
                                  << QList<float>{0, 0, 0} << none << "PTZ:Zoom_ContinuousMove"
                                  << QByteArray("<Zoom x=\"1\"");
        QTest::newRow("zoomwide") << "" << "" << QByteArray("1") << "zoomwide" << false
                                  << QList<float>{0, 0, 0} << none << "PTZ:Zoom_ContinuousMove"
                                  << QByteArray("<Zoom x=\"-1\"");
        // A right click zooms out at full speed, wherever in the picture it lands.
        QTest::newRow("right click") << "" << "" << QByteArray("1") << "right_clic" << false
                                     << QList<float>{10, 10, 0} << QList<int>{100, 100}
                                     << "PTZ:Zoom_ContinuousMove" << QByteArray("<Zoom x=\"-1\"");
        // The tile always passes the page's ratio text: none, "0.5" or "1". The click steers
        // from the clicked pixel; the ratio scales the move it becomes.
        const QList<int> picture{1920, 1080};
        struct ClickRow
        {
            const char *name;
            const char *ratio;
            float x, y;
            const char *fragment;
        };
        // The far clicks agree with the offset from the centre divided by the height, to two
        // decimals: 1800 - 960 = 840 and 840 / 1080 = 0.78, while 540 - 1000 = -460 gives -0.43.
        // Near the centre a 40 pixel offset gives only 0.01. Tilt is positive above the centre.
        // The ratio comes after the rounding: 0.89 * 0.5 = 0.445.
        const ClickRow clicks[] = {
            {"click near centre, no ratio", "", 1000, 500, "<PanTilt x=\"0.01\" y=\"0.01\""},
            {"click near centre, ratio 0.5", "0.5", 1000, 500,
             "<PanTilt x=\"0.005\" y=\"0.005\""},
            {"click near centre, ratio 1", "1", 1000, 500, "<PanTilt x=\"0.01\" y=\"0.01\""},
            {"click lower right, ratio 1", "1", 1800, 1000, "<PanTilt x=\"0.78\" y=\"-0.43\""},
            {"click far, no ratio", "", 1920, 0, "<PanTilt x=\"0.89\" y=\"0.5\""},
            {"click far, ratio 0.5", "0.5", 1920, 0, "<PanTilt x=\"0.445\" y=\"0.25\""},
            {"click far, ratio 1", "1", 1920, 0, "<PanTilt x=\"0.89\" y=\"0.5\""},
        };
        for (const ClickRow &c : clicks)
            QTest::newRow(c.name) << QString::fromLatin1(c.ratio) << "" << QByteArray("1")
                                  << "clic" << false << QList<float>{c.x, c.y, 0} << picture
                                  << "PTZ:PanTilt_ContinuousMove" << QByteArray(c.fragment);
        // A picture without width gives no centre to steer from, so the click is dropped and
        // logged like an unknown command.
        QTest::newRow("click zero size") << "" << "" << QByteArray("1") << "clic" << false
                                         << QList<float>{10, 10, 0} << QList<int>{0, 1080} << ""
                                         << QByteArray();
        QTest::newRow("area unknown") << "" << "" << QByteArray("1") << "area" << false
                                      << QList<float>{1, 1, 0} << none << "" << QByteArray();
    }

    void moves()
    {
        QFETCH(QString, speed);
        QFETCH(QString, zoom);
        QFETCH(QByteArray, panMax);
        QFETCH(QString, command);
        QFETCH(bool, modeFlag);
        QFETCH(QList<float>, xyz);
        QFETCH(QList<int>, size);
        QFETCH(QString, job);
        QFETCH(QByteArray, fragment);

        Device device;
        device.pan_max = panMax;
        device.tilt_max = "1";
        Peer peer(device);
        auto driver = make_driver(peer, device.password, speed, zoom);
        QVERIFY(wait_until([&] { return driver->isReady(); }));
        // Waits until the whole probe has been recorded. Otherwise its last request could arrive
        // after the list is cleared and be taken for the move.
        QVERIFY(peer.server().waitForRequests(6));
        peer.server().clearRequests();
        // A known value makes it visible whether do_PTZ touched the command: a rejected one must
        // leave the marker in place.
        driver->current_command = QStringLiteral("marker");
        // The return value is 1 even for a command that is rejected, so callers cannot tell from
        // it whether something was sent.
        QCOMPARE(driver->do_PTZ(command, modeFlag, xyz[0], xyz[1], xyz[2], size[0], size[1], 1, -1,
                                -1),
                 1);
        if (job.isEmpty()) {
            QCOMPARE(driver->current_command, QStringLiteral("marker"));
            QCOMPARE(ptz_test::log_count("[WARN] ONVIF :: do_PTZ :: unknown type " + command), 1);
            return;
        }
        QCOMPARE(driver->current_command, job);
        QVERIFY(peer.server().waitForRequests(1, 5000));
        const RecordedRequest request = peer.server().requests().first();
        QCOMPARE(request.path, QStringLiteral("/onvif/ptz_service"));
        QVERIFY2(request.body.contains(fragment), request.body.constData());
        QVERIFY(request.body.contains("<ProfileToken>Profile_1</ProfileToken>"));
        QVERIFY(digest_matches(read_token(request.body), device.password));
        peer.verify_well_formed();
    }

    void heldBackMoveIsSentOnce()
    {
        Peer peer(Device{});
        auto driver = make_driver(peer, Device{}.password);
        // Three moves arrive while the probe is still running. Only the latest is kept, each
        // replacing the one before, so the peer must see 30 / 100 = 0.3 and neither 0.1 nor 0.2.
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(10 * i), 0, 0, -1,
                                    -1, 0, 7, 8),
                     1);
        // No event loop has run since construction, so the probe cannot have finished and the
        // moves were really held back.
        QVERIFY(!driver->isReady());
        QVERIFY(peer.server().waitForRequests(7, 5000));
        const auto requests = peer.server().requests();
        QCOMPARE(short_action(action_of(requests.at(6))), QStringLiteral("ContinuousMove"));
        QVERIFY(requests.at(6).body.contains("<PanTilt x=\"0.3\" y=\"0\""));
        // The replayed move is no probe any more.
        QCOMPARE(driver->current_command, QStringLiteral("PTZ:PanTilt_ContinuousMove"));
        // Flushes the queue: a second copy of the held move would have been sent before this stop,
        // and the count below would then exceed 1.
        driver->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0, -1, -1, 1, -1,
                       -1);
        QVERIFY(peer.server().waitForRequests(8, 5000));
        QCOMPARE(peer.actions().count(QStringLiteral("ContinuousMove")), 1);
    }

    // One move is held while the probe runs, another comes after it has failed. Neither may reach
    // the device.
    void failedProbeNeverSendsTheHeldMove()
    {
        Device device;
        device.password = "other";
        Peer peer(device);
        auto driver = make_driver(peer, "mine");
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, -1, -1, 1, -1, -1);
        QVERIFY(wait_until([&] { return driver->probeState() == 9; }));
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, -1, -1, 1, -1, -1);
        // The two requests are the unsigned clock request and the refused GetServices.
        QCOMPARE(peer.server().requestCount(), 2);
        QCOMPARE(driver->current_command, QStringLiteral("Probe:GetServices"));
    }

    void clickStopsItself()
    {
        Peer peer(Device{});
        auto driver = make_driver(peer, Device{}.password);
        QVERIFY(wait_until([&] { return driver->isReady(); }));
        QVERIFY(peer.server().waitForRequests(6));
        QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
        // The exact centre: a zero-speed move, answered with 2, then the automatic stop.
        driver->do_PTZ(QStringLiteral("clic"), false, 960, 540, 0, 1920, 1080, 2, -1, -1);
        QVERIFY(peer.server().waitForRequests(8, 5000));
        const auto requests = peer.server().requests();
        QVERIFY(requests.at(6).body.contains("<PanTilt x=\"0\" y=\"0\""));
        QCOMPARE(short_action(action_of(requests.at(7))), QStringLiteral("Stop"));
        QVERIFY(requests.at(7).body.contains("<PanTilt>true</PanTilt>"));
        // Move and stop bring two results each, one from the base and one from the reply handler.
        QVERIFY(wait_until([&] { return finished.size() >= 4; }));
        QList<int> codes;
        for (const auto &args : finished)
            codes.append(args.at(0).toInt());
        // The eighth argument of do_PTZ was 2 here, and the reply handler returns it as its code.
        // That tells its result apart from the base's own 1.
        QVERIFY2(codes.contains(2), qPrintable(QString::number(codes.size())));
    }

    // A move can produce two results: the base reports whether the transfer worked, then the reply
    // handler judges the SOAP answer. The list holds the codes in that order, and statusText is
    // the expected status_message, empty where none is checked.
    void moveReplyCodes_data()
    {
        QTest::addColumn<QByteArray>("faultOn");
        QTest::addColumn<QByteArray>("dropOn");
        QTest::addColumn<QByteArray>("emptyOn");
        QTest::addColumn<QByteArray>("htmlOn");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("statusText");
        const QByteArray move("ContinuousMove");
        const QByteArray none;
        // The transfer itself worked, so the base reports 1 before the handler finds the fault and
        // reports -1.
        QTest::newRow("fault") << move << none << none << none << QList<int>{1, -1}
                               << "PTZ command failed";
        // No reply came, so the handler has nothing to judge and the base's -1 stands alone.
        QTest::newRow("transfer failure") << none << move << none << none << QList<int>{-1} << "";
        QTest::newRow("success") << none << none << none << none << QList<int>{1, 1} << "";
        // An empty or HTML answer gets no second result; the HTML page is announced through
        // status_message instead.
        QTest::newRow("empty 200") << none << none << move << none << QList<int>{1} << "";
        QTest::newRow("HTML page") << none << none << none << move << QList<int>{1}
                                   << "HTTP/HTML error (not ONVIF SOAP)";
    }

    void moveReplyCodes()
    {
        QFETCH(QByteArray, faultOn);
        QFETCH(QByteArray, dropOn);
        QFETCH(QByteArray, emptyOn);
        QFETCH(QByteArray, htmlOn);
        QFETCH(QList<int>, codes);
        QFETCH(QString, statusText);
        Device device;
        device.fault_on = faultOn;
        device.drop_on = dropOn;
        device.empty_on = emptyOn;
        device.html_on = htmlOn;
        Peer peer(device);
        auto driver = make_driver(peer, device.password);
        QVERIFY(wait_until([&] { return driver->isReady(); }));
        QVERIFY(peer.server().waitForRequests(6));
        QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy status(driver.get(), &NativePTZInterface::status_message);
        driver->do_PTZ(QStringLiteral("clic"), false, 1500, 100, 0, 1920, 1080, 1, -1, -1);
        QVERIFY(wait_until([&] { return finished.size() >= codes.size(); }));
        // Started once the results are in, so the 250 ms checked below are a lower bound for the
        // pause between the answer and the automatic stop.
        QElapsedTimer answered;
        answered.start();
        // The automatic stop follows every outcome, after its delay.
        QVERIFY(peer.server().waitForRequests(8, 5000));
        QVERIFY2(answered.elapsed() >= 250, qPrintable(QString::number(answered.elapsed())));
        QCOMPARE(short_action(action_of(peer.server().requests().at(6))),
                 QStringLiteral("ContinuousMove"));
        QCOMPARE(short_action(action_of(peer.server().requests().at(7))), QStringLiteral("Stop"));
        QVERIFY(digest_matches(read_token(peer.server().requests().at(7).body), device.password));
        // Only the first codes.size() results are compared, because by now the stop may have added
        // its own.
        QList<int> seen;
        for (int i = 0; i < codes.size(); ++i)
            seen.append(finished.at(i).at(0).toInt());
        QCOMPARE(seen, codes);
        if (!statusText.isEmpty()) {
            QVERIFY(!status.isEmpty());
            QCOMPARE(status.first().at(0).toInt(), -2);
            QCOMPARE(status.first().at(1).toString(), QStringLiteral("PTZ:PanTilt_ContinuousMove"));
            QCOMPARE(status.first().at(2).toString(), statusText);
        }
    }

    void verboseLogKeepsSecrets()
    {
        Peer peer(Device{});
        auto driver = std::make_unique<TestableOnvif>(
            QStringLiteral("http"), QStringLiteral("127.0.0.1"), peer.port(),
            QStringLiteral("admin"), QString::fromUtf8(Device{}.password), QString(), QString(),
            QStringLiteral("1"), true, true);
        QVERIFY(wait_until([&] { return driver->isReady(); }));
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 10, 0, -1, -1, 1, -1, -1);
        QVERIFY(peer.server().waitForRequests(7));
        // The parameters are the scaled speeds, 10 / 100 = 0.1. This and the next two checks show
        // that requests really are logged, which gives the zero counts below their meaning.
        QVERIFY(wait_until([] { return ptz_test::log_count("PTZ action :: params 0.1x0.1x0") > 0; }));
        QVERIFY(ptz_test::log_count("[INFO] ONVIF :: PTZ_action :: url=") > 0);
        QVERIFY(ptz_test::log_count("<ContinuousMove xmlns=") > 0);
        // The body appears in the log without its security header, so neither the token nor the
        // digest type may be found.
        QCOMPARE(ptz_test::log_count("UsernameToken"), 0);
        QCOMPARE(ptz_test::log_count("PasswordDigest"), 0);
        // The password is looked for both as plain text and, on the next line, in its XML-escaped
        // form.
        QCOMPARE(ptz_test::log_count(QString::fromUtf8(Device{}.password)), 0);
        QCOMPARE(ptz_test::log_count("s3cr&amp;t"), 0);
    }

    void manyMovesAndDrivers()
    {
        const int threads_before = ptz_test::thread_count();
        for (int round = 0; round < 5; ++round) {
            Peer peer(Device{});
            auto driver = make_driver(peer, Device{}.password);
            QVERIFY(wait_until([&] { return driver->isReady(); }));
            QVERIFY(peer.server().waitForRequests(6));
            for (int i = 0; i < 20; ++i) {
                // A new spy for each move, so the count of two below belongs to this move alone.
                // The first move has speed 0 and must be sent and answered like the rest.
                QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
                driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(i), 0, 0, -1, -1, 1,
                               -1, -1);
                // The base's result and the reply handler's come in one turn.
                QVERIFY(finished.wait(5000));
                QCOMPARE(finished.size(), 2);
            }
            // Six requests of the probe plus 20 moves.
            QCOMPARE(peer.server().requestCount(), 26);
            // Gone in mid-probe too.
            auto early = make_driver(peer, Device{}.password);
            early.reset();
        }
        // Ten drivers have come and gone, five of them while still probing. Threads take a moment
        // to disappear, hence the wait, and one more than at the start is tolerated.
        QTRY_VERIFY_WITH_TIMEOUT(ptz_test::thread_count() <= threads_before + 1, 5000);
    }
};

QTEST_GUILESS_MAIN(TestOnvif)
#include "tst_onvif.moc"
