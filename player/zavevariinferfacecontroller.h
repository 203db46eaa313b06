#pragma once

#include "downloads/popupexport.h"
#include "recordings/integritydialog.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>

class Canvas;
class IntegrityCheck;
class ZTIndexController;
class ZTStreamReadAndControl;

// Back end of the recorded-video player: keeps the selected folder, day, camera and stream and
// turns the page's buttons, list and timeline clicks into operations of its stream reader. It
// never touches frames; the page connects the reader to its tile.
//
// Everything runs on the GUI thread except the camera scan, a global-pool task that works on a
// DayScan of its own and hands it back by a queued call; no member is touched off that thread.
class ZAVevariInferfaceController : public QObject
{
    Q_OBJECT

public:
    explicit ZAVevariInferfaceController(QObject *page = nullptr);
    ~ZAVevariInferfaceController() override;

    // What one camera scan found for a root and a day.
    struct DayScan
    {
        QString root;
        QString date;
        QStringList cameras;
        QString error;
        QHash<int, QString> table;
        QList<QFileInfo> video, alarm, tag, audio, preview;
        bool regenerate = false;
        QString snapshot_hash;
    };

    ZTStreamReadAndControl *reader() const { return m_reader; }
    void set_canvas(Canvas *canvas) { m_canvas = canvas; }

    // Test hooks: the day's lists and camera table as a camera query would leave them.
    void set_day_lists(const QList<QFileInfo> &video, const QList<QFileInfo> &audio);
    void set_camera_names(const QHash<int, QString> &names) { m_hash_camera_id_name = names; }
    QHash<int, QString> camera_names() const { return m_hash_camera_id_name; }
    QString root_directory() const { return m_root_directory; }
    QList<QFileInfo> day_video_files() const { return m_video_files; }
    ZTIndexController *index_controller() const { return m_index_controller; }
    IntegrityDialog *integrity_dialog() const { return m_integrity_dialog; }
    PopupExport *export_popup() const { return m_export_popup; }
    QProgressDialog *export_progress() const { return m_export_progress; }

    // The camera scan of root/date, run by the pool task; touches no member.
    // rebuilt: the days (rebuild_key) whose one rebuild already ran.
    static DayScan get_cameras_for_date(const QString &root, const QString &date,
                                        const QSet<QString> &rebuilt = {});
    static QString rebuild_key(const QString &root, const QString &date,
                               const QString &snapshotHash);
    // Fills the five lists from the day's program index; true when the index must be rebuilt.
    static bool init_day_video_list(const QString &dayFolder, QList<QFileInfo> *video,
                                    QList<QFileInfo> *alarm, QList<QFileInfo> *tag,
                                    QList<QFileInfo> *audio, QList<QFileInfo> *preview,
                                    QString *snapshotHash = nullptr);

    bool change_camera(const QFileInfo &file);
    void set_file(const QString &direction);
    bool timeline_get_datetime(const QString &timestamp, int cameraId);
    QList<QFileInfo> camera_day_video_files() const;

    int play_state() const { return m_play_state; }
    QString current_file() const { return m_current_file; }
    int selected_camera_id() const { return m_selected_camera_id; }

    // The seek target of a page text ("yyyyMMddHHmmss", "" or milliseconds), or of an
    // "HHmmss" time when timeForm is set; empty when none.
    QString seek_target(const QString &timestamp, bool timeForm) const;

