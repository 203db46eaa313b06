/*
 * Runs PtzJobWorker in a thread of its own against local servers and checks the requests it makes
 * and the result it reports for a job. A test builds a WorkerRig, posts from the test thread
 * through enqueueJob, and waits for one of two outcomes: jobFinished with command, body and HTTP
 * status, or jobError with command and text. Any HTTP reply that fits the size cap counts as
 * finished, even a 500; errors are for transfers that fail, are cancelled or grow too large. The
 * worker holds one active job and one pending job, and a newer post takes the pending place.
 * Servers must be listening before a job is posted.
 */
#include "core/buildsettings.h"
#include "core/builtin_ca.h"
#include "ptz/ptzjobworker.h"
#include "tests/ptz/ptz_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/receiver_spy.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <curl/curl.h>

namespace {

// A worker in a thread of its own, as a driver runs it.
struct WorkerRig
{
    // Declared before the spies, so it is destroyed after them. By then the destructor has already
    // waited for it to end.
    QThread thread;
    // Created without a parent, since Qt refuses to move an object with a parent to another
    // thread. It has to be declared before the two spies, whose initialisers use it.
    PtzJobWorker *worker = new PtzJobWorker;
    // The worker emits from its own thread: recorded through queued calls into this one.
    test_support::ReceiverSpy finished{worker, &PtzJobWorker::jobFinished};
    test_support::ReceiverSpy errors{worker, &PtzJobWorker::jobError};

