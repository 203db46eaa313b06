/*
 * Turns the three fields of the form into a URL and has ConnectionTest probe it, first on one API
 * path and then, if that gives no connection, on a second. goConnect() rewires the signals of the
 * one long-lived test object at the start of each attempt, and those signals drive the later
 * steps. A failed handshake leads to checkConnect(), a failed first path to
 * checkZtapictrlConnect(). The outcome leaves as server_connection() or as error(), with the text
 * readable through error_text().
 */
#include "connection/connect.h"

#include "connection/connectiontest.h"
#include "core/debug_log.h"
#include "core/masking.h"

namespace {

const QString kServerCheckPath = QStringLiteral("/bin/ztservercheck.php");
const QString kApiPath = QStringLiteral("/cgi-bin/ztapictrl");
constexpr int kProbeTimeoutMs = 15000;

} // namespace

Connect::Connect(QObject *parent) : QObject(parent), m_test(new ConnectionTest())
{
    m_test->set_allow_ssl_warning_save(false);
}

Connect::~Connect()
{
    delete m_test;
}

QString Connect::clean_address(QString address)
{
    address.remove(QLatin1Char(' '));
    // A typed scheme would be doubled in front of the one the form adds.
    for (const QLatin1String prefix : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (address.startsWith(prefix, Qt::CaseInsensitive)) {
            address.remove(0, prefix.size());
            break;
        }
    }
    return address;
}

void Connect::goConnect(QString serveur, QString port, bool isHttps)
{
    debug_log("[INFO] Connect :: goConnect");
    // The test object outlives the attempt. Without this, a second attempt would connect
    // everything twice, and the errorsignal() connection left by an earlier fallback would report
    // an error before the second path was tried.
    disconnect(m_test, nullptr, this, nullptr);
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
            &Connect::checkZtapictrlConnect);
    connect(m_test, &ConnectionTest::ssl_error, this, &Connect::checkConnect);
    connect(m_test, &ConnectionTest::connectTimeout, this, qOverload<>(&Connect::errorsignal));
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::isConnected), this,
            qOverload<QString, QString, bool>(&Connect::post));
    connect(m_test, qOverload<QString, QString, bool, QString, bool>(&ConnectionTest::isConnected),
            this, qOverload<QString, QString, bool, QString, bool>(&Connect::post));
    connect(m_test, qOverload<QString>(&ConnectionTest::connectError), this,
            qOverload<QString>(&Connect::errorsignal));

    m_server = clean_address(serveur);
    m_port = port;
    m_isHttps = isHttps;
    m_errorText.clear();
    m_sslRepeated = false;

    const QString url = (isHttps ? QStringLiteral("https://") : QStringLiteral("http://")) +
                        m_server + QLatin1Char(':') + m_port;
    // An earlier attempt may have left this on, because ConnectionTest sets it after a failed
    // handshake.
    m_test->set_use_builtin_ca(false);
    probe(url, isHttps);
}

void Connect::probe(const QString &url, bool isHttps)
{
    debug_log(QStringLiteral("[INFO] Connect :: Check Connect ") + mask_secrets(url));
    // The signals of the test carry these stored strings and not the argument of urlExists(), so
    // they have to be set first.
    m_test->set_urls(url, url);
    m_test->urlExists(url, kServerCheckPath, kProbeTimeoutMs, isHttps);
}

void Connect::checkConnect(QString url, bool isHttps)
{
    // A handshake that fails again without a certificate question ends the attempt.
    if (m_sslRepeated) {
        debug_log(QStringLiteral("[WARN] Connect :: Check Connect :: secure connection failed "
                                 "again :: ") +
                  mask_secrets(url));
        errorsignal(QStringLiteral("Echec de connexion sécurisée"));
        return;
    }
    // The repetition differs from the first try: ConnectionTest has switched to the built-in CA
    // before emitting ssl_error. It begins again at the first path.
    m_sslRepeated = true;
    probe(url, isHttps);
}

void Connect::checkZtapictrlConnect(QString server, QString url, bool isHttps)
{
    // From here on a failure is final. If this connection stayed, a failure of the second path
    // would come back here and probe it again without end.
    disconnect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
               &Connect::checkZtapictrlConnect);
    m_test->set_urls(server, url);
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
            qOverload<>(&Connect::errorsignal), Qt::UniqueConnection);
    m_test->urlExists(server, kApiPath, kProbeTimeoutMs, isHttps);
}

void Connect::post(QString server, QString url, bool is_vpn, QString vpn_domain,
                   bool app_protection)
{
    if (vpn_domain.isEmpty())
        emit server_connection(server, url, is_vpn);
    else
        emit server_connection(server, url, is_vpn, vpn_domain, app_protection);
}

void Connect::post(QString server, QString url, bool is_vpn)
{
    emit server_connection(server, url, is_vpn);
}

void Connect::errorsignal()
{
    m_errorText = QStringLiteral("Serveur injoignable, connexion impossible.");
    emit error();
}

void Connect::errorsignal(QString message)
{
    // The text is set before the signal, so that a slot of error() can already read it through
    // error_text().
    m_errorText = message;
    emit error();
}
