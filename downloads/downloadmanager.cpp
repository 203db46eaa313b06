#include "downloads/downloadmanager.h"

#include "core/debug_log.h"
#include "core/networkaccessmanager.h"
#include "shell/edittableview.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QWebEngineDownloadRequest>

namespace {

// The manager of the process; cleared by the manager's destructor.
DownloadManager *g_manager = nullptr;

} // namespace

DownloadManager::DownloadManager(QWidget *parent) : QDialog(parent)
{
    debug_log(" [INFO] DownloadManager:: Create instance");
    network_manager = new NetworkAccessManager(this);
}

DownloadManager::~DownloadManager()
{
    debug_log(" [INFO] DownloadManager:: Destroy instance");
    if (g_manager == this)
        g_manager = nullptr;
}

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

void DownloadManager::clear_download_settings()
{
    QSettings settings(QStringLiteral("downloadmanager"), QString());
    settings.beginGroup(QStringLiteral("downloadmanager"));
    settings.remove(QString());
    settings.endGroup();
}

int DownloadManager::active_row_count() const
{
    return 0;
}

int DownloadManager::running_row_count() const
{
    return 0;
}

void DownloadManager::download(const QNetworkRequest &request, const QString &path,
                               bool ask_file_name)
{
    Q_UNUSED(request);
    Q_UNUSED(path);
    Q_UNUSED(ask_file_name);
}

void DownloadManager::download(QWebEngineDownloadRequest *request, const QString &path,
                               bool ask_file_name)
{
    Q_UNUSED(ask_file_name);
    download_from_web(request, path);
}

void DownloadManager::handleUnsupportedContent(QNetworkReply *reply, const QString &path,
                                               bool ask_file_name)
{
    Q_UNUSED(reply);
    Q_UNUSED(path);
    Q_UNUSED(ask_file_name);
}

void DownloadManager::download_from_web(QWebEngineDownloadRequest *request, const QString &path)
{
    Q_UNUSED(request);
    Q_UNUSED(path);
}

void DownloadManager::cleanup() {}

void DownloadManager::updateRow() {}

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

void DownloadManager::build_form() {}
void DownloadManager::add_row(DownloadItem *row)
{
    Q_UNUSED(row);
}
void DownloadManager::update_item_count() {}
void DownloadManager::start_first_waiting_row() {}
void DownloadManager::set_row_look(int index)
{
    Q_UNUSED(index);
}
