/*
 * Checks how mounted volumes are sorted into kinds, how a list of accepted types becomes name
 * patterns, and how the drive dialog accepts or refuses a selection. The classification tests use
 * made-up mount entries and a small sysfs tree in a temporary folder, so the drives of the machine
 * play no part. The dialog tests set the list of drives through a static hook before they
 * construct the dialog, and cleanup() takes it away again. A test that expects a message box arms
 * the click before the call that opens the box.
 */
#include "platform/removable_drives.h"
#include "shell/usbexplorerdialog.h"
#include "shell/webpage.h"
#include "tests/shell/shell_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

// Static, so it is constructed before main() creates the application.
static shell_test::Environment environment;

// The data tables store their cells through the meta-type system, so the enum must be declared to
// it before it can be a column type.
Q_DECLARE_METATYPE(platform::VolumeKind)

namespace {

// QFile does not create missing folders, so they are made first; if that fails, the open fails too
// and the result is false.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// WriteOnly truncates, so writing the same path again replaces the text. fake_sysfs() depends on
// this, as it rebuilds its tree for each data row.
bool write_text(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Selects path in the dialog's tree (the model loads it on demand).
void select_path(UsbExplorerDialog &dialog, const QString &path)
{
    // A timeout in the wait below marks the test as failed but returns only from this helper, not
    // from the test that called it.
    QFileSystemModel *model = dialog.file_model();
    QModelIndex index = model->index(path);
    QTRY_VERIFY_WITH_TIMEOUT(index.isValid(), 5000);
    // Select without a clear flag adds to the selection, so rows selected earlier stay; Rows
    // extends it over every column of the row.
    dialog.tree_view()->selectionModel()->select(index, QItemSelectionModel::Select |
                                                            QItemSelectionModel::Rows);
}

} // namespace

class UsbExplorerTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void classifiesVolumes_data();
    void classifiesVolumes();
    void offersDrivesByKind_data();
    void offersDrivesByKind();
    void pathWithinRootByWholeComponents_data();
    void pathWithinRootByWholeComponents();
    void uploadPatternsAndFilter_data();
    void uploadPatternsAndFilter();
    void noDriveWarnsAndCancels_data();
    void noDriveWarnsAndCancels();
    void selectionOnAnotherDriveIsRefused();
    void emptySelectionIsRefused();
    void folderSelectionFindsMatchingFiles_data();
    void folderSelectionFindsMatchingFiles();

private:
    // Returns the root of the made-up tree, to be passed where the platform functions take the
    // sysfs path.
    QString fake_sysfs();
    // Lives as long as the test object, so files made by one test are still there in the next.
    // Tests that need drives therefore use different subfolders.
    QTemporaryDir m_dir;
};

// Runs after each data row too, even when a check failed. The source is static and would otherwise
// still supply its folders to the next dialog.
void UsbExplorerTest::cleanup()
{
    UsbExplorerDialog::set_drive_source(nullptr);
}

// Two disks with one partition each: sdb says it is removable, sda says it is not. The flag
// belongs to the disk, so a lookup for sdb1 has to go up to sdb. Disks sdc and sdd are left out on
// purpose of the tree, and rows that name them can be decided only by mount point or file system.
QString UsbExplorerTest::fake_sysfs()
{
    const QString sys = m_dir.path() + QStringLiteral("/sys");
    write_text(sys + QStringLiteral("/block/sdb/removable"), "1\n");
    QDir().mkpath(sys + QStringLiteral("/block/sdb/sdb1"));
    write_text(sys + QStringLiteral("/block/sda/removable"), "0\n");
    QDir().mkpath(sys + QStringLiteral("/block/sda/sda1"));
    return sys;
}

