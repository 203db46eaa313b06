// The audio decoder, live audio stream and sound alerts against the fixture server, with SDL's
// disk driver writing what would reach the speakers into a file.

#include "core/builtin_ca.h"
#include "core/tls_trust.h"
#include "media/audiostream.h"
#include "media/ff_audio_decoder_sdl_player.h"
#include "media/soundplayer.h"
#include "tests/media/audio_test_support.h"
#include "tests/media/display_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <SDL.h>

namespace {

// Plays short generated tones through the decoder, the live stream and the alert player, while SDL
// writes the samples to a file that is then measured for pitch and length. The tests share one
// HTTP server, one output file and the captured log, and most results are read from spied signals,
// log lines and the count of open audio devices. The log is emptied before each test and the
// device count must fall back to zero after it, so exact counts can be compared. The TLS rows
// start a server of their own, because a certificate belongs to a whole server.
constexpr int kWaitMs = 20000;
constexpr double kLiveSeconds = 2.0;
constexpr double kAlertSeconds = 0.4;
// Used both to make the alert and to measure it. The raw output carries no rate, so a mismatch
// shows up as a wrong pitch: samples written at 48000 Hz but read as 22050 Hz would turn 440 Hz
// into about 202 Hz.
constexpr int kAlertRate = 22050;

// Flattens one argument of each recorded signal into a list, in the order the signals came. For
// the decoder's send_message, column 0 holds the colour word and column 1 the text.
QStringList texts_of(const QSignalSpy &spy, int column)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(column).toString());
    return out;
}

// Reads the "state" member of the JSON object each signal carries. A message without that member
// gives an empty string, so the list stays as long as the spy.
QStringList states_of(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toJsonObject().value(QLatin1String("state")).toString());
    return out;
}

} // namespace

class tst_audio : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Tests that measure sound delete this file first, so samples of an earlier test cannot
    // satisfy the check.
    QString m_pcm;
    TestHttpServer m_server;
    QByteArray m_live;
    // Kept beside the route on the shared server because the HTTPS rows serve the same bytes from
    // their own servers.
    QByteArray m_alert;
    // Signs the HTTPS rows' good certificates. It also stands in for the built-in authority while
    // the tests run.
    TestCert m_ca;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString port() const { return QString::number(m_server.port()); }

    // Measures the output file at the alert's rate. A failed check returns from this helper alone:
    // the test is marked as failed, but its caller carries on with the next statement.
    void check_tone(double min_seconds)
    {
        const audio_test::ToneFigures tone =
            audio_test::analyse_pcm(audio_test::read_file(m_pcm), kAlertRate);
        // On failure the message gives the measured seconds and the file's size in bytes, which
        // tells an empty file from a short one.
        QVERIFY2(tone.seconds >= min_seconds,
                 qPrintable(QString::number(tone.seconds) + QStringLiteral(" of ") +
                            QString::number(audio_test::read_file(m_pcm).size())));
        // Accepts a pitch strictly between 420 and 460 Hz.
        QVERIFY2(std::abs(tone.frequency - 440) < 20, qPrintable(QString::number(tone.frequency)));
    }

