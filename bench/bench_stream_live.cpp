// Live path, 1080p25 H.264 (4 Mbit/s, GOP 50) served on loopback at the stream's own pace.
//
// Reader mode (default): N streams, each read by a stream reader in queued mode, decoded on one
// thread and converted to 960x540 BGRA with the spline filter, as a buffered tile does. Prints
// per stream and in total: frames/s, CPU ms per frame, drops, peak RSS, the time to the first
// decoded frame, and the ratio of CPU per frame against the ffmpeg program doing the same decode
// and conversion under the same load: N ffmpeg processes paced with -re, run together (the solo
// unpaced figure follows as a second line).
//
// Display mode (--displays 1,4,24): real buffered displays (reader, decoder, display thread,
// 1000 ms buffer, 960x540 output) handing their pictures to a tile stand-in in the main thread
// that holds each picture until the next, as a tile does: per-tile RSS, frames shown per second,
// drops, and the hand-over time from the display thread to the main thread (p50, p99).
//
// --count-allocs counts the allocations above 64 KiB after warm-up and where they come from;
// the counter is a malloc override that is left out of sanitizer builds and is off unless asked.
//
//   bench_stream_live [--streams N] [--seconds S] [--warmup S] [--no-ffmpeg]
//                     [--displays 1,4,24] [--count-allocs]
#include "core/http_singleton.h"
#include "media/frame.h"
#include "media/new_display_thread.h"
#include "media/streamreceiver.h"
#include "media/ztscaler.h"
#include "media/ztstreamparser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <netinet/in.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

// ---- allocation counting: off unless --count-allocs; not built under a sanitizer -------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROVA_BENCH_NO_ALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                        \
    __has_feature(memory_sanitizer)
// GCC announces its sanitizers with the __SANITIZE_ macros and Clang through __has_feature, so the
// same macro is set on two paths.
#define KESTROVA_BENCH_NO_ALLOC_HOOK 1
#endif
#endif

namespace {
// The comparison is strict, so exactly 65536 bytes is not large. An average packet of the clip is
// about 20000 bytes (4 Mbit/s over 25 frames) and stays below, while a decoded 1080p luma plane of
// about 2 MB lies far above.
constexpr size_t kLargeAlloc = 64 * 1024;
// These counters are constant-initialised, so the malloc override can read them even when it is
// called before main or from another static initialiser.
std::atomic<bool> g_count_allocs{false};   // the hook counts only when asked
std::atomic<bool> g_record_callers{false}; // after warm-up: where the large ones come from
std::atomic<unsigned long long> g_allocs{0};
std::atomic<unsigned long long> g_large_allocs{0};

// Callers of large allocations: the first return addresses outside this file's hook, each with
// its count and last size.
constexpr int kCallerSlots = 64;
constexpr int kCallerDepth = 6;
// A slot is one distinct call stack. frames and depth are written once, when the slot is taken,
// and only under g_callers_mutex; later hits change just count and size. Slots are taken from the
// front and not given back, so the used ones form an unbroken run.
struct CallerSlot
{
    std::atomic<bool> used{false};
    void *frames[kCallerDepth] = {};
    int depth = 0;
    std::atomic<unsigned long long> count{0};
    std::atomic<size_t> size{0};
};
CallerSlot g_callers[kCallerSlots];
std::mutex g_callers_mutex;
thread_local bool t_in_hook = false;

// Finds or creates the slot for the current call stack. When all 64 slots belong to other stacks
// the call stays in g_large_allocs but is not listed, so the listed counts can add up to less than
// the total.
void record_caller(size_t size)
{
    if (t_in_hook)
        return;
    t_in_hook = true; // backtrace may allocate itself
    // Two more entries than a slot holds, because the two innermost return addresses are cut off
    // before comparing and storing.
    void *frames[kCallerDepth + 2];
    const int depth = backtrace(frames, kCallerDepth + 2);
    {
        std::lock_guard<std::mutex> guard(g_callers_mutex);
        for (CallerSlot &slot : g_callers) {
            const bool match = slot.used.load() && slot.depth == depth - 2 &&
                               std::equal(slot.frames, slot.frames + slot.depth, frames + 2);
            // The first free slot ends the search: used slots have no gaps, so the stack cannot be
            // stored further on. A fresh slot falls through to the counting below, like a match.
            if (!slot.used.load()) {
                std::copy(frames + 2, frames + depth, slot.frames);
                slot.depth = depth - 2;
                slot.used.store(true);
            } else if (!match) {
                continue;
            }
            slot.count.fetch_add(1);
            slot.size.store(size);
            break;
        }
    }
    t_in_hook = false;
}

// Runs on every allocation of the process, so it costs one relaxed load while counting is off.
// Relaxed order is enough because the totals guard no other data. The requested size is counted
// before the allocation is tried.
inline void count_alloc(size_t size)
{
    if (!g_count_allocs.load(std::memory_order_relaxed))
        return;
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (size > kLargeAlloc) {
        g_large_allocs.fetch_add(1, std::memory_order_relaxed);
        if (g_record_callers.load(std::memory_order_relaxed))
            record_caller(size);
    }
}

// Call this only with g_record_callers off. printf and the demangler may allocate, and a large
// allocation recorded here would lock g_callers_mutex a second time in the same thread.
void print_callers()
{
    std::lock_guard<std::mutex> guard(g_callers_mutex);
    for (CallerSlot &slot : g_callers) {
        if (!slot.used.load())
            continue;
        std::printf("  %llu x %zu bytes from:\n", slot.count.load(), slot.size.load());
        for (int i = 0; i < slot.depth; ++i) {
            Dl_info info{};
            // dladdr knows only dynamic symbols. For a static function, or an executable linked
            // without exported symbols, it gives no name, and the raw address with the module's
            // file name is printed instead.
            if (dladdr(slot.frames[i], &info) && info.dli_sname) {
                int status = 0;
                // The demangler returns a malloc'ed string, or null for a name that is not a
                // mangled C++ one, such as a C function. The plain symbol is printed then, and
                // free accepts the null.
                char *name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                std::printf("      %s\n", status == 0 && name ? name : info.dli_sname);
                std::free(name);
            } else {
                std::printf("      %p (%s)\n", slot.frames[i],
                            info.dli_fname ? info.dli_fname : "?");
            }
        }
    }
}
} // namespace

