#pragma once

#include "downloads/exportprogressrow.h"
#include "downloads/ztdownload_encode_data.h"

#include <QPointer>

// The download-window row of a device-side export (type "encode"), and the window's success and
// failure rows of such exports. The worker is not owned by the row: the window ends it, or
// hands it to the failure row and to the row of a new attempt. GUI thread; the worker reports
// by queued signals.
class DownloadEncodeItem_Presentation : public ExportProgressRow
{
    Q_OBJECT

public:
    DownloadEncodeItem_Presentation(QObject *creator, const QString &name);
    ~DownloadEncodeItem_Presentation() override;

    void set_worker(ZTDownload_encode_data *worker) { m_worker = worker; }
    ZTDownload_encode_data *worker() const { return m_worker; }
    // Hands the worker over: the row forgets it.
    ZTDownload_encode_data *take_worker();

    using ExportProgressRow::error;

public slots:
    void start_downloading_item() override;
    void stop() override;
    void frame_downloaded_encoded(const QString &current_timestamp, const QString &end_timestamp);
    void error(int code);
    void generic_message(const QString &message);
    void stop_button();

private:
    void start_worker();

    QPointer<ZTDownload_encode_data> m_worker;
};
