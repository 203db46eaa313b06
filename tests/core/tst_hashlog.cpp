#include "core/buildsettings.h"
#include "core/encrypt.h"
#include "core/hash_log_lock.h"
#include "core/jsonparser.h"
#include "tests/core/tst_json_log.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using json_test::take_lines;

namespace {

constexpr int kChildEntries = 1000;

DownloadFileRecord record_for(const QString &archive, const QString &day, const QString &local,
                              const QString &name = QStringLiteral("cam1.ztvideo"))
{
    DownloadFileRecord record;
    record.set_file_name(name);
    record.set_archive_path(archive);
    record.set_date_folder(day);
    record.set_time_folder(QStringLiteral("t1"));
    record.set_register_path(local);
    record.set_sha256(QStringLiteral("9f86d081884c7d65"));
    return record;
}

QString log_path_of(const QString &archive, const QString &day)
{
    return archive + QLatin1Char('/') + day + QStringLiteral("/hash.json");
}

QString lock_path_of(const QString &log_path)
{
    return hash_lock_folder() + QLatin1Char('/') + hash_lock_file_name(log_path);
}

QJsonArray read_log(const QString &path)
{
    const std::string plain = Encrypt().decrypt_file(path.toLocal8Bit().constData());
    return QJsonDocument::fromJson(QByteArray(plain.data(), qsizetype(plain.size()))).array();
}

QStringList absolute_paths(const QJsonArray &entries)
{
    QStringList paths;
    for (const QJsonValue &entry : entries)
        paths << entry.toObject().value(QLatin1String("absolutepath")).toString();
    return paths;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Child: logs count entries of its own into the day folder "day1" of archive.
int child_log(const QString &archive, int count, const QString &tag)
{
    const JSONparser parser;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const QString local = QStringLiteral("%1/day1/%2/%3.ztvideo").arg(archive, tag).arg(i);
        if (!parser.log_file_hash(record_for(archive, QStringLiteral("day1"), local)))
            ++failures;
        // Download rows log one finished file at a time: leave a gap that the other writer's
        // 100 ms polls can find even on a busy machine.
        QThread::msleep(10);
    }
    return failures == 0 ? 0 : 1;
}

// Child: holds the lock of log_path, keeping it fresh so it never looks left behind, until
// killed (or 60 s at most).
int child_hold(const QString &log_path)
{
    const QString lock_path = lock_path_of(log_path);
    QLockFile lock(lock_path);
    if (!lock.tryLock(0))
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    const QByteArray native = QFile::encodeName(lock_path);
    for (int i = 0; i < 300; ++i) {
        ::utime(native.constData(), nullptr);
        QThread::msleep(200);
    }
    return 0;
}

// Child: takes the lock of log_path and ends without releasing it.
int child_abandon(const QString &log_path)
{
    QLockFile *lock = new QLockFile(lock_path_of(log_path));
    if (!lock->tryLock(0))
        return 2;
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

class TestHashLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writtenLogDecryptsWithOpenssl();
    void firstEntryCreatesDayFolder();
    void failsWhenDayFolderCannotBeMade();
    void pathIsRelativeToDayFolder_data();
    void pathIsRelativeToDayFolder();
    void sameAbsolutePathTwiceLeavesOneEntryAtEnd();
    void unreadableLogIsMovedAside_data();
    void unreadableLogIsMovedAside();
    void lockFileNameDependsOnlyOnLogPath();
    void lockFolderIsPrivateToUser();
    void refusesLinkedLockFolder();
    void twoProcessesKeepAllEntries();
    void givesUpWhenAnotherProcessHoldsLock();
    void takesOverLockLeftByEndedProcess();

private:
    QString archive(const QString &name) const { return m_dir.filePath(name); }
    std::unique_ptr<QProcess> start_child(const QStringList &arguments) const;

    QTemporaryDir m_dir;
};

void TestHashLog::initTestCase()
{
    kestrova_test::isolate_home();
    json_test::start_capture();
    QVERIFY(m_dir.isValid());
}

void TestHashLog::init()
{
    take_lines();
}

std::unique_ptr<QProcess> TestHashLog::start_child(const QStringList &arguments) const
{
    auto child = std::make_unique<QProcess>();
    child->setProgram(QCoreApplication::applicationFilePath());
    child->setArguments(arguments);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start();
    if (!child->waitForStarted(10000))
        return nullptr;
    return child;
}

void TestHashLog::writtenLogDecryptsWithOpenssl()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");

