/*
 * Runs the download window as three lists of row widgets, shown through models that hold no rows
 * themselves but read the window's lists. A row enters through add_item, and its statusChanged
 * signal leads to update, which finds the row through sender(), replaces a settled one with a new
 * widget in the finished or failed list, starts a waiting row while fewer than kMaxRunning run,
 * and refreshes the counters. A failed row's retry signal leads to updateFromError, which builds a
 * fresh row and passes it through add_item again. While the window lives, the lists must change
 * through the models, or the views lose step with them.
 */
#include "downloads/download_presentation.h"

#include "core/debug_log.h"
#include "downloads/downloadencodeitem_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/presentation_interface.h"
#include "downloads/ztdownload_encode_data.h"
#include "downloads/ztdownload_log.h"
#include "shell/edittableview.h"
#include "shell/squeezelabel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 48;

void log(const QString &text)
{
    debug_log(QStringLiteral("[INFO] Download Presentation :: ") + text);
}

} // namespace

// ---- model ----------------------------------------------------------------------------------

DownloadPresentationModel::DownloadPresentationModel(Download_presentation *owner,
                                                     const QString &list_type, QObject *parent)
    : QAbstractListModel(parent), m_owner(owner), m_list_type(list_type)
{
}

DownloadPresentationModel::~DownloadPresentationModel() = default;

// Looks the list up on each call, so the window and the model share one set of rows. The lists
// belong to the owner, which is why a const method can hand out one that callers change. A type
// other than "success" or "error" gives the in-progress list.
QList<Presentation_Interface *> &DownloadPresentationModel::rows() const
{
    if (m_list_type == QLatin1String("success"))
        return m_owner->m_success;
    if (m_list_type == QLatin1String("error"))
        return m_owner->m_failure;
    return m_owner->m_in_progress;
}

int DownloadPresentationModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has children, as Qt expects of a list model.
    return parent.isValid() ? 0 : static_cast<int>(rows().size());
}

// Answers tooltips only, since what a row shows comes from the widget that place sets on it. A row
// that has not succeeded gives the text of its downloadInfoLabel; a successful one gives nothing.
QVariant DownloadPresentationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows().size() ||
        role != Qt::ToolTipRole)
        return {};
    debug_log(QStringLiteral("[INFO] DownloadPresentationModel::Data -- ToolTipRole"));
    Presentation_Interface *row = rows().at(index.row());
    if (row->downloadedSuccessfully())
        return {};
    return row->ui.downloadInfoLabel->text();
}

// Removes from the range the rows that succeeded or whose tryAgainButton is enabled, and leaves
// the others in place. The result is true even when rows were skipped, so it does not tell a
// caller that everything went.
bool DownloadPresentationModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid())
        return false;
    QList<Presentation_Interface *> &list = rows();
    if (m_list_type == QLatin1String("download"))
        debug_log(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- download + ") +
                  QString::number(list.size()));
    else if (m_list_type == QLatin1String("success"))
        debug_log(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- success"));
    // Goes from the bottom up, because a removal shifts the rows after it. With row 1 and count 3
    // it visits 3, 2 and 1, and removing 3 leaves the positions of 2 and 1 unchanged.
    for (int i = row + count - 1; i >= row; --i) {
        if (i < 0 || i >= list.size())
            continue;
        Presentation_Interface *item = list.at(i);
        if (!item->downloadedSuccessfully() && !item->ui.tryAgainButton->isEnabled())
            continue;
        // Each row is announced on its own: a skipped row can split the range, and Qt takes only
        // contiguous ranges.
        beginRemoveRows(QModelIndex(), i, i);
        list.removeAt(i);
        // Deletion is deferred because updateFromError comes here from a signal of this same row,
        // and control still has to return into it.
        item->deleteLater();
        endRemoveRows();
    }
    return true;
}

// Appends at the end, so the new row's index equals the old size: with two rows present, the new
// one is row 2. The begin and end calls must enclose the change to the list.
void DownloadPresentationModel::insert_row(Presentation_Interface *row)
{
    QList<Presentation_Interface *> &list = rows();
    const int n = static_cast<int>(list.size());
    beginInsertRows(QModelIndex(), n, n);
    list.append(row);
    endInsertRows();
}

