/*
 * Plays the device from a plain description: each reply is put together as text from the switches
 * in Device, which is copied when Peer is built. Four service paths lead to one answering
 * function, which works by the SOAP action and not by the path. It first applies the
 * transport-level misbehaviours, then answers the clock request, then checks the token, and last
 * picks the reply. Afterwards a test reads the server's recorded requests back, either as a list
 * of operation names or as XML to be validated.
 */
#pragma once

// A SOAP peer on loopback playing an ONVIF device: device, Media1, Media2 and PTZ services keyed
// on the SOAP action, every UsernameToken digest checked with the peer's own hash, and chosen
// actions answered with HTML, nothing, a fault or a dropped connection.

#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace onvif_peer {

inline const QByteArray kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
// Both media versions have a GetProfiles operation; ver10 or ver20 in the action's namespace is
// what tells them apart.
inline const QByteArray kMedia1Ns = "http://www.onvif.org/ver10/media/wsdl";
inline const QByteArray kMedia2Ns = "http://www.onvif.org/ver20/media/wsdl";
inline const QByteArray kPtzNs = "http://www.onvif.org/ver20/ptz/wsdl";
inline const QByteArray kPtz10Ns = "http://www.onvif.org/ver10/ptz/wsdl";

// Declares the prefixes that the reply bodies use. The body goes in unescaped, so whatever a
// Device field contributes must already be valid XML text.
inline QByteArray envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"" +
           kDeviceNs + "\" xmlns:trt=\"" + kMedia1Ns + "\" xmlns:tr2=\"" + kMedia2Ns +
           "\" xmlns:tptz=\"" + kPtzNs +
           "\" xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>" + body +
           "</env:Body></env:Envelope>";
}

// The outer code is env:Sender whatever is passed; the subcode is the part that tells one fault
// from another.
inline QByteArray fault12(const QByteArray &subcode, const QByteArray &reason)
{
    return envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
                    "<env:Value>" +
                    subcode +
                    "</env:Value></env:Subcode></env:Code><env:Reason>"
                    "<env:Text xml:lang=\"en\">" +
                    reason + "</env:Text></env:Reason></env:Fault>");
}

// SOAP 1.1 has another envelope namespace and unprefixed fault fields, so it can't be built with
// envelope().
inline QByteArray fault11(const QByteArray &code, const QByteArray &text)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
           "<SOAP-ENV:Fault><faultcode>" +
           code + "</faultcode><faultstring>" + text +
           "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Takes the fields as they stand, so the caller must pass a UTC time. Numbers are written without
// leading zeros: 09:05:03 becomes 9, 5 and 3.
inline QByteArray clock_reply(const QDateTime &utc)
{
    const QDate d = utc.date();
    const QTime t = utc.time();
    const auto n = [](int v) { return QByteArray::number(v); };
    return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                    "<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false"
                    "</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>" +
                    n(t.hour()) + "</tt:Hour><tt:Minute>" + n(t.minute()) +
                    "</tt:Minute><tt:Second>" + n(t.second()) +
                    "</tt:Second></tt:Time><tt:Date><tt:Year>" + n(d.year()) +
                    "</tt:Year><tt:Month>" + n(d.month()) + "</tt:Month><tt:Day>" + n(d.day()) +
                    "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
                    "</tds:GetSystemDateAndTimeResponse>");
}

// What the peer device offers and how it misbehaves.
struct Device
{
    bool media1 = true;
    bool media2 = false;
    bool ptz = true;
    bool ptz10 = false;         // the PTZ service under the ver10 namespace instead
    bool media1_sources = true; // Media1 profiles name their video source
    // The word PORT in it is replaced by the port the server really listens on, which isn't known
    // until it runs.
    QByteArray address_base;    // reported service addresses; empty: the peer's own
    QByteArray services_mode;   // "", "ter" (fault, exact code), "other" (fault, no ter:)
    // This and the fields below name a bare operation, such as GetProfiles, and so affect both
    // media versions. HTML, empty and dropped replies come before the token check, the fault after
    // it.
    QByteArray html_on;         // action answered with an HTML login page
    QByteArray empty_on;        // action answered with an empty body
    QByteArray fault_on;        // action answered with a SOAP 1.2 receiver fault
    QByteArray drop_on;         // action whose connection is dropped
    // Shifts both the time the device reports and the time tokens are judged by, so a client that
    // ignores the reported clock is refused once the shift exceeds 10 s.
    qint64 clock_offset_s = 0;  // device clock minus the local one
    // Holds characters that XML would escape. The digest is taken over the raw characters, so a
    // client that hashes an escaped form is refused.
    QByteArray password = "s3cr&t<'\"";
    // Kept as text and used for both ends of the range: "0.5" offers speeds from -0.5 to 0.5.
    QByteArray pan_max = "1", tilt_max = "1", zoom_max = "1";
    QByteArray profile_token = "Profile_1";
};

