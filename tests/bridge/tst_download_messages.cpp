// The page's download and export messages in a device tab of a real main window: the list
// requests the device sees (time windows, camera lists, extra parameters and their encoding),
// refusals and hostile names, the export options dialog with the viewer packages of a lookup,
// device exports and direct files through the save and folder dialogs, and one message from the
// page itself over qwebchannel.js.

#include "bridge/jsinterface.h"
#include "bridge/jsinterface_downloads.h"
#include "bridge/plugincontroller.h"
#include "downloads/downloadencodeitem_presentation.h"
#include "downloads/downloaditem_presentation.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/exportwithoptionsdialog.h"
#include "downloads/packagelookup.h"
#include "downloads/ztdownload_log.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/display_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Starts one main window with one tab on a page from a local HTTP server, then drives the tab's
// JsInterface by direct calls, by JSON messages, or by script run in the page. Results are read at
// three places: the requests the server recorded, the rows the download manager hands to a sink,
// and the captured log. A test that expects a dialog sets up its answer before it sends the
// message, then polls until the request or row appears. init() empties the counters and logs
// before each data row, and cleanup() deletes the collected rows. The temporary folder is shared
// by the whole run, so folders made by one test are visible to the next.
static shell_test::Environment environment;

namespace {

// Upper limit for the waits that poll. They return as soon as their condition holds, so a passing
// run doesn't spend this time.
constexpr int kWaitMs = 20000;

// Needs the port the server really got, so it can be called only after listen() has succeeded.
QByteArray page_html(quint16 port)
{
    // This JSON goes into a single-quoted JavaScript string. That works because it holds double
    // quotes only; a single quote in a value would end the string early. The port is written as a
    // string, so port 8080 becomes "server_port":"8080".
    const QByteArray session = R"({"sessionid":"S1","server_address":"127.0.0.1",)"
                               R"("server_proto":"http","server_port":")" +
                               QByteArray::number(port) + R"("})";
    // qwebchannel.js is loaded ahead of the inline script because that script uses QWebChannel at
    // once. The channel calls back later, so bridgeReady starts as false and turns true only when
    // window.bridge is set; tests poll it before they use the bridge.
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '" +
           session +
           "';"
           "window.bridgeReady = false;"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface; window.bridgeReady = true; });"
           "</script></head><body>device</body></html>";
}

// Text that doesn't parse gives an empty object and no error, so a typo in a test message behaves
// like a message whose fields are all missing.
QJsonObject object_of(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A lookup whose package list the test writes; it records the thread that used it.
class ListLookup : public PackageLookup
{
public:
    // These are static because the installed factory makes a new ListLookup for each request and
    // gives it away, so a test has no instance to set up or to look at.
    static inline QList<PackageAsset> assets;
    // Written on whichever thread runs the loader. A test reads it after the result has arrived.
    static inline QThread *used_in = nullptr;
    static inline QString asked;

    std::optional<QUrl> ztappsDownloadUrl(const QString &, PackageAsset *) override
    {
        return std::nullopt;
    }
    std::optional<QUrl> latestDownloadUrl(QString *, QString *, PackageAsset *) override
    {
        return std::nullopt;
    }
    std::optional<QList<QUrl>> listZtappsAssets(const QString &url, QList<PackageAsset> *out,
                                                bool) override
    {
        // Recorded ahead of the empty check, so thread and URL are known even when the lookup
        // reports failure.
        used_in = QThread::currentThread();
        asked = url;
        // An empty list stands for a failed lookup: the result is nullopt and the output list
        // stays untouched.
        if (assets.isEmpty())
            return std::nullopt;
        // The returned URLs and the list in out have the same length and order, so an index means
        // the same package in both.
        QList<QUrl> urls;
        for (const PackageAsset &asset : assets)
            urls << asset.url;
        *out = assets;
        return urls;
    }
};

// Points a widget file dialog at a path as an operator would: its folder, then the name typed.
void fill_file_dialog(QFileDialog *dialog, const QString &path)
{
    // A folder is split like a file: "/tmp/x" opens "/tmp" with "x" typed as the name. In a folder
    // dialog this picks the folder itself.
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    // fileNameEdit is the object name of the line edit in Qt's own widget dialog. If no such child
    // is found, selectFile sets the name instead.
    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(info.fileName());
    else
        dialog->selectFile(path);
}

} // namespace

