#pragma once

#include <functional>

#include <QJsonObject>
#include <QObject>
#include <QRect>
#include <QString>

class JoystickPlugin;
struct DownloadOptions;
class QFileDialog;
class JoystickViewHost;
class PluginController;
class WebView;

// The object a device page reaches over the web channel as "JsInterface": the page's messages
// are dispatched by their "mesg_type", and everything the program says to the page leaves
// through signalmesg. Parent and view are the page's web view. GUI thread only.
class JsInterface : public QObject
{
    Q_OBJECT

public:
    explicit JsInterface(QObject *parent);

    void send_state_reply(const QString &type, const QString &state);
    // The screen rectangle the page's coordinates are read in; null outside a main window's tabs.
    QRect reference_rect() const;
    // The device's scheme, address and port from the view's session values.
    QString device_base_url() const;

signals:
    void signalmesg(QJsonObject message);

public slots:
    void recv_mesg_from_cpp(QJsonObject message);
    void hide_all_plugins();
    void show_all_plugins();

public:
    Q_INVOKABLE void log(QString str);
    Q_INVOKABLE void mesg(QString str);
    Q_INVOKABLE void mesg(QJsonObject str);

    // The download messages once the operator has chosen (jsinterface_downloads.cpp).
    void start_raw_video_download(const QJsonObject &message, const DownloadOptions &options);
    void start_archive_download(const QJsonObject &message, const DownloadOptions &options);

private:
    // True while the view's main frame is its device's page; a call from any other page is
    // refused (logged once per refusing spell).
    bool from_device_page(const char *what);
    PluginController *controller() const;
    void video_overlay_load(const QJsonObject &message);
    void video_overlay_unload(const QJsonObject &message);
    void video_overlay_hide(const QJsonObject &message);
    void video_overlay_show(const QJsonObject &message);
    void video_overlay_snapshot(const QJsonObject &message);
    void video_control(const QJsonObject &message);
    void ptz_control(const QJsonObject &message);
    void video_plugins_position(const QJsonObject &message);
    void get_browsers_list(const QJsonObject &message);
    void http_redirection(const QJsonObject &message);
    void active_session_windows(const QJsonObject &message);
    void set_url_to_window(const QJsonObject &message);
    void joystick_control(const QJsonObject &message);
    void external_keypad(const QJsonObject &message);
    void audio_play(const QJsonObject &message);
    void audio_stream_playing(const QJsonObject &message);
    void audio_recording(const QJsonObject &message);
    // The device base plus a page path, when the result stays on the device; else empty.
    QString device_path_url(const QString &path) const;
    JoystickPlugin *new_joystick_plugin();
    void raw_video_download(const QJsonObject &message);
    void archive_download(const QJsonObject &message);
    void ztdata_direct_download(const QJsonObject &message);
    void video_export(const QJsonObject &message);
    // The export options, asked with a modal dialog on the view; `then` runs once accepted,
    // unless the bridge has gone by then.
    void ask_download_options(std::function<void(const DownloadOptions &)> then);
    // A file dialog of the view, shown modal; `then` gets its chosen path once accepted.
    void ask_file(QFileDialog *dialog, std::function<void(const QString &)> then);
    void capability_not_built(const QString &type);

    WebView *m_view = nullptr;
    JoystickViewHost *m_joystick_host = nullptr; // child of the view
    bool m_refusal_logged = false;
};
