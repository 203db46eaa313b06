#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class AnalyseTools;

// Times the download of the device's test file. The transfer runs in a worker thread so that a
// stalled device never holds the GUI; the entry is written in the GUI thread. Deleting the
// tester stops a running transfer through its progress callback and waits for the worker.
class TestBandwidth : public QObject
{
    Q_OBJECT

public:
    explicit TestBandwidth(AnalyseTools *owner);
    ~TestBandwidth() override;

    void set_url(const QString &url) { m_url = url; }
    void run_test();
    bool is_busy() const { return m_busy; }

    // One transfer's figures as the entry reads them.
    struct Result
    {
        bool ok = false;
        QString error;
        double sizeBytes = 0;
        qint64 timeUs = 0;
        qint64 speedBytesPerSecond = 0;
    };
    static QString bandwidth_entry(const Result &result);

    static constexpr long kConnectTimeoutMs = 10000;
    static constexpr long kTransferTimeoutMs = 25000;
    // Tests only: shorter limits than the ones above.
    void set_limits_ms(long connectMs, long transferMs)
    {
        m_connect_timeout_ms = connectMs;
        m_transfer_timeout_ms = transferMs;
    }

signals:
    // Tests: a transfer has ended and its entry (if any) is written.
    void testFinished(bool ok);

private:
    void finish(const Result &result);

    QString m_url;
    bool m_busy = false;
    AnalyseTools *m_owner = nullptr;
    long m_connect_timeout_ms = kConnectTimeoutMs;
    long m_transfer_timeout_ms = kTransferTimeoutMs;
    // Shared with the worker: the stop request checked by libcurl's progress callback.
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_worker; // joined before the next test and on destruction (GUI thread)
};
