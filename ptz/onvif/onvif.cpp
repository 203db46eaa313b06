/*
 * Drives a PTZ camera over ONVIF: it writes SOAP requests as text, hands them to the base class
 * through enqueue_post and acts on each reply in handle_response. Construction starts a chain of
 * requests (clock, services, profiles, then video source and node where needed, presets, status)
 * in which probe_state names the awaited step and each reply triggers the next request. Until the
 * chain reaches ready, do_PTZ keeps just the latest move, and become_ready sends it. After that a
 * move runs through do_PTZ, PTZ_action and post, and its reply settles the move flags held in
 * ptz_config. The camera clock read in the first step dates the security header of the later
 * requests.
 */
#include "ptz/onvif/onvif.h"

#include "core/debug_log.h"
#include "ptz/onvif/domparser.h"
#include "ptz/onvif/onvif_namespaces.h"
#include "ptz/onvif/onvif_ptz.h"
#include "ptz/onvif/soapfault.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

// The quoted T and Z are literal characters, so formatting converts no time zone: the value passed
// in must already be UTC. The result is 20 characters long with T at index 10 and Z at index 19,
// the same shape deviceTimeStamp demands of its input.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
// Counted from the arrival of the reply to the click's move, not from the moment the move was
// sent.
constexpr int kClickStopDelayMs = 300;

