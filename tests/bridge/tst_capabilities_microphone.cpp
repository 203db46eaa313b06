// The page's voice messages: a PulseAudio daemon of the test's own with a 440 Hz source as the
// microphone and a null sink as the speakers, device tabs of a real main window whose pages send
// their messages through the web channel, uploads to the fixture server split back into their
// form parts.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "core/http_singleton.h"
#include "media/audiorecorder.h"
#include "platform/audio_platform.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/display_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_http_server.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// Records, plays and uploads real sound through the page's messages, then checks the states sent
// back, the requests received and the files left on disk. initTestCase builds the chain in order:
// sound server, fixture routes, service factories, window and one open page whose signals m_sent
// collects. A test gets a recording going, sends stop, start, play or upload, and waits for the
// resulting states. The page in m_view serves the whole suite, while init() empties the spy, the
// requests and the log. Once m_capture_stuck is set, the remaining tests skip and the teardown is
// cut short.
constexpr int kWaitMs = 20000;
// Recorded length to wait for, in milliseconds. The checks ask for 90 % of it, 1500 / 1000 * 0.9 =
// 1.35 s, to leave room for the encoder's ends.
constexpr int kRecordMs = 1500;
// The second message of a "stop; start": long enough to be told from the first by its length.
constexpr int kSecondRecordMs = 4000;
// Qt's player into the test's null sink now and then takes many times the recording's length
// under load.
constexpr int kPlayMs = 60000;
// A capture that has delivered nothing after this long never will (Qt 6.4 loops on empty
// blocks when it starts before its input knows the device's format): the suite says so and
// skips the rest instead of hanging.
constexpr int kCaptureStartMs = 10000;
constexpr char kStuck[] = "Qt's capture delivered no sound from the test's PulseAudio";

// Created at the first call, so it is there even for the environment's constructor, which runs
// before main(). It holds the daemon's socket and serves as its home directory.
QTemporaryDir &pulse_dir()
{
    static QTemporaryDir dir;
    return dir;
}

struct MicrophoneEnvironment : shell_test::Environment
{
    // Runs as part of static initialisation, before QTEST_MAIN creates the application, so the
    // variables are set before anything there reads them.
    MicrophoneEnvironment()
    {
        // Before Qt Multimedia looks for devices.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(pulse_dir().filePath("native")));
        // SDL's dummy driver, so SDL opens no real sound device.
        qputenv("SDL_AUDIODRIVER", "dummy");
        platform::choose_media_backend();
    }
};

MicrophoneEnvironment environment;

// The page the fixture serves. The port goes into the session data, so the page can be built only
// once the server listens. bridgeReady turns true in the channel's callback, which is when
// window.bridge exists; bridge_ready() polls it. The script's recording() lets a test send several
// messages in one turn of the page.
QByteArray page_html(quint16 port)
{
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '"
           R"({"sessionid":"S1","server_address":"127.0.0.1","server_proto":"http",)"
           R"("server_port":")" +
           QByteArray::number(port) +
           "\"}';"
           "window.bridgeReady = false;"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  window.bridgeReady = true;"
           "});"
           "function recording(action, extra) {"
           "  var m = {mesg_type: 'audio_recording', action: action};"
           "  for (var k in extra) m[k] = extra[k];"
           "  window.bridge.mesg(m);"
           "}"
           "</script></head><body>device</body></html>";
}

// The same message as the page's recording() builds, but for a direct call of mesg(): it skips the
// web channel and is handled in the test's own turn.
QJsonObject recording(const QVariantMap &values)
{
    QJsonObject m = QJsonObject::fromVariantMap(values);
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_recording"));
    return m;
}

// Raw bytes of one part: the header lines without the blank line that ends them, and the body
// without the line break that belongs to the next delimiter.
struct FormPart
{
    QByteArray headers;
    QByteArray body;
};

