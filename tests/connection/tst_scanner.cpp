// The network scanner over loopback: a device that answers is listed, a host that stays silent
// after the handshake is given up, the panel opens a row and stops on close.
#include "connection/scan.h"
#include "connection/scanwidget.h"
#include "core/http_singleton.h"
#include "tests/connection/connection_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <unistd.h>

namespace {

// Ceiling for a wait in milliseconds. The QTRY macros return as soon as their condition holds, so
// the full time is spent only when a check fails.
constexpr int kWaitMs = 15000;

} // namespace

// The two servers are members so that they keep listening from initTestCase to the end: the sweep
// test and the panel test both scan 127.0.0.x and expect exactly one find there, the device at .5.
class ScannerTest : public QObject
{
    Q_OBJECT

private:
    TestHttpServer m_device;
    TestHttpServer m_silent;

private slots:
    void initTestCase()
    {
        // Ports below 1024 are privileged on Unix by default. A skip in initTestCase skips the
        // whole suite, so no test runs without its servers.
        if (geteuid() != 0)
            QSKIP("binding port 443 needs root");
        connection_test::capture_log();
        Http_singleton::instance()->set_log_level(1);
        const TestCert cert = CertFactory::makeSelfSigned();
        TestReply ok = TestReply::text("", 200);
        // The device closes after its answer, so its probe can end without a full buffer; hosts
        // that never close are tested in streamingHostIsJudgedOnWhatFits.
        ok.closeConnection = true;
        m_device.route(QStringLiteral("/cgi-bin/ztapictrl"), ok);
        m_device.setTlsCertificate(cert);
        QVERIFY(m_device.listen(QHostAddress(QStringLiteral("127.0.0.5")), 443, true));
        m_silent.setDefaultReply(TestReply::noReply());
        m_silent.setTlsCertificate(cert);
        // The silent host has a lower address than the device. The sweep meets .3 before .5, which
        // is what gives the elapsed time below its lower bound.
        QVERIFY(m_silent.listen(QHostAddress(QStringLiteral("127.0.0.3")), 443, true));
    }

