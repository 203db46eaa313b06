// One file transfer against the test server playing the device: digests, error pages, content
// types, broken and stalled bodies, a refused port, TLS, stops, and truncation of older files.

#include "core/builtin_ca.h"
#include "downloads/ztdownload_thread.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one run of the thread reported, filled by the connections in run(). The tests look at how
// often a signal came as well as at its text.
struct Transfer
{
    // One digest per download_finished signal, so the size tells how often the transfer succeeded.
    // A failed transfer leaves it empty.
    QList<QString> finished;
    QStringList errors;
    QStringList infos;
    int stops = 0;
    int tryAgain = 0;
    // Counted from the start of the thread, or from the stop request when run() is told to stop
    // the transfer.
    qint64 elapsedMs = 0;
};

// A repeatable pattern that starts 7, 38, 69. Since 31 is odd, 256 bytes in a row contain every
// byte value, zero and line ends included, so code that treats the body as text would damage it. A
// data function and its test get the same body by asking for the same size.
QByteArray body_of(int size)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return body;
}

QByteArray sha_hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// An empty digest means that the header is left out altogether, not sent with an empty value.
TestReply file_reply(const QByteArray &body, const QByteArray &digest,
                     const QByteArray &type = "application/octet-stream")
{
    TestReply reply = TestReply::text(body, 200, type);
    if (!digest.isEmpty())
        reply.headers.append({"Content-Digest", "sha-256=" + digest});
    return reply;
}

} // namespace

// A test sets a route on the server, lets run() take one thread from start to end, then checks the
// collected signals and the file at m_path. The server is new for each test, while the temporary
// folder is shared by all of them.
class TestDownloadThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void digestIsHandedOver_data();
    void digestIsHandedOver();
    void contentTypes_data();
    void contentTypes();
    void htmlErrorPage();
    void jsonReturnCode();
    void errorReportWithoutDigest();
    void brokenTransfers_data();
    void brokenTransfers();
    void refusedPort();
    void otherSchemesAreRefused();
    void olderLongerFileIsTruncated();
    void stopEndsWithinASecond_data();
    void stopEndsWithinASecond();
    void httpsWithTheBuiltInAuthority();

private:
    // The setup function is called before the thread starts. A negative stop time means that the
    // transfer is left to end by itself.
    Transfer run(const QString &url, const std::function<void(ZTDownload_thread *)> &setup = {},
                 int stopAfterMs = -1);
    std::unique_ptr<TestHttpServer> m_server;
    QTemporaryDir m_dir;
    QString m_path;
};

void TestDownloadThread::initTestCase()
{
    kestrova_test::isolate_home();
    QVERIFY(m_dir.isValid());
}

void TestDownloadThread::init()
{
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    // The row name goes into the file name with its spaces replaced: "upper case" gives
    // "file_upper_case.ztvideo". Tests without rows share one name.
    m_path = m_dir.filePath(QStringLiteral("file_%1.ztvideo").arg(QTest::currentDataTag()).replace(' ', '_'));
    // Because names can recur, an older file is removed here; otherwise the tests that expect no
    // file could find one left by an earlier test.
    QFile::remove(m_path);
}

void TestDownloadThread::cleanup()
{
    m_server.reset();
}

// Runs one transfer to its end in its own thread and returns only after the signals have been
// delivered, so the caller can check the result without waiting.
Transfer TestDownloadThread::run(const QString &url,
                                 const std::function<void(ZTDownload_thread *)> &setup,
                                 int stopAfterMs)
{
    Transfer transfer;
    // Declared before the thread that holds its address, so it is destroyed after the thread.
    QFile output;
    ZTDownload_thread thread(&output, m_path, url);
    if (setup)
        setup(&thread);
    // The test object as context makes Qt queue signals emitted from the worker thread and run the
    // lambdas in the test's thread. The transfer data is therefore changed in one thread alone.
    connect(&thread, &ZTDownload_thread::download_finished, this,
            [&](const QString &sha) { transfer.finished << sha; });
    connect(&thread, &ZTDownload_thread::download_error, this,
            [&](const QString &, const QString &text) { transfer.errors << text; });
    connect(&thread, &ZTDownload_thread::info_shown, this,
            [&](const QString &text) { transfer.infos << text; });
    connect(&thread, &ZTDownload_thread::row_stop_requested, this, [&] { ++transfer.stops; });
    connect(&thread, &ZTDownload_thread::try_again_offered, this, [&] { ++transfer.tryAgain; });
    QElapsedTimer timer;
    thread.start();
    if (stopAfterMs >= 0) {
        // qWait() keeps the event loop running, and the clock starts after it. The elapsed time is
        // then the reaction to the stop, without the 300 ms before it.
        QTest::qWait(stopAfterMs);
        timer.start();
        thread.set_stop();
    } else {
        timer.start();
    }
    // wait() blocks without handling events, so signals emitted meanwhile stay queued until
    // processEvents() below.
    if (!thread.wait(30000))
        qWarning("transfer still running");
    transfer.elapsedMs = timer.elapsed();
    // Delivers the queued signals. Without it the lists would still be empty for a transfer that
    // ended during wait().
    QCoreApplication::processEvents();
    // Closed after the thread has ended, so that buffered bytes are on disk before a test reads
    // the file through a QFile of its own.
    output.close();
    return transfer;
}