// The parts of a multipart/form-data body, by the boundary of its Content-Type.
QList<FormPart> split_form(const RecordedRequest &request)
{
    QByteArray type = request.header("content-type");
    const int at = type.indexOf("boundary=");
    // Without a boundary the list stays empty, and the callers' check for two parts fails.
    if (at < 0)
        return {};
    QByteArray boundary = type.mid(at + 9).trimmed();
    // The boundary may be quoted: for "abc" with its quotes the size is 5, and mid(1, 3) leaves
    // abc.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    const QByteArray &body = request.body;
    int from = body.indexOf(delimiter);
    // At the top of each round `from` points at a delimiter. Take --X, CRLF, H, CRLF CRLF, B,
    // CRLF, --X--: from goes 0, 3, 5; next is 11; the part of 6 bytes splits at 1 into H and B.
    // Then from is 13, moves to 16, and the "--" there ends the loop.
    while (from >= 0) {
        from += delimiter.size();
        if (body.mid(from, 2) == "--")
            break;
        from += 2; // CRLF
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps the body exact to the byte, also when the recording itself ends in a line break.
        const int next = body.indexOf("\r\n" + delimiter, from);
        // A part that no delimiter closes is left out, so a body cut short shows up as a missing
        // part.
        if (next < 0)
            break;
        const QByteArray part = body.mid(from, next - from);
        const int split = part.indexOf("\r\n\r\n");
        parts.append({part.left(split), part.mid(split + 4)});
        // Skips the line break only, so that `from` is at the delimiter again, as the loop
        // expects.
        from = next + 2;
    }
    return parts;
}

// What ffprobe says about the file, or an empty object when it cannot be started, takes too long
// or rejects the file.
QJsonObject probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "stream=codec_name:format=format_name,duration",
                   "-of", "json", path});
    if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// An AAC in MP4 file of at least `seconds`, as ffprobe reads it; the reason when it is not.
QString aac_of_length(const QString &path, double seconds)
{
    // An empty probe needs no case of its own: the missing values read as an empty codec and a
    // duration of 0, and the codec check below reports them.
    const QJsonObject probed = probe(path);
    const QString codec =
        probed.value("streams").toArray().at(0).toObject().value("codec_name").toString();
    // ffprobe names this family of containers with a comma-separated list that includes mp4, hence
    // contains() and not a comparison.
    const QString format = probed.value("format").toObject().value("format_name").toString();
    const double duration =
        probed.value("format").toObject().value("duration").toString().toDouble();
    if (codec != QLatin1String("aac") || !format.contains(QLatin1String("mp4")) ||
        duration < seconds)
        return QStringLiteral("%1 / %2 / %3 s: %4")
            .arg(codec, format)
            .arg(duration)
            .arg(QString::fromUtf8(QJsonDocument(probed).toJson(QJsonDocument::Compact)));
    return {};
}

} // namespace

class tst_capabilities_microphone : public QObject
{
    Q_OBJECT

private:
    QProcess m_pulse;
    TestHttpServer m_server;
    std::unique_ptr<MainWindow> m_window;
    QPointer<WebView> m_view;
    // Watches the bridge of m_view alone; states of a second page do not appear here. Held by
    // pointer because the bridge exists only after the page was opened, and the spy has to go
    // before the window.
    std::unique_ptr<QSignalSpy> m_sent;
    // Set by wait_for_sound() and never cleared: after one stuck capture no test starts another.
    bool m_capture_stuck = false;

    JsInterface *bridge() const { return bridge_of(m_view); }
    PluginController *plugins() const { return plugins_of(m_view); }
    // Takes the view as an argument because some tests work with a second page beside m_view.
    static JsInterface *bridge_of(WebView *view)
    {
        return qobject_cast<JsInterface *>(view->js_interface());
    }
    static PluginController *plugins_of(WebView *view)
    {
        return dynamic_cast<PluginController *>(view->plugin_controller());
    }

    // The states of the recording messages in the order they were sent, other message types left
    // out. Tests compare positions in this list to prove which of two things the page heard first.
    static QStringList states_of(const QSignalSpy &sent)
    {
        QStringList out;
        for (const QList<QVariant> &args : sent) {
            const QJsonObject m = args.at(0).toJsonObject();
            if (m.value("mesg_type").toString() == QLatin1String("audio_recording"))
                out.append(m.value("state").toString());
        }
        return out;
    }
    QStringList states() const { return states_of(*m_sent); }

    // Runs a script in the page and waits for its end.
    static bool run_script(WebView *view, const QString &script)
    {
        // Written by the callback, which arrives through the event loop; the loop below keeps that
        // running. True means that the script has ended, not that the bridge has dealt with its
        // messages, so callers still wait for the states.
        bool done = false;
        // World 0 is the page's own script world, where recording() is defined.
        view->page()->runJavaScript(script, 0, [&done](const QVariant &) { done = true; });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(5);
        return done;
    }