    const QString base = archive(QStringLiteral("openssl"));
    const QString local = base + QStringLiteral("/day1/t1/cam1.ztvideo");
    QVERIFY(JSONparser().log_file_hash(record_for(base, QStringLiteral("day1"), local)));

    QProcess peer;
    peer.start(openssl, {QStringLiteral("enc"), QStringLiteral("-d"),
                         QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                         QString::fromLatin1(buildsettings::encrypt_key_text().left(32).toHex()),
                         QStringLiteral("-iv"),
                         QString::fromLatin1(buildsettings::encrypt_iv_text().left(16).toHex()),
                         QStringLiteral("-in"), log_path_of(base, QStringLiteral("day1"))});
    QVERIFY(peer.waitForFinished(30000));
    QCOMPARE(peer.exitCode(), 0);
    QCOMPARE(peer.readAllStandardOutput(),
             QByteArray(R"([{"absolutepath":")" + local.toUtf8() +
                        R"(","date":"day1","file":"cam1.ztvideo","path":"t1/cam1.ztvideo",)"
                        R"("sha256":"9f86d081884c7d65","time":"t1"}])"));
}

void TestHashLog::firstEntryCreatesDayFolder()
{
    const QString base = archive(QStringLiteral("fresh/deeper"));
    QVERIFY(!QFileInfo::exists(base));
    QVERIFY(JSONparser().log_file_hash(
        record_for(base, QStringLiteral("2024-05-01"), base + "/2024-05-01/a.ztvideo")));
    QCOMPARE(absolute_paths(read_log(log_path_of(base, QStringLiteral("2024-05-01")))),
             QStringList{base + "/2024-05-01/a.ztvideo"});
    QCOMPARE(take_lines(), QStringList());
}

void TestHashLog::failsWhenDayFolderCannotBeMade()
{
    const QString blocker = archive(QStringLiteral("plain-file"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(!JSONparser().log_file_hash(record_for(blocker, "day1", blocker + "/day1/a")));
    QCOMPARE(take_lines(),
             QStringList{QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot create "
                                        "directory: ") +
                         blocker + "/day1"});
}

void TestHashLog::pathIsRelativeToDayFolder_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("path");
    QTest::newRow("inside") << QStringLiteral("C:/dl")
                            << QStringLiteral("C:/dl/day1/t1/cam1.ztvideo")
                            << QStringLiteral("t1/cam1.ztvideo");
    QTest::newRow("outside") << QStringLiteral("C:/dl") << QStringLiteral("D:/other/cam1.ztvideo")
                             << QStringLiteral("D:/other/cam1.ztvideo");
    QTest::newRow("prefix not at start")
        << QStringLiteral("C:/dl") << QStringLiteral("/mnt/C:/dl/day1/cam1.ztvideo")
        << QStringLiteral("/mnt/C:/dl/day1/cam1.ztvideo");
    QTest::newRow("day folder name only")
        << QStringLiteral("C:/dl") << QStringLiteral("C:/dl/day10/x.ztvideo")
        << QStringLiteral("C:/dl/day10/x.ztvideo");
}

void TestHashLog::pathIsRelativeToDayFolder()
{
    QFETCH(QString, archive);
    QFETCH(QString, local);
    QFETCH(QString, path);
    // The archive folder is taken relative to the test folder so that the log lands there.
    const QString base =
        m_dir.filePath(QStringLiteral("rel-%1").arg(QTest::currentDataTag())).replace(' ', '_') +
        QLatin1Char('/') + archive;
    const QString local_path = local.startsWith(archive) ? base + local.mid(archive.size()) : local;
    const QString expected = path.startsWith(archive) ? base + path.mid(archive.size()) : path;
    QVERIFY(JSONparser().log_file_hash(record_for(base, QStringLiteral("day1"), local_path)));
    const QJsonArray entries = read_log(log_path_of(base, QStringLiteral("day1")));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value("path").toString(), expected);
    QCOMPARE(entries.at(0).toObject().value("absolutepath").toString(), local_path);
}

