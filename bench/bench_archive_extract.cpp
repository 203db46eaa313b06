// Extraction and digest recording of a fetched tar part of many small files, through the real
// multi-file row (device played by the test server on loopback), beside `tar -x` plus
// `sha256sum` of the same files, in interleaved rounds: time from the extraction's start to the
// row's end (every digest in the day's "hash.json"), and the memory it takes.
//
//   bench_archive_extract [--sizes 1000,10000,100000] [--rounds 3]
#include "core/http_singleton.h"
#include "downloads/archiveextractor.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "shell/squeezelabel.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Resident memory of this process now, in KiB.
long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A tar of count one-byte files with bare recording names, written by python's tarfile.
bool make_tar(const QString &path, int count)
{
    const QString program = QStringLiteral(
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
        "for i in range(int(sys.argv[2])):\n"
        "    i_ = tarfile.TarInfo('1_20240503_101500_%06d.ztseek' % i); i_.size = 1\n"
        "    t.addfile(i_, io.BytesIO(bytes([i % 251])))\n"
        "t.close()\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {"-c", program, path, QString::number(count)});
    return python.waitForFinished(600000) && python.exitCode() == 0;
}

struct Figure
{
    double seconds = 0;
    long rss_kib = 0; // ours: growth over the run; the peer's: its largest process
};

// tar -x, then sha256sum of every file it wrote. Its memory is the largest RSS of the shell and
// what it ran, from /usr/bin/time (a child forked from this process counts this process's pages
// until it execs).
Figure peer_round(const QString &tar, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString script = QStringLiteral("tar -xf '%1' -C '%2' && cd '%2' && "
                                          "find . -type f -print0 | xargs -0 sha256sum "
                                          "> /dev/null")
                               .arg(tar, folder);
    const QString rss_file = folder + QStringLiteral(".rss");
    QProcess peer;
    QElapsedTimer clock;
    clock.start();
    peer.start(QStringLiteral("/usr/bin/time"),
               {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), rss_file,
                QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    peer.waitForFinished(-1);
    Figure figure;
    figure.seconds = clock.elapsed() / 1000.0;
    QFile rss(rss_file);
    if (rss.open(QIODevice::ReadOnly))
        figure.rss_kib = rss.readAll().trimmed().split('\n').last().toLong();
    return figure;
}

Figure our_round(TestHttpServer &server, const QByteArray &bytes, const QString &base, int count)
{
    QDir(base).removeRecursively();
    const QString time_folder = base + QStringLiteral("/2024-05-03/101500");
    QDir().mkpath(time_folder);
    server.route(QStringLiteral("/t"), [&] {
        TestReply reply = TestReply::text(bytes, 200, "application/octet-stream");
        reply.headers.append(
            {"Content-Digest",
             "sha-256=" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()});
        return reply;
    }());
    DownloadFileRecord part;
    part.set_file_name(QStringLiteral("CAM1_20240503_101500_308b.zttar"));
    part.set_file_size(QString::number(bytes.size() / 1024));
    part.set_file_url(server.url(QStringLiteral("/t?part=1")).toString());
    part.set_archive_path(base);
    part.set_date_folder(QStringLiteral("2024-05-03"));
    part.set_time_folder(QStringLiteral("101500"));
    part.set_register_path(time_folder + QStringLiteral("/CAM1_20240503_101500_308b.zttar"));
    DownloadMultiItems_Presentation row({part}, base);
    row.set_type(QStringLiteral("multi"));
    QElapsedTimer clock;
    long rss_start = 0;
    long rss_peak = 0;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!clock.isValid() && row.running_extractions() > 0) {
            clock.start();
            rss_start = rss_kib();
        }
        if (clock.isValid())
            rss_peak = std::max(rss_peak, rss_kib());
        if (row.is_finished())
            loop.quit();
    });
    poll.start();
    row.start_downloading_item();
    loop.exec();
    Figure figure;
    figure.seconds = clock.isValid() ? clock.elapsed() / 1000.0 : 0;
    figure.rss_kib = std::max(0L, rss_peak - rss_start);
    if (!QFile::exists(base + QStringLiteral("/2024-05-03/hash.json")))
        std::printf("  (no hash.json written for %d files: %d fetched, %d failed, %s)\n", count,
                    int(row.done_files().size()), int(row.error_files().size()),
                    qPrintable(row.ui.downloadInfoLabel->text()));
    return figure;
}

// The extractor alone on this thread, digests computed and dropped: what recording adds is the
// row's figure less this one.
double extractor_round(const QString &tar, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/part.zttar");
    QFile::copy(tar, copy);
    ArchiveExtractor extractor(copy, folder);
    extractor.setRemoveArchive(true);
    int hashed = 0;
    QObject::connect(&extractor, &ArchiveExtractor::fileHashed, [&hashed] { ++hashed; });
    QElapsedTimer clock;
    clock.start();
    extractor.startExtraction();
    return clock.elapsed() / 1000.0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova_test::isolate_home();
    QApplication app(argc, argv);
    // The program's own log, as operators run it, is part of the cost.
    Http_singleton::instance()->set_up_to_date(true);
    QList<int> sizes = {1000, 10000, 100000};
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &size : args.at(i + 1).split(QLatin1Char(',')))
                sizes << size.toInt();
        } else if (args.at(i) == QLatin1String("--rounds")) {
            rounds = std::max(1, args.at(i + 1).toInt());
        }
    }
    TestHttpServer server;
    if (!server.listen())
        return 1;
    QTemporaryDir dir;
    std::printf("files     ours_s  peer_s  ratio  ours_files/s  ours_rss_growth_MiB  "
                "peer_rss_MiB  extractor_alone_s\n");
    for (const int count : sizes) {
        const QString tar = dir.filePath(QStringLiteral("part_%1.tar").arg(count));
        if (!make_tar(tar, count)) {
            std::printf("cannot make the archive of %d files\n", count);
            return 1;
        }
        QFile file(tar);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        QList<double> ours;
        QList<double> peers;
        QList<double> extractor;
        long our_rss = 0;
        long peer_rss = 0;
        for (int round = 0; round < rounds; ++round) {
            ZTDownload_log::clear();
            const Figure mine =
                our_round(server, bytes, dir.filePath(QStringLiteral("ours")), count);
            const Figure peer = peer_round(tar, dir.filePath(QStringLiteral("peer")));
            extractor << extractor_round(tar, dir.filePath(QStringLiteral("alone")));
            ours << mine.seconds;
            peers << peer.seconds;
            our_rss = std::max(our_rss, mine.rss_kib);
            peer_rss = std::max(peer_rss, peer.rss_kib);
        }
        const double o = median(ours);
        const double p = median(peers);
        std::printf("%-9d %6.2f  %6.2f  %5.2f  %12.0f  %19.1f  %12.1f  %17.2f\n", count, o, p,
                    p > 0 ? o / p : 0.0, o > 0 ? count / o : 0.0, our_rss / 1024.0,
                    peer_rss / 1024.0, median(extractor));
        std::fflush(stdout);
    }
    QDir(dir.filePath(QStringLiteral("ours"))).removeRecursively();
    QDir(dir.filePath(QStringLiteral("peer"))).removeRecursively();
    QDir(dir.filePath(QStringLiteral("alone"))).removeRecursively();
    return 0;
}