// All four rows are expected to finish: a wrong or missing digest is no error at this level. The
// wrong one has the usual 64 characters, so it differs in value and not in form.
void TestDownloadThread::digestIsHandedOver_data()
{
    QTest::addColumn<QByteArray>("digest");
    const QByteArray body = body_of(300000);
    QTest::newRow("lower case") << sha_hex(body);
    QTest::newRow("upper case") << sha_hex(body).toUpper();
    QTest::newRow("wrong") << QByteArray(64, 'a');
    QTest::newRow("missing") << QByteArray();
}

void TestDownloadThread::digestIsHandedOver()
{
    QFETCH(QByteArray, digest);
    const QByteArray body = body_of(300000);
    m_server->route(QStringLiteral("/f"), file_reply(body, digest));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f?file_hash=1")).toString());
    QCOMPARE(transfer.errors, QStringList());
    QCOMPARE(transfer.finished.size(), 1);
    // The digest as the header carried it, line end included; the row compares it.
    QCOMPARE(transfer.finished.first().trimmed(), QString::fromLatin1(digest));
    // The line end must still be attached when the header was sent. Without a header the string is
    // empty and there is no line end to look for.
    if (!digest.isEmpty())
        QVERIFY(transfer.finished.first().endsWith(QLatin1String("\r\n")));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
}

void TestDownloadThread::contentTypes_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("octet-stream") << QByteArray("application/octet-stream") << true;
    QTest::newRow("force-download") << QByteArray("force-download") << true;
    // Taken as file content, although "text/json" is read as a return code in jsonReturnCode().
    // The full type decides, not the word "json".
    QTest::newRow("application json is data") << QByteArray("application/json") << true;
    QTest::newRow("text plain refused") << QByteArray("text/plain") << false;
    QTest::newRow("image refused") << QByteArray("image/png") << false;
}

void TestDownloadThread::contentTypes()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, accepted);
    const QByteArray body = body_of(5000);
    m_server->route(QStringLiteral("/f"), file_reply(body, sha_hex(body), type));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString());
    QCOMPARE(transfer.finished.size(), accepted ? 1 : 0);
    // A refused type must not leave even an empty file behind, while an accepted one must have
    // created it.
    QCOMPARE(QFile::exists(m_path), accepted);
    if (!accepted) {
        QVERIFY(transfer.stops >= 1);
        QCOMPARE(transfer.infos.first(), QStringLiteral("Erreur de téléchargement"));
    }
}

// The page's text must not end up in the output file. Two messages are checked by position: the
// first names the server error, the last says that the file is unreadable, yet a single error
// signal is expected.
void TestDownloadThread::htmlErrorPage()
{
    m_server->route(QStringLiteral("/f"),
                    TestReply::error(500, "<html><title>500 Internal Server Error</title>\n"
                                          "<body>boom</body></html>"));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString());
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.infos.first(), QStringLiteral("Erreur de téléchargement - Server error 500"));
    QCOMPARE(transfer.infos.last(), QStringLiteral("Erreur de téléchargement - Fichier non lisible"));
    QCOMPARE(transfer.errors.size(), 1);
    QVERIFY(!QFile::exists(m_path));
}

void TestDownloadThread::jsonReturnCode()
{
    m_server->route(QStringLiteral("/f"),
                    TestReply::text(R"({"ZTRETURN_CODE":"-4"})", 200, "text/json"));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString());
    QCOMPARE(transfer.finished.size(), 0);
    // The double dash is the separator followed by the minus sign of the code -4.
    QCOMPARE(transfer.infos.first(), QStringLiteral("Erreur de téléchargement - -4"));
    // The checks accept repeated signals; what matters is that both the retry offer and the stop
    // request arrive at least once.
    QVERIFY(transfer.tryAgain >= 1);
    QVERIFY(transfer.stops >= 1);
    QVERIFY(!QFile::exists(m_path));
}

// The type and status are those of a good file, so the text itself must give the failure away. A
// missing digest alone is not enough: the "missing" row of digestIsHandedOver() finishes normally.
void TestDownloadThread::errorReportWithoutDigest()
{
    m_server->route(QStringLiteral("/f"), file_reply("Error: no such file\n", QByteArray()));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString());
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.errors, QStringList({"Fichier vide"}));
    QCOMPARE(transfer.infos.last(), QStringLiteral("Erreur de téléchargement - Fichier vide"));
    QVERIFY(!QFile::exists(m_path));
}

void TestDownloadThread::brokenTransfers_data()
{
    // The mode travels as an int, so the enum need not be known to Qt's meta-type system, and is
    // cast back in the test.
    QTest::addColumn<int>("mode");
    QTest::newRow("closed mid-body") << int(TestReply::CloseMidBody);
    QTest::newRow("stalled") << int(TestReply::Stall);
}

