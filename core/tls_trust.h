#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <openssl/types.h>

class QNetworkReply;

// The one place that decides which certificates an HTTPS transfer trusts, Qt or libcurl:
//  - the trusted set: the system store plus the built-in authority, parsed once per process;
//  - the certificates the operator accepted during this run (host:port and SHA-256 fingerprint),
//    in a prompt of a connection test, in a device tab, or saved with a favourite;
//  - the check a road applies to a reply's certificate errors or in a libcurl verify callback.
// Roads to a device (Scope::Device) take the accepted certificates and the maker
// device-certificate rule; roads to the vendor's servers (Scope::Vendor) the trusted set only.
// Any thread may call these.
namespace tls_trust {

enum class Scope { Device, Vendor };

// The trusted set. The system store is read on the first call only; the built-in authority is
// parsed again only when a test replaced it (builtin_ca::set_test_override).
QList<QSslCertificate> trusted_set();
// A default configuration that verifies the peer against trusted_set(); shared, not rebuilt.
QSslConfiguration configuration();
// PEM of trusted_set(), for FFmpeg's one CA file.
QByteArray trusted_pem();
// Times the system store was read in this process (1 after the first request).
int system_store_loads();
// Reads the trusted set on the global thread pool, so that the first https request of the run
// does not pay for it on the GUI thread.
void load_in_background();

// "host:port" of a URL, the scheme's default port when it names none.
QString host_port(const QUrl &url);
// SHA-256 of a certificate, lower-case hexadecimal; empty for a null one.
QString fingerprint(const QSslCertificate &certificate);

// The operator accepted this certificate for this server (a prompt, a tab, a saved favourite).
void remember_accepted(const QString &host_port, const QString &sha256);
// The same with the certificate itself, which is kept for the road that takes certificates only.
void remember_accepted(const QString &host_port, const QSslCertificate &certificate);
// PEM of the self-signed certificates accepted this run for host_port whose certificate is known
// (see remember_accepted; a road that meets an accepted certificate makes it known too), for
// FFmpeg's one CA file: such a certificate is its own authority. Empty when there is none.
QByteArray accepted_authority_pem(const QString &host_port);
bool is_accepted(const QString &host_port, const QString &sha256);
// Tests only: forgets every acceptance of the run.
void forget_accepted();

// For a reply's sslErrors: ignores the errors when the road may go on (an accepted certificate
// for the reply's host:port, or a maker device certificate; device roads only). Otherwise logs
// "[WARN] <component> :: certificate refused :: <errors> :: <masked url>" and leaves the reply
// to fail with its TLS error. Returns true when the reply goes on.
bool check_reply(QNetworkReply *reply, const QList<QSslError> &errors, Scope scope,
                 const QString &component);

// For a libcurl verify callback that failed the usual verdict: true when the leaf is accepted for
// host_port (device transfers).
bool is_accepted_leaf(X509 *leaf, const QString &host_port);

} // namespace tls_trust

// A Qt manager for one road: its https requests carry tls_trust::configuration() and its
// certificate errors go through tls_trust::check_reply. Lives in the thread that made it.
class TrustedNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    TrustedNetworkManager(tls_trust::Scope scope, QString component, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoing_data) override;

private:
    tls_trust::Scope m_scope;
    QString m_component; // log word of the road
};
