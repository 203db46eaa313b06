/*
 * Checks a picture popup that appears above a given screen point, and the functions that derive
 * parent folders from a program path. main() starts a private display and picks the platform
 * plugin before the application object exists, then runs the tests. A message handler gathers Qt
 * warnings in a shared list that is emptied before each test, so tests can demand either silence
 * or one exact warning. The popup tests share one generated picture; the folder tests mostly work
 * on plain path text.
 */
#include "player/appinfo.h"
#include "player/previewpopup.h"
#include "tests/support/test_env.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Set by main() before the tests run; the focus test is skipped when it is false, as the offscreen
// platform has no window manager to hand out the focus.
bool g_display = false;
QStringList g_warnings;

// Replaces the handler in force, so messages are not printed while it is installed: warnings go to
// the list and other kinds are dropped.
void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

} // namespace

// The preview popup and the program-folder facts. Under the private X display (when it starts)
// the popup is a real window next to an active one.
class TestPreviewPopup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_picture;

private slots:
    void initTestCase()
    {
        // Installed here and not in main(), because QTest puts in its own handler when qExec()
        // starts and would displace an earlier one.
        qInstallMessageHandler(capture);
        QVERIFY(m_dir.isValid());
        m_picture = m_dir.filePath(QStringLiteral("alarm.png"));
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(m_picture));
    }
    void init() { g_warnings.clear(); }

    void isAFramelessToolTipThatNeverTakesTheFocus()
    {
        PreviewPopup popup;
        QVERIFY(popup.isWindow());
        QVERIFY(popup.parentWidget() == nullptr);
        const Qt::WindowFlags flags = popup.windowFlags();
        QVERIFY(flags.testFlag(Qt::ToolTip));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::X11BypassWindowManagerHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        QWidget parent;
        // A widget with a parent is normally drawn inside it; the tool tip window type keeps the
        // popup a window of its own.
        PreviewPopup child(&parent);
        QVERIFY(child.isWindow());
    }

    // Its bottom 20 pixels above the point, its middle at x, also at the top of the screen.
    void placesItselfAboveThePoint_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::newRow("middle") << QPoint(800, 600);
        // The popup must not be pushed back onto the screen: with y = 30 its lower edge is at 10
        // and, being 210 high, its top at -200.
        QTest::newRow("top edge") << QPoint(400, 30);
    }
    void placesItselfAboveThePoint()
    {
        QFETCH(QPoint, point);
        PreviewPopup popup;
        popup.showAtGlobal(point.x(), point.y(), m_picture, QStringLiteral("20250619091625"));
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.size(), QSize(280, 210));
        // QRect::bottom() is the last row inside, one less than top plus height, hence the + 1.
        // For the point (800, 600) the popup covers y from 370 up to 580 and begins at x = 660,
        // half of 280 left of the point.
        QCOMPARE(popup.frameGeometry().bottom() + 1, point.y() - 20);
        QCOMPARE(popup.x() + popup.width() / 2, point.x());
        QVERIFY(!popup.picture_label()->pixmap().isNull());
        // The label fades in, so full opacity is waited for, while size and place are right as
        // soon as the call returns.
        QTRY_COMPARE_WITH_TIMEOUT(
            static_cast<QGraphicsOpacityEffect *>(popup.picture_label()->graphicsEffect())
                ->opacity(),
            1.0, 3000);
        popup.hidePopup();
        QVERIFY(!popup.isVisible());
    }

    void captionForms()
    {
        PreviewPopup popup;
        popup.showAtGlobal(500, 500, m_picture, QStringLiteral("20250619091625"));
        QCOMPARE(popup.caption_label()->text(), QStringLiteral("2025-06-19 09:16:25"));
        popup.showAtGlobal(500, 500, m_picture, QStringLiteral("ALARM"));
        QCOMPARE(popup.caption_label()->text(), QStringLiteral("ALARM"));
        // Without a fourth argument the caption falls back to ALARM.
        popup.showAtGlobal(500, 500, m_picture);
        QCOMPARE(popup.caption_label()->text(), QStringLiteral("ALARM"));
        // Fourteen digits but month 13: text that isn't a real date is shown as it was given.
        popup.showAtGlobal(500, 500, m_picture, QStringLiteral("20251319091625"));
        QCOMPARE(popup.caption_label()->text(), QStringLiteral("20251319091625"));
        QVERIFY(g_warnings.isEmpty());
    }

    void unreadablePictureWarnsAndStillShows()
    {
        PreviewPopup popup;
        // A good picture is shown first, so that the empty pixmap below proves the old picture was
        // removed and not left under a new caption.
        popup.showAtGlobal(500, 500, m_picture, QStringLiteral("ALARM"));
        const QString missing = m_dir.filePath(QStringLiteral("missing.jpg"));
        popup.showAtGlobal(600, 400, missing, QStringLiteral("20250619091625"));
        QVERIFY(popup.picture_label()->pixmap().isNull());
        QCOMPARE(popup.caption_label()->text(), QStringLiteral("2025-06-19 09:16:25"));
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.frameGeometry().bottom() + 1, 380);
        // Compared as a whole list, so a second warning would fail as well; the earlier good
        // picture must have added none.
        QCOMPARE(g_warnings, QStringList{QStringLiteral("[PreviewPopup] Image non chargée: ") +
                                         missing});
    }

    void showingNeverTakesTheFocus()
    {
        if (!g_display)
            QSKIP("no private X display (Xvfb, openbox, xdotool)");
        QWidget window;
        window.setWindowTitle(QStringLiteral("operator window"));
        window.resize(600, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PreviewPopup popup;
        for (int round = 0; round < 5; ++round) {
            popup.showAtGlobal(300 + 10 * round, 300, m_picture, QStringLiteral("ALARM"));
            QVERIFY(QTest::qWaitForWindowExposed(&popup));
            // Activation arrives as an event from the window manager, so a stolen focus might show
            // up a moment late.
            QTest::qWait(50);
            QCOMPARE(QApplication::activeWindow(), &window);
            QVERIFY(!popup.isActiveWindow());
            popup.hidePopup();
        }
        QVERIFY(window.isActiveWindow());
    }

    void programFolders_data()
    {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("parentApp");
        QTest::addColumn<QString>("parentOrvane");
        // A last folder named exactly "bin" is skipped before the parent is taken, so this row and
        // the next one, without bin, give the same answers.
        QTest::newRow("bin in export folder")
            << "/srv/Exports/orvane_0a1b-2c3d-4e5f-6a7b/bin" << "/srv/Exports"
            << "/srv/Exports/orvane_0a1b-2c3d-4e5f-6a7b";
        QTest::newRow("export folder") << "/srv/Exports/orvane_0a1b-2c3d-4e5f-6a7b"
                                       << "/srv/Exports"
                                       << "/srv/Exports/orvane_0a1b-2c3d-4e5f-6a7b";
        // The orvane_ name is matched in either case, and the result keeps the spelling of the
        // path.
        QTest::newRow("upper case") << "/srv/ORVANE_0A1B-2C3D-4E5F-6A7B/Player/bin" << "/srv/ORVANE_0A1B-2C3D-4E5F-6A7B"
                                    << "/srv/ORVANE_0A1B-2C3D-4E5F-6A7B";
        QTest::newRow("plain") << "/opt/Tools" << "/opt" << "";
        // The bin rule does depend on case: Bin counts as an ordinary folder, so its direct parent
        // is returned.
        QTest::newRow("Bin is not bin") << "/opt/Player/Bin" << "/opt/Player" << "";
        // The last group has three digits instead of four, so the folder is not taken for an
        // export folder; skipping bin still works.
        QTest::newRow("short group") << "/srv/orvane_0a1b-2c3d-4e5f-6a7/bin" << "/srv" << "";
    }
    void programFolders()
    {
        QFETCH(QString, programDir);
        QFETCH(QString, parentApp);
        QFETCH(QString, parentOrvane);
        QCOMPARE(parent_app_dir_of(programDir), parentApp);
        // A file name is added, so the search has to climb from a program path and not start at
        // the folder itself.
        QCOMPARE(findParentOrvaneDir(programDir + QStringLiteral("/Kestrova")), parentOrvane);
    }

    void appInfoOfThisProgram()
    {
        AppInfo info;
        QCOMPARE(info.appDir(), QCoreApplication::applicationDirPath());
        QVERIFY(!info.appDir().endsWith(QLatin1String(".exe")));
        QCOMPARE(info.workingDir(), QDir::currentPath());
        QCOMPARE(info.parentAppDir(), parent_app_dir_of(info.appDir()));
        // An empty path must give the same answer as AppInfo, so it stands for the running
        // program's own location.
        QCOMPARE(info.parentOrvaneDir(), findParentOrvaneDir(QString()));
        QCOMPARE(info.property("parentOrvaneDir").toString(), info.parentOrvaneDir());

        // A real folder inside an export folder, and a file in it.
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("orvane_aaaa-bbbb-cccc-dddd"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/2024-03-15/120000")));
        // Climbs two levels to the match. The matching folder also counts as its own answer, and a
        // path above it gives an empty string.
        QCOMPARE(findParentOrvaneDir(root + QStringLiteral("/2024-03-15/120000")), root);
        QCOMPARE(findParentOrvaneDir(root), root);
        QCOMPARE(findParentOrvaneDir(dir.path()), QString());
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    g_display = kestrova_test::start_x_display(QStringLiteral("1600x1200x24"));
    // Qt reads this variable when the application object is built, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen");
    int result = 0;
    {
        // In a block of its own, so that the application closes its connection before the display
        // it uses is stopped.
        QApplication app(argc, argv);
        TestPreviewPopup test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}
#include "tst_previewpopup.moc"
