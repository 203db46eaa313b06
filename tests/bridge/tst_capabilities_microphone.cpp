// The page's voice messages: a PulseAudio daemon of the test's own with a 440 Hz source as the
// microphone and a null sink as the speakers, a device tab of a real main window, uploads to the
// fixture server split back into their form parts.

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

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaRecorder>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 20000;
constexpr int kRecordMs = 1500;

QTemporaryDir &pulse_dir()
{
    static QTemporaryDir dir;
    return dir;
}

struct MicrophoneEnvironment : shell_test::Environment
{
    MicrophoneEnvironment()
    {
        // Before Qt Multimedia looks for devices.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(pulse_dir().filePath("native")));
        qputenv("SDL_AUDIODRIVER", "dummy");
        platform::choose_media_backend();
    }
};

MicrophoneEnvironment environment;

QByteArray page_html(quint16 port)
{
    return "<html><head><title>Device</title><script>var ztusersession = '"
           R"({"sessionid":"S1","server_address":"127.0.0.1","server_proto":"http",)"
           R"("server_port":")" +
           QByteArray::number(port) + "\"}';</script></head><body>device</body></html>";
}

QJsonObject recording(const QVariantMap &values)
{
    QJsonObject m = QJsonObject::fromVariantMap(values);
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("audio_recording"));
    return m;
}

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
    if (at < 0)
        return {};
    QByteArray boundary = type.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    const QByteArray &body = request.body;
    int from = body.indexOf(delimiter);
    while (from >= 0) {
        from += delimiter.size();
        if (body.mid(from, 2) == "--")
            break;
        from += 2; // CRLF
        const int next = body.indexOf("\r\n" + delimiter, from);
        if (next < 0)
            break;
        const QByteArray part = body.mid(from, next - from);
        const int split = part.indexOf("\r\n\r\n");
        parts.append({part.left(split), part.mid(split + 4)});
        from = next + 2;
    }
    return parts;
}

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

} // namespace

class tst_capabilities_microphone : public QObject
{
    Q_OBJECT

private:
    QProcess m_pulse;
    TestHttpServer m_server;
    std::unique_ptr<MainWindow> m_window;
    QPointer<WebView> m_view;
    std::unique_ptr<QSignalSpy> m_sent;

    JsInterface *bridge() const { return qobject_cast<JsInterface *>(m_view->js_interface()); }
    PluginController *plugins() const
    {
        return dynamic_cast<PluginController *>(m_view->plugin_controller());
    }

