#pragma once

#include <QObject>
#include <QString>

class AnalyseTools;

// One memory and CPU sample of the program per call, written to the owner's analysis log.
class ProcessUsage : public QObject
{
    Q_OBJECT

public:
    explicit ProcessUsage(AnalyseTools *owner);
    void log_usage();

    // The sample's texts, from its figures (CPU share over a monotonic interval; 0 for none).
    static double cpu_percent(qint64 cpuTime100ns, qint64 wallTime100ns, int processorCount);
    static QString usage_entry(qint64 residentBytes, qint64 availableBytes, qint64 totalBytes,
                               double cpuPercent);

private:
    qint64 m_last_system_time = 0;
    qint64 m_last_kernel_time = 0;
    qint64 m_last_user_time = 0;
    quint32 m_processor_count = 1;
    AnalyseTools *m_owner = nullptr;
};