void UsbExplorerTest::classifiesVolumes_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("fs");
    QTest::addColumn<platform::VolumeKind>("kind");
    using K = platform::VolumeKind;
    // /mnt/key says nothing about the medium, so only the flag of sdb, reached from sdb1, can give
    // Removable.
    QTest::newRow("usb key by sysfs") << "/mnt/key"
                                      << "/dev/sdb1"
                                      << "vfat" << K::Removable;
    QTest::newRow("fixed disk") << "/"
                                << "/dev/sda1"
                                << "ext4" << K::Local;
    // No sdc exists in the fake tree, so the mount point alone must make this volume removable.
    QTest::newRow("under /run/media") << "/run/media/op/KEY"
                                      << "/dev/sdc1"
                                      << "exfat" << K::Removable;
    QTest::newRow("under /media") << "/media/usb"
                                  << "/dev/sdd1"
                                  << "vfat" << K::Removable;
    // The device is a host and a share rather than a /dev path, so there is no disk to look up.
    QTest::newRow("network share") << "/mnt/nas"
                                   << "nas:/share"
                                   << "nfs4" << K::Network;
    QTest::newRow("smb share") << "/mnt/smb"
                               << "//nas/share"
                               << "cifs" << K::Network;
    QTest::newRow("memory") << "/run/user/0"
                            << "tmpfs"
                            << "tmpfs" << K::Excluded;
    // The mount point is under /media, as in the removable row above, yet the volume is excluded:
    // the exclusion has to win over the mount point rule.
    QTest::newRow("optical") << "/media/cdrom"
                             << "/dev/sr0"
                             << "iso9660" << K::Excluded;
    QTest::newRow("pseudo") << "/proc"
                            << "proc"
                            << "proc" << K::Excluded;
}

void UsbExplorerTest::classifiesVolumes()
{
    QFETCH(QString, root);
    QFETCH(QString, device);
    QFETCH(QString, fs);
    QFETCH(platform::VolumeKind, kind);
    QCOMPARE(platform::classify_volume({root, device, fs}, fake_sysfs()), kind);
}

void UsbExplorerTest::offersDrivesByKind_data()
{
    QTest::addColumn<bool>("usbOnly");
    QTest::addColumn<QStringList>("roots");
    // The order counts, since the whole lists are compared.
    QTest::newRow("usb only") << true << QStringList{"/mnt/key", "/run/media/op/KEY"};
    // Adds the fixed disk and the network share. /proc, the optical disc and /dev/shm appear in
    // neither row, because excluded volumes are not offered whatever the flag.
    QTest::newRow("all kinds") << false
                               << QStringList{"/", "/mnt/key", "/mnt/nas", "/run/media/op/KEY"};
}

void UsbExplorerTest::offersDrivesByKind()
{
    QFETCH(bool, usbOnly);
    QFETCH(QStringList, roots);
    const QList<platform::MountedVolume> volumes = {{"/", "/dev/sda1", "ext4"},
                                                    {"/proc", "proc", "proc"},
                                                    {"/mnt/key", "/dev/sdb1", "vfat"},
                                                    {"/media/cdrom", "/dev/sr0", "iso9660"},
                                                    {"/mnt/nas", "nas:/share", "nfs4"},
                                                    {"/dev/shm", "tmpfs", "tmpfs"},
                                                    {"/run/media/op/KEY", "/dev/sdc1", "exfat"}};
    QCOMPARE(platform::drive_roots(volumes, usbOnly, fake_sysfs()), roots);
}

void UsbExplorerTest::pathWithinRootByWholeComponents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("within");
    QTest::newRow("file under root") << "/media/usb/a.ztvideo"
                                     << "/media/usb" << true;
    // The root counts as inside itself, and its trailing slash must not matter.
    QTest::newRow("root itself") << "/media/usb"
                                 << "/media/usb/" << true;
    // As plain text /media/usb2/a begins with /media/usb, so a bare prefix test would wrongly say
    // yes.
    QTest::newRow("sibling with longer name") << "/media/usb2/a"
                                              << "/media/usb" << false;
    QTest::newRow("other case") << "/media/USB/a"
                                << "/media/usb" << false;
    // The path has to be resolved first: it means /media/other/a, although its text begins with
    // the root.
    QTest::newRow("dot-dot escape") << "/media/usb/../other/a"
                                    << "/media/usb" << false;
    // This root already ends in a slash; adding another before comparing would look for "//" and
    // miss /home/a.
    QTest::newRow("filesystem root") << "/home/a"
                                     << "/" << true;
}