// Works character by character on the source, so an ampersand it has just written is never escaped
// a second time: a&b<c becomes a&amp;b&lt;c. Both kinds of quote are covered, which lets the
// result stand in attribute values as well as in element text.
QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// %1..%4 replaced in one pass, each value escaped.
QString fill(QString pattern, std::initializer_list<QString> values)
{
    // Output is kept apart from the pattern, and only the pattern is scanned. A token that itself
    // contains %2 therefore arrives unchanged, where chained QString::arg calls would substitute
    // into it.
    QString out;
    out.reserve(pattern.size() + 64);
    const QList<QString> list(values);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int n = pattern.at(i + 1).digitValue();
            // digitValue gives -1 for a non-digit, so a lone percent sign, or a number beyond the
            // list, is copied as it stands. With a single value in the list only %1 is replaced.
            if (n >= 1 && n <= list.size()) {
                out += xmlEscaped(list.at(n - 1));
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Namespace identifiers in braces, e.g. "{ptz}", written out.
QString withNamespaces(QString text)
{
    // Run this on the templates before fill puts values in, otherwise a token that happened to
    // contain such a braced name would be rewritten too.
    static const std::pair<const char *, QLatin1StringView> names[] = {
        {"{soap}", onvif_ns::soap},     {"{device}", onvif_ns::device},
        {"{media1}", onvif_ns::media1}, {"{media2}", onvif_ns::media2},
        {"{ptz}", onvif_ns::ptz},       {"{schema}", onvif_ns::schema},
    };
    for (const auto &[name, identifier] : names)
        text.replace(QLatin1String(name), identifier);
    return text;
}

// Six significant digits with a decimal point whatever the locale, so a third becomes 0.333333.
// Very small values come out in exponent form, such as 1e-05.
QString number(float value)
{
    // No "-0" on the wire.
    return QString::number(double(value + 0.0f), 'g', 6);
}

// NaN and both infinities become 0. This has to come before clamp100, because std::clamp lets NaN
// through, and before the comparisons with zero, which NaN would not satisfy.
float finite(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

// Keeps a scaled value within the percent range that do_PTZ later divides by 100. Expects a finite
// value.
float clamp100(float value)
{
    return std::clamp(value, -100.0f, 100.0f);
}

// The prefix is six characters long; handle_response cuts exactly that many to get the bare
// command name.
bool startsWithProbe(const QString &command)
{
    return command.startsWith(QLatin1String("Probe:"), Qt::CaseInsensitive);
}

// One request template. The command is the lookup key, while action and body still hold braced
// names that withNamespaces must expand before use.
struct Action
{
    const char *command;
    const char *action; // with the service namespace in braces
    // Placeholders follow the order of the values given to fill: in the move table %1 is the
    // profile token and %2, %3, %4 are x, y and zoom; in the query table there is only %1.
    const char *body;
};

// Each body names just the axes it drives, so a zoom template skips %2 and %3 although PTZ_action
// passes all four values. The two stops differ: the pan/tilt one halts zoom as well, the zoom one
// leaves pan and tilt running.
const Action kPtzMoves[] = {
    {"PanTilt_RelativeMove", "{ptz}/RelativeMove",
     "<RelativeMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Translation><PanTilt x=\"%2\" "
     "y=\"%3\" xmlns=\"{schema}\"/></Translation></RelativeMove>"},
    {"Zoom_RelativeMove", "{ptz}/RelativeMove",
     "<RelativeMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Translation><Zoom x=\"%4\" "
     "xmlns=\"{schema}\"/></Translation></RelativeMove>"},
    {"AbsoluteMove", "{ptz}/AbsoluteMove",
     "<AbsoluteMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Position><PanTilt x=\"%2\" "
     "y=\"%3\" xmlns=\"{schema}\"/><Zoom x=\"%4\" xmlns=\"{schema}\"/></Position></AbsoluteMove>"},
    {"PanTilt_ContinuousMove", "{ptz}/ContinuousMove",
     "<ContinuousMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Velocity><PanTilt x=\"%2\" "
     "y=\"%3\" xmlns=\"{schema}\"/></Velocity></ContinuousMove>"},
    {"Zoom_ContinuousMove", "{ptz}/ContinuousMove",
     "<ContinuousMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Velocity><Zoom x=\"%4\" "
     "xmlns=\"{schema}\"/></Velocity></ContinuousMove>"},
    {"Joystick_ContinuousMove", "{ptz}/ContinuousMove",
     "<ContinuousMove xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><Velocity><PanTilt x=\"%2\" "
     "y=\"%3\" xmlns=\"{schema}\"/><Zoom x=\"%4\" xmlns=\"{schema}\"/></Velocity></ContinuousMove>"},
    {"STOP_PanTilt_ContinuousMove", "{ptz}/Stop",
     "<Stop xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><PanTilt>true</PanTilt><Zoom>true</"
     "Zoom></Stop>"},
    {"STOP_Zoom_ContinuousMove", "{ptz}/Stop",
     "<Stop xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken><PanTilt>false</PanTilt><Zoom>true</"
     "Zoom></Stop>"},
};

// The single argument is a node token for GetNodes and a profile token for the other two. GetNodes
// sends the singular GetNode operation, but its reply is still known by the name GetNodes in the
// probe.
const Action kPtzQueries[] = {
    {"GetNodes", "{ptz}/GetNode",
     "<GetNode xmlns=\"{ptz}\"><NodeToken>%1</NodeToken></GetNode>"},
    {"GetPresets", "{ptz}/GetPresets",
     "<GetPresets xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken></GetPresets>"},
    {"GetStatus", "{ptz}/GetStatus",
     "<GetStatus xmlns=\"{ptz}\"><ProfileToken>%1</ProfileToken></GetStatus>"},
};

// Exact, case-sensitive match, unlike the loose word search in do_PTZ. The pointer refers to a
// constant table and stays valid for the whole run; null means the command is unknown, and callers
// must test for it.
template <size_t N>
const Action *findAction(const Action (&table)[N], const QString &command)
{
    for (const Action &row : table)
        if (command == QLatin1String(row.command))
            return &row;
    return nullptr;
}

} // namespace

// The reply signal is connected and the probe state set before startProbe, so the first reply
// finds its handler and state 1. The probe runs whatever probe_at_start says; that flag decides
// whether requests are tagged and whether maySend also demands a fault-free tagged reply.
Onvif::Onvif(const QString &proto, const QString &ip, const QString &port, const QString &user,
             const QString &password, const QString &speed_ratio,
             const QString &zoomspeed_ratio, const QString &channel, bool probe_at_start,
             bool verbose)
    : NativePTZInterface(proto, ip, port, user, password, speed_ratio, zoomspeed_ratio, channel,
                         probe_at_start, verbose),
      probe_at_start(probe_at_start)
{
    debug_log(QStringLiteral("[INFO] ONVIF :: CREATE :: ") + ip + QLatin1Char(':') + port);
    driver_name = QStringLiteral("ONVIF");
    parser = new DomParser;
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &Onvif::handle_response);
    probing = true;
    probe_state = 1;
    startProbe();
}

// ptz_config is borrowed from the parser, so it is dropped before the parser that owns the object
// is deleted.
Onvif::~Onvif()
{
    ptz_config = nullptr;
    delete parser;
    parser = nullptr;
}

// ---- readiness and the held-back move --------------------------------------------------------

bool Onvif::maySend() const
{
    // With probe_at_start, finishing the probe is not enough: a tagged reply without a SOAP fault
    // must also have set probe_reply_ok.
    return ready && (!probe_at_start || probe_reply_ok);
}

// Does nothing when no move is waiting or sending is still barred, in which case the move stays in
// its slot.
void Onvif::flushPendingRequest()
{
    if (!pending_request || !maySend())
        return;
    // The slot is copied and emptied before the call, because do_PTZ writes to the same slot when
    // it has to hold a move back.
    const PendingPtzRequest request = *pending_request;
    pending_request.reset();
    if (verbose)
        debug_log(QStringLiteral("[INFO] ONVIF :: flushing pending request: ") + request.command);
    // From here on probeCommandText returns names without the probe tag.
    user_request_sent = true;
    do_PTZ(request.command, request.mode_flag, request.x, request.y, request.z, request.width,
           request.height, request.channel, request.extra1, request.extra2);
}

// ---- moves -----------------------------------------------------------------------------------

int Onvif::do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width,
                  int height, int channel_arg, int extra1, int extra2)
{
    // Cleaned first, so that the held-back copy as well as the arithmetic below sees finite
    // numbers only.
    x = finite(x);
    y = finite(y);
    z = finite(z);
    if (!maySend()) {
        if (verbose)
            debug_log(QStringLiteral("[INFO] ONVIF :: do_PTZ queued (init/auth not ready yet). type=") +
                      command);
        // There is one slot, not a list: a newer command replaces the older one. If a move and
        // then a stop arrive during the probe, only the stop is sent afterwards. The caller gets
        // 1, as for a command that was passed on.
        pending_request = PendingPtzRequest{command, mode_flag, x,     y,     z, width, height,
                                            std::max(channel_arg, 1), extra1, extra2};
        return 1;
    }
    if (!ptz_config) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: send command ") + command +
                  QStringLiteral(" failed, ptz configuration not set."));
        return -1;
    }
    const QStringList profiles = ptz_config->profile_tokens();
    if (profiles.isEmpty()) {
        debug_log(QStringLiteral("[WARN] ONVIF :: do_PTZ :: no profiles."));
        return -1;
    }
    // Remembered for stop_false_clic, which runs later from a timer and has no channel argument of
    // its own. Values below 1 are raised to 1.
    channel = QString::number(std::max(channel_arg, 1));
    const QString profile = profiles.first();
    const auto has = [&command](const char *word) {
        return command.contains(QLatin1String(word), Qt::CaseInsensitive);
    };

    // A move with no motion on any axis acts as a stop. The flag makes handle_response report 2
    // instead of 1 once the reply is in; explicit STOP commands are left out, since they need no
    // such follow-up.
    if (x == 0.0f && y == 0.0f && z == 0.0f && !has("STOP"))
        ptz_config->set_zero_move_sent(true);

    // A click steers from the clicked pixel itself; the ratios apply to the move it becomes.
    const float raw_x = x;
    const float raw_y = y;
    // Scales, then limits: with ratio 1.5 an x of 50 becomes 75, and 80 becomes 120 and is cut to
    // 100. An empty ratio leaves the values as given.
    if ((x != 0.0f || y != 0.0f) && !speed_ratio.isEmpty()) {
        const float ratio = finite(speed_ratio.toFloat());
        x = clamp100(x * ratio);
        y = clamp100(y * ratio);
    }
    // Zoom has a ratio of its own, so pan/tilt speed can be tuned without changing zoom speed.
    if (z != 0.0f && !zoomspeed_ratio.isEmpty()) {
        const float ratio = finite(zoomspeed_ratio.toFloat());
        z = clamp100(z * ratio);
    }
    // Continuous moves treat x, y and z as percentages of these limits: an x of 50 with a limit of
    // 0.8 is sent as 0.4.
    const float xmax = ptz_config->continuous_pan_max();
    const float ymax = ptz_config->continuous_tilt_max();
    const float zmax = ptz_config->continuous_zoom_max();

    // Tested first because the stop names also contain ContinuousMove and would otherwise match a
    // branch further down and start a move.
    if (has("STOP")) {
        // A name from the move table is used as it is. Any other wording that contains stop is
        // mapped to one of the two known stops, the zoom one if it mentions zoom.
        QString stop = command;
        if (!findAction(kPtzMoves, command))
            stop = has("zoom") ? QStringLiteral("STOP_Zoom_ContinuousMove")
                               : QStringLiteral("STOP_PanTilt_ContinuousMove");
        PTZ_action(stop, profile, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
    } else if (has("RelativeMove")) {
        // mode_flag chooses the axis group: true for zoom, false for pan/tilt. Distances are plain
        // fractions, so 25 becomes 0.25; the continuous speed limits play no part here.
        PTZ_action(mode_flag ? QStringLiteral("Zoom_RelativeMove")
                             : QStringLiteral("PanTilt_RelativeMove"),
                   profile, number(x / 100.0f), number(y / 100.0f), number(z / 100.0f));
    } else if (has("Joystick_ContinuousMove")) {
        // This name contains ContinuousMove as well, so it has to be matched before the general
        // branch, which would send only one axis group instead of pan, tilt and zoom together.
        PTZ_action(QStringLiteral("Joystick_ContinuousMove"), profile, number(x / 100.0f * xmax),
                   number(y / 100.0f * ymax), number(z / 100.0f * zmax));
    } else if (has("ContinuousMove")) {
        if (mode_flag)
            ptz_config->set_zoom_move_sent(true);
        PTZ_action(mode_flag ? QStringLiteral("Zoom_ContinuousMove")
                             : QStringLiteral("PanTilt_ContinuousMove"),
                   profile, number(x / 100.0f * xmax), number(y / 100.0f * ymax),
                   number(z / 100.0f * zmax));
    } else if (has("AbsoluteMove")) {
        PTZ_action(QStringLiteral("AbsoluteMove"), profile, number(x), number(y), number(z));
    } else if (has("zoom") || (has("clic") && has("right"))) {
        // Such a command may come with all coordinates at zero, and the check above then marked it
        // as a zero move. Clearing that mark keeps its reply from being reported as 2.
        ptz_config->set_zero_move_sent(false);
        ptz_config->set_zoom_move_sent(false);
        ptz_config->set_zoom_jump_sent(true);
        // Runs at the full zoom limit, positive when the command mentions tele and negative
        // otherwise; the z argument and its ratio are not used.
        PTZ_action(QStringLiteral("Zoom_ContinuousMove"), profile, QStringLiteral("0"),
                   QStringLiteral("0"), number(has("tele") ? zmax : -zmax));
    } else if (has("clic") && width > 0 && height > 0) {
        // Offsets are measured from the picture centre in percent of the shorter side, so the same
        // pixel distance gives the same speed on both axes. In a 640 by 480 picture a click at
        // 480, 120 gives 160 * 100 / 480 = 33.3 across and -120 * 100 / 480 = -25 down.
        const float m = float(std::min(width, height));
        float px = (raw_x - float(width / 2)) * 100.0f / m;
        float py = (raw_y - float(height / 2)) * 100.0f / m;
        // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3; the cast to int only
        // cuts off the fraction.
        const auto round_away = [](float v) {
            return float(int(v >= 0.0f ? v + 0.5f : v - 0.5f));
        };
        // Flattens 1 to 4 down to 1, keeping the sign, so a click close to the centre gives the
        // slowest step. Zero stays zero, and 5 or more passes unchanged.
        const auto at_least_one = [](float v) {
            if (v >= -4.0f && v <= -1.0f)
                return -1.0f;
            if (v >= 1.0f && v <= 4.0f)
                return 1.0f;
            return v;
        };
        px = at_least_one(round_away(px));
        // Picture rows count downwards while positive tilt points up, hence the sign change. The
        // click in the example above ends as x 33, y 25.
        py = at_least_one(-round_away(py));
        // Calls back in with percentages in place of pixels, so the ratios and speed limits are
        // applied to these values in the ContinuousMove branch.
        do_PTZ(QStringLiteral("ContinuousMove"), false, px, py, 0.0f, width, height, channel_arg,
               -1, -1);
        // The next PTZ reply consumes this mark and starts the timed stop; without it the
        // continuous move begun by the click would go on.
        false_clic_pending = true;
    } else {
        // A click on a picture without size has no centre to steer to.
        debug_log(QStringLiteral("[WARN] ONVIF :: do_PTZ :: unknown type ") + command);
    }
    // This does not confirm movement: the result of PTZ_action is not passed on, and the camera's
    // answer arrives later in handle_response.
    return 1;
}

