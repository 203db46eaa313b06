#pragma once

#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>

class NetworkAccessManager;
class QMessageBox;
class QNetworkReply;
class QWidget;
class UserWorkspace;
class WorkspaceHost;

// Saves the layout of the open main windows on a device and restores it from the list a device
// page offers. A QThread by descent only: it is never started and lives in the GUI thread, where
// the reply of a save reaches it.
class UserWorkspace_utility : public QThread
{
    Q_OBJECT

public:
    static constexpr int kReturnCodeUnknown = -10;

    // The server of the tab concerned.
    UserWorkspace_utility(const QString &scheme, const QString &host, const QString &port,
                          QObject *parent = nullptr);
    ~UserWorkspace_utility() override;

    // Collects the workspace from the host's windows and posts it; the answer comes later.
    void save_user_workspace(const QString &key, const QString &computer_id,
                             const QString &terminal);
    void send_save_request(const QString &key, const QString &computer_id, const QString &terminal,
                           const QString &workspace_json);
    // Asks the operator and reopens the saved windows; returns when done or declined.
    void restore_user_workspace(QWidget *caller, const QString &text);

    QString base_url() const { return m_base_url; }

    // The windows of the host as a workspace to save (the caller owns it).
    UserWorkspace *collect_workspace(const WorkspaceHost &host) const;

    // Whether a tab URL is on the server of base: same scheme and host, and the same port
    // unless base is on 443 or 80.
    static bool is_same_server(const QUrl &base, const QUrl &tab);
    // The form body of a save; values are sent raw except that "&", "+", "%" and "#" are
    // percent-encoded, so a value can never add or cut a form field.
    static QByteArray save_body(const QString &key, const QString &computer_id,
                                const QString &terminal, const QString &workspace_json);

    // Called with each message box just before it runs modally (lets a test answer it).
    static void set_box_observer(std::function<void(QMessageBox *)> observer);

protected:
    void run() override {}

private slots:
    void get_response(QNetworkReply *reply);

private:
    QString m_base_url;
    QString m_scheme;
    QString m_host;
    QString m_port;
    NetworkAccessManager *m_manager = nullptr; // of the pending save, owned
    QNetworkReply *m_reply = nullptr;          // belongs to m_manager
    QString m_key;
    QString m_computer_id;
    QString m_terminal;
    QString m_workspace_json;
};