// Created, nonce and digest as the peer reads them from one envelope.
struct Token
{
    QByteArray user, digest, nonce, created;
    // True when digest, nonce and creation time were all found and not empty.
    bool present = false;
};

inline Token read_token(const QByteArray &body)
{
    Token token;
    // Returns the first captured group, or nothing when there is no match. The patterns expect the
    // prefixes wsse and wsu literally, so an envelope with others reads as having no token.
    const auto grab = [&body](const char *pattern) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(pattern)).match(QString::fromUtf8(body));
        return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
    };
    token.user = grab("<wsse:Username>([^<]*)</wsse:Username>");
    // The type must end in #PasswordDigest; a password sent as plain text therefore yields no
    // digest and the token is not present.
    token.digest = grab("<wsse:Password Type=\"[^\"]*#PasswordDigest\">([^<]*)</wsse:Password>");
    token.nonce = grab("<wsse:Nonce EncodingType=\"[^\"]*#Base64Binary\">([^<]*)</wsse:Nonce>");
    token.created = grab("<wsu:Created>([^<]*)</wsu:Created>");
    token.present = !token.digest.isEmpty() && !token.nonce.isEmpty() && !token.created.isEmpty();
    return token;
}

// The digest is Base64 of SHA-1 over nonce, creation time and password, in that order. The nonce
// goes in as its decoded bytes, the time exactly as it was written. A nonce that doesn't decode to
// 16 bytes is refused even if the hash agrees.
inline bool digest_matches(const Token &token, const QByteArray &password)
{
    const QByteArray expected =
        QCryptographicHash::hash(QByteArray::fromBase64(token.nonce) + token.created + password,
                                 QCryptographicHash::Sha1)
            .toBase64();
    return token.present && expected == token.digest &&
           QByteArray::fromBase64(token.nonce).size() == 16;
}

inline QByteArray action_of(const RecordedRequest &request)
{
    const QByteArray type = request.header("content-type");
    // SOAP 1.2 carries the action as a parameter of the content type. The 8 below is the length of
    // action=" with its quote; a request without the parameter gives an empty action.
    const int at = type.indexOf("action=\"");
    if (at < 0)
        return {};
    const int end = type.indexOf('"', at + 8);
    return type.mid(at + 8, end - at - 8);
}

// "GetProfiles" for ".../ver20/media/wsdl/GetProfiles" is "GetProfiles2".
inline QString short_action(const QByteArray &action)
{
    // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and the whole text is kept;
    // an empty action stays empty.
    const QByteArray op = action.mid(action.lastIndexOf('/') + 1);
    if (op == "GetProfiles" && action.startsWith(kMedia2Ns))
        return QStringLiteral("GetProfiles2");
    return QString::fromLatin1(op);
}

class Peer
{
public:
    explicit Peer(const Device &device) : m_device(device)
    {
        // Listening comes first, because the base address and the port below exist only once the
        // server has a socket.
        m_server.listen();
        // The handlers capture this copy and the base by value, so they depend on no member of
        // Peer.
        const Device d = m_device;
        const QByteArray base =
            d.address_base.isEmpty()
                ? m_server.baseUrl().toUtf8()
                : QByteArray(d.address_base).replace("PORT", QByteArray::number(m_server.port()));
        // All four paths share one handler, so a request sent to the wrong service path is still
        // answered; such a mistake shows in the recorded requests, not in the reply.
        for (const char *path : {"/onvif/device_service", "/onvif/media_service",
                                 "/onvif/media2_service", "/onvif/ptz_service"})
            m_server.routeHandler(QLatin1String(path), [d, base](const RecordedRequest &r) {
                return answer(d, base, r);
            });
    }

    TestHttpServer &server() { return m_server; }
    QString port() const { return QString::number(m_server.port()); }

    // Names the recorded requests one by one, with Media2's GetProfiles as GetProfiles2, so a test
    // can compare a whole sequence of calls with a plain list.
    QStringList actions() const
    {
        QStringList list;
        for (const RecordedRequest &r : m_server.requests())
            list.append(short_action(action_of(r)));
        return list;
    }

