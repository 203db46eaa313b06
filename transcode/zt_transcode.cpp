/*
 * Decodes one source video with FFmpeg and writes it again through ZTStreamEncoder as pairs of a
 * .ztvideo and a .ztseek file, one pair per minute of its time line. run() calls transcode(),
 * which opens the input, settles rate and size, opens the first pair and then sends packets
 * through write_frame(), encode_picture() and cut_if_due(). current_datetime ties them together:
 * the encoder calls get its address, and cut_if_due() compares it with minute_datetime.
 * output_base and pair_open mark the pair not yet announced, which a stop or failure deletes.
 * stop() only clears running, which the loops test between steps.
 */
#include "transcode/zt_transcode.h"

#include "core/debug_log.h"
#include "downloads/ztstreamencoder.h"
#include "transcode/zt_transcode_log.h"

#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace {

QString ffmpeg_error(int code)
{
    char text[256] = {0};
    av_strerror(code, text, sizeof(text) - 1);
    return QString::fromLocal8Bit(text);
}

constexpr int kMaxPairSuffix = 999;

// Seconds are written as 00 whatever the real start: a recording starting at 14:05:37 opens a pair
// ending in _140500. Two sources starting in the same minute ask for the same name, which
// open_pair() settles with a suffix.
QString pair_name(const QDateTime &minute)
{
    return QStringLiteral("1_") + minute.toString(QStringLiteral("yyyyMMdd_HHmm")) +
           QStringLiteral("00");
}

} // namespace

// The log level is global to FFmpeg, not to this object. append_output_folder() and open_pair()
// add their text with no separator, so the folder ends in a slash and a sub-folder passed in must
// bring its own.
ZT_Transcode::ZT_Transcode()
{
    av_log_set_level(AV_LOG_ERROR);
    make_transmission_folder();
    output_folder = transmission_folder() + QLatin1Char('/');
    quality = QStringLiteral("ORIGINAL");
}

ZT_Transcode::~ZT_Transcode()
{
    debug_log(QStringLiteral("[INFO] ZTTranscode :: destruct"));
}

void ZT_Transcode::set_progressbar(QProgressBar *bar, QWidget *row)
{
    progressbar = bar;
    row_widget = row;
    if (!bar)
        return;
    // Queued, with the bar as context: a bar deleted meanwhile receives nothing.
    connect(this, &ZT_Transcode::set_progress_maximum, bar, &QProgressBar::setMaximum,
            Qt::QueuedConnection);
    connect(this, &ZT_Transcode::set_progress_format, bar, &QProgressBar::setFormat,
            Qt::QueuedConnection);
    connect(this, &ZT_Transcode::set_progress, bar, &QProgressBar::setValue, Qt::QueuedConnection);
}

QString ZT_Transcode::masked(const QString &text) const
{
    return mask_transmission_text(text);
}

void ZT_Transcode::log_text(const QString &text)
{
    ZT_Transcode_log::append_transmission_text_log(output_folder, text);
}

// transcode() returns 1 for a stop as well as for a full run, so only failures are reported. After
// success exec() keeps the thread alive until someone quits it; after a failure the exit(0) in
// report_error() makes this exec() return at once.
void ZT_Transcode::run()
{
    elapsed_timer.start();
    if (transcode() != 1) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: Error during transcoding"));
        report_error(error_text, source_file);
    }
    exec();
}

void ZT_Transcode::report_error(const QString &text, const QString &source)
{
    emit set_progress_format(
        text.isEmpty()
            ? QStringLiteral("[") + source + QStringLiteral("] Erreur - Echec de transcodage")
            : QStringLiteral("[") + source + QStringLiteral("] Erreur - ") + text);
    emit error(source, row_widget);
    exit(0);
}

// Fits each stage of transcode(): the pointers start null, are tested, and are null again
// afterwards, so a second call does nothing. decoder is not freed because FFmpeg owns it. The
// output files are left to close_pair() and discard_open_pair().
void ZT_Transcode::release_input()
{
    if (decoder_context)
        avcodec_free_context(&decoder_context);
    if (demuxer)
        avformat_close_input(&demuxer);
    if (packet)
        av_packet_free(&packet);
    if (decoded_picture)
        av_frame_free(&decoded_picture);
    delete encoder;
    encoder = nullptr;
}

