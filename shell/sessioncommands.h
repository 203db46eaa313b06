#pragma once

#include "shell/shell_services.h"
#include "shell/windowcommands.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>

#include <optional>

// What the session commands need from their tab widget and the application. The tab widget
// implements it; the server test is the connection subsystem's, reached through the tab widget.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    virtual int current_index() const = 0;
    virtual int count() const = 0;
    // The session values of the device view at index, none when the tab holds no device view.
    virtual std::optional<DeviceViewValues> view_at(int index) const = 0;
    // createTab(need_redirect false, null session id, ...) made current, then url loaded in it.
    // device is the new tab's device: only its pages reach the bridge, wherever url leads.
    virtual void load_in_new_tab(const QUrl &url, const QUrl &device) = 0;
    // webCreateDirectTab(false, null session id, is_vpn), then url loaded in it; device as above.
    virtual void load_in_new_direct_tab(const QUrl &url, bool is_vpn, const QUrl &device) = 0;
    // The application's main window geometry, null when there is none.
    virtual QRect main_window_geometry(bool *maximized) const = 0;
    // newMainWindow(false), setConnection(false), the geometry when not null, show, then
    // setBrowser(base, url, false, "", false).
    virtual void open_in_new_window(const QRect &geometry, const QString &base,
                                    const QUrl &url) = 0;
    // The server check of base ("/bin/ztservercheck.php", no time-out, HTTPS flag true), with
    // the built-in authority off for a first test and on for a repeat.
    virtual void start_server_test(const QString &base, const QString &url_to_open,
                                   bool repeat) = 0;
};

// Session redirect and cloning of one tab widget: a page of an existing device session reaches
// a fresh tab or window only through the device's redirect page. GUI thread only.
class SessionCommands : public QObject, public TabSessionHandler
{
    Q_OBJECT

public:
    explicit SessionCommands(SessionHost *host, QObject *parent = nullptr);

    void cloneTabinTab(int index) override;
    void cloneTabinNewWindow(int index) override;
    void openUrlInNewTab(const QUrl &url) override;
    void openCameraFromBandeau(const QUrl &url, const QString &key) override;
    void openDirectUrlInNewTab(const QUrl &url, bool is_orvane) override;

    // Answers of the server test: each opens (or reports) the pending opening of its server with
    // the connection URL the test names, and drops the older openings of that server.
    void connection_test_ok(const QString &url_server, const QString &url_connection, bool is_vpn);
    void connection_test_failed(const QString &url_server, const QString &url_connection, bool);
    void checkConnect(const QString &serveur, bool isHttps);

    int pending_openings() const { return int(m_pending.size()); }
    // Openings waiting for their server test; the oldest goes when one more is asked.
    static constexpr int kMaxPendingOpenings = 32;

    // Called with each message box just before it runs (lets a test answer it).
    static void set_box_observer(std::function<void(QDialog *)> observer);

private:
    struct Pending
    {
        QString base;
        QString url;
        bool repeated = false;
    };

    // The tab an index names (-1: the current one), none when out of range.
    std::optional<int> resolve(int index) const;
    // Takes the oldest pending opening of base.
    std::optional<Pending> take_pending(const QString &base);
    // Takes the opening of base with this URL and drops the older ones of base.
    std::optional<Pending> take_answered(const QString &base, const QString &url);

    SessionHost *m_host; // not owned; the tab widget owns the commands
    QList<Pending> m_pending;
};
