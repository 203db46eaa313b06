/*
 * Turns decoded pictures into encoded packets and sends them either to an FFmpeg container or to a
 * video file with a text index. init_encoder builds the FFmpeg objects and sets m_initialised
 * last; encode_frame scales a picture, paints a caption on request, sends it to the encoder and
 * lets receive_packets hand the finished packets to write_packet, which picks the destination.
 * Encoders may hold pictures back, so packets can still come out after the last picture:
 * drain_packet fetches them singly, end_encoding takes the rest. Once draining has begun, no
 * picture is accepted until init_encoder has run again.
 */
#include "downloads/ztstreamencoder.h"

#include "core/debug_log.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// The comparison is exact and case-sensitive: "MJPEG" gives AV_CODEC_ID_NONE, on which
// init_encoder gives up before it allocates an output. A new name also belongs in
// fallback_format_for and content_type_for.
AVCodecID codec_id_for(const QString &name)
{
    if (name == QLatin1String("mjpeg"))
        return AV_CODEC_ID_MJPEG;
    if (name == QLatin1String("libx264"))
        return AV_CODEC_ID_H264;
    if (name == QLatin1String("mpeg4"))
        return AV_CODEC_ID_MPEG4;
    if (name == QLatin1String("hevc"))
        return AV_CODEC_ID_HEVC;
    if (name == QLatin1String("av1"))
        return AV_CODEC_ID_AV1;
    if (name == QLatin1String("vp9"))
        return AV_CODEC_ID_VP9;
    if (name == QLatin1String("raw"))
        return AV_CODEC_ID_RAWVIDEO;
    return AV_CODEC_ID_NONE;
}

// The elementary stream format used when the output name says nothing.
const char *fallback_format_for(const QString &name)
{
    if (name == QLatin1String("mjpeg"))
        return "mjpeg";
    if (name == QLatin1String("libx264"))
        return "h264";
    if (name == QLatin1String("mpeg4"))
        return "m4v";
    if (name == QLatin1String("hevc"))
        return "hevc";
    if (name == QLatin1String("av1"))
        return "av1";
    if (name == QLatin1String("vp9"))
        return "vp9";
    // "raw" ends up here too. If FFmpeg cannot tell a format from the output name either,
    // init_encoder fails with error(-8).
    return nullptr;
}

// Caption size in points. The -1 for other words leaves the painter's default font size in place,
// since paint_caption sets only sizes above 0.
int font_size_for(const QString &word)
{
    if (word == QLatin1String("small"))
        return 12;
    if (word == QLatin1String("normal"))
        return 16;
    if (word == QLatin1String("large"))
        return 20;
    if (word == QLatin1String("extralarge"))
        return 26;
    return -1;
}

void log(const QString &text)
{
    debug_log(text);
}

} // namespace

ZTStreamEncoder::ZTStreamEncoder() : QObject(nullptr) {}

// Closes an open output file and frees the FFmpeg objects but writes no trailer: a container needs
// end_encoding before the encoder is deleted.
ZTStreamEncoder::~ZTStreamEncoder()
{
    release();
    log(QStringLiteral("[INFO] ZTStream Encoder :: destruct"));
}

// The label that write_packet puts into the seek lines. For "raw" it is empty, so such a line has
// nothing between the two colons: "...:video1::640x480:...".
QString ZTStreamEncoder::content_type_for(const QString &encoder_name)
{
    if (encoder_name == QLatin1String("mjpeg"))
        return QStringLiteral("frame/jpeg");
    if (encoder_name == QLatin1String("libx264"))
        return QStringLiteral("frame/h264");
    if (encoder_name == QLatin1String("mpeg4"))
        return QStringLiteral("frame/mpeg4");
    if (encoder_name == QLatin1String("hevc"))
        return QStringLiteral("frame/h265");
    if (encoder_name == QLatin1String("av1"))
        return QStringLiteral("frame/av1");
    if (encoder_name == QLatin1String("vp9"))
        return QStringLiteral("frame/vp9");
    return QString();
}