bool ZT_Transcode::open_pair()
{
    // Pairs of every source lie in one folder, named by minute: a name already on disk belongs to
    // another source's minute (queued, listed or still being written) and is never truncated.
    const QString stem = output_folder + pair_name(current_datetime);
    // The first try uses the bare stem and the next ones add a number, so a taken ..._140500 is
    // followed by ..._140500-2 and there is no -1. A name counts as free only if both of its files
    // can be created.
    for (int n = 1; n <= kMaxPairSuffix; ++n) {
        const QString base = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        const QString video_path = base + QStringLiteral(".ztvideo");
        const QString seek_path = base + QStringLiteral(".ztseek");
        // The x mode makes creation fail with EEXIST when the file is there, so testing and taking
        // the name are one step.
        seek_file = std::fopen(QFile::encodeName(seek_path).constData(), "wb+x");
        if (!seek_file) {
            if (errno == EEXIST)
                continue;
            debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: failed to open seek file"));
            error_text = QStringLiteral("Echec d'ouverture du fichier seek.");
            return false;
        }
        video_file = std::fopen(QFile::encodeName(video_path).constData(), "wb+x");
        if (!video_file) {
            // Saved first, because fclose() and the removal may overwrite errno. The seek file
            // just made is removed so that a refused name leaves no half pair behind.
            const int error = errno;
            std::fclose(seek_file);
            seek_file = nullptr;
            QFile::remove(seek_path);
            if (error == EEXIST)
                continue;
            debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: failed to open video file"));
            error_text = QStringLiteral("Echec d'ouverture du fichier video.");
            return false;
        }
        output_base = base;
        pair_open = true;
        log_text(QStringLiteral("Open output video file       :: ") + video_path);
        log_text(QStringLiteral("Open output seek file        :: ") + seek_path);
        log_text(QStringLiteral("Begin write video file       :: ") + video_path);
        log_text(QStringLiteral("Begin write seek file        :: ") + seek_path);
        return true;
    }
    debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: no free name for ") + masked(stem));
    error_text = QStringLiteral("Echec d'ouverture du fichier video.");
    return false;
}

// close_pair(false) leaves pair_open as it was, and that decides the deletion: a pair ended by
// close_pair(true) stays on disk. Closing comes first because some systems refuse to delete an
// open file.
void ZT_Transcode::discard_open_pair()
{
    // A pair cut short by a stop or a failure is never announced: it is this run's own.
    close_pair(false);
    if (!pair_open)
        return;
    pair_open = false;
    QFile::remove(output_base + QStringLiteral(".ztvideo"));
    QFile::remove(output_base + QStringLiteral(".ztseek"));
}

// log_close true means the pair is complete: pair_open is cleared and the files are kept. Handles
// are nulled as they close, so a later discard does not close them twice.
void ZT_Transcode::close_pair(bool log_close)
{
    const QString video_path = output_base + QStringLiteral(".ztvideo");
    const QString seek_path = output_base + QStringLiteral(".ztseek");
    if (seek_file) {
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: Close output seek file       :: ") +
                  masked(seek_path));
        std::fclose(seek_file);
        seek_file = nullptr;
    }
    if (video_file) {
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: Close output video file       :: ") +
                  masked(video_path));
        std::fclose(video_file);
        video_file = nullptr;
    }
    if (log_close) {
        pair_open = false;
        log_text(QStringLiteral("Close output video file       :: ") + video_path);
        log_text(QStringLiteral("Close output seek file        :: ") + seek_path);
    }
}

// Returns false only when the next pair cannot be opened; with no cut due it is true. Only the
// minute is compared: 14:05:59 to 14:06:00 cuts, 14:05:10 to 14:05:11 does not.
bool ZT_Transcode::cut_if_due()
{
    if (minute_datetime.toString(QStringLiteral("mm")) ==
        current_datetime.toString(QStringLiteral("mm")))
        return true;
    minute_datetime = current_datetime;
    // The order matters: closing flushes the files before anyone is told of them, and the signal
    // goes out before open_pair() overwrites output_base with the next name.
    close_pair(true);
    emit minute_finished(source_file, output_base, row_widget);
    return open_pair();
}

