#include "bridge/jsinterface_downloads.h"

#include "bridge/jsinterface.h"
#include "bridge/videoformat.h"
#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "downloads/download_names.h"
#include "downloads/packagelookup.h"
#include "shell/webview.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QTime>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {

// A page's text for the log: no secret and no control character that could forge a line.
QString loggable(const QString &text)
{
    QString out = mask_secrets(text);
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return out;
}

// Device times are plain texts: read without a time zone, so that no daylight-saving gap voids
// them.
QDateTime read_day_time(const QString &text)
{
    if (text.size() != 14)
        return {};
    const QDate day = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    if (!day.isValid() || !time.isValid())
        return {};
    return QDateTime(day, time, Qt::UTC);
}

bool parse_integer(const QString &text, qint64 *value)
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
    if (ok)
        *value = parsed;
    return ok;
}

int int_member(const QJsonObject &message, const char *key, int fallback)
{
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isDouble() ? value.toInt(fallback) : fallback;
}

QString string_member(const QJsonObject &message, const char *key)
{
    return message.value(QLatin1String(key)).toString();
}

} // namespace

QString percent_encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString json_value_to_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonArray read_camera_id_list(const QJsonObject &message, const QString &key)
{
    QJsonArray ids;
    const QJsonValue member = message.value(key);
    if (member.isArray()) {
        for (const QJsonValue &element : member.toArray()) {
            if (element.isDouble()) {
                const double number = element.toDouble();
                // Whole numbers that a double holds exactly; anything else counts as 0.
                const bool whole = std::isfinite(number) && std::floor(number) == number &&
                                   std::fabs(number) <= 9007199254740992.0;
                ids.append(whole ? static_cast<qint64>(number) : qint64(0));
            } else if (element.isString()) {
                qint64 id = 0;
                if (parse_integer(element.toString(), &id))
                    ids.append(id);
            }
        }
    } else if (member.isString()) {
        const QStringList parts = member.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            qint64 id = 0;
            if (parse_integer(part, &id))
                ids.append(id);
        }
    }
    return ids;
}

RawVideoSelection read_raw_video_selection(const QJsonObject &message)
{
    RawVideoSelection selection;
    selection.date = string_member(message, "date");
    const QString start_text = string_member(message, "datetime_start");
    const QString end_text = string_member(message, "datetime_end");
    if (!start_text.isEmpty() && !end_text.isEmpty()) {
        const QDateTime start = read_day_time(start_text);
        const QDateTime end = read_day_time(end_text);
        if (start.isValid() && end.isValid()) {
            if (end.date() > start.date()) {
                selection.multi_day = true;
                selection.start = start_text;
                selection.end = end_text;
            } else {
                selection.start = start.toString(QStringLiteral("HHmmss"));
                selection.end = end.toString(QStringLiteral("HHmmss"));
                if (selection.date.isEmpty())
                    selection.date = start.toString(QStringLiteral("yyyyMMdd"));
            }
        }
    }
    const QJsonArray cameras = read_camera_id_list(message, QStringLiteral("cameras_list"));
    const int cam_id = int_member(message, "cam_id", -1);
    if (!cameras.isEmpty()) {
        QStringList texts;
        for (const QJsonValue &id : cameras)
            texts << QString::number(id.toInteger());
        selection.selector = QStringLiteral("camlist=") + texts.join(QLatin1Char(','));
    } else if (cam_id != -1) {
        selection.selector = QStringLiteral("camid=") + QString::number(cam_id);
    }
    return selection;
}

QString raw_video_query(const RawVideoSelection &selection, int is_alarms_export,
                        int is_only_video_activity, const QJsonObject &extra_params)
{
    QString query = selection.selector;
    if (selection.multi_day)
        query += QStringLiteral("&datetimestart=") + selection.start +
                 QStringLiteral("&datetimeend=") + selection.end;
    else
        query += QStringLiteral("&date=") + selection.date + QStringLiteral("&starttime=") +
                 selection.start + QStringLiteral("&endtime=") + selection.end;
    query += QStringLiteral("&noalarms=") + QString::number(is_alarms_export) +
             QStringLiteral("&onlyonvideoactivity=") + QString::number(is_only_video_activity);
    for (auto it = extra_params.begin(); it != extra_params.end(); ++it) {
        const QString value = percent_encode(json_value_to_text(it.value()));
        if (!value.isEmpty())
            query += QLatin1Char('&') + percent_encode(it.key()) + QLatin1Char('=') + value;
    }
    return query;
}

QString default_download_folder()
{
    const QString home = QDir::homePath();
    if (QDir(home + QStringLiteral("/Downloads/")).exists())
        return home + QStringLiteral("/Downloads/");
    if (QDir(home + QStringLiteral("/Téléchargements/")).exists())
        return home + QStringLiteral("/Téléchargements/");
    return home + QStringLiteral("/");
}

QString url_without_token(const QString &url)
{
    QUrl parsed(url);
    QUrlQuery query(parsed);
    if (!query.hasQueryItem(QStringLiteral("token")))
        return url;
    query.removeAllQueryItems(QStringLiteral("token"));
    parsed.setQuery(query);
    return parsed.toString();
}
