/*
 * Turns a byte stream that arrives in pieces of any size into whole parts. feed runs a state
 * machine from boundary search through header lines to payload and back; its position is kept in
 * members, so a part may span many calls. Header lines fill the slots, and Content-Length also
 * sets the payload size that decides when the header block can end. Complete and abandoned parts
 * reach the listener synchronously, from inside feed.
 */
#include "media/multipartparser.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr char kBoundary[] = "--myboundary";
// sizeof counts the terminating NUL, so this is 12.
constexpr int kBoundaryLength = sizeof(kBoundary) - 1;

} // namespace

MultipartParser::MultipartParser()
{
    m_line.reserve(256);
}

MultipartParser::~MultipartParser()
{
    std::free(m_buffer);
}

const char *MultipartParser::boundary()
{
    return kBoundary;
}

namespace {

// The part header names, by slot.
const QLatin1String kSlotNames[MultipartParser::SlotCount] = {
    QLatin1String("Content-Length"), QLatin1String("Content-Type"), QLatin1String("ZtTextoverlay"),
    QLatin1String("ZtDrawoverlay"),  QLatin1String("Timestamp"),    QLatin1String("Frametag"),
    QLatin1String("Framesize"),      QLatin1String("Fps"),          QLatin1String("Keyframe"),
    QLatin1String("Objdetected"),    QLatin1String("Datetime"),
};

} // namespace

int MultipartParser::slot_for_name(const QString &name)
{
    for (int slot = 0; slot < SlotCount; ++slot)
        if (name == kSlotNames[slot])
            return slot;
    return -1;
}

int MultipartParser::slot_for_name(QLatin1String name)
{
    for (int slot = 0; slot < SlotCount; ++slot)
        if (name == kSlotNames[slot])
            return slot;
    return -1;
}

void MultipartParser::reset()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_state = SeekingBoundary;
    m_boundary_matched = 0;
    m_line.clear();
    m_payload_count = 0;
    m_payload_size = 0;
    for (QString &value : m_slots)
        value.clear();
}

// Never shrinks the buffer, so later parts of the same or a smaller size reuse it. When realloc
// fails, the old block stays valid and m_capacity still describes it.
bool MultipartParser::grow_buffer(int size)
{
    if (m_buffer && m_capacity >= size)
        return true;
    void *grown = std::realloc(m_buffer, static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!grown)
        return false;
    m_buffer = static_cast<char *>(grown);
    m_capacity = size;
    return true;
}

// The parser is already back in boundary search when the listener is told. The slots are kept, so
// the listener can still read the refused Content-Length text.
void MultipartParser::give_up(MultipartListener &listener, MultipartListener::Corruption what,
                              long long value)
{
    m_state = SeekingBoundary;
    m_boundary_matched = 0;
    m_line.clear();
    m_payload_count = 0;
    m_payload_size = 0;
    listener.multipart_corrupted(what, value);
}

// Needs a buffer grown for m_payload_size, as the padding is written right behind the payload. The
// listener runs while the state is still Payload.
void MultipartParser::finish_part(MultipartListener &listener)
{
    std::memset(m_buffer + m_payload_size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    listener.multipart_part(m_buffer, m_payload_size);
    m_state = SeekingBoundary;
    m_payload_count = 0;
}

void MultipartParser::parse_header_line(const QString &line, MultipartListener &listener)
{
    const QByteArray bytes = line.toLatin1();
    parse_header_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()), listener);
}

void MultipartParser::parse_header_bytes(const char *line, std::size_t length,
                                         MultipartListener &listener)
{
    // Only the first colon splits the line, so "Timestamp: 12:30" yields the value "12:30".
    const char *colon = static_cast<const char *>(std::memchr(line, ':', length));
    if (!colon)
        return;
    const int slot = slot_for_name(QLatin1String(line, colon));
    if (slot < 0)
        return;
    const char *start = colon + 1;
    const char *end = line + length;
    if (start < end && *start == ' ')
        ++start;
    m_slots[slot] = QString::fromLatin1(start, end - start);
    if (slot != ContentLength)
        return;

    bool ok = false;
    const long long content_length = m_slots[slot].toLongLong(&ok);
    if (!ok) {
        // Digits that overflow are a forged length; any other text counts as 0.
        static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
        if (digits.match(m_slots[slot]).hasMatch()) {
            give_up(listener, MultipartListener::Corruption::ContentLengthTooLarge, 0);
            return;
        }
        // Text that is no number gives a part of just the line feed, size 1.
        m_payload_size = 1;
        return;
    }
    // The lower bound keeps the int cast valid. 67108864 is accepted and gives a size of 67108865;
    // -1 gives 0, which feed treats as no usable length.
    if (content_length > kMaxContentLength || content_length < INT_MIN) {
        give_up(listener, MultipartListener::Corruption::ContentLengthTooLarge, 0);
        return;
    }
    m_payload_size = static_cast<int>(content_length) + 1;
}