void TestDownloadThread::brokenTransfers()
{
    QFETCH(int, mode);
    const QByteArray body = body_of(400000);
    TestReply reply = file_reply(body, sha_hex(body));
    reply.mode = static_cast<TestReply::Mode>(mode);
    // A quarter of the 400000 bytes, so the failure comes after data has been accepted. The
    // partial file then has to be gone at the end.
    reply.cutAfterBytes = 100000;
    m_server->route(QStringLiteral("/f"), reply);
    // The short stall limit is set before the thread starts. The time bound below is much larger
    // because of the averaging described there.
    const Transfer transfer =
        run(m_server->url(QStringLiteral("/f")).toString(),
            [](ZTDownload_thread *thread) { thread->set_stall_timeout_s(2); });
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.errors.size(), 1);
    QVERIFY(!QFile::exists(m_path));
    // libcurl averages the speed over its last five seconds: the burst before the stall counts.
    QVERIFY2(transfer.elapsedMs < 12000,
             qPrintable(QString::number(transfer.elapsedMs) + transfer.errors.join(QLatin1Char(' '))));
}

// Lets the system choose a free port and closes it again, so that nothing listens there when the
// transfer connects. The close has to come first, or the connection would be accepted. The time
// bound shows that the refusal is reported without waiting for a long timeout.
void TestDownloadThread::refusedPort()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const Transfer transfer = run(QStringLiteral("http://127.0.0.1:%1/f").arg(port));
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.errors.size(), 1);
    QVERIFY(transfer.elapsedMs < 5000);
}

// libcurl can read local files through such a URL, so the thread has to reject the scheme. An
// error and no output file are expected, even where the named file exists and is readable.
void TestDownloadThread::otherSchemesAreRefused()
{
    const Transfer transfer = run(QStringLiteral("file:///etc/passwd"));
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.errors.size(), 1);
    QVERIFY(!QFile::exists(m_path));
}

void TestDownloadThread::olderLongerFileIsTruncated()
{
    {
        // The inner scope closes this file before the transfer opens the same path. If the
        // transfer did not truncate it, 499000 old bytes would follow the 1000 new ones.
        QFile old(m_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500000, 'o'));
    }
    const QByteArray body = body_of(1000);
    m_server->route(QStringLiteral("/f"), file_reply(body, sha_hex(body)));
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString());
    QCOMPARE(transfer.finished.size(), 1);
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
}

// A stop must work both while no answer has come and after part of the body has arrived, since in
// the first case no data wakes the transfer.
void TestDownloadThread::stopEndsWithinASecond_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("before the first byte") << int(TestReply::NoReply);
    QTest::newRow("mid-transfer") << int(TestReply::Stall);
}

void TestDownloadThread::stopEndsWithinASecond()
{
    QFETCH(int, mode);
    const QByteArray body = body_of(400000);
    TestReply reply = file_reply(body, sha_hex(body));
    reply.mode = static_cast<TestReply::Mode>(mode);
    reply.cutAfterBytes = 100000;
    m_server->route(QStringLiteral("/f"), reply);
    const Transfer transfer = run(m_server->url(QStringLiteral("/f")).toString(), {}, 300);
    // The bound leaves half a second of slack above the second in the name. A stopped transfer
    // counts as one error and leaves no file.
    QVERIFY2(transfer.elapsedMs < 1500, qPrintable(QString::number(transfer.elapsedMs)));
    QCOMPARE(transfer.finished.size(), 0);
    QCOMPARE(transfer.errors.size(), 1);
    QVERIFY(!QFile::exists(m_path));
}

// The same server and file are fetched twice, and only the accepted authority changes in between.
// The failure of the first run and the success of the second therefore both depend on that
// authority.
void TestDownloadThread::httpsWithTheBuiltInAuthority()
{
    const TestCert ca = CertFactory::makeCa();
    const TestCert server_cert = CertFactory::makeServer(ca);
    TestHttpServer tls;
    tls.setTlsCertificate(server_cert);
    QVERIFY(tls.listen(true));
    const QByteArray body = body_of(20000);
    tls.route(QStringLiteral("/f"), file_reply(body, sha_hex(body)));
    // Unknown authority: refused.
    Transfer refused = run(tls.url(QStringLiteral("/f")).toString());
    QCOMPARE(refused.finished.size(), 0);
    QCOMPARE(refused.errors.size(), 1);
    builtin_ca::set_test_override(ca.certPem);
    Transfer accepted = run(tls.url(QStringLiteral("/f")).toString());
    // Taken back before the checks, because a failing QCOMPARE leaves the function at once and the
    // override would stay in force for later transfers.
    builtin_ca::set_test_override({});
    QCOMPARE(accepted.errors, QStringList());
    QCOMPARE(accepted.finished.size(), 1);
}

QTEST_MAIN(TestDownloadThread)
#include "tst_downloadthread.moc"
