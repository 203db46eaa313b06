#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;

// The drive chooser of the device's recording import page: one mounted drive at a time as a
// file tree; the selected folders are expanded into the matching files found under them.
class UsbExplorerDialog : public QDialog
{
    Q_OBJECT

public:
    UsbExplorerDialog(const QStringList &filters, bool usbOnly, QWidget *parent = nullptr);

    int exec() override;

    QStringList selectedPaths() const { return m_selectedPaths; }
    QStringList foundFiles() const { return m_foundFiles; }
    QStringList drives() const { return m_drives; }
    QString currentRoot() const { return m_currentRoot; }
    QTreeView *tree_view() const { return m_view; }
    QFileSystemModel *file_model() const { return m_model; }
    QComboBox *drive_box() const { return m_driveBox; }
    QPushButton *select_button() const { return m_selectButton; }

    // Where the drive roots come from (the mounted volumes, unless a test sets its own).
    using DriveSource = std::function<QStringList(bool usbOnly)>;
    static void set_drive_source(DriveSource source);

    QStringList collectFiles(const QStringList &paths) const;

private slots:
    void onDriveChanged(int index);
    void onAcceptSelection();
    // A warning over the chooser; the program's end unwinds its loop first.
    void tell(const QString &title, const QString &text);

private:
    void scanDrives();
    void showRoot(const QString &root);

    QFileSystemModel *m_model = nullptr;
    QStringList m_drives;
    QString m_currentRoot;
    QStringList m_selectedPaths;
    QStringList m_foundFiles;
    QStringList m_filters;
    bool m_usbOnly = false;
    bool m_noDrive = false;
    QTreeView *m_view = nullptr;
    QComboBox *m_driveBox = nullptr;
    QPushButton *m_selectButton = nullptr;
};
