/*
 * Provides the doubles and counters that PTZ tests use to see how a driver behaves against a
 * difficult peer. DigestCamera produces a route handler that recomputes the Digest answer for each
 * request, with auth_params and md5_hex doing the parsing and hashing, and tallies the outcome in
 * counters the test keeps. FullBacklogPort and closed_port give two ways for a connect to fail, a
 * timeout and a refusal, both on loopback. log_count reads the shared display_log capture, so a
 * suite has to install that capture before its counts mean anything.
 */
#pragma once

// Helpers of the PTZ suites: the log capture of the media suites, a Digest-checking camera
// route, a port whose connects time out, and thread counting for lifetime checks.

#include "tests/media/display_test_support.h"
#include "tests/support/test_http_server.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QString>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ptz_test {

using display_log::clear;
using display_log::containing;
using display_log::install;

inline int log_count(const QString &text)
{
    return int(display_log::containing(text).size());
}

// Threads of this process, from /proc.
inline int thread_count()
{
    // Linux keeps one directory per thread here, so the count includes the calling thread and is
    // meaningful mainly as a before and after comparison.
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

inline QByteArray md5_hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// key=value and key="value" items of an Authorization header after its scheme word.
inline QHash<QByteArray, QByteArray> auth_params(const QByteArray &value)
{
    // Scans left to right. For Digest username="a,b", nc=00000001 the scan starts after the first
    // space and yields username as a,b and nc as 00000001. Without a space the result is empty; on
    // a malformed item the scan stops and keeps what it had.
    QHash<QByteArray, QByteArray> params;
    const int space = value.indexOf(' ');
    if (space < 0)
        return params;
    int i = space + 1;
    const int n = int(value.size());
    while (i < n) {
        while (i < n && (value.at(i) == ' ' || value.at(i) == ','))
            ++i;
        const int eq = value.indexOf('=', i);
        if (eq < 0)
            break;
        // Keys are lower-cased so that lookups do not depend on the client's spelling; a repeated
        // key keeps its last value.
        const QByteArray key = value.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray item;
        // Quoted values are cut at the closing quote, not at a comma, because a uri or user name
        // may itself contain commas.
        if (i < n && value.at(i) == '"') {
            const int end = value.indexOf('"', i + 1);
            if (end < 0)
                break;
            item = value.mid(i + 1, end - i - 1);
            i = end + 1;
        } else {
            int end = value.indexOf(',', i);
            if (end < 0)
                end = n;
            item = value.mid(i, end - i).trimmed();
            // Stays on the comma, which the skipping loop at the top of the next round consumes.
            i = end;
        }
        params.insert(key, item);
    }
    return params;
}

// A camera route that demands HTTP Digest (MD5, qop auth) and checks the answer itself.
struct DigestCamera
{
    QByteArray user;
    QByteArray password;
    QByteArray realm = "IP Camera";
    QByteArray nonce = "5f0c1a9e7d3b";
    // The counters are shared pointers so that the copy held by the handler and the test's own
    // object count into the same integers; atomics let the two sides be on different threads.
    std::shared_ptr<QAtomicInt> accepted = std::make_shared<QAtomicInt>(0);
    std::shared_ptr<QAtomicInt> basic_seen = std::make_shared<QAtomicInt>(0);
    std::shared_ptr<QAtomicInt> bad_answers = std::make_shared<QAtomicInt>(0);

    TestHandler handler(const TestReply &ok) const
    {
        // The handler works on a copy, so it can outlive this object, but a user, password or
        // nonce changed after this call has no effect on it.
        const DigestCamera self = *this;
        return [self, ok](const RecordedRequest &request) {
            const QByteArray authorization = request.header("authorization");
            if (authorization.startsWith("Basic"))
                self.basic_seen->ref();
            if (authorization.startsWith("Digest ")) {
                const auto p = auth_params(authorization);
                const QByteArray ha1 = md5_hex(self.user + ':' + self.realm + ':' + self.password);
                const QByteArray ha2 = md5_hex(request.method + ':' + p.value("uri"));
                const QByteArray expected =
                    md5_hex(ha1 + ':' + self.nonce + ':' + p.value("nc") + ':' + p.value("cnonce") +
                            ':' + p.value("qop") + ':' + ha2);
                // The hash covers the uri the client claims, so that claim must also equal the
                // real request target; otherwise a valid answer for another path would pass.
                if (p.value("username") == self.user && p.value("nonce") == self.nonce &&
                    p.value("uri") == request.target && p.value("response") == expected) {
                    self.accepted->ref();
                    return ok;
                }
                // A wrong answer is counted and then challenged again, just like a request without
                // credentials, which is not counted.
                self.bad_answers->ref();
            }
            TestReply challenge = TestReply::error(401, "<html>401 Unauthorized</html>");
            challenge.headers.append({"WWW-Authenticate", "Digest realm=\"" + self.realm +
                                                              "\", qop=\"auth\", nonce=\"" +
                                                              self.nonce + "\", algorithm=MD5"});
            return challenge;
        };
    }
};

// A listening port whose accept queue is full: Linux drops further SYNs, so a connect times out.
class FullBacklogPort
{
public:
    FullBacklogPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel choose, and getsockname writes the choice back into
        // address. If any step fails, port() stays 0.
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Two queued connects fill the queue of a backlog of 0.
        for (int &filler : m_fillers) {
            // Non-blocking, because a connect that cannot complete would otherwise stall the test
            // here. The sockets stay open until the destructor so that the queue remains full.
            filler = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    ~FullBacklogPort()
    {
        for (int filler : m_fillers)
            if (filler >= 0)
                ::close(filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // A copy would close the same descriptors twice.
    FullBacklogPort(const FullBacklogPort &) = delete;
    FullBacklogPort &operator=(const FullBacklogPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
    quint16 m_port = 0;
};

// A port nothing listens on.
inline quint16 closed_port()
{
    // Lets the kernel pick a free port, notes its number and closes the socket without ever
    // calling listen.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace ptz_test
