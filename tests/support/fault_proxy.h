#pragma once

// A device that goes away and comes back, as a plain TCP forwarder on 127.0.0.1, port 0, in
// front of another loopback server (usually a TestHttpServer streaming parts).
//
//   FaultProxy proxy(server.port());
//   QVERIFY(proxy.listen());
//   ... the reader connects to proxy.port() ...
//   proxy.setRefusing(true);   // every open connection is cut, new ones are reset at once
//   QTRY_VERIFY_WITH_TIMEOUT(proxy.refusedCount() >= 1, 5000);
//   proxy.setRefusing(false);  // forwarded again
//   proxy.cutAll();            // cut what is open now
//   proxy.cutMidPart();        // cut each open one halfway through the next block it forwards
//
// A refused connection is accepted and reset (linger 0), so each attempt is counted. Runs on
// its own thread like TestHttpServer; everything public is safe to call from the test thread.

#include <QObject>

#include <atomic>
#include <memory>

class QThread;
class FaultProxyWorker;

class FaultProxy : public QObject
{
    Q_OBJECT
public:
    explicit FaultProxy(quint16 upstreamPort, QObject *parent = nullptr);
    ~FaultProxy() override;

    bool listen();
    void close();
    quint16 port() const { return m_port; }

    // While refusing, open connections are cut and new ones reset at once.
    void setRefusing(bool refusing);
    bool isRefusing() const;
    // Cuts every forwarded connection open now.
    void cutAll();
    // Cuts every forwarded connection open now in the middle of the next block it forwards
    // (half a stream part, for a live stream).
    void cutMidPart();

    struct Counters
    {
        std::atomic<int> attempts{0};  // connections accepted, refused ones included
        std::atomic<int> refused{0};   // reset at once
        std::atomic<int> forwarded{0}; // connected to the upstream server
        std::atomic<int> open{0};      // forwarded and still open
        std::atomic<int> cut{0};       // forwarded ones cut by setRefusing or cutAll
        std::atomic<bool> refusing{false};
    };
    int attemptCount() const { return m_counters->attempts.load(); }
    int refusedCount() const { return m_counters->refused.load(); }
    int forwardedCount() const { return m_counters->forwarded.load(); }
    int openCount() const { return m_counters->open.load(); }
    int cutCount() const { return m_counters->cut.load(); }

private:
    std::shared_ptr<Counters> m_counters;
    QThread *m_thread = nullptr;
    FaultProxyWorker *m_worker = nullptr;
    quint16 m_upstream_port = 0;
    quint16 m_port = 0;
};
