/*
 * Builds two kinds of still picture and can post either one to a server as a multipart form.
 * get_snapshot repaints the tile at widget size, so it carries what the tile draws, while
 * get_snapshot_full converts the display thread's source frame at its own resolution and paints a
 * text band on it. Both return the image, and a null QImage means there was nothing to show or a
 * step failed. When a session id and an upload address are both given, the address is split into a
 * bare URL and form fields, and uploadImage_multipart sends them without waiting for the answer.
 */
#include "media/canvas.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "core/tls_trust.h"
#include "media/new_display_thread.h"
#include "media/ztscaler.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QUrl>

extern "C" {
#include <libavutil/frame.h>
}

// Snapshots of the tile for the device page, and their upload as a multipart form.

namespace {

constexpr int kSnapshotScalerQuality = 16;
// Bounds how long a silent server can keep the reply, its form and its network manager alive.
constexpr int kUploadTimeoutMs = 30000;

// The text is appended after arg() has run, so a percent sequence inside an address or an error
// message is not taken for a placeholder.
void snap_log(const char *level, const QString &text)
{
    debug_log(QStringLiteral("[%1] Plugin :: ").arg(QLatin1String(level)) + text);
}

// A parameter's value as the log may show it.
QString logged_value(const QString &key, const QString &value)
{
    // The name decides first: a value under a secret name is hidden whole, and other values still
    // pass through mask_secrets.
    return is_secret_name(key) ? QStringLiteral("***") : mask_secrets(value);
}

QString upload_address(const QString &uri)
{
    const int q = uri.indexOf(QLatin1Char('?'));
    return q < 0 ? uri : uri.left(q);
}

} // namespace

// Paints into an image of the widget's size with the same draw_picture step, then the banner, then
// crops. The returned image is the one uploaded, so the caller and the server get the same pixels.
QImage Canvas::get_snapshot(QString session_id, QString upload_uri)
{
    snap_log("INFO", QStringLiteral("get snapshot"));
    if (m_player_mode && m_ending) {
        snap_log("WARN", QStringLiteral("get snapshot :: no frame currently displayed"));
        return QImage();
    }
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so whatever the painting does not cover must be cleared
    // first.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block because it has to be finished before the image is
        // copied, encoded or returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw_picture(painter);
        // The joined text is stored back into m_timestamp, where the banner is expected to find
        // it. The contains() test keeps repeated snapshots from stacking the prefix: "Gate" and
        // "10:15" become "Gate | 10:15", and a second call with that text leaves it alone.
        QString text = m_timestamp;
        if (m_overlay_text.isEmpty())
            snap_log("WARN", QStringLiteral("get snapshot :: overlay base is timestamp only"));
        else if (!text.contains(m_overlay_text))
            text = m_overlay_text + QStringLiteral(" | ") + text;
        m_timestamp = text;
        draw_snapshot_banner(painter, width());
    }
    if (m_aspect_ratio) {
        // Cuts the margins away, taking them as equal on opposite sides. An 800 pixel wide tile
        // with the picture at x 100 keeps 800 - 2 * 100 = 600 columns. An empty result leaves the
        // image uncropped.
        const QRect crop =
            QRect(m_picture_rect.x(), m_picture_rect.y(), width() - 2 * m_picture_rect.x(),
                  height() - 2 * m_picture_rect.y())
                .intersected(image.rect());
        if (!crop.isEmpty())
            image = image.copy(crop);
    }
    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        QHash<QString, QString> parameters;
        const int q = upload_uri.indexOf(QLatin1Char('?'));
        if (q >= 0 && q + 1 < upload_uri.size()) {
            const QStringList items =
                upload_uri.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
            for (const QString &item : items) {
                // Only the first equals sign separates name from value, so "a=b=c" gives "a" and
                // "b=c". An item with no equals sign, or with nothing before it, is skipped.
                const int eq = item.indexOf(QLatin1Char('='));
                if (eq <= 0)
                    continue;
                const QString key = item.left(eq);
                const QString value = item.mid(eq + 1);
                snap_log("INFO", QStringLiteral("get snapshot :: send image params :: %1 + %2")
                                     .arg(key, logged_value(key, value)));
                parameters.insert(key, value);
            }
        }
        uploadImage_multipart(image, parameters, upload_address(upload_uri), session_id);
    }
    return image;
}

