// The page's sound alerts and live audio: a device tab of a real main window on a page served by
// the fixture (qwebchannel.js for the live-audio messages), SDL's disk driver as the speakers,
// and no microphone at all.

#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/networkaccessmanager.h"
#include "media/audiorecorder.h"
#include "media/audiostream.h"
#include "media/ff_audio_decoder_sdl_player.h"
#include "media/soundplayer.h"
#include "platform/audio_platform.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "tests/media/audio_test_support.h"
#include "tests/media/display_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs the page's alert, live-audio and recording messages against one real web view whose page
// comes from a local HTTP server. A message goes either straight into the bridge's mesg() or from
// page script over the web channel, and its effect is read back from the plugin controller, the
// page's window.received list, the log and the server's request counts. initTestCase builds
// window, view and server once for all tests. init and cleanup then reset the log, the audio
// objects and the request counts, which matters because most checks count lines or requests from
// zero. The https test swaps m_view for a while, and the helpers follow it.
struct AudioEnvironment : shell_test::Environment
{
    // The object is static, so the variables are in place before main() runs and before SDL or the
    // web engine could read them.
    AudioEnvironment()
    {
        // The disk driver writes the samples to a file instead of a sound card, so playback works
        // on a machine without speakers.
        qputenv("SDL_AUDIODRIVER", "disk");
        // No sound server: the page's microphone requests find no device.
        qputenv("PULSE_SERVER", "unix:/nonexistent/kestrova-no-pulse");
        platform::choose_media_backend();
    }
};

AudioEnvironment environment;

// An upper bound for conditions that are polled or signalled, not a delay: a wait ends as soon as
// its condition holds.
constexpr int kWaitMs = 20000;
// A stop ends the stream at once; the bound leaves room for a loaded machine.
constexpr int kStopMs = 5000;
// Used both as the length of the generated tone and as the duration given to the live replies, so
// the two stay in step.
constexpr double kLiveSeconds = 2.0;

QByteArray page_html(quint16 port, const QByteArray &proto = "http")
{
    // The port is written as a JSON string, not a number: port 8080 ends the object with
    // "server_port":"8080". The text contains no single quote, so it fits the quoted script
    // variable below.
    const QByteArray session = R"({"sessionid":"S1","server_address":"127.0.0.1",)"
                               R"("server_proto":")" +
                               proto + R"(","server_port":")" + QByteArray::number(port) + R"("})";
    // bridgeReady turns true only after signalmesg is connected. A test that waits for it cannot
    // miss a message, and window.received keeps them in order of arrival.
    return "<html><head><title>Device</title><script src=\"/qwebchannel.js\"></script><script>"
           "var ztusersession = '" +
           session +
           "';"
           "window.bridgeReady = false; window.received = [];"
           "new QWebChannel(qt.webChannelTransport, function(channel) {"
           "  window.bridge = channel.objects.JsInterface;"
           "  window.bridge.signalmesg.connect(function(m) { window.received.push(m); });"
           "  window.bridgeReady = true;"
           "});"
           "</script></head><body>device</body></html>";
}

// Inserting the type last makes it win over a "mesg_type" already in values.
QJsonObject message(const QString &type, const QVariantMap &values = {})
{
    QJsonObject m = QJsonObject::fromVariantMap(values);
    m.insert(QStringLiteral("mesg_type"), type);
    return m;
}

// The operator answers "Oui" in the connection test's certificate question for that server.
bool accept_in_the_prompt(const QUrl &url)
{
    // The observer gets the box, and the click is queued with a zero timer so that it happens from
    // the event loop, not inside the observer call. Box and guard cover the case where the dialog
    // is gone by then.
    NetworkAccessManager::set_prompt_observer([](QMessageBox *box) {
        QPointer<QMessageBox> guarded(box);
        QTimer::singleShot(0, box, [guarded] {
            if (!guarded)
                return;
            for (QAbstractButton *button : guarded->buttons())
                if (button->text() == QLatin1String("Oui"))
                    button->click();
        });
    });
    NetworkAccessManager manager;
    manager.set_use_builtin_ca(true);
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    // The spy can be attached after get() because the reply finishes from the event loop, which
    // has not turned yet.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool done = finished.wait(kWaitMs);
    // The observer is static and would answer later prompts of other managers too, so it is
    // removed before the result is even looked at.
    NetworkAccessManager::set_prompt_observer(nullptr);
    const bool ok = done && reply->error() == QNetworkReply::NoError;
    // Deleted by hand while its manager, a local of this function, still exists.
    delete reply;
    return ok;
}

} // namespace