#ifndef KESTROVA_BENCH_NO_ALLOC_HOOK
extern "C" {
// glibc's own entry points. Forwarding to them avoids looking up the next malloc with dlsym, which
// can itself allocate and so come back into the hook.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

// A malloc defined in the executable is found before the one in libc by the shared libraries too,
// so allocations made inside Qt and FFmpeg libraries are counted as well.
void *malloc(size_t size)
{
    count_alloc(size);
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    // The product serves the count alone; __libc_calloc receives both factors and makes its own
    // overflow check.
    count_alloc(n * size);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    // Counts as one allocation of the full new size, even when the block grows in place.
    count_alloc(size);
    return __libc_realloc(p, size);
}
// Not counted, but defined so that the whole family is replaced together, as glibc expects of a
// malloc replacement.
void free(void *p)
{
    __libc_free(p);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    count_alloc(size);
    void *p = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value and leaves *out untouched, unlike
    // the other functions here, which return null.
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count_alloc(size);
    return __libc_memalign(alignment, size);
}
void *memalign(size_t alignment, size_t size)
{
    count_alloc(size);
    return __libc_memalign(alignment, size);
}
}
constexpr bool kAllocHookBuilt = true;
#else
constexpr bool kAllocHookBuilt = false;
#endif

namespace {

constexpr int kOutWidth = 960;
constexpr int kOutHeight = 540;
constexpr int kFrameMs = 40;
constexpr int kListLimit = 50; // 1 s of buffer at 25 fps, as a 1000 ms tile would get

// Monotonic, so a change of the system time cannot bend a duration. The clock is shared by all
// threads, which lets a time taken in one be subtracted from a time taken in another.
double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Used with the CPU clocks of single threads. Such a clock can no longer be read once its thread
// has ended, and the result is then 0, so CPU figures have to be taken while the threads still
// run.
double clock_ms(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The second field of statm is the resident set in pages: with 4096-byte pages, 25600 pages give
// 25600 * 4 = 102400 KiB. Returns 0 if the file cannot be read.
long rss_kib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Parallel lists: keys[i] tells whether packets[i] is a keyframe.
struct Clip
{
    std::vector<QByteArray> packets;
    std::vector<bool> keys;
};

// Encodes 500 frames, which is 20 s or ten GOPs, unless the file is already there. Only its
// existence is checked, so a change to the encoder arguments takes effect only with a new file
// name or after the old file is deleted.
bool make_clip(const QString &path)
{
    if (QFile::exists(path))
        return true;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner",
                                            "-loglevel",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc2=size=1920x1080:rate=25",
                                            "-frames:v",
                                            "500",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "veryfast",
                                            "-b:v",
                                            "4M",
                                            "-maxrate",
                                            "4M",
                                            "-bufsize",
                                            "8M",
                                            "-g",
                                            "50",
                                            "-keyint_min",
                                            "50",
                                            "-sc_threshold",
                                            "0",
                                            "-bf",
                                            "0",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-f",
                                            "h264",
                                            path + ".part"});
    // The encoder writes to a .part file that gets its final name only after success, so an
    // interrupted run cannot leave half a clip to be taken for a whole one. The -y above
    // overwrites a .part left behind.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        return false;
    return QFile::rename(path + ".part", path);
}

bool load_clip(const QString &path, Clip *clip)
{
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toLocal8Bit().constData(), av_find_input_format("h264"),
                            nullptr) < 0)
        return false;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // The bytes are copied into the clip because the unref below releases the packet's buffer.
        clip->packets.emplace_back(reinterpret_cast<const char *>(packet->data), packet->size);
        clip->keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    // An empty clip must count as failure: the server takes the frame number modulo the number of
    // packets.
    return !clip->packets.empty();
}

// A device on loopback: one thread per connection, parts every 40 ms on an absolute schedule.
class PacedServer
{
public:
    // Keeps only a reference, which the connection threads read without a lock. The clip must
    // outlive the server and stay unchanged while it runs.
    explicit PacedServer(const Clip &clip) : m_clip(clip) {}
    ~PacedServer() { stop(); }

    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back. m_port is set before the acceptor thread starts and is not changed later.
    bool listen()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 128) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
        return true;
    }
    quint16 port() const { return m_port; }
    long long parts_sent() const { return m_sent.load(); }

    void stop()
    {
        // Makes a second call harmless, as happens when main stops the server and the destructor
        // calls stop again.
        if (m_stopping.exchange(true))
            return;
        // The order matters. The flag set above ends the sending loops, and the shutdown wakes the
        // acceptor from its blocking accept. Once the acceptor is joined no thread can be added,
        // so m_connections is walked without m_mutex.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread &t : m_connections)
            t.join();
    }

