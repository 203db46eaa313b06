/*
 * Builds the folder list for a file dialog's sidebar, finds the view that shows it, and supplies
 * icons for its rows. The search compares views with the URL list, so the dialog must already show
 * that same list. The home folder is recognised by its cleaned absolute path, ignoring case.
 */
#include "shell/homesidebardelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QStyle>

namespace {

QString clean_absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString home_path()
{
    return QDir(QDir::homePath()).absolutePath();
}

} // namespace

// The tool tip stands in when the row has no URL or one that is not a local file.
QString sidebarRowPath(const QModelIndex &index)
{
    if (!index.isValid())
        return QString();
    QString path = index.data(Qt::UserRole).toUrl().toLocalFile();
    if (path.isEmpty())
        path = index.data(Qt::ToolTipRole).toString();
    return path;
}

bool isSidebarListView(const QAbstractItemView *view, const QList<QUrl> &sidebarUrls,
                       const QString &homePath)
{
    if (!view || !view->model())
        return false;
    // The dialog's file list, not its sidebar.
    if (view->objectName() == QLatin1String("listView"))
        return false;
    const QAbstractItemModel *model = view->model();
    // A cheap rejection before paths are compared: with 4 sidebar URLs, a list of 3 rows is ruled
    // out here.
    if (model->rowCount() != sidebarUrls.size())
        return false;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString path = sidebarRowPath(model->index(row, 0));
        if (path.isEmpty())
            continue;
        if (clean_absolute(path).compare(homePath, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QAbstractItemView *findSidebarView(const QFileDialog *dialog, const QList<QUrl> &sidebarUrls)
{
    if (!dialog)
        return nullptr;
    const QString home = home_path();
    const QList<QListView *> views = dialog->findChildren<QListView *>();
    for (QListView *view : views) {
        if (isSidebarListView(view, sidebarUrls, home))
            return view;
    }
    return nullptr;
}

void appendSidebarUrl(QList<QUrl> &urls, const QString &folderPath)
{
    if (folderPath.isEmpty() || !QFileInfo::exists(folderPath))
        return;
    // Cleaning comes before the duplicate test, so "/data/" and "/data" become one URL.
    const QUrl url = QUrl::fromLocalFile(clean_absolute(folderPath));
    if (!urls.contains(url))
        urls.append(url);
}

// Home is added last, but if it is also one of the roots it keeps that earlier place.
QList<QUrl> populateSidebar(const QStringList &driveRoots)
{
    QList<QUrl> urls;
    for (const QString &root : driveRoots) {
        const QString path = QDir::fromNativeSeparators(root);
        if (path.isEmpty() || !QFileInfo(path).isDir())
            continue;
        appendSidebarUrl(urls, path);
    }
    appendSidebarUrl(urls, QDir::homePath());
    return urls;
}

// Path and icons are fetched once here, so painting a row does not ask the style again.
HomeSidebarDelegate::HomeSidebarDelegate(QAbstractItemView *parent)
    : QStyledItemDelegate(parent), m_home_path(home_path()),
      m_home_icon(QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon)),
      m_folder_icon(QApplication::style()->standardIcon(QStyle::SP_DirIcon))
{
}

void HomeSidebarDelegate::initStyleOption(QStyleOptionViewItem *option,
                                          const QModelIndex &index) const
{
    // The base call must come first: it fills in the model's icon, which the home row then
    // overrides and other rows keep if present.
    QStyledItemDelegate::initStyleOption(option, index);
    const QString path = sidebarRowPath(index);
    if (!path.isEmpty() && clean_absolute(path).compare(m_home_path, Qt::CaseInsensitive) == 0) {
        option->icon = m_home_icon;
        // Without this flag the style would not draw the icon.
        option->features |= QStyleOptionViewItem::HasDecoration;
        return;
    }
    if (option->icon.isNull()) {
        option->icon = m_folder_icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
}