// Timer target that ends the move begun by a click. It goes through do_PTZ, so the readiness
// checks apply, and the command chosen halts zoom along with pan and tilt.
void Onvif::stop_false_clic()
{
    do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0.0f, 0.0f, 0.0f, -1, -1,
           channel.toInt(), -1, -1);
}

// Depends on the advertised services, so it is meaningful only once these have been read;
// become_ready sends it as the text of the Init message.
QString Onvif::capabilities()
{
    return hasPtzService() ? QStringLiteral("clic, joystick") : QStringLiteral("no-ptz");
}

// ---- requests --------------------------------------------------------------------------------

QString Onvif::deviceTimeStamp(const QString &device_time, const QDateTime &device_time_local)
{
    // Read as UTC from the start: as local time a stamp inside a daylight-saving gap is lost.
    if (device_time.size() != 20 || device_time.at(10) != QLatin1Char('T') ||
        device_time.at(19) != QLatin1Char('Z'))
        return {};
    // The length and separator checks fix where the date and time parts lie. An impossible value
    // such as month 13 or hour 25 still yields an empty result, and wsSecurityHeader then falls
    // back to this computer's UTC clock.
    const QDate date = QDate::fromString(device_time.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(device_time.mid(11, 8), QStringLiteral("HH:mm:ss"));
    const QDateTime stamp(date, time, Qt::UTC);
    if (!date.isValid() || !time.isValid() || !stamp.isValid())
        return {};
    // Moves the camera's reading forward by the time passed here since it was taken: a reading of
    // 10:00:00 used 90 seconds later gives 10:01:30. The stamp thus follows the camera's clock
    // even where the two clocks disagree. Without a valid local moment the reading is used as it
    // is.
    const qint64 elapsed =
        device_time_local.isValid() ? device_time_local.msecsTo(QDateTime::currentDateTime()) : 0;
    return stamp.addMSecs(elapsed).toString(kStampFormat);
}

// Builds a WS-Security UsernameToken with a password digest, the Base64 form of SHA-1 over nonce,
// creation time and password. The camera repeats that calculation from the nonce and time sent
// along, so the password itself is not part of the header. Each call draws a new nonce, which
// makes every header different.
QByteArray Onvif::wsSecurityHeader(const QString &user, const QString &password,
                                   const QString &created)
{
    const QString stamp =
        created.isEmpty() ? QDateTime::currentDateTimeUtc().toString(kStampFormat) : created;
    // Left uninitialised because the next line overwrites it completely: four 32-bit values are
    // exactly 16 bytes.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // Order matters, and the nonce goes in as raw bytes rather than as its Base64 text. Any change
    // here gives a digest the camera cannot reproduce.
    sha1.addData(nonce);
    sha1.addData(stamp.toUtf8());
    sha1.addData(password.toUtf8());
    const QByteArray digest = sha1.result().toBase64();

    QByteArray header;
    header += "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"";
    header += QString(onvif_ns::wsse).toUtf8();
    header += "\" xmlns:wsu=\"";
    header += QString(onvif_ns::wsu).toUtf8();
    header += "\"><wsse:UsernameToken><wsse:Username>";
    header += xmlEscaped(user).toUtf8();
    header += "</wsse:Username><wsse:Password Type=\"";
    header += QString(onvif_ns::digest).toUtf8();
    header += "\">";
    header += digest;
    header += "</wsse:Password><wsse:Nonce EncodingType=\"";
    header += QString(onvif_ns::base64).toUtf8();
    header += "\">";
    // Encoded only for transport; the receiver decodes it to the same 16 bytes that were hashed.
    header += nonce.toBase64();
    header += "</wsse:Nonce><wsu:Created>";
    // Must be the very string that was hashed above; formatting the time anew could differ by a
    // second and break the digest.
    header += xmlEscaped(stamp).toUtf8();
    header += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return header;
}

// The prefix s declared here is the one the security header uses for mustUnderstand, so the two
// must change together. Both parts are inserted as they are: values in the body must already be
// escaped and namespaces written out. An empty header is allowed and is used for logging.
QByteArray Onvif::soapEnvelope(const QByteArray &header, const QString &body)
{
    QByteArray envelope;
    envelope += "<s:Envelope xmlns:s=\"";
    envelope += QString(onvif_ns::soap).toUtf8();
    envelope += "\"><s:Header>";
    envelope += header;
    envelope += "</s:Header><s:Body>";
    envelope += body.toUtf8();
    envelope += "</s:Body></s:Envelope>";
    return envelope;
}

// Shared last step of all authenticated requests. url, body and action must be complete, since
// nothing is expanded here. job_command carries the Probe: or PTZ: prefix by which handle_response
// sorts the replies.
void Onvif::post(const QString &url, const QString &body, const QString &action,
                 const QString &job_command, const char *url_log_prefix)
{
    // Stays empty until the camera's clock has been read, which makes the security header use this
    // computer's clock.
    QString created;
    if (!device_time.isEmpty())
        created = deviceTimeStamp(device_time, device_time_local);
    const QByteArray envelope = soapEnvelope(wsSecurityHeader(user, password, created), body);
    if (verbose) {
        debug_log(QLatin1String(url_log_prefix) + url);
        // The security header stays out of the log.
        debug_log(QString::fromUtf8(soapEnvelope(QByteArray(), body)));
    }
    current_command = job_command;
    // SOAP 1.2 carries the action as a parameter of the content type rather than in a separate
    // SOAPAction header.
    enqueue_post(url, envelope,
                 QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(action),
                 PtzHeaders());
}

// Covers the device and media requests, whose bodies take no argument. The address may be a bare
// path or a full URL. False means nothing was posted, so no reply will come and the caller has to
// end its step itself.
bool Onvif::get_onvif_action(const QString &service_address, const QString &command)
{
    if (verbose)
        debug_log(QStringLiteral("[INFO] ONVIF :: get_onvif_action :: ") + service_address +
                  QStringLiteral(" :: ") + command);
    QString action;
    QString body;
    if (command == QLatin1String("GetServices")) {
        action = QStringLiteral("{device}/GetServices");
        body = QStringLiteral("<GetServices xmlns=\"{device}\"><IncludeCapability>false</"
                              "IncludeCapability></GetServices>");
    } else if (command == QLatin1String("GetCapabilities")) {
        action = QStringLiteral("{device}/GetCapabilities");
        body = QStringLiteral(
            "<GetCapabilities xmlns=\"{device}\"><Category>All</Category></GetCapabilities>");
    } else if (command == QLatin1String("GetVideoSources")) {
        action = QStringLiteral("{media1}/GetVideoSources");
        body = QStringLiteral("<GetVideoSources xmlns=\"{media1}\"/>");
    } else if (command == QLatin1String("GetProfiles") && media_version == 2) {
        // Has to come before the plain GetProfiles branch, which serves any other media version.
        // Both send their request under the same command name, so one probe step reads either
        // reply.
        action = QStringLiteral("{media2}/GetProfiles");
        body = QStringLiteral("<tr2:GetProfiles xmlns:tr2=\"{media2}\"/>");
    } else if (command == QLatin1String("GetProfiles")) {
        action = QStringLiteral("{media1}/GetProfiles");
        body = QStringLiteral("<GetProfiles xmlns=\"{media1}\"/>");
    } else {
        debug_log(QStringLiteral("[WARN] ONVIF :: get_onvif_action :: unknown command: ") + command);
        return false;
    }
    const QString url = normalizeServiceUrl(service_address);
    if (url.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: get_onvif_action :: empty final URL for ") +
                  command);
        // The failure is announced here, which is why callers that receive false only reset their
        // state.
        emit status_message(-2, command, QStringLiteral("Invalid ONVIF service URL"), driver_name);
        return false;
    }
    post(url, withNamespaces(body), withNamespaces(action), probeCommandText(command),
         "[INFO] ONVIF :: get_onvif_action :: url=");
    return true;
}

