/*
 * Reads clocks, the processor count and memory figures from the system and converts them to bytes
 * and 100-ns units. Each /proc reader fetches a whole file as text and hands it to its parser. A
 * file that cannot be opened becomes an empty text, which the parsers report as a missing figure,
 * so read and parse failures look alike to the caller.
 */
#include "platform/process_figures.h"

#include <QFile>
#include <QList>

#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// /proc files report a size of 0, so they are read to their end.
QByteArray read_proc_file(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The number in kB of a "Name:   1234 kB" line; -1 when the line is absent.
qint64 kib_field(const QByteArray &text, const QByteArray &name)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(at, end - at);
        // The colon must follow the name directly, so a longer field name that merely begins with
        // it is passed over.
        if (line.startsWith(name) && line.size() > name.size() && line.at(name.size()) == ':') {
            bool ok = false;
            // For "VmRSS:   1234 kB" the rest after the colon trims to "1234 kB", and its first
            // word gives 1234.
            const qint64 value =
                line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok && value >= 0 ? value : -1;
        }
        at = end + 1;
    }
    return -1;
}

} // namespace

int processor_count()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

qint64 monotonic_time_100ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One second is 10000000 units, so 2 s and 500 ns read as 20000005.
    return qint64(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

// The outputs are written only on success. With 100 ticks per second, 250 ticks of user time
// become 250 * 10000000 / 100 = 25000000 units, or 2.5 seconds.
bool parse_process_times(const QByteArray &statText, long ticksPerSecond, qint64 *user100ns,
                         qint64 *kernel100ns)
{
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const qsizetype close = statText.lastIndexOf(')');
    if (close < 0 || ticksPerSecond <= 0)
        return false;
    // simplified() drops the blank after the parenthesis, which would otherwise yield an empty
    // first field and shift the indexes.
    const QList<QByteArray> fields = statText.mid(close + 1).simplified().split(' ');
    // After the name: state(3) ... utime(14) stime(15), so indexes 11 and 12 here.
    if (fields.size() < 13)
        return false;
    bool okUser = false;
    bool okKernel = false;
    const qint64 user = fields.at(11).toLongLong(&okUser);
    const qint64 kernel = fields.at(12).toLongLong(&okKernel);
    if (!okUser || !okKernel || user < 0 || kernel < 0)
        return false;
    *user100ns = user * 10000000 / ticksPerSecond;
    *kernel100ns = kernel * 10000000 / ticksPerSecond;
    return true;
}

qint64 parse_resident_bytes(const QByteArray &statusText)
{
    const qint64 kib = kib_field(statusText, "VmRSS");
    return kib < 0 ? -1 : kib * 1024;
}

bool parse_system_memory(const QByteArray &meminfoText, qint64 *totalBytes,
                         qint64 *availableBytes)
{
    const qint64 total = kib_field(meminfoText, "MemTotal");
    const qint64 available = kib_field(meminfoText, "MemAvailable");
    if (total < 0 || available < 0)
        return false;
    *totalBytes = total * 1024;
    *availableBytes = available * 1024;
    return true;
}

bool read_process_times(qint64 *user100ns, qint64 *kernel100ns)
{
    return parse_process_times(read_proc_file("/proc/self/stat"), sysconf(_SC_CLK_TCK), user100ns,
                               kernel100ns);
}

qint64 read_resident_bytes()
{
    return parse_resident_bytes(read_proc_file("/proc/self/status"));
}

bool read_system_memory(qint64 *totalBytes, qint64 *availableBytes)
{
    return parse_system_memory(read_proc_file("/proc/meminfo"), totalBytes, availableBytes);
}

} // namespace platform
