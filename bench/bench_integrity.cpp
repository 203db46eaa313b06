// Integrity check of a day folder: one large file and many 1 MiB files, hashed by the check and,
// in the same run, by the sha256sum program over the same files (page cache warm for both).
// Prints MB/s of each, their ratio, and the check's peak RSS growth, which must not follow the
// file size.
//
//   bench_integrity            a 256 MiB file and 200 files of 1 MiB
//   bench_integrity --full     a 2 GiB file and 1,000 files of 1 MiB
//   [--large-mib N] [--files N] [--dir PATH]
#include "core/encrypt.h"
#include "core/http_singleton.h"
#include "recordings/integritycheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// field includes the colon, since its length is what gets cut off: "VmHWM:   20480 kB" yields
// 20480. Returns -1 when the file can't be opened or has no such line.
long status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The peak RSS starts again from the current RSS.
void reset_peak()
{
    // On Linux, writing 5 here resets VmHWM. If the file can't be opened, the old peak stays and
    // the growth printed at the end may include earlier work.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Writes in blocks of 1 MiB, the last one shorter: 2.5 MiB goes out as 1, 1 and 0.5. A short write
// returns false and leaves the partial file.
bool write_file(const QString &path, qint64 bytes, int seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The buffer starts uninitialized, so each byte is set here. seed shifts the pattern from file
    // to file.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + seed * 7919 + (i >> 9)) & 0xff);
    for (qint64 left = bytes; left > 0;) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
        // Changes one byte after each write, so neighbouring blocks of a large file differ.
        block[seed % block.size()] = char(block[seed % block.size()] + 1);
    }
    return true;
}

int arg_value(const QStringList &args, const QString &name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool full = args.contains(QStringLiteral("--full"));
    // --full only changes the defaults; an explicit --large-mib or --files still wins.
    const int large_mib = arg_value(args, QStringLiteral("--large-mib"), full ? 2048 : 256);
    const int small_files = arg_value(args, QStringLiteral("--files"), full ? 1000 : 200);
    const int dir_at = int(args.indexOf(QStringLiteral("--dir")));
    // QTemporaryDir replaces the XXXXXX with a unique suffix, so --dir names the parent and that
    // folder itself isn't removed.
    QTemporaryDir root(dir_at >= 0 && dir_at + 1 < args.size()
                           ? args.at(dir_at + 1) + QStringLiteral("/kestrova-bench-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/kestrova-bench-XXXXXX"));
    Http_singleton::instance()->set_log_level(0);

    const QString day = root.path() + QStringLiteral("/2026-03-01");
    const QString time_folder = day + QStringLiteral("/103000");
    QDir().mkpath(time_folder);
    QStringList paths;
    paths << time_folder + QStringLiteral("/large.mp4");
    // The cast comes before the shift because 2048 << 20 is 2^31, one more than an int holds.
    if (!write_file(paths.first(), qint64(large_mib) << 20, 1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(paths.first()));
        return 1;
    }
    for (int i = 0; i < small_files; ++i) {
        paths << time_folder + QStringLiteral("/small_%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
        if (!write_file(paths.last(), 1 << 20, i + 2)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(paths.last()));
            return 1;
        }
    }
    // Converts MiB to decimal MB: 256 + 200 files of 1 MiB make 456 * 1.048576, about 478.2 MB.
    const double total_mb = (double(large_mib) + small_files) * 1048576.0 / 1e6;
    std::printf("day folder: %d MiB file + %d files of 1 MiB (%.1f MB) in %s\n", large_mib,
                small_files, total_mb, qPrintable(day));

    // Returns the wall time in ms, or -1 when the program exits with an error. The time is taken
    // before the output is read, and out may be null when the sums aren't wanted.
    auto sha256sum = [&](QByteArray *out) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("sha256sum"), paths);
        process.waitForFinished(-1);
        const qint64 ms = timer.elapsed();
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitCode() == 0 ? ms : -1;
    };
    // Also brings every file into the page cache, as for the timed runs below.
    QByteArray sums;
    if (sha256sum(&sums) < 0) {
        std::fprintf(stderr, "sha256sum failed\n");
        return 1;
    }
    QJsonArray entries;
    // sha256sum prints one line per file in argument order, so lines[i] belongs to paths[i] and
    // its first 64 characters are the digest.
    const QList<QByteArray> lines = sums.split('\n');
    for (int i = 0; i < paths.size(); ++i) {
        QJsonObject entry;
        entry.insert(QStringLiteral("absolutepath"), paths[i]);
        entry.insert(QStringLiteral("date"), QStringLiteral("2026-03-01"));
        entry.insert(QStringLiteral("file"), paths[i].section(QLatin1Char('/'), -1));
        // Cuts the day folder and the slash after it, leaving a path such as "103000/large.mp4".
        entry.insert(QStringLiteral("path"), paths[i].mid(day.size() + 1));
        entry.insert(QStringLiteral("sha256"), QString::fromLatin1(lines.value(i).left(64)));
        entry.insert(QStringLiteral("time"), QStringLiteral("103000"));
        entries.append(entry);
    }
    const QByteArray json = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    if (Encrypt().encrypt_to_file(std::string(json.constData(), size_t(json.size())),
                                  (day + QStringLiteral("/hash.json")).toLocal8Bit().constData()) <
        0) {
        std::fprintf(stderr, "cannot write hash.json\n");
        return 1;
    }

    // Read just before the peak is reset, so the difference printed at the end is growth during
    // the check.
    const long rss_before = status_kib("VmRSS:");
    reset_peak();
    IntegrityCheck check(day);
    bool verdict = false;
    // Direct, because main blocks in wait and runs no event loop that could deliver a queued call.
    // The lambda runs in the emitting thread, and verdict is read after wait; it stays false if no
    // signal comes.
    QObject::connect(&check, &IntegrityCheck::end_check, &check,
                     [&verdict](bool valid) { verdict = valid; }, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    check.start();
    check.wait();
    const qint64 check_ms = timer.elapsed();
    const long peak = status_kib("VmHWM:");

    // Timed after the check, as a second pass over files already read by the first sha256sum run.
    const qint64 sum_ms = sha256sum(nullptr);
    // A run under 1 ms reads as 0, so the rate is then reported as 0 instead of dividing by it; a
    // failed sha256sum, -1, is caught the same way below.
    const double check_rate = check_ms > 0 ? total_mb * 1000.0 / double(check_ms) : 0;
    const double sum_rate = sum_ms > 0 ? total_mb * 1000.0 / double(sum_ms) : 0;
    std::printf("integrity check: %s in %lld ms, %.1f MB/s\n", verdict ? "OK" : "NOT CONFIRMED",
                static_cast<long long>(check_ms), check_rate);
    std::printf("sha256sum:       %lld ms, %.1f MB/s\n", static_cast<long long>(sum_ms), sum_rate);
    std::printf("time check/sha256sum: %.2f (target at most 1.2)\n",
                sum_ms > 0 ? double(check_ms) / double(sum_ms) : 0.0);
    std::printf("RSS before the check %ld KiB, peak during it %ld KiB (+%ld KiB)\n", rss_before,
                peak, peak - rss_before);
    return verdict ? 0 : 1;
}