// One window and one tab serve all tests except closingTheWindowWithADialogOpen, which destroys
// its window and so builds its own.
class tst_download_messages : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_server;
    std::unique_ptr<MainWindow> m_window;
    // The window owns the view. The guarded pointer turns null when the window goes, in place of
    // dangling.
    QPointer<WebView> m_view;
    // Lives as long as the test object and isn't emptied between tests, so a test that lists it or
    // expects a fresh name has to allow for leftovers.
    QTemporaryDir m_dir;
    // Filled by the sink set in initTestCase. Guarded pointers are used because a row may already
    // have been deleted elsewhere when cleanup() gets to it.
    QList<QPointer<Presentation_Interface>> m_rows;
    QList<QPointer<DownloadMultiItems_Presentation>> m_multi;
    int m_answered = 0; // dialogs answered by answer_options and answer_file_dialog

    // Gives null if the view carries an object of another class; initTestCase checks this once, so
    // the tests use the result directly. The view must still exist.
    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }

    // Runs a script in the page's main world (0), where window.bridge lives, and tells whether it
    // finished in time. The script's value is dropped.
    bool run_script(const QString &script)
    {
        bool done = false;
        m_view->page()->runJavaScript(script, 0, [&done](const QVariant &) { done = true; });
        QElapsedTimer timer;
        timer.start();
        // qWait keeps the event loop running, which is what delivers the callback; a blocking
        // sleep would run into the limit each time.
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(10);
        return done;
    }

    // The list request the device saw last, after its "?".
    QString last_list_query()
    {
        // The path alone selects the requests, whatever their query. The list starts empty for
        // each data row because init() clears it.
        const QList<RecordedRequest> requests =
            m_server.requests(QStringLiteral("/cgi-bin/ztapictrl"));
        if (requests.isEmpty())
            return {};
        const QByteArray target = requests.last().target;
        // The query is returned as it was sent, with its percent escapes, so tests can check the
        // encoding itself. If there is no "?", indexOf gives -1 and the whole target is returned.
        return QString::fromUtf8(target.mid(target.indexOf('?') + 1));
    }

    int list_requests() { return m_server.requests(QStringLiteral("/cgi-bin/ztapictrl")).size(); }

    // Answers the export options: the folder, and the package of that name when given.
    void answer_options(const QString &folder, const QString &package = QString())
    {
        // The handler runs later, when the dialog is open, so folder and package are captured by
        // value.
        shell_test::answer_next_dialog([this, folder, package](QWidget *modal) {
            // Counted before the type check, so a dialog of another class counts as answered as
            // well; it is then closed so that it doesn't block the run.
            ++m_answered;
            auto *dialog = qobject_cast<ExportWithOptionsDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            if (!package.isEmpty()) {
                // Boxes with the isDownload property are package rows. An enabled box without it
                // is taken as the switch that turns packages on, and if several match, the last
                // one is used.
                QCheckBox *integrate = nullptr;
                for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                    if (!box->property("isDownload").toBool() && box->isEnabled())
                        integrate = box;
                if (integrate)
                    integrate->setChecked(true);
                QElapsedTimer clock;
                clock.start();
                QCheckBox *row = nullptr;
                // The packages come from a loader on another thread, so their boxes may not exist
                // yet. The children are searched again on each pass, and qWait lets the loader's
                // result come in.
                while (!row && clock.elapsed() < kWaitMs) {
                    for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                        if (box->property("name").toString() == package)
                            row = box;
                    if (!row)
                        QTest::qWait(20);
                    // The switch can still be disabled when the dialog opens. In that case it is
                    // looked for again on each pass and checked once it is enabled.
                    if (!integrate)
                        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                            if (!box->property("isDownload").toBool() && box->isEnabled() &&
                                !box->isChecked())
                                (integrate = box)->setChecked(true);
                }
                // Leaves the named package as the one checked row. If it didn't appear in time,
                // row is null and every package row is unchecked.
                for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                    if (box->property("isDownload").toBool())
                        box->setChecked(box == row);
            }
            // The options dialog embeds its folder chooser as a child QFileDialog. Without one
            // there is no folder to give, so the dialog is rejected.
            auto *chooser = dialog->findChild<QFileDialog *>();
            if (!chooser) {
                dialog->reject();
                return;
            }
            fill_file_dialog(chooser, folder);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(chooser, "accept");
        });
    }

    // Answers the next file dialog with this path (empty: cancels it).
    void answer_file_dialog(const QString &path, QString *caption = nullptr)
    {
        shell_test::answer_next_dialog([this, path, caption](QWidget *modal) {
            ++m_answered;
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            if (caption)
                *caption = dialog->windowTitle() + QLatin1Char('|') +
                           QString::number(int(dialog->fileMode()));
            // Checked after the count, so a test can wait on m_answered to know that the cancelled
            // dialog really opened.
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            fill_file_dialog(dialog, path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }

    // An empty folder passes through unchanged; the refusal tests use that for the case with no
    // folder.
    DownloadOptions options_in(const QString &folder) const
    {
        DownloadOptions options;
        options.folder = folder;
        return options;
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        // The page fetches the script over HTTP like any other file, so Qt's built-in copy is read
        // from the resources and served under the path that page_html names.
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        m_server.route(QStringLiteral("/qwebchannel.js"),
                       TestReply::text(js.readAll(), 200, "application/javascript"));
        // The same answer goes to every list request: one recording of size 1 with no checksum.
        // The archive test counts on it when it expects two files, this one and the chosen
        // package.
        m_server.route(
            QStringLiteral("/cgi-bin/ztapictrl"),
            TestReply::json(R"({"ztdownload_nbfiles":"1","ztdownload_datasize":"1",)"
                            R"("ztdownload_files":[{"file_id":"CAM1_20240301_101500",)"
                            R"("file_size":"1","download_uri":"/f?x=1","sha256":""}]})"));
        QVERIFY(m_server.listen());
        // Added after listen(), because the page text contains the port.
        m_server.route(QStringLiteral("/index.php"),
                       TestReply::text(page_html(m_server.port()), 200, "text/html"));

        Http_singleton::instance()->set_up_to_date(true);
        // The factories are set before the window and its tab are created, since the tab's view
        // gets its bridge and plugin controller through them.
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        // Looks up the window at each call, so it gives null both before the window is made and
        // once reset() has begun.
        services.main_window = [this]() { return m_window.get(); };
        // The sink collects what the manager would show. The rows then belong to the test, and
        // cleanup() deletes them.
        DownloadManager::instance()->set_row_sink_for_tests(
            [this](const QList<Presentation_Interface *> &rows,
                   DownloadMultiItems_Presentation *multi) {
                for (Presentation_Interface *row : rows)
                    m_rows << row;
                // The group row is optional, and the sink is called with null when there is none.
                if (multi)
                    m_multi << multi;
            });

        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_view = m_window->tabWidget()->createTab(false, QStringLiteral("S1"), false, false,
                                                  QString(), false);
        QVERIFY(m_view);
        // The spy is created before load(), so the signal can't be missed however quickly the
        // local page loads.
        QSignalSpy finished(m_view.data(), &QWebEngineView::loadFinished);
        m_view->load(m_server.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        // loadFinished alone isn't enough. The view takes session and port from the page's
        // ztusersession, and that may come later, so both are awaited.
        QTRY_VERIFY_WITH_TIMEOUT(m_view->session_id() == QLatin1String("S1") &&
                                     !m_view->server_port().isEmpty(),
                                 kWaitMs);
        bool ready = false;
        QElapsedTimer timer;
        timer.start();
        // The web channel connects on its own schedule too. Until its callback has run the script
        // yields false, and the question is asked again every 50 ms.
        while (!ready && timer.elapsed() < kWaitMs) {
            m_view->page()->runJavaScript(QStringLiteral("window.bridgeReady"), 0,
                                          [&ready](const QVariant &v) { ready = v.toBool(); });
            QTest::qWait(50);
        }
        QVERIFY(ready);
        QVERIFY(bridge());
    }

    void cleanupTestCase()
    {
        // The window goes first, so its tab and bridge don't outlive the manager and the services.
        // The services are then replaced because their main_window function holds a pointer to
        // this test object.
        m_window.reset();
        DownloadManager::destroy_instance();
        shell_services() = ShellServices();
        install_package_lookup(nullptr);
        display_log::uninstall();
    }

    void init()
    {
        // The tests compare counts with exact values such as one request or one answered dialog,
        // so leftovers from an earlier data row would break them.
        m_answered = 0;
        display_log::clear();
        m_server.clearRequests();
        ZTDownload_log::clear();
    }

    void cleanup()
    {
        // Deletions already scheduled are carried out first. Rows that were given up are then gone
        // and their guarded pointers null, and deleting null does nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<Presentation_Interface> &row : std::as_const(m_rows))
            delete row.data();
        for (const QPointer<DownloadMultiItems_Presentation> &row : std::as_const(m_multi))
            delete row.data();
        m_rows.clear();
        m_multi.clear();
        // Takes out a lookup that a test installed, so the next one starts with no packages on
        // offer.
        install_package_lookup(nullptr);
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        // These characters are the unreserved set of RFC 3986 and have to stay as they are.
        QTest::newRow("unreserved") << "aZ09-._~"
                                    << "aZ09-._~";
        // A blank becomes %20 and not "+", and the signs that structure a query or path are
        // escaped too, so a value can't split into several parameters.
        QTest::newRow("blank and signs") << "a b&c=d/e"
                                         << "a%20b%26c%3Dd%2Fe";
        // The text is encoded as UTF-8 first: é is the two bytes C3 and A9, which gives two
        // escapes.
        QTest::newRow("utf-8") << "é"
                               << "%C3%A9";
        QTest::newRow("empty") << ""
                               << "";
    }
    void percentEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(percent_encode(text), encoded);
    }

    void valueTexts_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << R"({"v":"a b"})"
                                << "a b";
        // Flags are written as 1 and 0, not as the words true and false.
        QTest::newRow("true") << R"({"v":true})"
                              << "1";
        QTest::newRow("false") << R"({"v":false})"
                               << "0";
        QTest::newRow("integer") << R"({"v":42})"
                                 << "42";
        QTest::newRow("fraction") << R"({"v":0.1})"
                                  << "0.1";
        // Fifteen significant digits are kept, so this 18-digit number is rounded and comes out in
        // exponent form. An id of that length has to be sent as a string to stay exact.
        QTest::newRow("large") << R"({"v":123456789012345678})"
                               << "1.23456789012346e+17";
        // Arrays and objects are written as compact JSON, with no blanks added.
        QTest::newRow("array") << R"({"v":[1,"x"]})"
                               << R"([1,"x"])";
        QTest::newRow("object") << R"({"v":{"a":1}})"
                                << R"({"a":1})";
        // Null and a missing field both give empty text, so a caller can't tell them apart from
        // the text alone.
        QTest::newRow("null") << R"({"v":null})"
                              << "";
        QTest::newRow("missing") << R"({})"
                                 << "";
    }
    void valueTexts()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        // The UTF-8 temporary lives to the end of this statement, long enough for object_of to
        // copy the bytes.
        QCOMPARE(json_value_to_text(object_of(json.toUtf8().constData()).value("v")), text);
    }

    void cameraLists_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("ids");
        // Text is split at commas and trimmed; the empty piece and "x" are dropped, which leaves
        // 3, 5 and 7.
        QTest::newRow("text") << R"({"cameras_list":"3, 5,,x,7"})"
                              << "[3,5,7]";
        // A fraction in an array isn't dropped as bad text is: 5.5 takes its place in the list as
        // 0.
        QTest::newRow("numbers") << R"({"cameras_list":[3,5.5]})"
                                 << "[3,0]";
        // Strings in an array are trimmed and converted, while "x" and the boolean are left out.
        QTest::newRow("texts") << R"({"cameras_list":["4"," 6 ","x",true]})"
                               << "[4,6]";
        // A bare number isn't read as a list of one; the result is empty, the same as for a
        // missing field.
        QTest::newRow("number") << R"({"cameras_list":3})"
                                << "[]";
        QTest::newRow("missing") << R"({})"
                                 << "[]";
    }
    void cameraLists()
    {
        QFETCH(QString, json);
        QFETCH(QString, ids);
        const QJsonArray list = read_camera_id_list(object_of(json.toUtf8().constData()),
                                                    QStringLiteral("cameras_list"));
        // Both sides are compared as compact JSON, which checks values, order and count at once.
        QCOMPARE(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)), ids);
    }

    void rawRecordingRequests_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("query");
        // The tests compare the whole query text, so the order of the parameters is part of what
        // is expected.
        const QString head = QStringLiteral("key=S1&ztctrl=ztdownload&data_type=ztrawvideo&");
        // When both times fall on one day, the stamps are split: 20240301101500 becomes
        // date=20240301 and starttime=101500.
        QTest::newRow("same day")
            << R"({"cam_id":2,"datetime_start":"20240301101500","datetime_end":"20240301103000"})"
            << head + "camid=2&date=20240301&starttime=101500&endtime=103000&noalarms=0&"
                      "onlyonvideoactivity=0";
        // Across midnight one date no longer fits, so both full stamps are sent as datetimestart
        // and datetimeend and there is no date parameter.
        QTest::newRow("next day")
            << R"({"cam_id":2,"datetime_start":"20240301230000","datetime_end":"20240302010000"})"
            << head + "camid=2&datetimestart=20240301230000&datetimeend=20240302010000&"
                      "noalarms=0&onlyonvideoactivity=0";
        // The times are neither swapped nor refused: start 103000 and end 101500 go out in the
        // order given.
        QTest::newRow("end before start")
            << R"({"cam_id":2,"datetime_start":"20240301103000","datetime_end":"20240301101500"})"
            << head + "camid=2&date=20240301&starttime=103000&endtime=101500&noalarms=0&"
                      "onlyonvideoactivity=0";
        // A camera list takes precedence over cam_id, so camera 9 doesn't appear. Likewise the
        // given date 20240229 replaces the day taken from the start stamp, while the times still
        // come from the stamps.
        QTest::newRow("date given, camera list, flags")
            << R"({"cameras_list":"3, 5,,x,7","cam_id":9,"date":"20240229",)"
               R"("datetime_start":"20240301101500","datetime_end":"20240301103000",)"
               R"("is_alarms_export":1,"is_only_video_activity":1})"
            << head + "camlist=3,5,7&date=20240229&starttime=101500&endtime=103000&noalarms=1&"
                      "onlyonvideoactivity=1";
        // Extra parameters follow the fixed ones in key order: a, n, then "z z". Names and values
        // are both encoded, true becomes 1, and the empty and null entries are left out.
        QTest::newRow("extra parameters")
            << R"({"cam_id":1,"datetime_start":"20240301101500","datetime_end":"20240301103000",)"
               R"("extra_params":{"z z":true,"a":"x&y","empty":"","nothing":null,"n":2.5}})"
            << head + "camid=1&date=20240301&starttime=101500&endtime=103000&noalarms=0&"
                      "onlyonvideoactivity=0&a=x%26y&n=2.5&z%20z=1";
    }
    void rawRecordingRequests()
    {
        QFETCH(QString, message);
        QFETCH(QString, query);
        QJsonObject m = object_of(message.toUtf8().constData());
        m.insert("destination_dir", "cam2");
        // Called directly with ready options, so no dialog opens and just the request is tested.
        bridge()->start_raw_video_download(m, options_in(m_dir.path()));
        QTRY_COMPARE_WITH_TIMEOUT(list_requests(), 1, kWaitMs);
        QCOMPARE(last_list_query(), query);
        // The row is awaited after the request, because it depends on the device's answer to that
        // request.
        QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
        QCOMPARE(m_multi.first()->target_folder(), m_dir.filePath("cam2"));
        // The folder is made under the chosen one even if no file has been written to it yet.
        QVERIFY(QDir(m_dir.filePath("cam2")).exists());
        // The query above carries the session key, but the key must not show up in the log.
        QVERIFY(display_log::containing(QStringLiteral("key=S1")).isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("line");
        // A valid camera and time window, so rows that use it are refused for the folder or the
        // name and for nothing else.
        const QString window =
            R"("cam_id":2,"datetime_start":"20240301101500","datetime_end":"20240301103000")";
        QTest::newRow("raw, no folder") << false << "{" + window + "}"
                                        << ""
                                        << "rawvideo download :: directory null or empty";
        // A folder name from the page must be one plain name. "..", and below it a name with a
        // separator, would lead away from the folder that was chosen.
        QTest::newRow("raw, parent folder") << false << "{" + window + R"(,"destination_dir":".."})"
                                            << "dir"
                                            << "rawvideo download :: destination_dir refused";
        QTest::newRow("raw, path") << false << "{" + window + R"(,"destination_dir":"a/b"})"
                                   << "dir"
                                   << "rawvideo download :: destination_dir refused";
        QTest::newRow("raw, no camera")
            << false << R"({"datetime_start":"20240301101500","datetime_end":"20240301103000"})"
            << "dir"
            << "rawvideo download :: params null or empty";
        // A stamp that is too short is treated like a missing parameter and gives the same log
        // line as the row without a camera.
        QTest::newRow("raw, bad time")
            << false << R"({"cam_id":1,"datetime_start":"2024","datetime_end":"20240301103000"})"
            << "dir"
            << "rawvideo download :: params null or empty";
        QTest::newRow("archive, no folder") << true << R"({"archive_id":"A1"})"
                                            << ""
                                            << "ztarchive download :: directory null or empty";
        QTest::newRow("archive, parent") << true << R"({"archive_id":".."})"
                                         << "dir"
                                         << "ztarchive download :: archive_id refused";
        QTest::newRow("archive, path") << true << R"({"archive_id":"../../etc"})"
                                       << "dir"
                                       << "ztarchive download :: archive_id refused";
        // "C:x" has no slash, yet on Windows it names a path on another drive, so the colon is
        // refused too.
        QTest::newRow("archive, drive") << true << R"({"archive_id":"C:x"})"
                                        << "dir"
                                        << "ztarchive download :: archive_id refused";
    }
    void refusals()
    {
        QFETCH(bool, archive);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        QFETCH(QString, line);
        // An empty folder stays empty here. Joined with the temporary folder it would become a
        // real path, and the case without a folder wouldn't be tested.
        const QString chosen = folder.isEmpty() ? QString() : m_dir.filePath(folder);
        if (!chosen.isEmpty())
            QDir().mkpath(chosen);
        const QJsonObject m = object_of(message.toUtf8().constData());
        if (archive)
            bridge()->start_archive_download(m, options_in(chosen));
        else
            bridge()->start_raw_video_download(m, options_in(chosen));
        // The refusal is logged inside the call, so the line is looked for at once, with no wait.
        QVERIFY2(!display_log::containing(line).isEmpty(), qPrintable(line));
        // Gives a request that was wrongly started time to reach the server before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(list_requests(), 0);
        // Nothing was made beside the chosen folder.
        QStringList made = QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        // "dir" is the chosen folder of this test; "cam2" and "A1" can be left in the shared
        // folder by other tests.
        made.removeAll(QStringLiteral("dir"));
        made.removeAll(QStringLiteral("cam2"));
        made.removeAll(QStringLiteral("A1"));
        QCOMPARE(made, QStringList());
    }

    void archiveThroughTheOptionsDialog()
    {
        // Two packages, so the test can tell that the one picked in the dialog is used, and not
        // the first one or both.
        ListLookup::assets = {{QStringLiteral("viewer_linux_x64.zip"),
                               m_server.url("/pkg/viewer_linux_x64.zip"),
                               QStringLiteral("Linux/64"), QStringLiteral("aa11")},
                              {QStringLiteral("viewer_win_x64.ZIP"), m_server.url("/pkg/w.zip"),
                               QStringLiteral("Windows/64"), QStringLiteral("bb22")}};
        // Reset first, so a value found later proves that the lookup ran in this test.
        ListLookup::used_in = nullptr;
        install_package_lookup(
            [](const QString &, const QString &) { return std::make_unique<ListLookup>(); });
        answer_options(m_dir.path(), QStringLiteral("viewer_linux_x64.zip"));
        bridge()->mesg(object_of(R"({"mesg_type":"archive_download","archive_id":"A1"})"));
        QTRY_COMPARE_WITH_TIMEOUT(list_requests(), 1, kWaitMs);
        QCOMPARE(last_list_query(),
                 QStringLiteral("key=S1&ztctrl=ztdownload&data_type=ztarchive&archive_id=A1"));
        QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
        // The loader ran on a pool thread against the device's endpoint.
        QVERIFY(ListLookup::used_in && ListLookup::used_in != QThread::currentThread());
        QCOMPARE(ListLookup::asked, m_server.baseUrl() + "/cgi-bin/ztapp");
        // The recording from the device's list is at index 0 and the chosen package follows it.
        const QList<DownloadFileRecord> files = m_multi.first()->pending_files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(1).file_name(), QStringLiteral("viewer_linux_x64.zip"));
        // The checksum and name come from the lookup's entry, and the package is stored inside the
        // archive's own folder, A1.
        QCOMPARE(files.at(1).sha256(), QStringLiteral("aa11"));
        QCOMPARE(files.at(1).register_path(), m_dir.filePath("A1/viewer_linux_x64.zip"));
        QVERIFY(!display_log::containing(QStringLiteral("DL: ")).isEmpty());
        QVERIFY(!display_log::containing(QStringLiteral("download_archive :: binary       :: 1"))
                     .isEmpty());
    }

    void playerPackagesLoader()
    {
        // Of these four, a.zip and c.dmg are expected back, in this order. b.DMG, with its
        // upper-case ending, and d.exe are not offered.
        ListLookup::assets = {{"a.zip", QUrl("https://s/a.zip"), "Linux/64", "1"},
                              {"b.DMG", QUrl("https://s/b"), "MacOS", "2"},
                              {"c.dmg", QUrl("https://s/c"), "MacOS", "3"},
                              {"d.exe", QUrl("https://s/d"), "Windows", "4"}};
        // With no lookup installed the loader returns an empty list. This relies on cleanup()
        // having removed the one from the test before.
        QCOMPARE(load_player_packages(QStringLiteral("http://h:1")).size(), 0);
        install_package_lookup(
            [](const QString &, const QString &) { return std::make_unique<ListLookup>(); });
        // Called directly and not through the dialog, so it runs on this thread and the result is
        // there at once.
        const auto packages = load_player_packages(QStringLiteral("http://h:1"));
        QCOMPARE(ListLookup::asked, QStringLiteral("http://h:1/cgi-bin/ztapp"));
        QCOMPARE(packages.size(), 2);
        QCOMPARE(packages.at(0).name, QStringLiteral("a.zip"));
        QCOMPARE(packages.at(0).sha256, QStringLiteral("1"));
        QCOMPARE(packages.at(1).name, QStringLiteral("c.dmg"));
        // The asset names a system, but the loader leaves this field empty for the .dmg package.
        QVERIFY(packages.at(1).os.isEmpty());
        ListLookup::assets.clear();
        // An emptied list makes ListLookup report failure, which the loader turns into no
        // packages.
        QCOMPARE(load_player_packages(QStringLiteral("http://h:1")).size(), 0);
    }

    void cancelledOptionsStartNothing()
    {
        bool closed = false;
        shell_test::answer_next_dialog([&closed](QWidget *modal) {
            // The flag is set after close(), so the test goes on only when the dialog has been
            // told to close.
            modal->close();
            closed = true;
        });
        bridge()->mesg(object_of(R"({"mesg_type":"raw_video_download","cam_id":1,)"
                                 R"("datetime_start":"20240301101500",)"
                                 R"("datetime_end":"20240301103000"})"));
        QTRY_VERIFY_WITH_TIMEOUT(closed, kWaitMs);
        // Nothing signals that no download starts, so a short fixed wait comes before the counts.
        QTest::qWait(50);
        QCOMPARE(list_requests(), 0);
        QCOMPARE(m_multi.size(), 0);
    }

    void videoExports_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("answer"); // file dialog answer, relative to the folder
        QTest::addColumn<QString>("row");    // expected row name, empty: none
        QTest::addColumn<QString>("line");
        // Complete and valid on its own; the rows below add fields to it or change one value, so
        // each differs in one respect.
        const QString base =
            R"("datetime_start":"20240301101500","export_name":"EXP","export_video_format":)"
            R"("H264_MP4","video_stream_id":"hd","cam_name":"Hall","cam_id":3,)"
            R"("export_pretime":0,"is_time_overlay":1,"export_time":10)";
        // With no file name in the message a save dialog opens, and the name typed there becomes
        // the row's name.
        QTest::newRow("save dialog") << "{" + base + "}"
                                     << "mine.mp4"
                                     << "mine.mp4"
                                     << "";
        // With a file name in the message only a folder is asked for. The answer "." stands for
        // the temporary folder, and the row is named by the message.
        QTest::newRow("file name, folder dialog") << "{" + base + R"(,"export_file_name":"x.mp4"})"
                                                  << "."
                                                  << "x.mp4"
                                                  << "register in directory";
        // When an archive name is given, the row is named after the archive.
        QTest::newRow("archive")
            << "{" + base +
                   R"(,"archive_file_name":"a.zip","descriptor_file_name":"d.txt",)"
                   R"("descriptor_file_content64":"ZA=="})"
            << "."
            << "a.zip"
            << "";
        QTest::newRow("cancelled") << "{" + base + "}"
                                   << ""
                                   << ""
                                   << "";
        // The name is refused before a dialog opens, so videoExports prepares no answer for this
        // row.
        QTest::newRow("hostile file name") << "{" + base + R"(,"export_file_name":"../x.mp4"})"
                                           << "."
                                           << ""
                                           << "video export :: file name refused";
        QTest::newRow("hostile archive") << "{" + base + R"(,"archive_file_name":"/tmp/a.zip"})"
                                         << "."
                                         << ""
                                         << "video export :: file name refused";
        // This message also lacks cam_name, but generatedExportName gets its dialog without one,
        // so it is the missing stream that counts here.
        QTest::newRow("no stream")
            << R"({"datetime_start":"20240301101500","export_name":"EXP",)"
               R"("export_video_format":"H264_MP4","cam_id":3,"export_pretime":0,)"
               R"("is_time_overlay":1,"export_time":10})"
            << ""
            << ""
            << "video export :: video parameters not defined";
        QTest::newRow("negative pre-time")
            << "{" + QString(base).replace("\"export_pretime\":0", "\"export_pretime\":-1") + "}"
            << ""
            << ""
            << "video export :: parameters not defined";
        // Format names are case-sensitive, so the lower-case spelling is not recognised.
        QTest::newRow("unknown format") << "{" + QString(base).replace("H264_MP4", "h264_mp4") + "}"
                                        << ""
                                        << ""
                                        << "video export :: video format not valid";
    }
    void videoExports()
    {
        QFETCH(QString, message);
        QFETCH(QString, answer);
        QFETCH(QString, row);
        QFETCH(QString, line);
        QJsonObject m = object_of(message.toUtf8().constData());
        m.insert("mesg_type", "video_export");
        // Works out from the data whether a dialog belongs to the row. An empty line means an
        // accepted or cancelled export; "no stream" has a line and an empty answer, so none is
        // expected. The refused names do have the answer "." and are therefore excluded in the
        // condition below.
        const bool asks = line.isEmpty() || line.contains("register") || answer == ".";
        if (asks && !line.contains("refused"))
            answer_file_dialog(answer.isEmpty() ? QString()
                               : answer == "."  ? m_dir.path()
                                                : m_dir.filePath(answer));
        bridge()->mesg(m);
        if (!line.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(!display_log::containing(line).isEmpty(), qPrintable(line),
                                      kWaitMs);
        if (row.isEmpty()) {
            // For the cancelled export the dialog must have been seen first; otherwise the check
            // for no rows would pass before anything had happened.
            if (asks && !line.contains("refused"))
                QTRY_COMPARE_WITH_TIMEOUT(m_answered, 1, kWaitMs);
            QTest::qWait(50);
            QCOMPARE(m_rows.size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_rows.size(), 1, kWaitMs);
        auto *encode = qobject_cast<DownloadEncodeItem_Presentation *>(m_rows.first().data());
        QVERIFY(encode);
        QCOMPARE(encode->get_filename(), m_dir.filePath(row));
        QCOMPARE(encode->get_type(), QStringLiteral("encode"));
        // The message's camera 3 and stream "hd" appear as id and resolution, and with a pre-time
        // of 0 the start stamp stands as it was sent.
        const QString request = encode->worker()->get_playback_request();
        QVERIFY2(request.contains("key=S1&id=3&resolution=hd&starttime=20240301101500"),
                 qPrintable(request));
        QVERIFY(display_log::containing(QStringLiteral("key=S1")).isEmpty());
    }

    void generatedExportName()
    {
        QString proposed;
        // Reads the name preset in the save dialog and closes it without accepting, so nothing is
        // exported.
        shell_test::answer_next_dialog([&proposed](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (dialog && !dialog->selectedFiles().isEmpty())
                proposed = QFileInfo(dialog->selectedFiles().first()).fileName();
            modal->close();
        });
        bridge()->mesg(object_of(
            R"({"mesg_type":"video_export","datetime_start":"20240301101500","export_name":"EXP",)"
            R"("export_video_format":"H264_MP4","video_stream_id":"hd","cam_id":3,)"
            R"("export_pretime":0,"is_time_overlay":0,"export_time":10})"));
        QTRY_VERIFY_WITH_TIMEOUT(!proposed.isEmpty(), kWaitMs);
        // The name joins export name, camera, start time, six capitals or digits and the codec,
        // for example EXP_CAM3_20240301101500_AB12CD_H264.mp4. This message has no cam_name, so
        // the camera part is CAM followed by the id. The six characters aren't fixed, hence a
        // pattern and not a plain comparison.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^EXP_CAM3_20240301101500_[A-Z0-9]{6}_H264\\.mp4$"))
                .match(proposed)
                .hasMatch(),
            qPrintable(proposed));
    }

    void directFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("row");
        // This address carries the session key on purpose, so that the log check at the end of the
        // test has something to find.
        QTest::newRow("fetched") << "report.csv"
                                 << "/cgi-bin/data?key=S1&f=1" << true << true;
        QTest::newRow("cancelled") << "report.csv"
                                   << "/cgi-bin/data?f=1" << false << false;
        // Refused without a dialog. The answered column is true here so that the test doesn't wait
        // for one to be cancelled.
        QTest::newRow("hostile name") << "../report.csv"
                                      << "/cgi-bin/data" << true << false;
        // An address that starts with "//" names a host, so it would leave the device although it
        // begins with a slash like a local path.
        QTest::newRow("other host") << "report.csv"
                                    << "//evil.test/data" << true << false;
    }
    void directFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, uri);
        QFETCH(bool, answered);
        QFETCH(bool, row);
        const QString path = m_dir.filePath(QStringLiteral("chosen.csv"));
        // An answer is prepared for the fetched and the cancelled row; in the other two the
        // message is refused and no dialog comes.
        if (row || !answered)
            answer_file_dialog(answered ? path : QString());
        QJsonObject m{
            {"mesg_type", "ztdata_direct_download"}, {"default_name", name}, {"download_uri", uri}};
        bridge()->mesg(m);
        // Checked right after the call and for all rows, because the message is logged before its
        // values are judged.
        QVERIFY(!display_log::containing(QStringLiteral("[INFO] JSInterface :: type :: "
                                                        "ztdata_direct_download // default name "))
                     .isEmpty());
        if (!row) {
            if (!answered)
                QTRY_COMPARE_WITH_TIMEOUT(m_answered, 1, kWaitMs);
            QTest::qWait(50);
            QCOMPARE(m_rows.size(), 0);
            // A download that didn't start must leave no entry in the download log either.
            QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_rows.size(), 1, kWaitMs);
        QVERIFY(qobject_cast<DownloadItem_Presentation *>(m_rows.first().data()));
        QCOMPARE(m_rows.first()->get_filename(), path);
        QCOMPARE(ZTDownload_log::downloading_files().size(), 1);
        QVERIFY(display_log::containing(QStringLiteral("key=S1")).isEmpty());
    }

    void pageValuesStayOneQueryValue_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // If the id were pasted in unencoded, the query would hold a second ztctrl and a second
        // data_type. The whole text must arrive as the value of archive_id.
        QTest::newRow("archive id with a second command")
            << "bridge.mesg({mesg_type:'archive_download',"
               " archive_id:'7&ztctrl=ztdelete&data_type=all'})"
            << "archive_id"
            << "7&ztctrl=ztdelete&data_type=all";
        // The date is passed on as the page wrote it, so it needs the same encoding as an id,
        // although dates normally hold digits only.
        QTest::newRow("recording date with a second command")
            << "bridge.mesg({mesg_type:'raw_video_download', cam_id:2,"
               " date:'20240301&ztctrl=ztdelete&data_type=all', destination_dir:'cam3',"
               " datetime_start:'20240301101500', datetime_end:'20240301103000'})"
            << "date"
            << "20240301&ztctrl=ztdelete&data_type=all";
    }

    // What the device gets from a page's "&" and "=": one parameter, and its own command intact.
    void pageValuesStayOneQueryValue()
    {
        QFETCH(QString, script);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // No package name is given, so the handler goes straight to the folder and doesn't wait
        // for packages.
        answer_options(m_dir.path());
        QVERIFY(run_script(script));
        QTRY_COMPARE_WITH_TIMEOUT(list_requests(), 1, kWaitMs);
        const QUrlQuery query =
            m_server.requests(QStringLiteral("/cgi-bin/ztapictrl")).constLast().query;
        // Compared as a list, so a second ztctrl would fail the test even if the first one were
        // right.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("ztctrl")),
                 QStringList{QStringLiteral("ztdownload")});
        QCOMPARE(query.allQueryItemValues(QStringLiteral("data_type")).size(), 1);
        // Full decoding turns %26 and %3D back into "&" and "=", so the value can be compared with
        // the page's own text.
        QCOMPARE(query.queryItemValue(key, QUrl::FullyDecoded), value);
        QCOMPARE(query.queryItemValue(QStringLiteral("key")), QStringLiteral("S1"));
        QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
        // The archive id is also the name of the folder made for it, so both possible names are
        // cleared from the shared folder. Removing one that doesn't exist does no harm.
        for (const QString &made : {QStringLiteral("cam3"), value})
            QDir(m_dir.filePath(made)).removeRecursively();
    }

    // The export's playback request: the page's stream id is one value, the command the program's.
    void exportStreamIdStaysOneQueryValue()
    {
        QJsonObject m = object_of(
            R"({"mesg_type":"video_export","datetime_start":"20240301101500","export_name":"EXP",)"
            R"("export_video_format":"H264_MP4","video_stream_id":"hd&id=9&fps=25",)"
            R"("cam_name":"Hall","cam_id":3,"export_pretime":0,"is_time_overlay":1,)"
            R"("export_time":10,"export_file_name":"s.mp4"})");
        answer_file_dialog(m_dir.path());
        bridge()->mesg(m);
        QTRY_COMPARE_WITH_TIMEOUT(m_rows.size(), 1, kWaitMs);
        auto *encode = qobject_cast<DownloadEncodeItem_Presentation *>(m_rows.first().data());
        QVERIFY(encode);
        const QString request = encode->worker()->get_playback_request();
        const QUrlQuery query(QUrl(request).query());
        QCOMPARE(query.allQueryItemValues(QStringLiteral("id")), QStringList{QStringLiteral("3")});
        // The program's own fps of 0 must stand alone; the 25 inside the stream id must not show
        // up as a second value.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("fps")), QStringList{QStringLiteral("0")});
        QCOMPARE(query.queryItemValue(QStringLiteral("resolution"), QUrl::FullyDecoded),
                 QStringLiteral("hd&id=9&fps=25"));
        QFile::remove(m_dir.filePath(QStringLiteral("s.mp4")));
    }

    // A window closed by code while a page dialog is open: the dialog goes with it, and nothing
    // that the dialog would have led to starts.
    void closingTheWindowWithADialogOpen_data()
    {
        QTest::addColumn<QString>("message");
        // The rows lead to different dialogs: a save dialog, the export options, the save dialog
        // of a video export, and its folder dialog when names are given.
        QTest::newRow("ztdata_direct_download")
            << "{mesg_type:'ztdata_direct_download', default_name:'report.csv',"
               " download_uri:'/cgi-bin/data?f=1'}";
        QTest::newRow("archive_download") << "{mesg_type:'archive_download', archive_id:'A1'}";
        const QString video = "mesg_type:'video_export', datetime_start:'20240301101500',"
                              " export_name:'EXP', export_video_format:'H264_MP4',"
                              " video_stream_id:'hd', cam_id:3, export_pretime:0,"
                              " is_time_overlay:0, export_time:10";
        QTest::newRow("video_export") << "{" + video + "}";
        QTest::newRow("video_export with file names")
            << "{" + video + ", export_file_name:'clip.mp4', archive_file_name:'clip.zip'}";
    }

    void closingTheWindowWithADialogOpen()
    {
        QFETCH(QString, message);
        // The shared window has to survive for the other tests, so this one is made, loaded and
        // destroyed here.
        auto window = std::make_unique<MainWindow>();
        window->show();
        QPointer<WebView> view = window->tabWidget()->createTab(false, QStringLiteral("S1"), false,
                                                                false, QString(), false);
        QVERIFY(view);
        QSignalSpy finished(view.data(), &QWebEngineView::loadFinished);
        view->load(m_server.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!view->server_port().isEmpty(), kWaitMs);
        bool ready = false;
        QElapsedTimer clock;
        clock.start();
        while (!ready && clock.elapsed() < kWaitMs) {
            // Each probe is waited for before the next is sent, because its callback writes to
            // local variables of this loop.
            bool done = false;
            view->page()->runJavaScript(QStringLiteral("window.bridgeReady"), 0,
                                        [&](const QVariant &v) {
                                            ready = v.toBool();
                                            done = true;
                                        });
            while (!done && clock.elapsed() < kWaitMs)
                QTest::qWait(10);
        }
        QVERIFY(ready);
        QPointer<QWidget> seen;
        // Deletes the window from inside its own open dialog, so the code that opened the dialog
        // returns to find its tab gone. seen turns null once the dialog has been destroyed.
        shell_test::answer_next_dialog([&window, &seen](QWidget *modal) {
            seen = modal;
            window.reset();
        });
        // run_script isn't used because it works on the shared tab. No callback is passed either,
        // as this page may be gone before the script reports back.
        view->page()->runJavaScript(QStringLiteral("bridge.mesg(") + message +
                                    QStringLiteral(");"));
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
        // window is already null when its deletion begins, so the end of the view and the dialog
        // is awaited separately.
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull() && seen.isNull(), kWaitMs);
        // Pending deletions and queued calls get their turn first; a download started late by one
        // of them would then show in the counts below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        QCOMPARE(m_rows.size(), 0);
        QCOMPARE(m_multi.size(), 0);
        QCOMPARE(list_requests(), 0);
        QCOMPARE(ZTDownload_log::downloading_files().size(), 0);
    }

    void messageFromThePage()
    {
        answer_options(m_dir.path());
        QVERIFY(run_script(
            QStringLiteral("bridge.mesg({mesg_type:'archive_download', archive_id:'P7'})")));
        QTRY_COMPARE_WITH_TIMEOUT(list_requests(), 1, kWaitMs);
        // The id from the script closes the query, so it went through the channel, the dialog and
        // the request unchanged.
        QVERIFY(last_list_query().endsWith(QStringLiteral("&archive_id=P7")));
        QTRY_COMPARE_WITH_TIMEOUT(m_multi.size(), 1, kWaitMs);
        QVERIFY(QDir(m_dir.filePath("P7")).exists());
    }
};

// Creates the application after the static environment object above has been constructed. The
// include below brings in the moc output, needed because a Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(tst_download_messages)
#include "tst_download_messages.moc"
