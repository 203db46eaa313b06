// Pacing accuracy of buffered display: frames at 25 fps with a 1000 ms buffer, fed to one display
// thread and then to 16 at once. Prints p50 and p99 of |interval - 40 ms| between pictures and
// the CPU time of the display threads.
//
//   bench_display_pacing [frames=1500] [displays=16]

#include "media/frame.h"
#include "media/new_display_thread.h"
#include "platform/precise_wait.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kIntervalMs = 40;
constexpr int kBufferMs = 1000;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr qint64 kStreamStartMs = 1767261600000;

qint64 now_ns()
{
    return platform::monotonic_now_ns();
}

double thread_cpu_ms()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) * 1000.0 + double(cpu.tv_nsec) / 1e6;
}

// One paced display with its feeder (standing in for the reader) and its tile-side counters.
struct PacedDisplay
{
    new_display_thread display;
    std::vector<qint64> shownNs;
    std::atomic<double> cpuMs{0};
    std::atomic<int> shown{0};
    std::thread feeder;

    explicit PacedDisplay(int index)
    {
        display.set_name(QStringLiteral("bench%1").arg(index));
        display.set_buffer(kBufferMs);
        display.set_output_size(kWidth, kHeight, false, 0);
        // The tile's side, run in the display thread: record, release, report the paint.
        QObject::connect(
            &display, &new_display_thread::set_display_frame, &display,
            [this](uint8_t *, int, int, int, QString, QString, bool, int, double, bool,
                   AVBufferRef *) {
                shownNs.push_back(now_ns());
                cpuMs.store(thread_cpu_ms());
                shown.fetch_add(1);
                display.get_duration(0);
            },
            Qt::DirectConnection);
        QObject::connect(
            &display, &new_display_thread::release_display_buf, &display,
            [](AVBufferRef *buf) { av_buffer_unref(&buf); }, Qt::DirectConnection);
        QObject::connect(
            &display, &new_display_thread::delete_consumed_frame, &display,
            [](Frame *f) { delete f; }, Qt::DirectConnection);
    }

    void start(int frames)
    {
        shownNs.reserve(size_t(frames));
        display.start();
        feeder = std::thread([this, frames] { feed(frames); });
    }

    void feed(int frames)
    {
        AVFrame *picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = kWidth;
        picture->height = kHeight;
        av_frame_get_buffer(picture, 32);
        const qint64 startNs = now_ns();
        for (int i = 0; i < frames; ++i) {
            // Arrival jitter of a real network: up to 15 ms late.
            const qint64 jitterNs = qint64((i * 7919) % 16) * 1000000;
            platform::sleep_until_ns(startNs + qint64(i) * kIntervalMs * 1000000 + jitterNs);
            av_frame_make_writable(picture);
            memset(picture->data[0], i % 255, size_t(picture->linesize[0]) * kHeight);
            auto *frame = new Frame;
            frame->set_av_frame(picture);
            frame->set_pix_fmt(AV_PIX_FMT_YUV420P);
            frame->set_width(kWidth);
            frame->set_height(kHeight);
            frame->set_decoder_width(kWidth);
            frame->set_decoder_height(kHeight);
            frame->set_fps(25.0);
            frame->set_frame_id(i + 1);
            frame->set_keyframe(i % 25 == 0);
            const qint64 ms = kStreamStartMs + qint64(i) * kIntervalMs;
            frame->set_timestamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     .toUtf8()
                                     .constData());
            frame->set_timestamp_ms(ms);
            std::lock_guard<std::mutex> locker(*display.frame_queue_mutex());
            display.frame_queue()->push_back(frame);
        }
        av_frame_free(&picture);
    }

    void finish(int frames)
    {
        feeder.join();
        // The last second of frames is still buffered.
        const qint64 deadline = now_ns() + qint64(kBufferMs + 3000) * 1000000;
        while (shown.load() < frames && now_ns() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Pausing ends the loop without scheduling the object's deletion.
        display.set_pause();
        display.wait();
    }
};

struct Figures
{
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int intervals = 0;
};

Figures figures_of(std::vector<double> errors)
{
    Figures f;
    if (errors.empty())
        return f;
    std::sort(errors.begin(), errors.end());
    f.intervals = int(errors.size());
    f.p50Ms = errors[errors.size() / 2];
    f.p99Ms = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
    f.maxMs = errors.back();
    return f;
}

void run_case(int displays, int frames)
{
    std::vector<std::unique_ptr<PacedDisplay>> all;
    for (int i = 0; i < displays; ++i)
        all.push_back(std::make_unique<PacedDisplay>(i));
    for (auto &d : all)
        d->start(frames);
    for (auto &d : all)
        d->finish(frames);

    std::vector<double> errors;
    double cpuMs = 0;
    int shown = 0;
    for (auto &d : all) {
        for (size_t i = 1; i < d->shownNs.size(); ++i) {
            const double intervalMs = double(d->shownNs[i] - d->shownNs[i - 1]) / 1e6;
            errors.push_back(std::abs(intervalMs - kIntervalMs));
        }
        cpuMs += d->cpuMs.load();
        shown += d->shown.load();
    }
    const Figures f = figures_of(errors);
    const double seconds = double(frames) * kIntervalMs / 1000.0;
    std::printf("%2d display(s): %d frames each, %d shown, |interval - 40 ms| p50 %.3f ms, "
                "p99 %.3f ms, max %.3f ms; display thread CPU %.1f ms per display "
                "(%.2f %% of one core)\n",
                displays, frames, shown, f.p50Ms, f.p99Ms, f.maxMs, cpuMs / displays,
                100.0 * cpuMs / displays / (seconds * 1000.0));
    std::printf("   target p50 < 1 ms: %s, p99 < 4 ms: %s\n", f.p50Ms < 1.0 ? "met" : "MISSED",
                f.p99Ms < 4.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(2, atoi(argv[1])) : 1500;
    const int many = argc > 2 ? std::max(1, atoi(argv[2])) : 16;
    std::printf("Display pacing: 25 fps, buffer %d ms, %dx%d YUV to BGRA\n", kBufferMs, kWidth,
                kHeight);
    run_case(1, frames);
    run_case(many, frames);
    return 0;
}
