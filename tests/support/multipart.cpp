/*
 * Builds a multipart stream body in layers: multipart_frame() assembles headers, multipart_part()
 * adds the length, multipart_raw_part() lays out the bytes and multipart_body() joins the parts.
 * Nothing is escaped or validated, so malformed input reaches the output unchanged.
 */
#include "tests/support/multipart.h"

#include <algorithm>

QByteArray multipart_boundary()
{
    // The two leading dashes belong to the delimiter, not to the boundary parameter in
    // multipart_content_type(). Change both together.
    return QByteArrayLiteral("--myboundary");
}

QByteArray multipart_content_type()
{
    return QByteArrayLiteral("multipart/x-mixed-replace; boundary=myboundary");
}

QByteArray multipart_raw_part(const MultipartHeaders &headers, const QByteArray &payload)
{
    QByteArray out = multipart_boundary() + "\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    out += payload;
    out += "\r\n";
    return out;
}

QByteArray multipart_part(const MultipartHeaders &headers, const QByteArray &payload)
{
    MultipartHeaders all = headers;
    const bool hasLength = std::any_of(headers.begin(), headers.end(), [](const auto &h) {
        return h.first == QByteArrayLiteral("Content-Length");
    });
    // The length covers the payload without its closing CRLF: "abc" gives 3. A length already in
    // the list is kept, even a wrong one.
    if (!hasLength)
        all.append({QByteArrayLiteral("Content-Length"), QByteArray::number(payload.size())});
    return multipart_raw_part(all, payload);
}

QByteArray multipart_timestamp(const QDateTime &time)
{
    // Converted before formatting, so 14:00 at UTC+2 is written with hour 12.
    return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1();
}

QByteArray multipart_frame(const QByteArray &codec, const QByteArray &payload,
                           const QDateTime &time, bool keyframe,
                           const MultipartHeaders &extraHeaders)
{
    MultipartHeaders headers;
    if (!codec.isEmpty())
        headers.append({QByteArrayLiteral("Content-Type"), "frame/" + codec});
    if (time.isValid())
        headers.append({QByteArrayLiteral("Timestamp"), multipart_timestamp(time)});
    if (keyframe)
        headers.append({QByteArrayLiteral("Keyframe"), QByteArrayLiteral("1")});
    // Added last and not merged, so a repeated name is sent twice. A Content-Length here
    // suppresses the automatic one.
    headers += extraHeaders;
    return multipart_part(headers, payload);
}

QByteArray multipart_body(const QList<QByteArray> &parts)
{
    QByteArray out;
    for (const QByteArray &p : parts)
        out += p;
    return out;
}
