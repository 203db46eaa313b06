// bench_transmit [--mb 200] [--rounds 3] [--minutes 30] [--minute-mb 5]
//
// One minute of about --mb MB (H.264 made once with ffmpeg at a constant high bit rate) posted by
// ZT_Transmitter to a TLS recorder on loopback, interleaved in rounds with the identical body
// posted by curl --data-binary with the same headers to the same server; the body and SHA-256
// build time beside sha256sum of the same inner stream; peak RSS growth over the body; then a
// --minutes recording of --minute-mb MB minutes with RSS sampled per minute. The recorder runs in
// a child process (this program with --serve) so that its buffers do not count.
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "recordings/ztframe.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_test_connection.h"
#include "transcode/zt_transmitter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

// The two paths the recorder child answers; curl is sent to the second one directly.
const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");
const QString kImport = QStringLiteral("/cgi-bin/ztrecimport");
// Must equal the boundary used inside the body from build_minute_body: curl sends that ready-made
// body under a Content-Type header naming this one, and a multipart reader splits the parts by it.
const QByteArray kBoundary = "---------------------------193971182219750";

// Returns KiB, or -1 when the file cannot be read or has no such key. The colon belongs to the
// key.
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

// On Linux, writing 5 to clear_refs sets VmHWM back to the current RSS, so that the next peak read
// belongs to what follows. If the file cannot be opened, the earlier peak stays.
void reset_peak_rss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// The recorder side, run in the child. It exits with 2 when the certificate files cannot be read
// and 3 when it cannot listen; otherwise it runs until killed or left without its parent.
int serve(const QString &cert_dir)
{
    QFile cert(cert_dir + QStringLiteral("/device.crt"));
    QFile key(cert_dir + QStringLiteral("/device.key"));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return 2;
    TestHttpServer server;
    // The key is parsed as an elliptic-curve key, so device.key has to hold one.
    server.setTlsCertificate(QSslCertificate(cert.readAll()), QSslKey(key.readAll(), QSsl::Ec));
    server.route(kApi, TestReply::json("{}"));
    server.route(kImport, TestReply::json("{\"ZTRETURN_CODE\":\"OK\"}"));
    if (!server.listen(true))
        return 3;
    std::printf("%u\n", unsigned(server.port()));
    // stdout is a pipe here and therefore fully buffered; without the flush the parent would wait
    // for the port until its 20 s ran out.
    std::fflush(stdout);
    QTimer forget; // the records hold whole bodies
    QObject::connect(&forget, &QTimer::timeout, &server, [&server] { server.clearRequests(); });
    forget.start(100);
    QTimer watch; // ends with its parent
    QObject::connect(&watch, &QTimer::timeout, [] {
        // An orphaned process is normally adopted by process 1, so this parent id means the
        // benchmark has gone.
        if (getppid() == 1)
            QCoreApplication::quit();
    });
    watch.start(200);
    return QCoreApplication::exec();
}

