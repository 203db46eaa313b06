/*
 * Turns one compressed packet at a time into at most one picture through libavcodec. open()
 * chooses the decoder by name and builds the context and the reusable picture; decode() copies the
 * packet into a padded buffer, runs it through the context and returns the native picture or the
 * scaler's BGRA conversion. The scaler is set up again when the picture size changes. open() must
 * have succeeded before decode() returns anything, and close() is final because it also deletes
 * the scaler.
 */
#include "media/videodecoder.h"

#include "core/debug_log.h"
#include "media/ztscaler.h"

#include <QString>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

namespace {

// The comparison is exact and case-sensitive. An unknown name gives AV_CODEC_ID_NONE, which open()
// treats like a decoder that can't be found.
AVCodecID codec_id_for(const std::string &name)
{
    if (name == "libx264" || name == "h264" || name == "h.264")
        return AV_CODEC_ID_H264;
    if (name == "hevc" || name == "h265" || name == "h.265")
        return AV_CODEC_ID_HEVC;
    if (name == "mpeg4")
        return AV_CODEC_ID_MPEG4;
    if (name == "jpeg" || name == "mjpeg")
        return AV_CODEC_ID_MJPEG;
    return AV_CODEC_ID_NONE;
}

} // namespace

VideoDecoder::VideoDecoder() : m_scaler(new ZTScaler(nullptr)) {}

VideoDecoder::~VideoDecoder()
{
    if (!m_closing)
        close();
}

void VideoDecoder::set_quality(int quality)
{
    // -1 keeps the current value. Another value reaches the scaler at its next setup.
    if (quality == -1)
        return;
    m_quality = quality;
}

int VideoDecoder::get_pix_fmt() const
{
    return m_context ? m_context->pix_fmt : -1;
}

void VideoDecoder::free_context()
{
    if (m_picture)
        av_frame_free(&m_picture);
    if (m_context)
        avcodec_free_context(&m_context);
}

bool VideoDecoder::open(std::string codec)
{
    m_codec_name = codec;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "discardcorrupt", "1", 0);
    // A closed decoder can't be opened again: close() has deleted the scaler that decode() needs.
    if (m_closing) {
        av_dict_free(&options);
        return false;
    }
    free_context();

    const AVCodecID id = codec_id_for(codec);
    const AVCodec *decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!decoder) {
        debug_log("[ERROR] Video Decoder :: Codec decode NULL");
        av_dict_free(&options);
        return false;
    }
    m_context = avcodec_alloc_context3(decoder);
    if (!m_context) {
        debug_log("[ERROR] Video Decoder :: avcodec_alloc_context3 failed");
        av_dict_free(&options);
        return false;
    }
    m_context->codec_type = AVMEDIA_TYPE_VIDEO;
    m_context->time_base = AVRational{1, 25};
    // Frame threading holds pictures back while its threads fill up; with one thread that delay
    // does not arise.
    m_context->thread_count = 1;
    m_context->thread_type = FF_THREAD_FRAME;
    m_context->max_pixels = kMaxPixels;
    // "discardcorrupt" is a demuxer word; for the decoder it means: no corrupted pictures out.
    m_context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // A null value removes the key from the dictionary, so avcodec_open2() never sees an option it
    // does not know.
    av_dict_set(&options, "discardcorrupt", nullptr, 0);

    if (avcodec_open2(m_context, decoder, &options) < 0) {
        debug_log(QStringLiteral("[ERROR] Video Decoder :: Could not open ") +
                  QString::fromLatin1(decoder->name));
        // Freeing also sets m_context to null, which makes decode() refuse until a later open()
        // succeeds.
        avcodec_free_context(&m_context);
        av_dict_free(&options);
        return false;
    }
    av_dict_free(&options);
    m_picture = av_frame_alloc();
    if (!m_picture) {
        debug_log("[ERROR] Video Decoder :: av_frame_alloc failed");
        avcodec_free_context(&m_context);
        return false;
    }
    // Makes the next picture count as the first one, so the scaled path sets its scaler up again.
    m_first_done = 0;
    return true;
}

