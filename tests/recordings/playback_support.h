/*
 * Captures Qt's log output, writes artificial days of recordings and collects what a playback
 * controller emits, so that a test can compare all of it with its expectations. A suite calls
 * set_up_suite first: it swaps the message handler, and from then on messages land in one
 * process-wide list behind a mutex. Days are built from tracks that point at clips, and a Receiver
 * connected to a controller turns its signals into lists for the test to read.
 */
#pragma once

// Shared pieces of the playback suites: log capture, a day of recordings, a picture receiver.

#include "core/http_singleton.h"
#include "media/recordingdecoder.h"
#include "recordings/playback/ztstreamreadandcontrol.h"
#include "recordings/seekfile.h"
#include "tests/support/recording_writer.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QtTest>

extern "C" {
#include <libavutil/buffer.h>
}

namespace playback_test {

inline QMutex &log_mutex()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList &log_lines()
{
    static QStringList lines;
    return lines;
}

// Qt calls the handler on whichever thread logs, hence the lock. Nothing that holds this mutex may
// log: it is not recursive, and the handler would wait for itself. Messages are passed to no other
// handler, so they are not printed.
inline void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&log_mutex());
    log_lines().append(message);
}

inline int log_count(const QString &text)
{
    QMutexLocker locker(&log_mutex());
    int n = 0;
    for (const QString &line : log_lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

inline bool has_log(const QString &text)
{
    // Takes no lock itself, since log_count locks the same non-recursive mutex.
    return log_count(text) > 0;
}

inline void clear_log()
{
    QMutexLocker locker(&log_mutex());
    log_lines().clear();
}

inline void set_up_suite()
{
    kestrova_test::isolate_home();
    Http_singleton::instance()->set_log_level(1);
    qInstallMessageHandler(capture);
    install_media_recording_support();
}

// A camera's day: one file per minute from 12:00:00, frames 40 ms apart.
struct Day
{
    QStringList data;
    QList<QFileInfo> data_infos;
    QString seek(int i) const { return recording_seek_path(data[i]); }
};

inline QDateTime day_start()
{
    return QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0));
}

// File i starts 60 * i seconds after 12:00:00, so with ten frames file 1 runs from 12:01:00.000 to
// 12:01:00.360. If one pair cannot be written the result is an empty Day, not a shorter one.
inline Day make_day(const QString &root, const QList<QList<RecordingTrack>> &files, int camera = 12)
{
    Day day;
    for (int i = 0; i < files.size(); ++i) {
        const QDateTime start = day_start().addSecs(60 * i);
        const QString path = recording_data_path(root, camera, start);
        if (!write_recording_pair(path, files[i], start, 40))
            return Day();
        day.data.append(path);
        day.data_infos.append(QFileInfo(path));
    }
    return day;
}

inline QList<RecordingTrack> track(const TestClip &clip, const QString &codec,
                                   const QString &stream = QStringLiteral("video1"))
{
    RecordingTrack t;
    // Only the address is kept, so the clip must outlive the track and must not be a temporary.
    t.clip = &clip;
    t.stream = stream;
    t.content_type = recording_content_type(codec);
    return {t};
}

// Stands in for a tile: records what is shown, compares each picture with ffmpeg's decode of
// the same frame, keeps the buffer reference until the release like a queued tile.
class Receiver : public QObject
{
public:
    struct Shown
    {
        int id;
        QString time;
        double fps;
        bool key;
        double psnr;
    };

    explicit Receiver(ZTStreamReadAndControl *controller) : m_controller(controller)
    {
        connect(controller, &ZTStreamReadAndControl::set_display_frame, this,
                [this](uint8_t *frame, int linesize, int width, int height, QString timestamp,
                       QString, bool, int frameId, double fps, bool key, AVBufferRef *held) {
                    // Stays -1 for a picture that was not compared, for want of a reference or
                    // because its id lies outside it.
                    double psnr = -1.0;
                    if (reference && frameId >= 0 && frameId < reference->size())
                        psnr = bgra_psnr(frame, linesize, width, height, reference->at(frameId));
                    shown.append({frameId, timestamp, fps, key, psnr});
                    if (held) {
                        ++held_refs;
                        QVERIFY(held->data == frame || !frame);
                    }
                });
        connect(controller, &ZTStreamReadAndControl::release_display_buf, this,
                [this](AVBufferRef *buf) {
                    // Gives up the reference counted when the picture came; av_buffer_unref clears
                    // only this lambda's copy of the pointer.
                    --held_refs;
                    av_buffer_unref(&buf);
                });
        connect(controller, &ZTStreamReadAndControl::slidervalue, this,
                [this](int index, QString stamp) {
                    slider.append(index);
                    slider_stamps.append(stamp);
                });
        connect(controller, &ZTStreamReadAndControl::setTime, this,
                [this](QTime time) { times.append(time); });
        connect(controller, &ZTStreamReadAndControl::send_available_videostream, this,
                [this](QStringList list) { streams.append(list); });
        connect(controller, &ZTStreamReadAndControl::error, this,
                [this](int code) { errors.append(code); });
    }

    QList<int> shown_ids() const
    {
        QList<int> ids;
        for (const Shown &s : shown)
            ids.append(s.id);
        return ids;
    }
    // Gives 1000 if nothing was shown and -1 if even one picture was not compared, so a lower
    // bound proves something only when shown is not empty.
    double worst_psnr() const
    {
        double worst = 1000.0;
        for (const Shown &s : shown)
            worst = std::min(worst, s.psnr);
        return worst;
    }
    // Leaves held_refs alone: buffers shown before the clear are still to be released, and a
    // zeroed count would then go negative.
    void clear()
    {
        shown.clear();
        slider.clear();
        slider_stamps.clear();
        times.clear();
        streams.clear();
        errors.clear();
    }

    // Not owned. It is indexed by frame id, so it must list the pictures in that order.
    const QList<QByteArray> *reference = nullptr;
    QList<Shown> shown;
    QList<int> slider;
    QStringList slider_stamps;
    QList<QTime> times;
    QList<QStringList> streams;
    QList<int> errors;
    int held_refs = 0;

private:
    ZTStreamReadAndControl *m_controller;
};

} // namespace playback_test