// Takes the row out whatever its state and also schedules its deletion, so callers first read the
// name, texts, file lists and worker they still need. An index outside the list changes nothing.
void DownloadPresentationModel::take_row(int index)
{
    QList<Presentation_Interface *> &list = rows();
    if (index < 0 || index >= list.size())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    Presentation_Interface *item = list.takeAt(index);
    endRemoveRows();
    // Deferred, since update runs inside the statusChanged signal of the row being taken out;
    // deleting it at once would destroy an object whose code is still on the call stack.
    item->deleteLater();
}

// ---- window ---------------------------------------------------------------------------------

static EditTableView *make_view(QWidget *parent)
{
    auto *view = new EditTableView(parent);
    view->setShowGrid(true);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(false);
    // The list models have a single column, so stretching the last section makes the row widgets
    // fill the width of the view.
    view->horizontalHeader()->setStretchLastSection(true);
    view->setStyleSheet(
        QStringLiteral("EditTableView::item {border: 0px;border-bottom: 1px solid gray;}"));
    return view;
}

// Builds the widgets first and the models last. Each model gets this window twice: as the owner
// whose lists it reads, and as the QObject parent that deletes it.
Download_presentation::Download_presentation() : QWidget(nullptr)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(1093, 674);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(QStringLiteral(
        "QWidget { background: #333333;}\n"
        "QPushButton{background:#B71C1C;color:white;} QPushButton:hover{background:#B73030;}\n"
        "QProgressBar::chunk{background:#B71C1C;}\nQToolTip{background:white;}\n"
        "QTabBar::tab{min-width:150px;border:2px solid #656565;}\n"
        "QTabBar::tab:selected{background:#656565;} QTabBar::tab:hover{background:#cccccc;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 1);
    const QString box_style = QStringLiteral(
        "background: rgba(0,0,0,0.5); border: 2px solid rgba(255,255,255,0.2); border-radius: 5px;");

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("widget_16"));
    left->setStyleSheet(box_style);
    auto *left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 2);
    auto *header = new QWidget(left);
    header->setObjectName(QStringLiteral("widget_17"));
    header->setStyleSheet(QStringLiteral(
        "font-size:16px;font-weight:500;background:rgba(255,255,255,0.2);color:white;"
        "border-bottom:2px solid rgba(255,255,255,0.1);"));
    auto *header_layout = new QHBoxLayout(header);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("label_14"));
    icon->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    icon->setStyleSheet(QStringLiteral("background:white;padding:5px;border-radius:15px;"));
    const QPixmap picture(QStringLiteral(":/imgs/download.png"));
    // If the picture cannot be loaded, the label stays empty and nothing is scaled.
    if (!picture.isNull())
        icon->setPixmap(picture.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_current_label = new QLabel(QStringLiteral("En cours"), header);
    m_current_label->setObjectName(QStringLiteral("label_current_download"));
    header_layout->addWidget(icon);
    header_layout->addWidget(m_current_label, 1);
    m_downloads_view = make_view(left);
    left_layout->addWidget(header);
    left_layout->addWidget(m_downloads_view);

    auto *right = new QWidget(this);
    right->setStyleSheet(box_style);
    auto *right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(2, 2, 2, 2);
    m_tabs = new QTabWidget(right);
    m_finished_view = make_view(m_tabs);
    m_failure_view = make_view(m_tabs);
    // The order of the tabs matters: refresh_counters addresses the finished tab as 0 and the
    // failed tab as 1, and its red style applies to the last tab.
    m_tabs->addTab(m_finished_view, QStringLiteral("Réussis"));
    m_tabs->addTab(m_failure_view, QStringLiteral("Echoués"));
    m_tabs->setCurrentIndex(0);
    // The tabs' text colours are set here, not in the style sheet, which would override the
    // failure tab's red.
    m_tabs->tabBar()->setTabTextColor(0, Qt::white);
    m_tabs->tabBar()->setTabTextColor(1, Qt::white);
    right_layout->addWidget(m_tabs);

    layout->addWidget(left);
    layout->addWidget(right);

    // These strings are the keys that rows() compares. A misspelt one would silently show the
    // in-progress list.
    m_download_model = new DownloadPresentationModel(this, QStringLiteral("download"), this);
    m_success_model = new DownloadPresentationModel(this, QStringLiteral("success"), this);
    m_error_model = new DownloadPresentationModel(this, QStringLiteral("error"), this);
    m_downloads_view->setModel(m_download_model);
    m_finished_view->setModel(m_success_model);
    m_failure_view->setModel(m_error_model);
}

