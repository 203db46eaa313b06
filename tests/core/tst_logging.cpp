// The log line form, what reaches the file, and the reset past the size limit.
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class LoggingTest : public QObject
{
    Q_OBJECT

private:
    QString m_path;
    qint64 size() const { return QFileInfo(m_path).size(); }
    QByteArray lastLine() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines.isEmpty() ? QByteArray() : lines.last();
    }

    static void verifyChildDescriptors()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
        QVERIFY(child.waitForFinished(10000));
        const QString descriptors = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(!descriptors.trimmed().isEmpty(), "no descriptor listed");
        QVERIFY2(!descriptors.contains(QStringLiteral("ztlogfile.log")), qPrintable(descriptors));
    }

    static constexpr qint64 kStartBytes = kLogFileResetBytes - 3000;

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        QDir().mkpath(Http_singleton::instance()->get_user_folder());
        m_path = log_file_path();
        QCOMPARE(m_path, QDir::homePath() + QStringLiteral("/.Kestrova/ztlogfile.log"));
        // An existing file counts from its size: it starts close to the limit.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(kStartBytes - 1, 'x') + '\n') == kStartBytes);
        file.close();
        Http_singleton::instance()->set_log_level(1);
        install_message_handler();
    }

    void writesEachTypeInItsForm_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // after the time stamp; empty: not in the file
        QTest::newRow("debug") << int(QtDebugMsg) << "plain" << "{Debug} plain";
        QTest::newRow("info") << int(QtInfoMsg) << "told" << "told";
        QTest::newRow("critical") << int(QtCriticalMsg) << "bad" << "{Critical} bad";
        QTest::newRow("warning stays out") << int(QtWarningMsg) << "careful" << "";
    }

    void writesEachTypeInItsForm()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const qint64 before = size();
        message_handler(QtMsgType(type), QMessageLogContext(), text);
        if (expected.isEmpty()) {
            QCOMPARE(size(), before);
            return;
        }
        static const QRegularExpression stamp(
            QStringLiteral("^\\[\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] (.*)$"));
        const auto match = stamp.match(QString::fromUtf8(lastLine()));
        QVERIFY2(match.hasMatch(), lastLine().constData());
        QCOMPARE(match.captured(1), expected);
    }

    void debugLogQuotesAndEscapes()
    {
        debug_log(QStringLiteral("[INFO] MAIN :: say \"hi\" \\ there"));
        QVERIFY(lastLine().endsWith("{Debug} \"[INFO] MAIN :: say \\\"hi\\\" \\\\ there\""));
        debug_log(static_cast<const char *>(nullptr));
        QVERIFY(lastLine().endsWith("{Debug} \"\""));
    }

    void levelZeroSilencesDebugLogOnly()
    {
        Http_singleton::instance()->set_log_level(0);
        const qint64 before = size();
        debug_log("[INFO] TEST :: hidden");
        QCOMPARE(size(), before);
        qCritical("still here");
        Http_singleton::instance()->set_log_level(1);
        QVERIFY(lastLine().endsWith("{Critical} still here"));
    }

    // Every program a shortcut starts would otherwise hold the log open for its whole life.
    void startedProgramDoesNotInheritTheLog()
    {
        debug_log(QStringLiteral("opened before the child starts"));
        QVERIFY(size() > 0);
        verifyChildDescriptors();
    }

    void emptiesTheFileAfterTheCrossingLine()
    {
        // Write until the next line would cross; the line that crosses is written, then the
        // whole file is emptied and the next line starts it again.
        const QString text = QStringLiteral("a line of some length");
        const qint64 lineBytes = 26 + 8 + text.size() + 2 + 1; // stamp, tag, quotes, newline
        int guard = 0;
        while (size() + lineBytes <= kLogFileResetBytes && guard++ < 1000)
            debug_log(text);
        QVERIFY(size() > kLogFileResetBytes - lineBytes);
        QVERIFY(size() <= kLogFileResetBytes);
        debug_log(text);
        QCOMPARE(size(), qint64(0));
        debug_log(QStringLiteral("first again"));
        QCOMPARE(size(), lineBytes - text.size() + 11);
        QVERIFY(lastLine().endsWith("{Debug} \"first again\""));
        verifyChildDescriptors(); // the file opened again after the reset
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
