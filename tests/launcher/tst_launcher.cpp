// The launcher starts bin/Kestrova from bin, waits for it, and always returns 0.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class LauncherTest : public QObject
{
    Q_OBJECT

private:
    QString launcher() const { return qEnvironmentVariable("KESTROVA_LAUNCHER"); }

    // Runs the launcher in `folder` and returns its exit code; stdout goes to `output`.
    int run(const QString &folder, const QStringList &arguments, QByteArray *output)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(launcher(), arguments);
        if (!process.waitForFinished(20000))
            return -100;
        *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -200;
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(launcher()), qPrintable(launcher())); }

    void startsTheProgramInBinAndReturnsZero()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
        const QString program = dir.path() + QStringLiteral("/bin/Kestrova");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Records where it ran and what it was given, takes a moment, then fails on purpose.
        script.write("#!/bin/sh\npwd > ran.txt\necho \"args:$#\" >> ran.txt\nsleep 0.3\n"
                     "echo done >> ran.txt\nexit 7\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QByteArray output;
        QCOMPARE(run(dir.path(), {QStringLiteral("--ignored"), QStringLiteral("x")}, &output), 0);
        QCOMPARE(output, QByteArray());
        QFile ran(dir.path() + QStringLiteral("/bin/ran.txt"));
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // "done" shows the launcher waited for the child to end.
        QCOMPARE(QString::fromUtf8(ran.readAll()),
                 QDir(dir.path() + QStringLiteral("/bin")).canonicalPath()
                     + QStringLiteral("\nargs:0\ndone\n"));
    }

    void reportsAMissingProgram()
    {
        QTemporaryDir dir;
        QByteArray output;
        QCOMPARE(run(dir.path(), {}, &output), 0);
        QCOMPARE(output, QByteArray("CreateProcess failed (2).\n"));
    }
};

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