// Returns 1 to go on, also when stopped, -1 when encoding fails and -2 when the next pair cannot
// be opened. The percentage is computed in 64 bits, as 100 times the count leaves int range past
// about 21 million pictures; picture 450 of 1800 shows 25 %.
int ZT_Transcode::encode_picture()
{
    ++frame_counter;
    if (total_frames > 0)
        emit set_progress_format(QString::number(qint64(frame_counter) * 100 / total_frames) +
                                 QStringLiteral(" %") + QStringLiteral("  Encodage en cours  [") +
                                 source_file + QLatin1Char(']'));
    emit set_progress(frame_counter);
    if (!running.load() || !encoder)
        return 1;
    if (!encoder->encode_frame(decoded_picture, width, height, QString(), QString(), frame_counter,
                               video_file, seek_file, &current_datetime)) {
        error_text = QStringLiteral("Echec d'encodage de la frame");
        return -1;
    }
    return cut_if_due() ? 1 : -2;
}

// A null packet tells the decoder that the input has ended, so it gives out the pictures it held
// back. One packet may yield none or several pictures, hence the loop; a negative receive code
// just ends it. Packets of other streams are skipped.
int ZT_Transcode::write_frame(AVPacket *input)
{
    if (input && input->stream_index != video_stream_index)
        return 1;
    if (!running.load())
        return 1;
    // A refused packet is not a failure: it simply yields no picture.
    avcodec_send_packet(decoder_context, input);
    while (running.load()) {
        const int received = avcodec_receive_frame(decoder_context, decoded_picture);
        if (received < 0)
            return 1;
        const int result = encode_picture();
        // Released before the result is tested, so the failing path drops the picture too.
        av_frame_unref(decoded_picture);
        if (result < 0)
            return result;
    }
    return 1;
}