// Works from the decoded source frame rather than the widget, so the size of the tile and its zoom
// do not affect a stream's picture. Each failure is logged and ends in a null image before any
// upload.
QImage Canvas::get_snapshot_full(QString session_id, QString upload_uri)
{
    snap_log("INFO", QStringLiteral("get snapshot full :: ") + m_overlay_text);
    // A player tile is fed decoded pictures, not a stream: its answer is the picture it shows.
    // An ended tile shows black, whatever pictures it still holds.
    if (m_player_mode) {
        const QImage shown = m_ending ? QImage() : current_image();
        if (shown.isNull()) {
            snap_log("WARN", QStringLiteral("get snapshot full :: no frame currently displayed"));
            return QImage();
        }
        return shown.copy();
    }
    if (!m_display_thread) {
        snap_log("WARN", QStringLiteral("get snapshot full :: display thread is null"));
        return QImage();
    }
    AVFrame *source = av_frame_alloc();
    if (!source) {
        snap_log("ERROR", QStringLiteral("get snapshot full :: av_frame_alloc failed"));
        return QImage();
    }
    // Holds a reference to the pointer, so the frame is freed on every return below, early or not.
    struct FrameRelease
    {
        AVFrame *&f;
        ~FrameRelease() { av_frame_free(&f); }
    } release{source};
    if (m_display_thread->get_source_frame(source) < 0) {
        snap_log("WARN", QStringLiteral("get snapshot full :: no frame currently displayed"));
        return QImage();
    }
    if (!source->data[0] || source->width <= 0 || source->height <= 0) {
        snap_log("WARN", QStringLiteral("get snapshot full :: invalid yuv frame"));
        return QImage();
    }
    QImage image;
    {
        ZTScaler scaler;
        scaler.set_name(m_plugin_id);
        scaler.set_quality(kSnapshotScalerQuality);
        // Source and target sizes are equal: the scaler is used here only to change the pixel
        // format.
        scaler.setup_scaler(source->width, source->height, source->width, source->height, false,
                            source->format, ZTScaler::kBgra);
        AVFrame *converted = scaler.scale_frame(source);
        if (!converted || !converted->data[0]) {
            snap_log("ERROR", QStringLiteral("get snapshot full :: scale_frame failed"));
            return QImage();
        }
        // This QImage only wraps the converted frame's memory. copy() must take the pixels before
        // the scaler leaves its block, and the final format gives the painter below an
        // alpha-capable image.
        image = QImage(converted->data[0], converted->width, converted->height,
                       converted->linesize[0], QImage::Format_RGB32)
                    .copy()
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) {
        snap_log("ERROR", QStringLiteral("get snapshot full :: QImage construction failed"));
        return QImage();
    }

    // The same joining rule as in get_snapshot, but on a local string: m_timestamp stays as it
    // was.
    QString text = m_timestamp;
    if (m_overlay_text.isEmpty())
        snap_log("WARN", QStringLiteral("get snapshot full :: overlay base is timestamp only"));
    else if (!text.contains(m_overlay_text))
        text = m_overlay_text + QStringLiteral(" | ") + text;
    snap_log("INFO", QStringLiteral("get snapshot full :: define overlay :: %1 :: size=%2x%3")
                         .arg(text)
                         .arg(image.width())
                         .arg(image.height()));
    {
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPointSize(20);
        painter.setFont(font);
        // The band's height follows the font and not the image: a font 30 pixels high gives a band
        // of 36.
        const int band = QFontMetrics(font).height() + 6;
        painter.fillRect(QRect(0, 0, image.width(), band), QColor(0, 0, 0, 110));
        painter.setPen(Qt::white);
        painter.drawText(QRect(2, 0, image.width() - 4, band), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
    }

    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        QHash<QString, QString> parameters;
        const int q = upload_uri.indexOf(QLatin1Char('?'));
        const QString query = q < 0 ? upload_uri : upload_uri.mid(q + 1);
        for (const QString &item : query.split(QLatin1Char('&'))) {
            const QStringList kv = item.split(QLatin1Char('='));
            // split() keeps empty parts here, so an empty query yields one empty item, which this
            // test drops.
            if (kv.size() < 2)
                continue;
            snap_log("INFO", QStringLiteral("get snapshot full :: send image params :: %1 + %2")
                                 .arg(kv.at(0), logged_value(kv.at(0), kv.at(1))));
            parameters.insert(kv.at(0), kv.at(1));
        }
        uploadImage_multipart(image, parameters, upload_address(upload_uri), session_id);
    }
    return image;
}

// Encodes the image before any network object exists, so a failed encoding has nothing to clean
// up. The parameters are taken by value because the session id is added to them.
void Canvas::uploadImage_multipart(const QImage &image, QHash<QString, QString> parameters,
                                   const QString &url, const QString &session_id)
{
    snap_log("INFO", QStringLiteral("uploadImage_multipart :: upload_url ") + mask_secrets(url));
    QByteArray jpeg;
    {
        // The buffer writes straight into jpeg and is closed at the end of the block, before the
        // bytes become the form's body.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPG")) {
            snap_log("ERROR", QStringLiteral("Failed to convert to JPEG"));
            return;
        }
    }
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart picture;
    picture.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpg"));
    picture.setHeader(QNetworkRequest::ContentDispositionHeader,
                      QStringLiteral("form-data; name=\"image\"; filename=\"test.jpg\";"));
    picture.setBody(jpeg);
    form->append(picture);

    // insert() replaces a parameter of the same name that came with the address, so the given
    // session id wins.
    parameters.insert(QStringLiteral("PHPSESSID"), session_id);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // The session's field is logged by name alone, without its value.
        if (it.key() == QLatin1String("PHPSESSID"))
            snap_log("INFO", QStringLiteral("headers value PHPSESSID"));
        else
            snap_log("INFO", QStringLiteral("headers value %1 - %2")
                                 .arg(it.key(), logged_value(it.key(), it.value())));
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toLatin1());
        form->append(part);
    }

    // A manager of the upload's own, trusting what the device's other roads trust; it and the
    // reply go once the reply is done (or timed out).
    auto *manager = new TrustedNetworkManager(tls_trust::Scope::Device, QStringLiteral("Plugin"));
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Set-Cookie", "PHPSESSID=" + session_id.toUtf8());
    request.setTransferTimeout(kUploadTimeoutMs);
    QNetworkReply *reply = manager->post(request, form);
    // The form has to live as long as the request reads from it, so the reply owns it and takes it
    // along when deleted.
    form->setParent(reply);
    // The lambda captures nothing of the tile, so an upload can end after the tile is gone. A
    // timeout also arrives here, as an error.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager] {
        // The tile shows nothing of it; the log says why the device got no picture.
        if (reply->error() != QNetworkReply::NoError)
            snap_log("ERROR", QStringLiteral("uploadImage_multipart :: upload failed :: ") +
                                  mask_secrets(reply->errorString()) + QStringLiteral(" :: ") +
                                  mask_url(reply->url()));
        // Deletion is deferred because this code still runs inside a signal of the reply.
        reply->deleteLater();
        manager->deleteLater();
    });
}
