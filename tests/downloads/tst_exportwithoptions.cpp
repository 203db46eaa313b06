// The export-with-options dialog offscreen with loaders installed by the test: empty, slow and
// mixed package lists, grouping, order and preselection, the two refusals, the choice returned,
// the remembered folder and geometry, and the naming and grouping rules as tables.

#include "downloads/exportwithoptionsdialog.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/widget_suite.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using Option = ExportWithOptionsDialog::SelectedDownload;

namespace {

// Upper bound for the polled waits below. A QTRY wait ends as soon as its condition holds, so the
// ten seconds are spent only when a test fails.
constexpr int kTimeoutMs = 10000;

Option option(const QString &name, const QString &arch, const QString &url = QString(),
              const QString &os = QString())
{
    return Option{url.isEmpty() ? QUrl(QStringLiteral("https://store.test/") + name) : QUrl(url),
                  name, arch, QStringLiteral("ab12"), os};
}

// A package row is known by its dynamic property "isDownload"; a check box without it yields an
// invalid QVariant, which reads as false. Rows come in the order findChildren meets them in the
// object tree, and both the list comparisons and the at(i) lookups below depend on that order.
QList<QCheckBox *> package_rows(const ExportWithOptionsDialog &dialog)
{
    QList<QCheckBox *> rows;
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
        if (box->property("isDownload").toBool())
            rows << box;
    return rows;
}

QStringList row_texts(const ExportWithOptionsDialog &dialog)
{
    QStringList texts;
    for (QCheckBox *row : package_rows(dialog))
        texts << row->text();
    return texts;
}

// Gives file names rather than row texts, because different packages can share a text: four rows
// of the ordering test read "VIEWER 2.0.0".
QStringList ticked(const ExportWithOptionsDialog &dialog)
{
    QStringList names;
    for (QCheckBox *row : package_rows(dialog))
        if (row->isChecked())
            names << row->property("name").toString();
    return names;
}

// Found by exclusion: the first check box not marked as a package. Another plain check box placed
// ahead of it in the dialog would be returned instead. Callers use the pointer unchecked.
QCheckBox *integrate_box(const ExportWithOptionsDialog &dialog)
{
    for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
        if (!box->property("isDownload").toBool())
            return box;
    return nullptr;
}

// Looks the button up by its standard role, since its text is replaced by "Choisir ce dossier".
// This needs the dialog to embed Qt's own widget chooser, whose button box is an ordinary child;
// neither lookup is checked for null.
QPushButton *choose_button(const ExportWithOptionsDialog &dialog)
{
    auto *box = dialog.findChild<QFileDialog *>()->findChild<QDialogButtonBox *>();
    return box->button(QDialogButtonBox::Open);
}

// Selects a folder in the embedded chooser and presses its button.
void choose(ExportWithOptionsDialog &dialog, const QString &folder)
{
    auto *chooser = dialog.findChild<QFileDialog *>();
    // With nothing typed, the chooser's answer is the folder it shows.
    chooser->setDirectory(folder);
    // The button stays disabled until the package list is in, and click() on a disabled button
    // does nothing, so the wait has to come first.
    QTRY_VERIFY_WITH_TIMEOUT(choose_button(dialog)->isEnabled(), kTimeoutMs);
    choose_button(dialog)->click();
}

} // namespace

// Runs the dialog against loaders that return at once or block on a semaphore, and reads the
// result from its child widgets, exportChoice() and QSettings. A loader is installed before
// show(), and the load ends later through the event loop, so checks made straight after show() see
// the loading state and later ones poll or wait for optionsBecameReady. The remembered folder and
// geometry are the state shared between dialogs, which is why init() wipes the settings. The three
// table tests call the static naming and grouping rules without any dialog.
class TestExportWithOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void displayNames_data();
    void displayNames();
    void osGroups_data();
    void osGroups();
    void ltsNumbers_data();
    void ltsNumbers();

    void emptyListStillChoosesAFolder();
    void slowLoaderKeepsTheChooseButtonDisabled();
    void packagesAreGroupedOrderedAndPreselected();
    void unknownPackagesOnlyAreListedAsTheyCame();
    void refusals();
    void closingEndsTheWaitOfAConfirmation();