// Sends a query to the PTZ service, with the argument escaped into the template. As with
// get_onvif_action, false means no request went out and no reply will follow.
bool Onvif::onvif_action(const QString &command, const QString &argument)
{
    if (verbose)
        debug_log(QStringLiteral("[INFO] ONVIF :: action :: ") + command + QStringLiteral(" : ") +
                  argument);
    const Action *row = findAction(kPtzQueries, command);
    if (!row) {
        debug_log(QStringLiteral("[WARN] ONVIF :: action :: unknown command: ") + command);
        return false;
    }
    // A service that was not advertised is told apart from an address that cannot be used, so the
    // status message names the right cause.
    const QString address = ptzServiceAddress().trimmed();
    if (address.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: action :: no service URL resolved for ") +
                  command);
        emit status_message(-2, command,
                            QStringLiteral("Required ONVIF service not advertised by device"),
                            driver_name);
        return false;
    }
    const QString url = normalizeServiceUrl(address);
    if (url.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: action :: empty final URL for ") + command);
        emit status_message(-2, command, QStringLiteral("Invalid ONVIF service URL"), driver_name);
        return false;
    }
    // Namespaces are expanded before the argument goes in, so a token containing braces or percent
    // signs reaches the camera unaltered.
    post(url, fill(withNamespaces(QLatin1String(row->body)), {argument}),
         withNamespaces(QLatin1String(row->action)), probeCommandText(command),
         "[INFO] ONVIF :: action :: url=");
    return true;
}

// Expects coordinates already scaled and formatted by do_PTZ; here they are only placed in the
// template. Whatever the command, all three are passed, and the template picks those it needs.
bool Onvif::PTZ_action(const QString &command, const QString &profile_token, const QString &x,
                       const QString &y, const QString &z)
{
    if (verbose) {
        debug_log(QStringLiteral("[INFO] ONVIF :: PTZ action :: command ") + command);
        debug_log(QStringLiteral("[INFO] ONVIF :: PTZ action :: params ") + x +
                  QLatin1Char('x') + y + QLatin1Char('x') + z);
    }
    if (ptzServiceAddress().trimmed().isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: PTZ_action :: PTZ service not advertised"));
        emit status_message(-2, command, QStringLiteral("PTZ service not advertised by device"),
                            driver_name);
        return false;
    }
    const Action *row = findAction(kPtzMoves, command);
    if (!row) {
        debug_log(QStringLiteral("[WARN] ONVIF :: PTZ_action :: unknown command: ") + command);
        return false;
    }
    // A zoom stop ends the zoom move being tracked, so its mark is removed now rather than when
    // the reply comes.
    if (command == QLatin1String("STOP_Zoom_ContinuousMove") && ptz_config)
        ptz_config->set_zoom_move_sent(false);
    const QString url = ptzServiceUrl();
    if (url.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: PTZ_action :: invalid PTZ service URL"));
        emit status_message(-2, command, QStringLiteral("Invalid PTZ service URL"), driver_name);
        return false;
    }
    user_request_sent = true;
    // The PTZ: prefix makes handle_response treat the answer as a move result and keeps it out of
    // the probe steps.
    post(url, fill(withNamespaces(QLatin1String(row->body)), {profile_token, x, y, z}),
         withNamespaces(QLatin1String(row->action)), QStringLiteral("PTZ:%1").arg(command),
         "[INFO] ONVIF :: PTZ_action :: url=");
    return true;
}

