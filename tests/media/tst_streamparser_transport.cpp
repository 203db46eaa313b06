/*
 * Runs a stream reader against loopback HTTP and HTTPS servers and checks how a transfer starts,
 * ends, restarts or is refused. Tests mostly go through ServedReader: serve() sets the reply and
 * makes the reader, run_until_restart() plays it to the end, and the receiver, the watcher and the
 * server's records are then compared. Pictures come from the reader thread under a lock, while
 * signals are queued to the test thread and count only once its event loop runs. All MJPEG parts
 * come from one clip shared by the tests, and captured log lines are cleared before each row.
 */
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "tests/media/tst_streamparser_receiver.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const TestClip &clip()
{
    // Built on the first call and kept for the whole run, so every test cuts its parts from the
    // same six packets.
    static TestClip c = make_test_clip(QStringLiteral("mjpeg"), 6, 160, 120, 1);
    return c;
}

// Counts above 6 start again at the first packet, while the timestamps go on in 40 ms steps. Only
// the first part names the codec.
QList<QByteArray> parts(int count)
{
    return clip_parts(clip(), "mjpeg", count, "25.00");
}

// The same size and seed give the same bytes on each run, so a row that fails can be repeated
// exactly.
QByteArray garbage(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // The upper bound is exclusive, so values run from 0 to 255 and line ends or dashes can turn
    // up by chance. Every byte is written here, which is why the array may start uninitialized.
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

} // namespace

