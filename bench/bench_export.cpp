// Export engine figures, each beside the ffmpeg program doing the same work in the same run
// (interleaved rounds):
//  - remux of a 1080p25 H.264 stream (4 Mbit/s) by ZTStreamRemux against
//    "ffmpeg -f h264 -framerate 25 -i <file> -c copy out.mp4" (speed ratio, target >= 0.9);
//  - encoding with libx264 crf 10, GOP 25, yuv420p through ZTStreamEncoder, decode and scaler
//    included, against the ffmpeg command with one thread (time per frame ratio, target <= 1.15),
//    and the caption's cost per frame;
//  - device-side exports from a loopback device, raw and encoded: seconds of video per second,
//    peak RSS during the export, frames dropped.
//
//   bench_export [--remux-seconds 600] [--encode-seconds 60] [--export-seconds 300]
//                [--encode-export-seconds 20] [--rounds N]
// The defaults are short; the figures above the ruler are the full runs.
#include "core/http_singleton.h"
#include "downloads/ztdownload_encode_data.h"
#include "downloads/ztstreamencoder.h"
#include "downloads/ztstreamremux.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Seconds spent by one ffmpeg run. cpu adds user and system time, so it can exceed wall when
// several threads work.
struct Times
{
    double wall = 0;
    double cpu = 0;
};

// Covers all threads of this process since its start, so callers take the difference of two
// readings. For example 2 s + 1 s and 300000 us + 400000 us give 3.7.
double cpu_seconds_self()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child enters this total only once it has ended and been waited for, so run_ffmpeg takes its
// second reading after waitForFinished.
double cpu_seconds_children()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// On Linux ru_maxrss is in KiB and, for children, belongs to the largest single child. It never
// falls, so the ffmpeg runs of make_source and bench_remux count in what bench_encode prints.
long children_peak_mib()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

// From a line such as "VmRSS:   51200 kB", mid(6) drops the label, trimming drops the padding and
// the first word gives 51200. The result is 0 when the file can't be opened or has no such line.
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

Times run_ffmpeg(const QStringList &args)
{
    QElapsedTimer timer;
    const double cpu = cpu_seconds_children();
    timer.start();
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), args);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
    return {timer.elapsed() / 1000.0, cpu_seconds_children() - cpu};
}

QString make_source(const QString &folder, int seconds)
{
    const QString path = folder + QStringLiteral("/source_%1.h264").arg(seconds);
    std::printf("making %d s of 1080p25 H.264 at 4 Mbit/s ...\n", seconds);
    std::fflush(stdout);
    // Without B-frames (-bf 0) the packets stay in display order, which lets LoopbackDevice stamp
    // them with rising times. At 4 Mbit/s and 25 fps a packet averages about 20 kB, so 120 s take
    // about 60 MB.
    run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), "-vf",
                "noise=alls=12:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M",
                "-maxrate", "4M", "-bufsize", "8M", "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p",
                "-f", "h264", path});
    return path;
}

