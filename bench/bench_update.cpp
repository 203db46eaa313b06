// The self-updater's package download from the TLS fixture, in rounds interleaved with
// `curl -o` of the same URL: MB/s and the ratio to curl, RSS growth during the download, progress
// label refreshes per second, and the SHA-256 cost beside `sha256sum` of the same file.
//   bench_update [--size-mib N] [--rounds N]      (defaults: 512 MiB, 3 rounds)
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "maintenance/downloadbinary.h"
#include "maintenance/sha256accumulator.h"
#include "maintenance/update_hooks.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Size of one repeated chunk, and the factor that turns a MiB count into bytes. Being qint64, it
// keeps sizeMib * kChunkBytes in 64 bits: 512 gives 536870912.
constexpr qint64 kChunkBytes = 1024 * 1024;

// Takes the VmRSS line of the process status, drops the six characters of the label and keeps the
// number before the unit: "VmRSS: 20480 kB" gives 20480. A file that cannot be opened or a missing
// line gives 0.
qint64 rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Works on a copy, so sorting leaves the caller's list in round order, which the pairing of ours
// and theirs at the end relies on. With an even count it returns the upper of the two middle
// values: for 2 and 4 that is index 1, so 4.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Success is judged by looking for the executable again after the install, not by the exit code of
// apt-get.
bool ensure_curl()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        return true;
    std::printf("curl missing: installing it\n");
    QProcess::execute(QStringLiteral("apt-get"), {"install", "-y", "curl"});
    return !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();
}

// The bytes depend on the index alone (7, 138, 13, ...), so the serving child and the measuring
// parent build identical data without exchanging it. The array may start uninitialized because the
// loop writes each byte.
QByteArray package_chunk()
{
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < kChunkBytes; ++i)
        chunk[i] = char((i * 131 + 7) & 0xff);
    return chunk;
}

// Hashes the package by feeding the same chunk sizeMib times, so the whole package is never built
// in memory. It must follow the way serve() repeats the chunk, otherwise the digest in the index
// would not fit the bytes sent.
QString package_digest(qint64 sizeMib)
{
    const QByteArray chunk = package_chunk();
    QCryptographicHash whole(QCryptographicHash::Sha256);
    for (qint64 i = 0; i < sizeMib; ++i)
        whole.addData(chunk);
    return QString::fromLatin1(whole.result().toHex());
}

// Figures of one updater download. ok stays false unless downloadFinished arrives, and main stops
// on that before it divides by seconds.
struct Round
{
    double seconds = 0;
    qint64 rssGrowthKib = 0;
    int labelRefreshes = 0;
    bool ok = false;
};

} // namespace

