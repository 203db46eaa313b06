#pragma once

#include "recordings/recordingmedia.h"
#include "recordings/ztframe.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class Frame;

// Reads the frames of one camera stream from a list of recording files. As a thread (exports) it
// decodes every frame of the stream in order and hands each picture, as a Frame, to the
// consumer's bounded queue, pausing while the queue is full. As a plain object in raw mode it
// leaves the bytes of one frame at a time in raw_data().
//
// Threads: in export use everything but the atomics below belongs to the reader's thread once it
// is started; the consumer's queue is touched only with the consumer's mutex held; stop(),
// get_fps() and get_frame_count() may be called from any thread. In raw mode one thread (the
// caller's) does everything.
class ZTAudioVideoFileReader : public QThread
{
    Q_OBJECT

public:
    ZTAudioVideoFileReader(); // for the meta-type system only
    ZTAudioVideoFileReader(const QList<QFileInfo> &files, const QString &streamId,
                           const QString &start, const QString &end);
    ZTAudioVideoFileReader(const QList<QFileInfo> &files, const QString &streamId);
    ~ZTAudioVideoFileReader() override;

    // The consumer's queue and the mutex that guards it; called before start.
    void set_output_buffer(std::deque<Frame *> *queue, std::mutex *mutex);
    void set_buffer_limit(int limit);
    void set_camera_names(const QHash<int, QString> &names);

    QList<ZTFrame> read_seek_file(const QList<QFileInfo> &files, QString streamId,
                                  const QString &start, const QString &end, bool init);
    bool read_frame(bool init, int index, const QString &streamId);
    ZTFrame get_frame(int index) const;
    int get_frame_count() const;
    double get_fps() const { return m_fps.load(); }
    int get_frames_read() const { return m_frames_read.load(); }
    int get_frame_index_for_timestamp(const QString &timestamp) const;
    bool init_displayer(const QString &streamId);
    bool init_decoder(const QString &streamId);
    void read_all_frames();
    void stop();
    QString get_stream_id() const { return m_stream_id; }

    // Raw mode: frames are copied as bytes instead of decoded.
    bool raw_mode = false;
    const QByteArray &raw_data() const { return m_raw_data; }

    // Frames per second by the reader's rule: -1 when no change of second is counted.
    static double compute_fps(const QList<ZTFrame> &frames);

signals:
    void error(int code);

protected:
    void run() override;

private:
    enum class ReadResult { Read, Skipped, Failed };
    ReadResult read_one(bool init, int index, const QString &streamId);
    bool open_decoder(const QString &contentType);
    void log_pictureless_frames();

    std::mutex *m_output_mutex = nullptr;
    std::deque<Frame *> *m_output_queue = nullptr;
    QByteArray m_raw_data;
    QList<QFileInfo> m_files;
    QList<QFileInfo> m_files_read;
    QList<ZTFrame> m_frames;
    QHash<int, QString> m_camera_names;
    std::unique_ptr<RecordingDecoder> m_decoder;
    std::shared_ptr<RecordingMedia> m_media;
    QString m_stream_id;
    QString m_start;
    QString m_end;
    int m_buffer_limit = -1;
    QSet<QString> m_bad_data_files; // logged once each
    QByteArray m_frame_bytes;
    QString m_decoder_word; // the codec word the decoder was opened with
    // Frames of one data file that gave no picture, logged once when the file is left.
    QString m_pictureless_file;
    int m_pictureless_frames = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_fps{-1.0};
    std::atomic<int> m_frame_count{0};
    std::atomic<int> m_frames_read{0};
};
