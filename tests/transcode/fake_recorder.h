#pragma once

// A recorder on 127.0.0.1 over TLS: "/cgi-bin/ztapictrl" and "/cgi-bin/ztrecimport" answer from
// scripted lists (the last answer repeats), the key check told from an upload by its form type.
// The device certificate is issued by a test authority that the built-in authority override
// names, so it passes the program's certificate policy; selfSigned() gives one that must fail.

#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <atomic>

namespace fake_recorder {

inline const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");
inline const QString kImport = QStringLiteral("/cgi-bin/ztrecimport");

struct Authority
{
    TestCert ca;
    TestCert device;
    TestCert selfSigned;

    // Once per test program, before any request.
    void install()
    {
        ca = CertFactory::makeCa(buildsettings::ca_issuer_word() +
                                 QStringLiteral(" Test Device CA"));
        device = CertFactory::makeServer(
            ca, CertOptions::dnsOnly({QStringLiteral("rec1.") +
                                      buildsettings::ca_certificate_name_word() +
                                      QStringLiteral(".local")}));
        selfSigned = CertFactory::makeSelfSigned();
        builtin_ca::set_test_override(ca.certPem);
    }
};

inline bool is_upload(const RecordedRequest &request)
{
    return request.header("Content-Type").startsWith("multipart/form-data");
}

class Recorder
{
public:
    Recorder()
    {
        m_server.routeHandler(kApi, [this](const RecordedRequest &) { return next(&m_api); });
        m_server.routeHandler(kImport, [this](const RecordedRequest &request) {
            if (!is_upload(request))
                return next(&m_key);
            if (m_gate_uploads.load())
                m_gate.tryAcquire(1, 20000);
            return next(&m_upload);
        });
        set_api({TestReply::json("{}")});
        set_key({TestReply::json("{\"ZTRETURN_CODE\":\"OK\"}")});
        set_upload({TestReply::json("{\"ZTRETURN_CODE\":\"OK\"}")});
    }

    bool listen(const TestCert &certificate)
    {
        m_server.setTlsCertificate(certificate);
        return m_server.listen(true);
    }

    void set_api(const QList<TestReply> &answers) { set(&m_api, answers); }
    void set_key(const QList<TestReply> &answers) { set(&m_key, answers); }
    void set_upload(const QList<TestReply> &answers) { set(&m_upload, answers); }

    // Uploads wait in the handler until release() (bounded), so a test can act mid-post.
    void gate_uploads(bool on) { m_gate_uploads.store(on); }
    void release(int count = 1) { m_gate.release(count); }

    TestHttpServer &server() { return m_server; }
    QString port() const { return QString::number(m_server.port()); }

    QList<RecordedRequest> uploads() const
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &request : m_server.requests(kImport))
            if (is_upload(request))
                result.append(request);
        return result;
    }
    QList<RecordedRequest> key_checks() const
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &request : m_server.requests(kImport))
            if (!is_upload(request))
                result.append(request);
        return result;
    }

private:
    struct Script
    {
        QList<TestReply> answers;
        int used = 0;
    };

    void set(Script *script, const QList<TestReply> &answers)
    {
        QMutexLocker lock(&m_mutex);
        script->answers = answers;
        script->used = 0;
    }
    TestReply next(Script *script)
    {
        QMutexLocker lock(&m_mutex);
        const int at = std::min<int>(script->used, int(script->answers.size()) - 1);
        ++script->used;
        return script->answers.at(at);
    }

    QMutex m_mutex;
    Script m_api;
    Script m_key;
    Script m_upload;
    std::atomic<bool> m_gate_uploads{false};
    QSemaphore m_gate;
    TestHttpServer m_server; // last: its thread stops before the scripts go
};

// One part of the outer multipart form.
struct FormPart
{
    QByteArray disposition;
    QByteArray contentType;
    QByteArray value;
};

// Splits a multipart/form-data body at its boundary; false when it is not well formed (each part
// "--B\r\n" head "\r\n\r\n" value "\r\n", then "--B--\r\n" and nothing after it).
inline bool split_form(const QByteArray &body, const QByteArray &boundary, QList<FormPart> *parts)
{
    const QByteArray open = "--" + boundary + "\r\n";
    const QByteArray next = "\r\n--" + boundary;
    if (!body.startsWith(open) || !body.endsWith("--" + boundary + "--\r\n"))
        return false;
    qsizetype at = open.size();
    for (;;) {
        const qsizetype head_end = body.indexOf("\r\n\r\n", at);
        if (head_end < 0)
            return false;
        FormPart part;
        for (const QByteArray &line : body.mid(at, head_end - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("Content-Disposition: "))
                part.disposition = trimmed.mid(21);
            else if (trimmed.startsWith("Content-Type: "))
                part.contentType = trimmed.mid(14);
        }
        const qsizetype value_start = head_end + 4;
        const qsizetype value_end = body.indexOf(next, value_start);
        if (value_end < 0)
            return false;
        part.value = body.mid(value_start, value_end - value_start);
        parts->append(part);
        at = value_end + next.size();
        if (body.mid(at, 4) == "--\r\n")
            return at + 4 == body.size();
        if (body.mid(at, 2) != "\r\n")
            return false;
        at += 2;
    }
}

// The text parameters of a form by name (the part named "ztframe" left out).
inline QHash<QByteArray, QByteArray> form_fields(const QList<FormPart> &parts)
{
    QHash<QByteArray, QByteArray> fields;
    for (const FormPart &part : parts) {
        const qsizetype at = part.disposition.indexOf("name=\"");
        if (at < 0)
            continue;
        const qsizetype end = part.disposition.indexOf('"', at + 6);
        const QByteArray name = part.disposition.mid(at + 6, end - at - 6);
        if (name != "ztframe")
            fields.insert(name, part.value);
    }
    return fields;
}

// One part of the inner stream.
struct InnerPart
{
    QList<QPair<QByteArray, QByteArray>> headers; // in order
    QByteArray data;
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first == name)
                return h.second;
        return {};
    }
};

// Parses "--myboundary\n" parts (headers, "\n\n", Content-Length bytes, "\n") after an optional
// head; false on anything else.
inline bool split_inner(const QByteArray &inner, const QByteArray &head, QList<InnerPart> *parts)
{
    if (!inner.startsWith(head))
        return false;
    qsizetype at = head.size();
    while (at < inner.size()) {
        if (inner.mid(at, 13) != "--myboundary\n")
            return false;
        at += 13;
        const qsizetype head_end = inner.indexOf("\n\n", at);
        if (head_end < 0)
            return false;
        InnerPart part;
        for (const QByteArray &line : inner.mid(at, head_end - at).split('\n')) {
            const qsizetype colon = line.indexOf(": ");
            if (colon < 0)
                return false;
            part.headers.append({line.left(colon), line.mid(colon + 2)});
        }
        bool ok = false;
        const qsizetype length = part.header("Content-Length").toLongLong(&ok);
        if (!ok || head_end + 2 + length + 1 > inner.size())
            return false;
        part.data = inner.mid(head_end + 2, length);
        at = head_end + 2 + length;
        if (inner.at(at) != '\n')
            return false;
        ++at;
        parts->append(part);
    }
    return true;
}

} // namespace fake_recorder
