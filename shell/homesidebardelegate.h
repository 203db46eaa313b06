#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUrl>

class QAbstractItemView;
class QFileDialog;

// Sidebar of a widget-based QFileDialog: the folder choosers of the player and of the export
// dialog share it.

// Whether a list view inside a widget-based file dialog is that dialog's sidebar: its rows are
// the sidebar URLs and one of them is the home folder.
bool isSidebarListView(const QAbstractItemView *view, const QList<QUrl> &sidebarUrls,
                       const QString &homePath);

// The sidebar view of a widget-based file dialog, or null.
QAbstractItemView *findSidebarView(const QFileDialog *dialog, const QList<QUrl> &sidebarUrls);

// Appends an existing folder to a sidebar URL list once.
void appendSidebarUrl(QList<QUrl> &urls, const QString &folderPath);

// The sidebar of a folder chooser: the drive roots that exist, in their order, then the home
// folder, each once.
QList<QUrl> populateSidebar(const QStringList &driveRoots);

// A sidebar row's folder: its URL's local path, else its tool tip.
QString sidebarRowPath(const QModelIndex &index);

// Gives the home folder's row the style's home icon, other rows a folder icon when they have none.
class HomeSidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit HomeSidebarDelegate(QAbstractItemView *parent);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QString m_home_path;
    QIcon m_home_icon;
    QIcon m_folder_icon;
};
