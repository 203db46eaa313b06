/*
 * Keeps the process's download window and turns network replies and web engine requests into rows
 * of it. Both ways end in add_row(), which puts the row in m_rows and in the view and connects its
 * statusChanged() to updateRow(). That slot refreshes the window and starts waiting rows as others
 * end. Only web downloads wait for a place, when two rows are already running; a reply is under
 * way before it gets its row. The model is told around each insertion into m_rows, so the two must
 * change together.
 */
#include "downloads/downloadmanager.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmodel.h"
#include "downloads/ztdownload_log.h"
#include "shell/edittableview.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

namespace {

// The manager of the process; cleared by the manager's destructor.
DownloadManager *g_manager = nullptr;

// A copy sent for a row whose transfer received nothing for this share of the stall time-out
// takes it over.
constexpr int kTakeOverShare = 4;

} // namespace

// The form is built before the model, because the view and the button connected here are made by
// build_form().
DownloadManager::DownloadManager(QWidget *parent) : QDialog(parent)
{
    debug_log(" [INFO] DownloadManager:: Create instance");
    network_manager = new NetworkAccessManager(this);
    // Downloads act for the device tabs: what the operator accepted there holds here too.
    network_manager->set_trust_run_accepted(true);
    build_form();
    m_model = new DownloadModel(this);
    m_downloadsView->setModel(m_model);
    connect(m_cleanupButton, &QPushButton::clicked, this, &DownloadManager::cleanup);
}

DownloadManager::~DownloadManager()
{
    debug_log(" [INFO] DownloadManager:: Destroy instance");
    // Cleared here as well as in destroy_instance(), so that deleting the manager by another way
    // leaves no dangling pointer.
    if (g_manager == this)
        g_manager = nullptr;
    // The rows go first: their replies need the network managers, which are older children.
    m_downloadsView->setModel(nullptr);
    qDeleteAll(m_rows);
    // qDeleteAll() leaves the freed pointers in the list, so it is emptied before the model goes.
    m_rows.clear();
    delete m_model;
}

// Makes the window at first use, without a parent, so it lives until destroy_instance(). A call
// after that makes a new, empty one.
DownloadManager *DownloadManager::instance()
{
    if (!g_manager)
        g_manager = new DownloadManager();
    return g_manager;
}

void DownloadManager::destroy_instance()
{
    delete g_manager;
    g_manager = nullptr;
}

// With a group open, an empty key makes QSettings remove all the keys of that group.
void DownloadManager::clear_download_settings()
{
    QSettings settings(QStringLiteral("downloadmanager"), QString());
    settings.beginGroup(QStringLiteral("downloadmanager"));
    settings.remove(QString());
    settings.endGroup();
}

// Goes by the stop button, so it counts the rows that can still be stopped. running_row_count()
// goes by the rows' own state and is what limits the starts.
int DownloadManager::active_row_count() const
{
    int count = 0;
    for (const DownloadItem *row : m_rows)
        if (row->stopButton->isEnabled())
            ++count;
    return count;
}

int DownloadManager::running_row_count() const
{
    int count = 0;
    for (const DownloadItem *row : m_rows)
        if (row->is_running())
            ++count;
    return count;
}

// Sends the request at once, whatever the number of running rows, and hands the reply on to get
// its row.
void DownloadManager::download(const QNetworkRequest &request, const QString &path,
                               bool ask_file_name)
{
    if (request.url().isEmpty())
        return;
    if (!network_manager) {
        network_manager = new NetworkAccessManager(this);
        network_manager->set_trust_run_accepted(true);
    }
    // A download is not kept in the disk cache: it would be written twice.
    QNetworkRequest uncached(request);
    uncached.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    handleUnsupportedContent(network_manager->get(uncached), path, ask_file_name);
}

void DownloadManager::download(QWebEngineDownloadRequest *request, const QString &path,
                               bool ask_file_name)
{
    Q_UNUSED(ask_file_name);
    download_from_web(request, path);
}

// Gives the reply a row, or drops it when the answer is empty. It may run more than once for a
// reply: while the head is missing it only sets up a later call to itself.
void DownloadManager::handleUnsupportedContent(QNetworkReply *reply, const QString &path,
                                               bool ask_file_name)
{
    if (!reply || reply->url().isEmpty())
        return;
    // A status code means that the head is in. A finished or failed reply may never get one, so it
    // goes straight on instead of waiting.
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // The answer's head is not in yet, so its length cannot be read: decide once it is.
        auto *waiter = new QObject(reply);
        const auto decide = [this, reply, waiter, path, ask_file_name] {
            // Both signals normally arrive for one reply. Dropping the two connections at the
            // first keeps the second from adding another row.
            reply->disconnect(waiter);
            waiter->deleteLater();
            handleUnsupportedContent(reply, path, ask_file_name);
        };
        connect(reply, &QNetworkReply::metaDataChanged, waiter, decide);
        connect(reply, &QNetworkReply::finished, waiter, decide);
        return;
    }
    bool readable = false;
    // A missing length also converts to 0, so the conversion flag is needed: "0" drops the reply,
    // while no header at all, as in a chunked answer, gets a row.
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&readable);
    if (readable && length == 0) {
        debug_log(QStringLiteral("[WARN] DownloadManager :: handleUnsupportedContent :: empty "
                                 "answer, nothing to save :: ") +
                  mask_url(reply->url()));
        // The reply has no row to own it, and would otherwise stay until the network manager is
        // destroyed.
        reply->abort();
        reply->deleteLater();
        return;
    }
    debug_log(QStringLiteral("[INFO] DownloadManager :: handleUnsupportedContent") +
              mask_url(reply->url()) + QStringLiteral(" requestFileName ") +
              QString::number(ask_file_name ? 1 : 0));
    auto *row = new DownloadItem(reply, ask_file_name, this, path);
    row->set_network_manager(network_manager);
    add_row(row);
}