Download_presentation::~Download_presentation()
{
    // The lists own their rows.
    for (QList<Presentation_Interface *> *list : {&m_in_progress, &m_success, &m_failure}) {
        for (Presentation_Interface *row : *list) {
            // Disconnected first, so that a row that goes later, together with its parent, can no
            // longer call into this window while it is being torn down. Only rows without a parent
            // are deleted here; the others are left to Qt's parent ownership.
            row->disconnect(this);
            if (!row->parent())
                delete row;
        }
        list->clear();
    }
}

// Puts a row at the end of a list and shows its widget there. The model row has to exist before
// setIndexWidget, which needs a valid index, and the view passed in must be the one showing this
// model.
void Download_presentation::place(EditTableView *view, DownloadPresentationModel *model,
                                  Presentation_Interface *row)
{
    model->insert_row(row);
    const int n = model->rowCount() - 1;
    view->setIndexWidget(model->index(n, 0), row);
    view->setRowHeight(n, kRowHeight);
}

// Entry point for new rows and for retried ones. The window shows itself only when the in-progress
// list was empty, so adding further rows does not reopen a window that was closed meanwhile.
void Download_presentation::add_item(Presentation_Interface *row)
{
    log(QStringLiteral("add item"));
    // The unique connection keeps a row that is already connected from triggering update twice for
    // each change.
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update,
            Qt::UniqueConnection);
    const bool first = m_in_progress.isEmpty();
    place(m_downloads_view, m_download_model, row);
    if (first)
        show();
    row->ui.fileIcon->setPixmap(
        style()->standardIcon(QStyle::SP_FileIcon).pixmap(kIconSize, kIconSize));
    // The waiting text is set before the signal below, because that signal may start the row at
    // once, and text set afterwards would replace whatever the start had written.
    row->ui.downloadInfoLabel->setText(QStringLiteral("En attente..."));
    row->ui.downloadInfoLabel->setVisible(true);
    row->apply_result_style();
    // Leads straight to update with this row as sender. The row must already be in m_in_progress
    // by then, or update could neither count nor start it. With two rows running, it simply keeps
    // waiting.
    emit row->statusChanged();
    m_downloads_view->viewport()->update();
}

// Judges by the enabled stopButton or by unpacking still under way, not by the started and
// finished flags that update uses, so the two counts can differ.
int Download_presentation::count_running_downloads() const
{
    int running = 0;
    for (Presentation_Interface *row : m_in_progress) {
        // An archive still unpacking is running too, though it offers no Stop.
        auto *multi = qobject_cast<DownloadMultiItems_Presentation *>(row);
        if (row->ui.stopButton->isEnabled() || (multi && multi->running_extractions() > 0))
            ++running;
    }
    return running;
}

// Starts the first row, in list order, that is neither started nor finished, and at most one per
// call. It does not check kMaxRunning itself: update checks before calling, while the success
// paths call it after taking a row out.
void Download_presentation::start_first_waiting(const QString &prefix)
{
    for (int i = 0; i < m_in_progress.size(); ++i) {
        Presentation_Interface *row = m_in_progress.at(i);
        if (!row->is_finished() && !row->is_started()) {
            debug_log(prefix + QString::number(i));
            m_start_time = std::chrono::steady_clock::now();
            row->start_downloading_item();
            return;
        }
    }
}

// Slot for every statusChanged signal, and the place where waiting rows get their turn. It hides
// QWidget::update(), so calling update() on this window runs this logic and does not request a
// repaint; the code repaints the views through their viewports instead.
void Download_presentation::update()
{
    if (m_in_progress.isEmpty()) {
        log(QStringLiteral("no download to update"));
        refresh_counters();
        return;
    }
    // Without a sender, or with one that is not in progress, such as a failed row, the index is
    // -1. No row is moved then, but the start check and the counters still run.
    auto *row = qobject_cast<Presentation_Interface *>(sender());
    const int index = row ? static_cast<int>(m_in_progress.indexOf(row)) : -1;
    if (index >= 0) {
        const QString type = row->get_type();
        // "multi" is tested before "encode", so a type containing both is handled as a multi row.
        // updateFromError keeps the same precedence.
        if (type.contains(QLatin1String("multi")))
            update_multi(row, index);
        else if (type.contains(QLatin1String("encode")))
            update_encode(row, index);
        else
            update_single(row, index);
    }

    // Counted after the move above, so a place freed by this row is already available. If one of
    // two running rows fails, the count is 1, which is below kMaxRunning, and one waiting row
    // starts. After a success the helper has already tried to start a row, and that one counts
    // here once it reports itself started.
    int running = 0;
    for (Presentation_Interface *item : std::as_const(m_in_progress))
        if (!item->is_finished() && item->is_started() && !item->is_stopped())
            ++running;
    if (running < kMaxRunning)
        start_first_waiting(QStringLiteral("[INFO] Download Presentation :: global start new "
                                           "download "));
    refresh_counters();
}