private:
    void accept_loop()
    {
        for (;;) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_connections.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client)
    {
        char request[4096];
        size_t got = 0;
        // Reads up to the blank line that ends the request, keeping one byte for the terminating
        // zero that strstr needs. The content is not looked at: the path differs from stream to
        // stream, but each connection gets the same clip from its first packet.
        while (got < sizeof request - 1) {
            const ssize_t n = recv(client, request + got, sizeof request - 1 - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
            request[got] = 0;
            if (std::strstr(request, "\r\n\r\n"))
                break;
        }
        static const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;"
                                   " boundary=myboundary\r\n\r\n";
        // sizeof counts the terminating zero of the literal, hence the minus one. MSG_NOSIGNAL
        // turns a connection closed by the reader into an error return; otherwise SIGPIPE would
        // end the whole benchmark.
        if (send(client, head, sizeof head - 1, MSG_NOSIGNAL) < 0) {
            close(client);
            return;
        }
        // The due time moves on by exactly 40 ms per frame, whatever the sending took, so delays
        // do not add up. A thread that has fallen behind gets no sleep until it has caught up.
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        const long long base_ms = 1767225600000LL; // 2026-01-01 00:00:00 UTC
        // The clip repeats while the time goes on: with 500 packets, i = 500 sends packet 0 again,
        // stamped 20000 ms after the start. The repeat begins with the clip's first packet, so
        // decoding can start afresh there.
        for (long long i = 0; !m_stopping.load(); ++i) {
            const size_t at = size_t(i % static_cast<long long>(m_clip.packets.size()));
            const QByteArray &payload = m_clip.packets[at];
            const long long t = base_ms + i * kFrameMs;
            const time_t seconds = time_t(t / 1000);
            tm utc{};
            gmtime_r(&seconds, &utc);
            char header[256];
            // Frame 26 is 1040 ms after the base time and gets the timestamp 20260101000001040.
            // The content type goes out with the first part only, and the keyframe line only where
            // the clip has a keyframe.
            const int length = std::snprintf(
                header, sizeof header,
                "--myboundary\r\n%sTimestamp: %04d%02d%02d%02d%02d%02d%03d\r\nFps: 25.00\r\n"
                "%sContent-Length: %d\r\n\r\n",
                i == 0 ? "Content-Type: frame/h264\r\n" : "", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(t % 1000),
                m_clip.keys[at] ? "Keyframe: 1\r\n" : "", int(payload.size()));
            // Sends header, payload and line end in one call without copying the payload into a
            // joint buffer. sendmsg only reads from the pieces, which is why the const can be cast
            // away.
            iovec parts[3] = {{header, size_t(length)},
                              {const_cast<char *>(payload.constData()), size_t(payload.size())},
                              {const_cast<char *>("\r\n"), 2}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 3;
            size_t left = size_t(length) + size_t(payload.size()) + 2;
            while (left > 0) {
                const ssize_t n = sendmsg(client, &message, MSG_NOSIGNAL);
                if (n <= 0) {
                    close(client);
                    return;
                }
                left -= size_t(n);
                size_t skip = size_t(n);
                // Moves past what a partial send took. With a header of 100 bytes and n = 150, the
                // header entry is dropped and the payload entry starts 50 bytes later and is 50
                // shorter. The next sendmsg goes on from there.
                while (skip > 0 && message.msg_iovlen > 0) {
                    if (skip >= message.msg_iov->iov_len) {
                        skip -= message.msg_iov->iov_len;
                        ++message.msg_iov;
                        --message.msg_iovlen;
                    } else {
                        message.msg_iov->iov_base =
                            static_cast<char *>(message.msg_iov->iov_base) + skip;
                        message.msg_iov->iov_len -= skip;
                        skip = 0;
                    }
                }
            }
            m_sent.fetch_add(1);
            due.tv_nsec += kFrameMs * 1000000L;
            // Carries full seconds over, since clock_nanosleep rejects a tv_nsec of 1000000000 or
            // more.
            while (due.tv_nsec >= 1000000000L) {
                due.tv_nsec -= 1000000000L;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        close(client);
    }

    const Clip &m_clip;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_sent{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

// One tile's worth of work after the reader: take queued frames, convert them to 960x540 BGRA.
class Stream : public StreamReceiver
{
public:
    // Wires the reader to this object: decoded frames come through m_queue, which both threads use
    // under m_mutex, and the other reports through the StreamReceiver callbacks. Nothing runs
    // until start().
    Stream(int index, quint16 port) : m_index(index)
    {
        m_reader = std::make_unique<ZTStreamParser>(
            QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(port), QString(),
            QStringLiteral("/live?stream=%1").arg(index), false, QStringLiteral("h264"), false,
            this);
        m_reader->set_name(QStringLiteral("bench-%1").arg(index));
        m_reader->set_buffered_mode(true);
        m_reader->set_max_list_size(kListLimit);
        m_reader->set_frame_list(&m_queue, &m_mutex);
        m_scaler.set_name(QStringLiteral("bench-%1").arg(index));
        m_scaler.set_quality(ZTScaler::kSpline);
    }
    // Frames belong to the queue until consume() takes them out, so those left over are freed
    // here. After start(), stop() must have run first, because destroying a joinable std::thread
    // ends the program.
    ~Stream() override
    {
        for (Frame *f : m_queue)
            delete f;
    }

    void start()
    {
        // Taken before the reader starts, so the time to the first frame includes connecting, the
        // request, decoding and the first conversion.
        m_start_ms = now_ms();
        m_consumer = std::thread([this] { consume(); });
        m_reader->start();
    }
    void stop()
    {
        // The flag makes consume() leave its loop after the frame in hand or the current short
        // sleep. The reader gets up to 10 s to end, then the consumer is joined.
        m_stop.store(true);
        m_reader->threadStop(false);
        m_reader->wait(10000);
        m_consumer.join();
    }

    // Figures since the warm-up mark.
    void mark()
    {
        // Only remembers the present values. The counters run on, and the since_mark figures are
        // differences, so the threads need not be halted at the mark.
        m_mark_frames = m_frames.load();
        m_mark_cpu = cpu_ms();
        m_mark_ms = now_ms();
    }
    // The CPU time of the consumer thread plus that of the reader thread. The reader's part is
    // included from its first callback on, because only then is its clock known.
    double cpu_ms() const
    {
        double total = clock_ms(m_consumer_clock);
        if (m_reader_clock_known.load())
            total += clock_ms(m_reader_clock);
        return total;
    }
    long long frames() const { return m_frames.load(); }
    long long frames_since_mark() const { return m_frames.load() - m_mark_frames; }
    double fps_since_mark() const { return frames_since_mark() * 1000.0 / (now_ms() - m_mark_ms); }
    // For example, 100 frames and 250 ms of CPU since the mark give 2.5 ms. Without a new frame
    // the result is 0, which avoids a division by zero.
    double cpu_per_frame_since_mark() const
    {
        const long long n = frames_since_mark();
        return n > 0 ? (cpu_ms() - m_mark_cpu) / double(n) : 0;
    }
    // Adds frames the reader reports as dropped, missing frame numbers and frames that gave no
    // converted picture. Unlike the since_mark figures it counts from the start, warm-up included.
    int drops() const { return m_reader->dropped_frames() + m_gaps.load() + m_undecoded.load(); }
    double first_frame_ms() const { return m_first_frame_ms.load(); }

    // StreamReceiver (reader thread)
    void set_first_frame(bool) override {}
    void get_streamparser_codecSize(int, int) override {}
    void get_streamparser_frame_decoded_old(uint8_t *, int, QString, QString, bool, int, int, int,
                                            double, QString, bool, AVBufferRef *held) override
    {
        // The reference handed in is released here, as nothing in this class keeps it.
        // av_buffer_unref accepts a null reference.
        av_buffer_unref(&held);
        note_reader_thread();
    }
    void get_streamparser_displayError(QString, QString, bool) override {}
    void get_streamparser_speed(double) override { note_reader_thread(); }
    void get_streamparser_scaler_dewrap(int, int) override {}
    void get_streamparser_stop_buffering() override {}

private:
    // Must be called in the reader thread, since it takes the clock of the calling thread; that is
    // why it hangs on the callbacks. The id is stored before the flag is set, so cpu_ms(), which
    // tests the flag first, cannot see a half-written id.
    void note_reader_thread()
    {
        if (m_reader_clock_known.load())
            return;
        pthread_getcpuclockid(pthread_self(), &m_reader_clock);
        m_reader_clock_known.store(true);
    }

    // Body of the consumer thread: takes one frame at a time, converts its picture, counts the
    // outcome and deletes the frame. The converted picture is not kept, as only the work and its
    // timing matter.
    void consume()
    {
        pthread_getcpuclockid(pthread_self(), &m_consumer_clock);
        m_consumer_clock_ready.store(true);
        int last_id = -1;
        while (!m_stop.load()) {
            Frame *frame = nullptr;
            {
                // The lock covers only the removal from the queue. Converting under it would hold
                // up the reader whenever it wants to add a frame.
                std::lock_guard<std::mutex> guard(m_mutex);
                if (!m_queue.empty()) {
                    frame = m_queue.front();
                    m_queue.pop_front();
                }
            }
            if (!frame) {
                // A display loop polls its queue too; the probe polls finer for its latency.
                usleep(m_index < 0 ? 1000 : 5000);
                continue;
            }
            AVFrame *picture = frame->get_av_frame();
            if (picture && picture->data[0]) {
                // Set up on the first picture, because its size and pixel format are known only
                // then. Later pictures go through the same setup.
                if (!m_scaler.is_ready())
                    m_scaler.setup_scaler(picture->width, picture->height, kOutWidth, kOutHeight,
                                          true, picture->format, ZTScaler::kBgra);
                AVFrame *out = m_scaler.scale_frame(picture);
                if (out) {
                    // The count is still 0 only for the first converted picture, so this time is
                    // stored once.
                    if (m_frames.load() == 0)
                        m_first_frame_ms.store(now_ms() - m_start_ms);
                    m_frames.fetch_add(1);
                } else {
                    m_undecoded.fetch_add(1);
                }
            } else {
                m_undecoded.fetch_add(1);
            }
            const int id = frame->get_frame_id();
            // Frame numbers are expected to rise by one: 7 followed by 10 adds two missing frames.
            // A number that is lower than or equal to the last one adds nothing, and -1 means that
            // no frame has come yet.
            if (last_id >= 0 && id > last_id + 1)
                m_gaps.fetch_add(id - last_id - 1);
            last_id = id;
            delete frame;
        }
    }

    // The number used in the names and the request path; a negative one marks the probe, which
    // polls its queue every 1 ms instead of every 5.
    int m_index;
    std::unique_ptr<ZTStreamParser> m_reader;
    std::deque<Frame *> m_queue;
    std::mutex m_mutex;
    ZTScaler m_scaler;
    std::thread m_consumer;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_frames{0};
    std::atomic<int> m_gaps{0};
    std::atomic<int> m_undecoded{0};
    std::atomic<double> m_first_frame_ms{-1};
    clockid_t m_reader_clock{};
    std::atomic<bool> m_reader_clock_known{false};
    clockid_t m_consumer_clock{};
    std::atomic<bool> m_consumer_clock_ready{false};
    double m_start_ms = 0;
    long long m_mark_frames = 0;
    double m_mark_cpu = 0;
    double m_mark_ms = 0;
};

// CPU time of the ffmpeg program doing the same decode and conversion, per frame, with
// `processes` of them running together. paced: with -re, read at the stream's own rate as the
// live path is.
double ffmpeg_cpu_per_frame(const QString &clip, int frames, bool paced, int processes)
{
    // argv holds pointers into this array, so it has to stay alive until the last process has been
    // spawned.
    const QByteArray path = clip.toLocal8Bit();
    std::vector<const char *> argv = {"ffmpeg", "-hide_banner",    "-loglevel", "error", "-threads",
                                      "1",      "-filter_threads", "1"};
    // -re applies to the input that follows it, so it must stand before -i.
    if (paced)
        argv.push_back("-re");
    for (const char *a : {"-i", path.constData(), "-vf", "scale=960:540:flags=spline,format=bgra",
                          "-f", "null", "-"})
        argv.push_back(a);
    argv.push_back(nullptr);
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = 0;
        // Returns without waiting for the program, so all the processes run side by side. If one
        // cannot be started the loop ends and the result is a failure, but those already running
        // are still waited for below.
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv.data()),
                         environ) != 0)
            break;
        pids.push_back(pid);
    }
    double total_ms = 0;
    bool ok = int(pids.size()) == processes;
    for (pid_t pid : pids) {
        int status = 0;
        rusage usage{};
        // wait4 gives the CPU use of exactly this child, which getrusage for all children would
        // mix with the encoder and earlier runs. After a failed child the loop goes on, so that
        // each one is reaped.
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ok = false;
            continue;
        }
        total_ms += usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
                    usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
    }
    // User and system time over all frames of all processes: 24 processes with 500 frames each and
    // 30000 ms in total give 30000 / 12000 = 2.5 ms. The value -1 means failure, and the ratios in
    // main test for it.
    return ok ? total_ms / (double(frames) * processes) : -1;
}