// Returns 1 when done or stopped, and a negative code for the step that failed. running is not set
// back here, so a stop() made before the start still holds.
int ZT_Transcode::transcode()
{
    // A run started again (the retry) starts from nothing, as the first one did.
    frame_counter = 0;
    total_frames = 0;
    video_stream_index = -1;
    error_text.clear();
    pair_open = false;
    emit set_progress(0);
    // Without a given date the file's modification time is the start. A text that does not fit the
    // format gives an invalid date, refused further down before a pair is made.
    if (datetime_text.isEmpty())
        start_datetime = QFileInfo(source_file).lastModified();
    else
        start_datetime =
            QDateTime::fromString(datetime_text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: open input file ") + source_file);
    log_text(QStringLiteral("Open input file      ::") + source_file);

    // Every failure leaves through here: the unannounced pair goes first, then the decoder side.
    // Both cope with a stage where nothing is open yet.
    const auto fail = [this](int code) {
        discard_open_pair();
        release_input();
        return code;
    };

    int ret =
        avformat_open_input(&demuxer, QFile::encodeName(source_file).constData(), nullptr, nullptr);
    if (ret < 0) {
        error_text = ffmpeg_error(ret);
        debug_log(QStringLiteral("[ERROR] ZTTranscode ::Could not open input file ") + source_file +
                  QStringLiteral(" : error ") + error_text);
        return fail(-1);
    }
    ret = avformat_find_stream_info(demuxer, nullptr);
    if (ret < 0) {
        error_text = ffmpeg_error(ret);
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: Could not open find stream info "
                                 ": error ") +
                  error_text);
        return fail(-2);
    }
    av_dump_format(demuxer, 0, QFile::encodeName(source_file).constData(), 0);

    AVRational average{0, 1};
    // There is no break, so with several video streams the last one is used. A stream of unknown
    // rate leaves a numerator of 0, which the rate step below tests for.
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        if (demuxer->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video_stream_index = int(i);
            average = demuxer->streams[i]->avg_frame_rate;
        }
    }
    if (video_stream_index < 0) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: Could not find stream "));
        error_text = QStringLiteral("Flux video introuvable.");
        return fail(-3);
    }
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: select stream ") +
              QString::number(video_stream_index));
    AVStream *stream = demuxer->streams[video_stream_index];
    decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: Could not find input codec "));
        error_text = QStringLiteral("Codec d'entre introuvable.");
        return fail(-4);
    }
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: Alloc context for codec ") +
              QString::fromLatin1(decoder->name));
    decoder_context = avcodec_alloc_context3(decoder);
    if (!decoder_context) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: Could not allocate a decoding "
                                 "context"));
        error_text = QStringLiteral("Context de decodage introuvable.");
        return fail(-5);
    }
    ret = avcodec_parameters_to_context(decoder_context, stream->codecpar);
    if (ret < 0) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: Could not set codec parameters to "
                                 "context : error ") +
                  ffmpeg_error(ret));
        error_text = QStringLiteral("Echec de conversion de parametres.");
        return fail(-6);
    }

    // The real duration: truncating it to whole seconds made short clips run fast.
    double duration = -1;
    // The stream's own length is preferred: 900000 ticks of 1/90000 s make 10 s. Otherwise the
    // container's length is taken, in millionths of a second, so 2500000 gives 2.5 s. If neither
    // is positive, -1 remains.
    if (stream->duration > 0 && stream->time_base.den > 0)
        duration = double(stream->duration) * av_q2d(stream->time_base);
    else if (demuxer->duration > 0)
        duration = double(demuxer->duration) / AV_TIME_BASE;
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: duration :: ") +
              QString::number(duration, 'g', 6));
    // Written as a negation so that a NaN is refused as well as -1. The cleared text selects the
    // general message in report_error().
    if (!(duration > 0)) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: failed to get duration : ") +
                  QString::number(duration, 'g', 6));
        error_text.clear();
        return fail(-7);
    }
    if (!start_datetime.isValid()) {
        // Pairs without a valid date would be wrong evidence on a recorder.
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: invalid start date-time ") +
                  datetime_text);
        error_text.clear();
        return fail(-7);
    }

    const int frame_count = int(stream->nb_frames & 0xffffffff);
    double rate = 0;
    // The declared average comes first, such as 30000/1001 for 29.97; otherwise 300 pictures over
    // 12 s give 25.
    if (average.num > 0 && average.den > 0)
        rate = av_q2d(average);
    else if (frame_count > 0)
        rate = frame_count / duration;
    average_rate = rate;
    if (frame_count > 0)
        total_frames = frame_count;
    else {
        // An estimate, used only for progress: 29.97 over 10 s gives 299, so the shown percentage
        // may end slightly off 100.
        total_frames = int(rate * duration);
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: frame count :: ") +
                  QString::number(total_frames));
    }
    // The encoder takes a whole rate: 29.97 becomes 30, while 0.4 becomes 0 and is refused.
    fps = int(std::lround(rate));
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: output fps :: ") + QString::number(fps));
    if (fps < 1) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: no usable frame rate"));
        error_text.clear();
        return fail(-7);
    }

    // Looks for a word inside the text, case sensitive; whatever matches none of the three,
    // ORIGINAL included, keeps the source size. The presets fix the size without regard to the
    // source's proportions.
    if (quality.contains(QLatin1String("MEDIUM"))) {
        width = 1280;
        height = 960;
        bit_rate = 0x100000;
    } else if (quality.contains(QLatin1String("HIGH"))) {
        width = 1920;
        height = 1080;
        bit_rate = 0x200000;
    } else if (quality.contains(QLatin1String("LOW"))) {
        width = 640;
        height = 480;
        bit_rate = 0x80000;
    } else {
        width = decoder_context->width;
        height = decoder_context->height;
        bit_rate = int(demuxer->bit_rate & 0xffffffff);
    }
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: selected bitrate :: ") +
              QString::number(bit_rate));
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: selected size :: ") +
              QString::number(width) + QLatin1Char('x') + QString::number(height));

    // No count: the bar stays busy (0..0) rather than dividing by zero.
    emit set_progress_maximum(total_frames > 0 ? total_frames : 0);
    ret = avcodec_open2(decoder_context, decoder, nullptr);
    if (ret < 0) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: Could not open input codec : "
                                 "error ") +
                  ffmpeg_error(ret));
        error_text = QStringLiteral("Echec d'ouverture du codec d'entre.");
        return fail(-8);
    }
    QDir().mkdir(output_folder);

    // Both start equal, so no cut comes until the minute first changes: a start at 14:05:37 gives
    // a first pair of about 23 s.
    current_datetime = start_datetime;
    minute_datetime = start_datetime;
    const QString first_name = pair_name(start_datetime);
    encoder = new ZTStreamEncoder();
    encoder->set_start_datetime(start_datetime);
    if (!encoder->init_encoder(first_name + QStringLiteral(".ztvideo"), QStringLiteral("libx264"),
                               bit_rate, fps, width, height, false, QStringLiteral("large"),
                               AV_PIX_FMT_YUV420P)) {
        error_text.clear();
        return fail(-9);
    }
    // Opened only after the encoder accepted its settings, so a refusal there leaves no empty
    // files.
    if (!open_pair())
        return fail(-10);
    const QDateTime processing_start = QDateTime::currentDateTime();

    packet = av_packet_alloc();
    decoded_picture = av_frame_alloc();
    if (!packet || !decoded_picture) {
        error_text = QStringLiteral("Erreur de décodage.");
        return fail(-11);
    }
    // Starts at 0 so that a stop before the first read is not taken for a read error.
    int read = 0;
    while (running.load() && (read = av_read_frame(demuxer, packet)) >= 0) {
        const int result = write_frame(packet);
        av_packet_unref(packet);
        if (result < 0) {
            if (error_text.isEmpty())
                error_text = QStringLiteral("Erreur de décodage.");
            return fail(-12);
        }
    }
    if (running.load() && read < 0 && read != AVERROR_EOF) {
        debug_log(QStringLiteral("[ERROR] ZTTranscode :: run :: read error : ") +
                  ffmpeg_error(read));
        error_text = QStringLiteral("Erreur de décodage.");
        return fail(-12);
    }
    // Decoder first, encoder second: the pictures the decoder gives up still have to pass through
    // the encoder before that can be emptied.
    if (running.load()) {
        // The pictures the decoder, then the encoder, still hold belong to the recording.
        if (write_frame(nullptr) < 0) {
            if (error_text.isEmpty())
                error_text = QStringLiteral("Erreur de décodage.");
            return fail(-12);
        }
        int drained = 0;
        // A positive result means more may follow, 0 ends the drain and a negative one is a
        // failure. A drained packet can cross a minute too, hence the same cut check.
        while (running.load() &&
               (drained = encoder->drain_packet(video_file, seek_file, &current_datetime)) > 0) {
            if (!cut_if_due())
                return fail(-10);
        }
        if (drained < 0) {
            error_text = QStringLiteral("Echec d'encodage de la frame");
            return fail(-13);
        }
    }
    debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: end encoder"));
    encoder->end_encoding();
    delete encoder;
    encoder = nullptr;
    if (running.load())
        close_pair(true);
    else
        discard_open_pair();

    if (running.load()) {
        // The last pair is announced before finished, so a listener knows of all the pairs when it
        // hears that the source is done.
        emit minute_finished(source_file, output_base, row_widget);
        emit set_progress_format(QStringLiteral("Encodage termine  [") + source_file +
                                 QLatin1Char(']'));
        emit finished(source_file, row_widget);
        const QTime clock = QTime(0, 0).addMSecs(elapsed_timer.elapsed());
        log_text(QStringLiteral("End of file reached :: ") + source_file + QStringLiteral(" in ") +
                 clock.toString(QStringLiteral("HH:mm:ss")));
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: end of file reached ") +
                  source_file);
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: stop time :: ") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
        debug_log(QStringLiteral("[INFO] ZTTranscode :: run :: diff time ::  ") +
                  QString::number(processing_start.secsTo(QDateTime::currentDateTime())));
    }
    release_input();
    return 1;
}
