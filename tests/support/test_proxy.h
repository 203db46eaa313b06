#pragma once

// Small forwarding proxy on 127.0.0.1, port 0, that counts what goes through it.
//
//   TestProxy proxy;
//   proxy.setCredentials("user", "secret");         // optional
//   QVERIFY(proxy.listen(TestProxy::Http));         // or TestProxy::Socks5
//   client.setProxy(proxy.url());                   // "http://127.0.0.1:<port>"
//   ... fetch server.url("/x") ...
//   QTRY_COMPARE_WITH_TIMEOUT(proxy.connectionCount(), 1, 5000);
//   QCOMPARE(proxy.targets().first(), server.hostPort());
//
// Http mode takes CONNECT host:port (tunnel) and absolute-URI requests (forwarded in origin
// form). Socks5 mode takes CONNECT, without login or with user/password when credentials are
// set. A wrong login is refused (407 / SOCKS failure). Targets must be loopback
// ("127.0.0.1", "::1", "localhost"); others are refused. Runs on its own thread like
// TestHttpServer.

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class TestProxyWorker;

class TestProxy : public QObject
{
    Q_OBJECT
public:
    enum Mode { Http, Socks5 };

    explicit TestProxy(QObject *parent = nullptr);
    ~TestProxy() override;

    // Before listen(): clients must log in (HTTP Basic / SOCKS5 user-password); empty: no login.
    void setCredentials(const QByteArray &user, const QByteArray &password);
    bool listen(Mode mode = Http);
    void close();
    Mode mode() const { return m_mode; }
    quint16 port() const { return m_port; }
    QString url() const;                // "http://127.0.0.1:<port>" / "socks5://127.0.0.1:<port>"
    QNetworkProxy networkProxy() const; // the same, for Qt clients

    int connectionCount() const;       // client connections accepted
    int refusedCount() const;          // requests refused (not loopback, bad syntax, no upstream)
    QList<QByteArray> targets() const; // "host:port" of each forwarded connection
    QList<QByteArray> requestHeads() const; // Http mode: the first request head of each connection
    void reset();                           // counters and records back to zero

signals:
    void connectionAccepted(); // queued to the test thread

private:
    friend class TestProxyWorker;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    TestProxyWorker *m_worker = nullptr;
    Mode m_mode = Http;
    QByteArray m_user;
    QByteArray m_password;
    quint16 m_port = 0;
};
