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
    // ---- end of device entry points ----
};
