/*
 * Copies the streams of a file or URL into a new container without re-encoding, with time stamps
 * made from a constant frame rate. The data goes to an intermediate file, which is closed and then
 * renamed to the final name, so the final name changes hands only after a complete copy.
 * RemuxState frees whatever is open when remux returns early.
 */
#include "downloads/ztstreamremux.h"

#include "core/debug_log.h"

#include <QFile>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

ZTStreamRemux::ZTStreamRemux() : QObject(nullptr)
{
    debug_log(QStringLiteral("[INFO] ZTStream Remux :: create instance"));
}

ZTStreamRemux::~ZTStreamRemux()
{
    debug_log(QStringLiteral("[INFO] ZTStream Remux :: create destroy"));
}

// Replaces spaces in the whole path, folders included: "/data/my clips/cam 1.avi" becomes
// "/data/my_clips/cam_1.avi". remux stores its result under this name, so a caller that looks for
// the file has to use it too.
QString ZTStreamRemux::final_name(const QString &final_path)
{
    QString name = final_path;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name;
}

namespace {

// Everything one remux opened, released on every return.
struct RemuxState
{
    AVPacket *packet = nullptr;
    AVFormatContext *input = nullptr;
    AVFormatContext *output = nullptr;
    bool output_open = false;

    // Handles a partly filled state, as pointers not yet set are null. The file is closed before
    // the context that holds its I/O pointer is freed.
    ~RemuxState()
    {
        av_packet_free(&packet);
        avformat_close_input(&input);
        if (output) {
            if (output_open)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

} // namespace

// Returns 0 on success. 1 stands for a failed packet allocation or an incomplete copy, -15 to -21
// for the separate steps; -20 covers both opening the output and the final rename.
int ZTStreamRemux::remux(QString input, const QString &intermediate, const QString &final_path,
                         double fps)
{
    debug_log(QStringLiteral("[INFO] ZTStream Remux :: remux url ") + input +
              QStringLiteral(" to file ") + final_path);
    const QString final_file = final_name(final_path);
    input.remove(QStringLiteral("&ztmultipart=1"));
    const QByteArray input_name = input.toUtf8();
    const QByteArray output_name = intermediate.toUtf8();
    debug_log(QStringLiteral("[INFO] ZTStream Remux :: remux url after convert ") +
              QString::fromUtf8(input_name) + QStringLiteral(" to file ") +
              QString::fromUtf8(output_name));

    RemuxState s;
    s.packet = av_packet_alloc();
    if (!s.packet) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Could not allocate AVPacket"));
        return 1;
    }
    const int opened = avformat_open_input(&s.input, input_name.constData(), nullptr, nullptr);
    if (opened < 0) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Could not open input :: ") +
                  QString::number(opened));
        return -15;
    }
    if (avformat_find_stream_info(s.input, nullptr) < 0) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Failed to retrieve input stream "
                                 "information"));
        return -16;
    }
    av_dump_format(s.input, 0, input_name.constData(), 0);

    avformat_alloc_output_context2(&s.output, nullptr, nullptr, output_name.constData());
    if (!s.output) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Could not create output context for ") +
                  intermediate);
        return -17;
    }

    // The fraction is cut off and the result is at least 1: 29.97 becomes 29, 0.5 becomes 1.
    const int whole_fps = static_cast<int>(fps);
    const int rate = whole_fps > 0 ? whole_fps : 1;
    // Output index for each input stream, -1 for one that is left out. Video, data, audio gives 0,
    // -1, 1.
    QList<int> mapping(static_cast<int>(s.input->nb_streams), -1);
    int out_index = 0;
    for (unsigned i = 0; i < s.input->nb_streams; ++i) {
        AVStream *in = s.input->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        AVStream *out = avformat_new_stream(s.output, nullptr);
        if (!out) {
            debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Failed allocating output stream"));
            return -18;
        }
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
            debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Failed to copy codec parameters"));
            return -19;
        }
        // Tags differ between containers; 0 lets the output format choose its own.
        out->codecpar->codec_tag = 0;
        // A video stream counted in frames: AVI otherwise fills the gaps of a fine time base
        // with empty frames.
        out->time_base = type == AVMEDIA_TYPE_VIDEO ? AVRational{1, rate} : in->time_base;
        out->r_frame_rate = AVRational{rate, 1};
        out->avg_frame_rate = AVRational{rate, 1};
        mapping[static_cast<int>(i)] = out_index++;
    }
    av_dump_format(s.output, 0, output_name.constData(), 1);

    if (!(s.output->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&s.output->pb, output_name.constData(), AVIO_FLAG_WRITE) < 0) {
            debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Could not open output file"));
            return -20;
        }
        s.output_open = true;
    }
    // May replace the streams' time bases, so the loop below reads out->time_base afresh for each
    // packet.
    if (avformat_write_header(s.output, nullptr) < 0) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Error occurred when opening output "
                                 "file"));
        return -21;
    }

    // Equal to 1/rate. The input's time stamps are not used: kept packet number 50, counted from
    // 0, lands at 2 seconds at 25 fps.
    const AVRational packet_base{100, rate * 100};
    int64_t count = 0;
    bool reached_end = false;
    for (;;) {
        // Any negative result counts as the end of the input, and what was copied up to then is
        // kept.
        if (av_read_frame(s.input, s.packet) < 0) {
            debug_log(QStringLiteral("[WARN] ZTStream Remux :: failed to read frame"));
            reached_end = true;
            break;
        }
        const int index = s.packet->stream_index;
        // Drops packets of streams left out above, and of streams that appeared only after the
        // mapping was made.
        if (index < 0 || index >= mapping.size() || mapping[index] < 0) {
            av_packet_unref(s.packet);
            continue;
        }
        AVStream *out = s.output->streams[mapping[index]];
        s.packet->stream_index = mapping[index];
        s.packet->pts = av_rescale_q_rnd(count, packet_base, out->time_base,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF |
                                                                 AV_ROUND_PASS_MINMAX));
        s.packet->dts = s.packet->pts;
        s.packet->duration =
            av_rescale_q_rnd(1, packet_base, out->time_base,
                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        s.packet->pos = -1;
        ++count;
        const int written = av_interleaved_write_frame(s.output, s.packet);
        av_packet_unref(s.packet);
        if (written < 0) {
            debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Error muxing packet"));
            // reached_end stays false, which turns into the return value 1 after the clean-up.
            break;
        }
    }
    const bool trailer_ok = av_write_trailer(s.output) >= 0;
    // Released by hand rather than left to RemuxState, because the file must be closed before it
    // is renamed. The pointers end up null, so the destructor has nothing to free twice.
    av_packet_free(&s.packet);
    avformat_close_input(&s.input);
    if (s.output_open) {
        avio_closep(&s.output->pb);
        s.output_open = false;
    }
    avformat_free_context(s.output);
    s.output = nullptr;

    // Leaves before the final name is touched: an older file there survives, and the intermediate
    // file stays on disk.
    if (!reached_end || !trailer_ok) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: Error occurred "));
        return 1;
    }
    debug_log(QStringLiteral("[INFO] ZTStream Remux :: Completed"));
    // The operator chose the final name in a dialog that asked before replacing it.
    if (QFile::exists(final_file))
        QFile::remove(final_file);
    // QFile::rename does not replace an existing file, hence the removal just before.
    if (!QFile::rename(intermediate, final_file)) {
        debug_log(QStringLiteral("[ERROR] ZTStream Remux :: failed to rename ") + intermediate +
                  QStringLiteral(" to ") + final_file);
        return -20;
    }
    // Deletes a local source once its copy is in place. For a URL there is normally no such file,
    // and the result is ignored.
    QFile::remove(input);
    return 0;
}