// The store in a child process of its own, so that its buffers stay out of the figures.
int serve(QApplication &app, const QString &dirPath, qint64 sizeMib)
{
    const TestCert ca = CertFactory::makeCa(QStringLiteral("Bench CA"));
    // The parent loads this certificate from the shared directory for the updater and hands it to
    // curl, so it has to be on disk before the PORT line is printed.
    TestCert caFile = ca;
    caFile.writeToDir(dirPath, QStringLiteral("ca"));

    // One shared 1 MiB chunk repeated: the fixture holds one chunk, paced by the client.
    const QByteArray chunk = package_chunk();
    const QString sha256 = package_digest(sizeMib);
    TestReply package;
    package.mode = TestReply::Multipart;
    package.parts = QList<QByteArray>(sizeMib, chunk);
    package.headers = {{"Content-Type", "application/octet-stream"},
                       {"Content-Length", QByteArray::number(sizeMib * kChunkBytes)}};

    TestHttpServer server;
    server.setTlsCertificate(CertFactory::makeServer(ca));
    // The parent accepts nothing but a line starting with "PORT ", so this text makes it give up.
    // The flush matters because stdout is a pipe here and would otherwise hold the line back.
    if (!server.listen(true)) {
        std::printf("FAILED\n");
        std::fflush(stdout);
        return 1;
    }
    const QString listing = QStringLiteral("/ztapps/")
                            + DownloadBinary::appFolderName(Http_singleton::instance()->get_product_name())
                            + QLatin1Char('/');
    // The fixture mirrors the steps to a package: the listing names the folder 3.4/, its
    // STABLE/index.json names the file, and that entry's url leads to the package.
    server.route(listing, TestReply::text("<a href=\"3.4/\">3.4/</a>"));
    // Version 3.4.6 is one above the 3.4.5 that main gives the updater, so there is something
    // newer to fetch. The size must equal the Content-Length set on the package reply.
    const QJsonArray index{QJsonObject{{"name", "Kestrova-3.4.6.zip"},
                                       {"url", server.url("/pkg/Kestrova-3.4.6.zip").toString()},
                                       {"arch", "Linux/64"},
                                       {"sha256", sha256},
                                       {"size", sizeMib * kChunkBytes}}};
    server.route(listing + QStringLiteral("3.4/STABLE/index.json"),
                 TestReply::json(QJsonDocument(index).toJson(QJsonDocument::Compact)));
    server.route(QStringLiteral("/pkg/Kestrova-3.4.6.zip"), package);

    // A small package of another application warms the process up (TLS, threads, allocator
    // arenas) so that the rounds measure the download alone.
    const QString warmListing = QStringLiteral("/ztapps/") + DownloadBinary::appFolderName("WARMUP")
                                + QLatin1Char('/');
    server.route(warmListing, TestReply::text("<a href=\"3.4/\">3.4/</a>"));
    TestReply warmPackage = package;
    warmPackage.parts = QList<QByteArray>(8, chunk);
    warmPackage.headers = {{"Content-Type", "application/octet-stream"},
                           {"Content-Length", QByteArray::number(8 * kChunkBytes)}};
    // The warm-up package is 8 chunks (8388608 bytes) long, so it needs a digest of its own.
    QCryptographicHash warmHash(QCryptographicHash::Sha256);
    for (int i = 0; i < 8; ++i)
        warmHash.addData(chunk);
    const QJsonArray warmIndex{QJsonObject{{"name", "Warm-3.4.6.zip"},
                                           {"url", server.url("/pkg/warm.zip").toString()},
                                           {"arch", "Linux/64"},
                                           {"sha256", QString::fromLatin1(warmHash.result().toHex())}}};
    server.route(warmListing + QStringLiteral("3.4/STABLE/index.json"),
                 TestReply::json(QJsonDocument(warmIndex).toJson(QJsonDocument::Compact)));
    server.route(QStringLiteral("/pkg/warm.zip"), warmPackage);

    // This line is the start signal for the parent. It comes after the last route, so no request
    // can arrive before the replies exist. The event loop then serves until the parent kills the
    // process.
    std::printf("PORT %d\n", int(server.port()));
    std::fflush(stdout);
    return app.exec();
}

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 sizeMib = 512;
    int rounds = 3;
    const QStringList args = app.arguments();
    // The bound keeps i + 1 valid, so a flag in last place without a value is ignored. Text that
    // is not a number converts to 0 and is raised to 1.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--size-mib"))
            sizeMib = std::max<qint64>(1, args.at(i + 1).toLongLong());
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
    }
    // The parent starts this same program with --serve and its own --size-mib. The sizes are
    // parsed above this branch so that both processes work with the same package.
    const qsizetype serveAt = args.indexOf(QStringLiteral("--serve"));
    if (serveAt > 0 && serveAt + 1 < args.size())
        return serve(app, args.at(serveAt + 1), sizeMib);
    if (!ensure_curl()) {
        std::printf("curl is not available\n");
        return 1;
    }

    // Declared before the process so that it is destroyed after it: on an early return the
    // QProcess destructor ends the child first, then the directory is removed.
    QTemporaryDir dir;
    QProcess store;
    // Errors of the child go straight to our stderr, while its stdout stays readable for the PORT
    // line.
    store.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    store.start(QCoreApplication::applicationFilePath(),
                {"--serve", dir.path(), "--size-mib", QString::number(sizeMib)});
    // The child hashes the whole package before it prints anything, so this limit has to cover
    // that time as well as the start.
    if (!store.waitForReadyRead(30000)) {
        std::printf("the store does not start\n");
        return 1;
    }
    const QByteArray announce = store.readLine().trimmed();
    if (!announce.startsWith("PORT ")) {
        std::printf("the store does not listen\n");
        return 1;
    }
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(announce.mid(5));
    const QString caPath = dir.filePath(QStringLiteral("ca.crt"));
    QFile caFile(caPath);
    if (!caFile.open(QIODevice::ReadOnly))
        return 1;
    // Both overrides must be in place before the first updater runs, since they point it to the
    // local store and its CA.
    builtin_ca::set_test_override(caFile.readAll());
    Http_singleton::set_test_app_store_url(base + QStringLiteral("/ztapps/"));
    const QString packageUrl = base + QStringLiteral("/pkg/Kestrova-3.4.6.zip");
    const QString sha256 = package_digest(sizeMib);

    const QString target = dir.filePath(QStringLiteral("Kestrova-3.4.6.zip"));
    const QString curlTarget = dir.filePath(QStringLiteral("curl.zip"));
    UpdateHooks &hooks = update_hooks();
    // The hooks answer in place of a user: yes to questions, a fixed path for saving, and no URL
    // opened. That lets the download run unattended.
    hooks.ask = [](QMessageBox &) { return int(QMessageBox::Yes); };
    hooks.save_file = [&](QWidget *, const QString &, const QString &, const QString &) {
        return target;
    };
    hooks.open_url = [](const QUrl &) { return false; };

    {
        // The application name WARMUP selects the small package. The save hook returns the same
        // target for it, so the file is removed again before the rounds.
        DownloadBinary warm(QStringLiteral("3.4.5"), QStringLiteral("WARMUP"), nullptr, nullptr);
        warm.setQuitAfterInstallerLaunch(false);
        warm.checkAtStartup();
        QFile::remove(target);
    }

    QList<double> ours;
    QList<double> theirs;
    QList<double> refreshRates;
    qint64 worstRss = 0;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(target);
        Round r;
        {
            // The inner block ends the updater's life before curl starts, so the two do not
            // overlap.
            DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
            updater.setQuitAfterInstallerLaunch(false);
            QElapsedTimer clock;
            qint64 rssStart = 0;
            qint64 rssPeak = 0;
            QString lastLabel;
            // Clock and RSS baseline start with the download itself, which leaves the version
            // check and the index requests out of the figures.
            QObject::connect(&updater, &DownloadBinary::downloadStarted, [&] {
                rssStart = rss_kib();
                rssPeak = rssStart;
                clock.start();
            });
            // The peak is the highest of the samples taken at progress signals. The dialog is
            // found among the top-level widgets, and a label counts when its text differs from the
            // last one seen.
            QObject::connect(&updater, &DownloadBinary::downloadProgress, [&] {
                rssPeak = std::max(rssPeak, rss_kib());
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    auto *dialog = qobject_cast<QProgressDialog *>(widget);
                    if (dialog && dialog->isVisible() && dialog->labelText() != lastLabel) {
                        lastLabel = dialog->labelText();
                        ++r.labelRefreshes;
                    }
                }
            });
            QObject::connect(&updater, &DownloadBinary::downloadFinished,
                             [&] { r.seconds = clock.nsecsElapsed() / 1e9; r.ok = true; });
            // The lines below read the results at once, so the round depends on this call
            // returning after the download has ended.
            updater.checkAtStartup();
            r.rssGrowthKib = rssPeak - rssStart;
        }
        if (!r.ok) {
            std::printf("round %d: the download did not complete\n", round + 1);
            return 1;
        }
        // Converts MiB to decimal megabytes: 512 MiB is 536.87 MB, so 2 seconds give 268.4 MB/s.
        ours << double(sizeMib) * 1.048576 / r.seconds;
        // The first label shows the file line; later ones are the refreshes.
        refreshRates << double(std::max(0, r.labelRefreshes - 1)) / r.seconds;
        worstRss = std::max(worstRss, r.rssGrowthKib);

        QElapsedTimer curlClock;
        // The clock starts before the process does, so curl's time includes its launch.
        curlClock.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "-o", curlTarget, "--cacert", caPath, packageUrl});
        curl.waitForFinished(-1);
        // An exit code has a meaning after a normal exit alone; a crash is mapped to -1 so that it
        // cannot pass as 0.
        const int curlCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
        const double curlSeconds = curlClock.nsecsElapsed() / 1e9;
        if (curlCode != 0 || QFile(curlTarget).size() != sizeMib * kChunkBytes) {
            std::printf("round %d: curl failed (%d)\n", round + 1, curlCode);
            return 1;
        }
        theirs << double(sizeMib) * 1.048576 / curlSeconds;
        std::printf("round %d: ours %.1f MB/s, curl %.1f MB/s, RSS +%lld KiB, %d labels\n",
                    round + 1, ours.last(), theirs.last(), r.rssGrowthKib, r.labelRefreshes);
    }

    // Hashing: the updater's accumulator over the file beside sha256sum, interleaved.
    QList<double> hashOurs;
    QList<double> hashTheirs;
    for (int round = 0; round < rounds; ++round) {
        // Reads the package left in place by the last download round, which is why target is
        // removed at the start of a round and not at its end.
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QElapsedTimer clock;
        clock.start();
        Sha256Accumulator accumulator;
        QByteArray buffer;
        // An empty read marks the end of the file. Reading is part of the measured time, as it is
        // for sha256sum.
        while (!(buffer = file.read(kChunkBytes)).isEmpty())
            accumulator.addData(buffer);
        const QString digest = QString::fromLatin1(accumulator.result().toHex());
        hashOurs << clock.nsecsElapsed() / 1e9;
        // Confirms that the accumulator, fed in pieces, gives the digest of the package as
        // generated.
        if (digest != sha256) {
            std::printf("digest differs\n");
            return 1;
        }
        clock.restart();
        QProcess hasher;
        hasher.setStandardOutputFile(QProcess::nullDevice());
        hasher.start(QStringLiteral("sha256sum"), {target});
        hasher.waitForFinished(-1);
        hashTheirs << clock.nsecsElapsed() / 1e9;
    }

    const double ourRate = median(ours);
    const double curlRate = median(theirs);
    std::printf("\npackage %lld MiB, %d rounds (medians)\n", sizeMib, rounds);
    // The ratio of each round (the two runs back to back under the same load), then the median.
    QList<double> ratios;
    // Pairing by index holds because each completed round adds one value to both lists. With ours
    // 400, 200, 300 and curl 500, 200, 600 the ratios are 0.8, 1.0 and 0.5, median 0.8, whereas
    // dividing the medians would give 0.6.
    for (qsizetype i = 0; i < ours.size(); ++i)
        ratios << ours.at(i) / theirs.at(i);
    std::printf("download: %.1f MB/s, curl -o: %.1f MB/s, ratio %.2f (target >= 0.8)\n", ourRate,
                curlRate, median(ratios));
    std::printf("RSS growth during the download: %.1f MiB at worst (target < 32)\n",
                double(worstRss) / 1024.0);
    std::printf("label refreshes: %.2f per second (target <= 4)\n", median(refreshRates));
    // These are times, so a lower ratio is better, the reverse of the download ratio, and it is
    // the quotient of the two medians.
    std::printf("hashing: %.3f s, sha256sum: %.3f s, ratio %.2f (target <= 1.1)\n",
                median(hashOurs), median(hashTheirs), median(hashOurs) / median(hashTheirs));
    builtin_ca::set_test_override(QByteArray());
    Http_singleton::set_test_app_store_url(QString());
    // The child has no quit command and would stay in its event loop. Waiting lets it end before
    // the directory it was given is removed.
    store.kill();
    store.waitForFinished(5000);
    return 0;
}