// True only when the program started, ended within the time limit, did not crash and returned 0.
// Its stderr goes to the terminal; its stdout is captured and handed over only if out is given and
// the run succeeded.
bool run_tool(const QString &program, const QStringList &args, QByteArray *out = nullptr,
              int timeout_ms = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// sizes and keys run in parallel, one entry per packet in file order. No offsets are kept: a
// packet starts at the sum of the sizes before it.
struct Stream
{
    QString path;
    QList<qint64> sizes;
    QList<bool> keys;
};

// A raw H.264 stream near mb MB for one minute at 25 fps, made once and kept in the cache.
bool make_stream(int mb, Stream *stream)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                           QStringLiteral("/kestrova_bench_transmit");
    QDir().mkpath(folder);
    // The size is part of the name, so streams for different --mb values lie side by side in the
    // cache.
    stream->path = folder + QStringLiteral("/minute_%1mb.h264").arg(mb);
    if (!QFile::exists(stream->path)) {
        // Megabytes per minute turned into kilobits per second: 200 gives 200 x 8 x 1024 / 60 =
        // 27306k.
        const QString rate = QStringLiteral("%1k").arg(qint64(mb) * 8 * 1024 / 60);
        std::printf("making the %d MB stream with ffmpeg (once)...\n", mb);
        std::fflush(stdout);
        // Equal minimum and maximum rates with nal-hrd=cbr make x264 pad the simple test picture
        // up to the wanted size. Without B-frames the packets lie in display order, as
        // write_pair's rising timestamps need. Writing to .part and renaming at the end keeps an
        // interrupted run from leaving a cut file that a later run would accept.
        if (!run_tool(QStringLiteral("ffmpeg"), {"-hide_banner",
                                                 "-loglevel",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc2=size=1280x720:rate=25",
                                                 "-t",
                                                 "60",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-g",
                                                 "25",
                                                 "-bf",
                                                 "0",
                                                 "-b:v",
                                                 rate,
                                                 "-minrate",
                                                 rate,
                                                 "-maxrate",
                                                 rate,
                                                 "-bufsize",
                                                 rate,
                                                 "-x264-params",
                                                 "nal-hrd=cbr",
                                                 "-f",
                                                 "h264",
                                                 stream->path + QStringLiteral(".part")}) ||
            !QFile::rename(stream->path + QStringLiteral(".part"), stream->path))
            return false;
    }
    QByteArray csv;
    // Prints one line per packet, size first and then flags, as in "113750,K__".
    if (!run_tool(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v", "-show_entries", "packet=size,flags",
                   "-of", "csv=p=0", stream->path},
                  &csv))
        return false;
    qint64 sum = 0;
    for (const QByteArray &line : csv.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Skips the empty piece after the last newline.
        if (fields.size() < 2)
            continue;
        stream->sizes.append(fields[0].toLongLong());
        stream->keys.append(fields[1].startsWith('K'));
        sum += stream->sizes.last();
    }
    // Packets are later read back to back from the start of the file, so their sizes may not add
    // up to more than the file holds.
    return !stream->sizes.isEmpty() && sum <= QFileInfo(stream->path).size();
}