// Either gives the request to an existing row, cancels it as a copy, or makes a new row for it.
void DownloadManager::download_from_web(QWebEngineDownloadRequest *request, const QString &path)
{
    debug_log(QStringLiteral("[INFO] DownloadManager :: download from web to ") + path);
    if (!request)
        return;
    // The engine sends a cut download again: the row that has it follows the new request. A
    // copy of a transfer still moving is let go; one of the same engine download (the engine
    // started it over and reports only to its newest request) or of a transfer that no longer
    // moves takes over, so that the row ends with whatever the engine does next.
    const QString url_text = request->url().toDisplayString();
    // A row matches by target path and address together, and a successful one is skipped, so
    // fetching the same file again later gets a new row. A failed row matches and is used again.
    for (DownloadItem *row : std::as_const(m_rows)) {
        if (row->target_path() != path || row->web_url_text() != url_text ||
            row->downloadedSuccessfully())
            continue;
        QWebEngineDownloadRequest *held = row->web_request();
        // Null when the engine has already deleted the old request; the row then has nothing left
        // to protect and takes the new one.
        const bool held_in_progress =
            held && held != request &&
            held->state() == QWebEngineDownloadRequest::DownloadInProgress;
        const bool same_download = held_in_progress && held->id() == request->id();
        // With the default time-out of 60000 ms the share is 15000 ms: if the old transfer got
        // bytes 10 seconds ago the copy is cancelled, if it got them 20 seconds ago the new
        // request takes over. A waiting row receives nothing by design, so it counts as alive.
        if (held_in_progress && !same_download &&
            (row->is_waiting() ||
             row->web_transfer_moved_within(DownloadItem::stall_timeout_ms() / kTakeOverShare))) {
            debug_log(QStringLiteral("[INFO] DownloadManager :: download from web :: already "
                                     "running, copy cancelled :: ") +
                      mask_url(request->url()));
            request->cancel();
            return;
        }
        // Accepted before the row gets it, as follow_web_request() expects.
        request->accept();
        if (held_in_progress) {
            debug_log(QStringLiteral("[INFO] DownloadManager :: download from web :: sent again, "
                                     "the row takes it over :: ") +
                      mask_url(request->url()));
        }
        row->follow_web_request(request);
        // A different engine download that stalled: it goes, the new one writes the file.
        if (held_in_progress && !same_download && held)
            held->cancel();
        return;
    }
    // Accepted while the engine's signal runs: an unanswered request is deleted right after it.
    request->accept();
    auto *row = new DownloadItem(request, path, this);
    // The new row is not in m_rows yet, so only the others are counted: with one running it
    // starts, with two it waits. Reply rows count too.
    if (m_rows.isEmpty() || running_row_count() < 2)
        row->start_downloading_item();
    else
        request->pause(); // its turn comes when a running row ends
    add_row(row);
}

// The label and the button are refreshed after the removal, as both are worked out from m_rows.
void DownloadManager::cleanup()
{
    if (m_rows.isEmpty())
        return;
    m_model->removeRows(0, int(m_rows.size()));
    update_item_count();
    update_cleanup_button();
}

// Finds its row through sender(), so it works only as a slot of a row's signal. A direct call, or
// a row no longer in the list, gives index -1 and is ignored.
void DownloadManager::updateRow()
{
    auto *row = qobject_cast<DownloadItem *>(sender());
    const int index = int(m_rows.indexOf(row));
    if (index < 0)
        return;
    set_row_look(index);
    if (row->downloadedSuccessfully()) {
        ZTDownload_log::set_downloading(row->target_path(), false);
        debug_log(QStringLiteral("[INFO] DownloadManager :: STOPPED FILE        ") +
                  row->target_path());
        debug_log(QStringLiteral("[INFO] DownloadManager :: download count     ") +
                  QString::number(m_rows.size()));
        start_first_waiting_row();
    }
    if (isVisible())
        update_cleanup_button();
    // A row that failed or was stopped frees its place too, but does not pass through the branch
    // above.
    if (running_row_count() < 2)
        start_first_waiting_row();
    // add_row() sets the counter to 1. The next status change makes the window one pixel larger
    // and the one after it takes the pixel back, for example 642x514, 643x515, 642x514; this makes
    // the layout run again with the new row. At -1 nothing more happens.
    if (relayout_nudge > 0) {
        resize(width() + 1, height() + 1);
        --relayout_nudge;
    } else if (relayout_nudge == 0) {
        resize(width() - 1, height() - 1);
        --relayout_nudge;
    }
}