private:
    // One folder for the whole suite, removed with the suite object. Tests may choose it or create
    // subfolders in it.
    QTemporaryDir m_dir;
};

// A failure here makes QtTest skip all the test functions, so none of them runs with an invalid
// folder.
void TestExportWithOptions::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Runs before every test function and every table row. A folder or size remembered by one test
// would otherwise decide where the next dialog opens; for the same reason the check of the
// remembered values makes both its dialogs inside one function.
void TestExportWithOptions::init()
{
    QSettings().clear();
}

// The rows fix these rules: the extension is cut at the last dot, system, architecture and "setup"
// words go, and what remains is upper-cased with spaces. This applies only when a three-part
// version is found; otherwise the name keeps its own case and separators.
void TestExportWithOptions::displayNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("lts standalone") << "viewer_1.2.3_24LTS_windows_x64_standalone.zip"
                                    << "VIEWER 1.2.3 24LTS STANDALONE";
    QTest::newRow("dev launcher") << "viewer-2.0.1.DEV202401011230-launcher-setup.exe"
                                  << "VIEWER 2.0.1.DEV202401011230 LAUNCHER";
    QTest::newRow("no version") << "readme.zip"
                                << "readme";
    QTest::newRow("version only") << "1.2.3.zip"
                                  << "1.2.3";
    QTest::newRow("two words") << "orvane_viewer_3.1.0_linux_amd64.deb"
                               << "ORVANE VIEWER 3.1.0";
    // Here the last dot belongs to the version: cutting at it leaves "tool_1.0", which has no
    // three-part version any more and so stays in lower case with its underscore.
    QTest::newRow("last dot cut") << "tool_1.0.0"
                                  << "tool_1.0";
}

void TestExportWithOptions::displayNames()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(ExportWithOptionsDialog::displayNameFor(name), text);
}

// A system given with the option wins and is passed through as it stands; a blank one counts as
// not given. Otherwise keywords are looked for in the name, the architecture and the address, and
// "Autre" is the answer when none matches.
void TestExportWithOptions::osGroups_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("group");
    // The neutral address matters: the default one would repeat the file name, and a match could
    // then come from the address instead of the name.
    QTest::newRow("dmg") << "player.dmg"
                         << ""
                         << "https://s.test/a"
                         << ""
                         << "MacOS";
    QTest::newRow("no keyword") << "tool.zip"
                                << "x86_64"
                                << "https://s.test/a"
                                << ""
                                << "Autre";
    QTest::newRow("os given unchanged") << "tool.zip"
                                        << ""
                                        << "https://s.test/a"
                                        << "Win"
                                        << "Win";
    QTest::newRow("blank os ignored") << "setup.exe"
                                      << ""
                                      << "https://s.test/a"
                                      << "  "
                                      << "Windows";
    // Neither the name nor the empty architecture holds a keyword, so only the "/linux/" part of
    // the address can give this group.
    QTest::newRow("keyword in url") << "tool.zip"
                                    << ""
                                    << "https://s.test/linux/tool.zip"
                                    << ""
                                    << "Linux";
    QTest::newRow("apk") << "app.apk"
                         << "arm"
                         << "https://s.test/a"
                         << ""
                         << "Android";
    // The mirror case: only the architecture field names the system.
    QTest::newRow("iphone") << "app.zip"
                            << "iphone"
                            << "https://s.test/a"
                            << ""
                            << "iOS";
}

void TestExportWithOptions::osGroups()
{
    QFETCH(QString, name);
    QFETCH(QString, arch);
    QFETCH(QString, url);
    QFETCH(QString, os);
    QFETCH(QString, group);
    QCOMPARE(ExportWithOptionsDialog::osGroupFor(option(name, arch, url, os)), group);
}