// Writes a pair of `minutes` minutes, `per_minute` frames each, from the stream's packets.
bool write_pair(const Stream &stream, const QString &video, int minutes, int per_minute)
{
    QFile in(stream.path);
    QFile data(video);
    // Drops the 8 characters of ".ztvideo", so the path passed in must end with it; a.ztvideo gets
    // a.ztseek beside it.
    QFile seek(video.left(video.size() - 8) + QStringLiteral(".ztseek"));
    if (!in.open(QIODevice::ReadOnly) || !data.open(QIODevice::WriteOnly) ||
        !seek.open(QIODevice::WriteOnly))
        return false;
    const QDateTime start(QDate(2026, 12, 26), QTime(9, 0, 0));
    int packet = 0;
    for (int m = 0; m < minutes; ++m) {
        // packet runs on across the minutes while j starts again in each, so no packet is used
        // twice. If the stream runs out, the function fails and leaves the files partly written.
        for (int j = 0; j < per_minute; ++j, ++packet) {
            if (packet >= stream.sizes.size())
                return false;
            const QByteArray bytes = in.read(stream.sizes[packet]);
            data.write(bytes);
            // Spreads the frames evenly over the whole minute, however few there are: 1500 frames
            // are 40 ms apart, while with 37 the second one falls at 1621 ms.
            const QDateTime at = start.addSecs(60 * m).addMSecs(qint64(j) * 60000 / per_minute);
            // One index line per packet in the order of the data, for example
            // 20261226090000040:video1:frame/h264:1280x720:0:113750. The last field is the length,
            // and a reader gets offsets by adding the lengths up.
            seek.write(QStringLiteral("%1:video1:frame/h264:1280x720:%2:%3\n")
                           .arg(at.toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                           .arg(stream.keys[packet] ? 1 : 0)
                           .arg(bytes.size())
                           .toUtf8());
        }
    }
    return data.error() == QFile::NoError && seek.error() == QFile::NoError;
}

// ok stays false after an error and after a timeout alike, so the other fields mean a complete
// upload only when it is true.
struct Upload
{
    qint64 ms = 0;
    long rss_growth_kib = 0;
    QList<long> rss_per_minute;
    bool ok = false;
};

// Runs one transmitter over a whole pair while an event loop waits for its signals. Only the
// finished signal sets ok; the error signal and the 600 s limit just end the loop.
Upload upload(const QString &port, const QString &video, int minutes)
{
    Upload result;
    ZT_Transmitter transmitter;
    transmitter.set_server(QStringLiteral("127.0.0.1"), port, QStringLiteral("BenchCode01"));
    transmitter.set_files(video, video.left(video.size() - 8) + QStringLiteral(".ztseek"),
                          QString());
    QEventLoop loop;
    QObject::connect(
        &transmitter,
        qOverload<const QString &, const QString &, QWidget *>(&ZT_Transmitter::finished), &loop,
        [&](const QString &, const QString &, QWidget *) {
            result.ok = true;
            loop.quit();
        });
    QObject::connect(&transmitter, &ZT_Transmitter::error, &loop, &QEventLoop::quit);
    int last_minute = -1;
    QObject::connect(&transmitter, &ZT_Transmitter::set_progress, &loop, [&](int percentage) {
        // Turns the percentage into a minute so that RSS is sampled once at each change: of 30
        // minutes, 3 % is still minute 0, 4 % is minute 1 and 100 % is 30.
        const int minute = percentage * minutes / 100;
        if (minute != last_minute) {
            last_minute = minute;
            result.rss_per_minute.append(status_kib("VmRSS:"));
        }
    });
    // The order matters: the current RSS is read, the peak is set back to it, and only then does
    // the transmitter start, so VmHWM less this value is the growth during the upload.
    const long before = status_kib("VmRSS:");
    reset_peak_rss();
    QElapsedTimer timer;
    timer.start();
    transmitter.start();
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    // Time and peak are read before the wait, which gives the thread up to 10 s to end before the
    // transmitter is destroyed.
    result.ms = timer.elapsed();
    result.rss_growth_kib = status_kib("VmHWM:") - before;
    transmitter.wait(10000);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child branches off here, before the certificates are made and a recorder is started;
    // otherwise each child would start another.
    if (args.size() >= 3 && args[1] == QLatin1String("--serve"))
        return serve(args[2]);
    int mb = 200, rounds = 3, minutes = 30, minute_mb = 5;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--mb"))
            mb = value;
        else if (args[i] == QLatin1String("--rounds"))
            rounds = value;
        else if (args[i] == QLatin1String("--minutes"))
            minutes = value;
        else if (args[i] == QLatin1String("--minute-mb"))
            minute_mb = value;
    }
    // A failed install does not stop the run here; the first curl upload would then fail and end
    // it.
    if (!QFile::exists(QStringLiteral("/usr/bin/curl")))
        run_tool(QStringLiteral("apt-get"), {"install", "-y", "-qq", "curl"});

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    make_transmission_folder();
    Http_singleton::instance()->set_log_level(0);

    const TestCert ca =
        CertFactory::makeCa(buildsettings::ca_issuer_word() + QStringLiteral(" Bench Device CA"));
    const QString host = QStringLiteral("rec1.") + buildsettings::ca_certificate_name_word() +
                         QStringLiteral(".local");
    // The certificate names only this host and not the loopback address, which is why curl is
    // later given the name together with a --resolve entry.
    TestCert device = CertFactory::makeServer(ca, CertOptions::dnsOnly({host}));
    TestCert ca_copy = ca;
    // Has to precede the first upload, so that the transmitter's connections meet the authority
    // that signed the recorder's certificate.
    builtin_ca::set_test_override(ca.certPem);
    // device.crt and device.key are read by the recorder child, ca.crt by curl.
    if (!device.writeToDir(home.path(), QStringLiteral("device")) ||
        !ca_copy.writeToDir(home.path(), QStringLiteral("ca")))
        return 1;

    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program starts itself with --serve and the folder of the certificates. The first line of
    // output is the port, printed once the server listens.
    recorder.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--serve"), home.path()});
    if (!recorder.waitForReadyRead(20000))
        return 1;
    const QString port = QString::fromLatin1(recorder.readLine().trimmed());

    Stream stream;
    if (!make_stream(mb, &stream)) {
        std::printf("could not make the stream\n");
        return 1;
    }
    const QString video = home.filePath(QStringLiteral("1_20261226_090000.ztvideo"));
    // One minute at 25 fps is 1500 frames; a stream with fewer packets is used as it is.
    const int frames = int(std::min<qsizetype>(stream.sizes.size(), 1500));
    if (!write_pair(stream, video, 1, frames))
        return 1;

    // The body as the transmitter builds it, timed, and its inner stream for sha256sum and curl.
    QList<ZTFrame> list;
    qint64 offset = 0;
    // Rebuilds the frame list in memory with the lengths and running offsets of the pair just
    // written. With sizes 100, 80 and 90 the offsets are 0, 100 and 180. The other fields are the
    // same for all frames.
    for (int i = 0; i < frames; ++i) {
        ZTFrame frame;
        frame.set_timestamp(QStringLiteral("20261226090000000"));
        frame.set_stream_id(QStringLiteral("video1"));
        frame.set_content_type(QStringLiteral("frame/h264"));
        frame.set_frame_size(QStringLiteral("1280x720"));
        frame.set_keyframe(QStringLiteral("0"));
        frame.set_length(qint32(stream.sizes[i]));
        frame.set_offset(qint32(offset));
        offset += stream.sizes[i];
        list.append(frame);
    }
    QFile data(video);
    data.open(QIODevice::ReadOnly);
    QByteArray body;
    qsizetype inner_start = 0, inner_size = 0;
    QList<qint64> build_ms, sha_tool_ms;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        ZT_Transmitter::build_minute_body(list, 0, frames, &data, QStringLiteral("BenchCode01"),
                                          QStringLiteral("202612260900"), &body, &inner_start,
                                          &inner_size);
        // Stored before the files are written, so the first round's disk writes do not count as
        // build time.
        build_ms << t.elapsed();
        // The first round saves the inner stream for sha256sum and the whole body for curl. Both
        // files close at the end of this block, which flushes them before sha256sum starts.
        if (r == 0) {
            QFile inner(home.filePath(QStringLiteral("inner.bin")));
            inner.open(QIODevice::WriteOnly);
            inner.write(body.constData() + inner_start, inner_size);
            QFile whole(home.filePath(QStringLiteral("body.bin")));
            whole.open(QIODevice::WriteOnly);
            whole.write(body);
        }
        t.restart();
        run_tool(QStringLiteral("sha256sum"), {home.filePath(QStringLiteral("inner.bin"))});
        sha_tool_ms << t.elapsed();
    }
    const qint64 body_size = body.size();
    // Lets go of the body before the uploads, so that this copy is not part of the RSS they start
    // from. Its size was saved just above.
    body = QByteArray();
    data.close();

    // Uses the certificate's host name, which curl checks; --resolve below points that name at
    // 127.0.0.1.
    const QString url = QStringLiteral("https://") + host + QLatin1Char(':') + port + kImport;
    QList<double> ours_mbs, curl_mbs;
    QList<long> growth;
    for (int r = 0; r < rounds; ++r) {
        const Upload ours = upload(port, video, 1);
        if (!ours.ok) {
            std::printf("upload failed\n");
            return 1;
        }
        // A body of 209715200 bytes in 2000 ms is 100 MB/s, with 1048576 bytes to the MB. The time
        // covers the transmitter's whole run, body build included.
        ours_mbs << double(body_size) / 1048576.0 / (double(ours.ms) / 1000.0);
        growth << ours.rss_growth_kib;
        QElapsedTimer t;
        t.start();
        // --data-binary with @ sends the file byte for byte, whereas plain -d would strip line
        // breaks and spoil the body. The time includes starting curl and its TLS handshake.
        const bool curl_ok = run_tool(
            QStringLiteral("curl"),
            {"-sS", "-o", "/dev/null", "--cacert", home.filePath(QStringLiteral("ca.crt")),
             "--resolve", host + QLatin1Char(':') + port + QStringLiteral(":127.0.0.1"), "-H",
             "Referer: https://" + host + QLatin1Char(':') + port, "-H",
             "Content-Type: multipart/form-data; boundary=" + QString::fromLatin1(kBoundary), "-H",
             "Connection: keep-alive", "-H",
             "User-Agent: " + Http_singleton::instance()->get_user_agent(QString(), false),
             "--data-binary", "@" + home.filePath(QStringLiteral("body.bin")), url});
        const qint64 curl_ms = t.elapsed();
        if (!curl_ok) {
            std::printf("curl failed\n");
            return 1;
        }
        curl_mbs << double(body_size) / 1048576.0 / (double(curl_ms) / 1000.0);
        std::printf("round %d: ours %.1f MB/s (whole file: test, body, post), curl %.1f MB/s, "
                    "peak RSS growth %.2f x body\n",
                    r + 1, ours_mbs.last(), curl_mbs.last(),
                    double(ours.rss_growth_kib) * 1024.0 / double(body_size));
        std::fflush(stdout);
    }
    // Sorts a copy and needs at least one value, hence --rounds of 1 or more. Three values give
    // the middle one, four the upper of the middle two.
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    const auto median_ms = [](QList<qint64> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    std::printf("body %lld bytes (inner %lld), %d frames\n", static_cast<long long>(body_size),
                static_cast<long long>(inner_size), frames);
    std::printf("throughput median: ours %.1f MB/s, curl %.1f MB/s, ratio %.2f\n", median(ours_mbs),
                median(curl_mbs), median(ours_mbs) / median(curl_mbs));
    // Ours without its body build, which curl is spared (its body lies ready in a file).
    {
        // Turns the median rate back into seconds and takes off the build time: 200 MB at 80 MB/s
        // is 2.5 s, less 0.5 s leaves 2.0 s, or 100 MB/s. The floor of 1 ms keeps the divisor
        // above zero.
        const double whole_s = double(body_size) / 1048576.0 / median(ours_mbs);
        const double post_s = std::max(0.001, whole_s - double(median_ms(build_ms)) / 1000.0);
        const double post_mbs = double(body_size) / 1048576.0 / post_s;
        std::printf("post alone (whole file less the body build): ours %.1f MB/s, ratio %.2f\n",
                    post_mbs, post_mbs / median(curl_mbs));
    }
    std::printf("body + SHA-256 build median %lld ms, sha256sum of the inner stream %lld ms, "
                "ratio %.2f\n",
                static_cast<long long>(median_ms(build_ms)),
                static_cast<long long>(median_ms(sha_tool_ms)),
                double(median_ms(build_ms)) / double(std::max<qint64>(1, median_ms(sha_tool_ms))));
    // The worst round counts here, not the median, because a single high peak is what matters for
    // memory.
    std::printf("peak RSS growth: max %.2f x body\n",
                double(*std::max_element(growth.begin(), growth.end())) * 1024.0 /
                    double(body_size));

    // A long recording of small minutes: RSS per minute must stay flat.
    if (minutes > 0) {
        // The mean packet size sets the frames per minute: 204800000 bytes in 1500 packets give
        // 136533 each, so 5 MB minutes take 38 frames and thirty of them 1140 packets.
        const qint64 per_frame =
            std::max<qint64>(1, QFileInfo(stream.path).size() / stream.sizes.size());
        const int per_minute = int(std::max<qint64>(1, qint64(minute_mb) * 1048576 / per_frame));
        // write_pair uses each packet once and fails when they run out, so the need is checked
        // first. The product is taken in 64 bits so that large options cannot overflow it.
        if (qint64(per_minute) * minutes > stream.sizes.size()) {
            std::printf("stream too short for %d minutes of %d MB\n", minutes, minute_mb);
        } else {
            const QString long_video =
                home.filePath(QStringLiteral("1_20261226_090000_long.ztvideo"));
            write_pair(stream, long_video, minutes, per_minute);
            const Upload run = upload(port, long_video, minutes);
            // A failed long run is printed as such but does not change the exit code, unlike a
            // failed round above.
            std::printf(
                "%d minutes of %d frames (~%d MB): %s in %.1f s; RSS per minute (KiB):", minutes,
                per_minute, minute_mb, run.ok ? "finished" : "FAILED", double(run.ms) / 1000.0);
            for (long kib : run.rss_per_minute)
                std::printf(" %ld", kib);
            std::printf("\n");
            // The first sample is left out as start-up cost, and a spread needs two more, so at
            // least three are required.
            if (run.rss_per_minute.size() > 2) {
                const auto [low, high] =
                    std::minmax_element(run.rss_per_minute.begin() + 1, run.rss_per_minute.end());
                std::printf("RSS spread after the first minute: %ld KiB\n", *high - *low);
            }
        }
    }
    // Killed because it has no other reason to stop while this process lives, then waited for
    // before the temporary folder is removed.
    recorder.kill();
    recorder.waitForFinished(5000);
    return 0;
}
