/*
 * Shows a strip of live camera tiles, in a row or a column, in a window of its own. Construction
 * only asks the server for the camera list; when the reply arrives it is parsed, and either a
 * configuration dialog opens because no places are set, or the window is built with its places
 * read from Settings under strip_key(). While the window is open a timer repeats a session
 * request. A click on a tile looks up that camera's page and, if the final address is on the
 * strip's server, announces it with bandeau_display_camera. The ways a window can end meet in
 * close_popup, where m_closed lets only the first call do the work.
 */
#include "media/bandeau_display.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/jsonparser.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "core/settings.h"
#include "media/bandeauconfig.h"
#include "media/canvas.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QTimer>

#include <memory>

namespace {

const QString kLog = QStringLiteral("[INFO] Bandeau Display :: ");

// Lets on_strip_server treat an address without a port as equal to one that spells it out: https
// with no port and https with 443 both compare as 443. Any scheme other than https counts as 80.
int default_port(const QString &scheme)
{
    return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

} // namespace

// The strip window: it hands its close to the strip while it and its tiles are still whole.
class Bandeau_display::StripWindow : public QMainWindow
{
public:
    explicit StripWindow(Bandeau_display *strip) : m_strip(strip) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_strip)
            m_strip->close_popup();
        // Accepting lets the close go on, and WA_DeleteOnClose then deletes the window. Its
        // destroyed signal leads to close_popup a second time, which returns at once because
        // m_closed is already set.
        event->accept();
    }

private:
    // A QPointer, so a close that arrives after the strip has been destroyed finds null and skips
    // close_popup.
    QPointer<Bandeau_display> m_strip;
};

Bandeau_display::Bandeau_display(const QString &session_id, const QString &user_login,
                                 const QString &server_address, QWidget *main_window,
                                 WindowMaker window_maker)
    : m_user_login(user_login), m_session_id(session_id), m_server_address(server_address),
      m_main_window(main_window), m_window_maker(std::move(window_maker))
{
    // Registers the compiled-in resource collection by hand, which Qt needs when the resources are
    // linked from a static library, where their own start-up registration can be dropped.
    Q_INIT_RESOURCE(bandeau);
    debug_log(kLog + QStringLiteral("construct ") + server_address);
    m_manager = new NetworkAccessManager(this);
    m_manager->set_use_builtin_ca(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        // Page lookups have their own handler.
        if (reply->property("bandeau_lookup").toBool())
            return;
        // Both the camera list and the keep-alive replies come through here; get_response tells
        // them apart by whether the window already exists.
        get_response(reply);
    });
    // The reply comes back through the event loop, so the creator has time to connect to the
    // strip's signals before a window or dialog appears.
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

Bandeau_display::~Bandeau_display()
{
    // The raw pointer is taken first because close_popup clears m_window, and the window must
    // still be deleted afterwards. After an ordinary close m_window is already null and nothing is
    // left to do here.
    if (QMainWindow *window = m_window.data()) {
        // Gone without a close (its main window went): end the tiles first all the same.
        close_popup();
        delete window;
    }
}

QString Bandeau_display::masked(QString text) const
{
    // An empty search text matches at every position, so without this check "ab" would come out as
    // "***a***b***".
    if (!m_session_id.isEmpty())
        text.replace(m_session_id, QStringLiteral("***"));
    return text;
}

// Turns the stored quality number into the word that wanted_stream_id compares with the profile
// ids. Any other number gives an empty word, which normally matches no profile and so makes
// setup_tile take the camera's first stream.
QString Bandeau_display::quality_word(int quality)
{
    switch (quality) {
    case 1:
        return QStringLiteral("WAN");
    case 2:
        return QStringLiteral("MOBILE");
    case 3:
        return QStringLiteral("LAN");
    default:
        return QString();
    }
}