// The number is the two digits directly before "LTS" in either case, and -1 stands for none. One
// digit is not enough, and with two matches the first wins, so "24LTS-25LTS" gives 24.
void TestExportWithOptions::ltsNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("program version") << "3.4.5" << -1;
    QTest::newRow("lts") << "viewer_24LTS.zip" << 24;
    QTest::newRow("lower case") << "3.4.5-25lts" << 25;
    QTest::newRow("one digit") << "5LTS" << -1;
    QTest::newRow("first of two") << "24LTS-25LTS" << 24;
}

void TestExportWithOptions::ltsNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(ExportWithOptionsDialog::ltsNumber(text), number);
}

void TestExportWithOptions::emptyListStillChoosesAFolder()
{
    ExportWithOptionsDialog dialog(nullptr);
    dialog.setOptionsLoader([] { return QList<Option>(); });
    // Connected before show(), so the signal is counted however fast the loader returns.
    QSignalSpy ready(&dialog, &ExportWithOptionsDialog::optionsBecameReady);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Exporter — Choisir un dossier et des options"));
    QVERIFY(dialog.isModal());
    // No event loop has run since show(), so even an immediate loader has not been taken into
    // account yet.
    QVERIFY(!choose_button(dialog)->isEnabled());
    QCOMPARE(choose_button(dialog)->text(), QStringLiteral("Choisir ce dossier"));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, kTimeoutMs);
    // The signal's argument tells whether there is anything to offer: false for this empty list,
    // true in the grouping test.
    QCOMPARE(ready.first().first().toBool(), false);
    QVERIFY(!integrate_box(dialog)->isEnabled());
    QVERIFY(!integrate_box(dialog)->isChecked());
    QVERIFY(!dialog.findChild<QToolButton *>()->isEnabled());
    bool saysEmpty = false;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        saysEmpty = saysEmpty ||
                    label->text() == QStringLiteral("Aucune URL de téléchargement disponible.");
    QVERIFY(saysEmpty);
    // The sidebar holds the home folder.
    auto *chooser = dialog.findChild<QFileDialog *>();
    QVERIFY(chooser->sidebarUrls().contains(QUrl::fromLocalFile(QDir::homePath())));

    // The folder is created first because the chooser can only move to a directory that exists.
    const QString folder = m_dir.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));
    // An explicit size, so that the comparison with the next dialog tests the saved geometry and
    // not a default.
    dialog.resize(900, 600);
    choose(dialog, folder);
    // Checked without waiting: with the list already in, the click accepts the dialog before
    // click() returns.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const ExportWithOptionsDialog::ExportChoice choice = dialog.exportChoice();
    QCOMPARE(choice.folder, folder);
    QVERIFY(choice.downloads.isEmpty());
    QVERIFY(choice.options.isEmpty());
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("export/lastDir")).toString(), folder);
    QVERIFY(!settings.value(QStringLiteral("export/geometry")).toByteArray().isEmpty());

    // The next dialog starts there, at the saved size.
    ExportWithOptionsDialog next(nullptr);
    // This dialog is never shown, so the folder and the size must already be restored without
    // show().
    next.setOptionsLoader([] { return QList<Option>(); });
    QCOMPARE(QDir(next.findChild<QFileDialog *>()->directory()).absolutePath(), folder);
    QCOMPARE(next.size(), QSize(900, 600));
}

