/*
 * Feeds hand-built camera replies to the SOAP fault reader and to DomParser, then checks the
 * values each one reports. Small builders wrap body fragments in a common SOAP envelope, so a row
 * states just the part of a reply it is about. Table tests pair a slot that fills rows with a slot
 * of the same name that fetches them by column name. DomParser keeps state between calls:
 * getProfiles and getNodes return the description it holds, and the source tokens are read from
 * the parser afterwards. Log lines are captured too, so the capture has to be cleared before each
 * run for exact counts to hold.
 */
#include "ptz/onvif/domparser.h"
#include "ptz/onvif/onvif_ptz.h"
#include "ptz/onvif/soapfault.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

// The readers of camera replies: the SOAP fault reader and the libxml2 reader, on the reply
// shapes of the ONVIF services and on damaged and hostile texts.

namespace {

// Leaves Envelope and Body open, so it is well-formed XML only together with kEnvelopeTail. Every
// prefix used in the bodies passed to soap() has to be declared here.
const QByteArray kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
    "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><SOAP-ENV:Body>";
const QByteArray kEnvelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The body is inserted as raw markup without escaping, so callers pass ready XML and can nest
// elements freely.
QString soap(const QByteArray &body)
{
    return QString::fromUtf8(kEnvelopeHead + body + kEnvelopeTail);
}

// Builds a SOAP 1.2 fault. The first value is the top code and each further value goes into a
// Subcode nested inside the previous one, so three values give two nested levels. An empty reason
// or detail leaves out its whole element, which lets rows test the fallbacks.
QString fault12(const QList<QByteArray> &values, const QByteArray &reason,
                const QByteArray &detail = {})
{
    // value(0) gives an empty array for an empty list, where at(0) would be out of bounds.
    QByteArray code = "<SOAP-ENV:Code><SOAP-ENV:Value>" + values.value(0) + "</SOAP-ENV:Value>";
    for (int i = 1; i < values.size(); ++i)
        code += "<SOAP-ENV:Subcode><SOAP-ENV:Value>" + values.at(i) + "</SOAP-ENV:Value>";
    // The loop above leaves every Subcode open so that the next one lands inside it. This one
    // closes the same number, and the two loops must run over the same range.
    for (int i = 1; i < values.size(); ++i)
        code += "</SOAP-ENV:Subcode>";
    code += "</SOAP-ENV:Code>";
    QByteArray body = "<SOAP-ENV:Fault>" + code;
    if (!reason.isEmpty())
        body += "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" + reason +
                "</SOAP-ENV:Text></SOAP-ENV:Reason>";
    if (!detail.isEmpty())
        body += "<SOAP-ENV:Detail><SOAP-ENV:Text>" + detail + "</SOAP-ENV:Text></SOAP-ENV:Detail>";
    body += "</SOAP-ENV:Fault>";
    return soap(body);
}

// Each pair is a namespace and its address. Order and duplicates are kept, because the tests check
// which of two entries with the same namespace wins.
QString services_reply(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray body = "<tds:GetServicesResponse>";
    for (const auto &[ns, address] : entries)
        body += "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + address +
                "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor>"
                "</tds:Version></tds:Service>";
    return soap(body + "</tds:GetServicesResponse>");
}

// Places an absolute position space with the range -9 to 9 ahead of the velocity spaces. A reader
// that takes the first XRange it meets would report 9 instead of the velocity limits.
QString node_reply(const QByteArray &pantilt_uri, const QByteArray &xrange, const QByteArray &yrange,
                   const QByteArray &zrange)
{
    QByteArray pantilt = "<tt:ContinuousPanTiltVelocitySpace>";
    // A null array means no URI element at all, which differs from an empty one, hence isNull and
    // not isEmpty.
    if (!pantilt_uri.isNull())
        pantilt += "<tt:URI>" + pantilt_uri + "</tt:URI>";
    pantilt += "<tt:XRange>" + xrange + "</tt:XRange><tt:YRange>" + yrange +
               "</tt:YRange></tt:ContinuousPanTiltVelocitySpace>";
    return soap("<tptz:GetNodeResponse><tptz:PTZNode token=\"N1\"><tt:SupportedPTZSpaces>"
                "<tt:AbsolutePanTiltPositionSpace><tt:URI>http://www.onvif.org/ver10/tptz/"
                "PanTiltSpaces/PositionGenericSpace</tt:URI><tt:XRange><tt:Min>-9</tt:Min>"
                "<tt:Max>9</tt:Max></tt:XRange></tt:AbsolutePanTiltPositionSpace>" +
                pantilt +
                "<tt:ContinuousZoomVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/"
                "ZoomSpaces/VelocityGenericSpace</tt:URI><tt:XRange>" +
                zrange +
                "</tt:XRange></tt:ContinuousZoomVelocitySpace></tt:SupportedPTZSpaces>"
                "</tptz:PTZNode></tptz:GetNodeResponse>");
}

// A null argument drops its element, so a reply can carry a minimum without a maximum. Two null
// arguments give an XRange with no content.
QByteArray range(const QByteArray &min, const QByteArray &max)
{
    QByteArray text;
    if (!min.isNull())
        text += "<tt:Min>" + min + "</tt:Min>";
    if (!max.isNull())
        text += "<tt:Max>" + max + "</tt:Max>";
    return text;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data fills the table for the
// slot of the same name, which then runs once per row.
class TestOnvifReaders : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test and its rows.
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    // Runs before every row as well as every plain test, so lines logged by one case cannot count
    // in the next.
    void init() { ptz_test::clear(); }

    void faultReader_data()
    {
        // The values streamed into each row must follow the order and types of these columns,
        // since Qt Test asserts on a mismatch.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("isFault");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("notSupported");

        // The recognised subcode replaces the top code as the reported code. With no Detail
        // element, the chain of code values joined by arrows stands in for the detail.
        QTest::newRow("1.2 subcode, no detail")
            << fault12({"SOAP-ENV:Sender", "ter:ActionNotSupported"}, "Not here") << true
            << "ter:ActionNotSupported" << "Not here" << "SOAP-ENV:Sender -> ter:ActionNotSupported"
            << "[ter:ActionNotSupported] Not here (Detail: SOAP-ENV:Sender -> ter:ActionNotSupported)"
            << false << true;
        // The recognised subcode sits in the middle of the chain. It has to win over both the top
        // code and the deeper ter:Other, so taking the first or the last value would fail.
        QTest::newRow("1.2 auth subcode deeper")
            << fault12({"env:Sender", "ter:NotAuthorized", "ter:Other"}, "Sender not authorized")
            << true << "ter:NotAuthorized" << "Sender not authorized"
            << "env:Sender -> ter:NotAuthorized -> ter:Other"
            << "[ter:NotAuthorized] Sender not authorized (Detail: env:Sender -> ter:NotAuthorized "
               "-> ter:Other)"
            << true << false;
        // With one code value there is no chain to show, so the detail stays empty and the text
        // has no Detail part. The missing reason is replaced by a message made from the code.
        QTest::newRow("1.2 single value, no reason")
            << fault12({"env:Receiver"}, {}) << true << "env:Receiver" << "SOAP Fault: env:Receiver"
            << "" << "[env:Receiver] SOAP Fault: env:Receiver" << false << false;
        // A Detail element that is present is kept and the chain is not put in its place. The
        // subcode ter:InvalidArgVal does not displace the top code, unlike the subcodes in the
        // rows above.
        QTest::newRow("1.2 detail kept")
            << fault12({"env:Sender", "ter:InvalidArgVal"}, "Bad", "profile unknown") << true
            << "env:Sender" << "Bad" << "profile unknown"
            << "[env:Sender] Bad (Detail: profile unknown)" << false << false;
        QTest::newRow("1.1 faultcode only")
            << soap("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode></SOAP-ENV:Fault>")
            << true << "SOAP-ENV:Client" << "SOAP Fault: SOAP-ENV:Client" << ""
            << "[SOAP-ENV:Client] SOAP Fault: SOAP-ENV:Client" << false << false;
        // The first value of each kind wins: code A over B, and the string of the first fault over
        // that of the second. The names carry no prefix here, so matching has to work on bare
        // local names.
        QTest::newRow("1.1 two codes, two faults")
            << soap("<Fault><faultcode>A</faultcode><faultcode>B</faultcode><faultstring>first"
                    "</faultstring><detail>d1</detail></Fault><Fault><faultstring>second"
                    "</faultstring></Fault>")
            << true << "A" << "first" << "d1" << "[A] first (Detail: d1)" << false << false;
        // Element names are matched without regard to case, and the namespace x is not one of the
        // SOAP namespaces.
        QTest::newRow("mixed case names")
            << QStringLiteral("<ENV:FAULT xmlns:ENV=\"x\"><ENV:CODE><ENV:VALUE>c1</ENV:VALUE>"
                              "</ENV:CODE><ENV:REASON><ENV:TEXT>r1</ENV:TEXT></ENV:REASON>"
                              "</ENV:FAULT>")
            << true << "c1" << "r1" << "" << "[c1] r1" << false << false;
        // An HTTP error line with no XML in it still counts as a fault and gets a fixed code and
        // message.
        QTest::newRow("plain 401 text")
            << QStringLiteral("HTTP 401 Unauthorized") << true << "NotAuthorized"
            << "Authentication failed or insufficient permissions" << ""
            << "[NotAuthorized] Authentication failed or insufficient permissions" << true << false;
        QTest::newRow("NoSuchService alone is no fault")
            << QStringLiteral("error NoSuchService") << false << "" << "" << "" << "" << false
            << false;
        // The same word as in the row above becomes a fault once the text also holds an opening
        // Fault marker, even though the XML cannot be parsed. It then counts as not supported.
        QTest::newRow("unreachable Fault marker")
            << QStringLiteral("oops <Fault NoSuchService") << true << "NoSuchService"
            << "Requested service does not exist" << ""
            << "[NoSuchService] Requested service does not exist" << false << true;
        QTest::newRow("success reply")
            << soap("<tptz:StopResponse/>") << false << "" << "" << "" << "" << false << false;
        // Code and message say nothing about access, so the authentication result has to come from
        // the detail text.
        QTest::newRow("detail mentions Security")
            << fault12({"env:Sender"}, "x", "WS-Security header missing") << true << "env:Sender"
            << "x" << "WS-Security header missing"
            << "[env:Sender] x (Detail: WS-Security header missing)" << true << false;
        // The last 80 characters take away all but the first seven of the closing Text tag of the
        // reason. Both code values are complete before that point. The four empty strings are not
        // compared, because faultReader returns early for this row.
        QTest::newRow("cut in the middle")
            << fault12({"env:Sender", "ter:NotAuthorized"}, "Sender not authorized").chopped(80)
            << true << "" << "" << "" << "" << true << false;
        // Of the expected values, just the fault flag is checked for this row. The entity names a
        // local file, and faultReader looks for a typical piece of its content.
        QTest::newRow("entity in fault")
            << QStringLiteral("<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                              "<Fault><faultstring>&x;</faultstring></Fault>")
            << false << "" << "" << "" << "" << false << false;
    }

    void faultReader()
    {
        QFETCH(QString, reply);
        QFETCH(bool, isFault);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QFETCH(bool, auth);
        QFETCH(bool, notSupported);
        const SoapFault fault = soap_fault::parseSoapFault(reply);
        // The fault flag is compared before the branches below, so it holds for every row,
        // including the two that return early.
        QCOMPARE(fault.is_fault, isFault);
        if (QTest::currentDataTag() == QByteArray("cut in the middle")) {
            // Read up to the cut: the code values seen before it count.
            QVERIFY(fault.code.contains(QLatin1String("NotAuthorized")) ||
                    fault.code.contains(QLatin1String("Sender")));
            QCOMPARE(soap_fault::isAuthFault(fault), auth);
            return;
        }
        if (QTest::currentDataTag() == QByteArray("entity in fault")) {
            // A document type stops the reader: nothing of the named file reaches the record.
            QVERIFY(!soap_fault::faultText(fault).contains(QLatin1String("root:")));
            return;
        }
        QCOMPARE(fault.code, code);
        QCOMPARE(fault.message, message);
        QCOMPARE(fault.detail, detail);
        QCOMPARE(soap_fault::faultText(fault), text);
        QCOMPARE(soap_fault::isAuthFault(fault), auth);
        QCOMPARE(soap_fault::isNotSupportedFault(fault), notSupported);
    }

    void servicesAndCapabilities()
    {
        DomParser parser;
        // Four entries leave two. The PTZ entry has an empty address and is dropped, and the
        // second media entry replaces the first. Its address is trimmed of the spaces around it.
        auto map = parser.getServices(services_reply(
            {{"http://www.onvif.org/ver10/device/wsdl", "http://10.0.0.1/onvif/device_service"},
             {"http://www.onvif.org/ver20/ptz/wsdl", ""},
             {"http://www.onvif.org/ver10/media/wsdl", "http://10.0.0.1/onvif/media_service"},
             {"http://www.onvif.org/ver10/media/wsdl", "  http://10.0.0.1/media2nd  "}}));
        QCOMPARE(map.size(), 2);
        QCOMPARE(map.value("http://www.onvif.org/ver10/media/wsdl"),
                 QStringLiteral("http://10.0.0.1/media2nd"));
        // The same parser is used again: a size of 1 shows that entries of the previous reply are
        // not carried over.
        map = parser.getServices(services_reply({{"urn:a", "http://x/a"}}));
        QCOMPARE(map.size(), 1);

        // Capabilities name services by element and not by namespace, so the reader has to map
        // Device, Imaging and the others to namespaces itself. DeviceIO sits one level deeper,
        // under Extension.
        map = parser.getCapabilities(soap(
            "<tds:GetCapabilitiesResponse><tds:Capabilities>"
            "<tt:Device><tt:XAddr>http://h/onvif/device_service</tt:XAddr></tt:Device>"
            "<tt:Imaging><tt:XAddr>http://h/onvif/imaging</tt:XAddr></tt:Imaging>"
            "<tt:Media><tt:XAddr>http://h/onvif/media</tt:XAddr></tt:Media>"
            "<tt:PTZ></tt:PTZ>"
            "<tt:Extension><tt:DeviceIO><tt:XAddr>http://h/io</tt:XAddr></tt:DeviceIO>"
            "</tt:Extension></tds:Capabilities></tds:GetCapabilitiesResponse>"));
        // One Imaging address is filed under both the ver20 and the ver10 namespace, so a lookup
        // by either finds it.
        QCOMPARE(map.value("http://www.onvif.org/ver20/imaging/wsdl"),
                 QStringLiteral("http://h/onvif/imaging"));
        QCOMPARE(map.value("http://www.onvif.org/ver10/imaging/wsdl"),
                 QStringLiteral("http://h/onvif/imaging"));
        QCOMPARE(map.value("http://www.onvif.org/ver10/media/wsdl"),
                 QStringLiteral("http://h/onvif/media"));
        QCOMPARE(map.value("http://www.onvif.org/ver10/deviceIO/wsdl"), QStringLiteral("http://h/io"));
        // The PTZ element is present but has no XAddr, so it must give no entry, not even an empty
        // one.
        QVERIFY(!map.contains("http://www.onvif.org/ver20/ptz/wsdl"));
        // Device, media and deviceIO give one key each and imaging gives two, which makes five.
        QCOMPARE(map.size(), 5);
        // A reply that does not parse empties the map.
        QVERIFY(parser.getServices(QStringLiteral("garbage")).isEmpty());
    }

    void dateAndTime_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        // Puts a LocalDateTime with hour 9 ahead of the UTC block with hour 5, so a reader that
        // takes the first Hour would give 09 where 05 is expected. A null second leaves out its
        // element.
        const auto reply = [](const QByteArray &second, const QByteArray &year) {
            QByteArray utc = "<tt:UTCDateTime><tt:Time><tt:Hour>5</tt:Hour><tt:Minute>4</tt:Minute>";
            if (!second.isNull())
                utc += "<tt:Second>" + second + "</tt:Second>";
            utc += "</tt:Time><tt:Date><tt:Year>" + year +
                   "</tt:Year><tt:Month>3</tt:Month><tt:Day>7</tt:Day></tt:Date></tt:UTCDateTime>";
            return soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                        "<tt:LocalDateTime><tt:Time><tt:Hour>9</tt:Hour></tt:Time></tt:LocalDateTime>" +
                        utc + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
        };
        // Month 3, day 7, hour 5, minute 4 and second 9 are each padded to two digits.
        QTest::newRow("padded") << reply("9", "2024") << "2024-03-07T05:04:09Z";
        // A missing part gives an empty result; it is not filled in with zero.
        QTest::newRow("no second") << reply({}, "2024") << "";
        // The year is passed through unpadded and without a century, so 24 stays 24.
        QTest::newRow("year as sent") << reply("59", "24") << "24-03-07T05:04:59Z";
        QTest::newRow("empty") << QString() << "";
        QTest::newRow("not xml") << QStringLiteral("\x01\x02<<<>") << "";
        // The reply behind the document type would give a time by itself, yet the result must be
        // empty.
        QTest::newRow("doctype") << QStringLiteral("<!DOCTYPE a>") + reply("9", "2024") << "";
    }

    void dateAndTime()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        DomParser parser;
        QCOMPARE(parser.getSystemDateAndTime(reply), expected);
    }

