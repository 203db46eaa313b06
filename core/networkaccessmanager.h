#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QString>

#include <functional>

class QAuthenticator;
class QMessageBox;
class QNetworkDiskCache;
class QNetworkProxy;
class QNetworkReply;
class QWidget;

// One certificate the operator accepted: the server it was met on and its SHA-256 fingerprint.
struct AcceptedCertificate
{
    QString host_port; // "host:port", the port of the URL or the scheme's default
    QString sha256;    // 64 lower-case hexadecimal characters
    friend bool operator==(const AcceptedCertificate &, const AcceptedCertificate &) = default;
};

// The manager of the device requests made with Qt networking: fixed headers, proxy from the group
// "proxy" of Qt's default settings object, a disk cache, session-cookie capture, optional trust in
// the built-in authority alone, and the certificate-error policy with its prompt. One per task or
// window; it and its slots live in the thread that made it.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    static constexpr qint64 kCacheMaxBytes = 1073741824;

    explicit NetworkAccessManager(QObject *parent = nullptr);

    // Set by callers before posting: the recorder said this link is a VPN exception. It enters the
    // User-Agent's access key together with the VPN domain (no change while that is empty).
    bool is_vpn_exception = false;

    void set_use_builtin_ca(bool use) { m_use_builtin_ca = use; }
    bool is_use_builtin_ca() const { return m_use_builtin_ca; }
    // Requests made once set keep Qt's default trust; certificates pass only by
    // accepted_certificates().
    void set_ssl_accepted(bool accepted) { m_ssl_accepted = accepted; }
    bool is_ssl_accepted() const { return m_ssl_accepted; }
    void set_allow_save_ssl_warning(bool allow) { m_allow_save = allow; }
    // For owners acting for a device tab (the downloads): a certificate the operator accepted
    // for the server anywhere in the run passes too (tls_trust.h).
    void set_trust_run_accepted(bool trust) { m_trust_run_accepted = trust; }
    // The saved acceptance of a favourite: a certificate passes silently only when both match.
    void set_registered_ssl_expiration(const QString &expiry) { m_registered_expiration = expiry; }
    void set_registered_ssl_fingerprint(const QString &sha256)
    {
        m_registered_fingerprint = sha256;
    }

    // Certificates accepted in the prompt; the connection test copies them to its next manager.
    QList<AcceptedCertificate> accepted_certificates() const { return m_accepted; }
    void set_accepted_certificates(const QList<AcceptedCertificate> &accepted)
    {
        m_accepted = accepted;
    }
    // Fingerprint handed out with the last register_ssl_warning (empty before).
    QString saved_ssl_fingerprint() const { return m_saved_fingerprint; }

    QString get_session_id() const { return m_session_id; }

    // The cache folder: the user path + "/cache" in kiosk mode with a user path, else the program
    // folder + "/cache" when it can be written, else the per-user cache location.
    static QString cache_folder();
    static QString cache_folder_for(const QString &application_dir, bool kiosk,
                                    const QString &user_path);

    // "yyyyMMddhhmmss" of the certificate's expiry (UTC); empty for a null certificate.
    static QString expiry_text(const QSslCertificate &certificate);
    // SHA-256 in lower-case hexadecimal; empty for a null certificate.
    static QString fingerprint(const QSslCertificate &certificate);

    // Parent of the prompt: the application's current main window. The application layer sets it.
    static void set_prompt_parent_provider(std::function<QWidget *()> provider);
    // Called with each prompt just before it runs (lets a test answer it).
    static void set_prompt_observer(std::function<void(QMessageBox *)> observer);

public slots:
    void loadSettings();
    void requestFinished(QNetworkReply *reply);
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void update();

signals:
    void ssl_error();
    void ssl_fail();
    void stop_timer();
    void register_ssl_warning(QString expiry);
    // Emitted just before register_ssl_warning with the fingerprint saved beside the expiry.
    void register_ssl_fingerprint(QString sha256);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoing_data) override;

private:
    // Lives as long as the manager; all members belong to the manager's thread.
    QNetworkDiskCache *m_disk_cache = nullptr;
    QString m_session_id;
    bool m_use_builtin_ca = false;
    bool m_ssl_accepted = false;
    bool m_allow_save = false;
    bool m_trust_run_accepted = false;
    QString m_registered_expiration;
    QString m_registered_fingerprint;
    QString m_saved_fingerprint;
    QList<AcceptedCertificate> m_accepted;
};
