// Quick Test over the real "PlayerOrvane" module compiled into the player library. Any QML
// warning or error line fails the run, as in the page suites.

#include "player/zt_player_qmlpresentation.h"
#include "tests/support/test_env.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQuickTest>

#include <atomic>
#include <cstdio>

namespace {

// Atomic because Qt calls the handler on whichever thread logs the message.
std::atomic<int> g_qml_faults{0};
QtMessageHandler g_previous = nullptr;

void watch(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A line counts as QML's by its category, which may be null, or by naming a .qml file with a
    // position.
    const bool fromQml = (context.category && (qstrcmp(context.category, "qml") == 0 ||
                                               qstrcmp(context.category, "js") == 0)) ||
                         message.contains(QLatin1String(".qml:"));
    // Failed checks are reported with "FAIL!" and already show in the runner's result, so they are
    // not counted again.
    if (type >= QtWarningMsg && fromQml && !message.contains(QLatin1String("FAIL!")))
        g_qml_faults.fetch_add(1);
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

class Setup : public QObject
{
    Q_OBJECT

public slots:
    // Quick Test finds this slot by its name and calls it before loading the test files, which
    // need the module's resources and import path.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        init_player_resources();
        engine->addImportPath(QStringLiteral("qrc:/qml/Zavevari/"));
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    g_previous = qInstallMessageHandler(watch);
    Setup setup;
    const int result = quick_test_main_with_setup(argc, argv, "quickcomponents",
                                                  QUICK_TEST_SOURCE_DIR, &setup);
    if (g_qml_faults.load() > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning or error lines\n", g_qml_faults.load());
        // A failing result is kept; faults alone turn a passing run into 1.
        return result ? result : 1;
    }
    return result;
}

#include "tst_quickcomponents.moc"
