#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class Frame;
class ZTAudioVideoFileReader;

// Encodes one camera's recordings between two times into one video file: a recording file
// reader thread decodes the frames into a bounded queue, run() encodes them, optionally with
// the date and camera caption burnt in.
//
// Threads: the object and its slots live in the GUI thread, run() in its own thread, the reader
// in a third. The setters are called before start. m_queue is guarded by m_queue_mutex (lent to
// the reader); m_reader by m_reader_mutex; the two flags are atomics.
class ff_export : public QThread
{
    Q_OBJECT

public:
    ff_export();
    ~ff_export() override;

    void set_files(const QStringList &files) { m_files = files; }
    void set_start_time(const QString &time) { m_start_time = time; }
    void set_end_time(const QString &time) { m_end_time = time; }
    void set_camera_names(const std::shared_ptr<const QHash<int, QString>> &names)
    {
        m_camera_names = names;
    }
    void set_video_stream(const QString &stream) { m_video_stream = stream; }
    bool set_output(const QString &path, const QString &encoder, int bitRate, bool overlay,
                    const QString &overlaySize);

    // "libx264" for "h264" and "hevc" for "h265", without regard to case; others unchanged.
    static QString encoder_for(const QString &name);

public slots:
    void set_stop();
    void readerFinished();

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);
    void frame_downloaded_encoded(QString frame_time, QString end_time);

protected:
    void run() override;

private:
    std::mutex m_queue_mutex;
    std::deque<Frame *> m_queue;
    std::mutex m_reader_mutex;
    ZTAudioVideoFileReader *m_reader = nullptr;
    std::atomic<bool> m_stop{false};
    // set_stop was called (the operator's Stop): the export ends in -34, its file kept.
    std::atomic<bool> m_user_stop{false};
    std::atomic<bool> m_reader_finished{false};
    bool m_overlay = false;
    QString m_output_path;
    QString m_encoder;
    QString m_overlay_size;
    int m_bit_rate = 0;
    QStringList m_files;
    QString m_start_time;
    QString m_end_time;
    QString m_video_stream;
    std::shared_ptr<const QHash<int, QString>> m_camera_names;
};
