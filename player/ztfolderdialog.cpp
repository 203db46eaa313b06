/*
 * Lets the operator choose a folder and accepts only one whose name has the export form. The
 * constructor sets up a widget-based dialog, fills its sidebar with drives, watches its views for
 * double clicks and rewires the Open button. Every confirmation then ends in accept(), which tests
 * the selected name and either closes the dialog or warns and leaves it open.
 * selectFolderFromDialog wraps all of this in one blocking call that returns a path, or an empty
 * string.
 */
#include "player/ztfolderdialog.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "platform/removable_drives.h"
#include "shell/homesidebardelegate.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>

namespace {

// The function-local static is built on first use, so it is ready whatever the order of static
// initialisation. While it holds no function, the real removable drives are listed.
std::function<QStringList()> &drive_roots_source()
{
    static std::function<QStringList()> source;
    return source;
}

QString urls_text(const QList<QUrl> &urls)
{
    QStringList texts;
    for (const QUrl &url : urls)
        texts.append(url.toString());
    return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

// Takes effect for dialogs built afterwards, as the constructor reads the source once; an empty
// function brings the real drives back.
void ZTFolderDialog::set_drive_roots_source(std::function<QStringList()> source)
{
    drive_roots_source() = std::move(source);
}

// The pattern is anchored at both ends and ignores case: orvane_12ab-34CD-0000-ffff matches,
// orvane_12ab-34cd-0000-ffff_old does not.
ZTFolderDialog::ZTFolderDialog(QWidget *parent)
    : QFileDialog(parent, QString(), QString(), QString()),
      m_pattern(QStringLiteral("^orvane_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"),
                QRegularExpression::CaseInsensitiveOption)
{
    setFileMode(QFileDialog::Directory);
    // Widgets rather than the platform dialog, so the sidebar and the lists can be reached.
    setOption(QFileDialog::ShowDirsOnly, true);
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(tr("Choisir un dossier"));
    setDirectory(QDir::homePath());
    debug_log(QStringLiteral("[ZTFolderDialog] DontUseNativeDialog=") +
              (testOption(QFileDialog::DontUseNativeDialog) ? QStringLiteral("true")
                                                            : QStringLiteral("false")));

    debug_log(QStringLiteral("[ZTFolderDialog] sidebar(before)=") + urls_text(sidebarUrls()));
    populateSidebar();
    debug_log(QStringLiteral("[ZTFolderDialog] sidebar(after) =") + urls_text(sidebarUrls()));

    // The view is looked up by the URLs it shows, so this has to follow populateSidebar().
    if (QAbstractItemView *sidebar = findSidebarView(this, sidebarUrls())) {
        sidebar->setIconSize(QSize(18, 18));
        if (auto *list = qobject_cast<QListView *>(sidebar))
            list->setUniformItemSizes(true);
        // setItemDelegate does not take ownership; the sidebar as parent is what frees the
        // delegate.
        sidebar->setItemDelegate(new HomeSidebarDelegate(sidebar));
    } else {
        qWarning().noquote() << "[ZTFolderDialog] Sidebar view not found for delegate";
    }

    // Mouse events of an item view arrive at its viewport, so the filter goes there and not on the
    // view.
    const QList<QAbstractItemView *> views = findChildren<QAbstractItemView *>();
    for (QAbstractItemView *view : views)
        view->viewport()->installEventFilter(this);

    // The Open button may no longer accept any folder: only validateAndAccept does.
    if (auto *box = findChild<QDialogButtonBox *>()) {
        if (QPushButton *open = box->button(QDialogButtonBox::Open)) {
            // Drops every receiver of the button, the button box included, so that one click leads
            // to accept() only once.
            open->disconnect();
            connect(open, &QPushButton::clicked, this, &ZTFolderDialog::validateAndAccept);
        }
    }
}

bool ZTFolderDialog::matches_export_name(const QString &name) const
{
    return m_pattern.match(name).hasMatch();
}

void ZTFolderDialog::populateSidebar()
{
    const QStringList roots =
        drive_roots_source() ? drive_roots_source()() : platform::removable_drive_roots(false);
    // The leading :: picks the free function; without it the name would resolve to this member,
    // which takes no argument.
    setSidebarUrls(::populateSidebar(roots));
}

bool ZTFolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return QFileDialog::eventFilter(watched, event);
    // The watched object is a viewport, and its parent is the view that can map the position to an
    // item.
    auto *widget = qobject_cast<QWidget *>(watched);
    auto *view = widget ? qobject_cast<QAbstractItemView *>(widget->parentWidget()) : nullptr;
    if (!view)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    QModelIndex index = view->indexAt(mouse->position().toPoint());
    if (!index.isValid() || !index.model())
        return false;
    const QAbstractItemModel *model = index.model();
    // filePath() needs an index of the file system model itself, so an index from a proxy is
    // mapped back first. One proxy layer is unwrapped.
    if (const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(model)) {
        index = proxy->mapToSource(index);
        model = proxy->sourceModel();
    }
    // Stays empty for a view on any other kind of model, and the double click is then left to that
    // view.
    QString entry;
    if (const auto *files = qobject_cast<const QFileSystemModel *>(model))
        entry = files->filePath(index);
    const QFileInfo info(entry);
    if (entry.isEmpty() || !info.isDir())
        return false;
    // An export folder is chosen instead of entered: returning true keeps the event from the view,
    // which would open the folder. The accept waits for the next event loop turn, so the dialog
    // does not close inside its own event filter. Other folders are entered as usual.
    if (matches_export_name(info.fileName())) {
        selectFile(info.absoluteFilePath());
        QTimer::singleShot(0, this, &ZTFolderDialog::validateAndAccept);
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

void ZTFolderDialog::validateAndAccept()
{
    accept();
}

// Every way of accepting (Open, Return in the name field, a double click) ends here.
void ZTFolderDialog::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    // ".." typed in the name field moves up a folder: the base dialog's own navigation.
    const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // Only the last path component is tested, so the export folder may lie anywhere.
    if ((edit && edit->text() == QLatin1String("..")) ||
        matches_export_name(QFileInfo(files.first()).fileName())) {
        QFileDialog::accept();
        return;
    }
    // On the heap: this dialog may go while the box waits for its answer.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, tr("Dossier invalide"),
                        tr("Seuls les dossiers d'exportation Orvane avec un identifiant valide "
                           "sont acceptés.\n\nExemple attendu : orvane_aaaa-bbbb-cccc-dddd"),
                        QMessageBox::Ok, this);
    dialog_answers::answer_now(box);
    // The box is a child of this dialog; if the dialog went meanwhile, the guard is null and the
    // delete does nothing. No member may be used after the wait.
    delete box;
}

QString ZTFolderDialog::selectFolderFromDialog(QWidget *parent)
{
    // On the heap: the parent may go while the operator chooses.
    QPointer<ZTFolderDialog> dialog = new ZTFolderDialog(parent);
    // The guard is tested after the wait, so a dialog destroyed with its parent counts as
    // cancelled.
    const bool accepted = dialog_answers::answer_now(dialog) == QDialog::Accepted && dialog;
    // Read before the delete, since the selection goes with the dialog.
    const QStringList files = accepted ? dialog->selectedFiles() : QStringList();
    delete dialog;
    if (!accepted)
        return QString();
    if (files.isEmpty())
        return QString();
    return QDir::fromNativeSeparators(QFileInfo(files.first()).absoluteFilePath());
}