// Reformats a time text of exactly 17 characters: "20240131123456789" becomes "2024-01-31
// 12:34:56:789". A text of another length, or one that is no valid date and time, is shown as it
// came. A camera text goes in front, as in "Gate | 2024-01-31 12:34:56:789".
QString ZTStreamEncoder::caption_text(const QString &time_text, const QString &camera_text)
{
    QString date = time_text;
    if (time_text.size() == 17) {
        const QDate day = QDate::fromString(time_text.left(8), QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(time_text.mid(8), QStringLiteral("HHmmsszzz"));
        if (day.isValid() && time.isValid())
            date = day.toString(QStringLiteral("yyyy-MM-dd ")) +
                   time.toString(QStringLiteral("HH:mm:ss:zzz"));
    }
    if (camera_text.isEmpty())
        return date;
    return camera_text + QStringLiteral(" | ") + date;
}

// A valid start makes the next init_encoder choose file mode; an invalid one leads back to the
// container. write_packet reads m_start_time for each packet, so a call in the middle of a
// recording shifts the seek times that follow.
void ZTStreamEncoder::set_start_datetime(const QDateTime &start)
{
    m_start_time = start;
    m_running_time = start;
}

// Returns the encoder to its state before init_encoder; works on a half-built one too, which is
// why the failure paths call it. m_start_time is kept on purpose: init_encoder calls this first
// and afterwards reads the start to choose the mode.
void ZTStreamEncoder::release()
{
    free_scalers();
    if (m_output) {
        // The I/O context hangs on m_output, so it has to be closed before the format context is
        // freed. The flag is set only after avio_open succeeded.
        if (m_output_open)
            avio_closep(&m_output->pb);
        avformat_free_context(m_output);
        m_output = nullptr;
    }
    m_output_open = false;
    m_header_written = false;
    // The stream belonged to m_output and went with it; only the pointer is left to clear.
    m_stream = nullptr;
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
    m_codec = nullptr;
    m_initialised = false;
    m_draining = false;
    m_ended = false;
    m_have_first_dts = false;
    m_last_pts = INT64_MIN;
    m_packets_written = 0;
}

// Called before each rebuild of the scalers and from release(). sws_freeContext accepts null but
// leaves the pointer as it is, so the pointers are cleared by hand; av_frame_free clears its own.
void ZTStreamEncoder::free_scalers()
{
    sws_freeContext(m_main_scaler);
    sws_freeContext(m_to_overlay);
    sws_freeContext(m_from_overlay);
    m_main_scaler = nullptr;
    m_to_overlay = nullptr;
    m_from_overlay = nullptr;
    av_frame_free(&m_encoder_picture);
    av_frame_free(&m_overlay_picture);
    // -1 matches no real picture, so after a failed rebuild the next encode_frame tries
    // setup_scalers again instead of using missing scalers.
    m_source_width = -1;
    m_source_height = -1;
    m_source_format = -1;
}

// Builds output, codec, stream, packet and scalers in that order; every failure returns false with
// m_initialised still false. Some failures also emit error: -8 for no output format, -6 for an
// encoder that is missing or does not open, -9 for an output that cannot be opened or started. The
// others report only through the return value.
bool ZTStreamEncoder::init_encoder(const QString &output_path, const QString &encoder_name,
                                   int bit_rate, int fps, int width, int height, bool overlay,
                                   const QString &overlay_size, int source_pixel_format)
{
    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: video codec ") + encoder_name);
    // Allows the same object to be used for another recording: what an earlier run left is freed
    // first.
    release();
    m_output_name = output_path.toLocal8Bit();
    m_encoder_name = encoder_name;
    m_overlay = overlay;
    m_content_type = content_type_for(encoder_name);
    // A start date-time means the device pair is the output (see the class comment).
    m_file_mode = m_start_time.isValid();

    const AVCodecID codec_id = codec_id_for(encoder_name);
    if (codec_id == AV_CODEC_ID_NONE) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: Failed to set video codec ") +
            encoder_name);
        return false;
    }
    m_font_size = font_size_for(overlay_size);
    m_bit_rate = bit_rate;
    m_width = width;
    m_height = height;
    m_fps = fps;
    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: fps ") + QString::number(fps));
    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: codec size ") +
        QString::number(width) + QStringLiteral("x") + QString::number(height));

    // FFmpeg picks the format from the extension of the name. Only if that fails is the elementary
    // stream format of the encoder tried.
    avformat_alloc_output_context2(&m_output, nullptr, nullptr, m_output_name.constData());
    if (!m_output) {
        if (const char *format = fallback_format_for(encoder_name))
            avformat_alloc_output_context2(&m_output, nullptr, format, m_output_name.constData());
    }
    if (!m_output) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: Output format allocation "
                           "error"));
        emit error(-8);
        return false;
    }
    // Catches formats without a default video codec, such as WAV. The format's codec is not
    // compared with codec_id here.
    if (m_output->oformat->video_codec == AV_CODEC_ID_NONE) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: output format takes no "
                           "video"));
        release();
        return false;
    }
    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: Add video stream"));
    m_codec = avcodec_find_encoder(codec_id);
    if (!m_codec) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: Could not find encoder"));
        // Released before the signal goes out, so a directly connected slot already sees
        // is_initialised() return false.
        release();
        emit error(-6);
        return false;
    }
    m_stream = avformat_new_stream(m_output, nullptr);
    if (!m_stream) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: add video stream :: Could not allocate "
                           "stream"));
        release();
        return false;
    }
    m_stream->id = static_cast<int>(m_output->nb_streams) - 1;
    m_context = avcodec_alloc_context3(m_codec);
    if (!m_context) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: add video stream :: Could not alloc an "
                           "encoding context"));
        release();
        return false;
    }
    // A rate below 1 would give FFmpeg a time base with a zero denominator.
    if (fps < 1 || width <= 0 || height <= 0) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: failed to init stream"));
        release();
        return false;
    }

    const bool x264_like = encoder_name == QLatin1String("libx264") ||
                           encoder_name == QLatin1String("hevc") ||
                           encoder_name == QLatin1String("av1");
    if (x264_like)
        log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: init codec context for ") +
            encoder_name);
    m_context->codec_type = AVMEDIA_TYPE_VIDEO;
    m_context->codec_id = codec_id;
    // Equal to 1/fps: at 25 fps it is 100/2500, or 40 ms. One tick is one picture, which lets
    // encode_frame use picture numbers as time stamps.
    m_context->time_base = AVRational{100, fps * 100};
    // A key picture at least once per fps pictures, which is about one second.
    m_context->gop_size = fps;
    m_context->width = width;
    m_context->height = height;
    // MJPEG gets the full-range variant of YUV 4:2:0; setup_scalers marks the frame's colour range
    // to match.
    m_context->pix_fmt =
        encoder_name == QLatin1String("mjpeg") ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (encoder_name == QLatin1String("mjpeg") || encoder_name == QLatin1String("mpeg4") ||
        encoder_name == QLatin1String("vp9") || encoder_name == QLatin1String("raw")) {
        m_context->qmin = 2;
        m_context->qmax = 31;
        m_context->max_qdiff = 1;
        m_context->rc_max_rate = 0;
        m_context->rc_min_rate = 0;
    }
    if (codec_id == AV_CODEC_ID_H264 || codec_id == AV_CODEC_ID_HEVC ||
        codec_id == AV_CODEC_ID_VP9)
        av_opt_set(m_context->priv_data, "crf", "10", 0);
    // Containers that keep the parameter sets in their header (MP4) get them there; the
    // elementary streams of file mode keep them in-band at each key picture.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: Find for encoder ") +
        encoder_name);
    if (avcodec_open2(m_context, m_codec, nullptr) < 0) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: Could not open encoder "));
        release();
        emit error(-6);
        return false;
    }
    // Copied only after avcodec_open2, because opening can fill in the codec's extra data, which
    // the container header needs.
    if (avcodec_parameters_from_context(m_stream->codecpar, m_context) < 0) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: fail to copy parameters "));
        release();
        return false;
    }
    // Only a proposal: avformat_write_header may replace it with a time base that suits the
    // container. write_packet therefore converts from the codec's base to the stream's.
    m_stream->time_base = m_context->time_base;

    log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: dump format "));
    av_dump_format(m_output, 0, m_output_name.constData(), 1);
    if (!m_file_mode) {
        log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: IO Open"));
        // Formats with this flag do their own I/O. m_output_open then stays false, and nothing is
        // closed for them later.
        if (!(m_output->oformat->flags & AVFMT_NOFILE)) {
            if (avio_open(&m_output->pb, m_output_name.constData(), AVIO_FLAG_WRITE) < 0) {
                log(QStringLiteral("[ERROR] ZTStream Encoder :: Could not open ") + output_path);
                release();
                emit error(-9);
                return false;
            }
            m_output_open = true;
        }
        if (avformat_write_header(m_output, nullptr) < 0) {
            log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: failed to write "
                               "header"));
            release();
            emit error(-9);
            return false;
        }
        // encode_frame accepts pictures without pair files only when this is set, and end_encoding
        // uses it to decide whether a trailer is due.
        m_header_written = true;
    }
    m_packet = av_packet_alloc();
    if (!m_packet) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: Error on packet alloc"));
        release();
        return false;
    }
    log(QStringLiteral("[INFO] ZTStream Encoder :: init encoder :: Initialisation DONE"));
    // Assumes pictures of the encoded size for a start. If the first picture differs, encode_frame
    // rebuilds the scalers.
    if (!setup_scalers(width, height, source_pixel_format)) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: init encoder :: failed to set up the "
                           "scaler"));
        release();
        return false;
    }
    m_running_time = m_start_time;
    m_initialised = true;
    return true;
}