// Settles a plain row, on success or on error; in any other state it does nothing. The widget
// itself is not moved between lists: a new one with the same file name is placed and the old one
// goes with take_row.
void Download_presentation::update_single(Presentation_Interface *row, int index)
{
    if (row->downloadedSuccessfully()) {
        ZTDownload_log::set_downloading(row->get_filename(), false);
        log(QStringLiteral("item downloaded Successfully"));
        auto *success = new DownloadItem_Presentation(this, row->get_filename());
        const QString name = row->get_filename();
        m_download_model->take_row(index);
        place(m_finished_view, m_success_model, success);
        debug_log(QStringLiteral("[INFO] Download Presentation ::STOPPED FILE        ") + name);
        debug_log(QStringLiteral("[INFO] Download Presentation ::START NEW DOWNLOAD  "));
        start_first_waiting(QStringLiteral("[INFO] Download Presentation ::START NEW DOWNLOAD "));
        m_downloads_view->viewport()->update();
        m_finished_view->viewport()->update();
    } else if (row->is_error()) {
        ZTDownload_log::set_downloading(row->get_filename(), false);
        log(QStringLiteral("item in error"));
        // The error text is copied before take_row gives the row up, then shown again in the
        // replacement. This branch starts no further row; the count in update does that.
        const QString text = row->ui.downloadInfoLabel->text();
        auto *failure = new DownloadItem_Presentation(this, row->get_filename());
        m_download_model->take_row(index);
        log(QStringLiteral("downloadInfoLabel txt ") + text);
        failure->ui.downloadInfoLabel->setText(text);
        failure->ui.downloadInfoLabel->setVisible(true);
        place(m_failure_view, m_error_model, failure);
        m_downloads_view->viewport()->update();
        m_failure_view->viewport()->update();
    }
}

// Does for an encode row what update_single does for a plain one, but also has to settle its
// worker thread: a success ends the worker, an error hands it to the failed row for another
// attempt.
void Download_presentation::update_encode(Presentation_Interface *row, int index)
{
    auto *encode = qobject_cast<DownloadEncodeItem_Presentation *>(row);
    if (!encode)
        return;
    const QString prefix = QStringLiteral("encode type :: ");
    if (encode->downloadedSuccessfully()) {
        ZTDownload_log::set_downloading(encode->get_filename(), false);
        log(prefix + QStringLiteral("item downloaded Successfully"));
        auto *success = new DownloadEncodeItem_Presentation(this, encode->get_filename());
        success->set_type(QStringLiteral("encode"));
        success->setFinished();
        const QString name = encode->get_filename();
        // Taken out of the row before the row is given up, so that the worker's end is handled
        // here, apart from the life of the widget.
        ZTDownload_encode_data *worker = encode->take_worker();
        m_download_model->take_row(index);
        place(m_finished_view, m_success_model, success);
        debug_log(QStringLiteral("[INFO] Download Presentation :: encode type :: STOPPED FILE    "
                                 "    ") +
                  name);
        if (worker) {
            worker->set_stop();
            worker->quit();
            // Destroying a QThread that is still running aborts the program, and quit() only asks
            // its event loop to end, so deletion depends on whether the run is over.
            if (!worker->isRunning()) {
                worker->deleteLater();
            } else {
                debug_log(QStringLiteral("[WARN] Download Presentation :: encode type :: failed "
                                         "to delete download / encode object"));
                // Released once its run has ended rather than never.
                connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            }
        }
        debug_log(QStringLiteral("[INFO] Download Presentation :: encode type :: START NEW "
                                 "DOWNLOAD  "));
        start_first_waiting(
            QStringLiteral("[INFO] Download Presentation :: encode type :: START NEW DOWNLOAD "));
        m_downloads_view->viewport()->update();
        m_finished_view->viewport()->update();
    } else if (encode->is_error()) {
        ZTDownload_log::set_downloading(encode->get_filename(), false);
        log(prefix + QStringLiteral("item in error"));
        const QString text = encode->ui.downloadInfoLabel->text();
        auto *failure = new DownloadEncodeItem_Presentation(this, encode->get_filename());
        failure->set_type(QStringLiteral("encode"));
        // The failed row keeps the worker, and updateFromError passes it on to the new row, so a
        // retry goes on with the same object.
        failure->set_worker(encode->take_worker());
        failure->set_error_state();
        m_download_model->take_row(index);
        log(prefix + text);
        failure->ui.downloadInfoLabel->setText(text);
        failure->ui.downloadInfoLabel->setVisible(true);
        // A failed row is not in m_in_progress, so its status changes only make update check for a
        // free place and refresh the counters. The retry itself comes through tryAgainFromError.
        connect(failure, &Presentation_Interface::statusChanged, this,
                &Download_presentation::update, Qt::UniqueConnection);
        connect(failure, &ExportProgressRow::tryAgainFromError, this,
                &Download_presentation::updateFromError);
        place(m_failure_view, m_error_model, failure);
        m_downloads_view->viewport()->update();
        m_failure_view->viewport()->update();
    }
}