void TestExportWithOptions::slowLoaderKeepsTheChooseButtonDisabled()
{
    // The semaphore starts with no permit, so the loader blocks in acquire() until the test
    // releases it. That works only because the loader runs on another thread. The gate is declared
    // before the dialog and so outlives it.
    QSemaphore gate;
    ExportWithOptionsDialog dialog(nullptr);
    dialog.setOptionsLoader([&gate] {
        gate.acquire();
        return QList<Option>{
            option(QStringLiteral("viewer_1.0.0_linux.deb"), QStringLiteral("x64"))};
    });
    dialog.show();
    // The pointer is taken while the label still carries the loading text, so the later checks
    // follow the same widget whatever its text becomes.
    auto *loading = [&dialog]() -> QLabel * {
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Chargement des options…"))
                return label;
        return nullptr;
    }();
    QVERIFY(loading);
    // isHidden() asks about the label's own state; isVisible() would also depend on its parents
    // being shown.
    QTRY_VERIFY_WITH_TIMEOUT(!loading->isHidden(), kTimeoutMs);
    // The chooser tries to enable its button whenever the selection changes.
    auto *chooser = dialog.findChild<QFileDialog *>();
    chooser->setDirectory(m_dir.path());
    chooser->selectFile(m_dir.path());
    // That something does not happen cannot be polled for, so the chooser gets 50 ms of event loop
    // in which to try enabling its button.
    QTest::qWait(50);
    QVERIFY(!choose_button(dialog)->isEnabled());
    // Opening the list while it loads starts no second load.
    dialog.findChild<QToolButton *>()->setEnabled(true);
    // The button had to be enabled by hand just above, as a click on a disabled one is ignored.
    dialog.findChild<QToolButton *>()->click();
    QVERIFY(dialog.findChild<QGroupBox *>()->isVisible());
    // Gives exactly one permit. A second load started by the click above would still be blocked in
    // acquire() after this.
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(loading->isHidden(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(choose_button(dialog)->isEnabled(), kTimeoutMs);
    QCOMPARE(row_texts(dialog), QStringList{QStringLiteral("VIEWER 1.0.0")});
    QCOMPARE(ticked(dialog), QStringList{QStringLiteral("viewer_1.0.0_linux.deb")});
    // The list area fits its content but stays within its share of the dialog.
    auto *area = dialog.findChild<QScrollArea *>();
    QTRY_VERIFY_WITH_TIMEOUT(area->height() >= 1, kTimeoutMs);
    // The limit is 45 % of the dialog's height but not below 140 pixels: a height of 600 allows
    // 270, while 300 would give 135 and is raised to 140.
    QVERIFY(area->height() <= std::max(140, int(dialog.height() * 0.45)));
}

void TestExportWithOptions::packagesAreGroupedOrderedAndPreselected()
{
    // Eight packages in a deliberately mixed order, of which seven are shown. Architectures differ
    // in letter case, and the notes entry has an empty address that option() could not produce.
    const QList<Option> list = {
        option(QStringLiteral("viewer_2.0.0_macos.dmg"), QStringLiteral("arm64")),
        option(QStringLiteral("viewer_2.0.0_windows_x64.zip"), QStringLiteral("x64")),
        option(QStringLiteral("viewer_2.0.0_windows_arm64.zip"), QStringLiteral("ARM64")),
        option(QStringLiteral("tool.zip"), QStringLiteral("x86_64")),
        option(QStringLiteral("viewer_2.0.0_24LTS_linux.deb"), QStringLiteral("amd64")),
        option(QStringLiteral("viewer_2.0.0_linux.deb"), QStringLiteral("Aarch64")),
        Option{QUrl(), QStringLiteral("notes_1.0.0.zip"), QStringLiteral("any"), QString(),
               QStringLiteral("Windows")},
        option(QStringLiteral("player.zip"), QString(), QString(), QStringLiteral("Win")),
    };
    ExportWithOptionsDialog dialog(nullptr);
    dialog.setOptionsLoader([list] { return list; });
    QSignalSpy ready(&dialog, &ExportWithOptionsDialog::optionsBecameReady);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, kTimeoutMs);
    QCOMPARE(ready.first().first().toBool(), true);
    QVERIFY(integrate_box(dialog)->isEnabled());
    QVERIFY(integrate_box(dialog)->isChecked());
    // Windows (ARM64 before x64, the URL-less row by arch), MacOS, Linux, then Autre; the "Win"
    // group is not one of the six and is not shown.
    QCOMPARE(row_texts(dialog),
             (QStringList{QStringLiteral("NOTES 1.0.0"), QStringLiteral("VIEWER 2.0.0"),
                          QStringLiteral("VIEWER 2.0.0"), QStringLiteral("VIEWER 2.0.0"),
                          QStringLiteral("VIEWER 2.0.0"), QStringLiteral("VIEWER 2.0.0 24LTS"),
                          QStringLiteral("tool")}));
    QStringList names;
    for (QCheckBox *row : package_rows(dialog))
        names << row->property("name").toString();
    // The file names tell apart the rows with equal texts. Within a group the architecture is
    // compared without case: "any" precedes "ARM64" only because "n" sorts before "r"; a plain
    // comparison would put the capitals first.
    QCOMPARE(names, (QStringList{QStringLiteral("notes_1.0.0.zip"),
                                 QStringLiteral("viewer_2.0.0_windows_arm64.zip"),
                                 QStringLiteral("viewer_2.0.0_windows_x64.zip"),
                                 QStringLiteral("viewer_2.0.0_macos.dmg"),
                                 QStringLiteral("viewer_2.0.0_linux.deb"),
                                 QStringLiteral("viewer_2.0.0_24LTS_linux.deb"),
                                 QStringLiteral("tool.zip")}));
    QStringList headings;
    // Group headings have no other mark than their bold font, so no other label of the dialog may
    // be bold.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->font().bold())
            headings << label->text();
    QCOMPARE(headings, (QStringList{QStringLiteral("Windows"), QStringLiteral("MacOS"),
                                    QStringLiteral("Linux"), QStringLiteral("Autre")}));
    // Row 5 is the second Linux row: one notes row, two Windows rows, the dmg and the plain Linux
    // package come before it.
    QCOMPARE(package_rows(dialog).at(5)->property("lts").toInt(), 24);
    // This system's first row is preselected ("3.4.5" names no LTS).
    QCOMPARE(ticked(dialog), QStringList{QStringLiteral("viewer_2.0.0_linux.deb")});

    // Unticking the integration unticks every package; ticking it preselects again.
    package_rows(dialog).at(0)->setChecked(true);
    // Row 0 was ticked by hand first, so two packages are ticked here. After the box is ticked
    // again only the preselected one returns: manual ticks are not remembered.
    integrate_box(dialog)->setChecked(false);
    QVERIFY(ticked(dialog).isEmpty());
    integrate_box(dialog)->setChecked(true);
    QCOMPARE(ticked(dialog), QStringList{QStringLiteral("viewer_2.0.0_linux.deb")});

    // The choice: packages with an address, texts of those without.
    package_rows(dialog).at(0)->setChecked(true);
    // Three rows are now ticked: 0, 3 and the preselected 4. Row 0 has no address and ends in
    // options as its text; the other two end in downloads, in row order.
    package_rows(dialog).at(3)->setChecked(true);
    choose(dialog, m_dir.path());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const ExportWithOptionsDialog::ExportChoice choice = dialog.exportChoice();
    QCOMPARE(choice.folder, QDir::cleanPath(m_dir.path()));
    QCOMPARE(choice.options, QStringList{QStringLiteral("NOTES 1.0.0")});
    QCOMPARE(choice.downloads.size(), 2);
    QCOMPARE(choice.downloads.at(0).name, QStringLiteral("viewer_2.0.0_macos.dmg"));
    // The option gave no system, so this value is the group worked out for the row.
    QCOMPARE(choice.downloads.at(0).os, QStringLiteral("MacOS"));
    QCOMPARE(choice.downloads.at(0).arch, QStringLiteral("arm64"));
    QCOMPARE(choice.downloads.at(0).sha256, QStringLiteral("ab12"));
    QCOMPARE(choice.downloads.at(1).name, QStringLiteral("viewer_2.0.0_linux.deb"));
    QCOMPARE(choice.downloads.at(1).url,
             QUrl(QStringLiteral("https://store.test/viewer_2.0.0_linux.deb")));
}

// Neither "Win" nor "Solaris" is a known group. Beside known packages such rows are left out, but
// when nothing else exists they are all listed, unsorted: "b" stays ahead of "a".
void TestExportWithOptions::unknownPackagesOnlyAreListedAsTheyCame()
{
    const QList<Option> list = {
        option(QStringLiteral("b.zip"), QStringLiteral("x"), QString(), QStringLiteral("Win")),
        option(QStringLiteral("a.zip"), QStringLiteral("x"), QString(), QStringLiteral("Solaris")),
    };
    ExportWithOptionsDialog dialog(nullptr);
    dialog.setOptionsLoader([list] { return list; });
    QSignalSpy ready(&dialog, &ExportWithOptionsDialog::optionsBecameReady);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, kTimeoutMs);
    QCOMPARE(row_texts(dialog), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    // No row of this system: the first row of all.
    QCOMPARE(ticked(dialog), QStringList{QStringLiteral("b.zip")});
}

void TestExportWithOptions::refusals()
{
    // A list that cannot be had, with the integration asked for.
    {
        ExportWithOptionsDialog dialog(nullptr);
        dialog.setOptionsLoader([] { return QList<Option>(); });
        dialog.show();
        integrate_box(dialog)->setChecked(true); // before the list is in
        shell_test::BoxAnswer box;
        // Arranged before accept(), because a message box run from inside accept() would keep the
        // following lines from being reached.
        shell_test::click_box_button(QStringLiteral("OK"), &box);
        dialog.accept();
        QTRY_VERIFY_WITH_TIMEOUT(box.seen, kTimeoutMs);
        QCOMPARE(box.title, QStringLiteral("Téléchargement"));
        QCOMPARE(box.text, QStringLiteral("Impossible de récupérer la liste des logiciels."));
        QVERIFY(dialog.isVisible());
        // QDialog::Rejected is 0 as well, so it is the visibility check above that shows the
        // dialog is still open.
        QCOMPARE(dialog.result(), 0);
    }
    // An empty list, and the integration ticked anyway: nothing can be chosen.
    {
        ExportWithOptionsDialog dialog(nullptr);
        dialog.setOptionsLoader([] { return QList<Option>(); });
        QSignalSpy ready(&dialog, &ExportWithOptionsDialog::optionsBecameReady);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, kTimeoutMs);
        // An empty list disables this box for the user, but setChecked() works on a disabled
        // widget, which is how the state is reached here.
        integrate_box(dialog)->setChecked(true);
        shell_test::BoxAnswer box;
        shell_test::click_box_button(QStringLiteral("OK"), &box);
        dialog.accept();
        QTRY_VERIFY_WITH_TIMEOUT(box.seen, kTimeoutMs);
        QCOMPARE(box.text, QStringLiteral("Aucun logiciel n’a pu être sélectionné."));
        QVERIFY(dialog.isVisible());
    }
}

void TestExportWithOptions::closingEndsTheWaitOfAConfirmation()
{
    // Lives outside the dialog's scope because the loader refers to it from its pool thread and
    // may still do so after the dialog is destroyed.
    QSemaphore gate;
    {
        ExportWithOptionsDialog dialog(nullptr);
        dialog.setOptionsLoader([&gate] {
            gate.acquire();
            return QList<Option>{option(QStringLiteral("v_1.0.0_linux.deb"), QString())};
        });
        dialog.show();
        integrate_box(dialog)->setChecked(true);
        // Started before accept(), with the dialog as context object, so the call is dropped if
        // the dialog is gone by then.
        QTimer::singleShot(100, &dialog, &QDialog::reject);
        dialog.accept(); // goes on once the list is in, unless the dialog closes first
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kTimeoutMs);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        // Released only after the dialog has closed, so the pending confirmation never sees a
        // list; without it the pool thread would stay blocked and the wait below would run to its
        // limit.
        gate.release();
    }
    // The loader ends on its pool thread after the dialog is gone.
    QThreadPool::globalInstance()->waitForDone(kTimeoutMs);
}

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TestExportWithOptions>(argc, argv);
}

#include "tst_exportwithoptions.moc"
