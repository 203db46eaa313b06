#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QString>

class DownloadItem;
class DownloadModel;
class EditTableView;
class NetworkAccessManager;
class QCloseEvent;
class QLabel;
class QNetworkReply;
class QPushButton;
class QShowEvent;
class QWebEngineDownloadRequest;

// The one download manager of the process. Its own window ("Downloads") lists the files that
// device pages download in the embedded browser; its device entry points hand their rows to the
// download tab of the main window. Made hidden, without parent, by instance(); closing the window
// only hides it. GUI thread only.
class DownloadManager : public QDialog
{
    Q_OBJECT
    friend class DownloadModel;

public:
    explicit DownloadManager(QWidget *parent = nullptr);
    ~DownloadManager() override;

    // The manager of the process, made on first use without parent.
    static DownloadManager *instance();
    // Deletes the manager when one was made (the application object does it at exit); a later
    // instance() makes a new one.
    static void destroy_instance();

    // Clears the group "downloadmanager" of the settings store of the organization
    // "downloadmanager" (no application name).
    static void clear_download_settings();

    // The web list, in list order; the model and the tests read it.
    const QList<DownloadItem *> &rows() const { return m_rows; }
    // Rows whose stop button is enabled.
    int active_row_count() const;
    // Rows started and not finished.
    int running_row_count() const;

public slots:
    // A transfer through the program's network access manager; an empty URL does nothing.
    void download(const QNetworkRequest &request, const QString &path, bool ask_file_name);
    // A download of the web engine; the request must already be accepted (it is paused while
    // two rows run). The ask flag is not used.
    void download(QWebEngineDownloadRequest *request, const QString &path, bool ask_file_name);
    void handleUnsupportedContent(QNetworkReply *reply, const QString &path, bool ask_file_name);
    void download_from_web(QWebEngineDownloadRequest *request, const QString &path);
    // "Effacer": removes the finished and retryable rows.
    void cleanup();
    // Every row's statusChanged().
    void updateRow();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The program's network access manager for device requests. The web list's reply rows use
    // it; the device entry points may replace it per download (every one made stays a child of
    // the manager).
    NetworkAccessManager *network_manager = nullptr;

    void build_form();
    void add_row(DownloadItem *row);
    void update_item_count();
    void update_cleanup_button();
    void start_first_waiting_row();
    void set_row_look(int index);

    QList<DownloadItem *> m_rows;
    DownloadModel *m_model = nullptr;
    EditTableView *m_downloadsView = nullptr;
    QPushButton *m_cleanupButton = nullptr;
    QLabel *m_itemCount = nullptr;
    int relayout_nudge = 0;

    // ---- device entry points and their fields (archive, device export, direct file) ----
public:
    // Device downloads: archive and raw-recording lists, device-side exports, direct files.
    // Their rows go to the download tab of the main window.
    // Tests: where the rows go instead of the main window while set.
    using RowSink = std::function<void(const QList<class Presentation_Interface *> &rows,
                                       class DownloadMultiItems_Presentation *multi)>;
    void set_row_sink_for_tests(RowSink sink) { m_row_sink = std::move(sink); }

public slots:
    void download_archive(QString server_url, QString url, QString folder, bool dvd_format,
                          QString dvd_size, bool is_binary);
    void download_archive(QString server_url, QString url, QString folder, bool dvd_format,
                          QString dvd_size, bool is_binary, QHash<QString, QString> binaries);
    // binary_sha256: the known digest of each chosen package, by package file name.
    void download_archive(QString server_url, QString url, QString folder, bool dvd_format,
                          QString dvd_size, bool is_binary, QHash<QString, QString> binaries,
                          QHash<QString, QString> binary_sha256);
    void json_archive_finished();
    void download_encode_data(QString url_scheme, QString url_host, QString url_port,
                              QString session_id, QString start_time, QString register_filepath,
                              QString video_format, QString video_stream_id, QString cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time);
    void download_encode_data(QString url_scheme, QString url_host, QString url_port,
                              QString session_id, QString start_time, QString register_filepath,
                              QString video_format, QString video_stream_id, QString cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time,
                              QString export_file_name);
    void download_encode_data(QString url_scheme, QString url_host, QString url_port,
                              QString session_id, QString start_time, QString register_filepath,
                              QString video_format, QString video_stream_id, QString cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time,
                              QString export_file_name, QString archive_file_name);
    void download_encode_data(QString url_scheme, QString url_host, QString url_port,
                              QString session_id, QString start_time, QString register_filepath,
                              QString video_format, QString video_stream_id, QString cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time,
                              QString export_file_name, QString archive_file_name,
                              QString descriptor_file_name);
    void download_encode_data(QString url_scheme, QString url_host, QString url_port,
                              QString session_id, QString start_time, QString register_filepath,
                              QString video_format, QString video_stream_id, QString cam_name,
                              int cam_id, int pre_export, int time_overlay, int export_time,
                              QString export_file_name, QString archive_file_name,
                              QString descriptor_file_name, QString descriptor_file_content64);
    void download_ztdata(QString server_url, QString url, QString directory, QString file_name);

private:
    // What one list request needs when its reply comes: its own server, folder and packages,
    // so that two downloads started together never mix.
    struct ArchiveRequest
    {
        QString server_url;
        QString folder;
        bool is_binary = false;
        QHash<QString, QString> binaries;      // package file name -> URL
        QHash<QString, QString> binary_sha256; // package file name -> known digest
    };
    void archive_reply(QNetworkReply *reply, const ArchiveRequest &request);
    void add_viewer_lookup(const ArchiveRequest &request,
                           QList<class DownloadFileRecord> *files);
    void hand_over(const QList<class Presentation_Interface *> &rows,
                   class DownloadMultiItems_Presentation *multi);

    // Fields of the latest device download (the replies carry their own, above).
    QString server_url;
    QString archive_name;
    bool is_download_binary = false;
    QHash<QString, QString> download_binary_list;
    QHash<QNetworkReply *, ArchiveRequest> m_archive_requests;
    RowSink m_row_sink;
    // ---- end of device entry points ----
};
