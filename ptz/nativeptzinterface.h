#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class QThread;
class PtzJobWorker;

// Extra HTTP headers of one PTZ job: (name, value) pairs, sent in list order.
using PtzHeaders = QList<QPair<QString, QString>>;

// Base of every native PTZ driver. A driver lives in the thread that created it (the GUI
// thread): its operations, result handlers and signals run there; only the HTTP transfers run
// in its worker thread. Created without a parent; its creator owns and deletes it.
//
// Status codes on the signals: 1 success (or the response parser's value), -1 transport failure,
// -2 a failure for the operator (status_message).
class NativePTZInterface : public QObject
{
    Q_OBJECT
public:
    NativePTZInterface(const QString &proto, const QString &ip, const QString &port,
                       const QString &user, const QString &password, const QString &speed_ratio,
                       const QString &zoomspeed_ratio, const QString &channel, bool probe_at_start,
                       bool verbose);
    ~NativePTZInterface() override;

    bool is_enabled() const;
    bool is_ptz_available() const;
    // The tile and the joystick clear it when the camera reports no PTZ or cannot be reached.
    void set_ptz_available(bool available);

    // HTTP status of the reply being reported (0 for a transport failure); valid while
    // send_request_finished_ex is emitted, for drivers that read the replies themselves.
    int last_http_status() const;

    // True for the command words of start-up probes ("Probe..." in any letter case), whose
    // failures are only logged.
    static bool is_probe_command(const QString &command);

public slots:
    // 1: sent, kept for later or nothing to send; -1: refused.
    virtual int do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width,
                       int height, int channel, int extra1, int extra2) = 0;
    // Comma-separated capability words, shown to the page.
    virtual QString capabilities() = 0;
    virtual bool hasResponseParser();
    // The default classifier: empty, "NG..." or an error word gives -2 with a fault text.
    virtual int parseResponse(QString command, QString response, QString *fault);

signals:
    void send_request_finished(int status);
    void status_message(int status, QString command, QString fault, QString driver);
    void send_request_finished_ex(int status, QString command, QString response);

protected:
    void enqueue_get(const QString &url);
    void enqueue_put(const QString &url, const QByteArray &body, const QString &content_type,
                     const PtzHeaders &headers);
    void enqueue_post(const QString &url, const QByteArray &body, const QString &content_type,
                      const PtzHeaders &headers);

    // Drivers that read no reply themselves report an HTTP status of 400 or more as -2 with the
    // fault "HTTP <code>", so that wrong credentials reach the operator.
    virtual bool http_error_is_failure() const;

    // Read and written in the driver's thread only.
    QString proto;
    QString ip;
    QString port;
    QString user;
    QString password;
    QString speed_ratio;
    QString zoomspeed_ratio;
    QString channel;
    QString driver_name;
    QString current_command = QStringLiteral("default");
    bool enabled = true;
    bool ptz_available = true;
    bool idle = true;
    bool verbose = false;

private:
    void start_worker();
    void enqueue(int type, const QString &url, const QByteArray &body, const QString &content_type,
                 const PtzHeaders &headers);
    void on_job_finished(const QString &command, const QString &response, int http_status);
    void on_job_error(const QString &command, const QString &errorMessage);
    void on_thread_finished();

    // The thread is a child of the driver until destruction; the worker lives in that thread
    // and is deleted when the thread finishes.
    QThread *worker_thread = nullptr;
    QPointer<PtzJobWorker> worker;
    int m_last_http_status = 0;
};
