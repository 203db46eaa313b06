// Analysis tools: the /proc parsers from fixture texts, live figures against /proc and ps, a busy
// thread's CPU share, the log file's path and size rules, and the bandwidth test against plain,
// TLS, error and stalled servers with the GUI thread kept free.
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "maintenance/analysetools.h"
#include "maintenance/processusage.h"
#include "maintenance/testbandwidth.h"
#include "platform/process_figures.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// Reads a log and cuts the "[date time] { analyse } " stamp off each line, so tests compare only
// the message. A file that can't be opened gives an empty list, the same as an empty log.
QStringList entries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    static const QRegularExpression line(
        QStringLiteral("^\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\{ analyse \\} (.*)$"));
    // Skipping empty parts drops the piece after the last newline, so the list size equals the
    // number of entries.
    for (const QString &text : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        // A line without the expected stamp is kept and marked instead of being dropped, so it
        // still counts in the size and shows up in a failed comparison.
        out << (match.hasMatch() ? match.captured(1) : QStringLiteral("BAD LINE: ") + text);
    }
    return out;
}

// Keeps the order of the log, so last() on the result is the newest entry with that start.
QStringList matching(const QStringList &lines, const QString &start)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(start))
            out << line;
    }
    return out;
}

// 256 * 1024 = 262144 bytes, the size the "DATA 262144 bytes" rows expect to find in the log.
QByteArray test_file() { return QByteArray(262144, 'b'); }

} // namespace