// Maps the codec label of the camera list to the name handed to Canvas::set_codec. The comparison
// is exact, including case; an unknown label gives an empty string, which is passed on as it is.
QString Bandeau_display::decoder_name(const QString &codec)
{
    if (codec == QLatin1String("MJPEG"))
        return QStringLiteral("mjpeg");
    if (codec == QLatin1String("H.264"))
        return QStringLiteral("libx264");
    if (codec == QLatin1String("H.265"))
        return QStringLiteral("hevc");
    if (codec == QLatin1String("MPEG4"))
        return QStringLiteral("mpeg4");
    return QString();
}

// Finds the stream id that the profile named by word points to, reduced to the part setup_tile
// searches for: an id such as "proxyvideo2" becomes "2". With several matching profiles the last
// one wins; with none the result is empty.
QString Bandeau_display::wanted_stream_id(const CameraRecord &camera, const QString &word)
{
    QString wanted;
    for (const CameraVideoProfile &profile : camera.camera_videoprofiles) {
        if (profile.video_profile_id == word) {
            wanted = profile.video_stream_id;
            wanted.remove(QStringLiteral("proxy"));
            wanted.remove(QStringLiteral("video"));
        }
    }
    return wanted;
}

// The position in the list is the place in the strip. An entry is null where the place got no tile
// or where its canvas has been destroyed since.
QList<Canvas *> Bandeau_display::tiles() const
{
    QList<Canvas *> out;
    for (const QPointer<Canvas> &tile : m_tiles)
        out.append(tile.data());
    return out;
}

// Sends a GET whose reply ends in get_response. The query is opened here with "?", so path must
// carry none of its own, and extra has to begin with "&" to add a parameter, since it is appended
// straight after the token.
void Bandeau_display::send_request(const QString &path, const QString &extra)
{
    debug_log(kLog + QStringLiteral("send request :: ") + m_server_address + QStringLiteral(" / ") +
              path + QLatin1Char(' ') + extra);
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    QString url = m_server_address + path;
    if (!domain.isEmpty())
        url += QStringLiteral("?ztvpndomain=") + domain + QStringLiteral("&token=") + m_session_id;
    else
        url += QStringLiteral("?token=") + m_session_id;
    url += extra;
    debug_log(kLog + QStringLiteral("send request :: url :: ") + masked(url));
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    m_manager->get(request);
}

void Bandeau_display::get_response(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    debug_log(kLog + QStringLiteral("get response :: url :: ") + masked(reply->url().toString()));
    debug_log(kLog + QStringLiteral("get response :: ") +
              masked(mask_secrets(QString::fromUtf8(body))));
    // Once the window is up, further replies are keep-alive answers and are only logged. After a
    // close, a camera list that arrives late must not open the window again.
    if (m_window || m_closed)
        return;

    const JSONparser parser;
    m_cameras = parser.parse_cameras(parser.parse_object(QString::fromUtf8(body)));

    const QString key = strip_key();
    Settings settings;
    const int places = settings.get_bandeau_ActiveCams(key);
    if (places < 1) {
        auto *dialog =
            new BandeauConfig(m_session_id, m_user_login, m_server_address, m_main_window.data());
        // On this path there is neither a window nor a keep-alive timer, so close_popup is not
        // involved: the dialog's closing is passed on directly as the strip's own bandeau_closed.
        connect(dialog, &BandeauConfig::closed, this, &Bandeau_display::bandeau_closed);
        // The dialog goes with the strip when its main window does not take it first.
        connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
        dialog->show();
        return;
    }
    build_window();
}

