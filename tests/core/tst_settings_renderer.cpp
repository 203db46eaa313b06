// The renderer choice made before the application object exists, from the store that the
// command line selects.
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/renderer_choice.h"
#include "core/settings.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Global because a Qt message handler is a plain function with no object to store into.
QStringList g_messages;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

} // namespace

// main does the real work before these tests run: it writes a store, applies the renderer choice
// from it and only then creates the application. The tests check how the arguments lead to a
// store, what is read from it and what state that early call left behind.
class SettingsRendererTest : public QObject
{
    Q_OBJECT

public:
    explicit SettingsRendererTest(QString external_path) : m_external_path(std::move(external_path))
    {
    }

private:
    QString m_external_path;

private slots:
    void initTestCase()
    {
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }

    // Only the packet types deb and those containing rpm turn standalone off; without a recognised
    // option it stays on and the path is empty.
    void storeLocationFollowsCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<QString>("external_path");
        QTest::newRow("no options") << QStringList{"kestrova"} << true << QString();
        QTest::newRow("deb package")
            << QStringList{"kestrova", "--packet_type=deb"} << false << QString();
        QTest::newRow("rpm package")
            << QStringList{"kestrova", "--packet_type=x86_64.rpm"} << false << QString();
        QTest::newRow("other package")
            << QStringList{"kestrova", "--packet_type=tar"} << true << QString();
        QTest::newRow("no equals sign")
            << QStringList{"kestrova", "--packet_type deb"} << true << QString();
        QTest::newRow("external path") << QStringList{"kestrova", "--external_path=/opt/k/"} << true
                                       << QStringLiteral("/opt/k/");
        // Only the option text is cut out of the argument, so "x--external_path=/a/" leaves
        // "x/a/".
        QTest::newRow("text before the option stays")
            << QStringList{"kestrova", "x--external_path=/a/"} << true << QStringLiteral("x/a/");
        QTest::newRow("last external path wins")
            << QStringList{"kestrova", "--external_path=/a/", "--external_path=/b/"} << true
            << QStringLiteral("/b/");
        QTest::newRow("an earlier option decides the argument")
            << QStringList{"kestrova", "--url=http://h/--external_path=/x/"} << true << QString();
        // The order of the tests decides, not the position in the text: external_path is found
        // first, so the packet_type text stays in the path and standalone remains true.
        QTest::newRow("external path is tested before packet type")
            << QStringList{"kestrova", "--packet_type=rpm--external_path=/y/"} << true
            << QStringLiteral("--packet_type=rpm/y/");
    }

    void storeLocationFollowsCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, standalone);
        QFETCH(QString, external_path);
        const RendererStoreLocation location = renderer_store_location(arguments);
        QCOMPARE(location.standalone, standalone);
        QCOMPARE(location.external_path, external_path);
    }

    void readsTheStoreAtThatLocation()
    {
        QCOMPARE(renderer_choice_text({true, m_external_path}), QStringLiteral("Software"));
        // The native store is another store.
        QCOMPARE(renderer_choice_text({false, m_external_path}), QString());
    }

    void choiceWasAppliedBeforeTheApplication()
    {
        // Qt reads these attributes when the application is created, so they can only be checked
        // here, not set again for another choice.
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL));
        QVERIFY(!QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL));
        // Qt's backend name is lower case, while the stored choice is "Software".
        QCOMPARE(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
        // Drops messages captured earlier, so the comparison also proves that exactly one line is
        // logged.
        g_messages.clear();
        log_renderer_choice();
        QCOMPARE(g_messages,
                 QStringList{QStringLiteral("\"[INFO] MAIN :: renderer :: Software\"")});
    }
};

// The order is essential: isolated home, store on disk, renderer choice, then the application.
int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir dir;
    // The trailing slash is needed because the path is joined to "external/config.conf" by plain
    // concatenation.
    const QString external_path = dir.path() + QStringLiteral("/ext/");
    {
        // The scope ends before the choice is applied, as the QSettings destructor writes the
        // value to disk.
        QSettings store(external_path + QStringLiteral("external/config.conf"),
                        QSettings::IniFormat);
        store.setValue(QStringLiteral("hardware_decode/hardware_decoder"),
                       QStringLiteral("Software"));
    }
    // Must outlive the call below, since choice_argv points into its bytes.
    const QByteArray option = "--external_path=" + external_path.toUtf8();
    char program[] = "kestrova";
    char *choice_argv[] = {program, const_cast<char *>(option.constData()), nullptr};
    // The count of 2 leaves out the closing null pointer, as with a real argv.
    apply_renderer_choice(2, choice_argv);

    QGuiApplication app(argc, argv);
    SettingsRendererTest test(external_path);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_renderer.moc"
