/*
 * Measures the process's memory and CPU use and writes them as one line to the owner's log. The
 * constructor takes the first time readings, and each log_usage() call compares new readings with
 * the stored ones and then replaces them. The CPU figure is thus an average since the previous
 * call.
 */
#include "maintenance/processusage.h"

#include "maintenance/analysetools.h"
#include "platform/process_figures.h"

// The owner is kept as a plain pointer and must outlive this object.
ProcessUsage::ProcessUsage(AnalyseTools *owner) : m_owner(owner)
{
    m_processor_count = quint32(platform::processor_count());
    m_last_system_time = platform::monotonic_time_100ns();
    platform::read_process_times(&m_last_user_time, &m_last_kernel_time);
}

// Share of the total capacity of all processors. Two seconds of CPU (20000000 units) in four
// seconds (40000000) on 4 processors give 12.5. Zero elapsed time or no processors would divide by
// zero, so they return 0.
double ProcessUsage::cpu_percent(qint64 cpuTime100ns, qint64 wallTime100ns, int processorCount)
{
    if (wallTime100ns <= 0 || processorCount <= 0 || cpuTime100ns < 0)
        return 0.0;
    return double(cpuTime100ns) / double(wallTime100ns) / double(processorCount) * 100.0;
}

QString ProcessUsage::usage_entry(qint64 residentBytes, qint64 availableBytes, qint64 totalBytes,
                                  double cpuPercent)
{
    // Resident memory keeps its fraction: 1572864 bytes print as 1.50. The other two are shifted
    // to whole units first, so their decimal is always 0.
    const double use = double(residentBytes) / 1024.0 / 1024.0;
    return QStringLiteral("[INFO] Process Usage :: Physical Memory [ USE %1 / AVAIL %2 / TOT %3 Mb ] --- CPU [ %4 % ]")
        .arg(QString::number(use, 'f', 2), QString::number(double(availableBytes >> 20), 'f', 1),
             QString::number(double(totalBytes >> 20), 'f', 1),
             QString::number(cpuPercent, 'f', 5));
}

void ProcessUsage::log_usage()
{
    const qint64 resident = std::max<qint64>(platform::read_resident_bytes(), 0);
    qint64 total = 0;
    qint64 available = 0;
    if (!platform::read_system_memory(&total, &available)) {
        total = 0;
        available = 0;
        m_owner->write_log(QStringLiteral("[INFO] Process Usage :: unknown Memory "));
    }
    const qint64 now = platform::monotonic_time_100ns();
    // Starting from the last readings makes a value that is not updated count as no CPU use.
    qint64 user = m_last_user_time;
    qint64 kernel = m_last_kernel_time;
    platform::read_process_times(&user, &kernel);
    const double cpu = cpu_percent((kernel + user) - (m_last_kernel_time + m_last_user_time),
                                   now - m_last_system_time, int(m_processor_count));
    m_last_system_time = now;
    m_last_kernel_time = kernel;
    m_last_user_time = user;
    m_owner->write_log(usage_entry(resident, available, total, cpu));
}
