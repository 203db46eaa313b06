#pragma once

#include <QAbstractListModel>

class DownloadManager;

// The list model of the manager's "Downloads" window: its rows are the manager's rows, each
// shown as the index widget of its model row. Holds no data of its own.
class DownloadModel : public QAbstractListModel
{
    Q_OBJECT
    friend class DownloadManager;

public:
    explicit DownloadModel(DownloadManager *manager);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Removes the finished and retryable rows of the range; waiting and running rows stay.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

private:
    DownloadManager *m_manager = nullptr;
};
