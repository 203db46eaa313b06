// Recording file reader on one minute of 1080p25 H.264 (4 Mbit/s, GOP 50): decoded frames per
// second and CPU ms per frame through an export queue of 30 emptied at once, against
// `ffmpeg -threads 1 -f h264 -i <data file> -f null -` in interleaved rounds; then a consumer that
// sleeps: the queue's length and the resident memory over time.
//
//   bench_file_reader [rounds=3] [sleep_s=10]

#include "bench/bench_recording_minute.h"
#include "core/http_singleton.h"
#include "media/frame.h"
#include "media/recordingdecoder.h"
#include "recordings/ztaudiovideofilereader.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr int kQueueLimit = 30;

// Counts all threads of the process, so the figure holds the reader's work and also the polling
// loop that empties the queue.
double process_cpu_ms()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) * 1000.0 + double(cpu.tv_nsec) / 1e6;
}

// field has to include the colon, as in "VmRSS:", because its length decides where the number
// starts. Returns -1 when the file can't be opened or the field is missing.
long status_kb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The reader gets the addresses of frames and mutex and fills the deque from its own side, so size
// and take lock the same mutex. The destructor doesn't delete the frames; whoever empties the
// queue does.
struct Queue
{
    std::deque<Frame *> frames;
    std::mutex mutex;
    int size()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return int(frames.size());
    }
    // Hands the oldest frame to the caller, who must delete it. Returns null at once when the
    // queue is empty instead of waiting.
    Frame *take()
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (frames.empty())
            return nullptr;
        Frame *frame = frames.front();
        frames.pop_front();
        return frame;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int sleepSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    Http_singleton::instance()->set_log_level(0);
    install_media_recording_support();

    QTemporaryDir dir;
    const TestClip clip = make_benchmark_minute(dir.filePath(QStringLiteral("minute.h264")));
    if (clip.packets.isEmpty())
        return 1;
    const QDateTime start(QDate(2024, 3, 15), QTime(12, 0));
    const QString data = recording_data_path(dir.filePath(QStringLiteral("rec")), 1, start);
    if (!write_recording_pair(data, clip, start, 40))
        return 1;
    // Taken as one frame per packet; the loop below stops at this number.
    const int frames = int(clip.packets.size());

    double oursWall = 0, oursCpu = 0, peerWall = 0;
    for (int round = 0; round < rounds; ++round) {
        Queue queue;
        ZTAudioVideoFileReader reader({QFileInfo(data)}, QStringLiteral("1"), QString(), QString());
        reader.set_output_buffer(&queue.frames, &queue.mutex);
        reader.set_buffer_limit(kQueueLimit);
        int taken = 0;
        int maxQueued = 0;
        const double cpuBefore = process_cpu_ms();
        QElapsedTimer timer;
        timer.start();
        reader.start();
        // isRunning is tested before the size on purpose: once the reader has ended, nothing more
        // is added, so an empty queue is then final. In the reverse order, a last frame could
        // arrive between the two tests and be left behind.
        while (taken < frames && (reader.isRunning() || queue.size() > 0)) {
            maxQueued = std::max(maxQueued, queue.size());
            if (Frame *frame = queue.take()) {
                delete frame;
                ++taken;
            } else {
                // Sleeps only when the queue was empty, so waiting frames are taken without delay
                // and the idle loop adds little CPU time.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // Waiting before the clocks are read puts the reader's closing work into both figures.
        reader.wait();
        const double wall = double(timer.nsecsElapsed()) / 1e6;
        const double cpu = process_cpu_ms() - cpuBefore;
        double peer = 0;
        if (!run_ffmpeg({"-threads", "1", "-f", "h264", "-i", data, "-f", "null", "-"}, &peer))
            return 1;
        std::printf("round %d: ours %d frames in %.0f ms (%.1f fps, %.2f ms wall, %.2f ms CPU per "
                    "frame, queue max %d) | ffmpeg %.0f ms (%.2f ms per frame)\n",
                    round + 1, taken, wall, 1000.0 * taken / wall, wall / taken, cpu / taken,
                    maxQueued, peer, peer / frames);
        // Sums per-frame times, which the last line divides by rounds: 1500 frames in 3000 ms add
        // 2.00. The printed ratio needs no such division, and below 1 means ours is faster.
        oursWall += wall / taken;
        oursCpu += cpu / taken;
        peerWall += peer / frames;
    }
    std::printf("mean: ours %.2f ms wall / %.2f ms CPU per frame, ffmpeg %.2f ms per frame, "
                "ratio ours/ffmpeg %.2f (wall)\n",
                oursWall / rounds, oursCpu / rounds, peerWall / rounds, oursWall / peerWall);

    // A consumer that sleeps: the reader fills the queue to its limit and waits.
    Queue queue;
    ZTAudioVideoFileReader reader({QFileInfo(data)}, QStringLiteral("1"), QString(), QString());
    reader.set_output_buffer(&queue.frames, &queue.mutex);
    reader.set_buffer_limit(kQueueLimit);
    std::printf("sleeping consumer (%d s): rss_kb before %ld\n", sleepSeconds, status_kb("VmRSS:"));
    reader.start();
    QElapsedTimer timer;
    timer.start();
    int maxQueued = 0;
    while (timer.elapsed() < sleepSeconds * 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Sampled after the sleep, so the first line appears at about 1 s. No frame is taken here,
        // so the length should level off at the limit.
        const int queued = queue.size();
        maxQueued = std::max(maxQueued, queued);
        std::printf("  t=%5.1f s queue %2d rss_kb %ld\n", timer.elapsed() / 1000.0, queued,
                    status_kb("VmRSS:"));
    }
    // stop comes first because the reader may be waiting for room that nobody makes. The queue is
    // emptied only after wait, when no further frame can be added.
    reader.stop();
    reader.wait();
    while (Frame *frame = queue.take())
        delete frame;
    // VmHWM is the peak since the process started, so the timed rounds count in it too.
    std::printf("queue max %d (limit %d), peak rss_kb %ld\n", maxQueued, kQueueLimit,
                status_kb("VmHWM:"));
    return 0;
}