// Splits the raw stream into packets of one picture each and appends the key flag in the same
// pass, so keys[i] belongs to packets[i]. If the file can't be opened, neither list gets an entry.
QList<QByteArray> read_packets(const QString &path, QList<bool> *keys)
{
    QList<QByteArray> packets;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toLocal8Bit().constData(),
                            av_find_input_format("h264"), nullptr) < 0)
        return packets;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // The bytes are copied because av_packet_unref releases the packet's buffer before the
        // next read.
        packets.append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        keys->append((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

void bench_remux(const QString &folder, const QString &source, int rounds)
{
    std::printf("\n== remux (%s)\n", qPrintable(QFileInfo(source).fileName()));
    double ours = 0, theirs = 0, ours_cpu = 0, theirs_cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString input = folder + QStringLiteral("/remux_in.raw");
        // QFile::copy doesn't overwrite, so the previous round's copy has to go first. Copying
        // ends before the clocks start and isn't part of our time. ffmpeg reads the source itself,
        // so nothing done to this copy can reach its input.
        QFile::remove(input);
        QFile::copy(source, input);
        QElapsedTimer timer;
        const double cpu = cpu_seconds_self();
        timer.start();
        ZTStreamRemux remux;
        const int result = remux.remux(input, folder + QStringLiteral("/remux_tmp.mp4"),
                                       folder + QStringLiteral("/remux_out.mp4"), 25.0);
        const double wall = timer.elapsed() / 1000.0;
        ours += wall;
        ours_cpu += cpu_seconds_self() - cpu;
        const Times peer = run_ffmpeg({"-v", "error", "-y", "-f", "h264", "-framerate", "25", "-i",
                                       source, "-c", "copy",
                                       folder + QStringLiteral("/ffmpeg_remux.mp4")});
        theirs += peer.wall;
        theirs_cpu += peer.cpu;
        std::printf("round %d: ZTStreamRemux %.2f s (result %d), ffmpeg %.2f s\n", round + 1, wall,
                    result, peer.wall);
    }
    // The ratio is ffmpeg's time over ours, so above 1 means ours is faster: 1.8 s for ffmpeg and
    // 2.0 s for ours give 0.90.
    std::printf("remux: ours %.2f s wall %.2f s cpu, ffmpeg %.2f s wall %.2f s cpu, speed ratio "
                "%.2f (target >= 0.9)\n",
                ours / rounds, ours_cpu / rounds, theirs / rounds, theirs_cpu / rounds,
                theirs / ours);
}

// Decodes the source and encodes it; returns the wall seconds, frames in *frames.
double encode_ours(const QString &source, int max_frames, bool overlay, const QString &out,
                   int *frames)
{
    // The clock starts before the input is opened, so opening, probing and encoder setup count, as
    // they do in the wall time of an ffmpeg process.
    QElapsedTimer timer;
    timer.start();
    AVFormatContext *input = nullptr;
    avformat_open_input(&input, source.toLocal8Bit().constData(), av_find_input_format("h264"),
                        nullptr);
    avformat_find_stream_info(input, nullptr);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[0]->codecpar);
    // Has to be set before avcodec_open2 to take effect. It matches the "-threads 1" in front of
    // -i in the ffmpeg commands.
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *picture = av_frame_alloc();
    ZTStreamEncoder encoder;
    bool ready = false;
    int count = 0;
    // The cap is tested in both loops because one packet may release more than one picture.
    while (count < max_frames && av_read_frame(input, packet) >= 0) {
        avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        while (count < max_frames && avcodec_receive_frame(decoder, picture) >= 0) {
            if (!ready) {
                // Setup waits for the first decoded picture, which supplies the size and the pixel
                // format.
                ready = encoder.init_encoder(out, QStringLiteral("libx264"), 0, 25,
                                             picture->width, picture->height, overlay,
                                             QStringLiteral("large"), picture->format);
                if (!ready)
                    break;
            }
            ++count;
            // avcodec_receive_frame clears picture before filling it again, so these pixels hold
            // only until the next pass. count is already raised, so the first frame is passed as
            // 1.
            encoder.encode_frame(picture, picture->width, picture->height,
                                 QStringLiteral("20240503101530000"), QStringLiteral("CAM 1"),
                                 count);
        }
    }
    // Finishing comes before the clock is read, so the encoder's closing work is part of the
    // returned time.
    encoder.end_encoding();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    *frames = count;
    return timer.elapsed() / 1000.0;
}