    // The QML contract, in this order: signals, slots, then the invokables.
signals:
    void dataChanged();
    void timeChanged();
    void startRead();
    void stopRead();
    void startIndexGeneration();
    void indexGenerated();
    void indexFailed();
    void updateStreams();
    void camerasForDateReady(QStringList cameras);
    void camerasForDateError(QString message);

public slots:
    void set_next_file() { set_file(QStringLiteral("next")); }
    void set_previous_file() { set_file(QStringLiteral("previous")); }
    void setTime(QTime time);
    void recv_available_videostream(const QStringList &streams);
    void integrity_check_done();
    void video_export_end();

public:
    Q_INVOKABLE QStringList get_available_days(const QString &root_directory);
    Q_INVOKABLE QString selected_date() const { return m_selected_date; }
    Q_INVOKABLE QString selected_camera() const { return m_selected_camera; }
    Q_INVOKABLE void get_cameras_for_date_async(const QString &date);
    Q_INVOKABLE void set_selected_camera(const QString &camera);
    Q_INVOKABLE void set_selected_date(const QString &date) { m_selected_date = date; }
    Q_INVOKABLE QList<qint64> day_timestamp_list() const;
    Q_INVOKABLE QVariantList day_alarm_list_string() const;
    Q_INVOKABLE QVariantList day_tags_list_string() const;
    Q_INVOKABLE QStringList day_audio_list_string() const;
    Q_INVOKABLE QVariantList day_preview_list_string() const;
    Q_INVOKABLE void set_ztstream_reader_read_timestamp(const QString &timestamp);
    Q_INVOKABLE int get_current_read_time_is_ms() const;
    Q_INVOKABLE void pause_button();
    Q_INVOKABLE void start_button();
    Q_INVOKABLE void snapshot_full_button();
    Q_INVOKABLE void snapshot_button();
    Q_INVOKABLE void previous_frame_button();
    Q_INVOKABLE void next_frame_button();
    Q_INVOKABLE void set_playback_rate(int playback);
    Q_INVOKABLE void check_integrity();
    Q_INVOKABLE void video_export();
    Q_INVOKABLE QString get_alarm_thumbnail_path(const QString &datetime) const;
    Q_INVOKABLE QStringList get_videostreams_list() const { return m_videostreams; }
    Q_INVOKABLE void set_selected_videostream(int idstream);
    Q_INVOKABLE void open_alarm_popup(const QString &image_path);
    Q_INVOKABLE void regenerate_index();
    Q_INVOKABLE void regenerate_index_for_current_date();
    Q_INVOKABLE bool is_orvane_directory(const QString &directory) const;

private:
    void deliver_cameras(const DayScan &scan);
    // Playback stops and the views are told to empty; stop_and_empty clears the camera and the
    // lists first, and the folder and day unless they are kept.
    void clear_playback();
    void stop_and_empty(bool keepSelection);
    void open_snapshot(bool full);
    // False, with a log line, while no folder and day are selected (a cancelled choice).
    bool day_selected(const QString &action) const;
    // The raw copy's progress window, made and shown on first use.
    QProgressDialog *export_progress_window();
    void request_index(const QString &path, bool currentDate);
    void seek(const QString &target);
    void seek_current_time();
    QString stream_text() const { return QString::number(m_selected_videostream); }
    QList<QFileInfo> playable(const QList<QFileInfo> &files, const QString &logPrefix,
                              bool sizeLog) const;

    ZTStreamReadAndControl *m_reader = nullptr;
    Canvas *m_canvas = nullptr;
    int m_play_state = 0;
    ZTIndexController *m_index_controller = nullptr;
    // The dialog deletes itself when closed; the guard sees that.
    QPointer<IntegrityDialog> m_integrity_dialog;
    IntegrityCheck *m_integrity_check = nullptr;
    bool m_integrity_check_ended = false;      // m_integrity_check has told its end_check
    QPointer<IntegrityCheck> m_stopping_check; // told to stop, its end_check not yet come
    QPointer<PopupExport> m_export_popup;
    QList<QFileInfo> m_video_files;
    QList<QFileInfo> m_alarm_files;
    QList<QFileInfo> m_tag_files;
    QList<QFileInfo> m_audio_files;
    QList<QFileInfo> m_preview_files;
    QStringList m_videostreams;
    QHash<int, QString> m_hash_camera_id_name;
    int m_file_seconds = 60;
    QString m_selected_date;
    QString m_selected_camera;
    int m_selected_camera_id = -1;
    int m_selected_videostream = 1;
    QString m_root_directory;
    QString m_current_file;
    QString m_current_time;
    int m_playback_rate = 1;
    QPointer<QProgressDialog> m_export_progress;
    // Day folder and snapshot hash of every stale answer that already asked for a rebuild.
    QSet<QString> m_rebuilt_snapshots;
};
