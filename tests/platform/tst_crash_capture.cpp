// A crashing process leaves its report where the crash-report feature looks for dumps.
#include "platform/crash_capture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The test program starts itself again with --crash-child, so the crash kills a separate process
// and this one can read the report left on disk.
class CrashCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void leavesAReportWhenTheProcessCrashes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("segfault") << "segv";
        QTest::newRow("abort") << "abort";
    }

    void leavesAReportWhenTheProcessCrashes()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString database = dir.path() + QStringLiteral("/crash_reports");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash-child"), database, kind});
        QVERIFY(child.waitForFinished(20000));
        // CrashExit means that a signal ended the child. Its ordinary exit codes, 3 for a failed
        // install and 4 for a store that did not crash, fail here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QStringList reports =
            QDir(database + QStringLiteral("/reports")).entryList({QStringLiteral("*.dmp")});
        // The directory is new for each row, so one crash must leave exactly one report.
        QCOMPARE(reports.size(), 1);
        QFile report(database + QStringLiteral("/reports/") + reports.first());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        const int signal_number = kind == QLatin1String("segv") ? SIGSEGV : SIGABRT;
        QVERIFY2(text.startsWith("Kestrova crash report\nsignal " + QByteArray::number(signal_number)
                                 + "\ntime "),
                 text.constData());
        QVERIFY(text.contains("\nbacktrace\n"));
        // The frames name this program.
        QVERIFY(text.contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8()));
    }

    void failsWhenTheDatabaseCannotBeMade()
    {
        QTemporaryDir dir;
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent of "db" is a regular file, so creating the directory fails even for a user
        // whom permission bits would not stop.
        QVERIFY(!platform::install_crash_capture(dir.path() + QStringLiteral("/file/db"), {}, {}));
    }
};

// A real invalid store; the undefined-behaviour sanitizer would stop the child first, before
// the signal the capture is tested with.
__attribute__((no_sanitize("undefined"))) void store_through_null()
{
    // volatile keeps the compiler from dropping the store.
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

int main(int argc, char **argv)
{
    // Checked before QtTest sees the arguments, which it would reject as unknown options. The
    // count of 4 is the program name, the flag, the database path and the kind.
    if (argc == 4 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        if (!platform::install_crash_capture(QString::fromLocal8Bit(argv[2]), {}, {}))
            return 3;
        if (qstrcmp(argv[3], "abort") == 0)
            std::abort();
        store_through_null();
        return 4;
    }
    QCoreApplication app(argc, argv);
    CrashCaptureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_capture.moc"