void bench_encode(const QString &folder, const QString &source, int seconds, int rounds)
{
    std::printf("\n== encode %d s of 1080p25 with libx264 crf 10, GOP 25, yuv420p\n", seconds);
    double ours = 0, caption = 0, theirs = 0, ours_cpu = 0, theirs_cpu = 0, same_wall = 0,
           same_cpu = 0;
    int frames = 0;
    for (int round = 0; round < rounds; ++round) {
        const double cpu = cpu_seconds_self();
        const double plain =
            encode_ours(source, seconds * 25, false, folder + QStringLiteral("/enc.mp4"), &frames);
        // Read before the caption run starts, so that run adds to the wall figures alone.
        ours_cpu += cpu_seconds_self() - cpu;
        const double with_caption = encode_ours(source, seconds * 25, true,
                                                folder + QStringLiteral("/enc_caption.mp4"),
                                                &frames);
        // ffmpeg applies options to the next file named: the first "-threads 1" limits the
        // decoder, the second, after -i, the encoder. -frames:v sets the same cap that encode_ours
        // gets as max_frames.
        const Times peer = run_ffmpeg(
            {"-v", "error", "-y", "-threads", "1", "-f", "h264", "-framerate", "25", "-i", source,
             "-frames:v", QString::number(seconds * 25), "-c:v", "libx264", "-crf", "10", "-g",
             "25", "-pix_fmt", "yuv420p", "-threads", "1", folder + QStringLiteral("/ff_enc.mp4")});
        // The encoder with FFmpeg's default thread count, as ZTStreamEncoder leaves it.
        const Times same = run_ffmpeg(
            {"-v", "error", "-y", "-threads", "1", "-f", "h264", "-framerate", "25", "-i", source,
             "-frames:v", QString::number(seconds * 25), "-c:v", "libx264", "-crf", "10", "-g",
             "25", "-pix_fmt", "yuv420p", folder + QStringLiteral("/ff_enc_auto.mp4")});
        same_wall += same.wall;
        same_cpu += same.cpu;
        ours += plain;
        caption += with_caption;
        theirs += peer.wall;
        theirs_cpu += peer.cpu;
        std::printf("round %d: ZTStreamEncoder %.2f s, with caption %.2f s, ffmpeg %.2f s (%d "
                    "frames)\n",
                    round + 1, plain, with_caption, peer.wall, frames);
    }
    // frames holds the count of the last run, and the runs share one cap: 100 frames in 2 rounds
    // give 200. The ffmpeg times are divided by it too, which needs ffmpeg to have encoded as
    // many.
    const double n = double(frames) * rounds;
    std::printf("encode cpu: ours %.1f ms/frame, ffmpeg (one thread) %.1f ms/frame; output %lld bytes, ffmpeg "
                "%lld bytes; ffmpeg peak RSS %ld MiB\n",
                ours_cpu * 1000 / n, theirs_cpu * 1000 / n,
                QFileInfo(folder + QStringLiteral("/enc.mp4")).size(),
                QFileInfo(folder + QStringLiteral("/ff_enc.mp4")).size(), children_peak_mib());
    std::printf("encode, decoder 1 thread, encoder threads as FFmpeg defaults (libx264 auto) on "
                "both sides: ours %.1f ms/frame wall %.1f cpu, ffmpeg %.1f wall %.1f cpu; ratio "
                "wall %.3f cpu %.3f (target <= 1.15)\n",
                ours * 1000 / n, ours_cpu * 1000 / n, same_wall * 1000 / n, same_cpu * 1000 / n,
                ours / same_wall, ours_cpu / same_cpu);
    // caption and ours are both sums over the rounds, so 4.4 s against 4.0 s over 200 frames gives
    // 2.00 ms/frame.
    std::printf("encode against ffmpeg with one encoder thread: %.1f ms/frame wall, ratio %.3f; "
                "caption adds %.2f ms/frame\n",
                theirs * 1000 / n, ours / theirs, (caption - ours) * 1000 / n);
}

