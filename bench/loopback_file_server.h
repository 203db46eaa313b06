#pragma once

// A small loopback HTTP/1.0 server for the download benchmarks: it sends files from memory, so
// that neither side waits on it.

#include <QByteArray>
#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Files by path, sent with Content-Length and their Content-Digest, one connection at a time
// per thread.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::map<std::string, QByteArray> files) : m_files(std::move(files))
    {
        for (auto &entry : m_files)
            m_digests[entry.first] =
                QCryptographicHash::hash(entry.second, QCryptographicHash::Sha256).toHex();
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The port stays 0 here, so the kernel picks a free one, and getsockname() below reads it
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_socket, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i)
            m_threads.emplace_back([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // Shutting the socket down makes a blocked accept() fail on Linux, which is how serve()
        // leaves its loop. The join then waits for connections still being answered.
        m_stop.store(true);
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        for (std::thread &thread : m_threads)
            thread.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop.load()) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            // For "GET /a?x=1 HTTP/1.0" start is 4 and the next space is at 10, so path is
            // "/a?x=1" and then "/a". Without a space, npos + 1 wraps to 0, so an empty request
            // gives an empty path.
            const size_t start = request.find(' ') + 1;
            std::string path = request.substr(start, request.find(' ', start) - start);
            path = path.substr(0, path.find('?'));
            const auto found = m_files.find(path);
            QByteArray head;
            if (found == m_files.end()) {
                head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                ::send(client, head.constData(), head.size(), MSG_NOSIGNAL);
            } else {
                // The path is a key of m_files here, so it has a digest and operator[] inserts
                // nothing. An insertion would change a map the other threads are reading.
                head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Digest: sha-256=" +
                       m_digests[path] +
                       "\r\nContent-Length: " + QByteArray::number(found->second.size()) +
                       "\r\n\r\n";
                ::send(client, head.constData(), head.size(), MSG_NOSIGNAL);
                const QByteArray &body = found->second;
                qint64 sent = 0;
                while (sent < body.size()) {
                    const ssize_t n =
                        ::send(client, body.constData() + sent,
                               static_cast<size_t>(std::min<qint64>(body.size() - sent, 1 << 20)),
                               MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
            ::shutdown(client, SHUT_WR);
            // Reads until the client closes, as closing with unread input can reset the connection
            // and cost the client the end of the answer.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    std::map<std::string, QByteArray> m_files;
    std::map<std::string, QByteArray> m_digests;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
