// A device whose certificate is refused, reached again and again by a loop that retries it (a
// live tile, a PTZ control): real libcurl handshakes against a loopback TLS peer with a
// certificate made at test time. The refusal is logged once per change, not once per handshake.

#include "core/curl_tls.h"
#include "core/http_singleton.h"
#include "core/tls_trust.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QMutex>
#include <QSslCertificate>
#include <QtTest>

#include <curl/curl.h>

namespace {

QMutex g_mutex;
QStringList g_lines; // guarded by g_mutex

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&g_mutex);
    g_lines.append(message);
}

int refusals(const QString &host_port = QString())
{
    QMutexLocker locker(&g_mutex);
    int count = 0;
    for (const QString &line : g_lines)
        if (line.contains(QLatin1String("[WARN] TLS :: certificate refused :: ")) &&
            line.contains(host_port))
            ++count;
    return count;
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One transfer as the program's libcurl loops make it; returns libcurl's result.
CURLcode fetch(const QString &url)
{
    CURL *easy = curl_easy_init();
    const QByteArray address = url.toUtf8();
    const QByteArray host = QByteArrayLiteral("127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_tls::restrict_protocols(easy);
    curl_tls::verify_https(easy, &host);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return result;
}

QString host_port_of(const TestHttpServer &server)
{
    return QStringLiteral("127.0.0.1:%1").arg(server.port());
}

} // namespace

class tst_curl_tls : public QObject
{
    Q_OBJECT

private:
    QtMessageHandler m_previous = nullptr;

private slots:
    void initTestCase()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Http_singleton::instance()->set_log_level(1);
        m_previous = qInstallMessageHandler(capture);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(m_previous);
        tls_trust::forget_accepted();
    }

    void init()
    {
        tls_trust::forget_accepted();
        QMutexLocker locker(&g_mutex);
        g_lines.clear();
    }

    void refusedCertificateIsLoggedOncePerChange_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<int>("attempts");
        QTest::newRow("one device, 30 handshakes") << 1 << 30;
        QTest::newRow("three devices, 10 handshakes each") << 3 << 10;
    }

    void refusedCertificateIsLoggedOncePerChange()
    {
        QFETCH(int, devices);
        QFETCH(int, attempts);
        std::vector<std::unique_ptr<TestHttpServer>> peers;
        for (int d = 0; d < devices; ++d) {
            auto peer = std::make_unique<TestHttpServer>();
            peer->setTlsCertificate(CertFactory::makeSelfSigned());
            peer->route(QStringLiteral("/live"), TestReply::text("ok"));
            QVERIFY(peer->listen(true));
            peers.push_back(std::move(peer));
        }
        for (int a = 0; a < attempts; ++a)
            for (const auto &peer : peers)
                QCOMPARE(fetch(peer->url(QStringLiteral("/live")).toString()),
                         CURLE_PEER_FAILED_VERIFICATION);
        // One line per device, each with its reason and host:port.
        QCOMPARE(refusals(), devices);
        for (const auto &peer : peers) {
            QCOMPARE(refusals(host_port_of(*peer)), 1);
            QCOMPARE(peer->requestCount(), 0);
        }
    }

    // Once a handshake passes (the operator accepted the certificate) the state has changed:
    // a later refusal of the same address is logged again, once.
    void refusalAfterAPassingHandshakeIsLoggedAgain()
    {
        TestHttpServer peer;
        const TestCert first = CertFactory::makeSelfSigned();
        peer.setTlsCertificate(first);
        peer.route(QStringLiteral("/live"), TestReply::text("ok"));
        QVERIFY(peer.listen(true));
        const QString url = peer.url(QStringLiteral("/live")).toString();
        for (int a = 0; a < 5; ++a)
            QCOMPARE(fetch(url), CURLE_PEER_FAILED_VERIFICATION);
        QCOMPARE(refusals(), 1);

        const QSslCertificate accepted(first.certPem);
        tls_trust::remember_accepted(host_port_of(peer), tls_trust::fingerprint(accepted));
        QCOMPARE(fetch(url), CURLE_OK);
        QCOMPARE(refusals(), 1);

        tls_trust::forget_accepted();
        for (int a = 0; a < 5; ++a)
            QCOMPARE(fetch(url), CURLE_PEER_FAILED_VERIFICATION);
        QCOMPARE(refusals(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_curl_tls)
#include "tst_curl_tls.moc"