// Writes its own envelope instead of using post, because it goes out without a security header:
// this is the request that supplies the clock reading on which later headers are based.
void Onvif::startProbe()
{
    const QString url = serviceUrlFromPath(proto, ip, port, QStringLiteral("device_service"));
    const QString body = withNamespaces(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"{soap}\">\n"
        "  <s:Body>\n"
        "    <GetSystemDateAndTime xmlns=\"{device}\"/>\n"
        "  </s:Body>\n"
        "</s:Envelope>"));
    if (verbose) {
        debug_log(QStringLiteral("[INFO] ONVIF :: GetSystemDateAndTime :: url=") + url);
        debug_log(body);
    }
    // Tagged like the other probe requests when probe_at_start is set, so a fault-free answer to
    // it already counts for probe_reply_ok.
    current_command = probeCommandText(QStringLiteral("GetSystemDateAndTime"));
    enqueue_post(url, body.toUtf8(),
                 QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"")
                     .arg(QString(onvif_ns::device) + QStringLiteral("/GetSystemDateAndTime")),
                 PtzHeaders());
}

// ---- service addresses -----------------------------------------------------------------------

int Onvif::selectMediaVersion() const
{
    // Media2 wins when both are advertised; 0 means neither is. The keys of services are namespace
    // identifiers, so the test needs no address.
    if (services.contains(onvif_ns::media2))
        return 2;
    if (services.contains(onvif_ns::media1))
        return 1;
    return 0;
}

bool Onvif::hasMedia1Service() const
{
    return services.contains(onvif_ns::media1);
}

// Two PTZ namespaces are accepted as equals here; ptzServiceAddress decides which one supplies the
// address.
bool Onvif::hasPtzService() const
{
    return services.contains(onvif_ns::ptz) || services.contains(onvif_ns::ptz10);
}

// Turns the chosen version back into the key used to look up its address in services. Empty while
// no version has been chosen.
QString Onvif::mediaServiceNamespace() const
{
    if (media_version == 1)
        return onvif_ns::media1;
    if (media_version == 2)
        return onvif_ns::media2;
    return {};
}

QString Onvif::mediaServiceName() const
{
    if (media_version == 1)
        return QStringLiteral("Media1");
    if (media_version == 2)
        return QStringLiteral("Media2");
    return QStringLiteral("Unknown");
}

// Falls back to the second namespace also when the first is listed with an empty address, not just
// when it is absent. An empty result means no usable PTZ address was advertised.
QString Onvif::ptzServiceAddress() const
{
    const QString preferred = services.value(onvif_ns::ptz);
    return preferred.isEmpty() ? services.value(onvif_ns::ptz10) : preferred;
}

QString Onvif::ptzServiceUrl() const
{
    return normalizeServiceUrl(ptzServiceAddress());
}

// Stands for the location the user configured. normalizeServiceUrl measures advertised addresses
// against it and borrows its scheme, host and port.
QString Onvif::deviceServiceUrl() const
{
    return QStringLiteral("%1://%2:%3/onvif/device_service").arg(proto, ip, port);
}

QString Onvif::serviceUrlFromPath(const QString &proto, const QString &ip, const QString &port,
                                  const QString &path)
{
    QString rest = path.trimmed();
    if (rest.isEmpty())
        return {};
    if (rest.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return rest;
    // The slash goes first so that /onvif/media also meets the onvif/ test below; otherwise the
    // folder would appear twice in the result.
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (rest.startsWith(QLatin1String("onvif/"), Qt::CaseInsensitive))
        rest.remove(0, 6);
    return proto + QStringLiteral("://") + ip + QLatin1Char(':') + port + QStringLiteral("/onvif/") +
           rest;
}

// QUrl reports -1 when no port is written. Filling in the scheme's default makes an address
// without a port equal to one that spells out 80, or 443 for https.
static int effectivePort(const QUrl &url)
{
    if (url.port() > 0)
        return url.port();
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// True when host, scheme or effective port departs from the configured device. Incomplete
// addresses give false, meaning there is nothing to compare, so callers must check validity
// themselves.
bool Onvif::serviceLocationDiffers(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host(QUrl::FullyDecoded).trimmed().isEmpty())
        return false;
    const QUrl device(deviceServiceUrl());
    if (!device.isValid())
        return false;
    const bool host_differs = url.host(QUrl::FullyDecoded).trimmed().compare(
                                  device.host(QUrl::FullyDecoded).trimmed(), Qt::CaseInsensitive) != 0;
    const bool scheme_differs =
        url.scheme().compare(device.scheme(), Qt::CaseInsensitive) != 0;
    return host_differs || scheme_differs || effectivePort(url) != effectivePort(device);
}

// Turns whatever a camera advertises into an address on the configured device. If the device was
// set up on port 8080 and the reply names port 80 with path /onvif/ptz, the result keeps 8080 and
// takes only the path. Empty means unusable, and callers must not post to it.
QString Onvif::normalizeServiceUrl(const QString &address) const
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return {};
    if (!text.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return serviceUrlFromPath(proto, ip, port, text);
    const QUrl url(text, QUrl::TolerantMode);
    // An address without a host could be read by the transfer library as naming some other
    // host: it is not passed on.
    if (!url.isValid() || url.scheme().isEmpty() ||
        url.host(QUrl::FullyDecoded).trimmed().isEmpty())
        return {};
    if (!serviceLocationDiffers(url))
        return url.toString();
    QUrl result(deviceServiceUrl());
    // The path is read decoded and set as decoded, so percent signs are not encoded twice. Query
    // and fragment travel in encoded form, which preserves escaped separators inside them.
    result.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    result.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    result.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!result.isValid())
        return {};
    if (verbose)
        debug_log(QStringLiteral("[INFO] ONVIF :: normalizeServiceUrl :: rewrite %1 -> %2")
                      .arg(url.toString(), result.toString()));
    return result.toString();
}

// The tag marks a request as part of the start-up probe. It is given only while probe_at_start is
// set and no user move has been sent.
QString Onvif::probeCommandText(const QString &action) const
{
    if (!probe_at_start || user_request_sent)
        return action;
    return QStringLiteral("Probe:%1").arg(action);
}