// Makes the scalers and work pictures for one source size and format. The target is always the
// opened encoder's size, so a source that changes from 1920x1080 to 1280x720 is scaled back up to
// the former. The source geometry is recorded only on success.
bool ZTStreamEncoder::setup_scalers(int width, int height, int source_format)
{
    free_scalers();
    const auto source = static_cast<AVPixelFormat>(source_format);
    if (width <= 0 || height <= 0 || source_format < 0 ||
        !av_pix_fmt_desc_get(source))
        return false;
    m_main_scaler = sws_getContext(width, height, source, m_context->width, m_context->height,
                                   m_context->pix_fmt, SWS_SPLINE, nullptr, nullptr, nullptr);
    m_encoder_picture = av_frame_alloc();
    if (!m_main_scaler || !m_encoder_picture)
        return false;
    m_encoder_picture->format = m_context->pix_fmt;
    m_encoder_picture->width = m_context->width;
    m_encoder_picture->height = m_context->height;
    if (m_context->pix_fmt == AV_PIX_FMT_YUVJ420P)
        m_encoder_picture->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(m_encoder_picture, 0) < 0)
        return false;
    if (m_overlay) {
        m_overlay_picture = av_frame_alloc();
        if (!m_overlay_picture)
            return false;
        // The overlay has the source's size, and the caption is scaled along with the picture: a
        // source twice as wide and high as the output halves the text.
        m_overlay_picture->format = AV_PIX_FMT_BGRA;
        m_overlay_picture->width = width;
        m_overlay_picture->height = height;
        if (av_frame_get_buffer(m_overlay_picture, 0) < 0)
            return false;
        m_to_overlay = sws_getContext(width, height, source, width, height, AV_PIX_FMT_BGRA,
                                      SWS_SPLINE, nullptr, nullptr, nullptr);
        m_from_overlay = sws_getContext(width, height, AV_PIX_FMT_BGRA, m_context->width,
                                        m_context->height, m_context->pix_fmt, SWS_SPLINE,
                                        nullptr, nullptr, nullptr);
        if (!m_to_overlay || !m_from_overlay)
            return false;
    }
    m_source_width = width;
    m_source_height = height;
    m_source_format = source_format;
    return true;
}

