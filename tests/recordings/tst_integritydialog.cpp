// The integrity dialog offscreen: driven by the test's own signals through every state, and by a
// real check of a day folder.

#include "recordings/integritydialog.h"
#include "tests/media/display_test_support.h"
#include "tests/recordings/integrity_day.h"
#include "tests/support/widget_suite.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace integrity_day;

namespace {

// The check's signals, sent by the test as a check would.
class FakeCheck : public QObject
{
    Q_OBJECT
public:
    // Sender and dialog live in the same thread, so these connections call the slots directly.
    // When emit returns the dialog has already changed, and the tests can compare at once without
    // waiting.
    void attach(IntegrityDialog *dialog)
    {
        connect(this, &FakeCheck::hash_file_found, dialog, &IntegrityDialog::is_hash_file_found);
        connect(this, &FakeCheck::file_count, dialog, &IntegrityDialog::get_file_count);
        connect(this, &FakeCheck::start_check, dialog, &IntegrityDialog::start_check);
        connect(this, &FakeCheck::file_count_check, dialog, &IntegrityDialog::is_file_count_check);
        connect(this, &FakeCheck::begin_check_file, dialog, &IntegrityDialog::begin_check_file);
        connect(this, &FakeCheck::end_check_file, dialog, &IntegrityDialog::end_check_file);
        connect(this, &FakeCheck::end_check, dialog, &IntegrityDialog::end_check);
    }
signals:
    void hash_file_found(bool found);
    void file_count(int count);
    void start_check();
    void file_count_check(bool ok);
    void begin_check_file(QString file);
    void end_check_file(QString file, bool ok);
    void end_check(bool valid);
};

// Looks for the complete text, not a part of it, and gives null if no label has it. Tests use the
// null to show that a message is absent.
QLabel *label_with(QWidget *dialog, const QString &text)
{
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// Deleting on close goes through a deferred deletion, which plain event processing can leave
// pending. Sending those events here lets the guarded pointer become null; false means the dialog
// still existed after five seconds.
bool closes(QPointer<IntegrityDialog> &dialog)
{
    return QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        },
        5000);
}

} // namespace

