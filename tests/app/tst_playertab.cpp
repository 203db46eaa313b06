// The player action of a real main window: one player tab holding the page, a second request
// refused, the tab's close closing the page.

#include "app/browserapplication.h"
#include "app/startup.h"
#include "core/http_singleton.h"
#include "player/centralwidget_zavevari.h"
#include "player/zt_player_qmlpresentation.h"
#include "shell/mainwindow.h"
#include "shell/tabwidget.h"
#include "shell/windowcommands.h"
#include "tests/support/test_env.h"

#include <QLayout>
#include <QPointer>
#include <QQuickWidget>
#include <QTest>

#include <vector>

namespace {

// Messages caught by capture(). The test empties the list before the actions it counts.
QStringList g_lines;

// Takes the place of the message handler in force, so messages are collected here instead of
// printed.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_lines.append(message);
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int count_logged(const QString &text)
{
    int n = 0;
    for (const QString &line : g_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

// qobject_cast gives null for tabs of another class, so only player tabs are collected, in tab
// order.
QList<Centralwidget_zavevari *> player_tabs(TabWidget *tabs)
{
    QList<Centralwidget_zavevari *> found;
    for (int i = 0; i < tabs->count(); ++i)
        if (auto *tab = qobject_cast<Centralwidget_zavevari *>(tabs->widget(i)))
            found.append(tab);
    return found;
}

} // namespace

class PlayerTabTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Installed before the services, so that what they log is captured as well.
        qInstallMessageHandler(capture);
        install_application_services(*BrowserApplication::instance());
    }

    void theActionOpensOnePlayerTab()
    {
        MainWindow *window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(window);
        TabWidget *tabs = window->tabWidget();
        // A new window may already hold tabs, so the later checks compare with this count.
        const int before = tabs->count();
        g_lines.clear();
        window->display_zavevari_new_version();
        QCOMPARE(tabs->count(), before + 1);
        QList<Centralwidget_zavevari *> players = player_tabs(tabs);
        QCOMPARE(players.size(), 1);
        Centralwidget_zavevari *tab = players.first();
        QCOMPARE(tabs->currentWidget(), tab);
        QCOMPARE(tabs->tabText(tabs->indexOf(tab)), WindowCommands::kPlayerLabel);
        QCOMPARE(tab->parentWidget() != nullptr, true);
        QVERIFY(tab->acceptDrops());
        QCOMPARE(tab->styleSheet(), QStringLiteral("background-color:#333333;"));
        QVERIFY(tab->m_qml_page);
        QCOMPARE(tab->m_qml_page->parentWidget(), tab);
        QCOMPARE(tab->layout()->contentsMargins(), QMargins());
        QCOMPARE(tab->layout()->spacing(), 0);
        // Ready means the QML source was loaded and instantiated without errors.
        QCOMPARE(tab->m_qml_page->side_view()->status(), QQuickWidget::Ready);

        // A second request is logged and refused.
        window->display_zavevari_new_version();
        QCOMPARE(tabs->count(), before + 1);
        // Both requests log this line, the refused one too, hence 2 since the list was cleared.
        QCOMPARE(count_logged(QStringLiteral("[INFO] Main Window :: display ztplayer new version")),
                 2);

        // Closing the tab closes the page and the tab goes.
        QPointer<ZT_Player_qmlpresentation> page = tab->m_qml_page;
        // Both guards are taken before the close: they turn null when their objects are deleted,
        // whereas the raw tab pointer must not be used after that.
        QPointer<Centralwidget_zavevari> container = tab;
        tabs->closeTab(tabs->indexOf(tab));
        QCOMPARE(count_logged(QStringLiteral("[INFO] Tab view :: close tab :: Close "
                                             "Centralwidget_zavevari")),
                 1);
        // The page may be deleted only in a later turn of the event loop, so the check waits while
        // processing events.
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 5000);
        QVERIFY(container.isNull());
        QVERIFY(player_tabs(tabs).isEmpty());
        QCOMPARE(count_logged(QStringLiteral("[INFO] Zavevari Presentation :: destroy")), 1);
        // A line tagged [QML] would be a message from the page's script or engine; one is enough
        // to fail the test.
        for (const QString &line : g_lines)
            QVERIFY2(!line.contains(QLatin1String("[QML]")), qPrintable(line));

        // And the action opens it again.
        window->display_zavevari_new_version();
        // The refusal lasts only as long as the tab does: after the close, a request opens a
        // player again.
        QCOMPARE(player_tabs(tabs).size(), 1);
        delete window;
    }
};

// The order matters: the home folder, the platform, the Quick back end and the attribute must be
// settled before BrowserApplication is constructed, since Qt reads them while it starts up or
// creates its first windows.
int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    // A platform chosen by the caller is kept; offscreen is only the default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Http_singleton::instance()->set_log_level(1);
    // The application gets its own arguments, while QTest parses the real command line. Qt keeps
    // referring to argc and argv, so args, app_argv and app_argc have to outlive app.
    QByteArrayList args = {argv[0], "--disable_autoupdate"};
    std::vector<char *> app_argv;
    for (QByteArray &a : args)
        app_argv.push_back(a.data());
    int app_argc = int(app_argv.size());
    BrowserApplication app(app_argc, app_argv.data());
    PlayerTabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playertab.moc"