bool Onvif::requestProfiles()
{
    if (media_version == 0)
        media_version = selectMediaVersion();
    if (media_version == 0) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: no media service available (Media1/Media2)"));
        return false;
    }
    const QString raw = services.value(mediaServiceNamespace());
    const QString url = normalizeServiceUrl(raw);
    if (verbose) {
        debug_log(QStringLiteral("[INFO] ONVIF :: selected media service = ") + mediaServiceName());
        debug_log(QStringLiteral("[INFO] ONVIF :: media service RAW = ") + raw);
        debug_log(QStringLiteral("[INFO] ONVIF :: media service URL = ") + url);
    }
    // Set before the request goes out, so that the GetProfiles reply meets the step that reads it.
    // An empty address needs no check here, since get_onvif_action refuses and reports it.
    probe_state = 3;
    return get_onvif_action(url, QStringLiteral("GetProfiles"));
}

// True does not always mean a request was sent: it is also returned when a token is known already
// or there is no Media1 service. The probe checks both conditions before calling, since step 4
// would otherwise wait for a reply that never comes.
bool Onvif::requestVideoSourcesIfNeeded()
{
    if (hasVideoSourceToken())
        return true;
    if (!hasMedia1Service()) {
        if (verbose)
            debug_log(QStringLiteral(
                "[WARN] ONVIF :: requestVideoSourcesIfNeeded :: no Media1 service available"));
        return true;
    }
    const QString url = normalizeServiceUrl(services.value(onvif_ns::media1));
    if (url.isEmpty()) {
        debug_log(QStringLiteral("[WARN] ONVIF :: requestVideoSourcesIfNeeded :: Media1 URL is empty"));
        emit status_message(-2, QStringLiteral("GetVideoSources"),
                            QStringLiteral("Invalid ONVIF service URL"), driver_name);
        return false;
    }
    if (verbose)
        debug_log(QStringLiteral("[INFO] ONVIF :: resolving VideoSourceToken via Media1 GetVideoSources"));
    return get_onvif_action(url, QStringLiteral("GetVideoSources"));
}

// Collects the distinct tokens in document order and stores the first. On a parse error or when
// none is found, video_source_token keeps its earlier value.
void Onvif::parseAndStoreVideoSourceToken(const QString &response)
{
    QXmlStreamReader reader(response);
    QStringList tokens;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A document type declaration can define entities, and a SOAP message may not contain one.
        // Raising an error here makes the check after the loop discard the reply.
        if (token == QXmlStreamReader::DTD) {
            reader.raiseError(QStringLiteral("document type not accepted"));
            break;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // This is the local name without its prefix, so trt:VideoSources and VideoSources both
        // match.
        const QStringView name = reader.name();
        if (name.compare(QLatin1String("VideoSources"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("VideoSource"), Qt::CaseInsensitive) != 0)
            continue;
        const QString value = reader.attributes().value(QLatin1String("token")).toString().trimmed();
        if (!value.isEmpty() && !tokens.contains(value))
            tokens.append(value);
    }
    // Checked before the tokens are used: a reply that breaks off halfway counts for nothing, even
    // if tokens were already gathered.
    if (reader.hasError()) {
        debug_log(QStringLiteral("[WARN] ONVIF :: parseAndStoreVideoSourceToken XML error: ") +
                  reader.errorString());
        return;
    }
    if (tokens.isEmpty()) {
        debug_log(QStringLiteral("[WARN] ONVIF :: GetVideoSources returned no VideoSource token"));
        return;
    }
    video_source_token = tokens.first();
    if (tokens.size() == 1) {
        if (verbose)
            debug_log(QStringLiteral("[INFO] ONVIF :: resolved VideoSourceToken = ") +
                      video_source_token);
    } else {
        debug_log(QStringLiteral("[WARN] ONVIF :: multiple VideoSource tokens found, using first one: ") +
                  video_source_token);
    }
}

// Looks in two places: the source the parser noted for the first profile, then the token obtained
// through GetVideoSources. Either is enough to skip that extra request.
bool Onvif::hasVideoSourceToken() const
{
    QString key;
    if (ptz_config) {
        const QStringList profiles = ptz_config->profile_tokens();
        if (!profiles.isEmpty())
            key = profiles.first();
    }
    if (!key.isEmpty() && !parser->getProfileSourceTokens().value(key).isEmpty())
        return true;
    return !video_source_token.isEmpty();
}

// ---- replies and the probe -------------------------------------------------------------------

void Onvif::fail_probe(int code, const QString &command, const QString &text)
{
    // State 9 has no step of its own in handle_probe_reply, and with probing off, later replies
    // that are not move results are only logged. With ready false, do_PTZ goes on holding moves
    // back.
    probe_state = 9;
    probing = false;
    ready = false;
    emit status_message(code, command, text, driver_name);
}

// ready must be set before the flush, which asks maySend. The Init message goes out ahead of the
// held-back move, so listeners learn the capabilities before any move result arrives.
void Onvif::become_ready()
{
    ready = true;
    probing = false;
    probe_state = 8;
    emit status_message(1, QStringLiteral("Init"), capabilities(), driver_name);
    flushPendingRequest();
}

// Sorts a reply in a fixed order: stop after a click, transport failure, empty body, web page,
// probe fault, move result and lastly probe step. The earlier checks return for bodies that are
// not SOAP, so the fault parser and the probe steps are not given an empty body or a web page.
void Onvif::handle_response(int status, QString command, QString response)
{
    const bool tagged = startsWithProbe(command);
    const QString name = tagged ? command.mid(6) : command;
    const bool ptz_reply = name.startsWith(QLatin1String("PTZ:"), Qt::CaseInsensitive);
    if (verbose) {
        debug_log(QStringLiteral("[INFO] ONVIF :: handle_response :: status=") +
                  QString::number(status) + QStringLiteral(" cmd=") + command);
        debug_log(response);
    }

    // Whatever came back (nothing, a page, a fault), the click's move must still be stopped.
    if (ptz_reply && false_clic_pending) {
        // Cleared before the timer starts, so one click gets one stop. The reply to that stop is a
        // PTZ reply too and would otherwise schedule another.
        false_clic_pending = false;
        QTimer::singleShot(kClickStopDelayMs, this, &Onvif::stop_false_clic);
    }

    if (status < 0) {
        if (response.isEmpty()) {
            debug_log(QStringLiteral("[ERROR] ONVIF :: transport error for ") + name);
            emit status_message(-2, name, QStringLiteral("Transport error / timeout"), driver_name);
            if (probe_at_start && probing) {
                probe_state = 9;
                probing = false;
                ready = false;
            }
            return;
        }
        // Other replies with a failed status and some text fall through to the checks below, since
        // the body of an HTTP error may hold a SOAP fault that tells more than the status.
        if (!response.trimmed().isEmpty())
            debug_log(QStringLiteral("[ERROR] ONVIF :: transport error for ") + name +
                      QStringLiteral(" :: ") + response);
        if (ptz_reply) {
            // The base already reported the failure (-1); the error text is no reply to read.
            if (ptz_config) {
                // The move is over as far as tracking goes; a mark left behind would be credited
                // to the reply of the next move.
                ptz_config->set_zero_move_sent(false);
                ptz_config->set_zoom_move_sent(false);
                ptz_config->set_zoom_jump_sent(false);
            }
            return;
        }
    }

    if (response.isEmpty()) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: empty response for ") + name);
        // A move reply never ends the probe. It goes to finish_unread_ptz_reply, which settles the
        // move flags.
        if (probing && !ptz_reply)
            fail_probe(-2, name, QStringLiteral("Empty response"));
        else if (ptz_reply)
            finish_unread_ptz_reply();
        return;
    }

    // Looking at the start is enough to recognise a web page, such as an error page from the
    // camera's HTTP server, and avoids searching a long reply.
    const QString head = response.left(256).trimmed();
    if (head.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive) ||
        head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive)) {
        debug_log(QStringLiteral("[ERROR] ONVIF :: non-SOAP/HTML response for ") + name);
        debug_log(QStringLiteral("[ERROR] ONVIF :: raw response :: ") + response);
        if (probing && !ptz_reply)
            fail_probe(-2, name, QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"));
        else
            emit status_message(-2, name, QStringLiteral("HTTP/HTML error (not ONVIF SOAP)"),
                                driver_name);
        if (ptz_reply)
            finish_unread_ptz_reply();
        return;
    }

    // Only tagged replies affect probe_reply_ok. Untagged ones go straight to the steps below,
    // where the parser's empty result reveals a fault.
    if (probe_at_start && tagged) {
        const SoapFault fault = soap_fault::parseSoapFault(response);
        if (fault.is_fault) {
            const QString text = soap_fault::faultText(fault);
            if (soap_fault::isAuthFault(fault)) {
                debug_log(QStringLiteral("[ERROR] ONVIF :: probe/auth fault on ") + name +
                          QStringLiteral(" :: ") + text);
                // Withdraws a clearance that an earlier reply may have given: the clock can be
                // answered without valid credentials, while the next request is refused.
                probe_reply_ok = false;
                ready = false;
                probe_state = 9;
                probing = false;
                emit status_message(-2, QStringLiteral("Auth"), text, driver_name);
                return;
            }
            // The reply text is searched as well, because a camera may name the condition in a
            // part of the fault that the classifier does not recognise.
            const bool not_supported =
                soap_fault::isNotSupportedFault(fault) ||
                response.contains(QLatin1String("ActionNotSupported"), Qt::CaseInsensitive) ||
                response.contains(QLatin1String("OperationNotSupported"), Qt::CaseInsensitive) ||
                response.contains(QLatin1String("NoSuchService"), Qt::CaseInsensitive);
            // Only GetServices has a substitute, so only here does an unsupported operation let
            // the probe go on; handle_probe_reply then decides whether to ask for GetCapabilities.
            // probe_reply_ok is left as it was.
            if (not_supported && name == QLatin1String("GetServices")) {
                if (verbose)
                    debug_log(QStringLiteral("[WARN] ONVIF :: probe non-fatal fault on ") + name +
                              QStringLiteral(" -> allow fallback :: ") + text);
            } else {
                debug_log(QStringLiteral("[ERROR] ONVIF :: probe fault on ") + name +
                          QStringLiteral(" :: ") + text);
                probe_reply_ok = false;
                ready = false;
                probe_state = 9;
                probing = false;
                emit status_message(-2, name, text, driver_name);
                return;
            }
        } else {
            probe_reply_ok = true;
        }
    }

    if (ptz_reply) {
        const SoapFault fault = soap_fault::parseSoapFault(response);
        // Result passed to listeners: 1 for a move that was answered, 2 for an answered zero move,
        // -1 for a fault. The fault is examined last and so overrides the 2.
        int result = 1;
        if (ptz_config) {
            if (ptz_config->zero_move_sent()) {
                ptz_config->set_zero_move_sent(false);
                result = 2;
            }
            ptz_config->set_zoom_move_sent(false);
            ptz_config->set_zoom_jump_sent(false);
        }
        if (fault.is_fault) {
            debug_log(QStringLiteral("[ERROR] ONVIF :: PTZ fault on ") + name);
            debug_log(QStringLiteral("[ERROR] ONVIF :: PTZ fault message ") +
                      soap_fault::faultText(fault));
            emit status_message(-2, name, QStringLiteral("PTZ command failed"), driver_name);
            result = -1;
        }
        emit send_request_finished(result);
        return;
    }

    // Once the probe has ended, in success or failure, late answers to its requests must not
    // restart its steps.
    if (probing)
        handle_probe_reply(name, response);
    else
        debug_log(QStringLiteral("[WARN] ONVIF :: unexpected reply ignored for ") + name);
}

