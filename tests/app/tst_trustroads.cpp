// Every road to a device, and the two roads to the vendor's servers, against TLS peers on
// 127.0.0.1: they trust the same certificates (the built-in authority, and on device roads what
// the operator accepted for that host and port in this run), log each refusal and end in their
// failure instead of waiting.
#include "connection/favorisregister.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/networkaccessmanager.h"
#include "core/tls_trust.h"
#include "downloads/ztdownload_thread.h"
#include "maintenance/dumpsender.h"
#include "media/canvas.h"
#include "media/upload_file.h"
#include "ptz/ptzctrlweb.h"
#include "tests/maintenance/update_store.h"
#include "tests/media/tst_streamparser_receiver.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Sends one network component at a time to a local TLS server and checks that its request either
// arrives or ends in that component's own failure. A test picks the server's certificate and any
// earlier acceptance, then run_road starts the real component, waits and reduces the outcome to a
// short string built from request counts, signals, files and log lines. The accepted certificates,
// the authority override and the log are shared by the whole process, so init clears acceptances
// and log before each run, while the tests set the override themselves.
constexpr int kWaitMs = 20000;

// Components such as the download thread can log from their own thread while the test searches the
// list, so each access takes this lock.
QMutex g_log_mutex;
QStringList g_log; // guarded by g_log_mutex
QtMessageHandler g_previous = nullptr;

// The inner block releases the lock before the message is passed on. The mutex is not recursive,
// so a previous handler that logged something itself would otherwise block here for good.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_log.append(message);
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

// Looks only at lines recorded since the last clear_log, so a hit belongs to the step under test
// as long as the log was cleared just before it.
bool logged(const QString &text)
{
    QMutexLocker lock(&g_log_mutex);
    for (const QString &line : std::as_const(g_log))
        if (line.contains(text))
            return true;
    return false;
}

void clear_log()
{
    QMutexLocker lock(&g_log_mutex);
    g_log.clear();
}

const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");
// A value distinctive enough that finding it in a log line can only mean the session was written
// out. The registration, snapshot, voice and page PTZ roads send it.
const QString kSession = QStringLiteral("SECRETSESSION");

// A new value needs a case in road_name, run_road and refusal_line, and an entry in the list that
// builds the test rows.
enum class Road { Registration, Snapshot, Voice, PagePtz, Stream, Download, Update, Crash };

// Names the two exceptions, so a road added later counts as a device road and is expected to
// honour an operator's acceptance unless it is excluded here.
bool is_device_road(Road road)
{
    return road != Road::Update && road != Road::Crash;
}

QString road_name(Road road)
{
    switch (road) {
    case Road::Registration:
        return QStringLiteral("favourite registration");
    case Road::Snapshot:
        return QStringLiteral("snapshot upload");
    case Road::Voice:
        return QStringLiteral("voice upload");
    case Road::PagePtz:
        return QStringLiteral("page PTZ");
    case Road::Stream:
        return QStringLiteral("stream reader");
    case Road::Download:
        return QStringLiteral("download");
    case Road::Update:
        return QStringLiteral("update download");
    case Road::Crash:
        return QStringLiteral("crash upload");
    }
    return {};
}

} // namespace

// QTest keeps column values as QVariant, which needs Road registered as a metatype. The macro
// specialises a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Road)

class TrustRoadsTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all rows. The download and update roads remove their target first, because a file
    // left by a row that arrived would spoil the checks for existence in a later one.
    QTemporaryDir m_dir;

    // The operator answers "Oui" in the connection form's prompt for that server.
    static bool accept_in_the_prompt(const QUrl &url)
    {
        // The click is put off with a zero timer so that it happens once the prompt runs its event
        // loop. The guarded pointer covers a box that is destroyed before the timer fires.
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
        // This manager lives only for the call. What the roads use later is the acceptance kept by
        // tls_trust, which lasts until forget_accepted.
        NetworkAccessManager manager;
        manager.set_use_builtin_ca(true);
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        const bool done = finished.wait(kWaitMs);
        // Removed before any road runs, so a prompt raised later is not answered on the operator's
        // behalf.
        NetworkAccessManager::set_prompt_observer(nullptr);
        const bool ok = done && reply->error() == QNetworkReply::NoError;
        delete reply;
        return ok;
    }

    // Runs one road to the peer, each wait bounded. "arrived": the road reached the peer and
    // reports its success; "failed": it reached nothing and ended in its own failure (its
    // signal, message or log line); anything else says what went wrong.
    QString run_road(Road road, TestHttpServer &peer)
    {
        const QString arrived = QStringLiteral("arrived");
        const QString failed = QStringLiteral("failed");
        switch (road) {
        case Road::Registration: {
            auto *favourite = new FavorisRegister(
                QStringLiteral("https"), QStringLiteral("127.0.0.1"), QString::number(peer.port()),
                kSession, QString(), QString(), QString());
            // The register deletes itself when it is done, so the guarded pointer turning null is
            // the sign of its end and the test must not delete it.
            QPointer<FavorisRegister> alive(favourite);
            favourite->get_favorite_informations();
            // The peer's answers hold no user key: the register ends either way, storing nothing.
            if (!QTest::qWaitFor([&] { return alive.isNull(); }, kWaitMs))
                return QStringLiteral("register still alive");
            // A complete registration makes exactly two API requests, and a refused one makes none
            // and logs its warning. A single request fits neither case and is returned as "1
            // requests", which fails the comparison with that text.
            if (peer.requestCount(kApi) == 2)
                return arrived;
            if (peer.requestCount(kApi) == 0 &&
                logged(QStringLiteral("[WARN] Favoris Register :: no answer, nothing stored + "
                                      "https://127.0.0.1:")))
                return failed;
            return QStringLiteral("%1 requests").arg(peer.requestCount(kApi));
        }
        case Road::Snapshot: {
            Canvas tile;
            QImage picture(64, 48, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::blue);
            tile.uploadImage_multipart(picture, {{QStringLiteral("camera"), QStringLiteral("1")}},
                                       peer.url(QStringLiteral("/snap")).toString(), kSession);
            const QString failure =
                QStringLiteral("[ERROR] Plugin :: uploadImage_multipart :: upload failed :: ");
            // Success shows as a request at the peer and failure as a log line, so the wait ends
            // on whichever comes first.
            if (!QTest::qWaitFor(
                    [&] {
                        return peer.requestCount(QStringLiteral("/snap")) > 0 || logged(failure);
                    },
                    kWaitMs))
                return QStringLiteral("no end");
            if (peer.requestCount(QStringLiteral("/snap")) == 1 && !logged(failure))
                return arrived;
            // With no request, only the failure line can have ended the wait, so this is a clean
            // failure. A request together with the failure line gives "both", which no row
            // expects.
            return peer.requestCount(QStringLiteral("/snap")) == 0 ? failed
                                                                   : QStringLiteral("both");
        }
        case Road::Voice: {
            const QString path = m_dir.filePath(QStringLiteral("message.mp4"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(2000, 'a')) != 2000)
                return QStringLiteral("no recording");
            file.close();
            auto *upload = new Upload_file;
            // Connected before the upload starts so that no message is missed. The spy keeps its
            // own copies of the arguments, which can still be read after the upload object has
            // deleted itself.
            QSignalSpy messages(upload, &Upload_file::send_message);
            QPointer<Upload_file> alive(upload);
            upload->upload(path, peer.url(QStringLiteral("/voice")).toString(), kSession);
            if (!QTest::qWaitFor([&] { return alive.isNull(); }, kWaitMs))
                return QStringLiteral("upload still alive");
            if (messages.size() != 1)
                return QStringLiteral("%1 messages to the page").arg(messages.size());
            const QString message = messages.first().at(0).toString();
            const int requests = peer.requestCount(QStringLiteral("/voice"));
            // The message to the page and the peer's count have to agree. If they contradict each
            // other, the message itself is returned and appears in the test's failure output.
            if (message == QLatin1String("Upload finished.") && requests == 1)
                return arrived;
            if (message.startsWith(QLatin1String("Failed to upload : ")) && requests == 0)
                return failed;
            return message;
        }
        case Road::PagePtz: {
            PtzCtrlWeb ptz;
            QSignalSpy finished(&ptz, &PtzCtrlWeb::send_request_finished);
            ptz.post_clic(peer.url(QStringLiteral("/ptz?camera=1")).toString(), 10, 20, 640, 480,
                          kSession);
            // The condition is tested before the first wait, so a signal already emitted inside
            // post_clic counts as well.
            if (!QTest::qWaitFor([&] { return finished.size() == 1; }, kWaitMs))
                return QStringLiteral("no end");
            const int status = finished.first().at(0).toInt();
            const int requests = peer.requestCount(QStringLiteral("/ptz"));
            if (status == 1 && requests == 1)
                return arrived;
            if (status == -1 && requests == 0)
                return failed;
            return QStringLiteral("status %1, %2 requests").arg(status).arg(requests);
        }
        case Road::Stream: {
            // Locals are destroyed in reverse order: the watch goes first, then the reader it
            // observes, and the receiver last, since the reader was given its address.
            TestReceiver receiver;
            std::unique_ptr<ZTStreamParser> reader =
                make_reader(peer.port(), QStringLiteral("/live"), QStringLiteral("mjpeg"),
                            &receiver, false, QStringLiteral("https"));
            ReaderWatch watch(reader.get());
            reader->start();
            // The transfer ends (the peer's reply is no stream, or the handshake failed) and the
            // reader asks for its restart.
            const bool ended = QTest::qWaitFor([&] { return watch.restarts >= 1; }, kWaitMs);
            // Called even when the wait timed out, so the reader is brought to its end before its
            // unique_ptr destroys it.
            finish_reader(reader.get());
            if (!ended)
                return QStringLiteral("no restart asked");
            // Both outcomes end in a request for a restart, so only the peer's count tells them
            // apart: 1 means the handshake passed, 0 that it was refused.
            return peer.requestCount(QStringLiteral("/live")) == 1 ? arrived : failed;
        }
        case Road::Download: {
            QFile output;
            const QString path = m_dir.filePath(QStringLiteral("download.bin"));
            QFile::remove(path);
            ZTDownload_thread thread(&output, path, peer.url(QStringLiteral("/f")).toString());
            int finished = 0;
            QStringList errors;
            // The context object belongs to the test's thread, so a signal emitted on the download
            // thread is queued for it. The counters therefore stay unchanged during the blocking
            // wait and are filled in by processEvents.
            connect(&thread, &ZTDownload_thread::download_finished, this,
                    [&](const QString &) { ++finished; });
            connect(&thread, &ZTDownload_thread::download_error, this,
                    [&](const QString &, const QString &text) { errors << text; });
            thread.start();
            const bool ended = thread.wait(kWaitMs);
            QCoreApplication::processEvents();
            output.close();
            if (!ended)
                return QStringLiteral("thread still running");
            const int requests = peer.requestCount(QStringLiteral("/f"));
            if (finished == 1 && errors.isEmpty() && requests == 1)
                return arrived;
            // A refusal has to leave exactly one error, no request and no file behind, so an empty
            // or partial download at the path is not accepted as a proper failure.
            if (finished == 0 && errors.size() == 1 && requests == 0 && !QFile::exists(path))
                return failed;
            return QStringLiteral("%1 finished, errors: %2")
                .arg(finished)
                .arg(errors.join(QStringLiteral(", ")));
        }
        case Road::Update: {
            using namespace update_test;
            const QByteArray bytes(3000, 'p');
            // The store keeps its own authority; the peer's stays the built-in one beside it.
            const QByteArray peer_authority = builtin_ca::pem();
            Store store;
            if (!store.listening())
                return QStringLiteral("no store");
            // With both authorities in force, the index can be fetched from the store in each row,
            // and the outcome depends on the peer's certificate alone.
            builtin_ca::set_test_override(builtin_ca::pem() + peer_authority);
            store.listing({"3.4"});
            // The index offers 3.4.6 to an updater that starts as 3.4.5. It comes from the store,
            // but the package address points to the peer, and the hash is taken from the same 3000
            // bytes the peer serves.
            store.server().route(
                index_path("3.4", "STABLE"),
                TestReply::json(index_of({update_test::package(
                    "Kestrova-3.4.6.deb", peer.url("/pkg/Kestrova-3.4.6.deb").toString(),
                    QString::fromLatin1(sha256_hex(bytes)))})));
            peer.route(QStringLiteral("/pkg/Kestrova-3.4.6.deb"), TestReply::text(bytes));
            Operator op;
            op.answer = QMessageBox::Yes;
            op.saveTo = m_dir.filePath(QStringLiteral("Kestrova-3.4.6.deb"));
            QFile::remove(op.saveTo);
            DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
            updater.setQuitAfterInstallerLaunch(false);
            QSignalSpy failures(&updater, &DownloadBinary::downloadFailed);
            // The results are read directly after this call without a further wait, so the check
            // and the download have to be over when it returns.
            updater.checkAtStartup();
            builtin_ca::set_test_override(peer_authority);
            const bool saved = QFile::exists(op.saveTo);
            const int requests = peer.requestCount(QStringLiteral("/pkg/Kestrova-3.4.6.deb"));
            if (saved && failures.isEmpty() && requests == 1)
                return arrived;
            // The prefix ties the failure to TLS. A download that failed for another reason falls
            // through and is reported with its texts.
            if (!saved && failures.size() == 1 && requests == 0 &&
                failures.first().at(0).toString().startsWith(QLatin1String("Erreur SSL: ")))
                return failed;
            QStringList texts;
            for (const QList<QVariant> &f : failures)
                texts << f.at(0).toString();
            return QStringLiteral("saved %1, failures: %2").arg(saved).arg(texts.join(" | "));
        }
        case Road::Crash: {
            // The address is a process-wide setting, so it is set before the sender exists and
            // cleared again before any of the returns below.
            DumpSender::set_test_service_url(peer.url(QStringLiteral("/traitement")));
            QPointer<DumpSender> sender = new DumpSender();
            sender->send(QString());
            const bool ended = QTest::qWaitFor([&] { return sender.isNull(); }, kWaitMs);
            DumpSender::set_test_service_url(QUrl());
            if (!ended)
                return QStringLiteral("sender still alive");
            if (peer.requestCount(QStringLiteral("/traitement")) == 1)
                return arrived;
            return logged(QStringLiteral("ZTDumpSender :: send_request_finished :: failed :: "))
                       ? failed
                       : QStringLiteral("failure not logged");
        }
        }
        // Each case above returns by itself, so this is reached only by a value that has no case.
        return QStringLiteral("no road");
    }

    // Gives just the fixed beginning of the line. Whatever the component adds after the last
    // separator is not compared.
    static QString refusal_line(Road road)
    {
        switch (road) {
        case Road::Registration:
            return QStringLiteral("[WARN] Favoris Register :: certificate refused :: ");
        case Road::Snapshot:
            return QStringLiteral("[WARN] Plugin :: certificate refused :: ");
        case Road::Voice:
            return QStringLiteral("[WARN] Upload_file :: certificate refused :: ");
        case Road::PagePtz:
            return QStringLiteral("[WARN] PTZ Ctrl Web :: certificate refused :: ");
        // These two roads share one log prefix, so the text does not say which of them refused. It
        // can be attributed because the log is cleared before the road runs.
        case Road::Stream:
        case Road::Download:
            return QStringLiteral("[WARN] TLS :: certificate refused :: ");
        case Road::Update:
            return QStringLiteral("[WARN] Update :: certificate refused :: ");
        case Road::Crash:
            return QStringLiteral("[WARN] ZTDumpSender :: certificate refused :: ");
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_previous = qInstallMessageHandler(capture);
        Http_singleton::instance()->set_log_level(1);
    }

    // QTest calls this before each data row as well as each test, so an acceptance given in one
    // row cannot let the next one through.
    void init()
    {
        tls_trust::forget_accepted();
        clear_log();
    }

    // Also covers a test that stopped at a failed check before it reached its own reset of the
    // override.
    void cleanupTestCase()
    {
        builtin_ca::set_test_override({});
        tls_trust::forget_accepted();
    }

    void everyRoadTrustsTheSameCertificates_data()
    {
        QTest::addColumn<Road>("road");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("arrives");
        const QList<Road> roads{Road::Registration, Road::Snapshot, Road::Voice,  Road::PagePtz,
                                Road::Stream,       Road::Download, Road::Update, Road::Crash};
        // Eight roads with four certificate situations make 32 rows. All 8 built-in rows and the 6
        // device roads with an acceptance should arrive, which is 14, and the other 18 should
        // fail.
        for (Road road : roads) {
            const QByteArray name = road_name(road).toUtf8();
            QTest::addRow("%s, built-in authority", name.constData())
                << road << QStringLiteral("authority") << true;
            QTest::addRow("%s, accepted for this port", name.constData())
                << road << QStringLiteral("accepted") << is_device_road(road);
            // An acceptance is bound to host and port, so one given on another port must not help,
            // even though host and certificate are the same.
            QTest::addRow("%s, accepted for another port", name.constData())
                << road << QStringLiteral("other port") << false;
            QTest::addRow("%s, unknown", name.constData())
                << road << QStringLiteral("unknown") << false;
        }
    }

    void everyRoadTrustsTheSameCertificates()
    {
        QFETCH(Road, road);
        QFETCH(QString, certificate);
        QFETCH(bool, arrives);
        const TestCert ca = CertFactory::makeCa(QStringLiteral("Road Test CA"));
        builtin_ca::set_test_override(ca.certPem);
        // Only the first situation uses a certificate signed by the test authority. The other
        // three get a self-signed one, which nothing but an acceptance for this port can let
        // through.
        const TestCert leaf = certificate == QLatin1String("authority")
                                  ? CertFactory::makeServer(ca)
                                  : CertFactory::makeSelfSigned();
        QVERIFY(!leaf.isNull());

        TestHttpServer peer;
        peer.setTlsCertificate(leaf);
        peer.route(kApi, TestReply::json("{}"));
        peer.route(QStringLiteral("/probe"), TestReply::text("ok"));
        peer.route(QStringLiteral("/snap"), TestReply::text("ok"));
        peer.route(QStringLiteral("/voice"), TestReply::text("ok"));
        peer.route(QStringLiteral("/ptz"), TestReply::text("ok"));
        peer.route(QStringLiteral("/live"), TestReply::text("no stream"));
        peer.route(QStringLiteral("/f"),
                   TestReply::text(QByteArray(5000, 'f'), 200, "application/octet-stream"));
        peer.route(QStringLiteral("/traitement"), TestReply::json("{}"));
        QVERIFY(peer.listen(true));
        // The same certificate served on another port of the same host.
        TestHttpServer elsewhere;
        elsewhere.setTlsCertificate(leaf);
        elsewhere.route(QStringLiteral("/probe"), TestReply::text("ok"));
        QVERIFY(elsewhere.listen(true));

        // The authority and unknown rows match neither branch, so their roads run without any
        // acceptance.
        if (certificate == QLatin1String("accepted"))
            QVERIFY(accept_in_the_prompt(peer.url(QStringLiteral("/probe"))));
        else if (certificate == QLatin1String("other port"))
            QVERIFY(accept_in_the_prompt(elsewhere.url(QStringLiteral("/probe"))));
        // The prompt's own connection may have logged a refusal. Clearing here makes sure that the
        // line looked for below comes from the road itself.
        clear_log();

        QCOMPARE(run_road(road, peer),
                 arrives ? QStringLiteral("arrived") : QStringLiteral("failed"));
        if (!arrives)
            QVERIFY2(logged(refusal_line(road)), qPrintable(refusal_line(road)));
        // No secret of the request reaches the log.
        QVERIFY(!logged(kSession));
        builtin_ca::set_test_override({});
    }

    void savedFavouriteCertificateCountsOnTheDeviceRoads()
    {
        // The connection test of a favourite whose certificate was saved with it.
        const TestCert leaf = CertFactory::makeSelfSigned();
        TestHttpServer peer;
        peer.setTlsCertificate(leaf);
        peer.route(QStringLiteral("/probe"), TestReply::text("ok"));
        peer.route(QStringLiteral("/ptz"), TestReply::text("ok"));
        QVERIFY(peer.listen(true));
        NetworkAccessManager manager;
        manager.set_use_builtin_ca(true);
        // Both values have to be set before the request, since they are compared during its
        // handshake. No prompt observer is installed, so the saved certificate has to be enough
        // without an answer from the operator.
        manager.set_registered_ssl_expiration(NetworkAccessManager::expiry_text(leaf.cert));
        manager.set_registered_ssl_fingerprint(NetworkAccessManager::fingerprint(leaf.cert));
        QNetworkReply *reply = manager.get(QNetworkRequest(peer.url(QStringLiteral("/probe"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(kWaitMs));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        delete reply;
        // PtzCtrlWeb is given neither the fingerprint nor the expiry, so arriving shows that the
        // manager's match was recorded for the host and port and is shared.
        QCOMPARE(run_road(Road::PagePtz, peer), QStringLiteral("arrived"));
        // This peer has no reply set up for /live. That is enough, because the road needs only one
        // counted request and a transfer that ends.
        QCOMPARE(run_road(Road::Stream, peer), QStringLiteral("arrived"));
    }

    void trustedSetIsParsedOnce()
    {
        const TestCert ca = CertFactory::makeCa(QStringLiteral("Road Test CA"));
        builtin_ca::set_test_override(ca.certPem);
        TestHttpServer peer;
        peer.setTlsCertificate(CertFactory::makeServer(ca));
        peer.route(QStringLiteral("/ptz"), TestReply::text("ok"));
        peer.route(QStringLiteral("/snap"), TestReply::text("ok"));
        QVERIFY(peer.listen(true));
        // The clicks run one after another, each waiting for its answer, while the five uploads
        // below start together. That makes 35 requests over two components, and the system store
        // may still have been loaded only once.
        constexpr int kRequests = 30;
        PtzCtrlWeb ptz;
        QSignalSpy finished(&ptz, &PtzCtrlWeb::send_request_finished);
        for (int i = 0; i < kRequests; ++i) {
            ptz.post_clic(peer.url(QStringLiteral("/ptz?camera=1")).toString(), i, i, 640, 480,
                          QStringLiteral("S"));
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), i + 1, kWaitMs);
        }
        Canvas tile;
        QImage picture(16, 16, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        for (int i = 0; i < 5; ++i)
            tile.uploadImage_multipart(picture, {}, peer.url(QStringLiteral("/snap")).toString(),
                                       QStringLiteral("S"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.requestCount(QStringLiteral("/snap")), 5, kWaitMs);
        QCOMPARE(peer.requestCount(QStringLiteral("/ptz")), kRequests);
        // The system store was read for the first request of the process, never again.
        QCOMPARE(tls_trust::system_store_loads(), 1);
        builtin_ca::set_test_override({});
    }
};

int main(int argc, char **argv)
{
    // Comes before the application object, so that anything it looks up in the home directory is
    // already redirected.
    kestrova_test::isolate_home();
    QApplication app(argc, argv);
    TrustRoadsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trustroads.moc"
