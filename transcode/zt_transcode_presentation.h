#pragma once

#include "core/externalconfiguration.h"
#include "transcode/ui_zt_transcode_presentation.h"
#include "transcode/zt_transmission_rules.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLockFile;
class ZT_Transcode;
class ZT_Transmitter;
class ZTFile_presentation_widget;
class Zt_transcode_presentation_model;
class Zt_transcode_presentation_treeproxy_model;

// The transcode and transmit page: explorer, file list with the transmission settings, and the
// running transcodings and transmissions. GUI thread only; the queues' threads reach it through
// queued signals. The queue halves (transcode, transmit, resume) live in files of their own and
// share the members below, which the tests read too.
class ZT_Transcode_presentation : public QWidget, public Ui::ZT_Transcode_presentation
{
    Q_OBJECT

public:
    explicit ZT_Transcode_presentation(QWidget *parent = nullptr);
    ~ZT_Transcode_presentation() override;

    // Asks every queued thread to stop; keeps every file, list entry and log entry.
    void close();
    bool check_file_already_in_list(const QString &filename);
    int is_directory_without_ztvideo(const QString &folder);
    QList<QFileInfo> get_day_fileinfos_list(const QString &folder);
    QList<QFileInfo> get_files_from_directory(const QString &folder);
    QList<QFileInfo> get_files_from_subdirectories(const QString &folder);
    // The folder scan of a dropped folder: videos and pictures anywhere below it, the day
    // folders of its first level (and itself), the recordings of their time folders.
    void scan_folder(const QString &folder, QList<QFileInfo> *videos, QList<QFileInfo> *pictures,
                     QList<QFileInfo> *recordings, QList<QFileInfo> *day_folders);
    // Queues again what the transmission log still holds (resume half).
    void check_app_log();
    // The recorder, port and code the form names (the external configuration's server, or the
    // combo's "host[:port]" text with the port field), and the code field.
    TransmissionServer server_from_form();
    void transcode_file(QString source, const QString &server, const QString &port,
                        const QString &code, const QString &datetime);
    void transcode_dir(const QString &folder, const QString &server, const QString &port,
                       const QString &code, const QString &camera_id,
                       const QString &first_timestamp, const QString &last_timestamp);

    // Where the removable volumes' roots come from when a page is built (tests hand in their
    // own); by default the platform layer's removable roots.
    static void set_removable_roots_source(std::function<QStringList()> source);
    static QStringList removable_roots();

    Zt_transcode_presentation_model *p_file_system_model = nullptr;
    Zt_transcode_presentation_treeproxy_model *p_treeproxy_model = nullptr;
    QStringList p_filename_waiting_list;
    QStringList p_filename_error_list;
    QHash<QString, ZT_Transcode *> p_transcode_threads;
    QStringList p_ztvideo_filename_waiting_list;
    QStringList p_ztvideo_filename_error_list;
    QHash<QString, ZT_Transmitter *> p_transmitters;
    QHash<QString, QProgressBar *> p_transcode_progressbars;
    QHash<QString, QProgressBar *> p_transmit_progressbars;
    bool p_transmit_paused = false;
    QList<ExternalServer *> externalserver_list;
    QList<QFileInfo> p_selected_file_list;
    QList<ZTFile_presentation_widget *> p_ztfile_presentation_list;
    QStringList p_video_name_filters;
    QStringList p_ztvideo_name_filters;
    QStringList p_image_name_filters;
    // The name this page writes into the log entries it queues, and its lock in the transmission
    // folder, shared with every thread it queued so that it lasts until the last one has ended.
    QString p_holder;
    std::shared_ptr<QLockFile> p_holder_lock;

public slots:
    void convert_jpeg(QString video_origin_filename, QString filename_fullpath,
                      QString file_datetime, QString convert);
    void transmit_data(QString video_origin_filename, QString filename_fullpath,
                       QString file_datetime);
    void transmit_data(QString video_origin_filename, QString filename_fullpath, QString server,
                       QString port, QString transmit_code, QString file_datetime);
    void transmit_jpeg_data(QString jpeg_origin_filename, QString filename_fullpath, QString server,
                            QString port, QString transmit_code, QString file_datetime);
    void transcode_data();
    void transcode_test_connection();
    void display_error_message(QString message, QString filename);
    void tree_entered(QModelIndex index);
    void tree_clicked(QModelIndex index);
    void tree_doubleclicked(QModelIndex index);
    void transcode_finished(QString filename, QWidget *widget);
    void transcode_error(QString filename, QWidget *widget);
    void transcode_minute_finished(QString originvideo_filename, QString ztvideo_filename,
                                   QWidget *widget);
    void transmit_finished(QString video_origin_filename, QString ztvideo_file, QWidget *widget);
    void transmit_error(QString video_origin_filename, QString ztvideo_file, QWidget *widget);
    void pause_transmit();
    void stop_transmit();
    void retry_transmit();
    void stop_transcode();
    void retry_transcode();
    void get_drop_event(QString event_text);
    void insert_into_transmit_list(QString path);
    void clear_ztfile_presentation();
    void delete_ztfile_presentation(QString path);

private:
    void queue_transmitter(ZT_Transmitter *transmitter, const QString &key, const QString &name);
    // Every thread the tables still hold is stopped and deleted once it has ended.
    void release_queues();
    void take_holder_lock();
    // What a page of this run that has gone still held, queued here (a later check of the log).
    void take_up_released_work();
    void queue_resumed(const QList<ResumeStep> &steps);
    void init_treeview();
    void fill_server_combo();
    void fill_profile_combos();
    void set_header_icons();
    void fill_name_filters();
    void add_file_row(const QFileInfo &file);
    void place_row(ZTFile_presentation_widget *row);
    QStringList all_name_filters() const;
};