// Picks the camera's stream and gives the tile everything it needs before go(). It returns false,
// with the tile still untouched, when the camera has no streams or none matches the wanted id;
// build_window then deletes the tile.
bool Bandeau_display::setup_tile(Canvas *tile, const CameraRecord &camera, bool overlay,
                                 const QString &word, const QString &scheme, const QString &host,
                                 const QString &stream_port, const QString &server_port) const
{
    const QString head = kLog + QStringLiteral("Native display :: ");
    debug_log(head + QStringLiteral("camera          :: ") + camera.camera_name);
    debug_log(head + QStringLiteral("quality         :: ") + word);
    debug_log(head + QStringLiteral("Profile count   :: ") +
              QString::number(camera.camera_videoprofiles.size()));
    const QString wanted = wanted_stream_id(camera, word);
    debug_log(head + QStringLiteral("current_stream_id    + ") + wanted);
    if (camera.camera_videostreams.isEmpty())
        return false;

    const CameraVideoStream *chosen = nullptr;
    // The first stream is used only when no id is wanted. A wanted id that no stream contains is
    // not replaced by the first one: chosen stays null and the setup fails.
    if (wanted.isEmpty()) {
        chosen = &camera.camera_videostreams.first();
    } else {
        for (const CameraVideoStream &stream : camera.camera_videostreams) {
            if (!stream.video_stream_id.contains(wanted))
                continue;
            debug_log(head + QStringLiteral("id          + ") + stream.video_stream_id);
            debug_log(head + QStringLiteral("uri         + ") + stream.uri);
            debug_log(head + QStringLiteral("codec       + ") + stream.video_stream_codec);
            debug_log(head + QStringLiteral("codecsize   + ") + stream.video_stream_codec_size);
            // The loop runs on, so the last matching stream is kept. The pointer refers into the
            // caller's camera record, which outlives this call.
            chosen = &stream;
        }
    }
    if (!chosen)
        return false;

    // "<width>x<height>", both positive; anything else leaves the size to the stream itself.
    int width = 0;
    int height = 0;
    const QStringList size = chosen->video_stream_codec_size.split(QLatin1Char('x'));
    // "704x576" gives 704 and 576. "704x" also splits in two, but toInt returns 0 for the empty
    // part, so the size counts as unknown.
    if (size.size() == 2) {
        width = size.at(0).trimmed().toInt();
        height = size.at(1).trimmed().toInt();
    }
    const bool size_known = width > 0 && height > 0;
    if (!size_known)
        debug_log(QStringLiteral("[WARN] Bandeau Display :: Native display :: codecsize not "
                                 "usable, the stream gives it :: ") +
                  chosen->video_stream_codec_size);

    const QString request = QStringLiteral("/cgi-bin/camera?key=") + m_session_id +
                            QStringLiteral("&id=") + camera.camera_id +
                            QStringLiteral("&ztmultipart=1&zttextoverlay=1&resolution=") +
                            chosen->video_stream_id;
    const QString url =
        scheme + QStringLiteral("://") + host + QLatin1Char(':') + stream_port + request;
    debug_log(kLog + QStringLiteral("Native plugin url + ") + masked(url));

    tile->set_bandeau(true);
    tile->set_url(url);
    tile->set_plugin_id(camera.camera_id);
    tile->setup_parameters(scheme, host, stream_port.isEmpty() ? QStringLiteral("80") : stream_port,
                           server_port, request);
    // With an unknown size the call is left out altogether, so the tile is never given zeros.
    if (size_known)
        tile->setup_codecSize(width, height);
    tile->set_event_mode(false);
    tile->setup_resize(kTileSize, kTileSize);
    tile->set_ending(false);
    tile->set_textoverlay(overlay);
    tile->set_zoom(false);
    tile->set_codec(decoder_name(chosen->video_stream_codec));
    tile->set_bandeau_title(camera.camera_name);
    tile->set_video_buffer(500);
    return true;
}

