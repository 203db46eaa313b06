// Download engine figures beside the peers doing the same work in the same run (interleaved
// rounds), all over loopback from one local HTTP server:
//  - one big file through ZTDownload_thread and the row's digest check against
//    "curl -s -o" followed by sha256sum: MB/s, CPU seconds per GiB, peak RSS;
//  - many 64 KiB files in one multi-file row: files per second, per-file time at the first,
//    middle and last file, bytes written to the download log;
//  - extraction of a tar of 1,000 files by ArchiveExtractor against "tar -xf".
// The server is a small loopback HTTP/1.0 server of this program that sends files from memory,
// so that neither side waits on it.
//
//   bench_downloads [--size-mib 1024] [--files 2000] [--tar-mib 1024] [--rounds N]
#include "core/http_singleton.h"
#include "downloads/archiveextractor.h"
#include "downloads/file_digest.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "downloads/ztdownload_thread.h"
#include "bench/loopback_file_server.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <cstdio>

namespace {

double self_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double children_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void write_pattern(const QString &path, qint64 bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
}


QByteArray pattern(qint64 bytes)
{
    QByteArray data(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

double run_peer(const QString &program, const QStringList &args, double *cpu)
{
    QElapsedTimer timer;
    const double before = children_cpu();
    timer.start();
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    *cpu += children_cpu() - before;
    return timer.elapsed() / 1000.0;
}

void bench_big_file(const QString &base, const QString &folder, qint64 mib, int rounds)
{
    std::printf("\n== one %lld MiB file\n", mib);
    double ours = 0, ours_cpu = 0, theirs = 0, theirs_cpu = 0;
    long peak = 0;
    const long before = rss_kib();
    for (int round = 0; round < rounds; ++round) {
        const QString out = folder + QStringLiteral("/ours.bin");
        QFile::remove(out);
        QFile output;
        ZTDownload_thread thread(&output, out, base + QStringLiteral("/big.bin"));
        QElapsedTimer timer;
        const double cpu = self_cpu();
        timer.start();
        thread.start();
        while (!thread.wait(50))
            peak = std::max(peak, rss_kib());
        output.close();
        // The row's check: the digest of the whole file.
        bool readable = false;
        sha256_file_hex(out, &readable);
        const double wall = timer.elapsed() / 1000.0;
        ours += wall;
        ours_cpu += self_cpu() - cpu;
        const QString peer_out = folder + QStringLiteral("/curl.bin");
        double peer_cpu = 0;
        double peer = run_peer(QStringLiteral("curl"),
                               {"-s", "-o", peer_out, base + QStringLiteral("/big.bin")}, &peer_cpu);
        peer += run_peer(QStringLiteral("sha256sum"), {peer_out}, &peer_cpu);
        theirs += peer;
        theirs_cpu += peer_cpu;
        std::printf("round %d: ZTDownload_thread + digest %.2f s, curl + sha256sum %.2f s (%s)\n",
                    round + 1, wall, peer,
                    QFileInfo(out).size() == mib * 1048576 ? "sizes match" : "SIZE DIFFERS");
    }
    const double gib = double(mib) / 1024.0;
    std::printf("big file: ours %.0f MB/s, %.2f CPU s/GiB; curl %.0f MB/s, %.2f CPU s/GiB; "
                "throughput ratio %.2f (target >= 0.9); RSS +%ld MiB during the transfer\n",
                mib * 1.048576 * rounds / ours, ours_cpu / rounds / gib,
                mib * 1.048576 * rounds / theirs, theirs_cpu / rounds / gib, theirs / ours,
                (peak - before) / 1024);
}

void bench_many_files(const QString &base, const QString &folder, int files)
{
    std::printf("\n== %d files of 64 KiB in one multi-file row\n", files);
    QList<DownloadFileRecord> records;
    for (int i = 0; i < files; ++i) {
        DownloadFileRecord r;
        r.set_file_name(QStringLiteral("f%1.ztvideo").arg(i, 5, 10, QLatin1Char('0')));
        r.set_file_size(QStringLiteral("64"));
        r.set_file_url(base + QStringLiteral("/small.bin?n=%1").arg(i));
        r.set_register_path(folder + QStringLiteral("/many/") + r.file_name());
        records << r;
    }
    QDir().mkpath(folder + QStringLiteral("/many"));
    ZTDownload_log::clear();
    DownloadMultiItems_Presentation row(records, folder + QStringLiteral("/many"));
    row.set_type(QStringLiteral("multi"));
    QList<qint64> done_at;
    qint64 log_bytes = 0;
    QElapsedTimer timer;
    timer.start();
    row.start_downloading_item();
    int seen = 0;
    while (!row.is_finished()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const int now = static_cast<int>(row.done_files().size() + row.error_files().size());
        while (seen < now) {
            ++seen;
            done_at << timer.elapsed();
            // Each finished file rewrites the whole log once.
            log_bytes += QFileInfo(ZTDownload_log::file_path()).size();
        }
    }
    const double wall = timer.elapsed() / 1000.0;
    const auto step = [&](int n) {
        if (n < 1 || n > done_at.size())
            return 0.0;
        return double(done_at.at(n - 1) - (n > 1 ? done_at.at(n - 2) : 0));
    };
    std::printf("many files: %.0f files/s, per file %.1f ms at 1, %.1f ms at %d, %.1f ms at %d "
                "(target < 25 ms at 2,000), %lld bytes written to the download log, %lld "
                "fetched, %lld failed\n",
                files / wall, step(1), step(files / 2), files / 2, step(files), files, log_bytes,
                static_cast<long long>(row.done_files().size()),
                static_cast<long long>(row.error_files().size()));
}

void bench_extraction(const QString &folder, qint64 mib, int rounds)
{
    std::printf("\n== extraction of a %lld MiB tar of 1000 files\n", mib);
    const QString source = folder + QStringLiteral("/tar_src");
    QDir().mkpath(source);
    const qint64 each = mib * 1048576 / 1000;
    for (int i = 0; i < 1000; ++i)
        write_pattern(source + QStringLiteral("/f%1.ztvideo").arg(i), each);
    const QString tar = folder + QStringLiteral("/day.zttar");
    QProcess::execute(QStringLiteral("tar"), {"-cf", tar, "-C", source, "."});
    QDir(source).removeRecursively();
    double ours = 0, theirs = 0, cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString a = folder + QStringLiteral("/x_ours");
        const QString b = folder + QStringLiteral("/x_tar");
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
        QDir().mkpath(a);
        QDir().mkpath(b);
        QElapsedTimer timer;
        timer.start();
        ArchiveExtractor extractor(tar, a);
        extractor.setHashFiles(false);
        bool ok = false;
        QObject::connect(&extractor, &ArchiveExtractor::extractionFinished,
                         [&ok](bool success) { ok = success; });
        extractor.startExtraction();
        const double wall = timer.elapsed() / 1000.0;
        ours += wall;
        const double peer = run_peer(QStringLiteral("tar"), {"-xf", tar, "-C", b}, &cpu);
        theirs += peer;
        std::printf("round %d: ArchiveExtractor %.2f s (%s), tar -xf %.2f s\n", round + 1, wall,
                    ok ? "ok" : "FAILED", peer);
    }
    std::printf("extraction: speed ratio %.2f (target >= 0.8)\n", theirs / ours);
}

int arg_value(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int size_mib = arg_value(args, QStringLiteral("--size-mib"), 256);
    const int files = arg_value(args, QStringLiteral("--files"), 500);
    const int tar_mib = arg_value(args, QStringLiteral("--tar-mib"), 256);
    const int rounds = std::max(1, arg_value(args, QStringLiteral("--rounds"), 2));

    QTemporaryDir work;
    LoopbackServer server({{"/big.bin", pattern(qint64(size_mib) * 1048576)},
                           {"/small.bin", pattern(64 * 1024)}});
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    bench_big_file(base, work.path(), size_mib, rounds);
    bench_many_files(base, work.path(), files);
    bench_extraction(work.path(), tar_mib, rounds);
    return 0;
}