// A loopback device that sends the stretch as fast as the reader takes it.
class LoopbackDevice
{
public:
    // The parts are built up front, so serving costs little more than send. Packets repeat from
    // the first when frames exceeds their number; the lists must not be empty, as their sizes are
    // divisors.
    LoopbackDevice(const QList<QByteArray> &packets, const QList<bool> &keys, int frames)
    {
        const QDateTime start(QDate(2024, 5, 3), QTime(10, 15, 30), Qt::UTC);
        for (int i = 0; i < frames; ++i) {
            const QByteArray &payload = packets.at(i % packets.size());
            // Part i is stamped start + i * 40 ms, the spacing of 25 fps, so i = 25 gives
            // 20240503101531000. The "--myboundary" line has to match the boundary announced in
            // serve.
            QByteArray part = "--myboundary\r\nContent-Type: frame/h264\r\nTimestamp: " +
                              start.addMSecs(qint64(i) * 40)
                                  .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                                  .toLatin1() +
                              "\r\nFps: 25.00\r\nKeyframe: " + (keys.at(i % keys.size()) ? "1" : "0") +
                              "\r\nContent-Length: " + QByteArray::number(payload.size()) +
                              "\r\n\r\n" + payload + "\r\n";
            m_parts.append(part);
        }
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0 from the zeroed struct, so the system picks a free one; getsockname
        // below reads it back for port().
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because the thread reads m_parts without a lock and the list no longer
        // changes from here. The socket already listens, so a client may connect before serve
        // reaches accept.
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackDevice()
    {
        // The flag goes first so that serve stops between parts; shutting down the listening
        // socket then wakes a blocked accept. The join has to finish before the members go, since
        // the thread uses them.
        m_stop.store(true);
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop.load()) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            ::recv(client, buffer, sizeof buffer, 0);
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                                    "boundary=myboundary\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the program. A short send also clears ok and ends this client. Sends
            // block, so the device waits when the reader falls behind.
            bool ok = ::send(client, head.constData(), head.size(), MSG_NOSIGNAL) == head.size();
            for (int i = 0; ok && i < m_parts.size() && !m_stop.load(); ++i)
                ok = ::send(client, m_parts.at(i).constData(), m_parts.at(i).size(),
                            MSG_NOSIGNAL) == m_parts.at(i).size();
            ::close(client);
        }
    }

    QList<QByteArray> m_parts;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void bench_device_export(const QString &folder, const QList<QByteArray> &packets,
                         const QList<bool> &keys, const QString &format, int seconds)
{
    // Both ends of the stretch count: 30 s are frames 0 to 750, which makes 751. The device gets
    // 25 more, one second, so the stream runs past the end time.
    const int in_stretch = seconds * 25 + 1;
    LoopbackDevice device(packets, keys, in_stretch + 25);
    const QString out = folder + QStringLiteral("/export_") + format + QStringLiteral(".mp4");
    QFile::remove(out);
    ZTDownload_encode_data worker(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                  QString::number(device.port()), QStringLiteral("bench"),
                                  QStringLiteral("20240503101530"), out, format, QString(),
                                  QStringLiteral("CAM 1"), 1, 0, 0, seconds);
    std::atomic<bool> done{false};
    int code = 1;
    // With no context object the lambda runs directly in the emitting thread; code is read only
    // after the loop below has seen the worker end. It stays 1 if no signal comes.
    QObject::connect(&worker, &ZTDownload_encode_data::error, [&](int c) { code = c; });
    // Taken after the device has built its parts, so their memory isn't counted as growth during
    // the export.
    const long rss_before = rss_kib();
    long rss_peak = rss_before;
    QElapsedTimer timer;
    timer.start();
    worker.start();
    // wait(100) returns false while the worker runs, so this samples the RSS about every 100 ms; a
    // shorter peak between two samples goes unseen.
    while (!worker.wait(100))
        rss_peak = std::max(rss_peak, rss_kib());
    const double wall = timer.elapsed() / 1000.0;
    done.store(true);
    QCoreApplication::processEvents();
    const int written = worker.frames_done();
    std::printf("device export %-4s %d s: %.2f s of video per second, peak RSS +%ld MiB "
                "(%ld MiB in all), frames %d of %d, dropped %d, code %d\n",
                qPrintable(format), seconds, seconds / wall, (rss_peak - rss_before) / 1024,
                rss_peak / 1024, written, in_stretch, in_stretch - written, code);
}

// Gives fallback when name is absent or is the last argument; text that isn't a number gives 0.
int arg_value(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede QGuiApplication, which picks its platform plugin when constructed. offscreen
    // needs no display, and a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int remux_seconds = arg_value(args, QStringLiteral("--remux-seconds"), 120);
    const int encode_seconds = arg_value(args, QStringLiteral("--encode-seconds"), 4);
    const int export_seconds = arg_value(args, QStringLiteral("--export-seconds"), 30);
    const int encode_export_seconds =
        arg_value(args, QStringLiteral("--encode-export-seconds"), 4);
    const int rounds = std::max(1, arg_value(args, QStringLiteral("--rounds"), 2));

    // From here on, code that looks up HOME finds an empty directory, removed with its contents
    // when main ends.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QTemporaryDir dir;
    const QString source = make_source(dir.path(), std::max(remux_seconds, export_seconds));
    bench_remux(dir.path(), source, rounds);
    bench_encode(dir.path(), source, encode_seconds, rounds);

    QList<bool> keys;
    const QList<QByteArray> packets = read_packets(source, &keys);
    std::printf("\n== device-side export from a loopback device\n");
    bench_device_export(dir.path(), packets, keys, QStringLiteral("RAW"), export_seconds);
    bench_device_export(dir.path(), packets, keys, QStringLiteral("H264"), encode_export_seconds);
    return 0;
}
