#pragma once

#include "core/settings.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The favourites of one list laid out row by row over a fixed number of columns; cell (row,
// column) holds entry row x columns + column, later cells are empty. GUI thread only.
class FavorisModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit FavorisModel(QObject *parent = nullptr);

    void set_grid_size(int columns, int rows);
    void reload(const QString &list_name);
    // The same from favourites already read (FavorisSnapshot::members).
    void reload(const QString &list_name, const QList<FavorisEntry> &members);
    QString get_group_name() const { return m_listName; }
    QString get_url(const QModelIndex &index) const;
    QString get_key(const QModelIndex &index) const;
    // The place in the list as shown of the favourite at index (-1: an empty cell).
    int place_of(const QModelIndex &index) const;
    QString get_position(const QModelIndex &index) const;
    int entry_count() const { return int(m_entries.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const FavorisEntry *entry_at(const QModelIndex &index) const;

    int m_columns = 0;
    int m_rows = 0;
    QString m_listName;
    QList<FavorisEntry> m_entries;
};
