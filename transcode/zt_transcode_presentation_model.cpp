/*
 * Feeds the page's explorer tree: a file system model supplies the rows, and a sort/filter proxy
 * decides which of them show. A view asks the proxy, which puts each source row through the base
 * name filter, the USB-only setting and the day folder duplicate check, then drops index files and
 * thumbnails. The setting is read again at each filter call, while the volume roots are those
 * handed to the constructor.
 */
#include "transcode/zt_transcode_presentation_model.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "platform/removable_drives.h"

#include <QDate>

namespace {

// The role the page's views ask for and that means the display text here.
constexpr int kDisplayAliasRole = 15;

// Only a real calendar date counts: "2024-05-17" is a day, "2024-13-01" is not, and "12-clips"
// passes the cheap tests but fails the parse.
bool is_day_name(const QString &text)
{
    // Most names have no dash or no leading digit; the format parser is slow for each row.
    if (text.isEmpty() || !text.at(0).isDigit() || !text.contains(QLatin1Char('-')))
        return false;
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

Zt_transcode_presentation_model::Zt_transcode_presentation_model(QObject *parent)
    : QFileSystemModel(parent)
{
}

int Zt_transcode_presentation_model::rowCount(const QModelIndex &parent) const
{
    return QFileSystemModel::rowCount(parent);
}

QVariant Zt_transcode_presentation_model::data(const QModelIndex &index, int role) const
{
    // An index without a row, column or model gives an empty value before the base class is asked.
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return QVariant();
    return QFileSystemModel::data(index, role == kDisplayAliasRole ? int(Qt::DisplayRole) : role);
}

bool Zt_transcode_presentation_model::setData(const QModelIndex &index, const QVariant &value,
                                              int role)
{
    debug_log(QStringLiteral("Model:: Set data ") + value.toString());
    // A check state change is reported as done without being stored here; dataChanged makes the
    // views read the index again.
    if (role == Qt::CheckStateRole) {
        debug_log(QStringLiteral("Model:: Set data ") + value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return QFileSystemModel::setData(index, value, role);
}

Zt_transcode_presentation_treeproxy_model::Zt_transcode_presentation_treeproxy_model(
    const QStringList &removable)
    : removable_drives(removable)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

// With the root /media/usb, /media/usb/a passes the first test and /media the second. The folders
// above a root must pass, because a proxy hides everything below a rejected parent. An empty list
// accepts nothing.
bool Zt_transcode_presentation_treeproxy_model::within_removable_volumes(const QString &path) const
{
    // A volume's root, what lies under it, or a folder on the way down to it.
    for (const QString &root : removable_drives) {
        if (platform::path_within_root(path, root) || platform::path_within_root(root, path))
            return true;
    }
    return false;
}

bool Zt_transcode_presentation_treeproxy_model::filterAcceptsRow(
    int source_row, const QModelIndex &source_parent) const
{
    bool accept = QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
    auto *source = qobject_cast<QFileSystemModel *>(sourceModel());
    if (!source)
        return accept;
    const QModelIndex index = source->index(source_row, 0, source_parent);
    const QString parent_text = source_parent.isValid()
                                    ? source->data(source_parent, Qt::DisplayRole).toString()
                                    : QString();

    // This replaces the base filter's answer instead of narrowing it.
    if (Http_singleton::instance()->is_display_only_usb_device_in_transmission())
        accept = within_removable_volumes(source->filePath(index));

    if (is_day_name(parent_text)) {
        // Two hits are enough to prove a duplicate, so the search stops there. It starts at the
        // day folder's first row and goes into subfolders, so the first hit is the entry that
        // stays visible and later ones are hidden.
        const QModelIndexList hits = source->match(
            source->index(0, 0, source_parent), Qt::DisplayRole,
            source->data(index, Qt::DisplayRole), 2, Qt::MatchExactly | Qt::MatchRecursive);
        if (hits.size() > 1)
            accept = hits.first() == index;
    }

    const QString name = source->fileName(index);
    return accept && !name.contains(QLatin1String("ztseek")) &&
           !name.contains(QLatin1String("-thumb"));
}