    void profiles()
    {
        DomParser parser;
        // P1 comes twice and the later source VS_B replaces VS_A. P2 has its token in a child
        // element, and its source and node come from token attributes. P3 has no video source and
        // repeats NODE1. The last profile has a blank token and is dropped.
        const QString reply = soap(
            "<trt:GetProfilesResponse>"
            "<trt:Profiles token=\"P1\"><tt:VideoSourceConfiguration token=\"VSC\">"
            "<tt:SourceToken>VS_A</tt:SourceToken></tt:VideoSourceConfiguration>"
            "<tt:PTZConfiguration token=\"CFG\"><tt:NodeToken>NODE1</tt:NodeToken>"
            "</tt:PTZConfiguration></trt:Profiles>"
            "<trt:Profiles token=\"P1\"><tt:VideoSourceConfiguration>"
            "<tt:SourceToken>VS_B</tt:SourceToken></tt:VideoSourceConfiguration></trt:Profiles>"
            "<trt:Profiles><tt:ProfileToken>P2</tt:ProfileToken><tt:VideoSource token=\"VS_C\"/>"
            "<tt:PTZConfiguration token=\"NODE2\"/></trt:Profiles>"
            "<trt:Profiles token=\"P3\"><tt:PTZConfiguration><tt:NodeToken>NODE1</tt:NodeToken>"
            "</tt:PTZConfiguration></trt:Profiles>"
            "<trt:Profiles token=\"  \"/>"
            "</trt:GetProfilesResponse>");
        Onvif_ptz *ptz = parser.getProfiles(reply);
        QVERIFY(ptz);
        QCOMPARE(ptz->profile_tokens(), QStringList({"P1", "P2", "P3"}));
        // A NodeToken child is preferred to the token attribute, so CFG does not appear; NODE2
        // comes from the attribute because that element has no child. NODE1 is listed once though
        // two profiles name it.
        QCOMPARE(ptz->node_tokens(), QStringList({"NODE1", "NODE2"}));
        const auto sources = parser.getProfileSourceTokens();
        QCOMPARE(sources.value("P1"), QStringLiteral("VS_B"));
        QCOMPARE(sources.value("P2"), QStringLiteral("VS_C"));
        QVERIFY(!sources.contains("P3"));
        // The counts are taken after duplicates and blanks are gone: five Profiles elements give 3
        // profiles, 2 nodes and 2 sources.
        QCOMPARE(ptz_test::log_count("[DEBUG] DomParser::getProfiles :: profiles count = 3"), 1);
        QCOMPARE(ptz_test::log_count("[DEBUG] DomParser::getProfiles :: node count = 2"), 1);
        QCOMPARE(ptz_test::log_count("[DEBUG] DomParser::getProfiles :: source-token map count = 2"), 1);

        // Media2 shape: configurations under Configurations, no PTZConfiguration element.
        ptz = parser.getProfiles(soap(
            "<tr2:GetProfilesResponse><tr2:Profiles token=\"M2\" fixed=\"true\"><tr2:Configurations>"
            "<tr2:VideoSource token=\"VSC1\"><tt:SourceToken>VS1</tt:SourceToken></tr2:VideoSource>"
            "<tr2:PTZ token=\"PC\"><tt:NodeToken>N</tt:NodeToken></tr2:PTZ>"
            "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>"));
        QCOMPARE(ptz->profile_tokens(), QStringList({"M2"}));
        QVERIFY(ptz->node_tokens().isEmpty());
        // In this shape the source is the token attribute of VideoSource, VSC1, and not the
        // SourceToken inside it, VS1.
        QCOMPARE(parser.getProfileSourceTokens().value("M2"), QStringLiteral("VSC1"));

        // A damaged reply: a fresh empty description, no count lines.
        ptz_test::clear();
        // The parser still held M2 from the previous reply, so the empty lists also show that old
        // profiles and sources do not survive a failed parse.
        ptz = parser.getProfiles(QStringLiteral("<<not xml"));
        QVERIFY(ptz->profile_tokens().isEmpty());
        QVERIFY(parser.getProfileSourceTokens().isEmpty());
        QCOMPARE(ptz_test::log_count("DomParser::getProfiles"), 0);
        // A cut reply is read as far as it goes.
        ptz = parser.getProfiles(reply.left(reply.indexOf("<trt:Profiles><tt:ProfileToken>")));
        // The cut falls just before the third profile, which leaves the two complete P1 entries
        // and no closing tags for the response and envelope.
        QCOMPARE(ptz->profile_tokens(), QStringList({"P1"}));
        // Presets and status leave the description as it is.
        QCOMPARE(parser.getPresets(QStringLiteral("x")), ptz);
        QCOMPARE(parser.getStatus(soap("<tptz:GetStatusResponse/>")), ptz);
    }

