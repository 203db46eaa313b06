#pragma once

#include "shell/shell_services.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>

class EditTableView;
class Presentation_Interface;
class Download_presentation;
class QLabel;
class QTabWidget;

// One of the window's three lists as a model: its rows are the owner's rows of that list. Rows
// leave only through removeRows, and only when done or offering "Relancer".
class DownloadPresentationModel : public QAbstractListModel
{
    Q_OBJECT

public:
    DownloadPresentationModel(Download_presentation *owner, const QString &list_type,
                              QObject *parent = nullptr);
    ~DownloadPresentationModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    void insert_row(Presentation_Interface *row);
    // Takes the row out without the removal rule (the window moves it to another list).
    void take_row(int index);

private:
    QList<Presentation_Interface *> &rows() const;

    Download_presentation *m_owner = nullptr;
    QString m_list_type;
};

// The download window: rows in progress on the left, finished and failed rows in two tabs on
// the right; it starts at most two rows at a time and rebuilds failed "multi" rows on
// "Relancer". GUI thread only.
class Download_presentation : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxRunning = 2;
    static constexpr int kRowHeight = 100;

    Download_presentation();
    ~Download_presentation() override;

    void add_item(Presentation_Interface *row);
    int count_running_downloads() const;

    QList<Presentation_Interface *> in_progress() const { return m_in_progress; }
    QList<Presentation_Interface *> successes() const { return m_success; }
    QList<Presentation_Interface *> failures() const { return m_failure; }
    EditTableView *downloadsView() const { return m_downloads_view; }
    EditTableView *finished_downloadsView() const { return m_finished_view; }
    EditTableView *failure_downloadsView() const { return m_failure_view; }
    QTabWidget *tabWidget() const { return m_tabs; }
    QLabel *label_current_download() const { return m_current_label; }

public slots:
    void update();
    void updateFromError(const QString &type);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class DownloadPresentationModel;
    void place(EditTableView *view, DownloadPresentationModel *model, Presentation_Interface *row);
    void start_first_waiting(const QString &prefix);
    void update_single(Presentation_Interface *row, int index);
    void update_multi(Presentation_Interface *row, int index);
    void update_encode(Presentation_Interface *row, int index);
    void refresh_counters();

    QList<Presentation_Interface *> m_in_progress;
    QList<Presentation_Interface *> m_success;
    QList<Presentation_Interface *> m_failure;
    DownloadPresentationModel *m_download_model = nullptr;
    DownloadPresentationModel *m_success_model = nullptr;
    DownloadPresentationModel *m_error_model = nullptr;
    EditTableView *m_downloads_view = nullptr;
    EditTableView *m_finished_view = nullptr;
    EditTableView *m_failure_view = nullptr;
    QTabWidget *m_tabs = nullptr;
    QLabel *m_current_label = nullptr;
    std::chrono::steady_clock::time_point m_start_time = std::chrono::steady_clock::now();
};

// The downloads tab's page: holds the window.
class Centralwidget_ztdownload : public QWidget, public ToolTabPage
{
    Q_OBJECT

public:
    explicit Centralwidget_ztdownload(QWidget *parent = nullptr);
    ~Centralwidget_ztdownload() override;

    Download_presentation *presentation = nullptr;
    int tab_index = -1;

    Kind tool_kind() const override { return Kind::Downloads; }
    void close_tool() override;
    int running_downloads() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
