/*
 * Keeps the favourites of one list sorted in m_entries and shows them as a grid whose size is set
 * separately. reload() replaces the entries and set_grid_size() the shape, each inside a model
 * reset, so views drop their old indexes. The lookups by index go through entry_at(), which turns
 * a cell into a place in m_entries or gives null for an empty one.
 */
#include "connection/favorismodel.h"

#include <QSize>

#include <algorithm>

FavorisModel::FavorisModel(QObject *parent) : QAbstractTableModel(parent) {}

void FavorisModel::set_grid_size(int columns, int rows)
{
    columns = std::max(0, columns);
    rows = std::max(0, rows);
    // A reset makes views lose selection and current cell, so an unchanged size does not cause
    // one.
    if (columns == m_columns && rows == m_rows)
        return;
    beginResetModel();
    m_columns = columns;
    m_rows = rows;
    endResetModel();
}

void FavorisModel::reload(const QString &list_name)
{
    QList<FavorisEntry> members;
    {
        // The block ends the life of the Settings object before the reset makes the views read
        // again.
        Settings settings;
        const QStringList keys = settings.get_favoris_list_for_group(list_name);
        for (const QString &key : keys)
            members.append(settings.get_favoris(key));
    }
    reload(list_name, members);
}

void FavorisModel::reload(const QString &list_name, const QList<FavorisEntry> &members)
{
    beginResetModel();
    m_listName = list_name;
    m_entries.clear();
    for (const FavorisEntry &entry : members) {
        // Entries without a URL take no cell, so places count only the ones kept here.
        if (!entry.url.isEmpty())
            m_entries.append(entry);
    }
    // Equal list positions keep the store order.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const FavorisEntry &a, const FavorisEntry &b) {
                         return a.group_position < b.group_position;
                     });
    endResetModel();
}

// With 3 columns, row 1 and column 2 give entry 1 x 3 + 2 = 5; with 5 entries or fewer that cell
// is empty. The pointer points into m_entries and is valid only until the next reload().
const FavorisEntry *FavorisModel::entry_at(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_columns)
        return nullptr;
    const qsizetype number = qsizetype(index.row()) * m_columns + index.column();
    if (number < 0 || number >= m_entries.size())
        return nullptr;
    return &m_entries.at(number);
}

QString FavorisModel::get_url(const QModelIndex &index) const
{
    const FavorisEntry *entry = entry_at(index);
    return entry ? entry->url : QString();
}

int FavorisModel::place_of(const QModelIndex &index) const
{
    const FavorisEntry *entry = entry_at(index);
    // The entry lies inside the array of m_entries, so its distance from the start is its place.
    return entry ? int(entry - m_entries.constData()) : -1;
}

QString FavorisModel::get_key(const QModelIndex &index) const
{
    const FavorisEntry *entry = entry_at(index);
    return entry ? entry->id : QString();
}

QString FavorisModel::get_position(const QModelIndex &index) const
{
    const FavorisEntry *entry = entry_at(index);
    // This is the entry's position field, not group_position, by which the list is sorted.
    return entry ? QString::number(entry->position) : QString();
}

int FavorisModel::rowCount(const QModelIndex &parent) const
{
    // A table cell has no children; a count other than 0 would make it look like a tree.
    return parent.isValid() ? 0 : m_rows;
}

int FavorisModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant FavorisModel::data(const QModelIndex &index, int role) const
{
    const FavorisEntry *entry = entry_at(index);
    if (!entry)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return entry->name;
    case Qt::ToolTipRole:
        return (entry->is_https ? QStringLiteral("https://") : QStringLiteral("http://")) +
               entry->address;
    case Qt::StatusTipRole:
        return entry->url;
    // This role and BackgroundRole carry plain data for FavorisItemDelegate, not a help text or a
    // brush.
    case Qt::WhatsThisRole:
        return entry->auto_connect;
    case Qt::BackgroundRole:
        return entry->login;
    default:
        return QVariant();
    }
}

QVariant FavorisModel::headerData(int, Qt::Orientation, int role) const
{
    // Rows and columns get the same hint; there is no header text.
    if (role == Qt::SizeHintRole)
        return QSize(250, 140);
    return QVariant();
}

QStringList FavorisModel::mimeTypes() const
{
    return QAbstractTableModel::mimeTypes();
}

QMimeData *FavorisModel::mimeData(const QModelIndexList &indexes) const
{
    return QAbstractTableModel::mimeData(indexes);
}

bool FavorisModel::dropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &)
{
    // Drops go through the page's dragged key, never through the payload.
    return false;
}

Qt::DropActions FavorisModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FavorisModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::ItemFlags FavorisModel::flags(const QModelIndex &index) const
{
    // Empty cells accept drops too, so a favourite can be dropped behind the last one, but only a
    // filled cell can be dragged.
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (entry_at(index))
        result |= Qt::ItemIsDragEnabled;
    return result;
}
