#pragma once

#include "ptz/nativeptzinterface.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

#include <curl/curl.h>

// One HTTP job of a PTZ driver.
struct PtzJob
{
    int typeInt = 0; // 0 GET, 1 PUT, 2 POST
    QString url;
    QByteArray data;
    QString username; // empty: no credentials
    QString password;
    QString command;     // handed back with the result
    QString contentType; // empty: the method's default
    PtzHeaders headers;
};

// The outcome of one transfer. A completed transfer is ok whatever its HTTP status.
struct PtzJobResult
{
    bool ok = false;
    QString response;
    QString error;
    int httpStatus = 0;
};

// Performs the HTTP requests of one PTZ driver, one at a time, in the driver's worker thread.
// While a job runs, at most one job waits and a newer job replaces it, so a stream of moves
// never builds a backlog. Created without a parent and moved to the worker thread, where the
// transfers run; enqueueJob and requestCancel may be called from any thread.
class PtzJobWorker : public QObject
{
    Q_OBJECT
public:
    enum class QueuePolicy { LatestWins = 0, QueueAll = 1 };
    Q_ENUM(QueuePolicy)

    // Connect and whole-transfer limits, and the largest reply body accepted.
    static constexpr long kConnectTimeoutMs = 2000;
    static constexpr long kTotalTimeoutMs = 8000;
    static constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;

    PtzJobWorker();
    ~PtzJobWorker() override;

    // Before the worker is moved to its thread.
    void set_verbose(bool verbose);

    // The request header lines of one job (for a PUT or POST; none for a GET).
    static QList<QByteArray> build_header_list(const PtzJob &job);

public slots:
    // Safe from any thread, and called from the driver's: a call queued to the worker thread
    // would wait behind the running transfer, and every move would then be sent, stale first.
    void enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                    QString command, QString contentType, PtzHeaders headers);
    void requestCancel();

signals:
    // httpStatus: the status code of the reply, whose body is response.
    void jobFinished(QString command, QString response, int httpStatus);
    void jobError(QString command, QString errorMessage);

private slots:
    void processActive();

private:
    PtzJobResult perform(const PtzJob &job);
    bool is_cancel_requested();
    static size_t append_body(char *data, size_t size, size_t count, void *user);
    static int check_cancel(void *user, qint64 dltotal, qint64 dlnow, qint64 ultotal, qint64 ulnow);

    // lock guards busy, cancel_requested, active_job and pending_job; the rest belongs to the
    // worker thread (verbose is written once, before the move).
    QMutex lock;
    bool busy = false;
    bool cancel_requested = false;
    PtzJob active_job;
    std::optional<PtzJob> pending_job;
    // Nothing selects QueueAll, so no queue is kept beside the waiting job.
    QueuePolicy policy = QueuePolicy::LatestWins;
    bool verbose = false;
    // Made by the constructor and never replaced; transfers run on it in the worker thread, and
    // requestCancel wakes its poll (curl_multi_wakeup may be called from any thread).
    CURLM *m_multi = nullptr;
};