    explicit WorkerRig(bool verbose = false)
    {
        // Set while the worker still belongs to this thread and the other one is not running, so
        // the two threads cannot touch the setting at the same time.
        worker->set_verbose(verbose);
        worker->moveToThread(&thread);
        // The worker is deleted in its own thread as that thread ends, so the rig must not delete
        // it as well. After wait() returns the pointer is no longer valid.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    ~WorkerRig()
    {
        // Cancel has to come before quit. quit() takes effect when the thread's event loop gets
        // control back, so with a silent server wait() could otherwise block until the transfer's
        // time-out of about 8 seconds.
        worker->requestCancel();
        thread.quit();
        thread.wait();
    }
    // The order differs from enqueueJob: here command and content type come before user and
    // password, there the credentials come first. All four are strings, so the compiler does not
    // notice a swap.
    void post(int type, const QString &url, const QByteArray &body = {},
              const QString &command = QStringLiteral("cmd"), const QString &content_type = {},
              const PtzHeaders &headers = {}, const QString &user = {},
              const QString &password = {})
    {
        // As the driver does: straight into the waiting room, from this thread.
        worker->enqueueJob(type, url, body, user, password, command, content_type, headers);
    }
    // Counts both outcomes, for tests that wait for a result before they know which kind it will
    // be.
    int results() const { return int(finished.size() + errors.size()); }
};

// Expected texts come from libcurl itself, so the tests do not depend on the wording of the
// installed library.
QString curl_text(CURLcode code)
{
    return QString::fromLatin1(curl_easy_strerror(code));
}

} // namespace

class TestPtzJobWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        ptz_test::install();
    }
    void init() { ptz_test::clear(); }

    // Type 1 is PUT, 2 is POST, and 0 or an unknown number such as 7 is a GET. An empty content
    // type picks the default of the method, XML for PUT and JSON for POST.
    void methodAndHeadersFollowTheJobType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("expectedContentType");
        QTest::addColumn<bool>("bodySent");
        QTest::newRow("GET ignores body, type and headers")
            << 0 << "text/plain" << QByteArray("GET") << QByteArray() << false;
        QTest::newRow("PUT default type")
            << 1 << "" << QByteArray("PUT") << QByteArray("application/xml") << true;
        QTest::newRow("POST default type")
            << 2 << "" << QByteArray("POST") << QByteArray("application/json") << true;
        QTest::newRow("PUT given type")
            << 1 << "text/plain" << QByteArray("PUT") << QByteArray("text/plain") << true;
        QTest::newRow("POST given type")
            << 2 << "application/soap+xml; charset=utf-8" << QByteArray("POST")
            << QByteArray("application/soap+xml; charset=utf-8") << true;
        QTest::newRow("unknown type is a plain GET")
            << 7 << "text/plain" << QByteArray("GET") << QByteArray() << false;
    }
    void methodAndHeadersFollowTheJobType()
    {
        QFETCH(int, type);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, expectedContentType);
        QFETCH(bool, bodySent);
        TestHttpServer server;
        server.route(QStringLiteral("/ptz"), TestReply::text("done"));
        QVERIFY(server.listen());
        WorkerRig rig;
        const QByteArray body = "<PTZData><pan>1</pan></PTZData>";
        // The second value holds a non-ASCII letter, to check that header values go out as UTF-8.
        const PtzHeaders headers = {{QStringLiteral("X-First"), QStringLiteral("1")},
                                    {QStringLiteral("X-Second"), QStringLiteral("deux é")}};
        rig.post(type, server.url(QStringLiteral("/ptz?a=1")).toString(), body,
                 QStringLiteral("PTZ:move"), contentType, headers);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
        QCOMPARE(rig.finished.at(0).at(0).toString(), QStringLiteral("PTZ:move"));
        QCOMPARE(rig.finished.at(0).at(1).toString(), QStringLiteral("done"));
        QCOMPARE(rig.finished.at(0).at(2).toInt(), 200);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, QByteArray("/ptz?a=1"));
        QCOMPARE(request.header("content-type"), expectedContentType);
        QCOMPARE(request.body, bodySent ? body : QByteArray());
        // The job's own headers go along with a body: PUT and POST carry them, while a GET drops
        // them together with the content type.
        QCOMPARE(request.hasHeader("x-first"), bodySent);
        if (bodySent) {
            // The raw list is searched because the position matters: the headers must arrive in
            // the order in which the job lists them, with their names spelled as given.
            int first = -1;
            int second = -1;
            for (int i = 0; i < request.headers.size(); ++i) {
                if (request.headers.at(i).first == "X-First")
                    first = i;
                if (request.headers.at(i).first == "X-Second")
                    second = i;
            }
            // Starting at -1 makes a missing header fail: first >= 0 proves the first was found,
            // and second > first then proves the second was too.
            QVERIFY(first >= 0 && second > first);
            QCOMPARE(request.header("x-second"), QString(QStringLiteral("deux é")).toUtf8());
        }
        QVERIFY(!request.hasHeader("authorization"));
        // libcurl can add "Expect: 100-continue" to an upload on its own and then hold the body
        // back for an interim reply. A camera that ignores it would delay every command.
        QVERIFY(!request.hasHeader("expect"));
    }

    void headerListOfOneJob_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QStringList>("lines");
        const PtzHeaders none;
        // A content type and a header are both set in this job, yet the list for a GET stays
        // empty.
        QTest::newRow("GET") << 0 << "x/y" << QStringList();
        QTest::newRow("PUT") << 1 << "" << QStringList{"Content-Type: application/xml", "A: b"};
        QTest::newRow("POST") << 2 << "" << QStringList{"Content-Type: application/json", "A: b"};
        QTest::newRow("POST typed")
            << 2 << "text/xml" << QStringList{"Content-Type: text/xml", "A: b"};
    }
    void headerListOfOneJob()
    {
        QFETCH(int, type);
        QFETCH(QString, contentType);
        QFETCH(QStringList, lines);
        // The list is built from a plain job without a worker or a server. This checks the exact
        // lines and their order, with Content-Type ahead of the job's own headers.
        PtzJob job;
        job.typeInt = type;
        job.contentType = contentType;
        job.headers = {{QStringLiteral("A"), QStringLiteral("b")}};
        QStringList got;
        for (const QByteArray &line : PtzJobWorker::build_header_list(job))
            got.append(QString::fromUtf8(line));
        QCOMPARE(got, lines);
    }

    void latestPostWinsWhileBusy()
    {
        TestHttpServer server;
        TestReply slow = TestReply::text("slow");
        // Keeps A running for 400 ms, long enough for B and C to be posted meanwhile.
        slow.delayMs = 400;
        server.route(QStringLiteral("/a"), slow);
        server.route(QStringLiteral("/b"), TestReply::text("b"));
        server.route(QStringLiteral("/c"), TestReply::text("c"));
        QVERIFY(server.listen());
        // Verbose, because the debug lines about the pending job are counted below.
        WorkerRig rig(true);
        rig.post(1, server.url(QStringLiteral("/a")).toString(), "A", QStringLiteral("A"));
        // A must have reached the server before B is posted. Otherwise A could still be waiting
        // itself, and B would take its place.
        QVERIFY(server.waitForRequests(1));
        rig.post(1, server.url(QStringLiteral("/b")).toString(), "B", QStringLiteral("B"));
        rig.post(1, server.url(QStringLiteral("/c")).toString(), "C", QStringLiteral("C"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 2, 5000);
        QCOMPARE(rig.finished.at(0).at(0).toString(), QStringLiteral("A"));
        // C overtook B: both were posted during A, and the later one replaced the earlier in the
        // pending place.
        QCOMPARE(rig.finished.at(1).at(0).toString(), QStringLiteral("C"));
        // B ends without any result, neither finished nor error, so a caller must not count on one
        // signal per post.
        QCOMPARE(server.requestCount(QStringLiteral("/b")), 0);
        QCOMPARE(server.requestCount(), 2);
        // Two lines for two posts: B fills the empty pending place and C overwrites B. The text
        // says "replaced" in both cases.
        QCOMPARE(ptz_test::log_count(QStringLiteral(
                     "[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → pending replaced")),
                 2);
        // Only C moves from pending to active, because B was gone by then and A had started
        // directly.
        QCOMPARE(ptz_test::log_count(QStringLiteral(
                     "[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)")),
                 1);
        // Afterwards the worker is idle again and runs the next job on its own.
        rig.post(0, server.url(QStringLiteral("/b")).toString(), {}, QStringLiteral("D"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 3, 5000);
        QCOMPARE(rig.errors.size(), 0);
    }

    void jobPostedWhileIdleStartsOnTheNextTurn()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/x"), TestReply::text("x"));
        QVERIFY(server.listen());
        PtzJobWorker worker; // in this thread: enqueueJob must return before the transfer
        QSignalSpy finished(&worker, &PtzJobWorker::jobFinished);
        worker.enqueueJob(0, server.url(QStringLiteral("/x")).toString(), {}, {}, {},
                          QStringLiteral("x"), {}, {});
        // No event loop has run since the post, so neither a result nor a request may exist yet.
        // The wait below gives the worker its turn.
        QCOMPARE(finished.size(), 0);
        QCOMPARE(server.requestCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    }

    // A reply with an error status is still a reply: it arrives through jobFinished with its page
    // and status, and judging it is up to the receiver.
    void errorRepliesArriveWithTheirBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("302 is not followed") << 302;
    }
    void errorRepliesArriveWithTheirBody()
    {
        QFETCH(int, status);
        TestHttpServer server;
        TestReply reply =
            TestReply::error(status, "<html>page " + QByteArray::number(status) + "</html>");
        if (status == 302)
            reply.headers.append({QByteArray("Location"), QByteArray("/elsewhere")});
        server.route(QStringLiteral("/p"), reply);
        // The redirect target exists and would answer, so a followed redirect would show up in the
        // request count and not be hidden behind a 404.
        server.route(QStringLiteral("/elsewhere"), TestReply::text("moved"));
        QVERIFY(server.listen());
        WorkerRig rig;
        rig.post(0, server.url(QStringLiteral("/p")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
        QCOMPARE(rig.finished.at(0).at(1).toString(),
                 QStringLiteral("<html>page %1</html>").arg(status));
        QCOMPARE(rig.finished.at(0).at(2).toInt(), status);
        QCOMPARE(server.requestCount(QStringLiteral("/elsewhere")), 0);
    }

    void credentialsOnlyWithAUserName()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/p"), TestReply::text("ok"));
        QVERIFY(server.listen());
        WorkerRig rig;
        // A password is given but the user name is empty. The job has to run as an anonymous one,
        // with a single request and no Authorization header.
        rig.post(1, server.url(QStringLiteral("/p")).toString(), "x", QStringLiteral("c"), {}, {},
                 QString(), QStringLiteral("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(!server.lastRequest().hasHeader("authorization"));
    }

    void digestAnswerIsRightAndBasicNeverSent_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("GET") << 0;
        QTest::newRow("PUT") << 1;
        QTest::newRow("POST") << 2;
    }
    void digestAnswerIsRightAndBasicNeverSent()
    {
        QFETCH(int, type);
        ptz_test::DigestCamera camera;
        camera.user = "admin";
        // The password contains a colon, a space and a non-ASCII letter, which would give a wrong
        // digest if it were split at the colon or encoded in another way than the camera expects.
        camera.password = "pa:ss wörd";
        TestHttpServer server;
        server.routeHandler(QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous"),
                            camera.handler(TestReply::text("<ok/>")));
        QVERIFY(server.listen());
        WorkerRig rig(true);
        const QByteArray body = "<PTZData><zoom>0</zoom></PTZData>";
        // The query holds a password as well, to check that the verbose trace masks it.
        rig.post(type,
                 server.url(QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous?password=zz9"))
                     .toString(),
                 body, QStringLiteral("c"), {}, {}, QStringLiteral("admin"),
                 QString::fromUtf8(camera.password));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
        QCOMPARE(rig.finished.at(0).at(2).toInt(), 200);
        QCOMPARE(rig.finished.at(0).at(1).toString(), QStringLiteral("<ok/>"));
        // One correct answer was accepted. No Basic header may appear, not even as a first try,
        // because it would send the password in readable form.
        QCOMPARE(camera.accepted->loadRelaxed(), 1);
        QCOMPARE(camera.basic_seen->loadRelaxed(), 0);
        QCOMPARE(camera.bad_answers->loadRelaxed(), 0);
        // The last request is the one that counts here: with digest login libcurl may send the
        // first request without its body, and the camera acts on the one that carries the answer.
        if (type != 0)
            QCOMPARE(server.lastRequest().body, body);
        // The verbose trace names the URL with its secrets masked, never the credentials.
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] PTZ JOB WORKER :: perform :: ")), 1);
        QCOMPARE(ptz_test::log_count(QStringLiteral("zz9")), 0);
        QCOMPARE(ptz_test::log_count(QString::fromUtf8(camera.password)), 0);
    }

    // The time limits are part of the expectation. A refused connection and a foreign scheme end
    // quickly, while a host that does not complete the connection costs about 2 seconds.
    void transportFailuresEndWithLibcurlText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        QTest::newRow("unreachable camera") << "closed" << int(CURLE_COULDNT_CONNECT) << 0 << 2000;
        QTest::newRow("connect time-out")
            << "backlog" << int(CURLE_OPERATION_TIMEDOUT) << 1900 << 3000;
        QTest::newRow("scheme other than http(s)")
            << "ftp" << int(CURLE_UNSUPPORTED_PROTOCOL) << 0 << 1000;
    }
    void transportFailuresEndWithLibcurlText()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        // Created for every row although one row uses it. It lives until the end of the function,
        // so its queue stays full for as long as the transfer tries to connect.
        ptz_test::FullBacklogPort backlog;
        QString url;
        if (kind == QLatin1String("closed"))
            url = QStringLiteral("http://127.0.0.1:%1/p").arg(ptz_test::closed_port());
        else if (kind == QLatin1String("backlog"))
            url = QStringLiteral("http://127.0.0.1:%1/p").arg(backlog.port());
        else
            url = QStringLiteral("ftp://127.0.0.1:21/p");
        // A port of 0 means the full queue could not be set up, and the time-out row would then
        // test nothing.
        QVERIFY(backlog.port() != 0);
        WorkerRig rig;
        QElapsedTimer clock;
        clock.start();
        rig.post(0, url, {}, QStringLiteral("PTZ:x"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, 10000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(rig.errors.at(0).at(0).toString(), QStringLiteral("PTZ:x"));
        QCOMPARE(rig.errors.at(0).at(1).toString(), curl_text(CURLcode(code)));
        // A job ends in one way only: after the error there must be no finished signal.
        QCOMPARE(rig.finished.size(), 0);
    }

    void slowCameraEndsAtTheTotalTimeOut()
    {
        TestHttpServer server;
        // The connection is accepted but never answered, so the connect limit is met and the limit
        // for the whole transfer has to end it.
        server.route(QStringLiteral("/p"), TestReply::noReply());
        QVERIFY(server.listen());
        WorkerRig rig;
        QElapsedTimer clock;
        clock.start();
        rig.post(0, server.url(QStringLiteral("/p")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, 12000);
        // Both time-outs give the same libcurl code, so the duration tells them apart: about 8
        // seconds here against about 2 for the connection.
        QVERIFY(clock.elapsed() >= 7900 && clock.elapsed() <= 9500);
        QCOMPARE(rig.errors.at(0).at(1).toString(), curl_text(CURLE_OPERATION_TIMEDOUT));
    }

    void cancelEndsARunningTransfer()
    {
        TestHttpServer server;
        server.route(QStringLiteral("/p"), TestReply::noReply());
        QVERIFY(server.listen());
        WorkerRig rig(true);
        rig.post(0, server.url(QStringLiteral("/p")).toString(), {}, QStringLiteral("c1"));
        // Waits until the request is on the server, so that the cancel meets a running transfer
        // and not a job that has yet to start.
        QVERIFY(server.waitForRequests(1));
        QElapsedTimer clock;
        clock.start();
        // Called directly from the test thread, not queued: a queued call could wait behind the
        // very transfer it should end.
        rig.worker->requestCancel();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, 5000);
        // Far below the 7900 ms at which the total time-out may first strike, so it was the cancel
        // that ended the transfer.
        QVERIFY(clock.elapsed() < 1500);
        // The worker's own text, which lets a receiver tell a cancel from a libcurl failure.
        QCOMPARE(rig.errors.at(0).at(1).toString(), QStringLiteral("Request cancelled"));
        QCOMPARE(ptz_test::log_count(QStringLiteral("[INFO] PTZ JOB WORKER  :: request cancel")),
                 1);
        // The flag was cleared with that result: the next job runs normally.
        server.route(QStringLiteral("/q"), TestReply::text("q"));
        rig.post(0, server.url(QStringLiteral("/q")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
    }

    void oversizedReplyFails_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("Content-Length above the cap") << true;
        QTest::newRow("unannounced length above the cap") << false;
    }
    void oversizedReplyFails()
    {
        QFETCH(bool, announced);
        TestHttpServer server;
        // One byte above the cap, the smallest size that has to fail.
        const QByteArray big(int(PtzJobWorker::kMaxReplyBytes) + 1, 'a');
        if (announced) {
            server.route(QStringLiteral("/p"), TestReply::text(big));
        } else {
            // Has no Content-Length and ends by closing the connection, so the size shows only as
            // the data comes in. A check of the announced length alone would let this reply
            // through.
            server.route(QStringLiteral("/p"),
                         TestReply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big));
        }
        // Exactly at the cap, which is still allowed: the limit itself belongs to the accepted
        // sizes.
        server.route(QStringLiteral("/fits"),
                     TestReply::text(QByteArray(int(PtzJobWorker::kMaxReplyBytes), 'b')));
        QVERIFY(server.listen());
        WorkerRig rig;
        rig.post(0, server.url(QStringLiteral("/p")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, 5000);
        QCOMPARE(rig.errors.at(0).at(1).toString(), QStringLiteral("Reply too large"));
        rig.post(0, server.url(QStringLiteral("/fits")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1, 5000);
        // The body is plain ASCII, so its characters and bytes are equal in number and the whole
        // reply can be checked by its size.
        QCOMPARE(rig.finished.at(0).at(1).toString().size(), PtzJobWorker::kMaxReplyBytes);
    }

    void httpsPeerIsVerified_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("good certificate") << "good" << true;
        QTest::newRow("wrong host") << "wronghost" << false;
        QTest::newRow("unknown issuer") << "unknown" << false;
        QTest::newRow("maker certificate reached by address") << "maker" << true;
        // The same certificate as in the row above, refused because the URL uses a host name. The
        // exception for maker certificates covers connections by address, and a name still has to
        // match.
        QTest::newRow("maker certificate reached by another name") << "makerbyname" << false;
    }
    void httpsPeerIsVerified()
    {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        const QString issuer = buildsettings::ca_issuer_word() + QStringLiteral(" Test CA");
        const QString dns = QStringLiteral("cam1.") + buildsettings::ca_certificate_name_word() +
                            QStringLiteral(".example");
        const TestCert ca = CertFactory::makeCa(issuer);
        const TestCert stranger = CertFactory::makeCa(QStringLiteral("Stranger CA"));
        // Set before the worker makes its request, so that the test authority is used in place of
        // the built-in one.
        builtin_ca::set_test_override(ca.certPem);
        TestCert leaf;
        if (kind == QLatin1String("good"))
            leaf = CertFactory::makeServer(ca);
        else if (kind == QLatin1String("wronghost"))
            leaf = CertFactory::makeServer(ca, CertOptions::wrongHost());
        else if (kind == QLatin1String("unknown"))
            leaf = CertFactory::makeServer(stranger);
        else
            leaf = CertFactory::makeServer(ca, CertOptions::dnsOnly({dns}));
        QVERIFY(!leaf.isNull());
        TestHttpServer server;
        server.setTlsCertificate(leaf);
        server.route(QStringLiteral("/p"), TestReply::text("tls ok"));
        QVERIFY(server.listen(true));
        WorkerRig rig;
        QString url = server.url(QStringLiteral("/p")).toString();
        // Same server and port, reached through the name localhost, which the certificate does not
        // list.
        if (kind == QLatin1String("makerbyname"))
            url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        rig.post(1, url, "x");
        // Waits for either outcome, so a wrong one is reported by the checks below at once and not
        // as a time-out.
        QTRY_COMPARE_WITH_TIMEOUT(rig.results(), 1, 5000);
        // Cleared before the outcome is compared, since a failing check leaves the function and
        // would carry the override into the next test.
        builtin_ca::set_test_override({});
        if (accepted) {
            QCOMPARE(rig.finished.size(), 1);
            QCOMPARE(rig.finished.at(0).at(1).toString(), QStringLiteral("tls ok"));
        } else {
            QCOMPARE(rig.errors.size(), 1);
            QCOMPARE(rig.errors.at(0).at(1).toString(), curl_text(CURLE_PEER_FAILED_VERIFICATION));
            // The handshake failed before any HTTP was sent, so neither the command nor its body
            // reached the unverified peer.
            QCOMPARE(server.requestCount(), 0);
        }
    }
};

// No window is needed, but an application object is: the spies receive the worker's signals as
// queued calls, which this thread's event loop delivers.
QTEST_GUILESS_MAIN(TestPtzJobWorker)
#include "tst_ptzjobworker.moc"