// The tests share one process, one home folder and the Http_singleton state. Tests that start a
// log each pass a host name of their own, and since the host decides the file name, their entries
// stay in separate files.
class AnalyseToolsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. It undoes the kiosk state
    // logPathRules changes, since that state decides where logs go, and makes sure the default log
    // folder exists.
    void init()
    {
        Http_singleton::instance()->set_kiosk(false);
        Http_singleton::instance()->set_user_path(QString());
        QDir().mkpath(QDir::homePath() + "/.Kestrova");
    }

    void parsesProcFiles_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<bool>("timesOk");
        QTest::addColumn<qint64>("user");
        QTest::addColumn<qint64>("kernel");
        // User and kernel time are the 14th and 15th fields, here 250 and 50 ticks. At 100 ticks a
        // second that is 2.5 s and 0.5 s, which in units of 100 ns gives 25000000 and 5000000.
        QTest::newRow("plain") << QByteArray("42 (Kestrova) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 "
                                             "0 0 20 0 8 0 100 0 0")
                               << true << qint64(25000000) << qint64(5000000);
        // The name holds blanks and a closing parenthesis, so fields can only be counted from the
        // last ")". Ticks 3 and 4 then give 300000 and 400000; counting blanks from the start
        // would pick other fields.
        QTest::newRow("name with blanks and parens")
            << QByteArray("7 (a (b) c) R 1 7 7 0 -1 0 0 0 0 0 3 4 0 0 20 0 1 0 5 0 0") << true
            << qint64(300000) << qint64(400000);
        // Ends before the time fields, so parsing must report failure. The two zeros are
        // placeholders that are not compared.
        QTest::newRow("truncated") << QByteArray("7 (x) R 1 2") << false << qint64(0) << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0);
    }
    void parsesProcFiles()
    {
        QFETCH(QByteArray, stat);
        QFETCH(bool, timesOk);
        QFETCH(qint64, user);
        QFETCH(qint64, kernel);
        qint64 u = 0;
        qint64 k = 0;
        QCOMPARE(platform::parse_process_times(stat, 100, &u, &k), timesOk);
        // The outputs are checked only after a successful parse; nothing is required of them after
        // a failure.
        if (timesOk) {
            QCOMPARE(u, user);
            QCOMPARE(k, kernel);
        }
    }

    void parsesMemoryTexts()
    {
        // 262144 kB * 1024 = 268435456 bytes. The lines around VmRSS show that the value is found
        // by its label, not by its position.
        QCOMPARE(platform::parse_resident_bytes("Name:\tx\nVmRSS:\t  262144 kB\nVmSwap: 0 kB\n"),
                 qint64(268435456));
        // A missing VmRSS line gives -1, which keeps "unknown" apart from a real figure of 0.
        QCOMPARE(platform::parse_resident_bytes("Name:\tx\n"), qint64(-1));
        qint64 total = 0;
        qint64 available = 0;
        QVERIFY(platform::parse_system_memory(
            "MemTotal:       16318460 kB\nMemFree:  1 kB\nMemAvailable:    8159230 kB\n", &total,
            &available));
        // The figures come back in bytes. The MemFree line of 1 kB sits between the two wanted
        // lines, so taking it for the available memory would fail the next check.
        QCOMPARE(total, qint64(16318460) * 1024);
        QCOMPARE(available, qint64(8159230) * 1024);
        // An old kernel without MemAvailable: the unknown-memory entry.
        QVERIFY(!platform::parse_system_memory("MemTotal: 100 kB\nMemFree: 50 kB\n", &total,
                                               &available));
    }

    void formatsTheEntries()
    {
        // 5000000 of 20000000 units is 25 % of one processor, and divided over four processors
        // 6.25 %.
        QCOMPARE(ProcessUsage::cpu_percent(5000000, 20000000, 4), 6.25);
        // An interval of zero or below gives 0 % instead of a division by zero or a negative
        // share.
        QCOMPARE(ProcessUsage::cpu_percent(5000000, 0, 4), 0.0);
        QCOMPARE(ProcessUsage::cpu_percent(5000000, -10, 4), 0.0);
        // Bytes are shown in units of 2^20: 268435456 becomes 256.00 and 3 << 30 becomes 3072.0.
        // The shifts need qint64 because both results are beyond a 32-bit int.
        QCOMPARE(ProcessUsage::usage_entry(268435456, qint64(3) << 30, qint64(8) << 30, 6.25),
                 QStringLiteral("[INFO] Process Usage :: Physical Memory [ USE 256.00 / AVAIL 3072.0 / "
                                "TOT 8192.0 Mb ] --- CPU [ 6.25000 % ]"));
        TestBandwidth::Result r;
        r.ok = true;
        r.sizeBytes = 262144;
        r.timeUs = 1050000;
        r.speedBytesPerSecond = 249660;
        // 249660 / 1024 is about 243.8 and is printed as 243, so the speed is cut off, not
        // rounded. The time of 1050000 microseconds is printed as 1.050000 seconds.
        QCOMPARE(TestBandwidth::bandwidth_entry(r),
                 QStringLiteral("[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 1.050000 sec / "
                                "SPEED 243 kbyte/sec. ]"));
        // With a speed of 0 both the number and its unit are left out, which leaves two blanks
        // before the bracket.
        r.timeUs = 2000000;
        r.speedBytesPerSecond = 0;
        QCOMPARE(TestBandwidth::bandwidth_entry(r),
                 QStringLiteral("[INFO] Bandwidth Usage [ DATA 262144 bytes / TIME 2.000000 sec / "
                                "SPEED  ]"));
    }

    void logPathRules()
    {
        Http_singleton *state = Http_singleton::instance();
        const QString userFolder = QDir::homePath() + "/.Kestrova/";
        // The dots are removed from the host to form the file name, for names as well as
        // addresses.
        QCOMPARE(AnalyseTools::log_path_for("192.168.1.20"), userFolder + "192168120.log");
        QCOMPARE(AnalyseTools::log_path_for("cam.site.test"), userFolder + "camsitetest.log");
        // Kiosk mode alone does not move the log; a user path must be set too, as the next two
        // steps show.
        state->set_kiosk(true);
        QCOMPARE(AnalyseTools::log_path_for("10.0.0.1"), userFolder + "10001.log");
        state->set_user_path("/srv/kiosk");
        QCOMPARE(AnalyseTools::log_path_for("10.0.0.1"), QStringLiteral("/srv/kiosk/10001.log"));
        // The user path is still set here, so this shows that it is ignored once kiosk mode is
        // off.
        state->set_kiosk(false);
        QCOMPARE(AnalyseTools::log_path_for("10.0.0.1"), userFolder + "10001.log");
    }

    void writesTheStartEntriesAndTruncates()
    {
        AnalyseTools tools;
        tools.write_log("dropped"); // no path yet
        const QString path = tools.start("10.1.2.3");
        QCOMPARE(tools.get_log_path(), path);
        QCOMPARE(tools.log_path(), path);
        QStringList lines = entries(path);
        // The exact count also proves that the entry written before start() was not kept and added
        // later.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QStringLiteral("[INFO] Analyse tools :: START "));
        QCOMPARE(lines.at(1), QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
        QVERIFY(lines.at(2).startsWith("[INFO] Analyse tools :: product        "));
        QCOMPARE(lines.at(7), QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));

        // Just below the limit: an entry that stays at or below it is kept, one above empties it.
        const qint64 limit = 15000000;
        const QString probe = QStringLiteral("x");
        // The stamp has a fixed width, so any date gives the right length: this sample is 40
        // bytes, the same as the entry write_log makes from the probe.
        const qint64 entrySize =
            QStringLiteral("[01/01/2024 00:00:00.000] { analyse } x\n").toUtf8().size();
        QFile file(path);
        // The file is grown to 14999960 bytes, so the first 40-byte entry ends exactly at 15000000
        // and stays. The second would pass the limit and leaves the file at size 0, so that entry
        // is not kept either.
        QVERIFY(file.resize(limit - entrySize));
        tools.write_log(probe);
        QCOMPARE(QFileInfo(path).size(), limit);
        tools.write_log(probe);
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void liveFiguresAgreeWithProc()
    {
        AnalyseTools tools;
        const QString path = tools.start("live.host");
        ProcessUsage usage(&tools);
        usage.log_usage();
        const QStringList lines = matching(entries(path), "[INFO] Process Usage :: Physical Memory");
        QCOMPARE(lines.size(), 1);
        // Captures used, available and total memory, then the CPU share. The fixed number of
        // decimals is part of the check.
        static const QRegularExpression numbers(QStringLiteral(
            "USE (\\d+\\.\\d\\d) / AVAIL (\\d+\\.\\d) / TOT (\\d+\\.\\d) Mb \\] --- CPU \\[ (\\d+\\.\\d{5}) % \\]$"));
        const QRegularExpressionMatch m = numbers.match(lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
        // ps and /proc read by the test itself.
        QProcess ps;
        // "rss=" asks ps for the resident size without a header line. The figure is in KiB, hence
        // the division by 1024 below.
        ps.start("ps", {"-o", "rss=", "-p", QString::number(QCoreApplication::applicationPid())});
        QVERIFY(ps.waitForFinished(5000));
        const double psMib = ps.readAllStandardOutput().trimmed().toDouble() / 1024.0;
        // The two readings are taken at different moments and resident memory moves in between, so
        // 16 MiB of difference is allowed.
        QVERIFY2(qAbs(m.captured(1).toDouble() - psMib) < 16.0,
                 qPrintable(m.captured(1) + " vs " + QString::number(psMib)));
        QFile meminfo("/proc/meminfo");
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        const QByteArray text = meminfo.readAll();
        const qsizetype at = text.indexOf("MemTotal:");
        // Skips the nine characters of "MemTotal:", takes the rest of that line, and keeps the
        // number in front of "kB".
        const qint64 totalKib = text.mid(at + 9, text.indexOf('\n', at) - at - 9).trimmed().split(' ').value(0).toLongLong();
        // The total is logged in whole MiB, cut off: 16318460 kB would be 15935.0, where rounding
        // would give 15936.0.
        QCOMPARE(m.captured(3).toDouble(), double(totalKib >> 10));
        QVERIFY(m.captured(2).toDouble() <= m.captured(3).toDouble());
    }

    // Compares two usage entries around one second of full load on one thread. The share in the
    // second entry covers the time since the first, so the call before the spinner starts must
    // stay.
    void busyThreadGivesACpuShareInBand()
    {
        AnalyseTools tools;
        const QString path = tools.start("busy.host");
        ProcessUsage usage(&tools);
        usage.log_usage(); // a fresh interval starts here
        std::atomic<bool> stop{false};
        QThread *spinner = QThread::create([&stop] {
            // volatile keeps the additions as real work the compiler may not remove.
            volatile quint64 x = 0;
            while (!stop.load())
                x = x + 1;
        });
        spinner->start();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(1000);
        stop.store(true);
        // The thread reads `stop` by reference, so it must have ended before this function
        // returns, and before its QThread object is deleted.
        spinner->wait();
        delete spinner;
        usage.log_usage();
        const QStringList lines = matching(entries(path), "[INFO] Process Usage :: Physical Memory");
        QCOMPARE(lines.size(), 2);
        const double cpu = lines.last().section("CPU [ ", 1).section(' ', 0, 0).toDouble();
        // One busy thread of N processors: about 100/N %; the machine is shared, so a wide band.
        const double one = 100.0 / platform::processor_count();
        // With eight processors one busy thread is 12.5 %, so anything between 3.125 % and 31.25 %
        // passes.
        QVERIFY2(cpu > one * 0.25 && cpu < one * 2.5, qPrintable(QString::number(cpu)));
    }

    // `entry` says whether a result line is expected in the log, and `data` how that line reports
    // the size.
    void bandwidthTest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("entry");
        QTest::addColumn<QString>("data");
        QTest::newRow("plain") << "plain" << true << "DATA 262144 bytes";
        QTest::newRow("tls") << "tls" << true << "DATA 262144 bytes";
        // An error page still counts as a completed transfer: the body "not found" is 9 bytes
        // long.
        QTest::newRow("error page") << "404" << true << "DATA 9 bytes";
        QTest::newRow("self-signed") << "selfsigned" << false << "";
        QTest::newRow("refused") << "refused" << false << "";
    }
    void bandwidthTest()
    {
        QFETCH(QString, kind);
        QFETCH(bool, entry);
        QFETCH(QString, data);
        // The new CA replaces the built-in one, so the "tls" server, signed by it, is accepted,
        // while the self-signed certificate has no link to it and is refused.
        const TestCert ca = CertFactory::makeCa("Bandwidth CA");
        builtin_ca::set_test_override(ca.certPem);
        TestHttpServer server;
        if (kind == QLatin1String("tls"))
            server.setTlsCertificate(CertFactory::makeServer(ca));
        else if (kind == QLatin1String("selfsigned"))
            server.setTlsCertificate(CertFactory::makeSelfSigned());
        QVERIFY(server.listen(kind == QLatin1String("tls") || kind == QLatin1String("selfsigned")));
        server.route("/lib/256k.bytes", kind == QLatin1String("404")
                                            ? TestReply::error(404, "not found")
                                            : TestReply::text(test_file(), 200,
                                                              "application/octet-stream"));
        // The address is read before the server closes, so the "refused" row still has a valid
        // URL, with nothing listening behind it.
        QString base = server.baseUrl();
        if (kind == QLatin1String("refused")) {
            server.close();
        }
        // Every row logs under the same host, so the old file is removed to make the counts below
        // cover this row alone.
        QFile::remove(AnalyseTools::log_path_for("127.0.0.1"));
        AnalyseTools tools;
        const QString path = tools.start("127.0.0.1");
        tools.set_bandwidth_url(base);
        TestBandwidth *tester = tools.test_bandwidth();
        QVERIFY(tester);
        QSignalSpy finished(tester, &TestBandwidth::testFinished);
        // Calls the timer's slot directly, so the test need not wait for the real period.
        tools.bandwidth_timer_finished();
        QVERIFY(tester->is_busy());
        tools.bandwidth_timer_finished(); // refused while busy
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(!tester->is_busy());
        const QStringList lines = matching(entries(path), "[INFO] Bandwidth Usage");
        QCOMPARE(lines.size(), entry ? 1 : 0);
        if (entry) {
            QVERIFY2(lines.first().startsWith("[INFO] Bandwidth Usage [ " + data + " / TIME 0."),
                     qPrintable(lines.first()));
        }
        // One line for two calls shows that the second call, made while busy, started no test of
        // its own.
        QVERIFY(matching(entries(path), "[INFO] Analyse tools :: BANDWITH TEST ON URL " + base).size() == 1);
        // With the self-signed certificate the TLS handshake fails before any HTTP request is
        // sent, so the server counts none.
        if (kind != QLatin1String("refused"))
            QCOMPARE(server.requestCount("/lib/256k.bytes"), kind == QLatin1String("selfsigned") ? 0 : 1);
        builtin_ca::set_test_override(QByteArray());
    }

    void stalledDeviceNeverHoldsTheGui()
    {
        TestHttpServer server;
        QVERIFY(server.listen(false));
        server.route("/lib/256k.bytes", TestReply::stall(test_file(), 1000));
        // Created on the heap because the test deletes it in the middle of the transfer.
        auto *tools = new AnalyseTools();
        tools->start("stalled");
        tools->set_bandwidth_url(server.baseUrl());
        // An event-loop probe: a 10 ms timer keeps ticking while the transfer hangs.
        int ticks = 0;
        qint64 longestGapMs = 0;
        QElapsedTimer gap;
        gap.start();
        // Declared after the variables its slot captures by reference, so it is destroyed before
        // them.
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            // restart() returns the time since the last tick, so the largest value is the longest
            // time the event loop was held up.
            longestGapMs = std::max(longestGapMs, gap.restart());
            ++ticks;
        });
        probe.start(10);
        tools->bandwidth_timer_finished();
        QVERIFY(server.waitForRequests(1, 5000));
        QTest::qWait(500);
        // About 50 ticks fit into 500 ms; asking for more than 10 leaves room for a loaded
        // machine.
        QVERIFY(ticks > 10);
        QVERIFY2(longestGapMs < 300, qPrintable(QString::number(longestGapMs)));
        // Deleting the tools mid-transfer stops it promptly.
        QElapsedTimer clock;
        clock.start();
        // The path must be fetched before the object is deleted, as the log is read afterwards.
        const QString path = tools->get_log_path();
        delete tools;
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Deletion writes the stop entry last, and the broken-off transfer leaves no result line.
        QCOMPARE(entries(path).last(), QStringLiteral("[INFO] Analyse tools :: stop"));
        QVERIFY(matching(entries(path), "[INFO] Bandwidth Usage").isEmpty());
    }

    void stalledTestEndsAtItsLimit()
    {
        TestHttpServer server;
        QVERIFY(server.listen(false));
        server.route("/lib/256k.bytes", TestReply::stall(test_file(), 1000));
        AnalyseTools tools;
        const QString path = tools.start("limit");
        tools.set_bandwidth_url(server.baseUrl());
        TestBandwidth *tester = tools.test_bandwidth();
        // Two limits of 1000 and 1500 ms. The elapsed time must reach 1400 ms, so it is the second
        // that ends this stalled transfer; the 100 ms of slack allow for timers that fire early.
        tester->set_limits_ms(1000, 1500);
        QSignalSpy finished(tester, &TestBandwidth::testFinished);
        QElapsedTimer clock;
        clock.start();
        tools.bandwidth_timer_finished();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        // The signal's first argument is false for a test that ended without a result.
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!tester->is_busy());
        QVERIFY(matching(entries(path), "[INFO] Bandwidth Usage").isEmpty());
        // The next period may test again.
        tools.bandwidth_timer_finished();
        QVERIFY(tester->is_busy());
    }

    // Without a bandwidth URL the slot returns without starting a transfer, so the tester is never
    // busy.
    void emptyUrlRunsNothing()
    {
        AnalyseTools tools;
        tools.start("none");
        auto *tester = tools.test_bandwidth();
        tools.bandwidth_timer_finished();
        QVERIFY(!tester->is_busy());
    }

    void timersRunUntilTheToolsGo()
    {
        auto *tools = new AnalyseTools();
        const QString path = tools->start("timers");
        tools->start_process_timer();
        tools->start_bandwidth_timer();
        QTRY_VERIFY_WITH_TIMEOUT(
            !matching(entries(path), "[INFO] Process Usage :: Physical Memory").isEmpty(), 5000);
        delete tools;
        // Counted after the deletion, so entries written up to that point are included. The event
        // loop then runs for 2.5 s, in which a surviving timer could still add one.
        const int count = matching(entries(path), "[INFO] Process Usage").size();
        QTest::qWait(2500);
        QCOMPARE(matching(entries(path), "[INFO] Process Usage").size(), count);
    }
};

// The home folder is replaced before the application object and the tests exist, because log paths
// are built from QDir::homePath().
int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    QCoreApplication app(argc, argv);
    AnalyseToolsTest suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_analysetools.moc"