    // Every envelope the driver sent, checked by xmllint.
    void verify_well_formed() const
    {
        QTemporaryDir dir;
        QStringList files;
        const auto requests = m_server.requests();
        for (int i = 0; i < requests.size(); ++i) {
            // Declared inside the loop, so each file is flushed and closed at the end of its turn,
            // before xmllint opens it.
            QFile file(dir.filePath(QString::number(i) + QStringLiteral(".xml")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(requests.at(i).body);
            files.append(file.fileName());
        }
        // With no requests there is nothing to check, and xmllint would be started without a file.
        if (files.isEmpty())
            return;
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + files);
        // A failed QVERIFY leaves this function alone; the calling test is marked as failed but
        // goes on with its next line.
        QVERIFY(lint.waitForFinished(10000));
        // One run covers all the files, and its exit code is non-zero if one of them isn't well
        // formed. No schema is involved.
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

private:
    // Faults go out with status 200 as well, so a client has to find them in the body.
    static TestReply soap_reply(const QByteArray &body)
    {
        return TestReply::text(body, 200, "application/soap+xml; charset=utf-8");
    }

    static TestReply answer(const Device &d, const QByteArray &base, const RecordedRequest &r)
    {
        const QByteArray action = action_of(r);
        const QByteArray op = action.mid(action.lastIndexOf('/') + 1);
        // The device's own time, used both for the clock reply and for judging when a token was
        // created.
        const QDateTime device_now = QDateTime::currentDateTimeUtc().addSecs(d.clock_offset_s);
        // The isEmpty() test matters: a request without an action has an empty op, which would
        // otherwise equal the unset field. The same holds for the checks that follow.
        if (!d.html_on.isEmpty() && op == d.html_on)
            return TestReply::text("<!DOCTYPE html><html><body><h1>Login</h1></body></html>", 200,
                                   "text/html");
        if (!d.empty_on.isEmpty() && op == d.empty_on)
            return TestReply::text({}, 200, "application/soap+xml");
        if (!d.drop_on.isEmpty() && op == d.drop_on)
            return TestReply::drop();

        // Answered without a token, because a client has to learn the device's time before it can
        // date one correctly.
        if (op == "GetSystemDateAndTime")
            return soap_reply(clock_reply(device_now));

        // Every other request must carry a valid digest, created on the device's clock.
        const Token token = read_token(r.body);
        const QDateTime created = QDateTime::fromString(QString::fromLatin1(token.created),
                                                        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        QDateTime created_utc = created;
        // The quoted Z is matched as a plain letter, so the parsed time counts as local. This
        // relabels it as UTC without moving the digits; otherwise the difference below would be
        // off by the local zone.
        created_utc.setTimeSpec(Qt::UTC);
        // With clock_offset_s at 3600 the token must be dated an hour ahead of the local clock,
        // give or take 10 s.
        if (!digest_matches(token, d.password) || !created.isValid() ||
            qAbs(created_utc.secsTo(device_now)) > 10)
            return soap_reply(fault12("ter:NotAuthorized", "Sender not Authorized"));

        // Placed after the token check, so this fault tells the client that its credentials were
        // accepted and the operation itself was refused.
        if (!d.fault_on.isEmpty() && op == d.fault_on)
            return soap_reply(fault12("ter:InvalidArgVal", "Receiver refused"));

        const QByteArray device_addr = base + "/onvif/device_service";
        if (op == "GetServices") {
            if (d.services_mode == "ter")
                return soap_reply(fault12("ter:ActionNotSupported", "GetServices not supported"));
            // The same local name under another prefix, for a client that looks at the exact code.
            if (d.services_mode == "other")
                return soap_reply(fault12("xx:ActionNotSupported", "GetServices not supported"));
            QByteArray list;
            const auto service = [&list](const QByteArray &ns, const QByteArray &addr) {
                list += "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + addr +
                        "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor>"
                        "</tds:Version></tds:Service>";
            };
            service(kDeviceNs, device_addr);
            if (d.media1)
                service(kMedia1Ns, base + "/onvif/media_service");
            if (d.media2)
                service(kMedia2Ns, base + "/onvif/media2_service");
            // The namespace is all that ptz10 changes; the address is the same in both cases.
            if (d.ptz)
                service(d.ptz10 ? kPtz10Ns : kPtzNs, base + "/onvif/ptz_service");
            return soap_reply(
                envelope("<tds:GetServicesResponse>" + list + "</tds:GetServicesResponse>"));
        }
        if (op == "GetCapabilities") {
            // The device address here is a fixed one from the range kept for documentation, not
            // built from base, so a client that follows it does not reach this peer. Media2 isn't
            // mentioned in this reply even when it is switched on.
            QByteArray caps = "<tt:Device><tt:XAddr>http://192.0.2.1/onvif/device_service"
                              "</tt:XAddr></tt:Device>";
            if (d.media1)
                caps +=
                    "<tt:Media><tt:XAddr>" + base + "/onvif/media_service</tt:XAddr></tt:Media>";
            if (d.ptz)
                caps += "<tt:PTZ><tt:XAddr>" + base + "/onvif/ptz_service</tt:XAddr></tt:PTZ>";
            return soap_reply(envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>" + caps +
                                       "</tds:Capabilities></tds:GetCapabilitiesResponse>"));
        }
        // Told apart by the namespace in the action, since the operation name is the same; a
        // GetProfiles under another namespace falls through to the Media2 form below.
        if (op == "GetProfiles" && action.startsWith(kMedia1Ns)) {
            QByteArray profile = "<trt:Profiles token=\"" + d.profile_token +
                                 "\" fixed=\"true\"><tt:Name>main</tt:Name>";
            // Without this part a client has to ask GetVideoSources, which gives the same
            // VideoSource_1 token.
            if (d.media1_sources)
                profile += "<tt:VideoSourceConfiguration token=\"VSC_1\"><tt:Name>vs</tt:Name>"
                           "<tt:UseCount>1</tt:UseCount><tt:SourceToken>VideoSource_1"
                           "</tt:SourceToken></tt:VideoSourceConfiguration>";
            profile += "<tt:PTZConfiguration token=\"PTZCfg_1\"><tt:Name>ptz</tt:Name>"
                       "<tt:UseCount>1</tt:UseCount><tt:NodeToken>PTZNode_1</tt:NodeToken>"
                       "</tt:PTZConfiguration></trt:Profiles>";
            return soap_reply(
                envelope("<trt:GetProfilesResponse>" + profile + "</trt:GetProfilesResponse>"));
        }
        if (op == "GetProfiles")
            return soap_reply(envelope(
                "<tr2:GetProfilesResponse><tr2:Profiles token=\"" + d.profile_token +
                "\" fixed=\"true\"><tr2:Name>main</tr2:Name><tr2:Configurations>"
                "<tr2:VideoSource token=\"VSC_1\"><tt:Name>vs</tt:Name><tt:UseCount>1</tt:UseCount>"
                "<tt:SourceToken>VideoSource_1</tt:SourceToken></tr2:VideoSource>"
                "<tr2:PTZ token=\"PTZCfg_1\"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>"
                "<tt:NodeToken>PTZNode_1</tt:NodeToken></tr2:PTZ></tr2:Configurations>"
                "</tr2:Profiles></tr2:GetProfilesResponse>"));
        if (op == "GetVideoSources")
            return soap_reply(envelope("<trt:GetVideoSourcesResponse><trt:VideoSources "
                                       "token=\"VideoSource_1\"><tt:Framerate>25</tt:Framerate>"
                                       "</trt:VideoSources></trt:GetVideoSourcesResponse>"));
        if (op == "GetNode") {
            const auto space = [](const QByteArray &name, const QByteArray &uri,
                                  const QByteArray &ranges) {
                return "<tt:" + name + "><tt:URI>http://www.onvif.org/ver10/tptz/" + uri +
                       "</tt:URI>" + ranges + "</tt:" + name + ">";
            };
            // The minus sign is simply put before the text, so the maximum must be written as a
            // positive number.
            const auto range = [](const QByteArray &axis, const QByteArray &max) {
                return "<tt:" + axis + "><tt:Min>-" + max + "</tt:Min><tt:Max>" + max +
                       "</tt:Max></tt:" + axis + ">";
            };
            return soap_reply(envelope(
                "<tptz:GetNodeResponse><tptz:PTZNode token=\"PTZNode_1\"><tt:Name>node</tt:Name>"
                "<tt:SupportedPTZSpaces>" +
                space("ContinuousPanTiltVelocitySpace", "PanTiltSpaces/VelocityGenericSpace",
                      range("XRange", d.pan_max) + range("YRange", d.tilt_max)) +
                space("ContinuousZoomVelocitySpace", "ZoomSpaces/VelocityGenericSpace",
                      range("XRange", d.zoom_max)) +
                "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>8</tt:MaximumNumberOfPresets>"
                "</tptz:PTZNode></tptz:GetNodeResponse>"));
        }
        if (op == "GetPresets")
            return soap_reply(envelope("<tptz:GetPresetsResponse><tptz:Preset token=\"1\">"
                                       "<tt:Name>home</tt:Name></tptz:Preset>"
                                       "</tptz:GetPresetsResponse>"));
        if (op == "GetStatus")
            return soap_reply(envelope(
                "<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"0\" y=\"0\"/>"
                "</tt:Position><tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>"
                "</tptz:PTZStatus></tptz:GetStatusResponse>"));
        // The element is named after the operation, so Stop gives StopResponse. Moves leave no
        // trace in the peer: GetStatus keeps reporting position 0, 0 and IDLE.
        if (op == "ContinuousMove" || op == "Stop" || op == "RelativeMove" || op == "AbsoluteMove")
            return soap_reply(envelope("<tptz:" + op + "Response/>"));
        // An unknown operation with a valid token gets the older SOAP 1.1 fault, so a client meets
        // both fault forms.
        return soap_reply(fault11("SOAP-ENV:Client", "unknown action"));
    }

    Device m_device;
    TestHttpServer m_server;
};

} // namespace onvif_peer
