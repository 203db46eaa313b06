// The device request manager on the wire: headers, session cookie, proxy, disk cache, failure log.
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/networkaccessmanager.h"
#include "core/stringscrambler.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_proxy.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// Debug lines of the process, captured for the log checks.
QMutex g_log_mutex;
QStringList g_log;
QtMessageHandler g_previous_handler = nullptr;

void capture_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_log.append(message);
    }
    if (g_previous_handler)
        g_previous_handler(type, context, message);
}

QStringList take_log()
{
    QMutexLocker lock(&g_log_mutex);
    return std::exchange(g_log, {});
}

// Sends a GET and waits for its end; the reply belongs to the caller.
std::unique_ptr<QNetworkReply> fetch(QNetworkAccessManager &manager, QNetworkRequest request)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(kWaitMs))
            qWarning("request did not finish in time");
    }
    return reply;
}

std::unique_ptr<QNetworkReply> fetch(QNetworkAccessManager &manager, const QUrl &url)
{
    return fetch(manager, QNetworkRequest(url));
}

TestReply with_headers(TestReply reply, const HeaderList &headers)
{
    reply.headers += headers;
    return reply;
}

void write_proxy_settings(const QVariantMap &values)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    settings.remove(QString());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
}

} // namespace

class NetworkAccessManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        g_previous_handler = qInstallMessageHandler(capture_handler);
        Http_singleton::instance()->set_log_level(1);
        m_ca = CertFactory::makeCa(QStringLiteral("Request Test CA"));
        m_server_cert = CertFactory::makeServer(m_ca);
        QVERIFY(!m_ca.isNull() && !m_server_cert.isNull());
    }

    void cleanup()
    {
        builtin_ca::set_test_override(QByteArray());
        write_proxy_settings({});
        Http_singleton::instance()->set_kiosk(false);
        Http_singleton::instance()->set_user_path(QString());
    }

    void replacesUserAgentAndConnectionHeaders_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }

    void replacesUserAgentAndConnectionHeaders()
    {
        QFETCH(bool, tls);
        TestHttpServer server;
        server.route(QStringLiteral("/h"), TestReply::text("ok"));
        if (tls)
            server.setTlsCertificate(m_server_cert);
        QVERIFY(server.listen(tls));

        NetworkAccessManager manager;
        if (tls) {
            builtin_ca::set_test_override(m_ca.certPem);
            manager.set_use_builtin_ca(true);
        }
        QNetworkRequest request(server.url(QStringLiteral("/h")));
        request.setRawHeader("User-Agent", "caller/1.0");
        request.setRawHeader("Connection", "close");
        const auto reply = fetch(manager, request);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));

        const RecordedRequest seen = server.lastRequest();
        QCOMPARE(seen.tls, tls);
        QCOMPARE(seen.header("connection"), QByteArray("keep-alive"));
        const QString agent = QString::fromLatin1(seen.header("user-agent"));
        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("access_time (\\d{14});")).match(agent);
        QVERIFY2(time.hasMatch(), qPrintable(agent));
        QCOMPARE(agent,
                 Http_singleton::instance()->get_user_agent_at(QString(), false, time.captured(1)));
        QCOMPARE(reply->request().attribute(QNetworkRequest::HttpPipeliningAllowedAttribute),
                 QVariant(true));
        QCOMPARE(reply->request().attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
                 int(QNetworkRequest::PreferCache));
    }

    // The built-in authority alone until the operator accepted; an authority file without a
    // certificate leaves the default trust.
    void trustsBuiltinAuthorityAloneUntilAccepted()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/h"), TestReply::text("ok"));
        server.setTlsCertificate(m_server_cert);
        QVERIFY(server.listen(true));
        builtin_ca::set_test_override(m_ca.certPem);

        NetworkAccessManager manager;
        NetworkAccessManager empty_ca; // before the reply: replies are the managers' children
        manager.set_use_builtin_ca(true);
        take_log();
        auto reply = fetch(manager, server.url(QStringLiteral("/h")));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->request().sslConfiguration().caCertificates(),
                 QList<QSslCertificate>{m_ca.cert});
        QVERIFY(take_log().join('\n').contains(
            QLatin1String("[INFO] Network controller :: set SSL certificate")));

        const QList<QSslCertificate> default_ca =
            QSslConfiguration::defaultConfiguration().caCertificates();
        // Accepted before: the default trust, the certificate passing as the one accepted.
        manager.set_ssl_accepted(true);
        manager.set_accepted_certificates(
            {{QString::fromLatin1(server.hostPort()),
              NetworkAccessManager::fingerprint(m_server_cert.cert)}});
        reply = fetch(manager, server.url(QStringLiteral("/h")));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->request().sslConfiguration().caCertificates(), default_ca);

        empty_ca.set_use_builtin_ca(true);
        builtin_ca::set_test_override("not a certificate");
        take_log();
        reply = fetch(empty_ca, server.url(QStringLiteral("/h")));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(reply->request().sslConfiguration().caCertificates(), default_ca);
        QVERIFY(take_log().join('\n').contains(
            QLatin1String("[WARN] Network controller :: no certificat found")));
    }

    void capturesLastSessionCookie_data()
    {
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one header")
            << HeaderList{{"Set-Cookie", "a=1;PHPSESSID=abc;path=/"}} << QStringLiteral("abc");
        QTest::newRow("last of two headers")
            << HeaderList{{"Set-Cookie", "PHPSESSID=first; path=/"},
                          {"Set-Cookie", "PHPSESSID=second; path=/"}}
            << QStringLiteral("second");
        QTest::newRow("name without value kept whole")
            << HeaderList{{"Set-Cookie", "a=1;PHPSESSIDx"}} << QStringLiteral("PHPSESSIDx");
        QTest::newRow("no header keeps the value") << HeaderList{} << QStringLiteral("before");
    }

    void capturesLastSessionCookie()
    {
        QFETCH(HeaderList, headers);
        QFETCH(QString, expected);
        TestHttpServer server;
        server.route(QStringLiteral("/first"),
                     with_headers(TestReply::text("x"), {{"Set-Cookie", "PHPSESSID=before"}}));
        server.route(QStringLiteral("/second"), with_headers(TestReply::text("y"), headers));
        QVERIFY(server.listen());

        NetworkAccessManager manager;
        QCOMPARE(fetch(manager, server.url(QStringLiteral("/first")))->error(),
                 QNetworkReply::NoError);
        QCOMPARE(manager.get_session_id(), QStringLiteral("before"));
        QCOMPARE(fetch(manager, server.url(QStringLiteral("/second")))->error(),
                 QNetworkReply::NoError);
        QCOMPARE(manager.get_session_id(), expected);
    }

    void takesProxyFromDefaultSettings_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("proxyMode"); // -1: no proxy on the wire, else TestProxy::Mode
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<int>("expectedPort"); // -1: the test proxy's port
        QTest::addColumn<QString>("expectedPassword");

        const QString scrambled =
            StringScrambler(buildsettings::scrambler_key_settings()).encrypt_to_string("s3cret");
        QTest::newRow("type 0 is socks5")
            << QVariantMap{{"enabled", true}, {"type", 0}, {"hostName", "127.0.0.1"}}
            << int(TestProxy::Socks5) << int(QNetworkProxy::Socks5Proxy) << -1 << QString();
        QTest::newRow("type 2 is http") << QVariantMap{{"enabled", true},
                                                       {"type", 2},
                                                       {"hostName", "127.0.0.1"},
                                                       {"userName", "u"},
                                                       {"password", scrambled}}
                                        << int(TestProxy::Http) << int(QNetworkProxy::HttpProxy)
                                        << -1 << QStringLiteral("s3cret");
        QTest::newRow("http default port")
            << QVariantMap{{"enabled", true},
                           {"type", 2},
                           {"hostName", "127.0.0.1"},
                           {"password", "written in clear"}}
            << -1 << int(QNetworkProxy::HttpProxy) << 1080 << QStringLiteral("written in clear");
        QTest::newRow("not enabled") << QVariantMap{{"type", 2}, {"hostName", "127.0.0.1"}} << -1
                                     << int(QNetworkProxy::DefaultProxy) << 0 << QString();
    }

    void takesProxyFromDefaultSettings()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(int, proxyMode);
        QFETCH(int, expectedType);
        QFETCH(int, expectedPort);
        QFETCH(QString, expectedPassword);

        TestProxy proxy;
        if (proxyMode >= 0) {
            QVERIFY(proxy.listen(TestProxy::Mode(proxyMode)));
            settings.insert(QStringLiteral("port"), proxy.port());
        }
        write_proxy_settings(settings);
        NetworkAccessManager manager;
        QCOMPARE(int(manager.proxy().type()), expectedType);
        QCOMPARE(int(manager.proxy().port()), expectedPort < 0 ? int(proxy.port()) : expectedPort);
        QCOMPARE(manager.proxy().password(), expectedPassword);
        if (proxyMode < 0)
            return;

        TestHttpServer server;
        server.route(QStringLiteral("/p"), TestReply::text("via proxy"));
        QVERIFY(server.listen());
        const auto reply = fetch(manager, server.url(QStringLiteral("/p")));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("via proxy"));
        QCOMPARE(proxy.connectionCount(), 1);
        QCOMPARE(server.requestCount(QStringLiteral("/p")), 1);
    }

    void placesDiskCache_data()
    {
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<QString>("userPath");
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<QString>("expected"); // "<app>", "<user>", "<cache>" stand for folders
        QTest::newRow("program folder") << false << QString() << true << "<app>/cache";
        QTest::newRow("kiosk with user path") << true << "<user>" << true << "<user>/cache";
        QTest::newRow("kiosk without user path") << true << QString() << true << "<app>/cache";
        QTest::newRow("user path outside kiosk") << false << "<user>" << true << "<app>/cache";
        QTest::newRow("read-only program folder") << false << QString() << false << "<cache>/cache";
    }

    void placesDiskCache()
    {
        QFETCH(bool, kiosk);
        QFETCH(QString, userPath);
        QFETCH(bool, programWritable);
        QFETCH(QString, expected);

        QTemporaryDir root;
        QTemporaryFile blocker; // a folder under a plain file can never be made
        QVERIFY(root.isValid() && blocker.open());
        const QString app_dir =
            programWritable ? root.filePath(QStringLiteral("app")) : blocker.fileName() + "/app";
        const QString user = root.filePath(QStringLiteral("user"));
        userPath.replace(QStringLiteral("<user>"), user);
        expected.replace(QStringLiteral("<app>"), app_dir)
            .replace(QStringLiteral("<user>"), user)
            .replace(QStringLiteral("<cache>"),
                     QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
        QCOMPARE(NetworkAccessManager::cache_folder_for(app_dir, kiosk, userPath), expected);

        // The manager's own cache: the state object's choice and the raised size.
        Http_singleton::instance()->set_kiosk(kiosk);
        Http_singleton::instance()->set_user_path(userPath);
        NetworkAccessManager manager;
        auto *cache = qobject_cast<QNetworkDiskCache *>(manager.cache());
        QVERIFY(cache);
        QCOMPARE(cache->cacheDirectory(),
                 QDir(NetworkAccessManager::cache_folder_for(QCoreApplication::applicationDirPath(),
                                                             kiosk, userPath))
                         .absolutePath() +
                     QLatin1Char('/'));
        QCOMPARE(cache->maximumCacheSize(), qint64(1073741824));
    }

    void servesRepeatedGetFromCache()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/c"), with_headers(TestReply::text("cached body"),
                                                        {{"Cache-Control", "max-age=600"}}));
        QVERIFY(server.listen());
        NetworkAccessManager manager;
        manager.cache()->clear();
        QCOMPARE(fetch(manager, server.url(QStringLiteral("/c")))->readAll(),
                 QByteArray("cached body"));
        const auto again = fetch(manager, server.url(QStringLiteral("/c")));
        QCOMPARE(again->readAll(), QByteArray("cached body"));
        QVERIFY(again->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool());
        QCOMPARE(server.requestCount(QStringLiteral("/c")), 1);
    }

    void logsOnlyFailedRepliesMasked()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/ok"), TestReply::text("fine"));
        QVERIFY(server.listen());
        NetworkAccessManager manager;
        take_log();
        QCOMPARE(fetch(manager, server.url(QStringLiteral("/ok?key=k1")))->error(),
                 QNetworkReply::NoError);
        QVERIFY(!take_log().join('\n').contains(QLatin1String("NetworkController")));

        // A port that was just free: the connection is refused.
        const quint16 closed_port = server.port();
        server.close();
        const QUrl refused(
            QStringLiteral("http://127.0.0.1:%1/x?key=k2secret&PHPSESSID=sid9").arg(closed_port));
        QVERIFY(fetch(manager, refused)->error() != QNetworkReply::NoError);
        const QString log = take_log().join('\n');
        QVERIFY2(log.contains(QLatin1String("[ERROR] NetworkController :: requestfinished :: ")),
                 qPrintable(log));
        QVERIFY(log.contains(
            QLatin1String("[ERROR] NetworkController :: requestfinished error string :: ")));
        QVERIFY(log.contains(QLatin1String("key=***")));
        QVERIFY(!log.contains(QLatin1String("k2secret")));
        QVERIFY(!log.contains(QLatin1String("sid9")));
    }

private:
    TestCert m_ca;
    TestCert m_server_cert;
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    QCoreApplication app(argc, argv);
    NetworkAccessManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkaccessmanager.moc"