// Called from get_response once m_cameras is filled and at least one place is set. It adds exactly
// one entry to m_tiles for each place, null included, so that index n stays place n.
void Bandeau_display::build_window()
{
    const QString key = strip_key();
    Settings settings;
    const int places = settings.get_bandeau_ActiveCams(key);
    const int orientation = settings.get_bandeau_orientation(key);
    const QString word = quality_word(settings.get_bandeau_qualite(key));
    const bool overlay = settings.get_bandeau_overlay(key) > 0;
    const bool motion = settings.get_bandeau_motion(key) > 0;

    // The window has no parent widget, so it does not go with the main window: it is deleted by
    // its own close or by the strip's destructor.
    auto *window = new StripWindow(this);
    window->setWindowTitle(QStringLiteral("Visualisation"));
    m_window = window;
    auto *layout =
        new QBoxLayout(orientation != 0 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    auto *central = new QWidget;
    central->setLayout(layout);
    window->setCentralWidget(central);

    m_tiles.clear();
    for (int n = 0; n < places; ++n) {
        const int id = settings.get_bandeau_camera_id(key, n);
        CameraRecord camera;
        bool found = false;
        for (const CameraRecord &record : std::as_const(m_cameras)) {
            if (record.camera_id.toInt() == id) {
                camera = record;
                found = true;
            }
        }

        QString scheme = m_server_address;
        QString rest;
        const int sep = m_server_address.indexOf(QStringLiteral("://"));
        if (sep >= 0) {
            scheme = m_server_address.left(sep);
            rest = m_server_address.mid(sep + 3);
        }
        QString host = rest;
        QString port;
        // From "cam:8443" the host is "cam" and the port "8443"; without a colon the port stays
        // empty.
        if (rest.contains(QLatin1Char(':'))) {
            host = rest.section(QLatin1Char(':'), 0, 0);
            port = rest.section(QLatin1Char(':'), 1);
        }
        // With https the stream uses the port of the server address. Otherwise it uses 79 whatever
        // the address says, and the address's own port still reaches the tile as server_port.
        const QString stream_port =
            scheme.contains(QStringLiteral("https")) ? port : QStringLiteral("79");
        debug_log(kLog + QStringLiteral("get response :: current_proto  :: ") + scheme);
        debug_log(kLog + QStringLiteral("get response :: current_adress :: ") + host);
        debug_log(kLog + QStringLiteral("get response :: current_port   :: ") + port);

        if (found && camera.camera_isconnected == 1) {
            auto *tile = new Canvas(central);
            if (setup_tile(tile, camera, overlay, word, scheme, host, stream_port, port)) {
                tile->set_bandeau(true);
                if (motion) {
                    debug_log(kLog + QStringLiteral("get response :: set motion :: ") + key);
                    tile->set_motion_only(true);
                }
                connect(tile, &Canvas::emitBandeau, this, &Bandeau_display::getBandeauClick);
                layout->addWidget(tile);
                // Started last, when the parameters, the motion setting, the click connection and
                // the layout are all in place.
                tile->go();
                m_tiles.append(tile);
            } else {
                // The tile was neither started nor put in the layout, so it can be deleted on the
                // spot. The place stays without a widget; the picture below is only for cameras
                // that are not found or not connected.
                delete tile;
                m_tiles.append(nullptr);
            }
        } else {
            auto *label = new QLabel;
            // Same size as a tile, so that a place without video takes up the same room.
            label->setFixedSize(kTileSize, kTileSize);
            label->setPixmap(QPixmap(QStringLiteral(":/imgs/novideo_err.jpg")));
            layout->addWidget(label);
            m_tiles.append(nullptr);
        }
    }
    window->setStyleSheet(QStringLiteral("background-color: #444444"));

    // The returned array is owned here and freed with delete[]. Its order is x, y, width, height,
    // as close_popup passes them to set_bandeau_geometry.
    std::unique_ptr<int[]> geometry(settings.get_bandeau_geometry(key));
    const int gx = geometry[0];
    const int gy = geometry[1];
    const int gw = geometry[2];
    const int gh = geometry[3];
    debug_log(kLog + QStringLiteral("get response :: geometry : ") + QString::number(gx) +
              QLatin1Char('x') + QString::number(gy));
    debug_log(kLog + QStringLiteral("get response :: geometry : ") + QString::number(gw) +
              QLatin1Char('x') + QString::number(gh));
    debug_log(kLog + QStringLiteral("get response :: orientation : ") +
              QString::number(orientation));
    const int length = kTileSize * places;
    // A width or height of -1 means that there is no stored size to use.
    const bool stored = gw != -1 && gh != -1;
    // The stored geometry is used only if its shape suits the orientation. A strip saved as 680 by
    // 170 is restored as a row, but after a change to a column 680 < 170 fails and the default
    // size is taken. A square suits neither.
    if (orientation == 0) {
        window->setMaximumHeight(750);
        window->setMinimumHeight(100);
        window->setMaximumWidth(length + 1600);
        window->setMinimumWidth(100);
        if (stored && gw > gh)
            window->setGeometry(gx, gy, gw, gh);
        else
            window->resize(length, 170);
    } else {
        window->setMaximumHeight(length + 1600);
        window->setMinimumHeight(100);
        window->setMaximumWidth(750);
        window->setMinimumWidth(100);
        if (stored && gw < gh)
            window->setGeometry(gx, gy, gw, gh);
        else
            window->resize(170, length);
    }

    // CustomizeWindowHint switches off the default title bar hints, so only those named here are
    // requested. The flags are set before show() because setWindowFlags hides a window that is
    // already visible.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowMaximizeButtonHint |
                            Qt::WindowCloseButtonHint;
    if (settings.get_bandeau_top(key) > 0)
        flags |= Qt::WindowStaysOnTopHint;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Covers a window that is destroyed without a close event. After an ordinary close this call
    // finds m_closed set and does nothing.
    connect(window, &QObject::destroyed, this, &Bandeau_display::close_popup);

    m_keep_alive_timer = new QTimer(this);
    m_keep_alive_timer->setInterval(kKeepAliveMs);
    connect(m_keep_alive_timer, &QTimer::timeout, this, &Bandeau_display::keep_alive_timeout);
    m_keep_alive_timer->start();
}

// The answer goes to get_response, which only logs it because the window exists.
void Bandeau_display::keep_alive_timeout()
{
    debug_log(kLog + QStringLiteral("keep alive timeout"));
    send_request(QStringLiteral("/ctrl/auth/usersession"), QString());
}

// Goes through closeEvent and so through close_popup. It does nothing before the window is built
// or after it has closed.
void Bandeau_display::close_window()
{
    if (m_window)
        m_window->close();
}

// Reached from the window's close event, from its destroyed signal and from the strip's
// destructor, whichever comes first. It saves the geometry, ends the tiles, stops the keep-alive
// and reports the close.
void Bandeau_display::close_popup()
{
    if (m_closed)
        return;
    m_closed = true;
    debug_log(kLog + QStringLiteral("Close Bandeau"));
    const QString key = strip_key();
    Settings settings;
    if (m_window) {
        const QRect frame = m_window->frameGeometry();
        const QRect content = m_window->geometry();
        settings.set_bandeau_geometry(key, frame.x(), frame.y(), content.width(), content.height());
    }
    const int places = settings.get_bandeau_ActiveCams(key);
    // The number of places is read again and may no longer be the one the window was built with,
    // so the size of the list bounds the loop as well.
    for (int n = 0; n < places && n < m_tiles.size(); ++n) {
        if (Canvas *tile = m_tiles.at(n).data()) {
            // The tile is told that it is ending before its deletion is queued; deleteLater leaves
            // the deletion itself to the event loop. Places without a tile are null and are
            // skipped.
            tile->set_ending(true);
            tile->deleteLater();
        }
    }
    m_tiles.clear();
    // Makes close_window and the destructor treat the window as gone, although at this point it
    // may still be in the middle of its close.
    m_window.clear();
    delete m_keep_alive_timer;
    m_keep_alive_timer = nullptr;
    // Sent last, so that a receiver finds the tiles, the window pointer and the timer already
    // reset.
    emit bandeau_closed();
}

// ---------------------------------------------------------------------------------------------
// Opening a camera's page

void Bandeau_display::getBandeauClick(QString id)
{
    QNetworkRequest request{QUrl(m_server_address + QStringLiteral("/view_k.php?idcam=") + id)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_manager->get(request);
    // The finished signal comes from the event loop, not from inside get(), so marking the reply
    // here is early enough for the constructor's handler to pass it over.
    reply->setProperty("bandeau_lookup", true);
    connect(reply, &QNetworkReply::finished, this, &Bandeau_display::check_url_validity);
    // The field holds the latest lookup's timer.
    delete m_lookup_timer.data();
    m_lookup_timer = new QTimer(this);
    m_lookup_timer->setSingleShot(true);
    connect(m_lookup_timer, &QTimer::timeout, this, &Bandeau_display::timeout);
    m_lookup_timer->start(kLookupTimeoutMs);
}

// Only drops the timer. The request is not aborted, and a reply that comes later is still handled
// by check_url_validity. deleteLater is used because this slot runs inside the timer's own signal.
void Bandeau_display::timeout()
{
    debug_log(kLog + QStringLiteral("timeout"));
    if (m_lookup_timer)
        m_lookup_timer->deleteLater();
    m_lookup_timer = nullptr;
}

// Compares scheme, host and effective port and ignores path and query. With an https server that
// names no port, a page on port 443 matches, while one on 8443 or one over http does not.
bool Bandeau_display::on_strip_server(const QUrl &page) const
{
    const QUrl server(m_server_address);
    const QString scheme = server.scheme().toLower();
    return page.scheme().toLower() == scheme &&
           page.host().compare(server.host(), Qt::CaseInsensitive) == 0 &&
           page.port(default_port(scheme)) == server.port(default_port(scheme));
}

void Bandeau_display::check_url_validity()
{
    // The reply is known only through sender(), so this has to run as a slot of its finished
    // signal; a direct call returns here.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (m_lookup_timer)
        m_lookup_timer->deleteLater();
    m_lookup_timer = nullptr;

    // This is the address after any redirects the manager followed, so it may differ from the one
    // that was asked for.
    const QUrl final_url = reply->url();
    debug_log(kLog + QStringLiteral("check url validity :: ") + masked(final_url.toString()));
    QString page = final_url.toString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is empty and status is 0, so a failed connection takes
    // this branch too. A page ending in "view_k.php?idcam=7" becomes
    // "main.php?section=liveview&idcam=7"; an address without that text stays as it is.
    if (status != 200) {
        debug_log(kLog + QStringLiteral("check url validity :: status ") +
                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        page.replace(QStringLiteral("view_k.php?idcam="),
                     QStringLiteral("main.php?section=liveview&idcam="));
    }
    debug_log(kLog + QStringLiteral("check url validity ::") + masked(page));
    // The page is opened with the session key: only on the strip's own server.
    if (!on_strip_server(final_url)) {
        debug_log(QStringLiteral("[WARN] Bandeau Display :: check url validity :: page not on "
                                 "the strip's server, not opened :: ") +
                  masked(page));
        // The test looks at final_url rather than the rewritten page; the rewrite touches only the
        // file name and query, so the answer holds for both.
        return;
    }

    if (m_main_window) {
        if (!m_main_window->isVisible()) {
            debug_log(kLog + QStringLiteral("check url validity :: create new window"));
            // A hidden main window is replaced by the one the maker returns, which then also
            // serves later clicks. If there is no maker or it returns null, the hidden one is
            // kept.
            if (m_window_maker) {
                if (QWidget *made = m_window_maker(this))
                    m_main_window = made;
            }
        }
        m_main_window->raise();
        // Clears only the minimized bit, so a maximized window stays maximized.
        m_main_window->setWindowState(m_main_window->windowState() & ~Qt::WindowMinimized);
    } else {
        debug_log(QStringLiteral("[WARN] Bandeau Display :: check url validity :: parent is null"));
    }
    debug_log(kLog + QStringLiteral("check url validity :: bandeau display camera "));
    // Sent even when there is no main window. The session id travels as its own argument and is
    // not added to the page address here.
    emit bandeau_display_camera(page, m_session_id);
}
