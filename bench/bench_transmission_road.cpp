// bench_transmission_road [--minutes 2] [--rounds 1] [--pairs 60]   (the run: --minutes 10)
//
// A 720p25 source of --minutes minutes through the whole road of the page (button, recorder
// test, transcode queue, transmit queue) to a TLS recorder in a child process (bench_transmit
// --serve), interleaved in rounds with the same source through ZT_Transcode alone. Prints the
// time to the first accepted minute, the total time and its ratio to transcoding alone, the GUI
// event-loop lateness of a 10 ms timer (p50, p99) while both queues run, and RSS over the run.
// Then --pairs one-minute 25 fps pairs sent in turn through one page that keeps its finished
// transmitters and rows: RSS after pair 10 and after the last, and the growth per minute sent.
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "tests/support/cert_factory.h"
#include "tests/support/recording_writer.h"
#include "tests/support/test_clips.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The key is matched as a prefix and must carry its colon, as "VmRSS:" does. The result is in KiB,
// or -1 when the file or the key is not there.
long status_kib(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Takes the value at index p x n of a sorted copy: for 200 values and p = 0.99 that is index 198.
// The cap keeps p = 1 on the last value, and an empty list gives 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

// The times keep -1 when their event never came, as when the source was not accepted into the list
// or the hour ran out.
struct Road
{
    qint64 first_ms = -1;
    qint64 total_ms = -1;
    QList<double> lateness_ms;
    QList<long> rss_kib;
};

// Fills in the page's form as a user would, clicks the button and then watches from a 10 ms timer.
// That one timer measures lateness, samples memory and detects both the first minute sent and the
// end.
Road run_road(const QString &source, const QString &port)
{
    Road road;
    ZT_Transcode_presentation page;
    // On a combo box that is not editable, setCurrentText can only select an entry already in its
    // list.
    page.ui_comboBox_serveurs->setEditable(true);
    page.ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1"));
    page.txt_port->setText(port);
    page.txt_transmit_code->setText(QStringLiteral("BenchRoad01"));
    page.insert_into_transmit_list(source);
    if (page.p_ztfile_presentation_list.isEmpty())
        return road;
    // The start time is fixed, so the source is cut into the same minutes in each round and in
    // run_transcode_alone, which uses the same date and hour.
    if (QDateTimeEdit *edit = page.p_ztfile_presentation_list.first()->get_datetime_edit())
        edit->setDateTime(QDateTime(QDate(2026, 12, 26), QTime(9, 0, 0)));
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    qint64 last = 0;
    int ticks = 0;
    bool started = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        // In whole milliseconds: a gap of 27 ms counts as 17 late, and an early tick counts as 0.
        road.lateness_ms.append(double(std::max<qint64>(0, now - last - 10)));
        last = now;
        // Every 100th tick is about once a second while the loop keeps time; late ticks stretch
        // the spacing.
        if (++ticks % 100 == 0)
            road.rss_kib.append(status_kib("VmRSS:"));
        // A transmit bar at 100 is taken as a minute accepted. It is looked for only until first
        // found, so the time is exact to about one tick. as_const keeps the loop from detaching
        // the shared list.
        if (road.first_ms < 0) {
            for (QProgressBar *bar : std::as_const(page.p_transmit_progressbars))
                if (bar && bar->value() == 100)
                    road.first_ms = now;
        }
        // The transcode queue may still be empty on the first ticks. Without this flag, two empty
        // queues at that point would pass for a finished run.
        if (!started && !page.p_filename_waiting_list.isEmpty())
            started = true;
        // Both queues must be empty, since the last minutes can still be waiting for transmission
        // after the last source has left the transcode queue.
        if (started && page.p_filename_waiting_list.isEmpty() &&
            page.p_ztvideo_filename_waiting_list.isEmpty()) {
            road.total_ms = now;
            loop.quit();
        }
    });
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(10);
    page.pushButton_videoTranscode->click();
    // A limit of one hour, which leaves total_ms at -1. With the loop as context the shot is
    // dropped if the loop is destroyed first.
    QTimer::singleShot(3600000, &loop, &QEventLoop::quit);
    loop.exec();
    return road;
}

qint64 run_transcode_alone(const QString &source)
{
    ZT_Transcode transcoder;
    transcoder.set_source_file(source);
    transcoder.append_output_folder(QStringLiteral("alone_1_x/"));
    transcoder.set_datetime(QStringLiteral("2026-12-26 09:00:00"));
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QObject::connect(&transcoder, qOverload<const QString &, QWidget *>(&ZT_Transcode::finished),
                     &loop, &QEventLoop::quit);
    QObject::connect(&transcoder, &ZT_Transcode::error, &loop, &QEventLoop::quit);
    transcoder.start();
    loop.exec();
    // Read before quit and wait, so ending the thread is not timed. The wait must still come
    // before the transcoder goes out of scope.
    const qint64 ms = clock.elapsed();
    transcoder.quit();
    transcoder.wait();
    // The same folder name as given to append_output_folder above. Removing it lets the next round
    // start without old output.
    QDir(transmission_folder() + QStringLiteral("/alone_1_x")).removeRecursively();
    return ms;
}

