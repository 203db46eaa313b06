// The page's reach beyond its tab: export names, browsers, redirections, and the tabs of its
// session in other real main windows (activation under the test display's window manager).

#include "bridge/jsinterface.h"
#include "bridge/videoformat.h"
#include "core/http_singleton.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/display_test_support.h"
#include "tests/shell/shell_test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Drives the page bridge directly: each test opens real main windows, gives a JsInterface one JSON
// message and checks the answers it signals, the captured log lines and the effect on windows,
// tabs or the desktop browser. initTestCase installs the shell services, whose lambdas read this
// object's members, so changing m_order changes the windows the bridge can see. init clears the
// log and both recorders before each test or data row, but windows pile up until a test clears
// them. Tests that check window numbers therefore start by emptying m_order and m_windows.
static shell_test::Environment environment;

namespace {

constexpr int kWaitMs = 10000;

// Stands in for the desktop's browser through Qt's own hook.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Records what the bridge asks to open directly in a new tab and ignores the other requests. The
// sink is borrowed, not owned: each tab widget gets its own recorder, and they all append to the
// one list in the test object.
class NewTabRecorder : public TabSessionHandler
{
public:
    QList<QPair<QUrl, bool>> *opened;
    explicit NewTabRecorder(QList<QPair<QUrl, bool>> *sink) : opened(sink) {}
    void cloneTabinTab(int) override {}
    void cloneTabinNewWindow(int) override {}
    void openUrlInNewTab(const QUrl &) override {}
    void openCameraFromBandeau(const QUrl &, const QString &) override {}
    void openDirectUrlInNewTab(const QUrl &url, bool is_orvane) override
    {
        opened->append({url, is_orvane});
    }
};

// The type is inserted last, so it wins over a "mesg_type" that a caller might have put in values.
QJsonObject message(const QString &type, const QVariantMap &values = {})
{
    QJsonObject m = QJsonObject::fromVariantMap(values);
    m.insert(QStringLiteral("mesg_type"), type);
    return m;
}

} // namespace

class tst_capabilities : public QObject
{
    Q_OBJECT

private:
    // Registered by address as the http and https handler, so it must stay alive until
    // cleanupTestCase unregisters it.
    UrlCatcher m_catcher;
    QList<QPair<QUrl, bool>> m_new_tabs;
    // Newest first, as the application lists them.
    std::vector<std::unique_ptr<MainWindow>> m_windows;
    // Raw pointers into m_windows, in the order the bridge numbers them. Windows are prepended
    // here but appended to m_windows, so the last one made is window 0. Clear this list before
    // m_windows, or it would hold dangling pointers.
    QList<MainWindow *> m_order;

