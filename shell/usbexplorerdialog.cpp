/*
 * Lets the operator pick files and folders on one drive and gives back the chosen paths together
 * with the matching files found under the chosen folders. The constructor scans the drives before
 * it fills the widgets, and an empty scan makes exec return Rejected without showing the dialog.
 * Choosing another drive re-roots the tree through showRoot, which also sets the root that a
 * selection is checked against. The select button leads to onAcceptSelection, which fills both
 * result lists before it accepts, so callers read them after an accepted run.
 */
#include "shell/usbexplorerdialog.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "platform/removable_drives.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// A function-local static is built on first use, so it is ready whatever the order in which other
// statics start. While it is empty, scanDrives asks the platform.
UsbExplorerDialog::DriveSource &drive_source()
{
    static UsbExplorerDialog::DriveSource source;
    return source;
}
} // namespace

void UsbExplorerDialog::set_drive_source(DriveSource source)
{
    // Takes effect for dialogs built afterwards, since the scan runs in the constructor. An empty
    // function brings back the mounted volumes.
    drive_source() = std::move(source);
}

UsbExplorerDialog::UsbExplorerDialog(const QStringList &filters, bool usbOnly, QWidget *parent)
    : QDialog(parent), m_filters(filters), m_usbOnly(usbOnly)
{
    setWindowTitle(QStringLiteral("Explorateur de disques"));
    resize(600, 400);

    m_model = new QFileSystemModel(this);
    m_view = new QTreeView(this);
    m_driveBox = new QComboBox(this);
    m_selectButton = new QPushButton(QStringLiteral("Sélectionner"), this);

    // May open a warning box parented to this half-built dialog, so it must not need the layout or
    // the connections made further down.
    scanDrives();

    for (const QString &drive : std::as_const(m_drives))
        m_driveBox->addItem(drive);
    // Connected after the items are added: the first addItem moves the index from -1 to 0 and
    // would call onDriveChanged before the view has its model. The first root is shown explicitly
    // at the end instead.
    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &UsbExplorerDialog::onDriveChanged);

    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    m_view->setModel(m_model);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Columns 1 to 3 are size, type and date; only the name column stays.
    for (int column = 1; column <= 3; ++column)
        m_view->hideColumn(column);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::All, QPalette::Highlight, QColor(QStringLiteral("#0078D7")));
    palette.setColor(QPalette::All, QPalette::HighlightedText, Qt::white);
    m_view->setPalette(palette);
    m_view->setStyleSheet(
        QStringLiteral("QTreeView::item:selected { background-color: #0078D7; color: white; }"
                       "QTreeView::item:hover { background-color: #CCE4F7; }"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->addButton(m_selectButton, QDialogButtonBox::AcceptRole);
    // Only a checked selection accepts; the box's own accepted signal stays unused.
    disconnect(m_selectButton, nullptr, buttons, nullptr);
    connect(m_selectButton, &QPushButton::clicked, this, &UsbExplorerDialog::onAcceptSelection);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_driveBox);
    layout->addWidget(m_view);
    layout->addWidget(buttons);

    if (!m_drives.isEmpty())
        showRoot(m_drives.constFirst());
}

void UsbExplorerDialog::scanDrives()
{
    m_drives.clear();
    m_drives =
        drive_source() ? drive_source()(m_usbOnly) : platform::removable_drive_roots(m_usbOnly);
    if (!m_drives.isEmpty())
        return;
    debug_log("[WARN] Usb explorer :: no drive found");
    // Read by exec, because a constructor has no way to report a cancelled run.
    m_noDrive = true;
    // Told before the chooser returns, which it does without showing.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Aucun disque détecté"),
                    m_usbOnly ? QStringLiteral("Aucune clé USB détectée.")
                              : QStringLiteral("Aucun disque monté détecté."),
                    QMessageBox::Ok, this);
    dialog_answers::answer_now(&box);
}

int UsbExplorerDialog::exec()
{
    // The scan found nothing: the caller sees a cancelled run and no window shows.
    if (m_noDrive) {
        // Keeps result() in agreement with the returned value.
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    // Counted, so that the program's end unwinds it before it closes the windows.
    return dialog_answers::answer_now(this);
}

void UsbExplorerDialog::showRoot(const QString &root)
{
    m_currentRoot = root;
    // setRootPath makes the model load and watch the folder, but does not move the view;
    // setRootIndex is what confines the tree to this drive.
    m_model->setRootPath(root);
    m_view->setRootIndex(m_model->index(root));
}

void UsbExplorerDialog::onDriveChanged(int index)
{
    // The combo box reports -1 when it has no current item.
    if (index < 0 || index >= m_drives.size())
        return;
    showRoot(m_drives.at(index));
}

void UsbExplorerDialog::tell(const QString &title, const QString &text)
{
    // On the heap: this dialog may go while the box waits for its answer.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    dialog_answers::answer_now(box);
    // If the dialog was destroyed during the wait, the box went with it as its child; the QPointer
    // is then null and the delete does nothing.
    delete box;
}

void UsbExplorerDialog::onAcceptSelection()
{
    // Cleaned in the same way as each selected path below, so that both sides of the comparison
    // have the same form.
    const QString root = QDir::cleanPath(QDir(m_currentRoot).absolutePath());
    QSet<QString> distinct;
    const QModelIndexList indexes = m_view->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : indexes) {
        // A selected row yields one index per column, hidden ones included: two rows give eight
        // indexes, of which the two in column 0 are kept.
        if (!index.isValid() || index.column() != 0)
            continue;
        const QString path = QDir::cleanPath(m_model->filePath(index));
        // One path off the drive refuses the whole selection; the dialog stays open and the
        // earlier results are untouched.
        if (!platform::path_within_root(path, root)) {
            tell(QStringLiteral("Sélection invalide"),
                 QStringLiteral("Tous les éléments doivent être sur le lecteur sélectionné."));
            return;
        }
        distinct.insert(path);
    }
    if (distinct.isEmpty()) {
        tell(QStringLiteral("Aucune sélection"),
             QStringLiteral("Veuillez sélectionner au moins un fichier ou dossier."));
        return;
    }
    // A QSet has no fixed order, so the paths do not follow the order shown in the tree.
    m_selectedPaths = QStringList(distinct.cbegin(), distinct.cend());
    m_foundFiles = collectFiles(m_selectedPaths);
    accept();
}

QStringList UsbExplorerDialog::collectFiles(const QStringList &paths) const
{
    QStringList files;
    // No pattern would make the iterator list every file: then nothing is found.
    if (m_filters.isEmpty())
        return files;
    for (const QString &path : paths) {
        // A file selected directly is reported by selectedPaths alone; only folders add to the
        // found files.
        if (!QFileInfo(path).isDir())
            continue;
        // The walk goes down through all subfolders and leaves out symbolic links. It runs on the
        // calling thread, so a large drive delays the accept.
        QDirIterator it(path, m_filters, QDir::Files | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    return files;
}
