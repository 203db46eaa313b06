/*
 * Presents the manager's rows as a flat Qt list, reading and changing the manager's own list
 * directly, so a row's number in the model is its position there.
 */
#include "downloads/downloadmodel.h"

#include "core/debug_log.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "shell/squeezelabel.h"

DownloadModel::DownloadModel(DownloadManager *manager) : m_manager(manager)
{
    debug_log("[INFO] DownloadModel:: Create instance");
}

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_manager->rows().size());
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= rowCount(index.parent()))
        return QVariant();
    if (role == Qt::ToolTipRole) {
        debug_log("[INFO] DownloadModel::Data -- ToolTipRole");
        const DownloadItem *item = m_manager->rows().at(index.row());
        if (!item->downloadedSuccessfully())
            return item->downloadInfoLabel->text();
    }
    return QVariant();
}

bool DownloadModel::removeRows(int row, int count, const QModelIndex &parent)
{
    debug_log("[INFO] DownloadModel::removeRows");
    if (parent.isValid())
        return false;
    // Goes from the last row to the first, since each removal shifts the later rows up by one: for
    // rows 2 to 4, taking out 4 leaves 2 and 3 where they were.
    for (int i = row + count - 1; i >= row; --i) {
        if (i < 0 || i >= int(m_manager->m_rows.size()))
            continue;
        DownloadItem *item = m_manager->m_rows.at(i);
        if (item->downloadedSuccessfully() || item->is_retryable()) {
            beginRemoveRows(parent, i, i);
            m_manager->m_rows.removeAt(i);
            // The row is out of the list by now, but deleteLater keeps the object alive until the
            // event loop runs again, after endRemoveRows has told the views.
            item->deleteLater();
            endRemoveRows();
        }
    }
    return true;
}