private slots:
    // Prepares the surroundings before any decoder exists: the home directory first, then log
    // capture, SDL's driver choice, the media and the routes. Tests read the server's port when
    // they run, after the listen at the end.
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
        QVERIFY(m_dir.isValid());
        m_pcm = m_dir.filePath(QStringLiteral("speakers.raw"));
        // SDL reads both variables when it opens its audio driver, so they have to be in place
        // before the first decoder starts.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_pcm));

        m_live = audio_test::tone(m_dir.path(), QStringLiteral("live.aac"), kLiveSeconds, 44100,
                                  audio_test::adts_aac());
        QVERIFY(!m_live.isEmpty());
        const QByteArray alert = audio_test::tone(m_dir.path(), QStringLiteral("alert.wav"),
                                                  kAlertSeconds, kAlertRate, {});
        QVERIFY(!alert.isEmpty());
        m_alert = alert;
        // Devices' certificates chain to the built-in authority.
        m_ca = CertFactory::makeCa();
        builtin_ca::set_test_override(m_ca.certPem);
        // One second of picture with no sound track. The container opens well, so the decoder gets
        // past opening and fails at the search for an audio stream.
        const QByteArray video = audio_test::make_with_ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4", "-f",
             "mpegts"},
            m_dir.filePath(QStringLiteral("video.ts")));
        QVERIFY(!video.isEmpty());

        m_server.route(QStringLiteral("/live"), audio_test::live_reply(m_live, kLiveSeconds, 100));
        // Same tone as /live, but the connection is then left open without data, which makes the
        // reader wait instead of seeing an end.
        m_server.route(QStringLiteral("/stall"),
                       audio_test::live_reply(m_live, kLiveSeconds, 100, 15, TestReply::StallOpen));
        m_server.route(QStringLiteral("/alert.wav"), TestReply::text(alert, 200, "audio/wav"));
        m_server.route(QStringLiteral("/video.ts"), TestReply::text(video, 200, "video/mp2t"));
        // The content type claims audio while the body is 4000 letters, so the refusal has to come
        // from probing the bytes.
        m_server.route(QStringLiteral("/garbage"),
                       TestReply::text(QByteArray(4000, 'x'), 200, "audio/aac"));
        // Takes the request and never answers, which holds a decoder inside its opening read.
        m_server.route(QStringLiteral("/silent"), TestReply::noReply());
        QVERIFY(m_server.listen());
    }

    void cleanupTestCase()
    {
        // The override applies to the whole process, not to one test, so it is taken back at the
        // end.
        builtin_ca::set_test_override({});
        display_log::uninstall();
    }

    void init() { display_log::clear(); }

    void cleanup()
    {
        // Objects handed to deleteLater go away when their delete event is delivered. Sending
        // those events here releases them without waiting for the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Threads may still be winding down, so the count is polled. A device that stays open
        // makes the finished test fail instead of disturbing the next one.
        QTRY_COMPARE_WITH_TIMEOUT(ff_audio_decoder_sdl_player::open_device_count(), 0, kWaitMs);
    }

    void rateText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0 bytes/s";
        // The rows fit an integer division by 5 followed by a multiplication by 8: 639 / 5 is 127,
        // times 8 is 1016. Multiplying first would give 1022, so this row pins the order.
        QTest::newRow("bytes") << qint64(639) << "1016 bytes/s";
        // 640 / 5 * 8 is exactly 1024, the first value shown in kB.
        QTest::newRow("first kB") << qint64(640) << "1 kB/s";
        // 61440 / 5 * 8 is 98304, and divided by 1024 that is 96.
        QTest::newRow("one period") << qint64(61440) << "96 kB/s";
        QTest::newRow("MB") << qint64(655360) << "1 MB/s";
    }

    void rateText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ff_audio_decoder_sdl_player::rate_text(bytes), text);
    }

    // Played twice: each alert plays to its end and leaves no device open.
    void alertPlaysToItsEndAndClosesTheDevice()
    {
        for (int round = 0; round < 2; ++round) {
            QFile::remove(m_pcm);
            ff_audio_decoder_sdl_player decoder(
                m_server.url(QStringLiteral("/alert.wav")).toString());
            // The spies are connected before the start, so the first message cannot slip by.
            QSignalSpy messages(&decoder, &ff_audio_decoder_sdl_player::send_message);
            QSignalSpy finished(&decoder, &QThread::finished);
            decoder.start();
            QVERIFY(finished.wait(kWaitMs));
            // Compared without waiting: the device has to be closed by the time the thread reports
            // its end.
            QCOMPARE(ff_audio_decoder_sdl_player::open_device_count(), 0);
            // An exact list, so an alert that ends by itself may send neither a closing text nor
            // an error.
            QCOMPARE(texts_of(messages, 1), QStringList{QStringLiteral("Audio starting...")});
            // Asks for 0.36 s of the 0.4 s tone, which leaves a tenth for samples lost at the
            // edges.
            check_tone(kAlertSeconds * 0.9);
            // The log is not cleared between rounds, so the line is found once after the first
            // round and twice after the second.
            QCOMPARE(display_log::containing("[INFO] Audio Streamdecoder :: Define specific out "
                                             "formats for MPEG")
                         .size(),
                     round + 1);
        }
    }

    void openingFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // This row opens the file and finds no audio in it; the two others already fail while
        // opening, hence the different text and log line.
        QTest::newRow("no audio stream")
            << "/video.ts"
            << "Audio stream error : Could not retrieve audio stream."
            << "[ERROR] Audio Streamdecoder :: Could not retrieve audio stream from ";
        QTest::newRow("not found") << "/missing"
                                   << "Audio stream error : Could not open stream."
                                   << "[ERROR] Audio Streamdecoder :: Could not open ";
        QTest::newRow("not audio") << "/garbage"
                                   << "Audio stream error : Could not open stream."
                                   << "[ERROR] Audio Streamdecoder :: Could not open ";
    }

    void openingFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, line);
        ff_audio_decoder_sdl_player decoder(QStringLiteral("http"), host(), path, port(),
                                            QStringLiteral("aac"));
        QSignalSpy messages(&decoder, &ff_audio_decoder_sdl_player::send_message);
        QSignalSpy finished(&decoder, &QThread::finished);
        decoder.start();
        QVERIFY(finished.wait(kWaitMs));
        // Nothing may come between the start text and the error, and nothing after it.
        QCOMPARE(texts_of(messages, 1), (QStringList{QStringLiteral("Audio starting..."), text}));
        QCOMPARE(texts_of(messages, 0).last(), QStringLiteral("RED"));
        QCOMPARE(display_log::containing(line).size(), 1);
        // The error removed the rate timer: no report follows.
        QTRY_COMPARE_WITH_TIMEOUT(
            display_log::containing("Audio Streamdecoder :: stop_and_delete_timer").size(), 1,
            kWaitMs);
    }

    // Live: the tone at 48000 Hz, a rate report, a stop that ends the thread at once.
    void livePlaysReportsItsRateAndStops()
    {
        QFile::remove(m_pcm);
        ff_audio_decoder_sdl_player decoder(QStringLiteral("http"), host(), QStringLiteral("/live"),
                                            port(), QStringLiteral("aac"));
        QSignalSpy messages(&decoder, &ff_audio_decoder_sdl_player::send_message);
        QSignalSpy finished(&decoder, &QThread::finished);
        decoder.start();
        // Waiting for a rate report proves that data has been flowing for a while, so the stop
        // below hits a decoder that is playing.
        QTRY_VERIFY_WITH_TIMEOUT(texts_of(messages, 1).filter("Audio playing : ").size() >= 1,
                                 kWaitMs);
        const QString rate = texts_of(messages, 1).filter("Audio playing : ").first();
        QVERIFY2(rate.endsWith(QStringLiteral(" kB/s")), qPrintable(rate));
        QElapsedTimer stop;
        stop.start();
        // With false the stop is announced by a closing text, checked below; the silent form with
        // true is used for the blocked open.
        decoder.stop_playing(false);
        QVERIFY(finished.wait(kWaitMs));
        QVERIFY2(stop.elapsed() < 1000, qPrintable(QString::number(stop.elapsed())));
        QCOMPARE(texts_of(messages, 1).last(), QStringLiteral("Audio stream closing."));
        QCOMPARE(ff_audio_decoder_sdl_player::open_device_count(), 0);
        // The source is 44100 Hz and the output is read as 48000 Hz. Without resampling the tone
        // would measure about 479 Hz and miss the 20 Hz tolerance.
        const audio_test::ToneFigures tone =
            audio_test::analyse_pcm(audio_test::read_file(m_pcm), 48000);
        QVERIFY2(tone.seconds >= 1.0, qPrintable(QString::number(tone.seconds)));
        QVERIFY2(std::abs(tone.frequency - 440) < 20, qPrintable(QString::number(tone.frequency)));
    }

    // A silent stop sends no closing text; deleting a decoder blocked in its opening read
    // returns at once.
    void deleteDuringABlockedOpenIsPrompt()
    {
        auto *decoder = new ff_audio_decoder_sdl_player(QStringLiteral("http"), host(),
                                                        QStringLiteral("/silent"), port(),
                                                        QStringLiteral("aac"));
        QSignalSpy messages(decoder, &ff_audio_decoder_sdl_player::send_message);
        decoder->start();
        // The request has reached the server, so the decoder is now waiting for an answer that
        // never comes.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/silent")) >= 1, kWaitMs);
        decoder->stop_playing(true);
        QElapsedTimer clock;
        clock.start();
        // The destructor has to break the read and end the thread itself. The spy keeps what it
        // recorded, so it can still be read afterwards.
        delete decoder;
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!texts_of(messages, 1).contains(QStringLiteral("Audio stream closing.")));
    }

    // The live stream: its states reach the page, a double stop stops the decoder once, and it
    // can be started again.
    void streamReportsStatesAndStopsOnce()
    {
        // The last argument is false, so nothing runs until begin() is called in the loop; the
        // stall test passes true and calls no begin().
        AudioStream stream(QStringLiteral("http"), host(), QStringLiteral("/live"), port(),
                           QStringLiteral("aac"), false);
        QSignalSpy sent(&stream, &AudioStream::send_mesg);
        QSignalSpy finished(&stream, &QThread::finished);
        for (int round = 0; round < 2; ++round) {
            sent.clear();
            display_log::clear();
            // Whoever starts the stream clears its stop flag: a plain start() after a stop ends
            // at once.
            stream.begin();
            QTRY_VERIFY_WITH_TIMEOUT(states_of(sent).contains(QStringLiteral("Audio starting...")),
                                     kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(display_log::containing("Device open :: ").size() == 1,
                                     kWaitMs);
            // Both calls are logged, yet the closing text may appear once: the second call must
            // find the decoder already stopped.
            stream.stop_stream();
            stream.stop_stream();
            QVERIFY(finished.wait(kWaitMs));
            QCOMPARE(display_log::containing("[INFO] AudioStream Plugin :: stop stream 1").size(),
                     2);
            QCOMPARE(states_of(sent).count(QStringLiteral("Audio stream closing.")), 1);
            // The stream itself has the last word, after the decoder's closing text, so the page
            // does not keep showing that text.
            QCOMPARE(states_of(sent).last(), QStringLiteral("no audio."));
            QCOMPARE(sent.first().at(0).toJsonObject().value("mesg_type").toString(),
                     QStringLiteral("audio_playing"));
            QCOMPARE(ff_audio_decoder_sdl_player::open_device_count(), 0);
        }
    }

    // A server that stops sending: after 10 s without a packet the read gives up.
    void stallEndsTheStream()
    {
        AudioStream stream(QStringLiteral("http"), host(), QStringLiteral("/stall"), port(),
                           QStringLiteral("aac"), true);
        QSignalSpy sent(&stream, &AudioStream::send_mesg);
        QSignalSpy finished(&stream, &QThread::finished);
        // Longer than the usual wait, since the tone plays first and the 10 s without data follow
        // it.
        QVERIFY(finished.wait(30000));
        QCOMPARE(states_of(sent).last(), QStringLiteral("no audio."));
        const QStringList lines =
            display_log::containing("[INFO] Audio Streamdecoder :: timeout read frame ");
        QCOMPARE(lines.size(), 1);
        // The waited milliseconds are the last word of the log line.
        const qint64 waited = lines.first().section(QLatin1Char(' '), -1).toLongLong();
        QVERIFY2(waited >= 10000 && waited < 15000, qPrintable(lines.first()));
        QCOMPARE(ff_audio_decoder_sdl_player::open_device_count(), 0);
    }

    // HTTPS audio is verified as the stream reader verifies: the authority and the host name.
    void httpsVerifiesTheDevice_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("plays");
        QTest::newRow("built-in authority") << 0 << true;
        QTest::newRow("unknown authority") << 1 << false;
        QTest::newRow("other host name") << 2 << false;
        // Accepted by the operator this run: a self-signed one is its own authority, for its
        // server only; the host name still has to match, and a leaf of an unknown issuer cannot
        // be served this way.
        QTest::newRow("accepted self-signed") << 3 << true;
        QTest::newRow("accepted self-signed, other host name") << 4 << false;
        QTest::newRow("accepted leaf of an unknown authority") << 5 << false;
        QTest::newRow("self-signed accepted for another port") << 6 << false;
        QTest::newRow("accepted self-signed that may not sign") << 7 << false;
    }

    void httpsVerifiesTheDevice()
    {
        QFETCH(int, kind);
        QFETCH(bool, plays);
        // Kinds 1 and 7 share the default branch and differ in that kind 7 is remembered as
        // accepted below. Kinds 3 and 6 also share a certificate and differ in the accepted port.
        const TestCert cert = [&] {
            switch (kind) {
            case 0:
                return CertFactory::makeServer(m_ca);
            case 2:
                return CertFactory::makeServer(m_ca, CertOptions::wrongHost());
            case 3:
            case 6:
                return audio_test::self_signed_with_openssl(m_dir.path());
            case 4:
                return audio_test::self_signed_with_openssl(
                    m_dir.path(), QStringLiteral("DNS:wrong.host.invalid"));
            case 5:
                return CertFactory::makeServer(CertFactory::makeCa(QStringLiteral("Other CA")));
            default:
                // Its key usage names no certificate signing: no authority, not even its own.
                return CertFactory::makeSelfSigned();
            }
        }();
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        server.setTlsCertificate(cert);
        server.route(QStringLiteral("/alert.wav"), TestReply::text(m_alert, 200, "audio/wav"));
        QVERIFY(server.listen(true));
        // Accepted certificates are remembered for the whole process. They are dropped before the
        // row and again by the guard, which also runs when a failed check returns early.
        tls_trust::forget_accepted();
        const auto forget = qScopeGuard([] { tls_trust::forget_accepted(); });
        if (kind >= 3)
            tls_trust::remember_accepted(
                QStringLiteral("127.0.0.1:%1").arg(kind == 6 ? server.port() + 1 : server.port()),
                cert.cert);
        ff_audio_decoder_sdl_player decoder(server.url(QStringLiteral("/alert.wav")).toString());
        QSignalSpy messages(&decoder, &ff_audio_decoder_sdl_player::send_message);
        QSignalSpy finished(&decoder, &QThread::finished);
        decoder.start();
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(texts_of(messages, 1)
                     .contains(QStringLiteral("Audio stream error : Could not open stream.")),
                 !plays);
        QCOMPARE(display_log::containing("Device open :: ").size(), plays ? 1 : 0);
        // A refused certificate ends the connection during the handshake, so the server never gets
        // to see a request.
        QCOMPARE(server.requestCount(QStringLiteral("/alert.wav")), plays ? 1 : 0);
    }

    // Alerts one after the other: each player's sound plays out after the player is gone, and
    // every decoder is released.
    void alertsOutliveTheirPlayer()
    {
        const QString url = m_server.url(QStringLiteral("/alert.wav")).toString();
        for (int i = 0; i < 3; ++i) {
            auto *player = new SoundPlayer(url, true);
            // Deleted straight after creation, before its sound can have played, so the decoder
            // has to finish and release itself.
            delete player;
        }
        // The destroy line marks the end of a decoder's life; once three are there, the other
        // counts can be compared without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(display_log::containing("[INFO] Audio decoder :: destroy").size(),
                                  3, kWaitMs);
        QCOMPARE(display_log::containing("[INFO] Audio decoder :: thread quit").size(), 3);
        QCOMPARE(ff_audio_decoder_sdl_player::open_device_count(), 0);
        QCOMPARE(display_log::containing("SoundPlayer Created + ").size(), 3);
    }
};

// Runs with a core application and no GUI, so it needs no display.
QTEST_GUILESS_MAIN(tst_audio)
#include "tst_audio.moc"