// Draws white text on a black band at the top of the overlay picture. With a line height of 20 the
// band is 30 pixels high and the text starts at y = 5.
void ZTStreamEncoder::paint_caption(const QString &time_text, const QString &camera_text)
{
    // The image wraps the frame's memory without a copy, so painting changes the overlay picture
    // itself. BGRA bytes match Format_RGB32 on little-endian machines.
    QImage image(m_overlay_picture->data[0], m_overlay_picture->width, m_overlay_picture->height,
                 m_overlay_picture->linesize[0], QImage::Format_RGB32);
    if (image.isNull())
        return;
    QPainter painter(&image);
    QFont font = painter.font();
    if (m_font_size > 0)
        font.setPointSize(m_font_size);
    painter.setFont(font);
    const int line_height = painter.fontMetrics().height();
    painter.fillRect(QRect(0, 0, image.width(), static_cast<int>(1.5 * line_height)), Qt::black);
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, line_height / 4, image.width(), line_height),
                     Qt::AlignLeft | Qt::AlignTop, caption_text(time_text, camera_text));
    painter.end();
}

// Scales, stamps and sends one picture, then writes whatever packets the encoder has ready, which
// may be none. True therefore means that nothing failed, not that this picture has been written.
// The size is taken from the picture itself, not from the width and height arguments.
bool ZTStreamEncoder::encode_frame(const AVFrame *picture, int width, int height,
                                   const QString &time_text, const QString &camera_text,
                                   int frame_number, FILE *video_file, FILE *seek_file,
                                   QDateTime *time)
{
    Q_UNUSED(width);
    Q_UNUSED(height);
    if (!m_initialised || m_draining || m_ended || !picture) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: Error sending a frame for encoding"));
        return false;
    }
    const bool to_files = video_file && seek_file && time;
    // Refused before the encoder takes the picture, as its packets would have nowhere to go.
    if (!to_files && !m_header_written) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: encode frame :: no output for the "
                           "packets"));
        return false;
    }
    // A device may change its picture size or format inside a stretch: the scalers follow.
    if (picture->width != m_source_width || picture->height != m_source_height ||
        picture->format != m_source_format) {
        if (!setup_scalers(picture->width, picture->height, picture->format)) {
            log(QStringLiteral("[ERROR] ZTStream Encoder :: encode frame :: unusable picture"));
            return false;
        }
    }
    // The encoder may still hold the previous picture's buffer.
    if (av_frame_make_writable(m_encoder_picture) < 0) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: Error sending a frame for encoding"));
        return false;
    }
    if (m_overlay) {
        // Source to BGRA, caption on top, then BGRA to the encoder's format: the painter needs an
        // RGB picture.
        sws_scale(m_to_overlay, picture->data, picture->linesize, 0, picture->height,
                  m_overlay_picture->data, m_overlay_picture->linesize);
        paint_caption(time_text, camera_text);
        sws_scale(m_from_overlay, m_overlay_picture->data, m_overlay_picture->linesize, 0,
                  picture->height, m_encoder_picture->data, m_encoder_picture->linesize);
    } else {
        sws_scale(m_main_scaler, picture->data, picture->linesize, 0, picture->height,
                  m_encoder_picture->data, m_encoder_picture->linesize);
    }
    // Encoders refuse time stamps that go back; keep them rising.
    int64_t pts = frame_number;
    // Example: frame numbers 5, 5, 6 become time stamps 5, 6, 7.
    if (m_last_pts != INT64_MIN && pts <= m_last_pts)
        pts = m_last_pts + 1;
    m_encoder_picture->pts = pts;

    // Each call empties the encoder through receive_packets, so it normally has room for the next
    // picture here.
    const int sent = avcodec_send_frame(m_context, m_encoder_picture);
    if (sent == AVERROR_EOF) {
        log(QStringLiteral("[INFO] ZTStream Encoder :: send frame EOF."));
        return true;
    }
    if (sent < 0) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: Error sending a frame for encoding"));
        return false;
    }
    // Stored only once the encoder has accepted the picture; a refused one does not use up a time
    // stamp.
    m_last_pts = pts;
    int written = 0;
    // A packet that could not be written is lost: the caller must know.
    return receive_packets(to_files ? video_file : nullptr, to_files ? seek_file : nullptr,
                           to_files ? time : nullptr, -1, &written);
}