    // Builds a shown window with one tab per session and puts it at the front of m_order. Because
    // of the connection page, session tabs count from 1: {"S9", "OTHER", "S9"} gives tabs 1, 2 and
    // 3.
    MainWindow *add_window(const QStringList &sessions)
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        // Tab 0 is the connection page, which holds no view.
        window->tabWidget()->insertTab(0, new QWidget, QStringLiteral("connection"));
        for (const QString &session : sessions)
            window->tabWidget()->createTab(false, session, false, false, QString(), false);
        for (int t = 1; t <= sessions.size(); ++t)
            Q_ASSERT(window->tabWidget()->webViewAt(t));
        MainWindow *raw = window.get();
        m_windows.push_back(std::move(window));
        m_order.prepend(raw);
        return raw;
    }

    // Raising and activating are only requests to the window manager, so the result is true once
    // the window really is active, and false after the timeout.
    bool activate(MainWindow *window)
    {
        window->raise();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, kWaitMs);
    }

    // Collects what the bridge signals while mesg() runs. The event loop does not turn here, so an
    // answer sent later would not be in the list; an empty list means no immediate answer.
    QList<QJsonObject> answers_of(JsInterface &bridge, const QJsonObject &m)
    {
        QSignalSpy spy(&bridge, &JsInterface::signalmesg);
        bridge.mesg(m);
        QList<QJsonObject> out;
        for (const QList<QVariant> &args : spy)
            out.append(args.at(0).toJsonObject());
        return out;
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        // Qt hands openUrl() calls for a registered scheme to the named slot instead of starting a
        // browser. Handlers are kept per scheme, so http and https each need one.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_session_handler = [this](TabWidget *) -> TabSessionHandler * {
            return new NewTabRecorder(&m_new_tabs);
        };
        // The list is read at each call, so a test may reorder, empty or restore m_order at any
        // moment without touching the services.
        services.main_windows = [this]() { return m_order; };
        // value(0) gives a null pointer when the list is empty, where at(0) would assert.
        services.main_window = [this]() { return m_order.value(0); };
    }

    void cleanupTestCase()
    {
        // The windows go while the services they were built with are still installed. The services
        // are reset afterwards because their lambdas hold this object.
        m_order.clear();
        m_windows.clear();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        shell_services() = ShellServices();
        display_log::uninstall();
    }

    void init()
    {
        display_log::clear();
        m_catcher.urls.clear();
        m_new_tabs.clear();
    }

    void exportNames_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("container");
        // The RAW formats keep their own name as codec and differ only in container: mp4 for the
        // H264 and H265 ones, avi for MJPEG.
        QTest::newRow("H264RAW") << "H264RAW" << "H264RAW" << "mp4";
        QTest::newRow("H265RAW") << "H265RAW" << "H265RAW" << "mp4";
        QTest::newRow("MJPEGRAW") << "MJPEGRAW" << "MJPEGRAW" << "avi";
        QTest::newRow("MJPEG") << "MJPEG" << "mjpeg" << "mjpeg";
        QTest::newRow("MPEG4") << "MPEG4" << "mpeg4" << "avi";
        QTest::newRow("MPEG4_AVI") << "MPEG4_AVI" << "mpeg4" << "avi";
        QTest::newRow("MPEG4_MP4") << "MPEG4_MP4" << "mpeg4" << "mp4";
        // A known format may still lack a container: the codec is found while the container comes
        // back empty.
        QTest::newRow("MPEG4_MAC") << "MPEG4_MAC" << "mpeg4" << "";
        QTest::newRow("H264_AVI") << "H264_AVI" << "h264" << "avi";
        QTest::newRow("H264_MP4") << "H264_MP4" << "h264" << "mp4";
        QTest::newRow("H265_AVI") << "H265_AVI" << "h265" << "avi";
        QTest::newRow("H265_MP4") << "H265_MP4" << "h265" << "mp4";
        // The lookup is exact. Lower case, an empty name or a leading space gives an empty codec
        // and an empty container, not a near match.
        QTest::newRow("lower case") << "h264_mp4" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("padded") << " H264_MP4" << "" << "";
    }

    void exportNames()
    {
        QFETCH(QString, format);
        QFETCH(QString, codec);
        QFETCH(QString, container);
        QCOMPARE(VideoFormat::get_codec(format), codec);
        QCOMPARE(VideoFormat::get_container(format), container);
    }

    void exportTagsAreSixLettersOrDigits()
    {
        const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{6}$"));
        QSet<QString> seen;
        QSet<QChar> letters;
        for (int i = 0; i < 2000; ++i) {
            const QString tag = generate_export_hash();
            QVERIFY2(shape.match(tag).hasMatch(), qPrintable(tag));
            seen.insert(tag);
            for (QChar c : tag)
                letters.insert(c);
        }
        // 62^6 tags: repeats among 2000 draws are all but impossible; the whole alphabet shows.
        QVERIFY(seen.size() >= 1990);
        // 2000 tags hold 12000 characters, about 194 for each of the 62 symbols under an even
        // draw. A symbol that is absent here is thus one the generator does not produce, not bad
        // luck.
        QCOMPARE(letters.size(), 62);
    }

    void browsersList_data()
    {
        QTest::addColumn<QString>("device_type");
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("with device type") << "nvr" << false;
        QTest::newRow("without device type") << "" << false;
        QTest::newRow("kiosk") << "nvr" << true;
    }

    void browsersList()
    {
        QFETCH(QString, device_type);
        QFETCH(bool, kiosk);
        MainWindow *window = add_window({QStringLiteral("B1")});
        JsInterface &bridge = *new JsInterface(window->tabWidget()->webViewAt(1)); // owned by the view
        // The kiosk flag sits in a process-wide singleton. It is set back right after the message
        // and before the first check, because a failing QCOMPARE leaves the function at once and
        // would pass kiosk mode on to later tests.
        Http_singleton::instance()->set_kiosk(kiosk);
        QVariantMap values{{"http_uri", "http://10.0.0.5/clip"}};
        if (!device_type.isEmpty())
            values.insert(QStringLiteral("device_type"), device_type);
        const QList<QJsonObject> answers =
            answers_of(bridge, message(QStringLiteral("get_browsers_list"), values));
        Http_singleton::instance()->set_kiosk(false);
        // The request is logged in kiosk mode too; only the answer is held back.
        QCOMPARE(display_log::containing(QStringLiteral("[INFO] JSInterface :: get browsers list"))
                     .size(),
                 1);
        if (kiosk) {
            QVERIFY(answers.isEmpty());
            return;
        }
        QCOMPARE(answers.size(), 1);
        const QJsonObject a = answers.first();
        QCOMPARE(a.value("mesg_type").toString(), QStringLiteral("available_browsers"));
        QCOMPARE(a.value("http_uri").toString(), QStringLiteral("http://10.0.0.5/clip"));
        // No legacy browser on this desktop: only the default one is offered.
        QCOMPARE(a.value("browsers").toArray(), QJsonArray{QStringLiteral("default")});
        // The device type is echoed only if the page sent one. The member must be absent
        // otherwise, not present and empty.
        QCOMPARE(a.contains("device_type"), !device_type.isEmpty());
        if (!device_type.isEmpty())
            QCOMPARE(a.value("device_type").toString(), device_type);
        QCOMPARE(display_log::containing(
                     QStringLiteral("[INFO] WebBrowsersCapabilities :: defaultLocation :: "))
                     .size(),
                 1);
    }

    void redirection_data()
    {
        QTest::addColumn<QString>("browser"); // "-" leaves the member out
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<bool>("orvane");
        QTest::newRow("default") << "default" << "https://10.0.0.5/a" << "" << 1 << 0 << false;
        // The browser name is searched for "default" rather than compared with it, so "xdefaulty"
        // still goes to the desktop.
        QTest::newRow("contains default") << "xdefaulty" << "http://h/x" << "" << 1 << 0 << false;
        QTest::newRow("legacy absent") << "iexplorer" << "http://h/x" << "" << 0 << 0 << false;
        // The kind is compared without regard to case: "OrVaNe" sets the flag, "axis" and an empty
        // type do not. A missing browser and an empty one both lead to a new tab.
        QTest::newRow("new tab own kind") << "-" << "http://h/x" << "OrVaNe" << 0 << 1 << true;
        QTest::newRow("new tab other") << "" << "http://h/x" << "axis" << 0 << 1 << false;
        QTest::newRow("new tab no type") << "" << "http://h/x" << "" << 0 << 1 << false;
        // A browser name that is neither empty nor known opens nothing, neither on the desktop nor
        // in a tab.
        QTest::newRow("other browser") << "firefox" << "http://h/x" << "" << 0 << 0 << false;
        // The scheme is checked on both routes: a file address is dropped on the way to the
        // desktop, a script address on the way to a new tab.
        QTest::newRow("file refused") << "default" << "file:///etc/passwd" << "" << 0 << 0 << false;
        QTest::newRow("script refused") << "" << "javascript:alert(1)" << "" << 0 << 0 << false;
        QTest::newRow("empty uri") << "default" << "" << "" << 0 << 0 << false;
    }

    void redirection()
    {
        QFETCH(QString, browser);
        QFETCH(QString, uri);
        QFETCH(QString, type);
        QFETCH(int, desktop);
        QFETCH(int, tabs);
        QFETCH(bool, orvane);
        MainWindow *window = add_window({QStringLiteral("R1")});
        JsInterface &bridge = *new JsInterface(window->tabWidget()->webViewAt(1)); // owned by the view
        QVariantMap values{{"http_uri", uri}, {"type", type}};
        if (browser != QLatin1String("-"))
            values.insert(QStringLiteral("browser"), browser);
        QVERIFY(answers_of(bridge, message(QStringLiteral("http_redirection"), values)).isEmpty());
        // At least one rather than exactly one, because the new-tab line begins with the same
        // words and matches this search as well.
        QCOMPARE(display_log::containing(QStringLiteral("[INFO] JSInterface :: redirection HTTP"))
                     .size() >= 1,
                 true);
        QCOMPARE(m_catcher.urls.size(), desktop);
        if (desktop)
            QCOMPARE(m_catcher.urls.first(), QUrl(uri));
        QCOMPARE(m_new_tabs.size(), tabs);
        if (tabs) {
            QCOMPARE(m_new_tabs.first().first, QUrl(uri));
            QCOMPARE(m_new_tabs.first().second, orvane);
            QCOMPARE(display_log::containing(
                         QStringLiteral("[INFO] JSInterface :: redirection HTTP :: new tab :: ") +
                         type)
                         .size(),
                     1);
        }
    }

    void sessionWindows()
    {
        // Window numbers are positions in m_order, so windows left by earlier tests must go before
        // the numbers below can hold.
        m_order.clear();
        m_windows.clear();
        // Oldest: two linked tabs (the later one is reported), then an unrelated window, then
        // the caller's window, newest.
        MainWindow *slave = add_window({"S9", "OTHER", "S9"});
        add_window({"OTHER"});
        // Prepending gives the caller's window number 0, the unrelated one number 1 and the oldest
        // number 2.
        MainWindow *own = add_window({"S9"});
        JsInterface &bridge = *new JsInterface(own->tabWidget()->webViewAt(1)); // owned by the view
        QVERIFY(activate(own));

        QList<QJsonObject> sent = answers_of(bridge, message("active_session_windows"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("mesg_type").toString(), QStringLiteral("active_session_windows"));
        const QJsonArray windows = sent.first().value("windows").toArray();
        // One entry for the active window and one for window 2. Window 1 shows another session and
        // is left out.
        QCOMPARE(windows.size(), 2);
        const QJsonObject first = windows.at(0).toObject();
        QCOMPARE(first.value("is_controller"), QJsonValue(true));
        QCOMPARE(first.value("window_id"), QJsonValue(0));
        QCOMPARE(first.value("tab_id"), QJsonValue(own->tabWidget()->currentIndex()));
        QCOMPARE(first.value("session_id").toString(), QStringLiteral("S9"));
        const QJsonObject second = windows.at(1).toObject();
        QCOMPARE(second.value("is_controller"), QJsonValue(false));
        QCOMPARE(second.value("window_id"), QJsonValue(2));
        // Tabs 1 and 3 of window 2 both show S9, yet the window gets a single entry and the later
        // tab wins. The log lines checked below still name both.
        QCOMPARE(second.value("tab_id"), QJsonValue(3));
        QCOMPARE(second.value("session_id").toString(), QStringLiteral("S9"));
        QCOMPARE(display_log::containing("active_session_windows :: window 2 - tab 1 IS LINKED!")
                     .size(),
                 1);
        QCOMPARE(display_log::containing("active_session_windows :: window 2 - tab 3 IS LINKED!")
                     .size(),
                 1);
        // The session id never reaches the log.
        const QStringList json = display_log::containing("active_session_windows :: JSON :: ");
        QCOMPARE(json.size(), 1);
        QVERIFY(!json.first().contains(QLatin1String("S9")));

        // Steering the linked tab of the other window.
        WebView *target = slave->tabWidget()->webViewAt(1);
        // Moves away from tab 1 first, so that its return to the front can only come from the
        // message.
        slave->tabWidget()->setCurrentIndex(2);
        bridge.mesg(message("set_url_to_window", {{"url", "http://127.0.0.1:9/next"},
                                                  {"session_id", "S9"},
                                                  {"window_id", 2},
                                                  {"tab_id", 1}}));
        // The tab switch is done when mesg() returns and is checked at once; the load runs through
        // the event loop and has to be waited for.
        QCOMPARE(slave->tabWidget()->currentIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(target->url(), QUrl("http://127.0.0.1:9/next"), kWaitMs);
        QCOMPARE(display_log::containing("set_url_to_window :: set url to webview "
                                         "http://127.0.0.1:9/next")
                     .size(),
                 1);

        // The active window is always reported, whatever its tabs show; the caller's own tab
        // in an inactive window is linked to itself.
        m_order.clear();
        m_windows.clear();
        MainWindow *lonely = add_window({"L1"});
        // Created last, this window is number 0 and the caller's window number 1. Once activated
        // it heads the answer although its only session is OTHER.
        MainWindow *front = add_window({"OTHER"});
        JsInterface &lonely_bridge = *new JsInterface(lonely->tabWidget()->webViewAt(1)); // owned by the view
        QVERIFY(activate(front));
        sent = answers_of(lonely_bridge, message("active_session_windows"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("windows").toArray().size(), 2);
        QCOMPARE(sent.first().value("windows").toArray().at(0).toObject().value("is_controller"),
                 QJsonValue(true));
        const QJsonObject own_tab = sent.first().value("windows").toArray().at(1).toObject();
        QCOMPARE(own_tab.value("window_id"), QJsonValue(1));
        QCOMPARE(own_tab.value("tab_id"), QJsonValue(1));

        // No window listed: no answer at all.
        const QList<MainWindow *> listed = m_order;
        // Only the list is emptied. The windows live on in m_windows, so the bridge and its view
        // stay valid during the call.
        m_order.clear();
        QVERIFY(answers_of(lonely_bridge, message("active_session_windows")).isEmpty());
        // The two lines come from the two answers above, so the call with an empty list wrote
        // none.
        QVERIFY(display_log::containing("active_session_windows :: JSON :: ").size() == 2);
        m_order = listed;
    }

    void setUrlRefusals_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("warning");
        const QVariantMap ok{{"url", "http://127.0.0.1:9/x"}, {"session_id", "U1"},
                             {"window_id", 0}, {"tab_id", 1}};
        // Derives each row from one valid message by changing a single member, so a refusal can
        // only come from that member. An invalid value, written {}, removes the key instead of
        // storing it.
        auto with = [&ok](const QString &key, const QVariant &value) {
            QVariantMap m = ok;
            if (value.isValid())
                m.insert(key, value);
            else
                m.remove(key);
            return m;
        };
        QTest::newRow("no window id") << with("window_id", {}) << "wrong id parameters ";
        QTest::newRow("no tab id") << with("tab_id", {}) << "wrong id parameters ";
        // The test lists a single window, number 0, so a negative number and one past the end are
        // both out of range.
        QTest::newRow("window -2") << with("window_id", -2) << "window id > to list size";
        QTest::newRow("window 5") << with("window_id", 5) << "window id > to list size";
        QTest::newRow("connection page") << with("tab_id", 0) << "webview is null";
        QTest::newRow("tab 7") << with("tab_id", 7) << "webview is null";
        // Session ids are compared with case: "u1" is not "U1".
        QTest::newRow("other session") << with("session_id", "u1") << "session is not the same";
        QTest::newRow("no session") << with("session_id", {}) << "session is not the same";
        QTest::newRow("no url") << with("url", {}) << "url parameters is null";
        QTest::newRow("file url") << with("url", "file:///etc/passwd")
                                  << "only http and https addresses are loaded";
    }

    void setUrlRefusals()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, warning);
        m_order.clear();
        m_windows.clear();
        MainWindow *window = add_window({"U1"});
        WebView *view = window->tabWidget()->webViewAt(1);
        JsInterface &bridge = *new JsInterface(view); // owned by the view
        const QUrl before = view->url();
        QVERIFY(answers_of(bridge, message("set_url_to_window", values)).isEmpty());
        QCOMPARE(display_log::containing(
                     "[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: " +
                     warning)
                     .size(),
                 1);
        // One line in all means that the refusal ended the work: neither a second warning nor the
        // "set url to webview" line followed.
        QCOMPARE(display_log::containing("set_url_to_window :: ").size(), 1);
        QCOMPARE(view->url(), before);
    }
};

// The generated main() makes the application object and then runs the private slots. The static
// environment above was already constructed by then.
QTEST_MAIN(tst_capabilities)
#include "tst_capabilities.moc"
