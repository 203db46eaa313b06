// Day index of a recording root: 7 days x 240 time folders x 4 cameras (video and seek pairs,
// camera files, thumbnails). Prints seek files indexed per second cold (no index, no scan cache)
// and warm (second run), one warm fingerprint of a day with its system calls (strace -c -f when
// present), and `find <day> -printf '%p %s %T@\n' | sha256sum` over the same day as a ratio.
//
//   bench_day_index [--days N] [--folders N] [--cameras N] [--dir PATH]
//   bench_day_index --fingerprint DAY      one warm fingerprint (used under strace)
#include "core/encrypt.h"
#include "core/http_singleton.h"
#include "recordings/index/ztdirectorysnapshot.h"
#include "recordings/index/ztindexcontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

bool write_file(const QString &path, qsizetype bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QByteArray(bytes, 'x')) == bytes;
}

double run_batch(const QString &root)
{
    ZTIndexController controller;
    QEventLoop loop;
    QObject::connect(&controller, &ZTIndexController::allFinished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    controller.start_background_generation(root);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // Let the worker threads delete themselves.
    for (int i = 0; i < 50 && !controller.findChildren<QThread *>().isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ms;
}

double fingerprint_ms(const QString &day, QString *value)
{
    QElapsedTimer clock;
    clock.start();
    *value = ZTDirectorySnapshot().twoPhase(day);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Http_singleton::instance()->set_log_level(0);
    const QStringList args = app.arguments();
    auto option = [&args](const char *name, int fallback) {
        const int at = int(args.indexOf(QLatin1String(name)));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    if (args.size() == 3 && args.at(1) == QLatin1String("--fingerprint")) {
        QString value;
        fingerprint_ms(args.at(2), &value);
        std::printf("%s\n", qPrintable(value));
        return value.isEmpty() ? 1 : 0;
    }
    const int days = option("--days", 7);
    const int folders = option("--folders", 240);
    const int cameras = option("--cameras", 4);
    QTemporaryDir tmp;
    const int dirAt = int(args.indexOf(QLatin1String("--dir")));
    const QString base = dirAt >= 0 && dirAt + 1 < args.size() ? args.at(dirAt + 1) : tmp.path();
    const QString root = base + QStringLiteral("/orvane_1a2b-3c4d-5e6f-7a8b");

    QElapsedTimer setup;
    setup.start();
    const QString camera = base + QStringLiteral("/camera.ztnfo");
    Encrypt().encrypt_to_file(R"({"cam_id":1,"cam_name":"Hall"})", camera.toLocal8Bit().constData());
    for (int d = 0; d < days; ++d) {
        const QString day = root + QStringLiteral("/2024-05-%1").arg(d + 1, 2, 10, QLatin1Char('0'));
        for (int f = 0; f < folders; ++f) {
            const QString time = QStringLiteral("%1%2%3")
                                     .arg(f / 60 + 10, 2, 10, QLatin1Char('0'))
                                     .arg(f % 60, 2, 10, QLatin1Char('0'))
                                     .arg(0, 2, 10, QLatin1Char('0'));
            const QString folder = day + QLatin1Char('/') + time;
            QDir().mkpath(folder);
            for (int c = 1; c <= cameras; ++c) {
                const QString stem = folder + QStringLiteral("/%1_20240517_%2").arg(c).arg(time);
                if (!write_file(stem + QStringLiteral(".ztvideo"), 4096) ||
                    !write_file(stem + QStringLiteral(".ztseek"), 512) ||
                    !write_file(stem + QStringLiteral("-thumb.jpg"), 256) ||
                    !QFile::copy(camera, stem + QStringLiteral(".ztnfo"))) {
                    std::fprintf(stderr, "cannot write the tree under %s\n", qPrintable(base));
                    return 1;
                }
            }
        }
    }
    const int seeks = days * folders * cameras;
    std::printf("tree: %d days x %d folders x %d cameras = %d seek files (%lld ms to write)\n",
                days, folders, cameras, seeks, static_cast<long long>(setup.elapsed()));
    std::printf("threads available: %d\n", QThread::idealThreadCount());

    const double cold = run_batch(root);
    const double warm = run_batch(root);
    std::printf("cold build: %.1f ms, %.0f seek files/s\n", cold, seeks / (cold / 1000.0));
    std::printf("warm build: %.1f ms, %.0f seek files/s (%.2fx the cold rate)\n", warm,
                seeks / (warm / 1000.0), cold / warm);

    const QString day = root + QStringLiteral("/2024-05-01");
    QString value;
    double best = 1e9;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, fingerprint_ms(day, &value));
    std::printf("warm fingerprint of one day (%d folders): best of 5 %.2f ms, %s\n", folders, best,
                qPrintable(value));

    QElapsedTimer findClock;
    double findBest = 1e9;
    for (int i = 0; i < 5; ++i) {
        findClock.restart();
        QProcess sh;
        sh.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("find '%1' -printf '%p %s %T@\\n' | sha256sum >/dev/null").arg(day)});
        sh.waitForFinished(60000);
        findBest = std::min(findBest, double(findClock.nsecsElapsed()) / 1e6);
    }
    std::printf("find | sha256sum over the day: best of 5 %.2f ms; ratio ours/find %.2f\n", findBest,
                best / findBest);

    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-e"),
                  QStringLiteral("trace=%file,%desc"), app.applicationFilePath(),
                  QStringLiteral("--fingerprint"), day});
    if (strace.waitForStarted(5000) && strace.waitForFinished(60000)) {
        std::printf("strace -c -f of one warm fingerprint (file and descriptor calls):\n%s\n",
                    strace.readAll().constData());
    } else {
        std::printf("strace not run\n");
    }
    return 0;
}
