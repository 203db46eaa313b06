#pragma once

// Builders for the devices' live stream body: a sequence of parts, each
//   "--myboundary\r\n" <header lines "Name: value\r\n"> "\r\n" <payload> "\r\n"
// so a test can write exactly the bytes a device would send.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

using MultipartHeaders = QList<QPair<QByteArray, QByteArray>>;

// "--myboundary"
QByteArray multipart_boundary();

// Response Content-Type of a stream: "multipart/x-mixed-replace; boundary=myboundary".
QByteArray multipart_content_type();

// One part: boundary, the given header lines in order, "Content-Length: <payload size>" appended
// when the list has no "Content-Length" (exact case), an empty line, the payload, CRLF.
QByteArray multipart_part(const MultipartHeaders &headers, const QByteArray &payload);

// One part exactly as given (no Content-Length added): for malformed-part cases.
QByteArray multipart_raw_part(const MultipartHeaders &headers, const QByteArray &payload);

// A frame part: Content-Type "frame/<codec>" (omitted when codec is empty), Timestamp in the
// 17-digit UTC form (omitted when time is invalid), Keyframe "1" when keyframe, then extra headers.
QByteArray multipart_frame(const QByteArray &codec, const QByteArray &payload,
                           const QDateTime &time = {}, bool keyframe = false,
                           const MultipartHeaders &extraHeaders = {});

// "yyyyMMddHHmmsszzz" in UTC.
QByteArray multipart_timestamp(const QDateTime &time);

// The parts joined: a whole body.
QByteArray multipart_body(const QList<QByteArray> &parts);