void UsbExplorerTest::pathWithinRootByWholeComponents()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, within);
    QCOMPARE(platform::path_within_root(path, root), within);
}

void UsbExplorerTest::uploadPatternsAndFilter_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("filter");
    // One type may give several patterns: image/jpeg yields both *.jpg and *.jpeg, and the order
    // of the types is kept.
    QTest::newRow("jpeg and png") << QStringList{"image/jpeg", "image/png"}
                                  << QStringList{"*.jpg", "*.jpeg", "*.png"}
                                  << "Fichiers acceptés (*.jpg *.jpeg *.png)";
    // A type without a known extension gives no pattern, and the filter then falls back to all
    // files instead of showing an empty list.
    QTest::newRow("unknown mime") << QStringList{"video/mp4"} << QStringList{}
                                  << "Tous les fichiers (*)";
    // An entry that is already an extension only gets a star in front.
    QTest::newRow("extension") << QStringList{".ztvideo"} << QStringList{"*.ztvideo"}
                               << "Fichiers acceptés (*.ztvideo)";
    QTest::newRow("gif bmp pdf") << QStringList{"image/gif", "image/bmp", "application/pdf"}
                                 << QStringList{"*.gif", "*.bmp", "*.pdf"}
                                 << "Fichiers acceptés (*.gif *.bmp *.pdf)";
    QTest::newRow("nothing") << QStringList{} << QStringList{} << "Tous les fichiers (*)";
}

void UsbExplorerTest::uploadPatternsAndFilter()
{
    QFETCH(QStringList, types);
    QFETCH(QStringList, patterns);
    QFETCH(QString, filter);
    QCOMPARE(WebPage::patterns_for(types), patterns);
    QCOMPARE(WebPage::name_filter_for(types), filter);
}

void UsbExplorerTest::noDriveWarnsAndCancels_data()
{
    QTest::addColumn<bool>("usbOnly");
    QTest::addColumn<QString>("text");
    QTest::newRow("usb only") << true << "Aucune clé USB détectée.";
    QTest::newRow("any drive") << false << "Aucun disque monté détecté.";
}

void UsbExplorerTest::noDriveWarnsAndCancels()
{
    QFETCH(bool, usbOnly);
    QFETCH(QString, text);
    // The flag is ignored, so both rows find no drive and differ only in the text of the warning.
    UsbExplorerDialog::set_drive_source([](bool) { return QStringList(); });
    shell_test::BoxAnswer answer;
    // Must come before the dialog is constructed, because the constructor itself opens the
    // warning; answer.seen is checked before exec() is called.
    shell_test::click_box_button(QStringLiteral("&OK"), &answer);
    UsbExplorerDialog dialog({QStringLiteral("*.ztvideo")}, usbOnly, nullptr);
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("Aucun disque détecté"));
    QCOMPARE(answer.text, text);
    // The dialog was cancelled during construction, so exec() must return at once. If it waited
    // for the user, the test would hang here.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.selectedPaths().isEmpty());
}

