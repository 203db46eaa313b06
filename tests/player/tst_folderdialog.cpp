/*
 * Tests the export folder chooser, its sidebar routines and the sidebar's row delegate against
 * folders made in a temporary directory. The setup builds the candidate folders, three mount
 * points and a small sysfs-like tree, then installs a drive source that the dialogs built
 * afterwards list in their sidebar. Some tests only inspect a dialog or call the sidebar functions
 * directly; others open it and act through its name field, Open button or file view. A refusal box
 * or the static chooser call blocks its caller, so a polling timer has to be running before the
 * step that blocks.
 */
#include "platform/removable_drives.h"
#include "player/ztfolderdialog.h"
#include "shell/homesidebardelegate.h"
#include "tests/support/widget_suite.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// The lookup goes by the object name that Qt gives this field in its own widget dialog. A native
// dialog has no such child, so the result would be null there.
QLineEdit *name_edit(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

QListView *file_list(QFileDialog *dialog)
{
    return dialog->findChild<QListView *>(QStringLiteral("listView"));
}

// The file view the dialog shows (detail or list).
QAbstractItemView *file_view(QFileDialog *dialog)
{
    // Qt's dialog holds both a detail view and a list view, with one of them on show. Visibility
    // decides, so call this once the dialog is up; before that the list is returned.
    auto *tree = dialog->findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    if (tree && tree->isVisible())
        return tree;
    return file_list(dialog);
}

// A press and release, then the double click, as the window system delivers them (QTest's own
// double click does not reach the dialog's views here).
void double_click(QWidget *viewport, const QPoint &at)
{
    // The order matters: a view notes the pressed row on the first press and compares it when the
    // double click comes. The final release leaves no button held down for the next event.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent press(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
}

// The folder dialog that is up, when there is one.
ZTFolderDialog *shown_dialog()
{
    // Top-level widgets include hidden ones, so the visibility test keeps a dialog that is built
    // but not shown from being taken.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<ZTFolderDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs act once on the folder dialog as soon as one is up.
void when_dialog_shows(QObject *context, std::function<void(ZTFolderDialog *)> act)
{
    // Start this before the call that blocks: the dialog's own event loop is what lets the timer
    // fire. The context owns the timer, which goes on polling until a dialog appears.
    auto *poll = new QTimer(context);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act]() {
        if (ZTFolderDialog *dialog = shown_dialog()) {
            // Stopped before act runs, because act may click a button that starts another event
            // loop, where a live timer would call act again. Deletion is deferred since this code
            // runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start();
}

QPushButton *open_button(QFileDialog *dialog)
{
    auto *box = dialog->findChild<QDialogButtonBox *>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// The modal message box above the dialog, when one is up.
QMessageBox *message_box()
{
    // The active modal widget may be the folder dialog itself; the cast then gives null, so
    // callers can poll without closing the wrong window.
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

// Exposes the delegate's style option for a row.
class ProbeDelegate : public HomeSidebarDelegate
{
public:
    using HomeSidebarDelegate::HomeSidebarDelegate;
    // initStyleOption is protected, so a subclass is needed to read the icon the delegate picks
    // without painting a row.
    QStyleOptionViewItem option_for(const QModelIndex &index) const
    {
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option;
    }
};

} // namespace

class TestFolderDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Root of the device tree handed to drive_roots in place of the system's own, so the result
    // does not depend on the disks of the machine running the test.
    QTemporaryDir m_sys;
    QStringList m_mounts;

    void write(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Types a name in the dialog's name field and presses its Open button; answers a refusal
    // box with OK and reports whether one came up.
    bool type_and_open(ZTFolderDialog &dialog, const QString &name, bool byReturn = false)
    {
        bool refused = false;
        // Pressing Open on a refused name does not return until the box is closed, so the answer
        // has to come from a timer that fires inside the box's loop.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&refused]() {
            if (QMessageBox *box = message_box()) {
                // Both the title and the start of the text must match for a refusal. Another
                // message box is still closed with OK, so the test goes on, but it leaves the
                // result false.
                refused = box->windowTitle() == QLatin1String("Dossier invalide") &&
                          box->text().startsWith(
                              QStringLiteral("Seuls les dossiers d'exportation Orvane"));
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        // Text already in the field would otherwise be joined to the typed name and change what is
        // checked.
        name_edit(&dialog)->clear();
        QTest::keyClicks(name_edit(&dialog), name);
        if (byReturn)
            QTest::keyClick(name_edit(&dialog), Qt::Key_Return);
        else
            open_button(&dialog)->click();
        // The box runs its own loop inside the click; give the accept a turn.
        QCoreApplication::processEvents();
        answer.stop();
        return refused;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_sys.isValid());
        // Two names have the right form, in lower and upper case. The others break it in one way:
        // a last group of three digits, underscores between the groups, a "g" that is not a hex
        // digit, or no prefix at all. mkpath also succeeds on an existing folder, so a file system
        // that ignores case passes too.
        for (const QString &name :
             {QStringLiteral("orvane_0a1b-2c3d-4e5f-6a7b"), QStringLiteral("ORVANE_0A1B-2C3D-4E5F-6A7B"),
              QStringLiteral("orvane_0a1b-2c3d-4e5f-6a7"), QStringLiteral("orvane_0a1b_2c3d_4e5f_6a7b"),
              QStringLiteral("orvane_0a1g-2c3d-4e5f-6a7b"), QStringLiteral("exports")})
            QVERIFY(QDir(m_dir.path()).mkpath(name));
        // Three mounts: a USB stick, a local disk and a RAM disk that is left out.
        for (const QString &mount : {QStringLiteral("usb"), QStringLiteral("disk"),
                                     QStringLiteral("ram")}) {
            QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("mnt/") + mount));
            // The order is relied on by index later: 0 is the stick, 1 the disk and 2 the RAM
            // disk.
            m_mounts.append(m_dir.filePath(QStringLiteral("mnt/") + mount));
        }
        // The removable flag belongs to the whole disk, while the mount names the partition sdb1,
        // so the partition's entry lies below sdb. sda2 has no entry of its own here, yet its
        // mount is still expected in the sidebar.
        write(m_sys.filePath(QStringLiteral("block/sdb/removable")), "1\n");
        write(m_sys.filePath(QStringLiteral("block/sdb/sdb1/partition")), "1\n");
        write(m_sys.filePath(QStringLiteral("block/sda/removable")), "0\n");
        // Local copies let the lambda hold its own values instead of a pointer to this test
        // object.
        const QString sys = m_sys.path();
        const QStringList mounts = m_mounts;
        ZTFolderDialog::set_drive_roots_source([sys, mounts]() {
            const QList<platform::MountedVolume> volumes = {
                {mounts[0], QStringLiteral("/dev/sdb1"), QStringLiteral("vfat")},
                {mounts[1], QStringLiteral("/dev/sda2"), QStringLiteral("ext4")},
                {mounts[2], QStringLiteral("tmpfs"), QStringLiteral("tmpfs")},
                // Listed twice: shown once.
                {mounts[0], QStringLiteral("/dev/sdb1"), QStringLiteral("vfat")},
            };
            return platform::drive_roots(volumes, false, sys);
        });
    }
    // The source is static and outlives each dialog, so it is cleared once the tests are done.
    void cleanupTestCase() { ZTFolderDialog::set_drive_roots_source({}); }

    void buildsTheWidgetDialog()
    {
        ZTFolderDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choisir un dossier"));
        QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.testOption(QFileDialog::ShowDirsOnly));
        // Both sides go through QDir, so a trailing slash or a different spelling of the home path
        // does not fail the comparison.
        QCOMPARE(QDir(dialog.directory()).absolutePath(), QDir(QDir::homePath()).absolutePath());
        QVERIFY(name_edit(&dialog));
        QVERIFY(file_list(&dialog));
        QVERIFY(open_button(&dialog));
    }

    // Ready volumes in mount order, then the home folder, each once; the home row has the
    // home icon.
    void sidebarListsVolumesThenHome()
    {
        ZTFolderDialog dialog;
        // Four volumes go in and two come out: the tmpfs mount is dropped and the second listing
        // of the stick is merged with the first. Home follows as row 2.
        const QList<QUrl> expected = {QUrl::fromLocalFile(m_mounts[0]),
                                      QUrl::fromLocalFile(m_mounts[1]),
                                      QUrl::fromLocalFile(QDir::homePath())};
        QCOMPARE(dialog.sidebarUrls(), expected);
        QAbstractItemView *sidebar = findSidebarView(&dialog, dialog.sidebarUrls());
        QVERIFY(sidebar);
        // The file list is a QListView as well, so the search must tell the two apart.
        QVERIFY(sidebar != file_list(&dialog));
        QCOMPARE(sidebar->model()->rowCount(), 3);
        QCOMPARE(sidebarRowPath(sidebar->model()->index(2, 0)), QDir::homePath());
        QVERIFY(qobject_cast<HomeSidebarDelegate *>(sidebar->itemDelegate()));
        QCOMPARE(sidebar->iconSize(), QSize(18, 18));
    }

    void sidebarRoutines()
    {
        QList<QUrl> urls;
        // Four calls leave one URL. The second path, ending in "disk/../disk/", cleans to the same
        // folder as the first, the empty path is ignored and the last folder does not exist.
        appendSidebarUrl(urls, m_mounts[1]);
        appendSidebarUrl(urls, m_mounts[1] + QStringLiteral("/../disk/"));
        appendSidebarUrl(urls, QString());
        appendSidebarUrl(urls, m_dir.filePath(QStringLiteral("missing")));
        QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(m_mounts[1])});

        // A home folder that is also a drive root is listed once.
        QCOMPARE(populateSidebar({QDir::homePath(), m_mounts[0], QStringLiteral("/nowhere/x")}),
                 (QList<QUrl>{QUrl::fromLocalFile(QDir::homePath()),
                              QUrl::fromLocalFile(m_mounts[0])}));

        // The sidebar test: rows equal to the URLs, one of them home in another letter case.
        QListView view;
        QStandardItemModel model;
        const QString home = QDir(QDir::homePath()).absolutePath();
        auto *other = new QStandardItem(QStringLiteral("usb"));
        other->setData(QUrl::fromLocalFile(m_mounts[0]), Qt::UserRole);
        auto *homeRow = new QStandardItem(QStringLiteral("home"));
        // The stored path is in capitals while the test passes home as it is, so the match must
        // ignore letter case.
        homeRow->setData(QUrl::fromLocalFile(home.toUpper()), Qt::UserRole);
        auto *tipRow = new QStandardItem(QStringLiteral("tip"));
        tipRow->setData(home, Qt::ToolTipRole);
        model.appendRow(other);
        model.appendRow(homeRow);
        view.setModel(&model);
        // The URLs are empty on purpose: two of them match a view of two rows whatever the rows
        // hold, and a single one does not.
        const QList<QUrl> two = {QUrl(), QUrl()};
        QVERIFY(isSidebarListView(&view, two, home));
        QVERIFY(!isSidebarListView(&view, {QUrl()}, home));
        QVERIFY(!isSidebarListView(nullptr, two, home));
        // This is the object name of the dialog's file list. It rules the view out even though its
        // rows would pass.
        view.setObjectName(QStringLiteral("listView"));
        QVERIFY(!isSidebarListView(&view, two, home));
        view.setObjectName(QString());
        // One row is left and home is gone. The model owned the removed item and deletes it, so
        // homeRow must not be used after this.
        model.removeRow(1);
        QVERIFY(!isSidebarListView(&view, two, home));
        // This row holds the home path in its tooltip alone, with no URL, and still counts as the
        // home row.
        model.appendRow(tipRow);
        QVERIFY(isSidebarListView(&view, two, home));

        // The home row's own icon is replaced, another row keeps its own or gets a folder.
        ProbeDelegate delegate(&view);
        QPixmap red(16, 16);
        red.fill(Qt::red);
        // Icons cannot be compared directly, so both are drawn at the same size and compared as
        // images.
        auto picture = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        const QIcon homeIcon = QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon);
        const QIcon folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        // Row 0 is the stick and row 1 is now the tooltip row for home. Both start red, so a
        // replaced icon can be told from a kept one.
        model.item(0)->setIcon(QIcon(red));
        model.item(1)->setIcon(QIcon(red));
        QCOMPARE(picture(delegate.option_for(model.index(0, 0)).icon), red.toImage());
        QCOMPARE(picture(delegate.option_for(model.index(1, 0)).icon), picture(homeIcon));
        model.item(0)->setIcon(QIcon());
        QCOMPARE(picture(delegate.option_for(model.index(0, 0)).icon), picture(folderIcon));
    }

    void acceptsOnlyExportFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("byReturn");
        const QList<QPair<const char *, bool>> names = {
            {"orvane_0a1b-2c3d-4e5f-6a7b", true},  {"ORVANE_0A1B-2C3D-4E5F-6A7B", true},
            {"orvane_0a1b-2c3d-4e5f-6a7", false},  {"orvane_0a1b_2c3d_4e5f_6a7b", false},
            {"orvane_0a1g-2c3d-4e5f-6a7b", false}, {"exports", false}};
        // Every way of accepting passes the same check: the Open button and Return.
        for (bool byReturn : {false, true}) {
            // Six names by two ways of accepting give twelve rows, with labels such as "exports by
            // Return".
            for (const auto &[name, accepted] : names)
                QTest::addRow("%s by %s", name, byReturn ? "Return" : "Open")
                    << QString::fromLatin1(name) << accepted << byReturn;
        }
    }
    void acceptsOnlyExportFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(bool, byReturn);
        ZTFolderDialog dialog;
        // A bare typed name is resolved against this directory, where initTestCase made the
        // folders.
        dialog.setDirectory(m_dir.path());
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy accepts(&dialog, &QDialog::accepted);
        const bool refused = type_and_open(dialog, name, byReturn);
        // For "orvane_0a1g-2c3d-4e5f-6a7b" the box comes up, accepted is not emitted and the
        // dialog stays visible; for a good name all three are reversed.
        QCOMPARE(refused, !accepted);
        QCOMPARE(accepts.size(), accepted ? 1 : 0);
        // A refused folder leaves the dialog open, for another try.
        QCOMPARE(dialog.isVisible(), !accepted);
        if (accepted)
            QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).fileName(), name);
    }

    void doubleClickAcceptsAnExportFolderAndOpensAnyOther()
    {
        ZTFolderDialog dialog;
        dialog.setDirectory(m_dir.path());
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QAbstractItemView *list = file_view(&dialog);
        QVERIFY(list->isVisible());
        // The root index is read at each call, so the same lambda searches the new folder after
        // the dialog has changed directory.
        auto row_of = [list](const QString &name) {
            QAbstractItemModel *model = list->model();
            const QModelIndex parent = list->rootIndex();
            for (int r = 0; r < model->rowCount(parent); ++r)
                if (model->index(r, 0, parent).data().toString() == name)
                    return model->index(r, 0, parent);
            return QModelIndex();
        };
        // Qt's file model reads folders in the background, so the rows arrive some time after the
        // dialog is shown.
        QTRY_VERIFY_WITH_TIMEOUT(row_of(QStringLiteral("exports")).isValid(), 5000);

        // Any other folder opens as usual.
        const QModelIndex exports = row_of(QStringLiteral("exports"));
        // A row outside the viewport has a rectangle the click could not hit, so it is scrolled
        // into view first.
        list->scrollTo(exports);
        double_click(list->viewport(), list->visualRect(exports).center());
        QTRY_COMPARE_WITH_TIMEOUT(QDir(dialog.directory()).absolutePath(),
                                  m_dir.filePath(QStringLiteral("exports")), 5000);
        QVERIFY(dialog.isVisible());

        dialog.setDirectory(m_dir.path());
        const QString name = QStringLiteral("orvane_0a1b-2c3d-4e5f-6a7b");
        QTRY_VERIFY_WITH_TIMEOUT(row_of(name).isValid(), 5000);
        QSignalSpy accepts(&dialog, &QDialog::accepted);
        // Looked up again after the directory change, since an index taken earlier may no longer
        // be valid.
        const QModelIndex target = row_of(name);
        list->scrollTo(target);
        double_click(list->viewport(), list->visualRect(target).center());
        QTRY_COMPARE_WITH_TIMEOUT(accepts.size(), 1, 5000);
        QCOMPARE(dialog.selectedFiles().value(0), m_dir.filePath(name));
    }

    void selectFolderReturnsThePathOrNothing()
    {
        // Cancelled.
        when_dialog_shows(this, [](ZTFolderDialog *dialog) { dialog->reject(); });
        QCOMPARE(ZTFolderDialog::selectFolderFromDialog(), QString());

        // Chosen by name.
        const QString target = m_dir.filePath(QStringLiteral("orvane_0a1b-2c3d-4e5f-6a7b"));
        when_dialog_shows(this, [target](ZTFolderDialog *dialog) {
            // The full path is entered, so the result does not depend on the folder the dialog
            // starts in.
            name_edit(dialog)->setText(target);
            open_button(dialog)->click();
        });
        QCOMPARE(ZTFolderDialog::selectFolderFromDialog(), target);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TestFolderDialog>(argc, argv);
}
#include "tst_folderdialog.moc"
