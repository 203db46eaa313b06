#pragma once

// Audio made with the ffmpeg program at test time, a paced live body for TestHttpServer, and a
// look at the PCM that SDL's disk driver wrote.

#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace audio_test {

// Runs ffmpeg with these arguments writing to out (a path); returns the file's bytes, empty on
// failure.
inline QByteArray make_with_ffmpeg(const QStringList &arguments, const QString &out)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments + QStringList{out});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A sine tone of seconds, encoded as ADTS AAC (a live device stream) or any container by format.
inline QByteArray tone(const QString &folder, const QString &name, double seconds, int rate,
                       const QStringList &encoding)
{
    return make_with_ffmpeg(
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=%1:sample_rate=%2")
                        .arg(seconds)
                        .arg(rate)} +
            encoding,
        folder + QLatin1Char('/') + name);
}

// A self-signed certificate as devices make theirs (openssl req -x509: its own authority), for
// the subject alternative name given; null on failure.
inline TestCert self_signed_with_openssl(const QString &folder,
                                         const QString &name = QStringLiteral("IP:127.0.0.1"))
{
    const QString key = folder + QStringLiteral("/device.key");
    const QString crt = folder + QStringLiteral("/device.crt");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", key, "-out", crt, "-days", "30", "-subj", "/CN=device", "-addext",
                   QStringLiteral("subjectAltName=") + name});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return TestCert();
    QFile cert_file(crt);
    QFile key_file(key);
    if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
        return TestCert();
    TestCert cert;
    cert.certPem = cert_file.readAll();
    cert.keyPem = key_file.readAll();
    cert.cert = QSslCertificate(cert.certPem, QSsl::Pem);
    cert.key = QSslKey(cert.keyPem, QSsl::Ec, QSsl::Pem);
    if (cert.cert.isNull() || cert.key.isNull())
        return TestCert();
    return cert;
}

inline QStringList adts_aac()
{
    return {"-c:a", "aac", "-b:a", "64k", "-f", "adts"};
}

// A live body: the bytes cut in chunks of chunkMs of sound each, sent one every chunkMs, forever
// (or partLimit chunks and then end as told).
inline TestReply live_reply(const QByteArray &bytes, double seconds, int chunkMs,
                            int partLimit = -1, TestReply::StreamEnd end = TestReply::Close)
{
    TestReply reply;
    reply.mode = TestReply::Multipart;
    reply.headers = {{"Content-Type", "audio/aac"}};
    const int chunks = std::max(1, int(seconds * 1000 / chunkMs));
    const int step = int((bytes.size() + chunks - 1) / chunks);
    for (int at = 0; at < bytes.size(); at += step)
        reply.parts.append(bytes.mid(at, step));
    reply.partIntervalMs = chunkMs;
    reply.loop = partLimit < 0;
    reply.partLimit = partLimit;
    reply.streamEnd = end;
    return reply;
}

struct ToneFigures
{
    double seconds = 0;   // of sound (samples above the noise)
    double frequency = 0; // from the zero crossings of the left channel
};

// s16le stereo PCM at rate: the length of its loud part and its frequency.
inline ToneFigures analyse_pcm(const QByteArray &pcm, int rate)
{
    const int frames = int(pcm.size() / 4);
    auto left = [&pcm](int i) {
        int16_t v;
        std::memcpy(&v, pcm.constData() + qsizetype(i) * 4, 2);
        return int(v);
    };
    int first = -1, last = -1;
    for (int i = 0; i < frames; ++i) {
        if (std::abs(left(i)) > 1000) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    ToneFigures figures;
    if (first < 0 || last <= first)
        return figures;
    int crossings = 0;
    for (int i = first + 1; i <= last; ++i)
        if ((left(i - 1) < 0) != (left(i) < 0))
            ++crossings;
    figures.seconds = double(last - first) / rate;
    figures.frequency = crossings / 2.0 / figures.seconds;
    return figures;
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace audio_test