AVFrame *VideoDecoder::decode(const char *data, int size, bool scale)
{
    if (!m_context) {
        debug_log("[ERROR] Video Decoder :: decode frame :: codec context is NULL");
        return nullptr;
    }
    if (!m_packet) {
        m_packet = av_packet_alloc();
        if (!m_packet) {
            debug_log("[ERROR] Video Decoder :: decode frame :: av_packet_alloc failed");
            return nullptr;
        }
    }
    if (!data) {
        debug_log("[ERROR] Video Decoder :: decode frame :: buffer image is NULL");
        return nullptr;
    }
    if (m_closing || size < 0)
        return nullptr;

    // The parsers of libavcodec may read past the end: give them zeroed padding.
    const size_t needed = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer is writable only while m_input is its sole reference. If libavcodec still holds
    // the previous packet, a new buffer is taken instead of overwriting data in use.
    if (!m_input || m_input->size < needed || !av_buffer_is_writable(m_input)) {
        av_buffer_unref(&m_input);
        // A quarter is added so that slightly larger packets don't allocate again: needed = 1000
        // gives 1250 bytes.
        m_input = av_buffer_alloc(needed + needed / 4);
        if (!m_input)
            return nullptr;
    }
    std::memcpy(m_input->data, data, static_cast<size_t>(size));
    std::memset(m_input->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet gets a reference of its own, which av_packet_unref() drops after sending while
    // m_input keeps the buffer for the next call.
    m_packet->buf = av_buffer_ref(m_input);
    if (!m_packet->buf)
        return nullptr;
    m_packet->data = m_input->data;
    m_packet->size = size;
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0)
        return nullptr;
    // A negative result is not always an error: the decoder may just need more packets before it
    // can give a picture.
    if (avcodec_receive_frame(m_context, m_picture) < 0)
        return nullptr;
    if (m_picture->flags & AV_FRAME_FLAG_CORRUPT) {
        av_frame_unref(m_picture);
        return nullptr;
    }
    if (m_picture->width != m_context->width || m_picture->height != m_context->height)
        return nullptr;
    m_keyframe = m_picture->key_frame != 0;

    if (!scale) {
        // Same size as last time: nothing to record or log.
        if (m_first_done && m_context->width == m_last_width && m_context->height == m_last_height)
            return m_picture;
        m_last_width = m_context->width;
        m_last_height = m_context->height;
        if (!m_first_done)
            debug_log(
                "[INFO] Video Decoder :: decode frame :: decode success :: return first frame");
        m_first_done = 1;
        return m_picture;
    }

    if (!m_scaler) {
        debug_log("[WARN] Video Decoder :: decode frame :: scaler is NULL");
        return nullptr;
    }
    // A pixel format that changes at the same size is not tested here, because scale_frame()
    // compares the format itself and rebuilds its context.
    if (!m_scaler->is_ready() || !m_first_done || m_context->width != m_last_width ||
        m_context->height != m_last_height) {
        setup_scaler(m_context->width, m_context->height, m_picture->format);
        m_last_width = m_context->width;
        m_last_height = m_context->height;
    }
    AVFrame *converted = m_scaler->scale_frame(m_picture);
    if (!converted) {
        debug_log("[WARN] Video Decoder :: decode frame :: failed to scale frame");
        return nullptr;
    }
    if (!m_first_done) {
        debug_log("[INFO] Video Decoder :: decode frame :: decode success :: return first frame "
                  "after scale");
        m_first_done = 1;
    }
    return converted;
}

void VideoDecoder::setup_scaler(int width, int height, int source_format)
{
    if (width <= 0 || height <= 0)
        return;
    debug_log(
        QStringLiteral("[INFO]  Video Decoder :: setup_scaler :: %1x%2").arg(width).arg(height));
    m_scaler->set_name(QString::fromStdString(m_name));
    m_scaler->set_quality(m_quality);
    // Output and input sizes are equal, so this converts the pixel format only; the aspect flag
    // has no part in it.
    m_scaler->setup_scaler(width, height, width, height, false, source_format, ZTScaler::kBgra);
}

void VideoDecoder::close()
{
    m_closing = true;
    if (m_context) {
        int drained = 0;
        // A null packet starts draining: the decoder then hands out the pictures it still holds
        // until it reports the end.
        if (avcodec_send_packet(m_context, nullptr) >= 0) {
            AVFrame *pending = m_picture ? m_picture : av_frame_alloc();
            while (pending && avcodec_receive_frame(m_context, pending) >= 0) {
                av_frame_unref(pending);
                ++drained;
            }
            // Frees only the temporary frame; m_picture is freed further down.
            if (pending != m_picture)
                av_frame_free(&pending);
        }
        avcodec_flush_buffers(m_context);
        if (drained > 0)
            debug_log(QStringLiteral("[INFO] Video Decoder [") + QString::fromStdString(m_name) +
                      QStringLiteral("] :: destruction :: drained ") + QString::number(drained) +
                      QStringLiteral(" pending frames before free_context"));
        avcodec_free_context(&m_context);
    }
    if (m_picture)
        av_frame_free(&m_picture);
    if (m_packet)
        av_packet_free(&m_packet);
    av_buffer_unref(&m_input);
    delete m_scaler;
    m_scaler = nullptr;
    m_name.clear();
    m_codec_name.clear();
}
