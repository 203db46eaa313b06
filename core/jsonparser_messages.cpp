/*
 * Reads page messages: their type, the full settings of a tile to load, and the few fields of the
 * unload, hide, show and snapshot messages. Each field reader first checks the message type and
 * gives a fixed "nothing" value when it is not the expected one, so a caller can try readers
 * without sorting messages beforehand. The helpers in the unnamed namespace hold the conversion
 * rules for ids, ports, quality and flags. Messages can carry credentials, so what is logged from
 * them passes through masking first.
 */
#include "core/jsonparser.h"

#include "core/debug_log.h"
#include "core/masking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

const QString kMesgType = QStringLiteral("mesg_type");
const QString kVideoId = QStringLiteral("video_id");

// A null QString when the type is missing, not a string or empty.
QString message_type(const QJsonObject &message)
{
    const QString type = message.value(kMesgType).toString();
    return type.isEmpty() ? QString() : type;
}

// A number gives its integer part; a string its decimal value when the whole text converts.
int lenient_id(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double whole = std::trunc(value.toDouble());
        // The range is checked before the cast because converting an out-of-range double to int is
        // undefined. Truncation goes towards zero: 7.9 gives 7 and -0.5 gives 0.
        if (!std::isfinite(whole) || whole < double(INT_MIN) || whole > double(INT_MAX))
            return -1;
        return int(whole);
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be decimal: "12" gives 12, while "12a" and "0x10" give -1.
        const int id = value.toString().toInt(&ok, 10);
        return ok ? id : -1;
    }
    return -1;
}

// The results are libswscale flag values written as plain numbers, so they must stay equal to the
// constants named beside them. The comparison is case-sensitive: "Low" gives 1024, not 1.
int quality_level(const QString &word)
{
    if (word == QLatin1String("medium"))
        return 4; // SWS_BICUBIC
    if (word == QLatin1String("low"))
        return 1; // SWS_FAST_BILINEAR
    return 1024;  // SWS_SPLINE, "high" and every other word
}

// Accepts both the boolean true and the text "true". Other texts, such as "TRUE" or "1", and the
// number 1 give false.
bool videoinfos_flag(const QJsonValue &value)
{
    if (value.isString())
        return value.toString() == QLatin1String("true");
    return value.toBool(false);
}

// Turns a numeric port into text: 8080 gives "8080". A missing value, or a port sent as a string,
// gives "-1".
QString port_text(const QJsonValue &value)
{
    return QString::number(value.toInt(-1));
}

// Replaces the value of every secret key, at any depth: a text scan alone misses a password
// inside a nested object or an array value.
QJsonValue masked_value(const QJsonValue &value);

// Builds a masked copy and leaves the message itself unchanged. It and masked_value call each
// other, one level deeper each time, until they reach plain values.
QJsonObject masked_object(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A secret key hides its whole value, even an object or array, so nothing below it is
        // visited or logged.
        out.insert(it.key(), is_secret_name(it.key()) ? QJsonValue(QStringLiteral("***"))
                                                      : masked_value(it.value()));
    }
    return out;
}

QJsonValue masked_value(const QJsonValue &value)
{
    if (value.isObject())
        return masked_object(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(masked_value(element));
        return out;
    }
    return value;
}

} // namespace

// Masks twice for the log: by key over the JSON tree, then by text scan over the result, which
// also covers strings stored under ordinary keys. The type returned comes from the unmasked
// message, and is a null text when there is none.
QString JSONparser::get_mesg_type(QJsonObject message) const
{
    // Camera credentials ride in these messages: the masking keeps them out of the log.
    debug_log(
        QStringLiteral("[INFO] JSONparser :: mesg type data ") +
        mask_secrets(QString::fromUtf8(
            QJsonDocument(masked_object(message)).toJson(QJsonDocument::Compact))));
    return message_type(message);
}

double JSONparser::speed_ratio(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double ratio = value.toString().toDouble(&ok);
        if (ok)
            return ratio;
    }
    return 1.0;
}

