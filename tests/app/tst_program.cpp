// The program itself: started in a folder with an external configuration, it brings itself up
// in order and logs what it read.
#include "tests/app/external_configuration_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ProgramTest : public QObject
{
    Q_OBJECT

private:
    // Runs the program until its first window is up, then stops it; returns its log file.
    QByteArray runUntilWindow(const QString &work, const QString &home)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.start(qEnvironmentVariable("KESTROVA_PROGRAM"),
                      {QStringLiteral("--disable_autoupdate")});
        if (!program.waitForStarted(10000))
            return {};
        const QString log = home + QStringLiteral("/.Kestrova/ztlogfile.log");
        QByteArray content;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
            if (content.contains("[INFO] Application :: new window :: show"))
                break;
            program.waitForFinished(100);
        }
        program.kill();
        program.waitForFinished(10000);
        return content;
    }

private slots:
    void startsInOrderAndReadsTheConfiguration()
    {
        QTemporaryDir work;
        QTemporaryDir home;
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("external")));
        QVERIFY(write_configuration(
            work.path() + QStringLiteral("/external/ztconfiguration.bin"),
            "{\"ztserverlist\":[{\"name\":\"Site A\",\"address\":\"10.0.0.8\",\"port\":\"443\"}]}"));
        const QByteArray log = runUntilWindow(work.path(), home.path());
        const QList<QByteArray> order = {
            "\"[INFO] Application :: START KESTROVA 3.4.5\"",
            "\"[INFO] Application :: is standalone  1\"",
            "\"[INFO] MAIN :: crashpad started\"",
            "\"[INFO] MAIN :: renderer :: ",
            "\"[INFO] External Configuration :: search and get configuration file\"",
            "10.0.0.8",
            "\"[INFO] Application :: new window :: 1\"",
        };
        qsizetype at = 0;
        for (const QByteArray &line : order) {
            const qsizetype found = log.indexOf(line, at);
            QVERIFY2(found >= 0, (line + "\n---\n" + log).constData());
            at = found;
        }
        QVERIFY(QDir(home.path() + QStringLiteral("/.Kestrova/crash_reports/reports")).exists());
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