void UsbExplorerTest::selectionOnAnotherDriveIsRefused()
{
    const QString usb = m_dir.path() + QStringLiteral("/media/usb");
    // The name extends that of the first drive, so a comparison by text prefix would take
    // b.ztvideo for a file of the first drive.
    const QString usb2 = m_dir.path() + QStringLiteral("/media/usb2");
    QVERIFY(touch(usb + QStringLiteral("/a.ztvideo")));
    QVERIFY(touch(usb2 + QStringLiteral("/b.ztvideo")));
    UsbExplorerDialog::set_drive_source([usb, usb2](bool) { return QStringList{usb, usb2}; });
    UsbExplorerDialog dialog({QStringLiteral("*.ztvideo")}, true, nullptr);
    QCOMPARE(dialog.drive_box()->count(), 2);
    // The second drive is made current first so that its file can be selected there.
    dialog.drive_box()->setCurrentIndex(1);
    select_path(dialog, usb2 + QStringLiteral("/b.ztvideo"));
    dialog.drive_box()->setCurrentIndex(0); // the selection stays when the drive changes
    QCOMPARE(dialog.currentRoot(), usb);

    shell_test::BoxAnswer answer;
    shell_test::click_box_button(QStringLiteral("&OK"), &answer);
    dialog.select_button()->click();
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("Sélection invalide"));
    QCOMPARE(answer.text,
             QStringLiteral("Tous les éléments doivent être sur le lecteur sélectionné."));
    // A refusal must leave nothing behind: the dialog is not accepted and no path is handed out.
    QVERIFY(dialog.result() != QDialog::Accepted);
    QVERIFY(dialog.selectedPaths().isEmpty());
}

void UsbExplorerTest::emptySelectionIsRefused()
{
    const QString usb = m_dir.path() + QStringLiteral("/empty/usb");
    QVERIFY(QDir().mkpath(usb));
    // One drive is offered, so the refusal comes from the missing selection and not from a missing
    // drive.
    UsbExplorerDialog::set_drive_source([usb](bool) { return QStringList{usb}; });
    UsbExplorerDialog dialog({QStringLiteral("*.ztvideo")}, false, nullptr);
    shell_test::BoxAnswer answer;
    shell_test::click_box_button(QStringLiteral("&OK"), &answer);
    dialog.select_button()->click();
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("Aucune sélection"));
    QCOMPARE(answer.text, QStringLiteral("Veuillez sélectionner au moins un fichier ou dossier."));
    QVERIFY(dialog.result() != QDialog::Accepted);
}

// The expected paths are relative to the selected folder, and sub/b.ztvideo shows that the search
// goes into subfolders.
void UsbExplorerTest::folderSelectionFindsMatchingFiles_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("ztvideo files")
        << QStringList{"*.ztvideo"} << QStringList{"a.ztvideo", "sub/b.ztvideo"};
    // No pattern must not turn into every file of the folder.
    QTest::newRow("no pattern") << QStringList{} << QStringList{};
}

void UsbExplorerTest::folderSelectionFindsMatchingFiles()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, found);
    const QString usb = m_dir.path() + QStringLiteral("/found/usb");
    const QString folder = usb + QStringLiteral("/day");
    QVERIFY(touch(folder + QStringLiteral("/a.ztvideo")));
    QVERIFY(touch(folder + QStringLiteral("/sub/b.ztvideo")));
    // Matches neither row's patterns and must not be found.
    QVERIFY(touch(folder + QStringLiteral("/c.txt")));
    UsbExplorerDialog::set_drive_source([usb](bool) { return QStringList{usb}; });
    UsbExplorerDialog dialog(patterns, true, nullptr);
    select_path(dialog, folder);
    dialog.select_button()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The selection is reported as made, here the folder itself; the files inside it come
    // separately from foundFiles(). This holds without patterns too, where the dialog is accepted
    // with nothing found.
    QCOMPARE(dialog.selectedPaths(), QStringList{folder});
    QStringList relative;
    for (const QString &path : dialog.foundFiles())
        relative << QDir(folder).relativeFilePath(path);
    // Sorted so that the order in which the folders are walked does not matter.
    relative.sort();
    QCOMPARE(relative, found);
}

QTEST_MAIN(UsbExplorerTest)
#include "tst_usbexplorer.moc"