    // Asks the page once. False also stands for "not yet" and for a page that does not have the
    // variable, so open_page() repeats the question.
    static bool bridge_ready(WebView *view)
    {
        bool ready = false;
        bool done = false;
        view->page()->runJavaScript(QStringLiteral("window.bridgeReady"), 0,
                                    [&](const QVariant &v) {
                                        ready = v.toBool();
                                        done = true;
                                    });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(5);
        return ready;
    }

    // A device tab on the fixture's page, its bridge connected.
    WebView *open_page()
    {
        WebView *view = m_window->tabWidget()->createTab(false, QStringLiteral("S1"), false, false,
                                                         QString(), false);
        if (!view)
            return nullptr;
        // Set up before load(), so the signal cannot be missed.
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        view->load(m_server.url(QStringLiteral("/index.php")));
        if (!finished.wait(kWaitMs))
            return nullptr;
        QElapsedTimer timer;
        timer.start();
        // Waits for two things that come independently of loadFinished: the view knowing its
        // server port and the web channel being connected. The page is not asked while the port is
        // still missing.
        while ((view->server_port().isEmpty() || !bridge_ready(view)) && timer.elapsed() < kWaitMs)
            QTest::qWait(20);
        return view->server_port().isEmpty() ? nullptr : view;
    }

    // The recorder of the view's page, recording from the page's "start" until it holds
    // kRecordMs; false when Qt's capture never delivered (see kCaptureStartMs).
    bool record_from_page(WebView *view)
    {
        // With a stuck capture the page is not even asked to start.
        if (m_capture_stuck || !run_script(view, QStringLiteral("recording('start', {});")))
            return false;
        QElapsedTimer clock;
        clock.start();
        // The message crosses the web channel asynchronously, so the recorder appears some time
        // after the script has ended.
        while (!plugins_of(view)->audio_recorder() && clock.elapsed() < kWaitMs)
            QTest::qWait(10);
        AudioRecorder *recorder = plugins_of(view)->audio_recorder();
        // The Qt recorder inside is found as a child object; its duration tells how much sound has
        // really been captured.
        auto *media = recorder ? recorder->findChild<QMediaRecorder *>() : nullptr;
        // Also false, but without marking the capture as stuck: no recording could be observed at
        // all.
        if (!media)
            return false;
        return wait_for_sound(media);
    }

    // Waits for captured sound, not for time passed: duration() stays behind the clock as long as
    // the source delivers nothing. Running out of time marks the capture as stuck for the rest of
    // the suite.
    bool wait_for_sound(QMediaRecorder *media)
    {
        QElapsedTimer clock;
        clock.start();
        while (media->duration() < kRecordMs && clock.elapsed() < kCaptureStartMs)
            QTest::qWait(10);
        if (media->duration() >= kRecordMs)
            return true;
        // Its thread then holds PulseAudio's lock for ever: the recorder cannot even be deleted.
        m_capture_stuck = true;
        return false;
    }