// The fallback applies when the option is missing or is the last argument. A value that is not a
// number gives 0, not the fallback.
int arg_value(const QStringList &args, const QString &name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// p is a fraction here and the index is rounded to the nearest: with 5 values, 0.5 gives 2.5 and
// so index 2, and 0.99 gives 4.46 and so index 4. The copy is sorted, the caller's list is not.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// A tile stand-in in the main thread: holds each picture until the next, releases held buffers,
// deletes consumed frames, reports each paint, and times the hand-over from the display thread.
class BenchTile : public QObject
{
public:
    explicit BenchTile(new_display_thread *display) : m_display(display)
    {
        // Runs in the display thread at emission, before the queued delivery below.
        connect(
            display, &new_display_thread::set_display_frame, display,
            [this](uint8_t *, int, int, int, QString, QString, bool, int, double, bool,
                   AVBufferRef *) {
                // Written in the emitting thread and read in the main thread, hence the lock. It
                // is released before the queued delivery takes place.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_emitted.push_back(now_ms());
            },
            Qt::DirectConnection);
        connect(display, &new_display_thread::set_display_frame, this,
                [this](uint8_t *frame, int, int, int, QString, QString, bool, int frame_id, double,
                       bool, AVBufferRef *held) {
                    const double at = now_ms();
                    double emitted = at;
                    {
                        // Emissions and deliveries come in the same order, so the oldest time
                        // belongs to this picture. It is removed before the test for an empty
                        // picture below; otherwise one such delivery would shift the pairing for
                        // all later ones.
                        std::lock_guard<std::mutex> guard(m_mutex);
                        if (!m_emitted.empty()) {
                            emitted = m_emitted.front();
                            m_emitted.pop_front();
                        }
                    }
                    if (!frame || !held)
                        return;
                    // Gives up the previous picture and takes a reference of its own to the new
                    // one, so the memory of the picture on show counts in the RSS as it would with
                    // a tile.
                    av_buffer_unref(&m_kept);
                    m_kept = av_buffer_ref(held);
                    if (m_counting) {
                        m_handover_ms.push_back(at - emitted);
                        ++m_shown;
                        // The last number is also kept up to date during warm-up, so the first
                        // counted picture is compared with the one before it. Number 7 followed by
                        // 10 adds two drops.
                        if (m_last_id >= 0 && frame_id > m_last_id + 1)
                            m_drops += frame_id - m_last_id - 1;
                    }
                    m_last_id = frame_id;
                    m_display->get_duration(0);
                });
        // The slots run in the main thread, where this object lives. Signals from the display
        // thread therefore wait as events, and the memory is freed only while the main thread
        // processes them.
        connect(display, &new_display_thread::release_display_buf, this,
                [](AVBufferRef *buf) { av_buffer_unref(&buf); });
        connect(display, &new_display_thread::delete_consumed_frame, this,
                [](Frame *frame) { delete frame; });
    }
    ~BenchTile() override { av_buffer_unref(&m_kept); }

    // Ends the warm-up for this tile. It runs in the main thread like the delivery slot, so these
    // counters need no lock. Times still waiting in m_emitted are kept, because their pictures are
    // yet to be delivered.
    void count_from_now()
    {
        m_counting = true;
        m_shown = 0;
        m_drops = 0;
        m_handover_ms.clear();
    }
    long long shown() const { return m_shown; }
    long long drops() const { return m_drops; }
    const std::vector<double> &handover_ms() const { return m_handover_ms; }

private:
    new_display_thread *m_display;
    std::mutex m_mutex;
    std::deque<double> m_emitted;
    AVBufferRef *m_kept = nullptr;
    bool m_counting = false;
    long long m_shown = 0;
    long long m_drops = 0;
    int m_last_id = -1;
    std::vector<double> m_handover_ms;
};

// Waits while delivering events; a plain sleep would hold back the pictures queued for the tiles.
// processEvents returns early when nothing is pending, so the main thread polls during the wait.
void spin_events(double ms)
{
    const double until = now_ms() + ms;
    while (now_ms() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Buffered displays: per-tile memory and what the tiles see.
void run_displays(quint16 port, int tiles, int warmup, int seconds)
{
    spin_events(200);
    // The baseline for the per-tile figure, taken before the first display exists. Memory still
    // held from an earlier tile count is part of it.
    const long rss_before = rss_kib();
    // Nothing here deletes the displays. A QPointer turns null when its object is destroyed, and
    // that is what the shutdown loop below waits for.
    std::vector<QPointer<new_display_thread>> displays;
    std::vector<std::unique_ptr<BenchTile>> stand_ins;
    for (int i = 0; i < tiles; ++i) {
        auto *display = new new_display_thread;
        display->set_name(QStringLiteral("bench-tile-%1").arg(i));
        display->set_buffer(1000);
        display->set_nominal_fps(25);
        display->set_video_quality(ZTScaler::kSpline);
        display->set_output_size(kOutWidth, kOutHeight, true, 0);
        // Connected before the parser is set up and the thread started, so no picture, buffer or
        // frame is handed over without a receiver.
        stand_ins.push_back(std::make_unique<BenchTile>(display));
        display->init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                    QString::number(port), QString(),
                                    QStringLiteral("/live?tile=%1").arg(i), false,
                                    QStringLiteral("h264"), false, QString(), QString(), false,
                                    QString());
        displays.emplace_back(display);
    }
    for (auto &d : displays)
        d->start();
    spin_events(warmup * 1000.0);
    for (auto &t : stand_ins)
        t->count_from_now();
    if (g_count_allocs.load())
        g_record_callers.store(true);
    // The counter runs on over all tile counts, so each run subtracts its own starting value. The
    // table of callers is not divided this way and gathers the stacks of all runs.
    const unsigned long long large_at_mark = g_large_allocs.load();
    const double start = now_ms();
    long rss_sum = 0;
    long rss_max = 0;
    int samples = 0;
    while (now_ms() - start < seconds * 1000.0) {
        spin_events(500);
        // Sampled about every 500 ms, so 20 s give some 40 values: their mean goes into the
        // per-tile figure and the highest into the peak.
        const long rss = rss_kib();
        rss_sum += rss;
        rss_max = std::max(rss_max, rss);
        ++samples;
    }
    const double elapsed_s = (now_ms() - start) / 1000.0;
    g_record_callers.store(false);
    const unsigned long long large = g_large_allocs.load() - large_at_mark;

    long long shown = 0;
    long long drops = 0;
    std::vector<double> handover;
    for (auto &t : stand_ins) {
        shown += t->shown();
        drops += t->drops();
        handover.insert(handover.end(), t->handover_ms().begin(), t->handover_ms().end());
    }
    // All displays are told to stop before any is waited for, so they wind down at the same time.
    // The wait ends after 20 s even if some remain.
    for (auto &d : displays)
        d->set_stop();
    const double give_up = now_ms() + 20000;
    while (now_ms() < give_up &&
           std::any_of(displays.begin(), displays.end(), [](auto &d) { return !d.isNull(); })) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents called outside a running event loop leaves deferred deletions in the
        // queue, so an object that used deleteLater would stay alive without this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Removed only after the wait, so that buffers and frames released during the shutdown still
    // reach a slot that frees them.
    stand_ins.clear();

    // The mean RSS above the baseline, in MiB and divided by the tiles. It covers everything the
    // process gained, including the server's connection threads. The max guards the division when
    // no sample was taken.
    const double per_tile_mib = double(rss_sum / std::max(samples, 1) - rss_before) / 1024.0 / tiles;
    // What the list limit's decoded pictures take: 50 frames (1000 ms at 25 fps, doubled) of
    // 1920x1088 YUV 4:2:0.
    const double picture_mib = 1920.0 * 1088 * 1.5 / (1024.0 * 1024.0);
    // One picture is 3133440 bytes or 2.99 MiB, so 50 take about 149.4 MiB. The height is 1088
    // because H.264 codes rows of 16 lines, and 1080 needs 68 of them.
    const double limit_mib = 50 * picture_mib;
    std::printf("%5d tiles: %6.2f shown/s per tile, %lld dropped, hand-over p50 %.2f ms p99 %.2f "
                "ms, RSS %.1f MiB per tile (peak %.1f MiB in all); list limit's pictures %.1f "
                "MiB (ratio %.2f)\n",
                tiles, double(shown) / elapsed_s / tiles, drops, percentile(handover, 0.5),
                percentile(handover, 0.99), per_tile_mib, double(rss_max - rss_before) / 1024.0,
                limit_mib, per_tile_mib / limit_mib);
    if (g_count_allocs.load())
        std::printf("       allocations above 64 KiB after warm-up: %llu (%.3f per frame shown)\n",
                    large, shown > 0 ? double(large) / double(shown) : 0.0);
    std::fflush(stdout);
}

// Reads a list such as 1,4,24. Items that are not positive numbers are left out, so 0,x,8 gives
// only 8. An empty result makes main run the reader mode.
QList<int> int_list(const QStringList &args, const QString &name)
{
    QList<int> values;
    const int at = int(args.indexOf(name));
    if (at < 0 || at + 1 >= args.size())
        return values;
    for (const QString &item : args.at(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (item.toInt() > 0)
            values.append(item.toInt());
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and everything after it, so code that looks up these
    // variables finds the temporary directory.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int streams = arg_value(args, QStringLiteral("--streams"), 24);
    const int seconds = arg_value(args, QStringLiteral("--seconds"), 20);
    const int warmup = arg_value(args, QStringLiteral("--warmup"), 5);
    const QList<int> display_counts = int_list(args, QStringLiteral("--displays"));
    if (args.contains(QStringLiteral("--count-allocs"))) {
        if (kAllocHookBuilt)
            g_count_allocs.store(true);
        else
            std::printf("allocation counting is not built into sanitizer builds\n");
    }
    Http_singleton::instance()->set_log_level(0);

    // Lies in the system's temporary directory and not in the temporary home, so the encoded clip
    // survives this run and serves the next.
    const QString cache = QDir::tempPath() + QStringLiteral("/kestrova-bench");
    QDir().mkpath(cache);
    const QString clip_path = cache + QStringLiteral("/live_1080p25_4M_gop50.h264");
    std::printf("clip: %s\n", qPrintable(clip_path));
    if (!make_clip(clip_path)) {
        std::fprintf(stderr, "cannot make the clip with ffmpeg\n");
        return 1;
    }
    Clip clip;
    if (!load_clip(clip_path, &clip)) {
        std::fprintf(stderr, "cannot read the clip\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QByteArray &p : clip.packets)
        bytes += p.size();
    // The duration comes from the frame count at 25 fps: 500 frames are 20 s, so 10000000 bytes
    // would print as 4.00 Mbit/s.
    std::printf("clip: %zu frames, %.2f Mbit/s\n", clip.packets.size(),
                bytes * 8.0 / (clip.packets.size() / 25.0) / 1e6);

    PacedServer server(clip);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }

    // Display mode is complete in itself: the comparison with ffmpeg, the probe and the reader
    // streams below are not run.
    if (!display_counts.isEmpty()) {
        std::printf("buffered displays: 1000 ms buffer, 960x540 output, %d s warm-up, %d s "
                    "measured\n",
                    warmup, seconds);
        for (int tiles : display_counts)
            run_displays(server.port(), tiles, warmup, seconds);
        if (g_count_allocs.load() && g_large_allocs.load() > 0) {
            std::printf("where the large allocations after warm-up come from:\n");
            print_callers();
        }
        server.stop();
        return 0;
    }

    const bool with_ffmpeg = !args.contains(QStringLiteral("--no-ffmpeg"));
    const int frames_in_clip = int(clip.packets.size());
    double ffmpeg_solo_ms = -1;
    double ffmpeg_loaded_ms = -1;
    // Both ffmpeg runs end before the first stream starts, so neither side takes CPU from the
    // other. The paced one lasts as long as the clip plays, about 20 s.
    if (with_ffmpeg) {
        ffmpeg_solo_ms = ffmpeg_cpu_per_frame(clip_path, frames_in_clip, false, 1);
        std::printf("ffmpeg alone, unpaced (-threads 1 -filter_threads 1 -vf "
                    "scale=960:540:flags=spline,format=bgra -f null -): %.3f ms CPU per frame\n",
                    ffmpeg_solo_ms);
        ffmpeg_loaded_ms = ffmpeg_cpu_per_frame(clip_path, frames_in_clip, true, streams);
        std::printf("%d ffmpeg together, paced with -re: %.3f ms CPU per frame\n", streams,
                    ffmpeg_loaded_ms);
    }

    // Time to the first decoded frame of a stream that starts on a keyframe (alone on the host).
    double first_ms = -1;
    {
        // The index -1 selects the fine polling. If no frame comes within 10 s the value stays -1
        // and is printed as such.
        Stream probe(-1, server.port());
        probe.start();
        const double give_up = now_ms() + 10000;
        while (probe.first_frame_ms() < 0 && now_ms() < give_up)
            usleep(1000);
        first_ms = probe.first_frame_ms();
        probe.stop();
    }
    std::printf("time to first decoded frame: %.1f ms\n", first_ms);

    // Held by pointer because a Stream cannot be moved: it has a mutex and atomics, and its reader
    // and consumer thread keep its address.
    std::vector<std::unique_ptr<Stream>> all;
    for (int i = 0; i < streams; ++i)
        all.push_back(std::make_unique<Stream>(i, server.port()));
    for (auto &s : all)
        s->start();

    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    // Each stream sets its own mark with its own time, so the small delay from one to the next
    // does not distort its frame rate.
    for (auto &s : all)
        s->mark();
    if (g_count_allocs.load())
        g_record_callers.store(true);
    // These counters cover the whole process, including the server's connection threads. They are
    // noted here so that the figures per frame leave out start-up and warm-up.
    const unsigned long long allocs_at_mark = g_allocs.load();
    const unsigned long long large_at_mark = g_large_allocs.load();
    const long rss_at_mark = rss_kib();
    long rss_max_after = rss_at_mark;
    std::printf("running %d streams for %d s after %d s of warm-up\n", streams, seconds, warmup);
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rss = rss_kib();
        rss_max_after = std::max(rss_max_after, rss);
        if ((s + 1) % 10 == 0)
            std::printf("  t=%3ds rss=%ld KiB\n", s + 1, rss);
        std::fflush(stdout);
    }
    // Recording ends before anything is printed, which also meets the condition of
    // print_callers().
    g_record_callers.store(false);
    long long frames = 0;
    double cpu_sum = 0;
    double fps_sum = 0;
    int drops = 0;
    std::printf("%-8s %10s %14s %8s\n", "stream", "frames/s", "CPU ms/frame", "dropped");
    std::vector<double> fps_list;
    for (auto &s : all) {
        const double fps = s->fps_since_mark();
        const double cpu = s->cpu_per_frame_since_mark();
        fps_list.push_back(fps);
        frames += s->frames_since_mark();
        // Turns the mean back into a total, so the overall figure is weighted by frames: 500
        // frames at 2 ms and 250 at 5 ms give 2250 / 750 = 3 ms, not 3.5.
        cpu_sum += cpu * s->frames_since_mark();
        fps_sum += fps;
        drops += s->drops();
    }
    const unsigned long long allocs = g_allocs.load() - allocs_at_mark;
    const unsigned long long large = g_large_allocs.load() - large_at_mark;
    // Printed before the streams are stopped, because the CPU clocks end with their threads. The
    // streams still run here, so these CPU figures can differ slightly from those in the total.
    for (size_t i = 0; i < all.size(); ++i)
        std::printf("%-8zu %10.2f %14.3f %8d\n", i, fps_list[i], all[i]->cpu_per_frame_since_mark(),
                    all[i]->drops());
    // The readers stop before the server does, so they end on request and not through a connection
    // that breaks off.
    for (auto &s : all)
        s->stop();
    server.stop();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu_per_frame = frames > 0 ? cpu_sum / double(frames) : 0;
    std::printf("total: %d streams, %.2f frames/s (%.2f per stream), %d dropped\n", streams,
                fps_sum, fps_sum / streams, drops);
    // The ratio is printed as 0.00 when there is no ffmpeg figure, either because of --no-ffmpeg
    // or because a process failed; the time itself then shows as -1.
    std::printf("CPU per frame: %.3f ms; ffmpeg under the same load (%d paced together) %.3f ms, "
                "ratio live/ffmpeg %.2f (target at most 1.0)\n",
                cpu_per_frame, streams, ffmpeg_loaded_ms,
                ffmpeg_loaded_ms > 0 ? cpu_per_frame / ffmpeg_loaded_ms : 0.0);
    std::printf("  against ffmpeg alone, unpaced: %.3f ms, ratio %.2f\n", ffmpeg_solo_ms,
                ffmpeg_solo_ms > 0 ? cpu_per_frame / ffmpeg_solo_ms : 0.0);
    // Linux gives ru_maxrss in KiB, the unit rss_kib() uses. It is the peak since the program
    // began, so it can exceed the highest of the once-a-second samples.
    std::printf("peak RSS: %ld KiB; RSS after warm-up %ld KiB, highest later %ld KiB\n",
                usage.ru_maxrss, rss_at_mark, rss_max_after);
    if (g_count_allocs.load()) {
        std::printf("allocations per frame after warm-up: %.2f; above 64 KiB: %llu (%.3f per "
                    "frame)\n",
                    frames > 0 ? double(allocs) / double(frames) : 0.0, large,
                    frames > 0 ? double(large) / double(frames) : 0.0);
        if (large > 0) {
            std::printf("where they come from:\n");
            print_callers();
        }
    }
    std::printf("time to first decoded frame: %.1f ms\n", first_ms);
    return 0;
}
