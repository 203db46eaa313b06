// The ONVIF driver on loopback, against a SOAP camera double answering at once:
//  - the probe: time from construction to the "Init" status (p50 and worst of several drivers);
//  - after Init, the time from do_PTZ to the request's arrival at the camera, p50/p99 over
//    1,000 moves (each sent after the previous one was answered);
//  - getProfiles on a 2 MiB GetProfiles reply of several thousand profiles, beside
//    "xmllint --noout" of the same file (process start included), as a ratio of medians.
//
//   bench_onvif [--probes N] [--moves N] [--rounds R]

#include "bench/ptz_loopback_camera.h"
#include "core/http_singleton.h"
#include "ptz/onvif/domparser.h"
#include "ptz/onvif/onvif.h"
#include "ptz/onvif/onvif_ptz.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Plays the camera with canned SOAP replies and times the ONVIF driver and its parser against
// them. answer() reads the operation from a request head and builds the reply with envelope(),
// which declares the namespace prefixes the bodies use, and profile(). main first times fresh
// drivers up to their Init status, then single moves on one driver, then the parsing of a large
// reply beside xmllint. Waits on the driver go through spin_until, which turns the event loop and
// gives up after a limit. Samples are collected in milliseconds and reduced by percentile().
QByteArray envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"><env:Body>" +
           body + "</env:Body></env:Envelope>";
}

// Numbers the tokens with i, so that profiles in a long reply differ. The node token cycles
// through PTZNode_0 to PTZNode_3; profile(1) names PTZNode_1, the node that the GetNode answer
// describes.
QByteArray profile(int i)
{
    const QByteArray n = QByteArray::number(i);
    return "<trt:Profiles token=\"Profile_" + n + "\" fixed=\"true\"><tt:Name>profile " + n +
           "</tt:Name><tt:VideoSourceConfiguration token=\"VSC_" + n +
           "\"><tt:Name>source</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>VideoSource_" +
           n + "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
           "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"VEC_" + n +
           "\"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
           "<tt:Quality>5</tt:Quality></tt:VideoEncoderConfiguration>"
           "<tt:PTZConfiguration token=\"PTZCfg_" + n + "\"><tt:Name>ptz</tt:Name><tt:UseCount>1"
           "</tt:UseCount><tt:NodeToken>PTZNode_" + QByteArray::number(i % 4) +
           "</tt:NodeToken></tt:PTZConfiguration></trt:Profiles>";
}