    void sweepsTheNetworkOfTheAddress()
    {
        Scan scan(QStringLiteral("127.0.0.200"), nullptr);
        // No start call follows, so the spies must be connected before the event loop runs again
        // and the sweep reports anything.
        QSignalSpy found(&scan, &Scan::emit_ip);
        QSignalSpy finished(&scan, &Scan::finish);
        QElapsedTimer timer;
        timer.start();
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kWaitMs);
        // Read straight after the find, so that the checks that follow do not count towards the
        // bounds.
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("127.0.0.5"));
        QCOMPARE(found.at(0).at(1).toString(), QStringLiteral("443"));
        QVERIFY(connection_test::logged(QStringLiteral("Scanner :: parsed + 127.0.0.")));
        // The silent host held the sweep for its bound, not for ever.
        QVERIFY(connection_test::logged(
            QStringLiteral("Scanner :: no answer after the connection, host given up + 127.0.0.3")));
        QVERIFY2(elapsed >= Scan::kAnswerTimeoutMs, QByteArray::number(elapsed));
        // The ceiling is the silent host's answer bound, eight host timeouts for other addresses
        // on the way, and 2000 ms of slack.
        QVERIFY2(elapsed < Scan::kAnswerTimeoutMs + 8 * Scan::kHostTimeoutMs + 2000,
                 QByteArray::number(elapsed));
        const RecordedRequest head = m_device.lastRequest();
        QCOMPARE(head.method, QByteArray("HEAD"));
        QCOMPARE(head.version, QByteArray("HTTP/1.0"));
        QCOMPARE(head.header("host"), QByteArray("127.0.0.5"));
        // Host is the one header sent; an added header would break this count.
        QCOMPARE(head.headers.size(), 1);
        scan.stop_scan();
        // Compared without a wait: stop_scan() has to emit finish before it returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!scan.is_running());
    }

    void streamingHostIsJudgedOnWhatFits()
    {
        // Hosts that answer and never close: judged once the probe's buffer is full, well
        // before the answer bound, whatever they would have sent.
        const TestCert cert = CertFactory::makeSelfSigned();
        // Four chunks of 4096 bytes offer 16384 bytes of body.
        const QList<QByteArray> chunks(4, QByteArray(4096, 'x'));
        TestReply listed = TestReply::multipart(chunks, 5, true);
        TestReply other = listed;
        // The second reply differs from the first only in its status, so the status alone decides
        // which of the two hosts is listed.
        other.status = 404;
        TestHttpServer streaming;
        streaming.setDefaultReply(listed);
        streaming.setTlsCertificate(cert);
        QVERIFY(streaming.listen(QHostAddress(QStringLiteral("127.0.1.7")), 443, true));
        TestHttpServer refusing;
        refusing.setDefaultReply(other);
        refusing.setTlsCertificate(cert);
        QVERIFY(refusing.listen(QHostAddress(QStringLiteral("127.0.1.9")), 443, true));

        Scan scan(QStringLiteral("127.0.1.200"), nullptr);
        QSignalSpy found(&scan, &Scan::emit_ip);
        // Once the sweep stands at .10 it has left both .7 and .9, so a count of one find is final
        // for the two of them.
        QTRY_COMPARE_WITH_TIMEOUT(scan.current_host(), QStringLiteral("127.0.1.10"), kWaitMs);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("127.0.1.7"));
        for (const char *host : {"127.0.1.7", "127.0.1.9"})
            QVERIFY(!connection_test::logged(
                QStringLiteral("Scanner :: no answer after the connection, host given up + ") +
                QLatin1String(host)));
        scan.stop_scan();
    }

    void addressWithoutNetworkEndsAtOnce()
    {
        Scan scan(QStringLiteral("nodots"), nullptr);
        QSignalSpy finished(&scan, &Scan::finish);
        // An address without a dot gives no network to sweep, yet finish must still come, or
        // whoever waits for it would wait for ever.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    }

    void panelListsOpensAndStops()
    {
        ScanWidget panel;
        panel.interfaces()->addItem(QStringLiteral("lo - 127.0.0.1"), QStringLiteral("127.0.0.1"));
        // Real interfaces of the machine may already be in the list, so the loopback entry is
        // picked as the last one.
        panel.interfaces()->setCurrentIndex(panel.interfaces()->count() - 1);
        QSignalSpy chosen(&panel, &ScanPanel::emit_ip);
        panel.scan_button()->click();
        QVERIFY(!panel.scan_button()->isEnabled());
        QVERIFY(!panel.busy_bar()->isHidden());
        Scan *first = panel.current_scan();
        panel.scan_button()->click(); // running: nothing happens
        QCOMPARE(panel.current_scan(), first);
        QTRY_COMPARE_WITH_TIMEOUT(panel.table()->rowCount(), 1, kWaitMs);
        QCOMPARE(panel.table()->item(0, 0)->text(), QStringLiteral("127.0.0.5"));
        QCOMPARE(panel.table()->item(0, 1)->text(), QStringLiteral("443"));
        QVERIFY(!(panel.table()->item(0, 0)->flags() & Qt::ItemIsEditable));
        emit panel.table()->cellDoubleClicked(0, 0);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("127.0.0.5"));
        QCOMPARE(chosen.at(0).at(1).toString(), QStringLiteral("443"));
        // The pointer turns null when the scan is destroyed, which is how the wait below sees that
        // closing the panel also disposed of the running scan.
        QPointer<Scan> running(panel.current_scan());
        panel.close();
        QCOMPARE(chosen.size(), 2);
        // Closing emits the same signal as choosing a row, but with an empty address, so a
        // receiver must tell the two apart by that.
        QVERIFY(chosen.at(1).at(0).toString().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(running.isNull(), kWaitMs);
        QVERIFY(connection_test::logged(QStringLiteral("[Info] Network Scanner View :: insert 127.0.0.5")));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ScannerTest>(argc, argv);
}

#include "tst_scanner.moc"
