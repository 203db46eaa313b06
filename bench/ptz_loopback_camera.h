/*
 * Plays an HTTP server on the loopback interface and keeps a record of what it was sent. One
 * thread owns the client sockets: it accepts, collects bytes until a request is complete, stores
 * an Arrival, sets a due time and writes the answer once that time has come. Callers read the
 * results meanwhile, the arrivals under m_mutex and the counters as atomics. Each connection
 * carries one request and is closed after its answer.
 */
#pragma once

// The camera double of the PTZ benchmarks: a poll loop on a thread of its own, on 127.0.0.1.

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A steady clock, so changes to the wall clock do not disturb the delays. Its values only mean
// something when compared with each other.
inline qint64 now_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A camera double on 127.0.0.1: records each complete request (arrival time and body) and
// answers it after delay_ms with "Connection: close", on a poll loop of its own thread. The
// answer's body is "ok", or what the given function makes of the request's head.
class LoopbackCamera
{
public:
    struct Arrival
    {
        // Taken on the now_ns() clock once head and body were complete, not at the first byte.
        qint64 ns;
        QByteArray body;
        QByteArray target; // "/path?query"
    };

    using Answer = std::function<QByteArray(const QByteArray &head)>;

    explicit LoopbackCamera(Answer answer = {}, QByteArray content_type = "text/plain")
        : m_answer(std::move(answer)), m_content_type(std::move(content_type))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 512);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::pipe2(m_wake, O_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackCamera()
    {
        // The flag is set before the byte is written, so the woken thread sees it. Without the
        // byte, poll() could sleep until the next answer is due. m_clients belongs to the poll
        // thread, so it is touched here only after the join.
        m_stop = true;
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
        m_thread.join();
        for (auto &client : m_clients)
            ::close(client.first);
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    quint16 port() const { return m_port; }
    // The delay is read when a request becomes complete, so answers already waiting keep their due
    // time.
    void set_delay_ms(int ms) { m_delay_ms = ms; }
    // The arrivals from index first on.
    std::vector<Arrival> arrivals(size_t first = 0)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (first >= m_arrivals.size())
            return {};
        return std::vector<Arrival>(m_arrivals.begin() + qsizetype(first), m_arrivals.end());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_arrivals.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_arrivals.clear();
        // Starts from the requests still open, not from 0: with 3 waiting, the new maximum is 3.
        m_max_in_flight = m_in_flight.load();
    }
    // Most requests received and not yet answered at one time, since clear().
    int max_in_flight() const { return m_max_in_flight; }
    int in_flight() const { return m_in_flight; }

private:
    struct Client
    {
        QByteArray buffer;
        QByteArray reply;
        // -1 until the request is complete, then the now_ns() time at which the answer is due.
        qint64 reply_at_ns = -1;
    };

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds;
            fds.push_back({m_listener, POLLIN, 0});
            fds.push_back({m_wake[0], POLLIN, 0});
            qint64 next_ns = -1;
            for (auto &client : m_clients) {
                // A client waiting for its answer is polled with no events, so its further input
                // does not wake the loop. poll() reports hang-ups and errors even so.
                fds.push_back({client.first, short(client.second.reply_at_ns < 0 ? POLLIN : 0), 0});
                if (client.second.reply_at_ns >= 0 &&
                    (next_ns < 0 || client.second.reply_at_ns < next_ns))
                    next_ns = client.second.reply_at_ns;
            }
            int timeout_ms = 100;
            // Rounded up to whole milliseconds, so poll() does not return just short of the due
            // time and spin: 1,500,000 ns left gives 2 ms. An overdue answer gives 0, as a
            // negative timeout would mean no limit.
            if (next_ns >= 0)
                timeout_ms = int(std::max<qint64>(0, (next_ns - now_ns() + 999999) / 1000000));
            ::poll(fds.data(), nfds_t(fds.size()), timeout_ms);
            if (fds[0].revents & POLLIN) {
                int fd;
                while ((fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
                    m_clients[fd] = Client();
            }
            // Clients start at index 2, after the listener and the wake pipe. Those accepted just
            // now are not in fds and wait for the next round.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const int fd = fds[i].fd;
                char chunk[8192];
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got <= 0) {
                    if (m_clients[fd].reply_at_ns >= 0)
                        --m_in_flight;
                    ::close(fd);
                    m_clients.erase(fd);
                    continue;
                }
                Client &client = m_clients[fd];
                client.buffer.append(chunk, got);
                const qsizetype head_end = client.buffer.indexOf("\r\n\r\n");
                if (head_end < 0)
                    continue;
                // Without the header the body counts as empty. "Content-Length: 12\r" leaves "12"
                // once its first 15 characters are cut and the rest is trimmed; with head_end at
                // 100 the request is then complete at 116 bytes.
                qsizetype length = 0;
                const QList<QByteArray> lines = client.buffer.left(head_end).split('\n');
                for (const QByteArray &line : lines)
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (client.buffer.size() < head_end + 4 + length)
                    continue;
                {
                    // Recorded before the answer is made, so a caller that has its answer also
                    // finds its request in arrivals().
                    std::lock_guard<std::mutex> guard(m_mutex);
                    const QByteArray request_line = client.buffer.left(client.buffer.indexOf('\r'));
                    m_arrivals.push_back({now_ns(), client.buffer.mid(head_end + 4, length),
                                          request_line.split(' ').value(1)});
                    ++m_in_flight;
                    m_max_in_flight = std::max(m_max_in_flight.load(), m_in_flight.load());
                }
                // Called without m_mutex held, so the function may itself use arrivals() or
                // count(). It runs on the poll thread: other clients wait for it, and the delay
                // starts when it returns.
                client.reply = m_answer ? m_answer(client.buffer.left(head_end)) : QByteArray("ok");
                client.reply_at_ns = now_ns() + qint64(m_delay_ms.load()) * 1000000;
            }
            // Taken after the reads, so with a delay of 0 the answer goes out in the same round.
            const qint64 now = now_ns();
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                if (it->second.reply_at_ns >= 0 && it->second.reply_at_ns <= now) {
                    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: " + m_content_type +
                                             "\r\nContent-Length: " +
                                             QByteArray::number(it->second.reply.size()) +
                                             "\r\nConnection: close\r\n\r\n" + it->second.reply;
                    (void)!::write(it->first, reply.constData(), size_t(reply.size()));
                    --m_in_flight;
                    ::close(it->first);
                    it = m_clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_delay_ms{0};
    std::atomic<int> m_in_flight{0};
    std::atomic<int> m_max_in_flight{0};
    std::map<int, Client> m_clients; // poll thread only
    std::mutex m_mutex;
    std::vector<Arrival> m_arrivals; // guarded by m_mutex
    Answer m_answer;                 // poll thread only
    QByteArray m_content_type;
    std::thread m_thread;
};