    void nodeRanges_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<float>>("ranges"); // pan min/max, tilt min/max, zoom min/max
        const QByteArray generic = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
        // Ranges are taken as sent and are not clamped: pan runs to 2 and zoom to 3.
        QTest::newRow("generic") << node_reply(generic, range("-2", "2"), range("-0.5", "0.5"),
                                               range("-1", "3"))
                                 << QList<float>{-2, 2, -0.5f, 0.5f, -1, 3};
        // Pan and tilt limits of an unknown space are ignored and stay at -1 to 1. Zoom has its
        // own space and is still read.
        QTest::newRow("vendor space") << node_reply("http://vendor/space", range("-2", "2"),
                                                    range("-3", "3"), range("0", "4"))
                                      << QList<float>{-1, 1, -1, 1, 0, 4};
        // Without a URI the space is accepted, so its pan and tilt limits are used.
        QTest::newRow("no URI") << node_reply(QByteArray(), range("-5", "5"), range("-6", "6"),
                                              range("-1", "1"))
                                << QList<float>{-5, 5, -6, 6, -1, 1};
        // If one bound is missing it becomes 0, but if both are missing the default of -1 to 1
        // stays. Text that is no number gives 0 for each bound.
        QTest::newRow("min only") << node_reply(generic, range("-1", QByteArray()),
                                                range(QByteArray(), QByteArray()), range("a", "b"))
                                  << QList<float>{-1, 0, -1, 1, 0, 0};
        QTest::newRow("no spaces") << soap("<tptz:GetNodeResponse/>")
                                   << QList<float>{-1, 1, -1, 1, -1, 1};
        // Infinity, overflow and NaN each turn into 0, while a valid bound next to them is kept:
        // nan with 1 gives 0 and 1.
        QTest::newRow("infinite") << node_reply(generic, range("-inf", "1e999"), range("nan", "1"),
                                                range("-1", "1"))
                                  << QList<float>{0, 0, 0, 1, -1, 1};
    }

    void nodeRanges()
    {
        QFETCH(QString, reply);
        QFETCH(QList<float>, ranges);
        DomParser parser;
        Onvif_ptz *ptz = parser.getNodes(reply);
        // getStatus returns the description the parser holds, so equal pointers show that getNodes
        // updated that object and did not hand out another.
        QCOMPARE(ptz, parser.getStatus(QString()));
        QCOMPARE(ptz->continuous_pan_min(), ranges[0]);
        QCOMPARE(ptz->continuous_pan_max(), ranges[1]);
        QCOMPARE(ptz->continuous_tilt_min(), ranges[2]);
        QCOMPARE(ptz->continuous_tilt_max(), ranges[3]);
        QCOMPARE(ptz->continuous_zoom_min(), ranges[4]);
        QCOMPARE(ptz->continuous_zoom_max(), ranges[5]);
    }

    void rangeSetter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("both") << "-0.25;0.75" << -0.25f << 0.75f;
        // The separator makes the empty second part count as a value, which reads as 0.
        QTest::newRow("max empty") << "-1;" << -1.0f << 0.0f;
        // Without a separator the text is not taken as a range, and the maximum stays at 1 instead
        // of dropping to 0 as in the row above.
        QTest::newRow("one part") << "-1" << -1.0f << 1.0f;
        QTest::newRow("words") << "a;b" << 0.0f << 0.0f;
        // The first two parts are used and the third is ignored.
        QTest::newRow("extra parts") << "1;2;3" << 1.0f << 2.0f;
    }

    void rangeSetter()
    {
        QFETCH(QString, text);
        QFETCH(float, min);
        QFETCH(float, max);
        Onvif_ptz ptz;
        ptz.set_continuous_pan_range(text);
        QCOMPARE(ptz.continuous_pan_min(), min);
        QCOMPARE(ptz.continuous_pan_max(), max);
    }

    // Hostile replies: no entity is expanded, no file or network is read, nothing hangs.
    void hostileReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTemporaryDir dir;
        const QString secret_note = QStringLiteral("file:///etc/hostname");
        QTest::newRow("external entity")
            << QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"%1\">]>"
                              "<Envelope><Body><GetServicesResponse><Service><Namespace>&x;"
                              "</Namespace><XAddr>http://h/&x;</XAddr></Service>"
                              "<Profiles token=\"&x;\"/></GetServicesResponse></Body></Envelope>")
                   .arg(secret_note);
        // Here the document type itself would pull in an external definition over the network, and
        // no entity is used in the body.
        QTest::newRow("parameter entity")
            << QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]>"
                              "<r><Service><Namespace>a</Namespace><XAddr>b</XAddr></Service></r>");
        // Entity a is ten characters long and each following one repeats its predecessor ten
        // times. After the eleven rounds, l would expand to 10 to the power of 12 characters.
        QString laughs = QStringLiteral("<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">");
        for (int i = 1; i < 12; ++i)
            laughs += QStringLiteral("<!ENTITY %1 \"&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;\">")
                          .arg(QChar('a' + i))
                          .arg(QChar('a' + i - 1));
        laughs += QStringLiteral("]><r><Service><Namespace>&l;</Namespace><XAddr>x</XAddr></Service>"
                                 "<Profiles token=\"&l;\"/></r>");
        QTest::newRow("billion laughs") << laughs;
        QTest::newRow("xinclude")
            << QStringLiteral("<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><Service><Namespace>"
                              "<xi:include href=\"/etc/hostname\" parse=\"text\"/></Namespace>"
                              "<XAddr>b</XAddr></Service></r>");
        QTest::newRow("binary") << QString::fromLatin1(QByteArray(4096, '\xff'));
        // 20000 elements are opened and none is closed, which strains readers that recurse once
        // per level.
        QTest::newRow("deep nesting") << QString(QStringLiteral("<a>")).repeated(20000);
    }

    void hostileReplies()
    {
        QFETCH(QString, reply);
        // One parser takes all four calls in a row, so a reply that upsets one call can also show
        // up in the next.
        DomParser parser;
        QElapsedTimer clock;
        clock.start();
        const auto map = parser.getServices(reply);
        Onvif_ptz *ptz = parser.getProfiles(reply);
        parser.getNodes(reply);
        QVERIFY(parser.getSystemDateAndTime(reply).isEmpty());
        // The limit covers the four DomParser calls together; the fault reader below is not timed.
        QVERIFY(clock.elapsed() < 5000);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QVERIFY2(it.key() == QLatin1String("a") || it.key().isEmpty() == false, qPrintable(it.key()));
            QVERIFY(!it.value().contains(QLatin1String("aaaa")));
        }
        if (QTest::currentDataTag() != QByteArray("xinclude")) {
            QVERIFY(map.isEmpty() || QTest::currentDataTag() == QByteArray("deep nesting"));
            QVERIFY(ptz->profile_tokens().isEmpty());
        } else {
            // XInclude is not processed: the Namespace holds no file text.
            QVERIFY(map.isEmpty());
        }
        // The billion laughs text itself contains ten letters a in a row, so this also fails if
        // the fault text quotes the raw reply.
        const SoapFault fault = soap_fault::parseSoapFault(reply);
        QVERIFY(!soap_fault::faultText(fault).contains(QLatin1String("aaaa")));
    }
};

// Creates a main function with a QCoreApplication, so no display is needed. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOnvifReaders)
#include "tst_onvif_readers.moc"