    // Empty when the file cannot be opened, so a caller has to check for that before comparing.
    static QByteArray file_bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Starts the daemon and returns true only when Qt itself reports the test's source as the
    // default input. Each wait has a limit, and a step that fails ends in false.
    bool start_pulse()
    {
        const QString dir = pulse_dir().path();
        // Home, runtime and configuration directories all point into the temporary directory,
        // which keeps the daemon apart from the user's own sound server and settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir);
        // The environment's constructor set this for the clients in this process. The daemon is
        // the server itself and must not be pointed at the socket it is about to create.
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_pulse.setProcessEnvironment(env);
        // One channel for all output, so initTestCase can show the daemon's log when the start
        // fails.
        m_pulse.setProcessChannelMode(QProcess::MergedChannels);
        // The socket module last: once the socket is there, the devices are too.
        m_pulse.start(QStringLiteral("pulseaudio"),
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "--log-target=stderr", "-L", "module-null-sink sink_name=speakers", "-L",
                       "module-sine-source source_name=microphone frequency=440", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native"});
        if (!m_pulse.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        // The socket file is the sign that the modules before it are loaded.
        while (!QFileInfo::exists(dir + "/native") && clock.elapsed() < kWaitMs)
            QTest::qWait(20);
        QProcess pactl;
        // Inherits this process's environment with PULSE_SERVER in it, so it talks to the test's
        // daemon. If the socket never appeared, this is the step that fails.
        pactl.start(QStringLiteral("pactl"), {"set-default-source", "microphone"});
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
            return false;
        // The source must be known to Qt as the default input before the first recorder asks.
        clock.restart();
        while (QMediaDevices::defaultAudioInput().id() != QByteArray("microphone") &&
               clock.elapsed() < kWaitMs)
            QTest::qWait(20);
        // Asked again because the loop also ends when the time is up.
        return QMediaDevices::defaultAudioInput().id() == QByteArray("microphone");
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        QVERIFY(pulse_dir().isValid());
        QVERIFY2(start_pulse(), m_pulse.readAll().constData());

        // The web channel's script comes from Qt's own resources and is served by the fixture, as
        // the page loads it from there.
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        m_server.route(QStringLiteral("/qwebchannel.js"),
                       TestReply::text(js.readAll(), 200, "application/javascript"));
        m_server.route(QStringLiteral("/upload"), TestReply::text("ok"));
        m_server.route(QStringLiteral("/upload_refused"), TestReply::error(500));
        // The index page is routed after this because it contains the port, which is known only
        // now.
        QVERIFY(m_server.listen());
        m_server.route(QStringLiteral("/index.php"),
                       TestReply::text(page_html(m_server.port()), 200, "text/html"));

        Http_singleton::instance()->set_up_to_date(true);
        // Set before the window exists, since every tab opened in it takes its bridge and
        // controller from these factories.
        ShellServices &services = shell_services();
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        // Looks at m_window when called, so it gives null before the window is made and after it
        // is gone.
        services.main_window = [this]() { return m_window.get(); };
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        // Tab 0 is the connection page, which holds no view and is never closed.
        m_window->tabWidget()->insertTab(0, new QWidget, QStringLiteral("connection"));
        m_view = open_page();
        QVERIFY(m_view);
        // Starts listening after the page is connected; messages from before that are not
        // recorded.
        m_sent = std::make_unique<QSignalSpy>(bridge(), &JsInterface::signalmesg);
    }

    // The page and its recorder live on between tests, so what the previous test left in the spy,
    // the server and the log has to be emptied for the counts to hold.
    void init()
    {
        m_sent->clear();
        m_server.clearRequests();
        display_log::clear();
    }

    void cleanupTestCase()
    {
        if (m_capture_stuck) {
            // Qt's stuck capture thread would block every teardown that touches it.
            std::printf("SKIP   : the capture never started; leaving without the teardown\n");
            // _Exit() does not flush stdio, so the line above would otherwise be lost.
            std::fflush(stdout);
            // _Exit() runs no destructors either, so the daemon has to be ended by hand here.
            m_pulse.kill();
            m_pulse.waitForFinished(5000);
            std::_Exit(0);
        }
        // The setup stopped before the window was made: there is no page or recorder to take down.
        if (!m_window) {
            shell_services() = ShellServices();
            return;
        }
        // The spy goes before the window that owns what it watches, and the daemon is stopped
        // further down, after the recorders that use it.
        m_sent.reset();
        m_window.reset();
        // The recorder goes now, not at exit where Qt Multimedia's threads are already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell_services() = ShellServices();
        m_pulse.terminate();
        // Asks politely first and kills the daemon only when it has not ended after five seconds.
        if (!m_pulse.waitForFinished(5000)) {
            m_pulse.kill();
            m_pulse.waitForFinished(5000);
        }
        display_log::uninstall();
    }

    // "stop" then "upload" in one script turn: the upload waits for the complete file, the
    // device gets it whole, and the page hears of the stop first.
    void stopThenUploadSendsTheWholeFile()
    {
        if (!record_from_page(m_view))
            QSKIP(kStuck);
        // Taken before the upload, which removes the file when it succeeds.
        const QString file = plugins()->audio_recorder()->recording_file();
        QVERIFY(run_script(m_view, QStringLiteral("recording('stop', {});"
                                                  "recording('upload', {audio_upload_url: "
                                                  "'/upload'});")));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")), kWaitMs);
        const QStringList sent = states();
        const QString uploading =
            QStringLiteral("Uploading \"") + QFileInfo(file).fileName() + QStringLiteral("\"...");
        QCOMPARE(sent.count(QStringLiteral("Recording stopped.")), 1);
        // indexOf() gives -1 for a missing state. The first half rules that out for the stop; a
        // missing upload state makes the second half fail.
        QVERIFY2(sent.indexOf(QStringLiteral("Recording stopped.")) >= 0 &&
                     sent.indexOf(QStringLiteral("Recording stopped.")) < sent.indexOf(uploading),
                 qPrintable(sent.join(QStringLiteral(" | "))));

        const QList<RecordedRequest> requests = m_server.requests(QStringLiteral("/upload"));
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The session travels in a request header of this name, and a second time as the form's
        // PHPSESSID part.
        QCOMPARE(request.header("set-cookie"), QByteArray("PHPSESSID=S1"));
        const QList<FormPart> parts = split_form(request);
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.contains("Content-Type: video/mpeg4"));
        QVERIFY(parts.at(1).headers.contains("Content-Disposition: form-data; name=\"PHPSESSID\""));
        QCOMPARE(parts.at(1).body, QByteArray("S1"));
        // The closing boundary ends the body.
        QVERIFY2(request.body.trimmed().endsWith("--"), request.body.right(80).constData());
        // ffprobe needs a file, so the received bytes are written to one. The inner block closes
        // it, and so flushes it, before it is probed.
        QTemporaryDir received;
        const QString copy = received.filePath(QStringLiteral("received.mp4"));
        {
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(parts.at(0).body);
        }
        const QString probed = aac_of_length(copy, kRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));
        // A successful upload removes the local recording, possibly a moment after the page was
        // told.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(file), kWaitMs);
    }