void Onvif::finish_unread_ptz_reply()
{
    // A zero move answered with no SOAP (nothing, a page) may not have stopped the camera: it
    // gets the explicit stop that follows a read reply. Other moves keep the base's report.
    if (!ptz_config)
        return;
    // Read before the flags are cleared, since the decision below depends on it.
    const bool zero_move = ptz_config->zero_move_sent();
    ptz_config->set_zero_move_sent(false);
    ptz_config->set_zoom_move_sent(false);
    ptz_config->set_zoom_jump_sent(false);
    if (zero_move)
        emit send_request_finished(2);
}

// One step of the start-up chain. Each case first checks that the reply belongs to it; a reply
// with another name is dropped and the state stays as it is. A case sets the new state before
// sending its next request, and every refusal to send has to end the probe, because no reply would
// come to move it on.
void Onvif::handle_probe_reply(const QString &name, const QString &response)
{
    const auto faultOr = [&response]() {
        const QString text = soap_fault::faultText(soap_fault::parseSoapFault(response));
        return text;
    };
    const auto orNotSupported = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("not supported") : text;
    };
    const auto firstOf = [](const QStringList &list) {
        return list.isEmpty() ? QString() : list.first();
    };
    // A next step that a builder refused (already reported) ends the probe.
    const auto refused = [this]() {
        // Like fail_probe but without a status message.
        probe_state = 9;
        probing = false;
        ready = false;
    };

    switch (probe_state) {
    case 1: {
        if (name != QLatin1String("GetSystemDateAndTime"))
            return;
        const QString stamp = parser->getSystemDateAndTime(response);
        if (stamp.isEmpty()) {
            const QString text = faultOr();
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetSystemDateAndTime failed :: ") + text);
            fail_probe(-99, name, orNotSupported(text));
            return;
        }
        debug_log(QStringLiteral("[INFO] ONVIF :: datetime :: ") + stamp);
        // These two belong together: the camera's time and the local moment at which it was
        // received. deviceTimeStamp adds the time elapsed since that moment, so setting one
        // without the other would shift the stamps.
        device_time = stamp;
        device_time_local = QDateTime::currentDateTime();
        probe_state = 2;
        if (!get_onvif_action(QStringLiteral("device_service"), QStringLiteral("GetServices")))
            refused();
        return;
    }
    // Serves two replies, because the GetCapabilities fallback stays in state 2.
    case 2: {
        if (name == QLatin1String("GetServices")) {
            services = parser->getServices(response);
            if (!services.isEmpty()) {
                const int selected = selectMediaVersion();
                if (selected != 0) {
                    media_version = selected;
                    if (!requestProfiles())
                        refused();
                    return;
                }
                media_version = 0;
                debug_log(QStringLiteral("[ERROR] ONVIF :: no media service found after GetServices"));
                fail_probe(-1, name, QStringLiteral("No Media1/Media2 service found"));
                return;
            }
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetServices full response :: ") + response);
            // An empty service list together with one of these fault codes means the camera does
            // not know GetServices, so the older GetCapabilities is tried. Any other fault ends
            // the probe.
            if (response.contains(QLatin1String("ter:ActionNotSupported")) ||
                response.contains(QLatin1String("ter:NoSuchService"))) {
                if (!get_onvif_action(QStringLiteral("device_service"),
                                      QStringLiteral("GetCapabilities")))
                    refused();
                return;
            }
            const QString text = faultOr();
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetServices error :: ") + text);
            fail_probe(-1, name, orNotSupported(text));
            return;
        }
        if (name == QLatin1String("GetCapabilities")) {
            services = parser->getCapabilities(response);
            // Adds the device service under its own key, replacing any address the reply gave for
            // it with the configured location.
            services.insert(onvif_ns::device, proto + QStringLiteral("://") + ip +
                                                  QLatin1Char(':') + port +
                                                  QStringLiteral("/onvif/device_service"));
            media_version = selectMediaVersion();
            if (media_version == 0) {
                debug_log(QStringLiteral("[ERROR] ONVIF :: no media service found after GetCapabilities"));
                fail_probe(-1, name, QStringLiteral("No Media1/Media2 service found"));
                return;
            }
            if (!requestProfiles())
                refused();
        }
        return;
    }
    case 3: {
        if (name != QLatin1String("GetProfiles"))
            return;
        // The parser replaces its object on this call, so the old pointer must be overwritten at
        // once and no copy of it kept elsewhere.
        ptz_config = parser->getProfiles(response);
        if (!ptz_config || ptz_config->profile_tokens().isEmpty()) {
            const QString text = faultOr();
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetProfiles error :: ") + text);
            fail_probe(-1, name, orNotSupported(text));
            return;
        }
        const bool has_source = hasVideoSourceToken();
        // The source token is looked for only where Media1 can supply it. Otherwise the probe
        // continues without one, as a missing token does not prevent moves.
        if (!has_source && hasMedia1Service()) {
            probe_state = 4;
            if (!requestVideoSourcesIfNeeded())
                refused();
            return;
        }
        if (!has_source && verbose)
            debug_log(QStringLiteral(
                "[WARN] ONVIF :: no VideoSourceToken resolved and no Media1 service available"));
        const QString node = firstOf(ptz_config->node_tokens());
        if (!node.isEmpty()) {
            probe_state = 5;
            if (!onvif_action(QStringLiteral("GetNodes"), node))
                refused();
            return;
        }
        // Through Media1 a missing node token ends the probe here; with Media2 the probe may go on
        // without it.
        if (media_version != 2) {
            debug_log(QStringLiteral("[ERROR] ONVIF :: no node token in profiles"));
            fail_probe(-1, QStringLiteral("GetNodes"), QStringLiteral("No node token"));
            return;
        }
        if (!hasPtzService()) {
            debug_log(QStringLiteral("[WARN] ONVIF :: Media2 profiles found but PTZ service not "
                                     "advertised -> marking device as initialized without PTZ"));
            // A camera without PTZ still counts as initialised: the Init message then carries
            // no-ptz as its capability text.
            become_ready();
            return;
        }
        debug_log(QStringLiteral("[WARN] ONVIF :: no node token in Media2 GetProfiles -> skipping "
                                 "GetNodes and continuing with presets/status"));
        // Goes straight to state 6, leaving out GetNodes, which could not be asked without a node
        // token.
        probe_state = 6;
        if (!onvif_action(QStringLiteral("GetPresets"), firstOf(ptz_config->profile_tokens())))
            refused();
        return;
    }
    case 4: {
        if (name != QLatin1String("GetVideoSources"))
            return;
        // Finding no token is only logged; the next request depends on the node and profile tokens
        // alone.
        parseAndStoreVideoSourceToken(response);
        if (!hasVideoSourceToken())
            debug_log(QStringLiteral("[WARN] ONVIF :: unable to resolve VideoSourceToken after GetVideoSources"));
        const QString node = ptz_config ? firstOf(ptz_config->node_tokens()) : QString();
        const QString profile = ptz_config ? firstOf(ptz_config->profile_tokens()) : QString();
        // With a node token the node is read first, otherwise the presets are requested directly.
        // Only when there is no profile either does the probe end, as nothing could be addressed.
        if (!node.isEmpty()) {
            probe_state = 5;
            if (!onvif_action(QStringLiteral("GetNodes"), node))
                refused();
        } else if (!profile.isEmpty()) {
            probe_state = 6;
            if (!onvif_action(QStringLiteral("GetPresets"), profile))
                refused();
        } else {
            debug_log(QStringLiteral("[ERROR] ONVIF :: VideoSources step: no profiles available after GetProfiles"));
            fail_probe(-1, QStringLiteral("GetProfiles"),
                       QStringLiteral("No profiles available after VideoSources resolution"));
        }
        return;
    }
    case 5: {
        if (name != QLatin1String("GetNodes"))
            return;
        ptz_config = parser->getNodes(response);
        // The next request needs a profile token, so an object without one is treated like a
        // missing reply. This check is also what makes calling first() on the list below valid.
        if (!ptz_config || ptz_config->profile_tokens().isEmpty()) {
            const QString text = faultOr();
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetNodes error :: ") + text);
            fail_probe(0, name, orNotSupported(text));
            return;
        }
        probe_state = 6;
        if (!onvif_action(QStringLiteral("GetPresets"), ptz_config->profile_tokens().first()))
            refused();
        return;
    }
    case 6: {
        if (name != QLatin1String("GetPresets"))
            return;
        ptz_config = parser->getPresets(response);
        // Checked for the same reason as after GetNodes: the status request is addressed by the
        // first profile token.
        if (!ptz_config || ptz_config->profile_tokens().isEmpty()) {
            const QString text = faultOr();
            debug_log(QStringLiteral("[ERROR] ONVIF :: GetPresets error :: ") + text);
            fail_probe(0, name, orNotSupported(text));
            return;
        }
        probe_state = 7;
        if (!onvif_action(QStringLiteral("GetStatus"), ptz_config->profile_tokens().first()))
            refused();
        return;
    }
    case 7:
        if (name != QLatin1String("GetStatus"))
            return;
        // Last step, and its content does not decide the outcome: the driver becomes ready either
        // way, and do_PTZ tests ptz_config itself before each move.
        ptz_config = parser->getStatus(response);
        become_ready();
        return;
    // The finished states 8 and 9 end up here and ignore the reply.
    default:
        return;
    }
}
