#pragma once

#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QStringList>

// Source model of the page's explorer tree.
class Zt_transcode_presentation_model : public QFileSystemModel
{
    Q_OBJECT

public:
    explicit Zt_transcode_presentation_model(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
};

// What the explorer tree shows of the source model: no index files, no thumbnails, one entry per
// name inside a day folder, and with the USB-only setting only the removable volumes.
class Zt_transcode_presentation_treeproxy_model : public QSortFilterProxyModel
{
public:
    // removable: the removable volumes' roots present now; the list is not refreshed later.
    explicit Zt_transcode_presentation_treeproxy_model(const QStringList &removable);

    QStringList removable_drives;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    bool within_removable_volumes(const QString &path) const;
};