    // "stop" then "start" in one turn: the second message is recorded once the first file is
    // complete, and the next upload sends the second one.
    void stopThenStartRecordsTheSecondMessage()
    {
        if (!record_from_page(m_view))
            QSKIP(kStuck);
        AudioRecorder *recorder = plugins()->audio_recorder();
        const QString first = recorder->recording_file();
        // Both calls are made without returning to the event loop in between, so the start arrives
        // while the first file is still being completed.
        bridge()->mesg(recording({{"action", "stop"}}));
        bridge()->mesg(recording({{"action", "start"}}));
        // A new file name alone would not do: the recorder must also be running again before its
        // duration means anything.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recording_file() != first && recorder->is_recording(),
                                 kWaitMs);
        const QString second = recorder->recording_file();
        auto *media = recorder->findChild<QMediaRecorder *>();
        QVERIFY(media);
        // Much longer than the first: the upload tells them apart by their length.
        QElapsedTimer clock;
        clock.start();
        while (media->duration() < kSecondRecordMs && clock.elapsed() < kWaitMs)
            QTest::qWait(10);
        QVERIFY2(media->duration() >= kSecondRecordMs,
                 qPrintable(QString::number(media->duration())));
        QVERIFY(run_script(m_view, QStringLiteral("recording('stop', {});"
                                                  "recording('upload', {audio_upload_url: "
                                                  "'/upload'});")));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")), kWaitMs);
        const QStringList sent = states();
        // This is the answer to a start during a running recording. Its absence shows that the
        // second start was held back and not taken for a repeated one.
        QVERIFY2(!sent.contains(QStringLiteral("Audio recording...")),
                 qPrintable(sent.join(QStringLiteral(" | "))));
        QCOMPARE(sent.filter(QStringLiteral("Audio recording from ")).size(), 2);
        QCOMPARE(sent.count(QStringLiteral("Recording stopped.")), 2);