// Moves packets from the encoder to write_packet until it has none ready or *written reaches
// max_packets; a negative limit means no limit. The caller sets *written to 0 beforehand, and only
// packets written in full are counted.
bool ZTStreamEncoder::receive_packets(FILE *video_file, FILE *seek_file, QDateTime *time,
                                      int max_packets, int *written)
{
    while (max_packets < 0 || *written < max_packets) {
        const int received = avcodec_receive_packet(m_context, m_packet);
        // EAGAIN means that more pictures are needed, EOF that a drained encoder is empty. Neither
        // is a failure.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0) {
            log(QStringLiteral("[ERROR] ZTStream Encoder :: Error during encoding"));
            return false;
        }
        const bool ok = write_packet(m_packet, video_file, seek_file, time);
        // Before the check of ok, so that the packet's data is let go on failure too.
        av_packet_unref(m_packet);
        if (!ok)
            return false;
        ++*written;
    }
    return true;
}

// Writes to the pair when all three pointers are given, otherwise to the container. The packet
// stays the caller's to unreference.
bool ZTStreamEncoder::write_packet(AVPacket *packet, FILE *video_file, FILE *seek_file,
                                   QDateTime *time)
{
    if (!video_file || !seek_file || !time) {
        // Each picture lasts one tick of 1/fps: without it containers that keep durations (MP4)
        // cut the last picture off.
        if (packet->duration <= 0)
            packet->duration = 1;
        // Has to follow the duration default above, which is counted in codec ticks and is
        // converted here together with the time stamps.
        av_packet_rescale_ts(packet, m_context->time_base, m_stream->time_base);
        packet->stream_index = m_stream->index;
        if (av_write_frame(m_output, packet) < 0) {
            log(QStringLiteral("[ERROR] ZTStream Encoder :: Error while writing output packet"));
            return false;
        }
        ++m_packets_written;
        return true;
    }

    // Seek time: the start plus the elapsed decode time, rounded to the millisecond each time
    // from the first packet, so that rounding never adds up.
    int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    // Without any time stamp, one tick per packet written is assumed: with a first value of 0 and
    // three packets written, the fourth gets 3.
    if (dts == AV_NOPTS_VALUE)
        dts = m_have_first_dts ? m_first_dts + m_packets_written : 0;
    // Decode times may begin below zero when pictures are reordered. Measured from the first one,
    // -2, -1, 0 at 25 fps give 0, 40 and 80 ms after the start.
    if (!m_have_first_dts) {
        m_first_dts = dts;
        m_have_first_dts = true;
    }
    const AVRational base = m_context->time_base;
    // At 30 fps ticks 1, 2 and 3 give 33, 67 and 100 ms; adding a rounded 33 ms each time would
    // give 99 for the third.
    const auto elapsed_ms = [&](int64_t ticks) {
        return static_cast<qint64>(
            std::llround(static_cast<double>(ticks) * base.num * 1000.0 / base.den));
    };
    const int64_t duration = packet->duration > 0 ? packet->duration : 1;
    // With a valid start, the caller's *time is only an output: its earlier value is not read.
    const QDateTime start = m_start_time.isValid() ? m_start_time : *time;
    m_running_time = start.addMSecs(elapsed_ms(dts - m_first_dts));

    // Video data first, seek line second: if this write fails, no line announces a packet that is
    // incomplete.
    if (std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), video_file) !=
        static_cast<size_t>(packet->size)) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: failed to write the video file"));
        return false;
    }
    // One line looks like "20240131120000040:video1:frame/h264:1920x1080:1:5321", with 1 for a key
    // picture and the size in bytes last. Since packets lie back to back, the sizes of the earlier
    // lines add up to a packet's offset.
    const QByteArray line =
        (m_running_time.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + QLatin1Char(':') +
         QStringLiteral("video1") + QLatin1Char(':') + m_content_type + QLatin1Char(':') +
         QString::number(m_context->width) + QLatin1Char('x') +
         QString::number(m_context->height) + QLatin1Char(':') +
         ((packet->flags & AV_PKT_FLAG_KEY) ? QLatin1Char('1') : QLatin1Char('0')) +
         QLatin1Char(':') + QString::number(packet->size) + QLatin1Char('\n'))
            .toUtf8();
    if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), seek_file) !=
        static_cast<size_t>(line.size())) {
        log(QStringLiteral("[ERROR] ZTStream Encoder :: failed to write the seek file"));
        return false;
    }
    *time = start.addMSecs(elapsed_ms(dts - m_first_dts + duration));
    ++m_packets_written;
    return true;
}