    QStringList states() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *m_sent) {
            const QJsonObject m = args.at(0).toJsonObject();
            if (m.value("mesg_type").toString() == QLatin1String("audio_recording"))
                out.append(m.value("state").toString());
        }
        return out;
    }

    bool start_pulse()
    {
        const QString dir = pulse_dir().path();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir);
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_pulse.setProcessEnvironment(env);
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
        while (!QFileInfo::exists(dir + "/native") && clock.elapsed() < kWaitMs)
            QTest::qWait(20);
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {"set-default-source", "microphone"});
        return pactl.waitForFinished(10000) && pactl.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        // Qt 6.4's FFmpeg capture sometimes never starts here and then blocks the exit, about
        // one run in ten under load: the suite runs on request only until that is solved.
        if (!qEnvironmentVariableIsSet("KESTROVA_TEST_MICROPHONE"))
            QSKIP("set KESTROVA_TEST_MICROPHONE=1 to record from the test's own PulseAudio");
        display_log::install();
        QVERIFY(pulse_dir().isValid());
        QVERIFY2(start_pulse(), m_pulse.readAll().constData());

        m_server.route(QStringLiteral("/upload"), TestReply::text("ok"));
        m_server.route(QStringLiteral("/upload_refused"), TestReply::error(500));
        QVERIFY(m_server.listen());
        m_server.route(QStringLiteral("/index.php"),
                       TestReply::text(page_html(m_server.port()), 200, "text/html"));

        Http_singleton::instance()->set_up_to_date(true);
        ShellServices &services = shell_services();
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
        QSignalSpy finished(m_view.data(), &QWebEngineView::loadFinished);
        m_view->load(m_server.url(QStringLiteral("/index.php")));
        QVERIFY(finished.wait(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->server_port().isEmpty(), kWaitMs);
        m_sent = std::make_unique<QSignalSpy>(bridge(), &JsInterface::signalmesg);
    }

    void cleanupTestCase()
    {
        if (!m_window) {
            shell_services() = ShellServices();
            return;
        }
        m_sent.reset();
        m_window.reset();
        // The recorder goes now, not at exit where Qt Multimedia's threads are already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell_services() = ShellServices();
        m_pulse.terminate();
        if (!m_pulse.waitForFinished(5000)) {
            m_pulse.kill();
            m_pulse.waitForFinished(5000);
        }
        display_log::uninstall();
    }

    void recordPlayUploadAndCleanUp()
    {
        const QString folder = Http_singleton::instance()->get_user_folder();
        bridge()->mesg(recording({{"action", "start"}}));
        QVERIFY(plugins()->audio_recorder());
        QCOMPARE(states().size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Audio recording from .+ \\.\\.\\.$"))
                     .match(states().first())
                     .hasMatch(),
                 qPrintable(states().first()));
        QTRY_VERIFY_WITH_TIMEOUT(plugins()->audio_recorder()->is_recording(), kWaitMs);
        bridge()->mesg(recording({{"action", "start"}}));
        QCOMPARE(states().last(), QStringLiteral("Audio recording..."));

        // The sound server starts delivering after a moment: record until there is a message.
        auto *recorder = plugins()->audio_recorder()->findChild<QMediaRecorder *>();
        QVERIFY(recorder);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->duration() >= kRecordMs, kWaitMs);
        bridge()->mesg(recording({{"action", "stop"}}));
        QCOMPARE(states().last(), QStringLiteral("Recording stopped."));
        const QString file = plugins()->audio_recorder()->recording_file();
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^record_\\d{8}-\\d{6}\\.mp4$"))
                     .match(QFileInfo(file).fileName())
                     .hasMatch(),
                 qPrintable(file));
        QJsonObject probed;
        // The file is complete once the recorder has written its index.
        QTRY_VERIFY_WITH_TIMEOUT(!(probed = probe(file)).value("streams").toArray().isEmpty(),
                                 kWaitMs);
        QCOMPARE(probed.value("streams").toArray().at(0).toObject().value("codec_name").toString(),
                 QStringLiteral("aac"));
        QVERIFY(probed.value("format").toObject().value("format_name").toString().contains("mp4"));
        const double seconds =
            probed.value("format").toObject().value("duration").toString().toDouble();
        QVERIFY2(seconds >= kRecordMs / 1000.0 * 0.9, qPrintable(QString::number(seconds)));

        // Playback: its message names the file alone, and it plays to its end.
        bridge()->mesg(recording({{"action", "play"}}));
        QVERIFY2(states().last().startsWith(QStringLiteral("Play audio file \"") +
                                            QFileInfo(file).fileName() + QStringLiteral("\" on ")),
                 qPrintable(states().last()));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Audio play finished.")),
                                 kWaitMs);

        // A refused upload and a foreign URL keep the recording.
        const QByteArray bytes = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!bytes.isEmpty());
        bridge()->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload_refused"}}));
        QCOMPARE(states().last(), QStringLiteral("Uploading \"") + QFileInfo(file).fileName() +
                                      QStringLiteral("\"..."));
        QTRY_VERIFY_WITH_TIMEOUT(
            !display_log::containing("[ERROR] Upload_file :: upload failed :: status 500")
                 .isEmpty(),
            kWaitMs);
        QVERIFY(QFileInfo::exists(file));
        const int before = int(states().size());
        bridge()->mesg(
            recording({{"action", "upload"}, {"audio_upload_url", "http://10.9.9.9/upload"}}));
        QCOMPARE(int(states().size()), before);
        QCOMPARE(display_log::containing("audio_recording :: upload url refused").size(), 1);

        bridge()->mesg(recording({{"action", "upload"}, {"audio_upload_url", "/upload"}}));
        QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("Upload finished.")), kWaitMs);
        QVERIFY(!QFileInfo::exists(file));
        const RecordedRequest request = m_server.requests(QStringLiteral("/upload")).value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("set-cookie"), QByteArray("PHPSESSID=S1"));
        const QList<FormPart> parts = split_form(request);
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.contains("Content-Type: video/mpeg4"));
        QVERIFY2(parts.at(0).headers.contains("Content-Disposition: form-data; name=\"audiofile\"; "
                                              "filename=\"" +
                                              QFileInfo(file).fileName().toUtf8() + "\";"),
                 parts.at(0).headers.constData());
        QVERIFY(parts.at(0).body == bytes);
        QVERIFY(parts.at(1).headers.contains("Content-Disposition: form-data; name=\"PHPSESSID\""));
        QCOMPARE(parts.at(1).body, QByteArray("S1"));

        // Leaving the page removes this program's recordings only.
        QFile old(folder + QStringLiteral("/record_20250303-140509.mp4"));
        QFile other(folder + QStringLiteral("/holiday.mp4"));
        QVERIFY(old.open(QIODevice::WriteOnly) && other.open(QIODevice::WriteOnly));
        old.close();
        other.close();
        plugins()->destroy_audio_recorder();
        QVERIFY(!plugins()->audio_recorder());
        QVERIFY(!QFileInfo::exists(old.fileName()));
        QVERIFY(QFileInfo::exists(other.fileName()));
    }
};

QTEST_MAIN(tst_capabilities_microphone)
#include "tst_capabilities_microphone.moc"