QByteArray answer(const QByteArray &head)
{
    // The operation is the last path segment of the quoted action value: an action ending in
    // "/ptz/wsdl/GetNode" gives "GetNode". The 8 skips the characters of action=" itself. Without
    // an action, op stays empty and the request falls through to the generic answer at the end.
    const qsizetype at = head.indexOf("action=\"");
    const QByteArray action = at < 0 ? QByteArray() : head.mid(at + 8, head.indexOf('"', at + 8) - at - 8);
    const QByteArray op = action.mid(action.lastIndexOf('/') + 1);
    if (op == "GetSystemDateAndTime") {
        // Reports this machine's own UTC clock, so a client that compares it with its local time
        // finds hardly any offset. The numbers are not padded: 09:05 is sent as hour 9 and minute
        // 5.
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        const auto n = [](int v) { return QByteArray::number(v); };
        return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>"
                        "<tt:Time><tt:Hour>" + n(utc.time().hour()) + "</tt:Hour><tt:Minute>" +
                        n(utc.time().minute()) + "</tt:Minute><tt:Second>" + n(utc.time().second()) +
                        "</tt:Second></tt:Time><tt:Date><tt:Year>" + n(utc.date().year()) +
                        "</tt:Year><tt:Month>" + n(utc.date().month()) + "</tt:Month><tt:Day>" +
                        n(utc.date().day()) + "</tt:Day></tt:Date></tt:UTCDateTime>"
                        "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    // The service addresses name a host but no port, while the double is reached at camera.port();
    // later requests arrive here if the driver keeps the port it was constructed with.
    if (op == "GetServices")
        return envelope("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                        "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>"
                        "http://localhost/onvif/media_service</tds:XAddr></tds:Service>"
                        "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl"
                        "</tds:Namespace><tds:XAddr>http://localhost/onvif/ptz_service</tds:XAddr>"
                        "</tds:Service></tds:GetServicesResponse>");
    // The probe gets a single profile; the multi-megabyte reply is built in main and handed
    // straight to the parser, not sent over the socket.
    if (op == "GetProfiles")
        return envelope("<trt:GetProfilesResponse>" + profile(1) + "</trt:GetProfilesResponse>");
    if (op == "GetNode")
        return envelope(
            "<tptz:GetNodeResponse><tptz:PTZNode token=\"PTZNode_1\"><tt:SupportedPTZSpaces>"
            "<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/"
            "PanTiltSpaces/VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1"
            "</tt:Max></tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange>"
            "</tt:ContinuousPanTiltVelocitySpace></tt:SupportedPTZSpaces></tptz:PTZNode>"
            "</tptz:GetNodeResponse>");
    // Other operations get an empty response element named after them, such as
    // tptz:ContinuousMoveResponse for a move, so the driver is not left waiting for an answer.
    return envelope("<tptz:" + op + "Response/>");
}

// Nearest rank by rounding, without interpolation. For 20 values and p 0.5, 0.5 * 19 + 0.5 is 10,
// so the 11th smallest is returned; p 1.0 gives the largest. The vector is taken by value, so
// sorting leaves the caller's order alone, and an empty one gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Spins the event loop until done() or the time limit; false on time-out.
bool spin_until(const std::function<bool()> &done, int limit_ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling an event.
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        // Returns as soon as no event is pending, so the loop polls without sleeping and adds
        // little delay to the measured times.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The lambda writes through init, so the flag must outlive the driver; callers declare it first
// for that reason. It is connected after the constructor returns, so an Init reported from inside
// the constructor would be missed. The flag is set but not cleared here, so a new driver needs a
// fresh one.
std::unique_ptr<Onvif> make_driver(quint16 port, bool *init)
{
    auto driver = std::make_unique<Onvif>(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                          QString::number(port), QStringLiteral("admin"),
                                          QStringLiteral("secret"), QString(), QString(),
                                          QStringLiteral("1"), true, false);
    QObject::connect(driver.get(), &NativePTZInterface::status_message, driver.get(),
                     [init](int status, const QString &command) {
                         if (status == 1 && command == QLatin1String("Init"))
                             *init = true;
                     });
    return driver;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int probes = 20;
    int moves = 1000;
    int rounds = 5;
    // Options are read as pairs: a last option without a value is ignored and an unknown pair is
    // skipped. Values that are zero, negative or not a number become 1, so the loops run at least
    // once.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--probes"))
            probes = std::max(1, atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--moves"))
            moves = std::max(1, atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, atoi(argv[i + 1]));
    }
    Http_singleton::instance()->set_log_level(0);
    LoopbackCamera camera(answer, "application/soap+xml");

    // Probe: construction to "Init".
    std::vector<double> probe_ms;
    for (int i = 0; i < probes; ++i) {
        bool init = false;
        // The clock starts before construction, so work done in the constructor is part of the
        // probe time. The driver's destruction at the end of the pass is not.
        const qint64 start = now_ns();
        auto driver = make_driver(camera.port(), &init);
        if (!spin_until([&init] { return init; })) {
            std::printf("probe %d: no Init within 5 s\n", i);
            return 1;
        }
        probe_ms.push_back(double(now_ns() - start) / 1e6);
    }
    std::printf("probe to Init (%d drivers, 6 requests each): p50 %.2f ms, worst %.2f ms\n", probes,
                percentile(probe_ms, 0.5), percentile(probe_ms, 1.0));

    // Moves after Init: do_PTZ to arrival, one at a time.
    {
        bool init = false;
        auto driver = make_driver(camera.port(), &init);
        spin_until([&init] { return init; });
        int answered = 0;
        QObject::connect(driver.get(), &NativePTZInterface::send_request_finished_ex, driver.get(),
                         [&answered](int, const QString &command) {
                             // Counts finished PTZ commands alone, so the end of some other
                             // request cannot be taken for the answer to a move.
                             if (command.startsWith(QLatin1String("PTZ:")))
                                 ++answered;
                         });
        std::vector<double> move_ms;
        for (int i = 0; i < moves; ++i) {
            // The number of arrivals so far is also the index of the next one, which is how this
            // move's request is found afterwards.
            const size_t before = camera.count();
            const int answered_before = answered;
            const qint64 start = now_ns();
            // The first speed runs through 0 to 99 and starts again, so two moves in a row differ.
            driver->do_PTZ(QStringLiteral("ContinuousMove"), false, float(i % 100), 10.0f, 0.0f,
                           -1, -1, 1, -1, -1);
            // The arrival makes the lookup below valid, and the answer makes sure that no move is
            // still open when the next one starts.
            if (!spin_until([&] { return camera.count() > before && answered > answered_before; })) {
                std::printf("move %d: not answered within 5 s\n", i);
                return 1;
            }
            // Ends at the arrival stamp, not at the answer, so the reply's way back is left out.
            // Both times must come from the now_ns clock.
            move_ms.push_back(double(camera.arrivals(before).front().ns - start) / 1e6);
        }
        std::printf("do_PTZ to request at the camera (%d moves): p50 %.3f ms, p99 %.3f ms\n", moves,
                    percentile(move_ms, 0.5), percentile(move_ms, 0.99));
    }

    // getProfiles on a 2 MiB reply, beside xmllint.
    QByteArray profiles;
    int count = 0;
    // Stops 2048 bytes short of 2 MiB, which leaves room for the last profile's overshoot and the
    // envelope.
    while (profiles.size() < 2 * 1024 * 1024 - 2048)
        profiles += profile(++count);
    const QByteArray reply = envelope("<trt:GetProfilesResponse>" + profiles +
                                      "</trt:GetProfilesResponse>");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("profiles.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reply) != reply.size())
        return 1;
    // Closing flushes the buffered bytes, so xmllint finds the whole document on disk.
    file.close();
    // Converted once, outside the timed rounds, so the parse figure does not include decoding
    // UTF-8.
    const QString text = QString::fromUtf8(reply);
    DomParser parser;
    std::vector<double> parse_ms, lint_ms;
    qsizetype tokens = 0;
    // Parser and xmllint take turns within a round, so a change in machine load tends to touch
    // both medians. With five rounds the median is the third smallest time.
    for (int r = 0; r < rounds; ++r) {
        qint64 start = now_ns();
        // The token count is printed beside the number of profiles generated, which shows whether
        // the parser read them all.
        tokens = parser.getProfiles(text)->profile_tokens().size();
        parse_ms.push_back(double(now_ns() - start) / 1e6);
        start = now_ns();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        lint.waitForFinished(60000);
        lint_ms.push_back(double(now_ns() - start) / 1e6);
    }
    const double parse = percentile(parse_ms, 0.5);
    const double lint = percentile(lint_ms, 0.5);
    std::printf("getProfiles on %.2f MiB, %d profiles (%lld read): median %.1f ms; xmllint --noout "
                "median %.1f ms; ratio %.2f (%d rounds)\n",
                double(reply.size()) / (1024.0 * 1024.0), count, qlonglong(tokens), parse, lint,
                lint > 0 ? parse / lint : 0.0, rounds);
    return 0;
}