// A slot ending in _data fills the rows for the slot named before that ending, which Qt Test then
// runs once per row.
class TestStreamParserTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        LogCapture::install();
        // A clip that could not be made fails here with its own error, and Qt Test then skips the
        // tests instead of each one reporting missing pictures.
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
    }
    // Runs before every row, so a log count of exactly 1 speaks of that row alone.
    void init() { LogCapture::clear(); }

    void requestIsHttp10WithTokenOnlyWhenSet_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("token") << QStringLiteral("tok-51e7a");
    }
    void requestIsHttp10WithTokenOnlyWhenSet()
    {
        QFETCH(QString, token);
        // Members are destroyed in reverse order: the watcher and the reader go before the
        // receiver and the server that the reader uses.
        ServedReader live;
        QVERIFY(
            live.serve(TestReply::multipart(parts(2)), "/live?camera=2&key=hidden-k3y", "mjpeg"));
        // Has to follow serve(), which creates the reader, and come before the run that sends the
        // request.
        live.reader->set_auth_token(token);
        QVERIFY(live.run_until_restart());
        const RecordedRequest request = live.server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.version, QByteArray("HTTP/1.0"));
        QCOMPARE(request.query.queryItemValue("camera"), QStringLiteral("2"));
        QCOMPARE(request.hasHeader("x-auth-token"), !token.isEmpty());
        // A null and an empty QString compare equal, so the row without a token passes when the
        // header is absent.
        QCOMPARE(QString::fromUtf8(request.header("x-auth-token")), token);
        QCOMPARE(live.rx.picture_count(), 2);
        // The URL is logged once for the single transfer, and the value of its key parameter must
        // not appear in any line.
        QVERIFY(LogCapture::count("create url full :: http://127.0.0.1:") == 1);
        QCOMPARE(LogCapture::count("hidden-k3y"), 0);
        if (!token.isEmpty())
            QCOMPARE(LogCapture::count(token), 0);
    }

    void refusesWithoutRequesting_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("request");
        // Holds a piece of the expected log line, which has to occur in exactly one captured line.
        QTest::addColumn<QString>("log");
        QTest::newRow("empty ip") << "http"
                                  << ""
                                  << "/live"
                                  << "] :: get stream :: url is empty";
        QTest::newRow("empty request") << "http"
                                       << "127.0.0.1"
                                       << ""
                                       << "url is empty";
        QTest::newRow("ftp") << "ftp"
                             << "127.0.0.1"
                             << "/live"
                             << "protocol not allowed";
        QTest::newRow("file") << "file"
                              << "127.0.0.1"
                              << "/etc/passwd"
                              << "protocol not allowed";
    }
    void refusesWithoutRequesting()
    {
        QFETCH(QString, proto);
        QFETCH(QString, ip);
        QFETCH(QString, request);
        QFETCH(QString, log);
        // The reader is given this server's port, so a request wrongly sent to the loopback
        // address would show up in the counts below.
        TestHttpServer server;
        QVERIFY(server.listen());
        TestReceiver rx;
        ZTStreamParser reader(proto, ip, QString::number(server.port()), QString(), request, false,
                              "mjpeg", false, &rx);
        ReaderWatch watch(&reader);
        reader.start();
        // A refused stream ends by asking for deletion, not for a restart: trying the same address
        // again would not help.
        QTRY_COMPARE_WITH_TIMEOUT(watch.deletes, 1, 5000);
        QVERIFY(reader.wait(5000));
        QCOMPARE(LogCapture::count(log), 1);
        QCOMPARE(LogCapture::count("] :: start :: failed to get stream"), 1);
        QCOMPARE(watch.restarts, 0);
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(server.connectionCount(), 0);
    }

    void stalledStreamEndsAtLowSpeedLimit()
    {
        ServedReader live;
        TestReply reply = TestReply::multipart(parts(1));
        reply.streamEnd = TestReply::StallOpen;
        QVERIFY(live.serve(reply, "/live", "mjpeg"));
        live.reader->start();
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.picture_count(), 1, 5000);
        // Under 1 byte/s for 15 s ends the transfer, which asks for a restart.
        QTRY_COMPARE_WITH_TIMEOUT(live.watch->restarts, 1, 30000);
        // The clock starts in serve(), before the reader does, so the time includes connecting.
        // The bound leaves one second of slack under the 15 s limit.
        QVERIFY(live.watch->restart_at_ms >= 14000);
        QVERIFY(live.reader->wait(5000));
    }

    void stalledTransferEndsPromptly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("restarts");
        QTest::addColumn<int>("deletes");
        // Stopping with true asks for deletion, a pause asks for nothing because the reader is
        // kept, and both abort and force_stop() lead to a restart.
        QTest::newRow("stop") << "stop" << 0 << 1;
        QTest::newRow("pause") << "pause" << 0 << 0;
        QTest::newRow("abort") << "abort" << 1 << 0;
        QTest::newRow("force stop") << "force" << 1 << 0;
    }
    void stalledTransferEndsPromptly()
    {
        QFETCH(QString, how);
        QFETCH(int, restarts);
        QFETCH(int, deletes);
        ServedReader live;
        TestReply reply = TestReply::multipart(parts(1));
        reply.streamEnd = TestReply::StallOpen;
        QVERIFY(live.serve(reply, "/live", "mjpeg"));
        live.reader->start();
        // Once the picture is here the transfer is past connecting and waits for bytes that never
        // come, which is the state each call has to break.
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.picture_count(), 1, 5000);
        QElapsedTimer clock;
        clock.start();
        if (how == QLatin1String("stop"))
            live.reader->threadStop(true);
        else if (how == QLatin1String("pause"))
            live.reader->threadPause();
        else if (how == QLatin1String("abort"))
            live.reader->set_abort(true);
        else
            live.reader->force_stop();
        QVERIFY(live.reader->wait(3000));
        // Far below the 15 s low speed limit, so a pass shows that the call itself ended the
        // transfer.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // wait() blocks this thread's event loop, so the queued signals are delivered while this
        // line polls. The counts are compared after that.
        QTRY_VERIFY_WITH_TIMEOUT(live.watch->statuses.contains("disconnected"), 5000);
        QCOMPARE(live.watch->restarts, restarts);
        QCOMPARE(live.watch->deletes, deletes);
    }

    void brokenServersNeverHangTheReader_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("pictures");
        // All three parts are complete before the connection closes, so all three are still shown.
        TestReply midPart = TestReply::multipart(parts(3));
        midPart.streamEnd = TestReply::CloseMidPart;
        QTest::newRow("closed mid part") << midPart << 3;
        QTest::newRow("garbage body")
            << TestReply::raw("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;"
                              " boundary=myboundary\r\n\r\n" +
                              garbage(300000, 7))
            << 0;
        // Two bodies of noise, a length beyond 32 bits and a header of 20000 bytes without a line
        // end come before one whole part. The expected 1 means the reader finds that part's
        // boundary again after all of them.
        QTest::newRow("garbage parts")
            << TestReply::multipart({multipart_frame("mjpeg", garbage(5000, 1)),
                                     multipart_frame("", garbage(70000, 2)),
                                     "--myboundary\r\nContent-Length: 999999999999\r\n\r\n",
                                     "--myboundary\r\nFps: " + QByteArray(20000, 'x'),
                                     parts(1).first()})
            << 1;
        // The reply has no Content-Type of its own, yet the first part is shown. The second breaks
        // off inside a header and adds nothing.
        QTest::newRow("part cut in its headers")
            << TestReply::raw("HTTP/1.0 200 OK\r\n\r\n" + parts(1).first() +
                              "--myboundary\r\nContent-Type: frame/mj")
            << 1;
        QTest::newRow("not http") << TestReply::raw(garbage(4000, 3)) << 0;
        QTest::newRow("dropped at once") << TestReply::drop() << 0;
        QTest::newRow("closed mid body") << TestReply::closeMidBody(parts(2).join(), 600) << 0;
    }
    void brokenServersNeverHangTheReader()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, pictures);
        ServedReader live;
        QVERIFY(live.serve(reply, "/live", "mjpeg"));
        QVERIFY(live.run_until_restart());
        QCOMPARE(live.rx.picture_count(), pictures);
        // The same reader serves the next stream after the restart.
        live.server.route(QStringLiteral("/live"), TestReply::multipart(parts(2)));
        // Restarts and pictures add up over both runs: 2 is the total, and the row "closed mid
        // part" ends with 3 + 2 = 5 pictures.
        QVERIFY(live.run_until_restart(2));
        QCOMPARE(live.rx.picture_count(), pictures + 2);
    }

    void textAnswerIsShownAndRetriedLater_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("html") << QByteArray("text/html; charset=utf-8");
        // Upper case checks that the type is matched without regard to case.
        QTest::newRow("plain") << QByteArray("TEXT/PLAIN");
    }
    void textAnswerIsShownAndRetriedLater()
    {
        QFETCH(QByteArray, type);
        ServedReader live;
        // An error page that even holds a boundary: nothing of it is decoded.
        QVERIFY(live.serve(
            TestReply::text("Error :Camera 3 offline\n<html>" + parts(1).first(), 200, type),
            "/live", "mjpeg"));
        QVERIFY(live.run_until_restart());
        // After a text answer the restart is held back for about 3 s, so the server is not asked
        // again at once. The bound leaves a little slack for timers.
        QVERIFY2(live.watch->restart_at_ms >= 2900,
                 qPrintable(QString::number(live.watch->restart_at_ms)));
        // Of "Error :Camera 3 offline\n<html>..." only the rest of the first line after "Error :"
        // is shown, with an empty overlay.
        QCOMPARE(live.rx.errors_copy().first(), (QPair<QString, QString>{"", "Camera 3 offline"}));
        QCOMPARE(live.rx.picture_count(), 0);
    }

    void pauseDiscardsHalfPartAndRestartsFresh()
    {
        const QList<QByteArray> first = parts(3);
        ServedReader live;
        const QByteArray body = first.at(0) + first.at(1);
        // Sends two whole parts and half of the third, then stalls, so the reader holds an
        // unfinished part when it is paused.
        QVERIFY(live.serve(
            TestReply::stall(body + first.at(2), int(body.size() + first.at(2).size() / 2)),
            "/live", "mjpeg"));
        live.reader->start();
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.picture_count(), 2, 5000);
        live.reader->threadPause();
        QVERIFY(live.reader->wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(live.watch->statuses.contains("disconnected"), 5000);
        QCOMPARE(live.watch->restarts, 0);
        QCOMPARE(live.watch->deletes, 0);
        QCOMPARE(live.reader->next_frame_id(), 1); // counting starts again after a pause

        // The first boundary of the next transfer begins a fresh part; slots were emptied too.
        live.server.route(QStringLiteral("/live"),
                          TestReply::raw("HTTP/1.0 200 OK\r\n\r\n" +
                                         first.at(2).mid(first.at(2).size() / 2) +
                                         multipart_part({}, clip().packets.at(3))));
        // The pause asked for no restart, so this is the first one. The reply opens with the other
        // half of the third part: had the reader kept the first half, the two could join into an
        // extra picture.
        QVERIFY(live.run_until_restart());
        const QList<ReceivedPicture> shown = live.rx.pictures_copy();
        // Two pictures from before the pause and one from the new transfer.
        QCOMPARE(live.rx.picture_count(), 3);
        QCOMPARE(shown.last().id, 1);
        // The new part has no Fps or Timestamp header, so 25.00 and the old time must not carry
        // over from the earlier stream.
        QCOMPARE(shown.last().fps, 0.0);
        QCOMPARE(shown.last().time, QString());
    }

    void loopingDirectStreamReplays()
    {
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts(2)), "/live", "mjpeg", true));
        live.reader->start();
        // The second pass is played: its request alone does not say its pictures came.
        QTRY_VERIFY_WITH_TIMEOUT(live.server.requestCount() >= 2 && live.rx.picture_count() >= 4,
                                 10000);
        QVERIFY(live.rx.errors_copy().contains(QPair<QString, QString>{"REPLAY...", ""}));
        // A looping reader starts over after each pass, so the test has to stop it.
        live.reader->threadStop(true);
        QVERIFY(live.reader->wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(live.watch->deletes, 1, 5000);
        QCOMPARE(live.watch->restarts, 0);
    }

    void pausingLoopingStreamEndsIt()
    {
        const QByteArray body = parts(3).join();
        ServedReader live;
        // The whole body is sent and the connection stays open, so the pause meets a running
        // transfer and not the gap between two passes.
        QVERIFY(live.serve(TestReply::stall(body, int(body.size())), "/live", "mjpeg", true));
        live.reader->start();
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.picture_count(), 3, 5000);
        live.reader->threadPause();
        QVERIFY(live.reader->wait(5000));
        // The pause outranks looping: the transfer ends without a second request.
        QCOMPARE(LogCapture::count("] :: stream parsing finished :: pause active"), 1);
        QCOMPARE(live.server.requestCount(), 1);
        QCOMPARE(live.watch->restarts, 0);
    }

    void loopingBufferedStreamWaitsForReplayMark()
    {
        ServedReader live;
        QVERIFY(live.serve(TestReply::multipart(parts(2)), "/live", "mjpeg", true));
        // Needs the reader made by serve(), and must come before the start so that the first frame
        // is already queued.
        live.queue_frames();
        live.reader->start();
        // Two decoded frames and the replay mark behind them.
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.queued(), 3, 10000);
        // The receiver's queue owns the frames and nothing takes them out here, so the pointer
        // stays valid until the test ends.
        const Frame *mark = live.rx.frames().last();
        QCOMPARE(mark->get_frame_id(), -99);
        QCOMPARE(QByteArray(mark->get_timestamp()), QByteArray("REPLAY"));
        QCOMPARE(mark->get_fps(), -1.0);
        QVERIFY(live.reader->is_replay_pending());
        QTest::qWait(300); // the reader holds until the mark is confirmed
        QCOMPARE(live.server.requestCount(), 1);
        live.reader->clear_replay_pending();
        QTRY_COMPARE_WITH_TIMEOUT(live.server.requestCount(), 2, 5000);
        // The second pass adds two frames and another mark: 3 + 3 = 6. The mark is not confirmed
        // this time, so stopping must also end a reader that holds for it.
        QTRY_COMPARE_WITH_TIMEOUT(live.rx.queued(), 6, 5000);
        live.reader->threadStop(false);
        QVERIFY(live.reader->wait(5000));
    }

    void deleteRequests()
    {
        TestReceiver rx;
        {
            // A reader that never ran has no reply to wait for.
            ZTStreamParser idle("http", "127.0.0.1", "1", "", "/live", false, "mjpeg", false, &rx);
            ReaderWatch watch(&idle);
            idle.request_delete();
            QTRY_COMPARE_WITH_TIMEOUT(watch.deletes, 1, 2000);
            QVERIFY(idle.is_stopped());
            // Once to be deleted, it requests nothing more.
            idle.start();
            // The run ends at once and asks for deletion a second time, so the count goes from 1
            // to 2.
            QTRY_COMPARE_WITH_TIMEOUT(watch.deletes, 2, 5000);
            QVERIFY(idle.wait(5000));
            QCOMPARE(LogCapture::count("could not get new stream, will be deleted"), 1);
        }
        {
            // The display thread goes away while the transfer runs: the reader detaches from it
            // at once and asks to be deleted when its transfer has ended.
            TestHttpServer server;
            server.route(QStringLiteral("/live"), TestReply::multipart(parts(6), 40, true));
            QVERIFY(server.listen());
            // Kept on the heap so that it can be destroyed while the reader's thread is still
            // running.
            auto gone = std::make_unique<TestReceiver>();
            auto reader = make_reader(server.port(), "/live", "mjpeg", gone.get());
            ReaderWatch watch(reader.get());
            reader->start();
            QTRY_VERIFY_WITH_TIMEOUT(gone->picture_count() >= 2, 5000);
            reader->request_delete();
            // From the return of request_delete() on, the reader may not call its receiver: a
            // later call would reach freed memory.
            gone.reset();
            QTRY_COMPARE_WITH_TIMEOUT(watch.deletes, 1, 5000);
            QVERIFY(reader->wait(5000));
            QCOMPARE(LogCapture::count("] :: Destroy :: reply not finished yet"), 1);
        }
        {
            // Asked to delete itself: it goes once its thread has ended.
            TestHttpServer server;
            TestReply reply = TestReply::multipart(parts(1));
            reply.streamEnd = TestReply::StallOpen;
            server.route(QStringLiteral("/live"), reply);
            QVERIFY(server.listen());
            // Held by a plain pointer because the reader deletes itself; an owning pointer would
            // delete it a second time.
            auto *reader = new ZTStreamParser("http", "127.0.0.1", QString::number(server.port()),
                                              "", "/live", false, "mjpeg", false, &rx);
            // Turns null when the reader is destroyed, which lets the test see the deletion
            // without touching the object.
            QPointer<ZTStreamParser> alive(reader);
            reader->start();
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() == 1, 5000);
            reader->self_delete();
            reader->threadStop(true);
            QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
        }
    }

    void httpsPeerIsVerified_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("built-in authority, address in the certificate") << "ip" << true;
        QTest::newRow("maker certificate reached by address") << "maker" << true;
        QTest::newRow("other name, not a maker certificate") << "wronghost" << false;
        QTest::newRow("maker words from another authority") << "foreign" << false;
        QTest::newRow("expired maker certificate") << "expired" << false;
        QTest::newRow("forged maker certificate") << "forged" << false;
    }
    void httpsPeerIsVerified()
    {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        const QString issuer = buildsettings::ca_issuer_word() + QStringLiteral(" Test CA");
        const QString dns = QStringLiteral("cam1.") + buildsettings::ca_certificate_name_word() +
                            QStringLiteral(".example");
        const TestCert ca = CertFactory::makeCa(issuer);
        // A second authority under the same issuer name, so the row "foreign" shows that matching
        // words do not replace a signature from the built-in one.
        const TestCert other = CertFactory::makeCa(issuer);
        // Applies to the whole process, so it is set before the reader connects and taken back
        // after the run.
        builtin_ca::set_test_override(ca.certPem);
        CertOptions maker = CertOptions::dnsOnly({dns});
        TestCert leaf;
        if (kind == QLatin1String("ip"))
            leaf = CertFactory::makeServer(ca);
        else if (kind == QLatin1String("maker"))
            leaf = CertFactory::makeServer(ca, maker);
        else if (kind == QLatin1String("wronghost"))
            leaf = CertFactory::makeServer(ca, CertOptions::wrongHost());
        else if (kind == QLatin1String("foreign"))
            leaf = CertFactory::makeServer(other, maker);
        else if (kind == QLatin1String("expired")) {
            CertOptions o = CertOptions::expired();
            // Without an address and with the maker's host name, this certificate differs from the
            // accepted maker row in its expiry, which must be what refuses it.
            o.ipSans.clear();
            o.dnsSans = QStringList{dns};
            o.commonName = dns;
            leaf = CertFactory::makeServer(ca, o);
        } else {
            CertOptions o = CertOptions::forged();
            // Names are set as in the expired case, so neither a matching address nor a missing
            // maker name decides the result.
            o.ipSans.clear();
            o.dnsSans = QStringList{dns};
            o.commonName = dns;
            leaf = CertFactory::makeServer(ca, o);
        }
        QVERIFY(!leaf.isNull());
        ServedReader live;
        // The certificate has to be in place before serve() starts listening with TLS.
        live.server.setTlsCertificate(leaf);
        QVERIFY(live.serve(TestReply::multipart(parts(2)), "/live", "mjpeg", false, "https"));
        // A refused peer also ends in a restart request, so one wait covers both outcomes.
        QVERIFY(live.run_until_restart());
        // Comes before the comparisons, since a failing QCOMPARE returns at once and would leave
        // the override to later rows.
        builtin_ca::set_test_override({});
        QCOMPARE(live.rx.picture_count(), accepted ? 2 : 0);
        // No request reaches the server when the peer is refused: the check comes before the URL
        // and headers are sent.
        QCOMPARE(live.server.requestCount(), accepted ? 1 : 0);
    }
};

// Runs without a GUI, but with the application object whose event loop delivers the queued
// signals.
QTEST_GUILESS_MAIN(TestStreamParserTransport)
#include "tst_streamparser_transport.moc"