void TestHashLog::sameAbsolutePathTwiceLeavesOneEntryAtEnd()
{
    const QString base = archive(QStringLiteral("twice"));
    const QString day = base + QStringLiteral("/day1/");
    const JSONparser parser;
    QVERIFY(parser.log_file_hash(record_for(base, "day1", day + "a.ztvideo", "first")));
    QVERIFY(parser.log_file_hash(record_for(base, "day1", day + "b.ztvideo")));
    QVERIFY(parser.log_file_hash(record_for(base, "day1", day + "A.ztvideo")));
    take_lines();
    QVERIFY(parser.log_file_hash(record_for(base, "day1", day + "a.ztvideo", "again")));

    const QJsonArray entries = read_log(log_path_of(base, "day1"));
    QCOMPARE(absolute_paths(entries),
             (QStringList{day + "b.ztvideo", day + "A.ztvideo", day + "a.ztvideo"}));
    QCOMPARE(entries.last().toObject().value("file").toString(), QStringLiteral("again"));
    QCOMPARE(take_lines(), QStringList{QStringLiteral("[INFO] JSONparser :: log file hash :: "
                                                      "already contain file ") +
                                       day + QStringLiteral("a.ztvideo — remove it")});
}

void TestHashLog::unreadableLogIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("not encrypted") << QByteArray("garbage") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("object") << QByteArray("{}") << true;
    QTest::newRow("not json") << QByteArray("[{\"file\":") << true;
}