// Splits a stopped multi row by result. Both branches can apply to one row, for example when it
// reports success with three done files and also holds two error files: one finished row with
// three files and one failed row with two then replace it. While the row is started, neither
// applies.
void Download_presentation::update_multi(Presentation_Interface *row, int index)
{
    auto *multi = qobject_cast<DownloadMultiItems_Presentation *>(row);
    if (!multi)
        return;
    const QString prefix = QStringLiteral("multi type :: update :: ");
    bool moved = false;
    if (!multi->is_started() && multi->downloadedSuccessfully() && !multi->done_files().isEmpty()) {
        log(prefix + QStringLiteral("downloadedSuccessfully"));
        auto *success = new DownloadMultiItems_Presentation(
            QList<DownloadFileRecord>{}, multi->done_files(), multi->target_folder(), this);
        success->set_type(QStringLiteral("multi"));
        place(m_finished_view, m_success_model, success);
        moved = true;
        log(prefix + QStringLiteral("STOPPED FILE        ") + multi->get_filename());
    }
    if (!multi->is_started() && (multi->is_error() || !multi->error_files().isEmpty())) {
        log(prefix + QStringLiteral("error detected"));
        auto *failure = new DownloadMultiItems_Presentation(
            multi->error_files(), QList<DownloadFileRecord>{}, multi->target_folder(), this);
        connect(failure, &Presentation_Interface::statusChanged, this,
                &Download_presentation::update, Qt::UniqueConnection);
        connect(failure, &DownloadMultiItems_Presentation::tryAgainFromError, this,
                &Download_presentation::updateFromError);
        failure->set_type(QStringLiteral("multi"));
        place(m_failure_view, m_error_model, failure);
        // Failed: its "Relancer" asks the window for a new row.
        failure->mark_error();
        moved = true;
    }
    // The old row is taken out once, after both branches have read its file lists and folder.
    if (moved) {
        m_download_model->take_row(index);
        log(prefix + QStringLiteral("START NEW DOWNLOAD  "));
        start_first_waiting(QStringLiteral("[INFO] Download Presentation :: multi type :: update "
                                           ":: START NEW DOWNLOAD "));
        log(prefix + QStringLiteral("update views "));
        m_downloads_view->viewport()->update();
        m_finished_view->viewport()->update();
        m_failure_view->viewport()->update();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start_time).count();
        log(prefix + QStringLiteral("files downloaded in ") + QString::number(seconds, 'g', 6) +
            QStringLiteral(" s"));
        return;
    }
    // Reached only when the row stayed, so index still names it. A started row lower than
    // kRowHeight, say 30 pixels, is brought back to 100.
    if (multi->is_started() && m_downloads_view->rowHeight(index) < kRowHeight) {
        m_downloads_view->setRowHeight(index, kRowHeight);
        m_downloads_view->viewport()->update();
    }
}