// Closing only hides the window: the rows stay and their transfers go on.
void DownloadManager::closeEvent(QCloseEvent *event)
{
    debug_log("[INFO] DownloadManager :: closeEvent");
    event->ignore();
    hide();
}

void DownloadManager::showEvent(QShowEvent *event)
{
    debug_log("[INFO] DownloadManager :: showEvent");
    QDialog::showEvent(event);
}

// Makes the view, the button and the counter label that the other methods use without a check, so
// it must run before any of them.
void DownloadManager::build_form()
{
    setObjectName(QStringLiteral("DownloadDialog"));
    setWindowModality(Qt::WindowModal);
    resize(642, 514);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setStyleSheet(
        QStringLiteral("QWidget{background:#333333;}\n"
                       "QPushButton{color:white;background:#656565;font:14px;margin-left:9px;"
                       "margin-right:9px;margin-bottom:9px;height:22px;}\n"
                       "QPushButton:hover{background:#787878;}"));
    setWindowTitle(tr("Downloads"));

    auto *gridLayout = new QGridLayout(this);
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto *verticalLayout = new QVBoxLayout();
    verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_downloadsView = new EditTableView(this);
    m_downloadsView->setObjectName(QStringLiteral("downloadsView"));
    m_downloadsView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_downloadsView->setMinimumSize(640, 480);
    m_downloadsView->setStyleSheet(QStringLiteral("background:#333333;"));
    m_downloadsView->setShowGrid(true);
    m_downloadsView->horizontalHeader()->hide();
    m_downloadsView->verticalHeader()->hide();
    // The rows are widgets laid into cells; stretching the last column lets them fill the width of
    // the view.
    m_downloadsView->horizontalHeader()->setStretchLastSection(true);
    verticalLayout->addWidget(m_downloadsView);

    auto *horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_cleanupButton = new QPushButton(tr("Effacer"), this);
    m_cleanupButton->setObjectName(QStringLiteral("cleanupButton"));
    // Disabled until a row is there that can no longer be stopped; see update_cleanup_button().
    m_cleanupButton->setEnabled(false);
    horizontalLayout->addWidget(m_cleanupButton);
    horizontalLayout->addItem(
        new QSpacerItem(58, 24, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_itemCount = new QLabel(tr("0 Elements"), this);
    m_itemCount->setObjectName(QStringLiteral("itemCount"));
    m_itemCount->setStyleSheet(QStringLiteral("color:white;"));
    horizontalLayout->addWidget(m_itemCount);
    horizontalLayout->addItem(
        new QSpacerItem(58, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);
    gridLayout->addLayout(verticalLayout, 0, 0);
}

// Expects a row that is not in the list yet and puts it at the end, so the order of m_rows is the
// order of arrival.
void DownloadManager::add_row(DownloadItem *row)
{
    connect(row, &DownloadItem::statusChanged, this, &DownloadManager::updateRow);
    const int index = int(m_rows.size());
    // The append must stand between these two calls, or the view and the model would disagree on
    // the number of rows.
    m_model->beginInsertRows(QModelIndex(), index, index);
    m_rows.append(row);
    m_model->endInsertRows();
    update_item_count();
    // Only the first row of an empty list opens the window; if the user hides it, further
    // downloads do not bring it back.
    if (index == 0)
        show();
    // Possible only after the insertion, since the index does not exist before. The view takes
    // ownership of the row widget.
    m_downloadsView->setIndexWidget(m_model->index(index, 0), row);
    set_row_look(index);
    // Changes made before the connection above went unheard, such as a start or an early end, so
    // updateRow() is run once through the row's own signal.
    emit row->statusChanged();
    m_downloadsView->update();
    relayout_nudge = 1;
}

void DownloadManager::update_item_count()
{
    const int count = int(m_rows.size());
    m_itemCount->setText(count == 1 ? tr("1 Download") : tr("%1 Downloads").arg(count));
}

// Enabled when at least one row is no longer active: 1 active of 3 enables it, 2 of 2 does not,
// and neither does an empty list.
void DownloadManager::update_cleanup_button()
{
    m_cleanupButton->setEnabled(active_row_count() < int(m_rows.size()));
}

// Starts one row at most, the oldest that waits, and does nothing when none does.
void DownloadManager::start_first_waiting_row()
{
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (m_rows.at(i)->is_waiting()) {
            debug_log(QStringLiteral("[INFO] DownloadManager :: START NEW DOWNLOAD ") +
                      QString::number(i));
            m_rows.at(i)->start_downloading_item();
            return;
        }
    }
}

// The index must be a valid position in m_rows. The height belongs to the view and not to the row,
// so it is set after the insertion.
void DownloadManager::set_row_look(int index)
{
    DownloadItem *row = m_rows.at(index);
    row->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    m_downloadsView->setRowHeight(index, 100);
}