class tst_capabilities_audio : public QObject
{
    Q_OBJECT

private:
    // Holds the generated tones, the file SDL plays into and the test certificate. Qt removes it
    // with the test object.
    QTemporaryDir m_dir;
    TestHttpServer m_server;
    QByteArray m_live; // the live stream's ADTS AAC bytes
    std::unique_ptr<MainWindow> m_window;
    // The view the helpers below work on. It is guarded because the tab widget can delete the
    // view, and looked up at each call so that a test can point the helpers at another tab.
    QPointer<WebView> m_view;

    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }
    // The controller comes from the factory set in initTestCase. The cast gives null for any other
    // kind, which initTestCase checks once for all tests.
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

    // Makes the asynchronous script call look synchronous by turning the event loop until the
    // callback has run. After a timeout the result is an invalid QVariant, which reads as false or
    // as an empty string.
    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool done = false;
        // World 0 is the page's own script world, so the page's variables such as window.bridge
        // are visible to the script.
        m_view->page()->runJavaScript(script, 0, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < kWaitMs)
            QTest::qWait(5);
        return result;
    }

    // The "audio_playing" states the page received, in order.
    QStringList page_states()
    {
        // The list travels as JSON text and is parsed here. If the script gives nothing back, the
        // text is empty and so is the list of states.
        const QString text = evaluate(QStringLiteral("JSON.stringify(window.received)")).toString();
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
            if (v.toObject().value("mesg_type").toString() == QLatin1String("audio_playing"))
                out.append(v.toObject().value("state").toString());
        return out;
    }

    // Sees only the answers signalled before mesg() returns. Live-audio states that arrive later
    // have to be read through page_states().
    QList<QJsonObject> answers_of(const QJsonObject &m)
    {
        QSignalSpy spy(bridge(), &JsInterface::signalmesg);
        bridge()->mesg(m);
        QList<QJsonObject> out;
        for (const QList<QVariant> &args : spy)
            out.append(args.at(0).toJsonObject());
        return out;
    }

    // Skips the web channel: the message has been handled when this returns, so a test can look at
    // the stream object on its next line.
    void play_live(const QString &path)
    {
        bridge()->mesg(
            message("audio_stream_playing", {{"action", "play"}, {"http_audio_uri", path}}));
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        QVERIFY(m_dir.isValid());
        // Set before any test plays a sound, since SDL takes the file name from the environment
        // when it opens the device.
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_dir.filePath("speakers.raw")));
        const QByteArray live = audio_test::tone(m_dir.path(), QStringLiteral("live.aac"),
                                                 kLiveSeconds, 44100, audio_test::adts_aac());
        QVERIFY(!live.isEmpty());
        m_live = live;
        const QByteArray alert =
            audio_test::tone(m_dir.path(), QStringLiteral("alert.wav"), 0.3, 22050, {});
        QVERIFY(!alert.isEmpty());
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        m_server.route(QStringLiteral("/qwebchannel.js"),
                       TestReply::text(js.readAll(), 200, "application/javascript"));
        const TestReply paced = audio_test::live_reply(live, kLiveSeconds, 100);
        // The same bytes under three paths, so that the request counts tell a restart on a new
        // path from the first play. The /playback/ one stands for recorded audio.
        m_server.route(QStringLiteral("/live"), paced);
        m_server.route(QStringLiteral("/live2"), paced);
        m_server.route(QStringLiteral("/playback/live"), paced);
        m_server.route(QStringLiteral("/alert.wav"), TestReply::text(alert, 200, "audio/wav"));
        QVERIFY(m_server.listen());
        // The page carries the server's port, which is known only once the server listens, so this
        // route has to come after listen().
        m_server.route(QStringLiteral("/index.php"),
                       TestReply::text(page_html(m_server.port()), 200, "text/html"));

        Http_singleton::instance()->set_up_to_date(true);
        ShellServices &services = shell_services();
        // The factories must be in place before the window and its tab are created, or the view
        // would not get this bridge and this controller.
        services.make_js_interface = [](WebView *view) -> QObject * {
            return new JsInterface(view);
        };
        services.make_plugin_controller = [](WebView *) -> PagePlugins * {
            return new PluginController;
        };
        services.main_window = [this]() { return m_window.get(); };
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_view = m_window->tabWidget()->createTab(false, QStringLiteral("S1"), false, false,
                                                  QString(), false);
        QVERIFY(m_view);
        // Attached before load() so that the signal cannot slip by.
        QSignalSpy finished(m_view.data(), &QWebEngineView::loadFinished);
        m_view->load(m_server.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        // A finished load is not yet a usable page: the view must have learned the server's port,
        // and the web channel must have connected the bridge.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->server_port().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("window.bridgeReady")).toBool(), kWaitMs);
        QVERIFY(plugins());
        // Drops the requests of the page load itself, so the tests count from zero.
        m_server.clearRequests();
    }

    void cleanupTestCase()
    {
        // The window goes first, while the services are still set. Their lambdas hold this object
        // and are dropped next.
        m_window.reset();
        shell_services() = ShellServices();
        display_log::uninstall();
    }

    void init() { display_log::clear(); }

    void cleanup()
    {
        // Destroying only starts the end of a stream, so the waits below are what really separates
        // one test from the next. The recorder is not handled here; the test that creates one
        // removes it itself.
        plugins()->destroy_audio_stream();
        plugins()->destroy_sound_player();
        QTRY_VERIFY_WITH_TIMEOUT(!plugins()->audio_stream(), kWaitMs);
        // The count is static and covers every decoder, including those of players that were
        // already replaced.
        QTRY_COMPARE_WITH_TIMEOUT(ff_audio_decoder_sdl_player::open_device_count(), 0, kWaitMs);
        // A let-go stream deletes itself once ended: every stream of the test is gone before the
        // next one counts its own.
        QTRY_COMPARE_WITH_TIMEOUT(
            display_log::containing("AudioStream Plugin :: destroy stream").size(),
            display_log::containing("AudioStream :: autoplay").size(), kWaitMs);
        m_server.clearRequests();
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("line");
        QTest::newRow("alert without uri")
            << "audio_play" << QVariantMap{} << "[ERROR] JSInterface :: audio_play :: URI empty";
        QTest::newRow("alert elsewhere")
            << "audio_play" << QVariantMap{{"uri", "http://10.9.9.9/a.wav"}}
            << "[ERROR] JSInterface :: audio_play :: URI refused";
        // Begins with a slash like a local path, but "//host/path" names another host and takes
        // only the scheme from the page, so it must be refused as well.
        QTest::newRow("alert on another host")
            << "audio_play" << QVariantMap{{"uri", "//10.9.9.9/a.wav"}}
            << "[ERROR] JSInterface :: audio_play :: URI refused";
        QTest::newRow("live without action")
            << "audio_stream_playing" << QVariantMap{{"http_audio_uri", "/live"}}
            << "[ERROR] JSInterface :: audio_stream_playing :: no action defined";
        QTest::newRow("live without uri")
            << "audio_stream_playing" << QVariantMap{{"action", "play"}}
            << "[ERROR] JSInterface :: audio_stream_playing :: no uri defined";
        QTest::newRow("live elsewhere")
            << "audio_stream_playing"
            << QVariantMap{{"action", "play"}, {"http_audio_uri", "file:///etc/passwd"}}
            << "[ERROR] JSInterface :: audio_stream_playing :: uri refused";
        // An unknown action is not reported as an error. The only line expected is the general one
        // that announces the message.
        QTest::newRow("live unknown action")
            << "audio_stream_playing"
            << QVariantMap{{"action", "pause"}, {"http_audio_uri", "/live"}}
            << "[INFO] JSInterface :: audio_stream_playing audio_stream_playing";
        QTest::newRow("recording without action")
            << "audio_recording" << QVariantMap{} << "[ERROR] JSInterface :: action empty";
        // Actions are compared with case: "Start" is unknown although "start" is valid.
        QTest::newRow("recording unknown action")
            << "audio_recording" << QVariantMap{{"action", "Start"}}
            << "[ERROR] JSInterface :: Unknown action Start";
        // A stop without a recorder only logs the message, and it must not create a recorder in
        // order to stop it.
        QTest::newRow("recording stop without recorder")
            << "audio_recording" << QVariantMap{{"action", "stop"}}
            << "[INFO] JSInterface :: audio_recording audio_recording";
    }

    void refusals()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, values);
        QFETCH(QString, line);
        QVERIFY(answers_of(message(type, values)).isEmpty());
        QCOMPARE(display_log::containing(line).size(), 1);
        // A refusal must come before any work: no player, stream or recorder was made and nothing
        // was asked of the server.
        QVERIFY(!plugins()->sound_player());
        QVERIFY(!plugins()->audio_stream());
        QVERIFY(!plugins()->audio_recorder());
        QCOMPARE(m_server.requestCount(), 0);
    }

    // Each alert replaces the player; every sound plays to its end and is released.
    void alertsReplaceThePlayerAndPlayOut()
    {
        QPointer<SoundPlayer> first;
        // The three alerts follow each other without a turn of the event loop, so the second and
        // third arrive while the sound before them has barely begun.
        for (int i = 0; i < 3; ++i) {
            bridge()->mesg(message("audio_play", {{"uri", "/alert.wav"}}));
            QVERIFY(plugins()->sound_player());
            if (i == 0)
                first = plugins()->sound_player();
        }
        // The guarded pointer turns null when the replaced player is deleted, which shows that
        // replacing it does not leave it behind.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(display_log::containing("[INFO] Audio decoder :: destroy").size(),
                                  3, kWaitMs);
        QCOMPARE(display_log::containing("[INFO] Audio decoder :: thread quit").size(), 3);
        // Replaced alerts are fetched as well: three messages, three requests. The page gave a
        // bare path, and the log shows it completed with the page's own server address.
        QCOMPARE(m_server.requestCount(QStringLiteral("/alert.wav")), 3);
        QCOMPARE(display_log::containing("audio_play :: URI http://127.0.0.1:").size(), 3);
    }

    // Through the page: states arrive, a second play restarts on the new path, stop ends it.
    void liveAudioFromThePage()
    {
        // The trailing "true" is the script's value, so the check fails if the script threw before
        // reaching its end.
        QVERIFY(evaluate(QStringLiteral("window.received = []; bridge.mesg({mesg_type:"
                                        "'audio_stream_playing', action:'play', "
                                        "http_audio_uri:'/live'}); true"))
                    .toBool());
        QTRY_VERIFY_WITH_TIMEOUT(page_states().filter("Audio playing : ").size() >= 1, kWaitMs);
        QCOMPARE(page_states().first(), QStringLiteral("Audio starting..."));
        AudioStream *stream = plugins()->audio_stream();
        QVERIFY(stream && stream->isRunning());

        play_live(QStringLiteral("/live2"));
        QCOMPARE(display_log::containing("rebuild audio stream object").size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/live2")), 1, kWaitMs);
        // A play on another path keeps the same stream object and only changes its address,
        // despite the "rebuild" in the log line.
        QCOMPARE(plugins()->audio_stream(), stream);
        QCOMPARE(stream->get_url(), QStringLiteral("/live2"));
        // The page sees the first run end with "no audio." and then a second "Audio starting..."
        // for the new path.
        QTRY_VERIFY_WITH_TIMEOUT(page_states().contains(QStringLiteral("no audio.")), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page_states().count(QStringLiteral("Audio starting...")), 2,
                                  kWaitMs);

        // The list is emptied in the same script that sends the stop, so what follows is exactly
        // what the stop produced, and its order can be compared as a whole.
        evaluate(QStringLiteral("window.received = []; bridge.mesg({mesg_type:"
                                "'audio_stream_playing', action:'stop'}); true"));
        QTRY_VERIFY_WITH_TIMEOUT(!plugins()->audio_stream(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            page_states(),
            (QStringList{QStringLiteral("Audio stream closing."), QStringLiteral("no audio.")}),
            kWaitMs);
        // The stream is already gone, yet this stop logs its line again: one for the page's stop
        // and one for this, two in all.
        bridge()->mesg(message("audio_stream_playing", {{"action", "stop"}}));
        QCOMPARE(display_log::containing("[INFO] Plugin Controller :: destroy audio stream").size(),
                 2);
    }

    // A stopped stream restarts at once on play; the same play many times keeps one stream.
    void stoppedStreamRestartsAtOnce()
    {
        play_live(QStringLiteral("/live"));
        AudioStream *stream = plugins()->audio_stream();
        QVERIFY(stream);
        for (int i = 0; i < 3; ++i) {
            // Round i begins after i restarts, so i + 1 openings are expected: 1, 2, then 3. The
            // last play in the loop makes the fourth, which is awaited at the end.
            QTRY_VERIFY_WITH_TIMEOUT(display_log::containing("Device open :: ").size() == i + 1,
                                     kWaitMs);
            // The spy is attached before the stop, because the thread may end before the next line
            // runs.
            QSignalSpy finished(stream, &QThread::finished);
            plugins()->stop_audio_stream();
            QVERIFY(finished.wait(kWaitMs));
            QVERIFY(!stream->isRunning());
            play_live(QStringLiteral("/live"));
            // The restart reuses the object, so the pointer taken before the loop stays valid
            // through all three rounds.
            QCOMPARE(plugins()->audio_stream(), stream);
        }
        QCOMPARE(display_log::containing("object not running, manual restart").size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(display_log::containing("Device open :: ").size(), 4, kWaitMs);
    }

    // Hiding the window stops live audio but not recorded-audio playback; showing restarts it.
    void hiddenWindowStopsLiveAudio_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plays_on");
        QTest::newRow("live") << "/live" << false;
        QTest::newRow("playback") << "/playback/live" << true;
    }

    void hiddenWindowStopsLiveAudio()
    {
        QFETCH(QString, path);
        QFETCH(bool, plays_on);
        play_live(path);
        AudioStream *stream = plugins()->audio_stream();
        QVERIFY(stream);
        // Waits for the sound device, so that the window is hidden during real playback and not
        // during the start.
        QTRY_VERIFY_WITH_TIMEOUT(display_log::containing("Device open :: ").size() == 1, kWaitMs);
        m_view->event_window_hide();
        if (plays_on) {
            // The stop request is a flag that is set within the hide call, so it can be read at
            // once; only the end of the thread needs a wait.
            QVERIFY(!stream->is_stop_requested());
        } else {
            QVERIFY(stream->is_stop_requested());
            QTRY_VERIFY_WITH_TIMEOUT(!stream->isRunning(), kWaitMs);
        }
        m_view->event_window_show();
        QTRY_VERIFY_WITH_TIMEOUT(stream->isRunning(), kWaitMs);
        // Live audio is stopped by the hide and opened again by the show, which makes two
        // openings. Playback ran on, so showing the window must not open the device a second time.
        QTRY_COMPARE_WITH_TIMEOUT(display_log::containing("Device open :: ").size(),
                                  plays_on ? 1 : 2, kWaitMs);
    }

    // A stop always stops, however soon it follows the play: the stream's connection closes,
    // "no audio." is the page's last state, no device stays open and no stream outlives it.
    void stopRightAfterPlayStops_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("hide");
        const QString play = QStringLiteral("bridge.mesg({mesg_type:'audio_stream_playing', "
                                            "action:'play', http_audio_uri:'/live'});");
        const QString stop =
            QStringLiteral("bridge.mesg({mesg_type:'audio_stream_playing', action:'stop'});");
        QTest::newRow("stop 0 ms after play") << play + stop << false;
        // Sweeps the stop across the start-up of the stream. For 5 ms the script sends the play
        // and then runs setTimeout(function() { stop message }, 5) in the page.
        for (int ms : {1, 2, 3, 5, 10, 30})
            QTest::addRow("stop %d ms after play", ms)
                << play + QStringLiteral("setTimeout(function() { %1 }, %2);").arg(stop).arg(ms)
                << false;
        QTest::newRow("play twice then stop") << play + play + stop << false;
        QTest::newRow("play then window hidden") << QString() << true;
    }

    void stopRightAfterPlayStops()
    {
        QFETCH(QString, script);
        QFETCH(bool, hide);
        // The page's own connections may still be open, so the test compares with this number
        // instead of expecting zero.
        const int open_before = m_server.openConnectionCount();
        QVERIFY(evaluate(QStringLiteral("window.received = []; true")).toBool());
        QPointer<AudioStream> kept;
        if (hide) {
            // The tile relay's stop, in the same turn as the page's play.
            play_live(QStringLiteral("/live"));
            // Hiding the window stops the stream but keeps the object for a restart, so this row
            // follows the object itself. The other rows expect it to be deleted.
            kept = plugins()->audio_stream();
            m_view->event_window_hide();
        } else {
            QVERIFY(evaluate(script + QStringLiteral(" true")).toBool());
        }
        // Wait until a stream has really begun. Without this the checks for its end could pass
        // before anything had started.
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing("AudioStream Plugin :: begin_stream").isEmpty(), kWaitMs);
        // Every stream made has ended (and, let go, deleted itself).
        const auto made = [] { return display_log::containing("AudioStream :: autoplay").size(); };
        const auto ended = [] {
            return display_log::containing("AudioStream Plugin :: destroy stream").size();
        };
        if (hide) {
            QVERIFY(kept);
            QTRY_VERIFY_WITH_TIMEOUT(!kept->isRunning(), kStopMs);
        } else {
            // At least one stream must have been made, or 0 == 0 would pass. Comparing the two
            // counts also covers a second stream made by a double play.
            QTRY_VERIFY_WITH_TIMEOUT(made() >= 1 && ended() == made(), kStopMs);
            QVERIFY(!plugins()->audio_stream());
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_server.openConnectionCount() <= open_before, kStopMs);
        QTRY_COMPARE_WITH_TIMEOUT(ff_audio_decoder_sdl_player::open_device_count(), 0, kStopMs);
        QTRY_VERIFY_WITH_TIMEOUT(!page_states().isEmpty() &&
                                     page_states().last() == QLatin1String("no audio."),
                                 kStopMs);
        // Still so a moment later: nothing plays on.
        const int requests = m_server.requestCount(QStringLiteral("/live"));
        // Long enough for a late restart to show itself as a new state or another request for
        // /live.
        QTest::qWait(500);
        QCOMPARE(page_states().last(), QStringLiteral("no audio."));
        QCOMPARE(m_server.requestCount(QStringLiteral("/live")), requests);
        // The operator's own stop is no error: the stop's texts end the list, in order.
        const QStringList states = page_states();
        const QString shown = states.join(QStringLiteral(" | "));
        QVERIFY2(states.filter(QStringLiteral("error")).isEmpty(), qPrintable(shown));
        const qsizetype closing = states.indexOf(QStringLiteral("Audio stream closing."));
        QVERIFY2(states.count(QStringLiteral("Audio stream closing.")) <= 1, qPrintable(shown));
        // The closing text may be missing, in which case indexOf gives -1 and only the checks
        // above apply.
        if (closing >= 0) {
            // No start may follow the closing text. In "Audio starting...", "Audio stream
            // closing.", "no audio." the closing text has index 1, the last start is 0, and mid(2)
            // leaves just "no audio.".
            QVERIFY2(states.lastIndexOf(QStringLiteral("Audio starting...")) < closing,
                     qPrintable(shown));
            QVERIFY2(states.mid(closing + 1) == QStringList{QStringLiteral("no audio.")},
                     qPrintable(shown));
        }
        // The view is shared by all tests, so it is shown again. Any stream this restarts is ended
        // by cleanup().
        if (hide)
            m_view->event_window_show();
    }

    // A device whose self-signed certificate the operator accepted (in the connection test and
    // in the tab) plays its live audio over https, and nowhere else is it trusted.
    void liveAudioFromAnAcceptedSelfSignedDevice()
    {
        const TestCert cert = audio_test::self_signed_with_openssl(m_dir.path());
        QVERIFY(!cert.isNull());
        // FFmpeg's handshake reads the whole trusted set; under the sanitizer stage's full-stack
        // mode each of its many allocations unwinds the stack and the handshake does not end in
        // minutes. The first stage runs this case.
        if (qEnvironmentVariable("ASAN_OPTIONS").contains(QLatin1String("fast_unwind_on_malloc=0")))
            QSKIP("the TLS handshake of the audio input is too slow under full-stack unwinding");
        // A server of its own, so that its certificate and request counts stay apart from the
        // plain http fixture.
        TestHttpServer device;
        device.setTlsCertificate(cert);
        QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(js.open(QIODevice::ReadOnly));
        device.route(QStringLiteral("/qwebchannel.js"),
                     TestReply::text(js.readAll(), 200, "application/javascript"));
        device.route(QStringLiteral("/live"), audio_test::live_reply(m_live, kLiveSeconds, 100));
        QVERIFY(device.listen(true));
        device.route(QStringLiteral("/index.php"),
                     TestReply::text(page_html(device.port(), "https"), 200, "text/html"));

        // The connection test's question, answered "Oui".
        QVERIFY(accept_in_the_prompt(device.url(QStringLiteral("/index.php"))));

        // The tab's own question, answered with its accept button.
        QTimer answer;
        // A modal question runs its own event loop inside the load, so the test's code cannot
        // reach it. The timer keeps ticking in that loop and answers from there.
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Only the tab's certificate question is answered; any other modal box stays open and
            // makes the test time out.
            if (!box || box->objectName() != QLatin1String("certificateDecision"))
                return;
            for (QAbstractButton *button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::AcceptRole) {
                    button->click();
                    // Leaves at once, since the click can close the box whose buttons the loop is
                    // going through.
                    return;
                }
        });
        answer.start();
        QPointer<WebView> page_view = m_window->tabWidget()->createTab(
            false, QStringLiteral("S2"), false, false, QString(), false);
        QVERIFY(page_view);
        const QPointer<WebView> kept = m_view;
        // From here evaluate(), page_states() and plugins() work on the https tab.
        m_view = page_view;
        // A failing check returns from the middle of the test, so the timer, the shared view and
        // the extra tab are put right by a guard. It is declared after the server and runs before
        // the server is destroyed.
        const auto back = qScopeGuard([&] {
            answer.stop();
            m_view = kept;
            if (page_view) {
                m_window->tabWidget()->closeTab(m_window->tabWidget()->indexOf(page_view));
                // Carries out the deferred deletions now, so that the closed view does not linger
                // into the next test.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        });
        QSignalSpy finished(page_view.data(), &QWebEngineView::loadFinished);
        page_view->load(device.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(page_view->server_proto(), QStringLiteral("https"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("window.bridgeReady")).toBool(), kWaitMs);

        QVERIFY(evaluate(QStringLiteral("window.received = []; bridge.mesg({mesg_type:"
                                        "'audio_stream_playing', action:'play', "
                                        "http_audio_uri:'/live'}); true"))
                    .toBool());
        // An error ends the wait as well, so a failed handshake is reported at once with the
        // page's own texts instead of by a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(
            !page_states().filter(QStringLiteral("Audio playing : ")).isEmpty() ||
                !page_states().filter(QStringLiteral("error")).isEmpty(),
            kWaitMs);
        QVERIFY2(page_states().filter(QStringLiteral("error")).isEmpty(),
                 qPrintable(page_states().join(QStringLiteral(" | "))));
        // The page hears "playing" as the decoder starts; the request may still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(device.requestCount(QStringLiteral("/live")) >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!display_log::containing("Device open :: ").isEmpty(), kWaitMs);

        // The device's own authority file, for this user only; the shared one stays as it was.
        const QString folder = Http_singleton::instance()->get_user_folder();
        // The pattern needs a hyphen after "ca", so it finds the device's own file but not the
        // shared audio_tls_ca.pem.
        const QStringList own =
            QDir(folder).entryList({QStringLiteral("audio_tls_ca-*.pem")}, QDir::Files);
        QCOMPARE(own.size(), 1);
        QFile authority(folder + QLatin1Char('/') + own.first());
        // Masks the group and other bits and expects none of them: mode 0600 passes, 0640 fails on
        // the group's read bit.
        QCOMPARE(authority.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(authority.open(QIODevice::ReadOnly));
        QVERIFY(authority.readAll().contains(cert.certPem.trimmed()));
        QFile shared(folder + QStringLiteral("/audio_tls_ca.pem"));
        // The shared file need not exist. If it does, the device's certificate must not be in it.
        if (shared.open(QIODevice::ReadOnly))
            QVERIFY(!shared.readAll().contains(cert.certPem.trimmed()));

        // Done here because plugins() still means the https tab's controller. Once the guard has
        // put m_view back, cleanup() reaches only the first tab's.
        plugins()->destroy_audio_stream();
        QTRY_VERIFY_WITH_TIMEOUT(!plugins()->audio_stream(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ff_audio_decoder_sdl_player::open_device_count(), 0, kWaitMs);
    }

    // The page's session key never reaches the log file, nor any log line.
    void sessionKeyStaysOutOfTheLog()
    {
        // The program's own handler writes the log file, as in the program.
        QVERIFY(QDir().mkpath(QFileInfo(log_file_path()).absolutePath()));
        // Static because a lambda used as a message handler cannot capture. Each line goes to the
        // program's handler and then on to the earlier one, so both the file and the captured log
        // are filled.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                message_handler(type, context, text);
                previous(type, context, text);
            });
        QVERIFY(evaluate(
                    QStringLiteral(
                        "bridge.mesg({mesg_type:'set_url_to_window', url:'http://127.0.0.1:9/next',"
                        " session_id:'SESSIONXYZ', window_id:5, tab_id:1});"
                        "bridge.mesg({mesg_type:'active_session_windows',"
                        " session_id:'SESSIONXYZ'}); true"))
                    .toBool());
        // The messages cross the web channel asynchronously. The second one's line shows that both
        // have been handled, since they were sent in that order.
        QTRY_VERIFY_WITH_TIMEOUT(!display_log::containing("active_session_windows").isEmpty(),
                                 kWaitMs);
        // The handler is restored before the checks, because a failing one returns at once and
        // would leave the lambda installed.
        qInstallMessageHandler(previous);
        QVERIFY(!display_log::containing("set_url_to_window").isEmpty());
        QVERIFY2(display_log::containing("SESSIONXYZ").isEmpty(),
                 qPrintable(display_log::containing("SESSIONXYZ").join('\n')));
        QFile log(log_file_path());
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray content = log.readAll();
        // Checked first, since an empty log would also be free of the key and prove nothing.
        QVERIFY(content.contains("set_url_to_window"));
        QVERIFY(!content.contains("SESSIONXYZ"));
    }

    // No microphone here: start says so, and play and upload have no recording.
    void noMicrophone()
    {
        // The failure is answered within the call itself, so answers_of() sees it without turning
        // the event loop.
        QList<QJsonObject> answers = answers_of(message("audio_recording", {{"action", "start"}}));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value("mesg_type").toString(), QStringLiteral("audio_recording"));
        QCOMPARE(answers.first().value("state").toString(),
                 QStringLiteral("Failed to start record : no audio device"));
        QCOMPARE(display_log::containing("[WARN] AudioRecorder :: start :: Failed to start record "
                                         ": no audio device")
                     .size(),
                 1);
        answers = answers_of(message("audio_recording", {{"action", "play"}}));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value("state").toString(),
                 QStringLiteral("Failed to play : no audio file"));
        // The missing recording is noticed before any network work, which the request count for
        // /up confirms below.
        answers = answers_of(
            message("audio_recording", {{"action", "upload"}, {"audio_upload_url", "/up"}}));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value("state").toString(),
                 QStringLiteral("Failed to upload : no audio file"));
        QVERIFY(answers_of(message("audio_recording", {{"action", "stop"}})).isEmpty());
        QCOMPARE(m_server.requestCount(QStringLiteral("/up")), 0);
        // cleanup() leaves the recorder alone, so it is destroyed here; the refusals test relies
        // on there being none.
        plugins()->destroy_audio_recorder();
        QVERIFY(!plugins()->audio_recorder());
    }
};

// By the time the generated main() creates the application object, the static environment has
// already set the audio variables.
QTEST_MAIN(tst_capabilities_audio)
#include "tst_capabilities_audio.moc"