// Slot for the retry signal of a failed row. Instead of reviving the old widget it builds a new
// row from its data, removes the old one and queues the new one like any other download. A sender
// that is not in m_failure, or is not of the class its type calls for, is ignored.
void Download_presentation::updateFromError(const QString &type)
{
    log(QStringLiteral("updateFromError"));
    if (m_failure.isEmpty()) {
        log(QStringLiteral("no download error to update"));
        return;
    }
    auto *row = qobject_cast<Presentation_Interface *>(sender());
    const int index = row ? static_cast<int>(m_failure.indexOf(row)) : -1;
    log(QStringLiteral("updateFromError :: row ") + QString::number(index));
    log(QStringLiteral("updateFromError :: error type ") + type);
    if (type.contains(QLatin1String("encode")) && !type.contains(QLatin1String("multi"))) {
        auto *failed_export = qobject_cast<DownloadEncodeItem_Presentation *>(row);
        if (!failed_export || index < 0)
            return;
        auto *again = new DownloadEncodeItem_Presentation(this, failed_export->get_filename());
        again->set_type(QStringLiteral("encode"));
        again->reset_for_new_attempt();
        // The worker has to leave the failed row before removeRows schedules that row's deletion.
        again->set_worker(failed_export->take_worker());
        // The old row goes before add_item, because add_item ends in refresh_counters through
        // update; in the other order the failed tab would still count it. removeRows applies its
        // own rule, so the row goes only if it succeeded or its tryAgainButton is enabled.
        m_error_model->removeRows(index, 1);
        m_failure_view->viewport()->update();
        add_item(again);
        return;
    }
    if (!type.contains(QLatin1String("multi"))) {
        debug_log(QStringLiteral("[ERROR] Download Presentation :: update From Error :: unknown "
                                 "type"));
        return;
    }
    auto *failed = qobject_cast<DownloadMultiItems_Presentation *>(row);
    if (!failed || index < 0)
        return;
    // The pending and the done files are both handed over, so the new row still knows what was
    // already fetched.
    auto *again = new DownloadMultiItems_Presentation(failed->pending_files(),
                                                      failed->done_files(),
                                                      failed->target_folder(), this);
    again->set_type(QStringLiteral("multi"));
    again->reset_for_new_attempt();
    // Logged again, so that a crash during the new attempt resumes it.
    ZTDownload_log::add_file_list(again->pending_files());
    m_error_model->removeRows(index, 1);
    m_failure_view->viewport()->update();
    add_item(again);
}

// Rewrites the three counts from the list sizes. update ends here on each of its paths, so whoever
// changes a list must do so before update returns.
void Download_presentation::refresh_counters()
{
    m_current_label->setText(QStringLiteral("En cours (") + QString::number(m_in_progress.size()) +
                             QStringLiteral(")"));
    m_tabs->setTabText(0, QStringLiteral("Réussis (") + QString::number(m_success.size()) +
                              QStringLiteral(")"));
    m_tabs->setTabText(1, QStringLiteral("Echoués (") + QString::number(m_failure.size()) +
                              QStringLiteral(")"));
    if (!m_failure.isEmpty()) {
        m_tabs->tabBar()->setTabTextColor(1, Qt::red);
        // Inside the main window its tab widget's sheet gives every tab white text, which a
        // tab text colour does not override; the bar's own sheet does. The failure tab is last.
        const QString red = QStringLiteral("QTabBar::tab:last { color: red; }");
        // Setting a style sheet makes Qt restyle the bar, and this runs on every status change, so
        // it is set only when it differs.
        if (m_tabs->tabBar()->styleSheet() != red)
            m_tabs->tabBar()->setStyleSheet(red);
    }
}

// Calls stop() on the rows whose stopButton is enabled and removes none from the lists. By default
// Qt only hides a closed widget, so the rows are still there when the window is shown again.
void Download_presentation::closeEvent(QCloseEvent *event)
{
    debug_log(QStringLiteral("[INFO] Download Presentation ::closeEvent"));
    for (Presentation_Interface *row : std::as_const(m_in_progress))
        if (row->ui.stopButton->isEnabled())
            row->stop();
    QWidget::closeEvent(event);
}

// ---- tab page -------------------------------------------------------------------------------

Centralwidget_ztdownload::Centralwidget_ztdownload(QWidget *parent) : QWidget(parent) {}

Centralwidget_ztdownload::~Centralwidget_ztdownload()
{
    debug_log(QStringLiteral("[INFO] Download Presentation :: destruct"));
}

// Goes through close() so that closeEvent stops the rows. The pointer is null until someone sets
// it, and then there is nothing to close.
void Centralwidget_ztdownload::close_tool()
{
    if (presentation)
        presentation->close();
}

int Centralwidget_ztdownload::running_downloads() const
{
    return presentation ? presentation->count_running_downloads() : 0;
}

// A QWidget subclass does not draw its style sheet background by itself; drawing PE_Widget with
// the current style does it.
void Centralwidget_ztdownload::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