void TestHashLog::unreadableLogIsMovedAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, encrypt);
    const QString base =
        archive(QStringLiteral("aside-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const QString log_path = log_path_of(base, "day1");
    QVERIFY(QDir().mkpath(base + "/day1"));
    if (encrypt) {
        QCOMPARE(Encrypt().encrypt_to_file(std::string(content.constData(), size_t(content.size())),
                                           log_path.toLocal8Bit().constData()),
                 1);
    } else {
        QFile file(log_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray original = file_bytes(log_path);
    take_lines();

    QVERIFY(JSONparser().log_file_hash(record_for(base, "day1", base + "/day1/new.ztvideo")));
    QCOMPARE(absolute_paths(read_log(log_path)), QStringList{base + "/day1/new.ztvideo"});

    const QStringList aside = QDir(base + "/day1").entryList({"hash.json.unreadable-*"});
    QCOMPARE(aside.size(), 1);
    const QString kept = base + "/day1/" + aside.first();
    QCOMPARE(file_bytes(kept), original);
    const QStringList warnings =
        json_test::lines_starting(take_lines(), QStringLiteral("[WARN] JSONparser"));
    QCOMPARE(warnings, QStringList{QStringLiteral("[WARN] JSONparser :: log file hash :: "
                                                  "unreadable log moved aside: ") +
                                   log_path + " -> " + kept});
}

void TestHashLog::lockFileNameDependsOnlyOnLogPath()
{
    const QString name = hash_lock_file_name(QStringLiteral("/dl/day1/hash.json"));
    QCOMPARE(name.size(), 26);
    QVERIFY(
        QRegularExpression(QStringLiteral("^hash_[0-9a-f]{16}\\.lock$")).match(name).hasMatch());
    QCOMPARE(hash_lock_file_name(QStringLiteral("/dl/day1/hash.json")), name);
    QVERIFY(hash_lock_file_name(QStringLiteral("/dl//day1/hash.json")) != name);
    const QByteArray sha1 =
        QCryptographicHash::hash("/dl/day1/hash.json", QCryptographicHash::Sha1).toHex();
    QCOMPARE(name, QStringLiteral("hash_") + QString::fromLatin1(sha1.left(16)) + ".lock");
}

void TestHashLog::lockFolderIsPrivateToUser()
{
    const QString expected =
        QDir::tempPath() + QStringLiteral("/ztlocks-") + QString::number(::getuid());
    QDir(expected).removeRecursively();
    QCOMPARE(hash_lock_folder(), expected);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(expected).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // A folder left open to others is closed again.
    QCOMPARE(::chmod(QFile::encodeName(expected).constData(), 0777), 0);
    QCOMPARE(hash_lock_folder(), expected);
    QCOMPARE(::stat(QFile::encodeName(expected).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

void TestHashLog::refusesLinkedLockFolder()
{
    const QString folder =
        QDir::tempPath() + QStringLiteral("/ztlocks-") + QString::number(::getuid());
    QDir(folder).removeRecursively();
    const QString elsewhere = m_dir.filePath(QStringLiteral("planted"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, folder));

    const QString base = archive(QStringLiteral("linked"));
    QElapsedTimer timer;
    timer.start();
    const bool written = JSONparser().log_file_hash(record_for(base, "day1", base + "/day1/a"));
    const qint64 elapsed = timer.elapsed();
    QFile::remove(folder);
    QVERIFY(!written);
    QVERIFY(elapsed < 5000);
    QVERIFY(QDir(elsewhere).isEmpty());
    QVERIFY(!QFileInfo::exists(log_path_of(base, "day1")));
    QCOMPARE(json_test::lines_starting(take_lines(), QStringLiteral("[ERROR] JSONparser")).size(),
             1);
}

void TestHashLog::twoProcessesKeepAllEntries()
{
    const QString base = archive(QStringLiteral("shared"));
    auto first = start_child({"--child-log", base, QString::number(kChildEntries), "p1"});
    auto second = start_child({"--child-log", base, QString::number(kChildEntries), "p2"});
    QVERIFY(first && second);
    QVERIFY(first->waitForFinished(240000));
    QVERIFY(second->waitForFinished(60000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    const QStringList paths = absolute_paths(read_log(log_path_of(base, "day1")));
    QCOMPARE(paths.size(), 2 * kChildEntries);
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 2 * kChildEntries);
}

void TestHashLog::givesUpWhenAnotherProcessHoldsLock()
{
    const QString base = archive(QStringLiteral("held"));
    const QString log_path = log_path_of(base, "day1");
    QVERIFY(JSONparser().log_file_hash(record_for(base, "day1", base + "/day1/before")));
    const QByteArray before = file_bytes(log_path);

    auto holder = start_child({"--child-hold", log_path});
    QVERIFY(holder);
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readLine().trimmed(), QByteArray("locked"));
    take_lines();

    QElapsedTimer timer;
    timer.start();
    const bool written = JSONparser().log_file_hash(record_for(base, "day1", base + "/day1/after"));
    const qint64 elapsed = timer.elapsed();
    holder->kill();
    holder->waitForFinished(10000);

    QVERIFY(!written);
    QVERIFY2(elapsed >= 10000 && elapsed < 12000, qPrintable(QString::number(elapsed)));
    QCOMPARE(file_bytes(log_path), before);
    const QStringList lines = take_lines();
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^\\[ERROR\\] JSONparser :: log file hash :: Timeout "
                                          "\\((\\d+) ms\\) waiting for lock on: (.*)$"))
            .match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    QVERIFY(match.captured(1).toInt() >= 10000);
    QCOMPARE(match.captured(2), log_path);
}

void TestHashLog::takesOverLockLeftByEndedProcess()
{
    const QString base = archive(QStringLiteral("abandoned"));
    const QString log_path = log_path_of(base, "day1");
    auto child = start_child({"--child-abandon", log_path});
    QVERIFY(child);
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitCode(), 0);
    QVERIFY(QFileInfo::exists(lock_path_of(log_path)));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(JSONparser().log_file_hash(record_for(base, "day1", base + "/day1/a")));
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!QFileInfo::exists(lock_path_of(log_path)));
}

int main(int argc, char **argv)
{
    // The lock folder lives in the temporary folder: give this run (and its children) its own.
    std::unique_ptr<QTemporaryDir> temp_root;
    if (qEnvironmentVariableIsEmpty("KESTROVA_HASHLOG_CHILD")) {
        temp_root = std::make_unique<QTemporaryDir>();
        if (!temp_root->isValid())
            return 3;
        qputenv("TMPDIR", QFile::encodeName(temp_root->path()));
        qputenv("KESTROVA_HASHLOG_CHILD", "1");
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args.at(1) == QLatin1String("--child-log"))
        return child_log(args.at(2), args.at(3).toInt(), args.at(4));
    if (args.size() >= 3 && args.at(1) == QLatin1String("--child-hold"))
        return child_hold(args.at(2));
    if (args.size() >= 3 && args.at(1) == QLatin1String("--child-abandon"))
        return child_abandon(args.at(2));

    TestHashLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hashlog.moc"
