// Web download figures, each beside "curl -s -o" on the same URL in the same run (interleaved
// rounds), over loopback from a small local server that sends from memory:
//  - one big file through a reply row of the download manager (the program's network access)
//    and through a web-engine row (the engine writes the file): MB/s, ratio to curl, peak RSS
//    during each transfer and RSS after each round;
//  - the export-with-options dialog with a loader that takes its time: how long the GUI thread
//    stalls while it loads (gaps of a 5 ms timer beyond its period: p50, p99, max).
//
//   bench_web_downloads [--size-mib 512] [--rounds 2] [--loader-ms 5000]
#include "bench/loopback_file_server.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/exportwithoptionsdialog.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

// The field must include its colon, because parsing starts right after the given text: "VmRSS:" on
// "VmRSS: 2048 kB" leaves "2048 kB" and returns 2048. Returns 0 if the file or the field is not
// there.
long status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

long rss_kib()
{
    return status_kib("VmRSS:");
}

// Builds the complete file as one array in this process, before the first RSS reading is taken. At
// 512 MiB that is 536870912 bytes.
QByteArray pattern(qint64 bytes)
{
    QByteArray data(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

// Runs the event loop until done() holds; samples the RSS meanwhile. Returns seconds.
double run_until(const std::function<bool()> &done, long *peak_kib, int timeout_ms = 600000)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    // The condition is checked on 20 ms ticks, so a result can be late by about that much, equally
    // for the three transfers. The peak is only ever raised, so the caller seeds it with a
    // starting value.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        *peak_kib = std::max(*peak_kib, rss_kib());
        // A timeout ends the wait like success does and is not reported; callers find out by
        // checking the rows and file sizes afterwards.
        if (done() || clock.elapsed() > timeout_ms)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return clock.elapsed() / 1000.0;
}

// Picks a sorted sample without interpolating: for five values a share of 0.5 gives index 2. The
// clamp keeps a share of 1 at index 4 instead of one past the end. No samples give 0.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(share * double(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    qint64 size_mib = 512;
    int rounds = 2;
    int loader_ms = 5000;
    // Reads argv directly because the environment has to be prepared before QApplication exists.
    // The extra ++i steps over the value just used.
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray flag = argv[i];
        if (flag == "--size-mib")
            size_mib = QByteArray(argv[++i]).toLongLong();
        else if (flag == "--rounds")
            rounds = QByteArray(argv[++i]).toInt();
        else if (flag == "--loader-ms")
            loader_ms = QByteArray(argv[++i]).toInt();
    }
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start as root with its sandbox on, as happens in containers.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
    // Qt WebEngine needs shared OpenGL contexts, and the attribute takes effect only when set
    // before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    const qint64 bytes = size_mib << 20;
    LoopbackServer server({{"/big.bin", pattern(bytes)}});
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/big.bin").arg(server.port()));
    QTemporaryDir dir;
    DownloadManager *manager = DownloadManager::instance();
    // The profile must outlive its page, so it is declared first and destroyed last.
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    // The handler below holds this by reference and reads it when the request arrives, so each
    // round sets it before calling page.download().
    QString engine_target;
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, manager,
                     [&](QWebEngineDownloadRequest *request) {
                         request->setDownloadDirectory(QFileInfo(engine_target).absolutePath());
                         request->setDownloadFileName(QFileInfo(engine_target).fileName());
                         manager->download(request, engine_target, true);
                     });

    std::printf("== one %lld MiB file, %d interleaved rounds\n", size_mib, rounds);
    // Times add up over the rounds and the rates come from the totals, while the peaks keep the
    // highest round.
    double reply_s = 0, engine_s = 0, curl_s = 0;
    long reply_peak = 0, engine_peak = 0, curl_peak = 0;
    bool all_whole = true;
    const long rss_start = rss_kib();
    for (int round = 0; round < rounds; ++round) {
        const QString reply_out = dir.filePath(QStringLiteral("reply.bin"));
        QFile::remove(reply_out);
        long peak = rss_kib();
        manager->download(QNetworkRequest(url), reply_out, true);
        reply_s += run_until(
            [&] { return !manager->rows().isEmpty() && manager->rows().last()->is_finished(); },
            &peak);
        reply_peak = std::max(reply_peak, peak);
        // A transfer counts as whole when the row reports success and the file has the full size.
        // One failure keeps the flag false to the end, where it decides the exit code.
        all_whole = all_whole && manager->rows().last()->downloadedSuccessfully() &&
                    QFileInfo(reply_out).size() == bytes;
        manager->cleanup();
        // No event loop runs at this point, so objects released through deleteLater() would
        // linger. Delivering those events now keeps them out of the RSS reading that follows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long after_reply = rss_kib();

        engine_target = dir.filePath(QStringLiteral("engine-%1.bin").arg(round));
        peak = rss_kib();
        // The engine's row appears later, when the profile's handler runs. Comparing with the
        // count taken here stops an older finished row from ending the wait at once.
        const int rows_before = int(manager->rows().size());
        page.download(url, QFileInfo(engine_target).fileName());
        engine_s += run_until(
            [&] {
                return int(manager->rows().size()) > rows_before &&
                       manager->rows().last()->is_finished();
            },
            &peak);
        engine_peak = std::max(engine_peak, peak);
        // After a timeout there may be no row at all, so the list is checked before last() is used
        // on it.
        all_whole = all_whole && !manager->rows().isEmpty() &&
                    manager->rows().last()->downloadedSuccessfully() &&
                    QFileInfo(engine_target).size() == bytes;
        manager->cleanup();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(engine_target);

        const QString curl_out = dir.filePath(QStringLiteral("curl.bin"));
        QFile::remove(curl_out);
        // This peak belongs to our own process while curl runs, not to curl.
        peak = rss_kib();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), curl_out, url.toString()});
        // start() leaves the NotRunning state at once, so the wait does not end early. If curl
        // cannot be launched the state falls back, and the size check fails because the old file
        // was removed.
        curl_s += run_until([&] { return curl.state() == QProcess::NotRunning; }, &peak);
        curl_peak = std::max(curl_peak, peak);
        all_whole = all_whole && QFileInfo(curl_out).size() == bytes;
        std::printf("round %d: RSS after the reply row %ld KiB, after the engine row and curl %ld "
                    "KiB\n",
                    round + 1, after_reply, rss_kib());
    }
    // Decimal megabytes over all rounds: 512 MiB twice is 1073.7 MB.
    const double mb = double(bytes) * rounds / 1e6;
    // Both sides moved the same bytes, so the inverse ratio of times is the ratio of speeds: curl
    // in 3 s against 4 s here prints 0.75x.
    std::printf("reply row  : %8.1f MB/s  (%.2fx curl)  peak RSS %ld KiB\n", mb / reply_s,
                curl_s / reply_s, reply_peak);
    std::printf("engine row : %8.1f MB/s  (%.2fx curl)  peak RSS %ld KiB\n", mb / engine_s,
                curl_s / engine_s, engine_peak);
    std::printf("curl -s -o : %8.1f MB/s                 (our process meanwhile %ld KiB)\n",
                mb / curl_s, curl_peak);
    std::printf("RSS at start %ld KiB, at end %ld KiB; files whole: %s\n", rss_start, rss_kib(),
                all_whole ? "yes" : "NO");

    std::printf("\n== options dialog, loader taking %d ms\n", loader_ms);
    {
        ExportWithOptionsDialog dialog(nullptr);
        // The sleep blocks whichever thread runs the loader. On the GUI thread, 5000 ms would show
        // up as a maximum stall of about 4995 ms.
        dialog.setOptionsLoader([loader_ms] {
            QThread::msleep(static_cast<unsigned long>(loader_ms));
            return QList<ExportWithOptionsDialog::SelectedDownload>{
                {QUrl(QStringLiteral("https://store.test/viewer_1.0.0_linux.deb")),
                 QStringLiteral("viewer_1.0.0_linux.deb"), QStringLiteral("x64"), QString(),
                 QString()}};
        });
        std::vector<double> stalls;
        QElapsedTimer clock;
        QTimer tick;
        // The value -1 means no tick yet, so the first tick sets the reference and records
        // nothing.
        qint64 last = -1;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // A stall is the gap beyond the 5 ms period: 12.3 ms counts as 7.3, and a gap of 4.8
            // counts as 0.
            if (last >= 0)
                stalls.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
            last = now;
        });
        bool ready = false;
        // Connected before the dialog is shown, so that the signal cannot be missed.
        QObject::connect(&dialog, &ExportWithOptionsDialog::optionsBecameReady,
                         [&ready] { ready = true; });
        clock.start();
        // A precise timer keeps the tolerance of coarse timers out of the measured gaps.
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(5);
        dialog.show();
        long peak = 0;
        // The limit grows with the loader's delay: 5000 ms allows 35 s. The peak is not printed
        // here, but run_until() writes through the pointer and needs a target.
        const double seconds = run_until([&] { return ready; }, &peak, loader_ms + 30000);
        tick.stop();
        std::printf("ready after %.2f s; GUI stall p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu "
                    "ticks\n",
                    seconds, percentile(stalls, 0.5), percentile(stalls, 0.99),
                    stalls.empty() ? 0.0 : *std::max_element(stalls.begin(), stalls.end()),
                    stalls.size());
    }
    // Ends the singleton while the application object, the profile and the temporary directory
    // still exist.
    DownloadManager::destroy_instance();
    return all_whole ? 0 : 1;
}
