/*
 * Turns a device reply into camera records and a tile's shape text into shape objects. Cameras are
 * copied field by field, nested streams and profiles included, with a default for what is missing.
 * Shape coordinates arrive in thousandths of the picture, and the helpers in the unnamed namespace
 * scale them to the rectangle given by the caller. Neither method reads the parser's own object,
 * so calls do not depend on one another.
 */
#include "core/jsonparser.h"

#include "core/shape.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <limits>

namespace {

// Maps a value in thousandths onto a span of the picture. Computed in 64 bits so that any page
// value stays defined; the division truncates towards zero as in the page's own arithmetic.
qint64 map_position(int origin, int span, int per_mille)
{
    // Multiplying before dividing keeps the precision: with origin 100, span 640 and 333
    // thousandths, 213120 / 1000 gives 213, so the result is 313. Dividing first would give 0 for
    // values below 1000.
    return qint64(origin) + (qint64(span) * qint64(per_mille)) / 1000;
}

// A length has no origin to add: 250 thousandths of a span of 640 is 160.
qint64 map_length(int span, int per_mille)
{
    return (qint64(span) * qint64(per_mille)) / 1000;
}

// Clamps to the int range, because the ellipse takes int values while the mapping yields 64 bits.
// A plain cast of an oversized value would wrap to an unrelated position.
int saturated(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

// Expects the id as text: "12" gives 12, while a missing id or a JSON number reads as empty text
// and gives -1.
int shape_id(const QJsonValue &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return -1;
    return text.toInt(); // 0 when not a number
}

} // namespace

QList<CameraRecord> JSONparser::parse_cameras(QJsonObject reply) const
{
    QList<CameraRecord> cameras;
    const QJsonArray list = reply.value(QLatin1String("cameras")).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject camera = element.toObject();
        CameraRecord record;
        // Read as a 64-bit integer so that large ids survive, then kept as text. A missing id, or
        // one sent as a string, becomes "0".
        record.camera_id = QString::number(camera.value(QLatin1String("camera_id")).toInteger(0));
        record.camera_isconnected = camera.value(QLatin1String("camera_isconnected")).toInt(0);
        record.camera_name = camera.value(QLatin1String("camera_name")).toString();

        const QJsonArray streams = camera.value(QLatin1String("camera_videostreams")).toArray();
        for (const QJsonValue &s : streams) {
            const QJsonObject stream = s.toObject();
            CameraVideoStream entry;
            entry.video_stream_id = stream.value(QLatin1String("video_stream_id")).toString();
            entry.video_stream_codec = stream.value(QLatin1String("video_stream_codec")).toString();
            entry.video_stream_codec_size =
                stream.value(QLatin1String("video_stream_codec_size")).toString();
            record.camera_videostreams.append(entry);
        }

        const QJsonArray profiles = camera.value(QLatin1String("camera_videoprofiles")).toArray();
        for (const QJsonValue &p : profiles) {
            const QJsonObject profile = p.toObject();
            CameraVideoProfile entry;
            entry.video_profile_id = profile.value(QLatin1String("video_profile_id")).toString();
            entry.video_stream_id = profile.value(QLatin1String("video_stream_id")).toString();
            // The rate arrives as a number and is stored as text; a missing or fractional rate
            // becomes "0".
            entry.video_stream_fps =
                QString::number(profile.value(QLatin1String("video_stream_fps")).toInt(0));
            record.camera_videoprofiles.append(entry);
        }

        const QJsonArray capability = camera.value(QLatin1String("ptzcapability")).toArray();
        // A missing or empty list leaves the flags untouched and has_ptzcapability unset here, so
        // a camera that reports nothing differs from one that reports a list.
        if (!capability.isEmpty()) {
            record.ptzcapability = PtzCapabilityFlags();
            record.ptzcapability.set_from_json_array(capability);
            record.has_ptzcapability = true;
        }
        cameras.append(record);
    }
    return cameras;
}

QList<Shape *> JSONparser::parse_shapes(const QString &text, int left, int top, int width,
                                        int height) const
{
    QList<Shape *> shapes;
    if (text.isEmpty())
        return shapes;

    // Invalid JSON needs no check of its own: it gives an empty object, then an empty array, and
    // the loop does not run.
    const QJsonArray list =
        QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("ztshapes")).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject shape = element.toObject();
        const int id = shape_id(shape.value(QLatin1String("id")));
        const QString type = shape.value(QLatin1String("type")).toString();
        const int cam_id = shape.value(QLatin1String("camId")).toInt(-1);
        const QJsonObject coord = shape.value(QLatin1String("coord")).toObject();
        // Whole numbers only: toInt falls back to 0 for a fractional value such as 333.5, as it
        // does for a missing key.
        const auto number = [&coord](const char *key) {
            return coord.value(QLatin1String(key)).toInt(0);
        };

        if (type == QLatin1String("polygon")) {
            const QString points = coord.value(QLatin1String("points")).toString();
            if (points.isEmpty())
                continue;
            QList<QPointF> mapped;
            // Points are "x,y" pairs separated by spaces. With left 10, top 20, width 800 and
            // height 600, "0,0 500,1000" becomes (10,20) and (410,620).
            for (const QString &part : points.split(QLatin1Char(' '))) {
                const QStringList pieces = part.split(QLatin1Char(','));
                // Empty parts from doubled or edge spaces hold no point: skip them.
                if (pieces.size() < 2)
                    continue;
                // A piece that is not a whole number converts to 0 and so lands on the left edge;
                // pieces after the second are ignored.
                const qint64 x = map_position(left, width, pieces.at(0).toInt());
                const qint64 y = map_position(top, height, pieces.at(1).toInt());
                mapped.append(QPointF(double(x), double(y)));
            }
            shapes.append(new ZTPolygon(id, mapped, cam_id));
        } else if (type == QLatin1String("rect")) {
            const int y = number("y");
            const int x = number("x");
            const int h = number("height");
            const int w = number("width");
            const QRectF rectangle(double(map_position(left, width, x)),
                                   double(map_position(top, height, y)),
                                   double(map_length(width, w)), double(map_length(height, h)));
            shapes.append(new ZTRect(id, rectangle, cam_id));
        } else if (type == QLatin1String("ellipse")) {
            const int cy = number("cy");
            const int cx = number("cx");
            const int ry = number("ry");
            const int rx = number("rx");
            // QPoint holds ints, so the centre and both radii are clamped, unlike the polygon and
            // rectangle, whose double coordinates take the mapped values directly. A type other
            // than these three adds no shape.
            const QPoint centre(saturated(map_position(left, width, cx)),
                                saturated(map_position(top, height, cy)));
            shapes.append(new ZTEllipse(id, centre, saturated(map_length(width, rx)),
                                        saturated(map_length(height, ry)), cam_id));
        }
    }
    return shapes;
}
