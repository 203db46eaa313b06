#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

class Canvas;
class ZTStreamReadAndControl;
class QObject;

// Back end of the recorded-video player: keeps the selected folder, day, camera and stream and
// turns the page's buttons, list and timeline clicks into operations of its stream reader. It
// never touches frames; the page connects the reader to its tile.
class ZAVevariInferfaceController : public QObject
{
    Q_OBJECT

public:
    explicit ZAVevariInferfaceController(QObject *page = nullptr);
    ~ZAVevariInferfaceController() override;

    ZTStreamReadAndControl *reader() const { return m_reader; }
    void set_canvas(Canvas *canvas) { m_canvas = canvas; }

    // The day's lists, every camera's files of the selected day.
    void set_day_lists(const QList<QFileInfo> &video, const QList<QFileInfo> &audio);
    void set_camera_names(const QHash<int, QString> &names) { m_hash_camera_id_name = names; }

    bool change_camera(const QFileInfo &file);
    void set_file(const QString &direction);
    bool timeline_get_datetime(const QString &timestamp, int cameraId);
    QList<QFileInfo> camera_day_video_files() const;

    int play_state() const { return m_play_state; }
    QString current_file() const { return m_current_file; }
    int selected_camera_id() const { return m_selected_camera_id; }

    Q_INVOKABLE QString selected_date() const { return m_selected_date; }
    Q_INVOKABLE QString selected_camera() const { return m_selected_camera; }
    Q_INVOKABLE void set_selected_camera(const QString &camera);
    Q_INVOKABLE void set_selected_date(const QString &date) { m_selected_date = date; }
    Q_INVOKABLE void set_ztstream_reader_read_timestamp(const QString &timestamp);
    Q_INVOKABLE int get_current_read_time_is_ms() const;
    Q_INVOKABLE void pause_button();
    Q_INVOKABLE void start_button();
    Q_INVOKABLE void previous_frame_button();
    Q_INVOKABLE void next_frame_button();
    Q_INVOKABLE void set_playback_rate(int playback);
    Q_INVOKABLE QStringList get_videostreams_list() const { return m_videostreams; }
    Q_INVOKABLE void set_selected_videostream(int idstream);
    Q_INVOKABLE bool is_orvane_directory(const QString &directory) const;

    // The seek target of a page text ("yyyyMMddHHmmss", "" or milliseconds), or of an
    // "HHmmss" time when timeForm is set; empty when none.
    QString seek_target(const QString &timestamp, bool timeForm) const;

signals:
    void dataChanged();
    void timeChanged();
    void startRead();
    void stopRead();
    void updateStreams();

public slots:
    void set_next_file() { set_file(QStringLiteral("next")); }
    void set_previous_file() { set_file(QStringLiteral("previous")); }
    void setTime(QTime time);
    void recv_available_videostream(const QStringList &streams);

private:
    void seek(const QString &target);
    void seek_current_time();
    QString stream_text() const { return QString::number(m_selected_videostream); }
    QList<QFileInfo> playable(const QList<QFileInfo> &files, const QString &logPrefix,
                              bool sizeLog) const;

    ZTStreamReadAndControl *m_reader = nullptr;
    Canvas *m_canvas = nullptr;
    int m_play_state = 0;
    QList<QFileInfo> m_video_files;
    QList<QFileInfo> m_audio_files;
    QStringList m_videostreams;
    QHash<int, QString> m_hash_camera_id_name;
    int m_file_seconds = 60;
    QString m_selected_date;
    QString m_selected_camera;
    int m_selected_camera_id = -1;
    int m_selected_videostream = 1;
    QString m_current_file;
    QString m_current_time;
    int m_playback_rate = 1;
};
