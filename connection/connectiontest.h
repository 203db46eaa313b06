#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/networkaccessmanager.h"
#include <QNetworkReply>



class QTimer;

// Whether a device server can be reached and answers the device API, and how (direct or VPN,
// application protection). One urlExists() makes one request; the caller drives the fallback to
// the second API path and the repetition after a failed handshake through the signals. A new
// test replaces the previous one: only the newest request is ever reported. GUI thread only.
class ConnectionTest : public QObject
{
    Q_OBJECT

public:
    ConnectionTest();
    ~ConnectionTest() override;

    void set_urls(QString url_server, QString url_auto_connect);
    void set_use_builtin_ca(bool use) { m_useBuiltinCa = use; }
    bool is_use_builtin_ca() const { return m_useBuiltinCa; }
    void set_allow_ssl_warning_save(bool allow) { m_allowSslWarningSave = allow; }
    // The certificate saved with a favourite: expiry and SHA-256 fingerprint, both or none.
    void set_ssl_expiration_date(QString expiry) { m_registeredSslExpiry = std::move(expiry); }
    void set_ssl_fingerprint(QString sha256) { m_registeredSslFingerprint = std::move(sha256); }

    void urlExists(QString url, QString apiPath, int timeout, bool isHttps);

    // The manager of the running test (null after a time-out); for tests and diagnostics.
    NetworkAccessManager *manager() const { return m_manager; }

signals:
    void connectError(QString server, QString url, bool isHttps);
    void connectError(QString message);
    void connectTimeout(QString server, QString url, bool isHttps);
    void ssl_error(QString url, bool isHttps);
    void isConnected(QString server, QString url, bool is_vpn);
    void isConnected(QString server, QString url, bool is_vpn, QString vpn_domain,
                     bool app_protection);
    void register_ssl_warning(QString expiry);
    // Emitted just before register_ssl_warning: the fingerprint to save beside the expiry.
    void register_ssl_fingerprint(QString sha256);

private slots:
    void get_response(QNetworkReply *reply);
    void sslFail();
    void stop_timer();
    void do_register_ssl_warning(QString expiry);
    void do_register_ssl_fingerprint(QString sha256);
    void timeout();

private:
    void delete_timer();

    QTimer *m_timer = nullptr; // child of the test
    bool m_isHttps = false;
    QString m_urlToOpen;
    QString m_urlServer;
    QString m_registeredSslExpiry;
    QString m_registeredSslFingerprint;
    QPointer<NetworkAccessManager> m_manager; // owned; replaced by every test
    QPointer<QNetworkReply> m_reply;           // owned by m_manager
    bool m_useBuiltinCa = false;
    bool m_sslFailed = false;
    bool m_allowSslWarningSave = false;
};