// Checks the type, then copies the message into the settings key by key, each with its own
// default, and finally settles the best-stream fields. Bad values do not reject the message: once
// the type matches, settings are returned.
std::optional<VideoPluginSettings>
JSONparser::parse_video_overlay_load(QJsonObject message, const QString &session_id) const
{
    const QString type = message_type(message);
    // A missing type is logged as an error; a different type is normal and returns quietly.
    if (type.isEmpty()) {
        debug_log("[ERROR] JSONparser :: mesg_type :: data is empty");
        return std::nullopt;
    }
    if (type != QLatin1String("video_overlay_load"))
        return std::nullopt;

    // The fallback replaces a missing or non-text value, not an empty text: "onvif_proto" sent as
    // "" stays empty instead of becoming "http".
    const auto str = [&message](const char *key, const QString &fallback = QString()) {
        return message.value(QLatin1String(key)).toString(fallback);
    };
    const auto flag = [&message](const char *key, bool fallback) {
        return message.value(QLatin1String(key)).toBool(fallback);
    };
    const auto integer = [&message](const char *key) {
        return message.value(QLatin1String(key)).toInt(-1);
    };
    const auto real = [&message](const char *key, double fallback) {
        return message.value(QLatin1String(key)).toDouble(fallback);
    };

    VideoPluginSettings s;
    s.codec = str("codec");
    s.ip = str("ip");
    s.proto = str("proto");
    s.url = str("url");
    s.eventsnapshoturl = str("eventsnapshoturl");
    s.overlaytext = str("overlaytext");
    s.zttextoverlay = str("zttextoverlay");
    s.ztshapes = str("ztshapes");
    s.videoquality = quality_level(str("videoquality", QStringLiteral("high")));
    s.videoinfos = videoinfos_flag(message.value(QLatin1String("videoinfos")));
    s.best_videostream_url = str("best_videostream_url");
    s.best_stream_codec = str("best_stream_codec");
    s.best_stream_resolution = str("best_stream_resolution");
    s.best_stream_id = integer("best_stream_id");
    // The id may come as a number or as text, so 12 and "12" both give 12; -1 means no usable id.
    s.video_id = lenient_id(message.value(kVideoId));
    s.videoport = integer("videoport");
    s.videobuffer = integer("videobuffer");
    s.videoloop = flag("videoloop", false);
    s.zoom = flag("zoom", false);
    s.send_timestamp = flag("send_timestamp", false);
    // The one flag here whose default is true: a page that does not send it leaves fullscreen
    // enabled.
    s.fullscreen_enable = flag("fullscreen_enable", true);
    // The older key counts only when the newer one is absent.
    s.dewarp360_enable = message.contains(QLatin1String("dewarp360_enable"))
                             ? flag("dewarp360_enable", false)
                             : flag("360dewarp_enable", false);
    s.aspect_ratio = flag("aspect_ratio", false);
    // The geometry defaults to -1.0, which keeps a missing value distinct from a real 0.
    s.height = real("height", -1.0);
    s.width = real("width", -1.0);
    s.left = real("left", -1.0);
    s.top = real("top", -1.0);
    s.eventtype = str("eventtype");
    s.eventurl = str("eventurl");
    s.ptz_adaptative_vector = flag("ptz_adaptative_vector", false);
    s.ptz_pantilt_speed = real("ptz_pantilt_speed", 1.0);
    s.ptz_zoom_speed = real("ptz_zoom_speed", 0.5);
    s.onvif_proto = str("onvif_proto", QStringLiteral("http"));
    s.onvif_ip = str("onvif_ip");
    s.onvif_port = port_text(message.value(QLatin1String("onvif_port")));
    s.onvif_user = str("onvif_user");
    s.onvif_password = str("onvif_password");
    s.onvif_ptz_speed_ratio = speed_ratio(message.value(QLatin1String("onvif_ptz_speed_ratio")));
    s.onvif_ptz_zoomspeed_ratio =
        speed_ratio(message.value(QLatin1String("onvif_ptz_zoomspeed_ratio")));
    s.direct_ptz_proto = str("direct_ptz_proto", QStringLiteral("http"));
    s.direct_ptz_ip = str("direct_ptz_ip");
    s.direct_ptz_port = port_text(message.value(QLatin1String("direct_ptz_port")));
    s.direct_ptz_user = str("direct_ptz_user");
    s.direct_ptz_password = str("direct_ptz_password");
    // Lower-cased so that the page's spelling of the driver name does not matter to later
    // comparisons.
    s.direct_ptz_driver = str("direct_ptz_driver").toLower();
    s.direct_ptz_speed_ratio = speed_ratio(message.value(QLatin1String("direct_ptz_speed_ratio")));
    s.direct_ptz_zoomspeed_ratio =
        speed_ratio(message.value(QLatin1String("direct_ptz_zoomspeed_ratio")));
    // The channel follows the port rule: a number becomes text, and anything else gives "-1".
    s.ptz_channel = port_text(message.value(QLatin1String("direct_ptz_channel")));
    // Comes from the caller's argument; a session id inside the message is not read here.
    s.session_id = session_id;

    if (s.has_best_stream()) {
        debug_log(QStringLiteral(
                      "[INFO] JSONparser :: create_video_plugin :: best stream detected :: id=") +
                  QString::number(s.best_stream_id) + QStringLiteral(" codec=") +
                  s.best_stream_codec + QStringLiteral(" res=") + s.best_stream_resolution +
                  QStringLiteral(" url=") + mask_secrets(s.best_videostream_url));
    } else {
        // Without a best stream, the codec, resolution and id are reset so that a partly filled
        // message leaves no stray values in them. The URL keeps what was read.
        s.best_stream_codec.clear();
        s.best_stream_resolution.clear();
        s.best_stream_id = -1;
    }
    return s;
}

// Gives -99 both for another message type and for an id that is missing or not a number. Unlike
// the load message, text is not converted here: "12" gives -99.
int JSONparser::get_video_overlay_id(QJsonObject message) const
{
    const QString type = message_type(message);
    if (type != QLatin1String("video_overlay_unload") &&
        type != QLatin1String("video_overlay_hide") && type != QLatin1String("video_overlay_show"))
        return -99;
    return message.value(kVideoId).toInt(-99);
}

// An empty result means either another message type or a snapshot message without this text; the
// caller cannot tell them apart.
QString JSONparser::get_snapshot_upload_uri(QJsonObject message) const
{
    if (message_type(message) != QLatin1String("video_overlay_snapshot"))
        return QString();
    return message.value(QLatin1String("snapshot_upload_uri")).toString();
}

QString JSONparser::get_snapshot_type(QJsonObject message) const
{
    if (message_type(message) != QLatin1String("video_overlay_snapshot"))
        return QString();
    return message.value(QLatin1String("snapshot_type")).toString();
}

// Signals "no id" with -1, not the -99 of get_video_overlay_id, so the two results need different
// tests.
int JSONparser::get_snapshot_video_id(QJsonObject message) const
{
    if (message_type(message) != QLatin1String("video_overlay_snapshot"))
        return -1;
    return message.value(kVideoId).toInt(-1);
}