// Dialogs that are closed here are created with new and held in a QPointer, since they delete
// themselves on closing. The style test shows none and keeps its dialog on the stack.
class tst_integritydialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { display_log::install(); }
    void cleanupTestCase() { display_log::uninstall(); }

    // Covers the state before a check starts: an empty bar, a waiting text and a button that
    // closes rather than stops.
    void waitsWithItsTitleAndCloseButton()
    {
        QPointer<IntegrityDialog> dialog = new IntegrityDialog("/data/rec/" + kDay, kDay);
        QVERIFY(label_with(dialog, QStringLiteral("Vérification d'intégrité de la journée du ") +
                                       kDay));
        QCOMPARE(label_with(dialog, "[/data/rec/" + kDay + "]")->styleSheet(),
                 QStringLiteral("font: 10px;"));
        QCOMPARE(dialog->progress_bar()->value(), 0);
        QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("Vérification en attente ..."));
        QCOMPARE(dialog->progress_bar()->minimumHeight(), 30);
        QCOMPARE(dialog->button()->text(), QStringLiteral("Fermer"));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->windowFlags().testFlag(Qt::Tool));
        QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // The status label does not exist until start_check, so code that reads it must expect
        // null before then.
        QVERIFY(!dialog->status_label());

        // Closed before any start: at once, and gone.
        dialog->show();
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QVERIFY(closes(dialog));
    }

    // Four files are announced and three are sent, so the percentages stay below 100: 1 of 4 gives
    // 25, 2 gives 50 and 3 gives 75. The bar's maximum remains 4 at the end.
    void wholeRunThatPasses()
    {
        QPointer<IntegrityDialog> dialog = new IntegrityDialog("/d", kDay);
        FakeCheck check;
        check.attach(dialog);
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        dialog->show();
        emit check.hash_file_found(true);
        emit check.file_count(4);
        emit check.start_check();
        QCOMPARE(dialog->button()->text(), QStringLiteral("Arrêter"));
        QVERIFY(dialog->button()->isEnabled());
        QCOMPARE(dialog->status_label()->text(),
                 QStringLiteral("État de la vérification d'intégrité : EN COURS ..."));
        emit check.file_count_check(true);
        const QStringList files = {"a.mp4", "b.mp4", "c.mp4"};
        const QStringList formats = {"25 %  [ a.mp4 ]", "50 %  [ b.mp4 ]", "75 %  [ c.mp4 ]"};
        for (int i = 0; i < files.size(); ++i) {
            emit check.begin_check_file(files[i]);
            // The bar moves when a file is taken up, not when it is finished.
            QCOMPARE(dialog->progress_bar()->value(), i + 1);
            QCOMPARE(dialog->progress_bar()->format(), formats[i]);
            emit check.end_check_file(files[i], true);
        }
        emit check.end_check(true);
        // The status line keeps its third place and changes from running to OK there, although the
        // count result came later. Files that pass add no line of their own.
        QCOMPARE(dialog->messages(),
                 (QStringList{"Fichier HASH trouvé : OK", "Nombre de fichiers à vérifier : 4",
                              "État de la vérification d'intégrité : OK",
                              "Intégrité du compte de fichiers : OK",
                              "Vérification d'intégrité terminée et validée"}));
        QCOMPARE(dialog->progress_bar()->maximum(), 4);
        QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("Intégrité validée"));
        QVERIFY(dialog->progress_bar()->styleSheet().contains(
            "QProgressBar::chunk { background-color: green; width: 20px; }"));
        QLabel *closing = label_with(dialog, "Vérification d'intégrité terminée et validée");
        QCOMPARE(closing->styleSheet(), QStringLiteral("font-weight: bold;"));
        // The mask leaves the horizontal centre flag, so other alignment flags do not matter.
        QCOMPARE(closing->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QCOMPARE(dialog->button()->text(), QStringLiteral("Fermer"));
        QVERIFY(dialog->button()->isEnabled());
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QVERIFY(closes(dialog));
        // The spy outlives the dialog, so the number of closings can still be read after its
        // deletion.
        QCOMPARE(finished.size(), 1);
    }

    // Nothing was announced, yet one file is sent and fails. Each failure has its own red line,
    // and the percent must be computed without dividing by the total of 0.
    void failedRunWithoutEntries()
    {
        QPointer<IntegrityDialog> dialog = new IntegrityDialog("/d", kDay);
        FakeCheck check;
        check.attach(dialog);
        emit check.hash_file_found(false);
        emit check.file_count(0);
        emit check.start_check();
        emit check.file_count_check(false);
        // No total: the percent stays 0.
        emit check.begin_check_file("x.mp4");
        QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("0 %  [ x.mp4 ]"));
        emit check.end_check_file("x.mp4", false);
        emit check.end_check(false);
        QCOMPARE(label_with(dialog, "Fichier HASH trouvé : ERREUR")->styleSheet(),
                 QStringLiteral("color: red;"));
        QCOMPARE(label_with(dialog, "Intégrité du compte de fichiers : ERREUR")->styleSheet(),
                 QStringLiteral("color: red;"));
        QCOMPARE(label_with(dialog, "Erreur lors de la vérification du fichier : x.mp4")
                     ->styleSheet(),
                 QStringLiteral("color: red;"));
        QCOMPARE(dialog->status_label()->text(),
                 QStringLiteral("État de la vérification d'intégrité : ERREUR"));
        // The bar shows full.
        QCOMPARE(dialog->progress_bar()->maximum(), 100);
        QCOMPARE(dialog->progress_bar()->value(), 100);
        QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("Intégrité non valide"));
        QVERIFY(dialog->progress_bar()->styleSheet().contains("background-color: red;"));
        QCOMPARE(label_with(dialog, "Vérification d'intégrité terminée et non conforme")
                     ->styleSheet(),
                 QStringLiteral("font-weight: bold;color: red;"));
        QCOMPARE(dialog->button()->text(), QStringLiteral("Fermer"));
        // This dialog was never shown or closed, so it does not delete itself.
        delete dialog.data();
    }

    // The same negative end_check that means failure elsewhere must read as an interruption once
    // the user has asked for the stop.
    void stoppedRun()
    {
        QPointer<IntegrityDialog> dialog = new IntegrityDialog("/d", kDay);
        FakeCheck check;
        check.attach(dialog);
        QSignalSpy stops(dialog.data(), &IntegrityDialog::user_stopped);
        dialog->show();
        emit check.hash_file_found(true);
        emit check.file_count(5);
        emit check.start_check();
        emit check.begin_check_file("a.mp4");
        // During a run the button asks for a stop and leaves the dialog open. It is disabled until
        // end_check, so the request cannot be sent twice.
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QCOMPARE(stops.size(), 1);
        QVERIFY(!dialog->button()->isEnabled());
        QCOMPARE(label_with(dialog, "Arrêt de la vérification demandé par l'utilisateur.")
                     ->styleSheet(),
                 QStringLiteral("color: orange;"));
        // The file in hand is still finished after the request, so the dialog must accept its
        // result while it waits for the end.
        emit check.end_check_file("a.mp4", true);
        emit check.end_check(false);
        QCOMPARE(dialog->status_label()->text(),
                 QStringLiteral("État de la vérification : interrompue par l'utilisateur"));
        QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("Vérification arrêtée"));
        // The bar stays at 1 of 5, unlike after a failed run, where it is filled.
        QCOMPARE(dialog->progress_bar()->value(), 1);
        QVERIFY(dialog->progress_bar()->styleSheet().contains("background-color: grey;"));
        QCOMPARE(label_with(dialog, "Vérification interrompue avant la fin.")->styleSheet(),
                 QStringLiteral("font-weight: bold; color: orange;"));
        // An interrupted run gives no verdict, neither valid nor invalid.
        QVERIFY(!label_with(dialog, "Vérification d'intégrité terminée et validée"));
        QVERIFY(!label_with(dialog, "Vérification d'intégrité terminée et non conforme"));
        QVERIFY(dialog->button()->isEnabled());
        QCOMPARE(dialog->button()->text(), QStringLiteral("Fermer"));
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QVERIFY(closes(dialog));
        // The second click closed the dialog and did not count as another stop.
        QCOMPARE(stops.size(), 1);
    }

    void styleSetFollowsThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("chunk");
        QTest::newRow("light") << QColor(240, 240, 240) << "background-color: palette(window)"
                               << "background-color: gray";
        QTest::newRow("dark") << QColor(30, 30, 30) << "background-color: #121212"
                              << "background-color: #00C853";
    }

    // The dialog chooses its style from the palette when it is constructed, so it must be created
    // while the changed palette is set.
    void styleSetFollowsThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(QString, expected);
        QFETCH(QString, chunk);
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        IntegrityDialog dialog("/d", kDay);
        // The application palette is shared by the later tests. It is put back before the checks,
        // because a failing QVERIFY returns at once and would leave it changed.
        QApplication::setPalette(before);
        QVERIFY(dialog.styleSheet().contains(expected));
        // Ties the colour to the moving part of the bar; the light row looks for
        // "QProgressBar::chunk { background-color: gray".
        QVERIFY(dialog.styleSheet().contains("QProgressBar::chunk { " + chunk));
    }

    void realCheck_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("sound day") << true;
        QTest::newRow("empty day") << false;
    }

    // Joins the dialog to a real check instead of signals sent by hand, so the run takes place
    // while this thread's event loop delivers its results.
    void realCheck()
    {
        QFETCH(bool, recorded);
        QTemporaryDir dir;
        Day day(dir.path());
        // Needed for the empty row, where no file is added and the folder might otherwise not
        // exist.
        QDir().mkpath(day.folder);
        if (recorded) {
            QVERIFY(day.add("103000", "a.mp4", 200000, 1));
            QVERIFY(day.add("113000", "b.mp4", 200000, 2));
        }
        QPointer<IntegrityDialog> dialog = new IntegrityDialog(day.folder, kDay);
        auto *check = new IntegrityCheck(day.folder);
        // As the owner does: the seven signals, the stop request, then show and start.
        connect(check, &IntegrityCheck::hash_file_found, dialog,
                &IntegrityDialog::is_hash_file_found);
        connect(check, &IntegrityCheck::file_count, dialog, &IntegrityDialog::get_file_count);
        connect(check, &IntegrityCheck::start_check, dialog, &IntegrityDialog::start_check);
        connect(check, &IntegrityCheck::file_count_check, dialog,
                &IntegrityDialog::is_file_count_check);
        connect(check, &IntegrityCheck::begin_check_file, dialog,
                &IntegrityDialog::begin_check_file);
        connect(check, &IntegrityCheck::end_check_file, dialog, &IntegrityDialog::end_check_file);
        connect(check, &IntegrityCheck::end_check, dialog, &IntegrityDialog::end_check);
        connect(dialog, &IntegrityDialog::user_stopped, check, &IntegrityCheck::user_stop);
        dialog->show();
        check->start();
        // The button also reads "Fermer" before the start, so this wait may pass at once. The next
        // one settles it: the status label is null before the start and contains "EN COURS" during
        // the run.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->button()->text(), QStringLiteral("Fermer"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->status_label() &&
                                     !dialog->status_label()->text().contains("EN COURS"),
                                 30000);
        // The run must be over before the check is deleted below.
        QVERIFY(check->wait(30000));
        if (recorded) {
            QCOMPARE(dialog->progress_bar()->value(), 2);
            QCOMPARE(dialog->progress_bar()->format(), QStringLiteral("Intégrité validée"));
        } else {
            // In an empty day the counts agree, 0 against 0, yet the day is not valid because the
            // hash file is missing. The bar is filled to 100 all the same.
            QCOMPARE(dialog->messages(),
                     (QStringList{"Fichier HASH trouvé : ERREUR",
                                  "Nombre de fichiers à vérifier : 0",
                                  "État de la vérification d'intégrité : ERREUR",
                                  "Intégrité du compte de fichiers : OK",
                                  "Vérification d'intégrité terminée et non conforme"}));
            QCOMPARE(dialog->progress_bar()->value(), 100);
        }
        delete check;
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QVERIFY(closes(dialog));
    }

    // Goes straight from start to end, without a file count or any file, and repeats this to show
    // that closing leaves nothing behind.
    void openedAndClosedManyTimes()
    {
        for (int i = 0; i < 50; ++i) {
            QPointer<IntegrityDialog> dialog = new IntegrityDialog("/d", kDay);
            dialog->show();
            dialog->start_check();
            dialog->end_check(true);
            QTest::mouseClick(dialog->button(), Qt::LeftButton);
            QVERIFY(closes(dialog));
        }
        // The list includes hidden top-level widgets, so a dialog that was closed but not deleted
        // would be counted, even one left by an earlier test.
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }
};

// Widgets need a QApplication, which QTEST_GUILESS_MAIN does not create, so the run goes through
// the suite's own runner.
int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_integritydialog>(argc, argv);
}
#include "tst_integritydialog.moc"
