// Live audio and sound alerts against the fixture server, with SDL's disk driver as the speakers:
// the time from starting a live stream to its first sound, the CPU per second of audio decoded
// and resampled beside `ffmpeg -ar 48000 -ac 2 -f s16le` of the same source (interleaved rounds),
// the time from a stop to the thread's end while the server stalls, the SDL devices left open
// after many alerts, and a 5 MB voice-message upload beside `curl -F` to the same route.
//   bench_audio [--rounds N] [--seconds S] [--alerts N]   (defaults: 3 rounds, 30 s, 100 alerts)
#include "core/http_singleton.h"
#include "core/tls_trust.h"
#include "media/audiostream.h"
#include "media/ff_audio_decoder_sdl_player.h"
#include "media/soundplayer.h"
#include "media/upload_file.h"
#include "tests/media/audio_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kWaitMs = 60000;

QMutex g_mutex;
QStringList g_lines; // guarded by g_mutex

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&g_mutex);
    g_lines.append(message);
}

int lines_with(const QString &text)
{
    QMutexLocker locker(&g_mutex);
    return int(g_lines.filter(text).size());
}

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

bool wait_until(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // A real event loop turn (deferred deletes included), not a throttled poll.
        QTest::qWait(2);
    }
    return true;
}

// The offset in the disk driver's file of the first loud sample, or -1.
qint64 first_sound(const QString &pcm)
{
    const QByteArray bytes = audio_test::read_file(pcm);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 4) {
        int16_t v;
        std::memcpy(&v, bytes.constData() + i, 2);
        if (std::abs(int(v)) > 1000)
            return i;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    QTemporaryDir dir;
    const QString pcm = dir.filePath(QStringLiteral("speakers.raw"));
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(pcm));
    QCoreApplication app(argc, argv);
    // The figures are read off the decoders' own log lines.
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(capture);
    int rounds = 3;
    double seconds = 30;
    int alerts = 100;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--seconds"))
            seconds = std::max(2.0, args.at(i + 1).toDouble());
        else if (args.at(i) == QLatin1String("--alerts"))
            alerts = std::max(1, args.at(i + 1).toInt());
    }

    const QByteArray live = audio_test::tone(dir.path(), QStringLiteral("live.aac"), 2.0, 44100,
                                             audio_test::adts_aac());
    const QByteArray longer = audio_test::tone(dir.path(), QStringLiteral("long.aac"), seconds,
                                               44100, audio_test::adts_aac());
    const QByteArray alert =
        audio_test::tone(dir.path(), QStringLiteral("alert.wav"), 0.1, 22050, {});
    if (live.isEmpty() || longer.isEmpty() || alert.isEmpty()) {
        std::printf("ffmpeg could not make the sources\n");
        return 1;
    }
    TestHttpServer server;
    server.route(QStringLiteral("/live"), audio_test::live_reply(live, 2.0, 100));
    server.route(QStringLiteral("/stall"),
                 audio_test::live_reply(live, 2.0, 100, 15, TestReply::StallOpen));
    server.route(QStringLiteral("/long.aac"), TestReply::text(longer, 200, "audio/aac"));
    server.route(QStringLiteral("/alert.wav"), TestReply::text(alert, 200, "audio/wav"));
    server.route(QStringLiteral("/upload"), TestReply::text("ok"));
    if (!server.listen())
        return 1;
    const QString host = QStringLiteral("127.0.0.1");
    const QString port = QString::number(server.port());

    // 1. Start to first sound (64 kb/s AAC paced in 100 ms chunks).
    QList<double> first;
    for (int r = 0; r < rounds; ++r) {
        QFile::remove(pcm);
        AudioStream stream(QStringLiteral("http"), host, QStringLiteral("/live"), port,
                           QStringLiteral("aac"), false);
        QElapsedTimer clock;
        clock.start();
        stream.start();
        wait_until([&] { return first_sound(pcm) >= 0; });
        // The disk driver writes a buffer once it has played it: count from the buffer's start.
        first.append(clock.elapsed() - 1024.0 * 1000 / 48000);
        QSignalSpy finished(&stream, &QThread::finished);
        stream.stop_stream();
        finished.wait(kWaitMs);
    }
    std::printf("start to first sound: median %.0f ms (target < 500 ms)\n", median(first));
    {
        // An https start reads the trusted set for FFmpeg's CA file: once per process.
        QElapsedTimer read;
        read.start();
        const qsizetype bytes = tls_trust::trusted_pem().size();
        const qint64 first_ms = read.elapsed();
        read.restart();
        tls_trust::trusted_pem();
        std::printf("trusted set for an https start: %d bytes, first read %lld ms, then %lld ms "
                    "(not part of the http figure above)\n",
                    int(bytes), first_ms, read.elapsed());
    }

    // 2. CPU per second of audio, ours and ffmpeg's, interleaved.
    QList<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        {
            const int before_lines = lines_with(QStringLiteral("audio interrupted return true"));
            const double before = cpu_seconds(RUSAGE_SELF);
            ff_audio_decoder_sdl_player decoder(QStringLiteral("http"), host,
                                                QStringLiteral("/long.aac"), port,
                                                QStringLiteral("aac"));
            decoder.start();
            wait_until([&] {
                return lines_with(QStringLiteral("audio interrupted return true")) > before_lines;
            });
            ours.append((cpu_seconds(RUSAGE_SELF) - before) / seconds);
            decoder.stop_playing(true);
            decoder.wait();
        }
        const double before = cpu_seconds(RUSAGE_CHILDREN);
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(QProcess::nullDevice());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-i", server.url(QStringLiteral("/long.aac")).toString(),
                      "-ar", "48000", "-ac", "2", "-f", "s16le", "-"});
        ffmpeg.waitForFinished(kWaitMs);
        theirs.append((cpu_seconds(RUSAGE_CHILDREN) - before) / seconds);
    }
    std::printf(
        "CPU per second of audio: ours %.2f ms, ffmpeg %.2f ms, ratio %.2f (target <= 1.5)\n",
        median(ours) * 1000, median(theirs) * 1000, median(ours) / median(theirs));

    // 3. Stop while the server stalls.
    QList<double> stops;
    for (int r = 0; r < rounds; ++r) {
        ff_audio_decoder_sdl_player decoder(QStringLiteral("http"), host, QStringLiteral("/stall"),
                                            port, QStringLiteral("aac"));
        const int served = server.requestCount(QStringLiteral("/stall"));
        decoder.start();
        wait_until([&] { return server.requestCount(QStringLiteral("/stall")) > served; });
        // 15 chunks of 100 ms, then silence.
        QTest::qWait(2500);
        QElapsedTimer clock;
        clock.start();
        decoder.stop_playing(true);
        decoder.wait();
        stops.append(clock.elapsed());
    }
    std::printf("stop to thread end while stalled: max %.0f ms (target < 1000 ms)\n",
                *std::max_element(stops.begin(), stops.end()));

    // 4. Alerts, ten at a time.
    QElapsedTimer alert_clock;
    alert_clock.start();
    const int destroyed_before = lines_with(QStringLiteral("[INFO] Audio decoder :: destroy"));
    for (int i = 0; i < alerts; ++i) {
        delete new SoundPlayer(server.url(QStringLiteral("/alert.wav")).toString(), true);
        if (i % 10 == 9)
            wait_until([&] {
                return lines_with(QStringLiteral("[INFO] Audio decoder :: destroy")) -
                           destroyed_before >=
                       i + 1;
            });
    }
    wait_until([&] {
        return lines_with(QStringLiteral("[INFO] Audio decoder :: destroy")) - destroyed_before >=
               alerts;
    });
    std::printf("%d alerts in %.1f s: %d SDL devices open after (target 0)\n", alerts,
                alert_clock.elapsed() / 1000.0, ff_audio_decoder_sdl_player::open_device_count());

    // 5. A 5 MB upload, ours and curl's, interleaved.
    QByteArray recording(5 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < recording.size(); ++i)
        recording[i] = char((i * 7919) >> 3);
    const QString source = dir.filePath(QStringLiteral("record_source.mp4"));
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(recording);
    }
    QList<double> uploads, curls;
    const QString url = server.url(QStringLiteral("/upload")).toString();
    for (int r = 0; r < rounds; ++r) {
        const QString copy = dir.filePath(QStringLiteral("record_%1.mp4").arg(r));
        QFile::copy(source, copy);
        auto *upload = new Upload_file;
        QSignalSpy done(upload, &Upload_file::send_message);
        QElapsedTimer clock;
        clock.start();
        upload->upload(copy, url, QStringLiteral("S1"));
        done.wait(kWaitMs);
        uploads.append(clock.elapsed());

        clock.restart();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-s", "-o", "/dev/null", "-F", "audiofile=@" + source + ";type=video/mpeg4",
                    "-F", "PHPSESSID=S1", url});
        curl.waitForFinished(kWaitMs);
        curls.append(clock.elapsed());
    }
    std::printf("5 MB upload: ours %.0f ms, curl %.0f ms, ratio %.2f (target <= 1.5)\n",
                median(uploads), median(curls), median(uploads) / std::max(1.0, median(curls)));
    return 0;
}
