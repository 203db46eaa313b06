#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Receives what MultipartParser finds in the bytes of a live stream body.
class MultipartListener
{
public:
    enum class Corruption {
        HeaderLineTooLong,     // value: the line length reached
        ContentLengthTooLarge, // value: 0 (the text is in the Content-Length slot)
        BufferAllocFailed      // value: the size asked for
    };

    virtual ~MultipartListener() = default;

    // Polled between bytes: true stops the parser where it is (stop or pause of the reader).
    virtual bool multipart_interrupted() const { return false; }
    // The header block of a part has ended; payload_size bytes (Content-Length + 1) follow.
    virtual void multipart_payload_begins(int payload_size) { (void)payload_size; }
    // A whole part: data[0] is a line feed, then the Content-Length payload bytes; size is
    // Content-Length + 1. The buffer is followed by zeroed decoder padding and is valid only
    // during the call.
    virtual void multipart_part(const char *data, int size) = 0;
    // The part was given up; the parser looks for the next boundary.
    virtual void multipart_corrupted(Corruption what, long long value)
    {
        (void)what;
        (void)value;
    }
};

// Cuts the body of a device's live stream into parts: the boundary "--myboundary", header lines
// (line feed ended, carriage returns dropped, Latin-1), the header block ending at the first empty
// line after a usable Content-Length, then exactly Content-Length payload bytes. The header values
// stay in their slots from part to part until given again. Used by one thread at a time.
class MultipartParser
{
public:
    enum Slot {
        ContentLength = 0,
        ContentType,
        TextOverlay,
        DrawOverlay,
        Timestamp,
        Frametag,
        Framesize,
        Fps,
        Keyframe,
        Objdetected,
        Datetime,
        SlotCount
    };
    enum State { SeekingBoundary = 0, Headers = 1, Payload = 2 };

    // Device input caps: a longer header line or a larger Content-Length gives up the part.
    static constexpr int kMaxHeaderLineBytes = 8 * 1024;
    static constexpr long long kMaxContentLength = 64LL * 1024 * 1024;

    MultipartParser();
    ~MultipartParser();
    MultipartParser(const MultipartParser &) = delete;
    MultipartParser &operator=(const MultipartParser &) = delete;

    // "--myboundary"
    static const char *boundary();
    // The slot of a part header name (exact case), -1 for any other name.
    static int slot_for_name(const QString &name);
    static int slot_for_name(QLatin1String name);

    // Consumes bytes until all are used or the listener reports an interruption; returns the
    // count consumed.
    std::size_t feed(const char *data, std::size_t length, MultipartListener &listener);

    // One header line (without its line end), as the parser applies it.
    void parse_header_line(const QString &line, MultipartListener &listener);

    const QString &slot(int index) const { return m_slots[index]; }
    void set_slot(int index, const QString &value) { m_slots[index] = value; }
    void clear_slot(int index) { m_slots[index].clear(); }

    State state() const { return m_state; }
    // Content-Length + 1 of the current part (0 or less while none is known).
    int payload_size() const { return m_payload_size; }

    // Back to the start of a body: buffer freed, state and slots emptied.
    void reset();

private:
    void parse_header_bytes(const char *line, std::size_t length, MultipartListener &listener);
    bool grow_buffer(int size);
    void finish_part(MultipartListener &listener);
    void give_up(MultipartListener &listener, MultipartListener::Corruption what, long long value);

    State m_state = SeekingBoundary;
    int m_boundary_matched = 0;
    std::string m_line;
    char *m_buffer = nullptr; // payload of the current part, with padding
    int m_capacity = 0;       // payload bytes m_buffer can hold (padding excluded)
    int m_payload_count = 0;
    int m_payload_size = 0;
    QString m_slots[SlotCount];
};
