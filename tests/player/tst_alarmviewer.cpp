/*
 * Drives AlarmViewer through naming, loading, sizing and saving, with real picture files in a
 * temporary directory. The viewer opens modal dialogs that block their caller, so a timer-driven
 * Answerer closes them from inside their own event loops and records what they said. It must
 * therefore exist before the call that opens a dialog. Viewers are made with new and delete
 * themselves once closed, which the tests follow through QPointer.
 */
#include "core/http_singleton.h"
#include "player/alarmviewer.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Answers the viewer's dialogs: the save dialog with a path (or a cancel), every box with OK.
class Answerer : public QObject
{
public:
    QString path; // empty: cancel the save dialog
    // One "title: text" entry per message box, in the order they appeared.
    QStringList boxes;
    int dialogs = 0;
    Answerer()
    {
        // A modal dialog runs a nested event loop in which this timer goes on firing, so the
        // dialog is answered while the code that opened it is still blocked.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                ++dialogs;
                if (path.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(path);
                    // accept() is protected in QFileDialog, but as a slot it can be invoked by
                    // name.
                    QMetaObject::invokeMethod(dialog, "accept");
                }
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// Makes a plain one-colour image; the tests tell pictures apart by size or by file bytes.
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image;
}

} // namespace

class TestAlarmViewer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_full;
    QString m_thumb;

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        QVERIFY(m_dir.isValid());
        // The two names differ only by "-thumb", which links a thumbnail to its full picture. The
        // sizes differ, 320 x 240 against 80 x 60, so a loaded pixmap shows which file was read.
        m_full = m_dir.filePath(QStringLiteral("3_17_20240315_120030.jpg"));
        m_thumb = m_dir.filePath(QStringLiteral("3_17_20240315_120030-thumb.jpg"));
        QVERIFY(picture(320, 240).save(m_full));
        QVERIFY(picture(80, 60).save(m_thumb));
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Downloads"));
    }

    void cleanNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cleaned");
        // Only the colons are replaced; dots inside the name stay.
        QTest::newRow("time stamp") << "2024-03-15 12:00:00.123.jpg"
                                    << "2024-03-15 12_00_00.123.jpg";
        // Each of the nine forbidden characters becomes one underscore, so the length does not
        // change.
        QTest::newRow("every forbidden") << "a\\b/c:d*e?f\"g<h>i|j.jpg"
                                         << "a_b_c_d_e_f_g_h_i_j.jpg";
        // Dots and spaces are cut from the end in any mix. When nothing is left, as in the next
        // two rows, the name falls back to "fichier".
        QTest::newRow("trailing") << "name. . "
                                  << "name";
        QTest::newRow("dots and spaces") << " . . "
                                         << "fichier";
        QTest::newRow("empty") << ""
                               << "fichier";
    }
    void cleanNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, cleaned);
        QCOMPARE(AlarmViewer::clean_name(name), cleaned);
    }

    void alarmNames_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("name");
        // Split at underscores, this gives 3, 17, 20240315 and 120030-thumb.jpg. The camera name
        // without its space replaces the 3, the date gains dashes and "-thumb" is dropped.
        QTest::newRow("four parts") << "3_17_20240315_120030-thumb.jpg"
                                    << "Quai Nord"
                                    << "QuaiNord_17_2024-03-15_120030.jpg";
        QTest::newRow("full picture") << "3_17_20240315_120030.jpg"
                                      << "Quai"
                                      << "Quai_17_2024-03-15_120030.jpg";
        // With three parts the date comes second, so no number stands between camera and date.
        QTest::newRow("three parts") << "3_20240315_120030.jpg"
                                     << "Quai"
                                     << "Quai_2024-03-15_120030.jpg";
        // The date and time are still taken from the second and third parts. The extension is lost
        // because it belongs to the last part, which is not used.
        QTest::newRow("five parts") << "3_20240315_120030_x_y.jpg"
                                    << "Quai"
                                    << "Quai_2024-03-15_120030";
        // With too few parts for a date, only the camera name and an underscore remain.
        QTest::newRow("two parts") << "3_x.jpg"
                                   << "Quai"
                                   << "Quai_";
    }
    void alarmNames()
    {
        QFETCH(QString, picture);
        QFETCH(QString, camera);
        QFETCH(QString, name);
        QCOMPARE(AlarmViewer::alarm_name(picture, camera), name);
    }

    void thumbnailOpensTheFullPicture_data()
    {
        QTest::addColumn<bool>("thumb");
        QTest::newRow("thumbnail") << true;
        QTest::newRow("full") << false;
    }
    void thumbnailOpensTheFullPicture()
    {
        QFETCH(bool, thumb);
        ZAVevariListItem item;
        item.picture_name = QFileInfo(thumb ? m_thumb : m_full).fileName();
        item.camera_name = QStringLiteral("Quai Nord");
        item.picture_path = thumb ? m_thumb : m_full;
        QPointer<AlarmViewer> viewer = new AlarmViewer(item);
        // Either path leads to the full picture: a thumbnail path is mapped to the file without
        // "-thumb".
        QCOMPARE(viewer->source_path(), m_full);
        QCOMPARE(viewer->picture_label()->pixmap().size(), QSize(320, 240));
        QCOMPARE(viewer->windowFilePath(), viewer->suggested_name());
        viewer->close();
        // Deletion follows the close through the event loop, so the pointer is polled until it
        // turns null.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer, 5000);
    }

    void missingPictureSaysSo()
    {
        // Must be created before the viewer, whose constructor opens the error box and would
        // otherwise block with no one to answer it.
        Answerer answers;
        ZAVevariListItem item;
        item.picture_name = QStringLiteral("9_1_20240315_120000.jpg");
        item.picture_path = m_dir.filePath(item.picture_name);
        auto *viewer = new AlarmViewer(item);
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY(answers.boxes.first().contains(QStringLiteral("Cannot load ") + item.picture_path));
        // A failed load still leaves a usable viewer object, with no pixmap, which the test has to
        // close.
        QVERIFY(viewer->picture_label()->pixmap().isNull());
        viewer->close();
    }

    void largePictureOpensAtHalfSize()
    {
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // The extra pixel makes each side odd and checks the rounding: a 1920-pixel screen gives
        // 3841, half of that is 1920.5, and the window must be 1921 wide.
        const QSize big(screen.width() * 2 + 1, screen.height() * 2 + 1);
        auto *large = new AlarmViewer(picture(big.width(), big.height()), QStringLiteral("big"));
        QCOMPARE(large->size(), QSize(screen.width() + 1, screen.height() + 1));
        large->close();
        // A picture that fits the screen keeps its own size.
        auto *small = new AlarmViewer(picture(100, 80), QStringLiteral("small"));
        QCOMPARE(small->size(), QSize(100, 80));
        small->close();
    }

    void saves_data()
    {
        QTest::addColumn<bool>("alarm");
        QTest::newRow("alarm copy") << true;
        QTest::newRow("snapshot") << false;
    }
    void saves()
    {
        QFETCH(bool, alarm);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("saved.jpg"));
        Answerer answers;
        answers.path = target;
        QPointer<AlarmViewer> viewer;
        if (alarm) {
            ZAVevariListItem item;
            item.picture_name = QFileInfo(m_thumb).fileName();
            item.picture_path = m_thumb;
            item.camera_name = QStringLiteral("Quai");
            viewer = new AlarmViewer(item);
        } else {
            viewer =
                new AlarmViewer(picture(64, 48), QStringLiteral("2024-03-15 12:00:00.123.jpg"));
        }
        viewer->show();
        // Reaches the action through the first menu, as a user would, so the wiring from menu to
        // save is tested too.
        QAction *action = viewer->menuBar()->actions().first()->menu()->actions().first();
        QCOMPARE(action->text(), QStringLiteral("Enregistrer"));
        // Returns only after the save dialog and the message box have been answered, so the
        // results can be checked straight away.
        action->trigger();
        QVERIFY(action->isChecked());
        QCOMPARE(answers.boxes,
                 QStringList{QStringLiteral("Information: Fichier enregistré avec succés.")});
        if (alarm) {
            QFile a(m_full), b(target);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            // An alarm is saved as a byte-for-byte copy of the full picture, although the item
            // named the thumbnail. A snapshot has no source file and is encoded on saving, so only
            // its size is compared.
            QCOMPARE(b.readAll(), a.readAll());
        } else {
            QCOMPARE(QImage(target).size(), QSize(64, 48));
        }
        // A successful save also closes and deletes the viewer.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer, 5000);

        // Again over the file now there: refused, the file kept.
        const QByteArray before = [&] {
            // Read into memory first, so that the comparison after the refused save is against the
            // earlier contents.
            QFile f(target);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        answers.boxes.clear();
        auto *again = alarm ? new AlarmViewer([&] {
            ZAVevariListItem item;
            item.picture_name = QFileInfo(m_full).fileName();
            item.picture_path = m_thumb;
            return item;
        }())
                            : new AlarmViewer(picture(32, 32), QStringLiteral("x.jpg"));
        QPointer<AlarmViewer> guard = again;
        // The dialog is answered with the same path again, so the save meets an existing file.
        again->save();
        QCOMPARE(answers.boxes, QStringList{QStringLiteral(
                                    "Attention: Erreur lors de l'enregistrement du fichier")});
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // The viewer goes away after a refused save as well; only a cancelled dialog keeps it
        // open.
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
    }

    void cancelledSaveKeepsTheViewer()
    {
        Answerer answers;
        // The Answerer's path is left empty, so it rejects the save dialog.
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(64, 48), QStringLiteral("snap.jpg"));
        viewer->show();
        viewer->save();
        QCOMPARE(answers.dialogs, 1);
        QVERIFY(answers.boxes.isEmpty());
        // Runs any deletion already queued by deleteLater(), so a viewer wrongly scheduled to go
        // would be gone before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(viewer);
        QVERIFY(viewer->isVisible());
        viewer->close();
    }
};

// Widgets need a QApplication, so the variant without a GUI will not do here.
QTEST_MAIN(TestAlarmViewer)
#include "tst_alarmviewer.moc"
