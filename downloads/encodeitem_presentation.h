#pragma once

#include "downloads/exportprogressrow.h"

#include <QPointer>
#include <QThread>

// The download-window row of an export from the recorded-video player (type "zavevari"). The
// row owns its exporter thread until the exporter's end signal. The exporter's signals error(int),
// frame_downloaded_encoded(QString, QString) and endingsignal() and its slot set_stop() are
// used when it has them. GUI thread; the exporter reports by queued signals.
class EncodeItem_Presentation : public ExportProgressRow
{
    Q_OBJECT

public:
    EncodeItem_Presentation(QObject *creator, const QString &name);
    ~EncodeItem_Presentation() override;

    void set_worker(QThread *worker) { m_worker = worker; }
    QThread *worker() const { return m_worker; }

    using ExportProgressRow::error;

public slots:
    void start_downloading_item() override;
    void stop() override;
    void frame_downloaded_encoded(const QString &current_timestamp, const QString &end_timestamp);
    void error(int code);
    void destroy_exporter();

private:
    QPointer<QThread> m_worker;
};
