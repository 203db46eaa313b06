#pragma once

#include "shell/shell_services.h"

#include <QObject>
#include <QString>

class ProcessUsage;
class TestBandwidth;
class QTimer;

// The analysis log of one device tab: the program's memory and CPU every 2 s and the link's
// speed to the device every 30 s, in a file of its own beside the program log. Lives in the GUI
// thread; only the bandwidth transfer runs in a worker of TestBandwidth.
class AnalyseTools : public QObject, public AnalysisTool
{
    Q_OBJECT

public:
    AnalyseTools();
    ~AnalyseTools() override;

    QString start(const QString &name) override;
    void set_bandwidth_url(const QString &url) override;
    void start_bandwidth_timer() override;
    void start_process_timer() override;
    QString log_path() const override { return m_log_path; }
    QString get_log_path() const { return m_log_path; }
    void write_log(const QString &text);
    TestBandwidth *test_bandwidth() const { return m_test_bandwidth; }

    // The analysis log of a device host: dots removed, beside the program log (or in the user
    // path in kiosk mode).
    static QString log_path_for(const QString &name);

public slots:
    void process_timer_finished();
    void bandwidth_timer_finished();

private:
    ProcessUsage *m_process_usage = nullptr;
    TestBandwidth *m_test_bandwidth = nullptr;
    QTimer *m_process_timer = nullptr;
    QTimer *m_bandwidth_timer = nullptr;
    QString m_log_path;
};
