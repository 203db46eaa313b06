#pragma once

#include <QByteArray>
#include <QtGlobal>

// Process and system figures for the analysis log, from /proc on Linux. The parsers are pure
// functions over the file texts; the readers are thin calls around them. Any thread may call.
namespace platform {

// Logical processors online; at least 1.
int processor_count();

// A monotonic clock in 100-ns units: intervals between two readings never go negative.
qint64 monotonic_time_100ns();

// User and kernel CPU time of a process from the text of /proc/<pid>/stat, in 100-ns units
// (ticksPerSecond: sysconf(_SC_CLK_TCK)). False when the text has no such fields.
bool parse_process_times(const QByteArray &statText, long ticksPerSecond, qint64 *user100ns,
                         qint64 *kernel100ns);
// Resident size in bytes ("VmRSS" of /proc/<pid>/status); -1 when absent.
qint64 parse_resident_bytes(const QByteArray &statusText);
// "MemTotal" and "MemAvailable" of /proc/meminfo in bytes; false when either is absent.
bool parse_system_memory(const QByteArray &meminfoText, qint64 *totalBytes,
                         qint64 *availableBytes);

// The same figures of this process and machine, read now.
bool read_process_times(qint64 *user100ns, qint64 *kernel100ns);
qint64 read_resident_bytes();
bool read_system_memory(qint64 *totalBytes, qint64 *availableBytes);

} // namespace platform