std::size_t MultipartParser::feed(const char *data, std::size_t length, MultipartListener &listener)
{
    std::size_t i = 0;
    while (i < length) {
        // Polled once per loop pass, so a payload chunk is copied whole between two polls. The
        // returned count tells the caller where to resume.
        if (listener.multipart_interrupted())
            break;
        switch (m_state) {
        case SeekingBoundary: {
            if (m_boundary_matched == 0) {
                // Nothing matched yet: skip to the next candidate first byte at once.
                const void *dash = std::memchr(data + i, kBoundary[0], length - i);
                if (!dash) {
                    i = length;
                    break;
                }
                i = static_cast<std::size_t>(static_cast<const char *>(dash) - data);
            }
            const char c = data[i++];
            if (c == kBoundary[m_boundary_matched]) {
                if (++m_boundary_matched == kBoundaryLength) {
                    m_state = Headers;
                    m_boundary_matched = 0;
                    m_line.clear();
                    // Each part must bring its own Content-Length. Keyframe and Objdetected are
                    // emptied as well, so that a value given for one part does not carry over to
                    // the next.
                    m_payload_size = 0;
                    m_slots[Keyframe].clear();
                    m_slots[Objdetected].clear();
                }
            } else {
                m_boundary_matched = 0;
            }
            break;
        }
        case Headers: {
            const char c = data[i++];
            if (c == '\n') {
                // Carriage returns are dropped below, so a bare CR LF also counts as an empty
                // line. While no positive size is known, an empty line is skipped and header
                // reading goes on.
                if (!m_line.empty()) {
                    parse_header_bytes(m_line.data(), m_line.size(), listener);
                    m_line.clear();
                } else if (m_payload_size > 0) {
                    if (!grow_buffer(m_payload_size)) {
                        give_up(listener, MultipartListener::Corruption::BufferAllocFailed,
                                m_payload_size);
                        break;
                    }
                    listener.multipart_payload_begins(m_payload_size);
                    m_state = Payload;
                    // Content-Length 5 gives size 6: this line feed at index 0, then five payload
                    // bytes from index 1; the part ends when the count reaches 6.
                    m_buffer[0] = '\n';
                    m_payload_count = 1;
                    // Content-Length 0: the part is whole already, even at the end of a read.
                    if (m_payload_count == m_payload_size)
                        finish_part(listener);
                }
            } else if (c != '\r') {
                // A line may hold 8192 bytes; one more gives up the part and is reported as 8193.
                if (m_line.size() >= static_cast<std::size_t>(kMaxHeaderLineBytes)) {
                    give_up(listener, MultipartListener::Corruption::HeaderLineTooLong,
                            static_cast<long long>(m_line.size()) + 1);
                    break;
                }
                m_line.push_back(c);
            }
            break;
        }
        case Payload: {
            if (!m_buffer || m_payload_size < 1) {
                m_state = SeekingBoundary;
                m_payload_count = 0;
                break;
            }
            const std::size_t wanted = static_cast<std::size_t>(m_payload_size - m_payload_count);
            // Takes no more than the part still lacks, so bytes of the next boundary stay for the
            // next pass.
            const std::size_t n = std::min(wanted, length - i);
            std::memcpy(m_buffer + m_payload_count, data + i, n);
            i += n;
            m_payload_count += static_cast<int>(n);
            if (m_payload_count == m_payload_size)
                finish_part(listener);
            break;
        }
        }
    }
    return i;
}