// The pointers have to be given in file mode, as write_packet takes the container path without
// them. Also returns 0 when the encoder is not initialised or has already ended.
int ZTStreamEncoder::drain_packet(FILE *video_file, FILE *seek_file, QDateTime *time)
{
    if (!m_initialised || m_ended)
        return 0;
    if (!m_draining) {
        // A null picture tells the encoder that the input is over; it then gives out what it held
        // back. Sent once only, and m_draining makes encode_frame refuse pictures from here on.
        avcodec_send_frame(m_context, nullptr);
        m_draining = true;
    }
    int written = 0;
    if (!receive_packets(video_file, seek_file, time, 1, &written))
        return -1;
    return written;
}

// Finishes the output but keeps the FFmpeg objects until release(). A second call does nothing.
void ZTStreamEncoder::end_encoding()
{
    log(QStringLiteral("[INFO] ZTStream Encoder :: end_encoding"));
    if (!m_initialised || m_ended)
        return;
    if (!m_draining) {
        avcodec_send_frame(m_context, nullptr);
        m_draining = true;
    }
    if (m_header_written) {
        int written = 0;
        // The held-back packets must precede the trailer. The trailer is written whatever the
        // result here.
        receive_packets(nullptr, nullptr, nullptr, -1, &written);
        av_write_trailer(m_output);
    } else {
        // File mode: the caller drains into its pair first; what it left cannot be placed.
        int left = 0;
        while (avcodec_receive_packet(m_context, m_packet) >= 0) {
            av_packet_unref(m_packet);
            ++left;
        }
        if (left > 0)
            log(QStringLiteral("[WARN] ZTStream Encoder :: end_encoding :: packets not drained "
                               ":: ") +
                QString::number(left));
    }
    // Clearing the flag keeps release() from closing the file a second time.
    if (m_output_open) {
        avio_closep(&m_output->pb);
        m_output_open = false;
    }
    m_ended = true;
}
