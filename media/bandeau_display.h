#pragma once

#include "core/camerarecord.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class Canvas;
class NetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

// The camera strip: a top-level window of small live tiles of chosen cameras of one device
// server, configured per server and user in the settings store. A double click on a tile looks up
// the camera's page and asks the main window to open it; a keep-alive request every 15 minutes
// holds the device session. GUI thread only.
class Bandeau_display : public QObject
{
    Q_OBJECT

public:
    // What the strip needs above it: a new visible main window with its connection page, whose
    // bandeau_display_camera slot the maker has connected to this strip's signal (and the old
    // window's link dropped). Null when none can be made.
    using WindowMaker = std::function<QWidget *(Bandeau_display *)>;

    static constexpr int kTileSize = 160;
    static constexpr int kKeepAliveMs = 900000;
    static constexpr int kLookupTimeoutMs = 15000;

    Bandeau_display(const QString &session_id, const QString &user_login,
                    const QString &server_address, QWidget *main_window,
                    WindowMaker window_maker = {});
    ~Bandeau_display() override;

    bool has_window() const { return !m_window.isNull(); }
    void close_window();
    void send_request(const QString &path, const QString &extra);

    // The strip key of the settings: server address "-" user login.
    QString strip_key() const { return m_server_address + QLatin1Char('-') + m_user_login; }
    // "WAN", "MOBILE", "LAN" for 1, 2, 3; empty otherwise.
    static QString quality_word(int quality);
    // "mjpeg", "libx264", "hevc", "mpeg4" for the device's codec names; empty otherwise.
    static QString decoder_name(const QString &codec);
    // The stream id the quality word asks for: the last profile with that id, its stream id
    // without "proxy" and "video".
    static QString wanted_stream_id(const CameraRecord &camera, const QString &quality_word);
    // Sets the tile up for the camera; false when the camera has no stream to show.
    bool setup_tile(Canvas *tile, const CameraRecord &camera, bool overlay,
                    const QString &quality_word, const QString &scheme, const QString &host,
                    const QString &stream_port, const QString &server_port) const;

    // For tests and the application.
    QMainWindow *window() const { return m_window.data(); }
    QList<Canvas *> tiles() const;
    QList<CameraRecord> camera_list() const { return m_cameras; }
    QTimer *keep_alive_timer() const { return m_keep_alive_timer; }
    QWidget *main_window() const { return m_main_window.data(); }

signals:
    void bandeau_display_camera(QString url, QString key);
    void bandeau_closed();

public slots:
    void get_response(QNetworkReply *reply);
    void getBandeauClick(QString id);
    void close_popup();
    void check_url_validity();
    void timeout();
    void keep_alive_timeout();

private:
    class StripWindow;
    void build_window();
    QString masked(QString text) const;
    bool on_strip_server(const QUrl &page) const;

    QList<CameraRecord> m_cameras;
    QString m_user_login;
    QString m_session_id;
    QString m_server_address;
    QPointer<QMainWindow> m_window;
    QPointer<QWidget> m_main_window;
    QPointer<QTimer> m_lookup_timer;
    QTimer *m_keep_alive_timer = nullptr;
    // The tiles are the window's children: guarded, since the window may go first.
    QList<QPointer<Canvas>> m_tiles;
    NetworkAccessManager *m_manager = nullptr;
    WindowMaker m_window_maker;
    bool m_closed = false;
};