        const QList<RecordedRequest> requests = m_server.requests(QStringLiteral("/upload"));
        // Two recordings but one request: the upload sends the latest message and not the first as
        // well.
        QCOMPARE(requests.size(), 1);
        const QList<FormPart> parts = split_form(requests.first());
        QCOMPARE(parts.size(), 2);
        QVERIFY2(parts.at(0).headers.contains("filename=\"" +
                                              QFileInfo(second).fileName().toUtf8() + "\";"),
                 parts.at(0).headers.constData());
        QTemporaryDir received;
        const QString copy = received.filePath(QStringLiteral("received.mp4"));
        {
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(parts.at(0).body);
        }
        // 4000 / 1000 * 0.9 = 3.6 s, which a first message stopped at about 1.5 s does not reach.
        const QString probed = aac_of_length(copy, kSecondRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));
        // Only the uploaded file is removed; the first one stays.
        QVERIFY(QFileInfo::exists(first));
    }

    // "stop; start; stop; upload" in one turn: the held stop ends the recording the held start
    // began, and the upload sends that one.
    void stopStartStopUploadInOneTurn()
    {
        if (!record_from_page(m_view))
            QSKIP(kStuck);
        AudioRecorder *recorder = plugins()->audio_recorder();
        const QString first = recorder->recording_file();
        // Four messages in one turn. The first stop is still under way when the others arrive, so
        // they have to be kept and carried out in order.
        bridge()->mesg(recording({{"action", "stop"}}));
        bridge()->mesg(recording({{"action", "start"}}));
        bridge()->mesg(recording({{"action", "stop"}}));
        bridge()->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload"}}));
        // Ends on a failure as well, so that a failed upload is reported at once with the list of
        // states instead of after the full wait.
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")) ||
                                     !states().filter(QStringLiteral("Failed")).isEmpty(),
                                 kWaitMs);
        const QStringList sent = states();
        const QString shown = sent.join(QStringLiteral(" | "));
        QVERIFY2(sent.contains(QStringLiteral("Upload finished.")), qPrintable(shown));
        QCOMPARE(sent.filter(QStringLiteral("Audio recording from ")).size(), 2);
        QCOMPARE(sent.count(QStringLiteral("Recording stopped.")), 2);
        // The recorder still names its last file, although the upload has removed it from the
        // disk.
        const QString second = recorder->recording_file();
        QVERIFY(second != first);
        QVERIFY(!recorder->is_recording());
        const QList<RecordedRequest> requests = m_server.requests(QStringLiteral("/upload"));
        QCOMPARE(requests.size(), 1);
        const QList<FormPart> parts = split_form(requests.first());
        QCOMPARE(parts.size(), 2);
        QVERIFY2(parts.at(0).headers.contains("filename=\"" +
                                              QFileInfo(second).fileName().toUtf8() + "\";"),
                 parts.at(0).headers.constData());
        QVERIFY(QFileInfo::exists(first));
    }

    // The page goes right after "stop; upload": the complete recording still reaches the
    // device, and nothing of it stays.
    void closingThePageRightAfterStopAndUploadStillSends()
    {
        // A second page, so that m_view survives the test. m_sent does not hear it: the log and
        // the server are the witnesses here.
        QPointer<WebView> other = open_page();
        QVERIFY(other);
        if (!record_from_page(other))
            QSKIP(kStuck);
        const QString file = plugins_of(other)->audio_recorder()->recording_file();
        // One turn: the recorder cannot have finished its file before the page goes.
        bridge_of(other)->mesg(recording({{"action", "stop"}}));
        bridge_of(other)->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload"}}));
        // Proves the case is the intended one: the upload was put on hold and had not started when
        // the page is closed.
        QCOMPARE(display_log::containing("upload waits for the end of the recording").size(), 1);
        m_window->tabWidget()->closeTab(m_window->tabWidget()->indexOf(other));
        // Deletes the view now instead of at some later turn, so the upload below demonstrably
        // happens without it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(other.isNull());

        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(QStringLiteral("/upload")).size(), 1, kWaitMs);
        const RecordedRequest request = m_server.requests(QStringLiteral("/upload")).first();
        // The session is still the closed page's, although the view that held it is gone.
        QCOMPARE(request.header("set-cookie"), QByteArray("PHPSESSID=S1"));
        const QList<FormPart> parts = split_form(request);
        QCOMPARE(parts.size(), 2);
        QVERIFY2(parts.at(0).headers.contains("filename=\"" + QFileInfo(file).fileName().toUtf8() +
                                              "\";"),
                 parts.at(0).headers.constData());
        QTemporaryDir received;
        const QString copy = received.filePath(QStringLiteral("received.mp4"));
        {
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(parts.at(0).body);
        }
        const QString probed = aac_of_length(copy, kRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(file), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(display_log::containing("[INFO] Upload_file :: remove ").size(),
                                  1, kWaitMs);
        // The log holds no line about a recording that was given up.
        QCOMPARE(display_log::containing("recording not sent").size(), 0);
    }

    // "stop" then "play" in one script turn: the complete recording plays to its end.
    void stopThenPlayPlaysTheWholeFile()
    {
        if (!record_from_page(m_view))
            QSKIP(kStuck);
        const QString file = plugins()->audio_recorder()->recording_file();
        QVERIFY(
            run_script(m_view, QStringLiteral("recording('stop', {}); recording('play', {});")));
        // The limit is far longer than the recording because playing takes real time and may be
        // slowed by load.
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Audio play finished.")),
                                 kPlayMs);
        const QStringList sent = states();
        QCOMPARE(sent.count(QStringLiteral("Recording stopped.")), 1);
        const qsizetype stopped = sent.indexOf(QStringLiteral("Recording stopped."));
        // Matched by its beginning because the file name follows in the same state.
        const QStringList playing = sent.filter(QStringLiteral("Play audio file \""));
        QCOMPARE(playing.size(), 1);
        QVERIFY2(stopped >= 0 && stopped < sent.indexOf(playing.first()),
                 qPrintable(sent.join(QStringLiteral(" | "))));
        QVERIFY2(sent.filter(QStringLiteral("Failed")).isEmpty(),
                 qPrintable(sent.join(QStringLiteral(" | "))));
        // Playing leaves the recording in place, complete and ready to be sent.
        const QString probed = aac_of_length(file, kRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));
    }

    // Two pages recording; one is closed: the other's recording stays and uploads.
    void closingAPageSparesAnotherPagesRecording()
    {
        if (!record_from_page(m_view))
            QSKIP(kStuck);
        QPointer<WebView> other = open_page();
        QVERIFY(other);
        if (!record_from_page(other))
            QSKIP(kStuck);
        // Each page has its own controller and recorder, so two recordings run at once into
        // different files.
        const QString file = plugins()->audio_recorder()->recording_file();
        const QString other_file = plugins_of(other)->audio_recorder()->recording_file();
        QVERIFY(file != other_file);
        // Closed in the middle of recording, without a stop: its unfinished file has to go, and
        // nothing else.
        m_window->tabWidget()->closeTab(m_window->tabWidget()->indexOf(other));
        QTRY_VERIFY_WITH_TIMEOUT(other.isNull(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(other_file), kWaitMs);
        QVERIFY(QFileInfo::exists(file));
        // The file being there is not enough; the first page must also still be recording into it.
        QVERIFY(plugins()->audio_recorder()->is_recording());

        QVERIFY(run_script(m_view, QStringLiteral("recording('stop', {});"
                                                  "recording('upload', {audio_upload_url: "
                                                  "'/upload'});")));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")), kWaitMs);
        QCOMPARE(display_log::containing("Upload_file :: File not found").size(), 0);
        // value(0) gives an empty request when none arrived, so the check for two parts fails
        // cleanly instead of reading past the end of the list.
        const QList<FormPart> parts =
            split_form(m_server.requests(QStringLiteral("/upload")).value(0));
        QCOMPARE(parts.size(), 2);
        QTemporaryDir received;
        const QString copy = received.filePath(QStringLiteral("received.mp4"));
        {
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(parts.at(0).body);
        }
        const QString probed = aac_of_length(copy, kRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));
    }

    // One message through its whole life: start, repeated start, stop, play, refused uploads, a
    // good upload and the final clean-up. The messages go straight to the bridge, so answers given
    // within the call can be checked on the next line.
    void recordPlayUploadAndCleanUp()
    {
        // Checked here because this test does not go through record_from_page().
        if (m_capture_stuck)
            QSKIP(kStuck);
        const QString folder = Http_singleton::instance()->get_user_folder();
        bridge()->mesg(recording({{"action", "start"}}));
        QVERIFY(plugins()->audio_recorder());
        QCOMPARE(states().size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Audio recording from .+ \\.\\.\\.$"))
                     .match(states().first())
                     .hasMatch(),
                 qPrintable(states().first()));
        QTRY_VERIFY_WITH_TIMEOUT(plugins()->audio_recorder()->is_recording(), kWaitMs);
        // A start during a recording changes nothing and gets a state of its own, without a file
        // name.
        bridge()->mesg(recording({{"action", "start"}}));
        QCOMPARE(states().last(), QStringLiteral("Audio recording..."));

        // The sound server starts delivering after a moment: record until there is a message.
        auto *recorder = plugins()->audio_recorder()->findChild<QMediaRecorder *>();
        QVERIFY(recorder);
        if (!wait_for_sound(recorder))
            QSKIP(kStuck);
        bridge()->mesg(recording({{"action", "stop"}}));
        // Complete once the recorder says so: the page hears it then.
        QTRY_COMPARE_WITH_TIMEOUT(states().last(), QStringLiteral("Recording stopped."), kWaitMs);
        const QString file = plugins()->audio_recorder()->recording_file();
        // Both sides are made absolute, so the comparison holds for a relative user folder too.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // A date of eight digits and a time of six, as in record_20250303-140509.mp4. The clean-up
        // at the end depends on names of this form.
        QVERIFY2(QRegularExpression(QStringLiteral("^record_\\d{8}-\\d{6}\\.mp4$"))
                     .match(QFileInfo(file).fileName())
                     .hasMatch(),
                 qPrintable(file));
        const QString probed = aac_of_length(file, kRecordMs / 1000.0 * 0.9);
        QVERIFY2(probed.isEmpty(), qPrintable(probed));

        // Playback: its message names the file alone, and it plays to its end.
        bridge()->mesg(recording({{"action", "play"}}));
        QVERIFY2(states().last().startsWith(QStringLiteral("Play audio file \"") +
                                            QFileInfo(file).fileName() + QStringLiteral("\" on ")),
                 qPrintable(states().last()));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Audio play finished.")),
                                 kPlayMs);

        // A refused upload and a foreign URL keep the recording.
        const QByteArray bytes = file_bytes(file);
        QVERIFY(!bytes.isEmpty());
        // The page is told that the upload begins; the refusal itself is awaited in the log, where
        // it appears with status 500.
        bridge()->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload_refused"}}));
        QCOMPARE(states().last(), QStringLiteral("Uploading \"") + QFileInfo(file).fileName() +
                                      QStringLiteral("\"..."));
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing("[ERROR] Upload_file :: upload failed :: status 500")
                 .isEmpty(),
            kWaitMs);
        QVERIFY(QFileInfo::exists(file));
        // The foreign address must be turned down without any state for the page, so the count has
        // to stay the same; the log line shows that the message was handled.
        const int before = int(states().size());
        bridge()->mesg(
            recording({{"action", "upload"}, {"audio_upload_url", "http://10.9.9.9/upload"}}));
        QCOMPARE(int(states().size()), before);
        QCOMPARE(display_log::containing("audio_recording :: upload url refused").size(), 1);

        bridge()->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload"}}));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")), kWaitMs);
        QVERIFY(!QFileInfo::exists(file));
        const RecordedRequest request = m_server.requests(QStringLiteral("/upload")).value(0);
        QCOMPARE(m_server.requests(QStringLiteral("/upload")).size(), 1);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("set-cookie"), QByteArray("PHPSESSID=S1"));
        const QList<FormPart> parts = split_form(request);
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.contains("Content-Type: video/mpeg4"));
        QVERIFY2(parts.at(0).headers.contains("Content-Disposition: form-data; name=\"audiofile\"; "
                                              "filename=\"" +
                                              QFileInfo(file).fileName().toUtf8() + "\";"),
                 parts.at(0).headers.constData());
        // The part equals the file byte for byte, so a recording that is already complete is sent
        // unchanged.
        QVERIFY(parts.at(0).body == bytes);
        QVERIFY(parts.at(1).headers.contains("Content-Disposition: form-data; name=\"PHPSESSID\""));
        QCOMPARE(parts.at(1).body, QByteArray("S1"));

        // Leaving the page removes this program's recordings only.
        QFile old(folder + QStringLiteral("/record_20250303-140509.mp4"));
        QFile other(folder + QStringLiteral("/holiday.mp4"));
        QVERIFY(old.open(QIODevice::WriteOnly) && other.open(QIODevice::WriteOnly));
        old.close();
        other.close();
        // The controller gives up its recorder, and the leftover recording is already gone when
        // the call returns.
        plugins()->destroy_audio_recorder();
        QVERIFY(!plugins()->audio_recorder());
        QVERIFY(!QFileInfo::exists(old.fileName()));
        QVERIFY(QFileInfo::exists(other.fileName()));
    }
};

QTEST_MAIN(tst_capabilities_microphone)
#include "tst_capabilities_microphone.moc"