// One page, one pair after the other, the page keeping every finished transmitter and row.
void run_pairs(int pairs, const QString &port)
{
    // 1500 frames at 25 fps make one minute. The tiny picture keeps each pair small, so memory
    // held per transmitter stands out against the data itself.
    const TestClip clip = make_test_clip(QStringLiteral("h264"), 1500, 64, 48, 25);
    if (!clip.isValid()) {
        std::printf("no clip: %s\n", qPrintable(clip.error));
        return;
    }
    // A single page serves all pairs, so whatever it keeps for each of them adds up in the RSS
    // figures.
    ZT_Transcode_presentation page;
    page.ui_comboBox_serveurs->setEditable(true);
    page.ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1"));
    page.txt_port->setText(port);
    page.txt_transmit_code->setText(QStringLiteral("BenchRoad01"));
    const QString folder =
        make_server_folder(QStringLiteral("127.0.0.1"), port, QStringLiteral("BenchRoad01"));
    long rss_10 = -1;
    long rss_last = -1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= pairs; ++i) {
        // Each pair starts a minute after the one before, which gives each its own name: pair 1 is
        // 1_20261227_000100, and pair 1440 moves on to the next day.
        const QDateTime start = QDateTime(QDate(2026, 12, 27), QTime(0, 0)).addSecs(60 * i);
        const QString base =
            folder + QStringLiteral("/1_") + start.toString(QStringLiteral("yyyyMMdd_HHmm00"));
        if (!write_recording_pair(base + QStringLiteral(".ztvideo"), clip, start, 40)) {
            std::printf("cannot write pair %d\n", i);
            return;
        }
        page.transmit_data(QStringLiteral("/bench/source_%1.mp4").arg(i), base, QString());
        QEventLoop loop;
        QTimer poll;
        // The pair counts as done when the transmit queue is empty, checked every 5 ms. After 120
        // s the loop ends anyway and the next pair follows.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (page.p_ztvideo_filename_waiting_list.isEmpty())
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        // Let the ended threads' deferred deletions of replies and managers run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // The baseline is taken after ten pairs so that one-time allocations of the first uploads
        // stay out of the growth. With 60 pairs the difference is divided by 50; with ten or fewer
        // the printed growth is 0.
        if (i == 10)
            rss_10 = status_kib("VmRSS:");
        if (i == pairs)
            rss_last = status_kib("VmRSS:");
    }
    std::printf("pairs: %d one-minute 25 fps pairs in %.1f s, %lld transmitters kept; RSS after "
                "pair 10 %ld KiB, after pair %d %ld KiB, growth %.1f KiB per minute sent\n",
                pairs, double(clock.elapsed()) / 1000.0, qint64(page.p_transmitters.size()), rss_10,
                pairs, rss_last, pairs > 10 ? double(rss_last - rss_10) / double(pairs - 10) : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int minutes = 2, rounds = 1, pairs = 60;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--minutes"))
            minutes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pairs"))
            pairs = args[i + 1].toInt();
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    Http_singleton::instance()->set_log_level(0);
    make_transmission_folder();
    ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });

    // The authority is made afresh for this run. Its override must be in place before a page
    // connects, and the device files must be on disk before the recorder starts, because the child
    // reads them from home.
    const TestCert ca =
        CertFactory::makeCa(buildsettings::ca_issuer_word() + QStringLiteral(" Bench Device CA"));
    TestCert device = CertFactory::makeServer(
        ca,
        CertOptions::dnsOnly({QStringLiteral("rec1.") + buildsettings::ca_certificate_name_word() +
                              QStringLiteral(".local")}));
    builtin_ca::set_test_override(ca.certPem);
    if (!device.writeToDir(home.path(), QStringLiteral("device")))
        return 1;
    QProcess recorder;
    // Only stderr is passed through to the terminal. stdout stays a pipe, because the port number
    // arrives on it.
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_transmit"),
                   {QStringLiteral("--serve"), home.path()});
    if (!recorder.waitForReadyRead(20000)) {
        std::printf("no recorder (bench_transmit --serve)\n");
        return 1;
    }
    // The child prints its port as its first line once it is listening, so having this line also
    // means connections can be made.
    const QString port = QString::fromLatin1(recorder.readLine().trimmed());

    const QString source = home.filePath(QStringLiteral("source.mp4"));
    std::printf("making %d minutes of 720p25 with ffmpeg...\n", minutes);
    std::fflush(stdout);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=1280x720:rate=25", "-t", QString::number(minutes * 60), "-c:v",
                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source});
    // -1 waits without a time limit, since encoding time grows with --minutes.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        return 1;

    for (int r = 0; r < rounds; ++r) {
        const long rss_before = status_kib("VmRSS:");
        const Road road = run_road(source, port);
        // Run right after the road on the same source, so that both halves of the ratio see
        // similar machine conditions.
        const qint64 alone_ms = run_transcode_alone(source);
        std::printf("round %d: first accepted minute %.1f s, road %.1f s, transcode alone %.1f s, "
                    "ratio %.3f\n",
                    r + 1, double(road.first_ms) / 1000.0, double(road.total_ms) / 1000.0,
                    double(alone_ms) / 1000.0,
                    double(road.total_ms) / double(std::max<qint64>(1, alone_ms)));
        std::printf("  event-loop lateness p50 %.1f ms, p99 %.1f ms; RSS before %ld KiB, samples:",
                    percentile(road.lateness_ms, 0.5), percentile(road.lateness_ms, 0.99),
                    rss_before);
        // Thins the samples to about twelve: 120 samples give a step of 10 and 12 values, 125 give
        // 13, and fewer than 24 are all printed.
        for (qsizetype i = 0; i < road.rss_kib.size();
             i += std::max<qsizetype>(1, road.rss_kib.size() / 12))
            std::printf(" %ld", road.rss_kib.at(i));
        std::printf("\n");
        std::fflush(stdout);
    }
    if (pairs > 0)
        run_pairs(pairs, port);
    // The recorder serves until stopped, so it is killed, then waited for before its QProcess and
    // the folder with its certificate go away.
    recorder.kill();
    recorder.waitForFinished(5000);
    return 0;
}
