/*
 * Drives the transcode tab through real MainWindow objects and checks what their TabWidget shows.
 * Each test starts with the hook from init in place, asks a window for the tab with
 * display_zt_transcode, then reads the tab count, the current index and the container widget.
 * Pending deferred deletes are flushed before the first count, because a leftover start view would
 * otherwise vanish later and upset the before + 1 comparisons.
 */
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"
#include "shell/tabwidget.h"
#include "shell/windowcommands.h"
#include "tests/shell/shell_test_support.h"
#include "transcode/centralwidget_zttranscode.h"
#include "transcode/zt_transcode_presentation.h"

#include <QPointer>
#include <QTest>

namespace {
const shell_test::Environment environment;
}

// The page's tab in a real main window: one per window, closed through the tab widget.
class TranscodeTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_shell_commands(); }

    void init()
    {
        ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
        // Stands in for the application's handler: it answers the Transcode kind only and ignores
        // the presentation list and the download argument. cleanup empties it again, so nothing
        // carries over to the next test.
        shell_host_hooks().open_tool_tab = [](MainWindow *window, ShellHostHooks::ToolTab kind,
                                              const QList<Presentation_Interface *> &,
                                              DownloadMultiItems_Presentation *) {
            if (kind == ShellHostHooks::ToolTab::Transcode)
                open_transcode_tab(window);
        };
    }

    void cleanup()
    {
        shell_host_hooks().open_tool_tab = {};
        ZT_Transcode_presentation::set_removable_roots_source({});
    }

    void cleanupTestCase() { shell_services() = ShellServices(); }

    void opensOncePerWindowAndClosesThroughTheTabWidget()
    {
        MainWindow window;
        window.setConnection(false);
        window.show();
        // The throw-away view of the first start goes first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TabWidget *tabs = window.tabWidget();
        const int before = tabs->count();

        // Three rounds show that a closed tab can be opened again. The count must be back at
        // before when a round ends, or the next round's before + 1 fails.
        for (int round = 0; round < 3; ++round) {
            window.display_zt_transcode();
            QCOMPARE(tabs->count(), before + 1);
            const int index = tabs->count() - 1;
            auto *container = qobject_cast<CentralWidget_ZTTranscode *>(tabs->widget(index));
            QVERIFY(container);
            QCOMPARE(tabs->currentIndex(), index);
            QCOMPARE(tabs->tabText(index), WindowCommands::kTranscodeLabel);
            QCOMPARE(tabs->tabText(index), QStringLiteral("TRANSMISSION VIDEO"));
            QVERIFY(container->transcode_presentation);
            QCOMPARE(container->transcode_presentation->parentWidget(), container);
            QVERIFY(container->acceptDrops());
            QCOMPARE(container->styleSheet(), QStringLiteral("background-color:#333333;"));
            QCOMPARE(container->tool_kind(), ToolTabPage::Kind::Transcode);

            // A second request changes nothing, not even the current tab.
            tabs->setCurrentIndex(0);
            window.display_zt_transcode();
            QCOMPARE(tabs->count(), before + 1);
            QCOMPARE(tabs->currentIndex(), 0);

            // Closing asks the queues to stop and keeps what they hold.
            ZT_Transcode_presentation *page = container->transcode_presentation;
            // One entry in each list, so that the check after closing has something that could be
            // lost.
            page->p_filename_waiting_list << QStringLiteral("/v/a.mp4");
            page->p_ztvideo_filename_waiting_list << QStringLiteral("/t/1.ztvideo");
            QPointer<CentralWidget_ZTTranscode> guard = container;
            QPointer<ZT_Transcode_presentation> page_guard = page;
            tabs->closeTab(index);
            // page is still read after closeTab, so this line relies on the tab's deletion being
            // deferred to the event loop. The QTRY check below runs that loop; before it, the
            // pointer is valid, after it, it is not.
            QCOMPARE(page->p_filename_waiting_list, QStringList({"/v/a.mp4"}));
            QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
            // The page is a child of the container, so it has to go with it.
            QVERIFY(page_guard.isNull());
            QCOMPARE(tabs->count(), before);
        }
    }

    void eachWindowHasItsOwnTab()
    {
        MainWindow first;
        first.setConnection(false);
        MainWindow second;
        second.setConnection(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Counted on the second window alone: if both requests landed there, it would gain two
        // tabs instead of one.
        const int before = second.tabWidget()->count();
        first.display_zt_transcode();
        second.display_zt_transcode();
        QVERIFY(first.tabWidget()->has_transcode_tab());
        QVERIFY(second.tabWidget()->has_transcode_tab());
        QCOMPARE(second.tabWidget()->count(), before + 1);
    }
};

QTEST_MAIN(TranscodeTabTest)
#include "tst_transcode_tab.moc"
