// Cloning tabs and opening pages through the device's session redirect page, and direct openings
// after a server test.
#include "shell/sessioncommands.h"
#include "tests/support/test_env.h"
#include "tests/support/widget_suite.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

// Holds the tabs and window state that a test sets up, and records what SessionCommands asks to
// open. Server tests are recorded and never answered, so the test decides when and in which order
// answers arrive.
class FakeSessionHost : public SessionHost
{
public:
    int current = 0;
    QList<std::optional<DeviceViewValues>> tabs; // none: connection page or tool tab
    // This list and newTabDevices grow together: the same index gives a tab's URL and its device.
    // The two direct lists are paired in the same way.
    QList<QUrl> newTabs;
    QList<QUrl> newTabDevices;
    QList<QPair<QUrl, bool>> directTabs;
    QList<QUrl> directTabDevices;
    QRect geometry;
    bool maximized = false;
    struct NewWindow
    {
        QRect geometry;
        QString base;
        QUrl url;
    };
    QList<NewWindow> windows;
    QStringList tests; // "base|url|repeat"

    int current_index() const override { return current; }
    int count() const override { return int(tabs.size()); }
    // value() gives an empty optional for an index outside the list, so a bad index looks the same
    // as a tab without a device.
    std::optional<DeviceViewValues> view_at(int index) const override { return tabs.value(index); }
    void load_in_new_tab(const QUrl &url, const QUrl &device) override
    {
        newTabs << url;
        newTabDevices << device;
    }
    void load_in_new_direct_tab(const QUrl &url, bool is_vpn, const QUrl &device) override
    {
        directTabs << qMakePair(url, is_vpn);
        directTabDevices << device;
    }
    QRect main_window_geometry(bool *max) const override
    {
        *max = maximized;
        return geometry;
    }
    void open_in_new_window(const QRect &g, const QString &base, const QUrl &url) override
    {
        windows.append({g, base, url});
    }
    void start_server_test(const QString &base, const QString &url, bool repeat) override
    {
        tests << base + "|" + url + "|" + (repeat ? "1" : "0");
    }
};

DeviceViewValues device(const QString &url, const QString &session)
{
    DeviceViewValues v;
    v.url = QUrl(url);
    v.device = v.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    v.proto = v.url.scheme();
    v.address = v.url.host();
    v.port = QString::number(v.url.port(v.proto == "https" ? 443 : 80));
    v.session_id = session;
    return v;
}

// Builds the expected redirect address by hand instead of calling the tested helpers. The target
// goes in as Base64 with its signs left unescaped.
QString redirect(const QString &base, const QString &session, const QByteArray &target)
{
    return base + "/bin/ztredirect.php?PHPSESSID=" + session +
           "&REDIRECTION=" + QString::fromLatin1(target.toBase64());
}

} // namespace

class SessionCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void clonesDeviceTabThroughRedirect()
    {
        FakeSessionHost host;
        // Tab 0 stands for the connection page, as in the real window, and tab 1 for a device.
        host.tabs = {std::nullopt, device("https://dev:8443/live/view.php?cam=1#top", "S1")};
        host.current = 1;
        SessionCommands commands(&host);
        // An index of -1 means the current tab, here tab 1.
        commands.cloneTabinTab(-1);
        QCOMPARE(host.newTabs.size(), 1);
        // The query belongs to the target, the fragment "#top" does not.
        QCOMPARE(host.newTabs.first().toString(QUrl::FullyEncoded),
                 redirect("https://dev:8443", "S1", "/live/view.php?cam=1"));
        QCOMPARE(host.newTabDevices, QList<QUrl>{QUrl("https://dev:8443")});
    }

    // Tab 0 has no device, index 2 is one past the two tabs, and -1 leads to the current tab,
    // which is 0 by default.
    void cloneOfNonDeviceTabOrBadIndexDoesNothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("connection page") << 0;
        QTest::newRow("past the end") << 2;
        QTest::newRow("current is connection page") << -1;
    }

    void cloneOfNonDeviceTabOrBadIndexDoesNothing()
    {
        QFETCH(int, index);
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        // A usable geometry is set so that an empty window list can only come from the index.
        host.geometry = QRect(0, 0, 800, 600);
        SessionCommands commands(&host);
        commands.cloneTabinTab(index);
        commands.cloneTabinNewWindow(index);
        QVERIFY(host.newTabs.isEmpty());
        QVERIFY(host.windows.isEmpty());
    }

    // From a maximized window the clone gets nine tenths of the size at the same top left corner:
    // 1920 becomes 1728 and 1040 becomes 936. A normal window's geometry is passed on unchanged.
    void clonesToWindowShrinkingOnlyFromMaximized_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("maximized") << true << QRect(0, 40, 1728, 936);
        QTest::newRow("normal") << false << QRect(0, 40, 1920, 1040);
    }

    void clonesToWindowShrinkingOnlyFromMaximized()
    {
        QFETCH(bool, maximized);
        QFETCH(QRect, expected);
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php?x=1", "S2")};
        host.current = 1;
        host.geometry = QRect(0, 40, 1920, 1040);
        host.maximized = maximized;
        SessionCommands commands(&host);
        commands.cloneTabinNewWindow(1);
        QCOMPARE(host.windows.size(), 1);
        QCOMPARE(host.windows.first().geometry, expected);
        // The port is written out although the page URL names none, because the base is made from
        // the separate port value.
        QCOMPARE(host.windows.first().base, QStringLiteral("https://dev:443"));
        QCOMPARE(host.windows.first().url.toString(QUrl::FullyEncoded),
                 redirect("https://dev:443", "S2", "/main.php?x=1"));
    }

    void openUrlKeepsCurrentDeviceAndCameraUsesItsOwn()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev:8443/main.php", "S3")};
        host.current = 1;
        SessionCommands commands(&host);
        // The host and port asked for are not used: only path and query are kept, and they are
        // opened on the current device with its session. "%20" is decoded to a space before the
        // Base64 step.
        commands.openUrlInNewTab(QUrl("https://other.example:9000/p%20q.php?a=b"));
        QCOMPARE(host.newTabs.last().toString(QUrl::FullyEncoded),
                 redirect("https://dev:8443", "S3", QString::fromUtf8("/p q.php?a=b").toUtf8()));
        // A camera brings its own server and key, so the current tab's device and session "S3"
        // must not appear in the result.
        commands.openCameraFromBandeau(QUrl("http://cam-host:8080/live.php?id=4"), "KEY");
        QCOMPARE(host.newTabs.last().toString(QUrl::FullyEncoded),
                 redirect("http://cam-host:8080", "KEY", "/live.php?id=4"));

        // Each new tab's device is the one the program redirects it to, not the address asked.
        QCOMPARE(host.newTabDevices,
                 (QList<QUrl>{QUrl("https://dev:8443"), QUrl("http://cam-host:8080")}));

        host.current = 0; // the connection page holds no session
        commands.openUrlInNewTab(QUrl("https://dev/x"));
        // Still the two tabs from above: without a session to hand over, nothing is opened.
        QCOMPARE(host.newTabs.size(), 2);
    }

    void directOpeningOpensTheUrlOfTheAnsweredRequest()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        host.current = 1;
        SessionCommands commands(&host);
        // With true as second argument the server is tested first, and the opening stays pending
        // until an answer comes. Three requests wait here, two of them on the same server.
        commands.openDirectUrlInNewTab(QUrl("https://a.example/one"), true);
        commands.openDirectUrlInNewTab(QUrl("https://a.example/two"), true);
        commands.openDirectUrlInNewTab(QUrl("https://b.example/three"), true);
        QCOMPARE(host.tests, (QStringList{"https://a.example|https://a.example/one|0",
                                          "https://a.example|https://a.example/two|0",
                                          "https://b.example|https://b.example/three|0"}));
        // The answer to "two" opens "two"; "one", older on the same server, is dropped.
        commands.connection_test_ok("https://a.example", "https://a.example/two", false);
        // The flag of the new tab comes from the answer, false here and true for "three" below.
        QCOMPARE(host.directTabs,
                 (QList<QPair<QUrl, bool>>{{QUrl("https://a.example/two"), false}}));
        // The server the test approved is the new tab's device.
        QCOMPARE(host.directTabDevices, QList<QUrl>{QUrl("https://a.example")});
        // Of three pending openings "two" was opened and "one" dropped, which leaves "three" on
        // the other server.
        QCOMPARE(commands.pending_openings(), 1);
        commands.connection_test_ok("https://a.example", "https://a.example/one", false);
        QCOMPARE(host.directTabs.size(), 1); // dropped: never opened late
        // An answer naming another server's URL opens nothing.
        commands.connection_test_ok("https://a.example", "https://b.example/three", false);
        // The mismatched answer does not use up "three" either: it is still pending and opens with
        // the next answer.
        QCOMPARE(host.directTabs.size(), 1);
        // The server named in another form is the same server.
        commands.connection_test_ok("https://B.example:443/", "https://b.example/three", true);
        QCOMPARE(host.directTabs.last(), qMakePair(QUrl("https://b.example/three"), true));
        QCOMPARE(commands.pending_openings(), 0);
    }

    void unansweredOpeningsAreBounded()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        host.current = 1;
        SessionCommands commands(&host);
        // Each address is on a server of its own, so no request replaces another and only the
        // limit can hold the number down.
        for (int i = 0; i < 1000; ++i)
            commands.openDirectUrlInNewTab(QUrl(QStringLiteral("https://c%1.example/").arg(i)),
                                           true);
        QCOMPARE(commands.pending_openings(), SessionCommands::kMaxPendingOpenings);
        // The newest are the ones kept.
        commands.connection_test_ok("https://c999.example", "https://c999.example/", false);
        QCOMPARE(host.directTabs.size(), 1);
        // The oldest request was pushed out, so its late answer finds nothing to open.
        commands.connection_test_ok("https://c0.example", "https://c0.example/", false);
        QCOMPARE(host.directTabs.size(), 1);
    }

    void directOpeningRepeatsOnceAfterCertificateError()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        host.current = 1;
        SessionCommands commands(&host);
        commands.openDirectUrlInNewTab(QUrl("https://a.example/one"), true);
        commands.checkConnect("https://a.example", false);
        commands.checkConnect("https://a.example", true);
        // The two calls together start a single repeat, marked 1, for the same address. After that
        // the opening is given up, so a server with a bad certificate cannot cause an endless
        // round of tests.
        QCOMPARE(host.tests, (QStringList{"https://a.example|https://a.example/one|0",
                                          "https://a.example|https://a.example/one|1"}));
        QCOMPARE(commands.pending_openings(), 0);
        QVERIFY(host.directTabs.isEmpty());
    }

    void failedDirectOpeningNamesTheServer()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        host.current = 1;
        SessionCommands commands(&host);
        QStringList seen;
        // The observer is static and captures a local list by reference, so it has to be removed
        // before the test returns.
        SessionCommands::set_box_observer([&seen](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            seen << box->text() + "|" + box->informativeText();
            // Accepting waits for the event loop, so the observer returns first. With the box as
            // context, the call is dropped if the box is deleted before then.
            QTimer::singleShot(0, box, [box] { box->accept(); });
        });
        commands.openDirectUrlInNewTab(QUrl("https://a.example/one"), true);
        commands.connection_test_failed("https://a.example", "https://a.example/one", false);
        SessionCommands::set_box_observer({});
        // The message names the server only, not the full address that was asked for.
        QCOMPARE(seen, QStringList{"Erreur|Echec de connexion https://a.example"});
        QVERIFY(host.directTabs.isEmpty());
    }

    void plainDirectOpeningNeedsDeviceTab()
    {
        FakeSessionHost host;
        host.tabs = {std::nullopt, device("https://dev/main.php", "S")};
        SessionCommands commands(&host);
        // With false there is no server test, but a device tab must be current. On the connection
        // page the call does nothing; from tab 1 it opens the tab at once.
        commands.openDirectUrlInNewTab(QUrl("https://x.example/"), false);
        QVERIFY(host.directTabs.isEmpty());
        host.current = 1;
        commands.openDirectUrlInNewTab(QUrl("https://x.example/"), false);
        QCOMPARE(host.directTabs.size(), 1);
        QVERIFY(host.tests.isEmpty());
        // The address opened is not the tab's device: the opener's device is.
        QCOMPARE(host.directTabDevices, QList<QUrl>{QUrl("https://dev")});
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<SessionCommandsTest>(argc, argv);
}

#include "tst_sessioncommands.moc"
