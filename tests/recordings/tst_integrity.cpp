// The integrity check of a day folder against its "hash.json", on real folders written here:
// the signals in their order, the log lines, and the cases a copied, moved or tampered day brings.

#include "tests/media/display_test_support.h"
#include "tests/recordings/integrity_day.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace integrity_day;

namespace {

// Limit for one wait, in milliseconds. run_check applies it twice, first to the end signal and
// then to the end of the run.
constexpr int kWaitMs = 60000;

// Gives the number of entries found for the text. A short text such as "file added ::" counts them
// whatever path follows.
int log_count(const QString &text)
{
    return int(display_log::containing(text).size());
}

// Runs a check of folder to its end (bounded); the signals as texts.
QStringList run_check(const QString &folder, int *ends = nullptr,
                      const std::function<void(IntegrityCheck *)> &before = {})
{
    // The order matters: the log is attached before the hook and the start, so no signal is
    // missed, and the hook can connect to the check or stop it before it runs.
    IntegrityCheck check(folder);
    SignalLog log(&check);
    if (before)
        before(&check);
    check.start();
    // The first wait turns the event loop until an end signal is counted, the second waits for the
    // run itself to be over. On a timeout the single line "timeout" matches no expected list, and
    // ends is left unset.
    if (!QTest::qWaitFor([&] { return log.ends > 0; }, kWaitMs) || !check.wait(kWaitMs))
        return {QStringLiteral("timeout")};
    // Delivers what is still queued, so that a second end signal would show up in the count.
    QCoreApplication::processEvents();
    if (ends)
        *ends = log.ends;
    return log.lines;
}

// The four lines that open a run which is not stopped beforehand. Booleans print as 1 or 0:
// head(3) gives "hash_file_found 1", "file_count 3", "start_check" and "file_count_check 1".
QStringList head(int count, bool found = true, bool counts = true)
{
    return {QStringLiteral("hash_file_found %1").arg(found), QStringLiteral("file_count %1").arg(count),
            QStringLiteral("start_check"), QStringLiteral("file_count_check %1").arg(counts)};
}

// Two lines for each file that passes: "begin a.mp4", then "end a.mp4 1". The order of the names
// is part of what is compared.
QStringList passed(const QStringList &files)
{
    QStringList lines;
    for (const QString &f : files)
        lines << QStringLiteral("begin %1").arg(f) << QStringLiteral("end %1 1").arg(f);
    return lines;
}

} // namespace

// Most tests compare the complete list of signals, so an extra, missing or misplaced signal fails
// them just as a wrong value does.
class tst_integrity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        display_log::install();
    }
    void cleanupTestCase() { display_log::uninstall(); }
    // Log counts are exact, so lines left by an earlier test or data row would spoil them.
    void init() { display_log::clear(); }

    void dayWithoutHashFile_data()
    {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("files present") << true;
        QTest::newRow("empty day") << false;
    }

    // The announced count comes from the hash list and not from the folder, so it is 0 in both
    // rows. With one file present 0 differs from 1 and the count check fails; in the empty day 0
    // equals 0 and it passes. The verdict is negative either way: agreement on nothing proves
    // nothing.
    void dayWithoutHashFile()
    {
        QFETCH(bool, withFiles);
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        QDir().mkpath(day);
        if (withFiles)
            QVERIFY(write_file(day + "/103000/a.mp4", 1000, 1));
        int ends = 0;
        QCOMPARE(run_check(day, &ends),
                 head(0, false, !withFiles) << QStringLiteral("end_check 0"));
        QCOMPARE(ends, 1);
        QCOMPARE(log_count(QStringLiteral("[ERROR] Integrity check :: check integrity :: array "
                                          "empty :: ") +
                           day + "/hash.json"),
                 1);
        QCOMPARE(log_count(QStringLiteral("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED")), 1);
    }

    void soundDayIsProven()
    {
        QTemporaryDir dir;
        Day day(dir.path());
        QVERIFY(day.add("103000", "a.mp4", 300000, 1));
        QVERIFY(day.add("103000", "a.seek", 2000, 2));
        QVERIFY(day.add("113000", "b.mp4", 500000, 3));
        // Files the count leaves out: the day's index, its scan cache, a hidden file.
        QVERIFY(write_file(day.folder + "/index.ztnfo", 100, 4));
        QVERIFY(write_file(day.folder + "/ztindex_cache.v1.bin", 100, 5));
        QVERIFY(write_file(day.folder + "/ztvideoindex.json", 100, 6));
        QVERIFY(write_file(day.folder + "/113000/.partial", 100, 7));
        int ends = 0;
        // Seven files besides hash.json lie in the folder, but three are counted, and the files
        // are checked in the order in which they were added.
        QCOMPARE(run_check(day.folder, &ends),
                 head(3) + passed({"a.mp4", "a.seek", "b.mp4"}) << QStringLiteral("end_check 1"));
        QCOMPARE(ends, 1);
        QCOMPARE(log_count("[INFO] Integrity check :: start"), 1);
        QCOMPARE(log_count("[INFO] Integrity check :: check integrity in directory " + day.folder),
                 1);
        QCOMPARE(log_count("[INFO] Integrity check :: files count in root directory " +
                           day.folder + " : 3"),
                 1);
        QCOMPARE(log_count("[INFO] Integrity check :: INTEGRITY OK"), 1);
        // The static count works without a run and must leave out the same files as the check
        // does.
        QCOMPARE(IntegrityCheck::count_files(day.folder), 3);
    }

    // Three files are recorded, one is removed and two are added, so the folder holds 3 - 1 + 2 =
    // 4 against 3. The run then names the differences in the log and ends without taking up a
    // single file, hence no begin or end lines.
    void countsThatDifferListMissingAndAdded()
    {
        QTemporaryDir dir;
        Day day(dir.path());
        QVERIFY(day.add("103000", "a.mp4", 1000, 1));
        QVERIFY(day.add("103000", "b.mp4", 1000, 2));
        QVERIFY(day.add("103000", "c.mp4", 1000, 3));
        QVERIFY(QFile::remove(day.entries[1].absolute));
        QVERIFY(write_file(day.folder + "/103000/x.mp4", 10, 8));
        QVERIFY(write_file(day.folder + "/120000/y.mp4", 10, 9));
        QCOMPARE(run_check(day.folder), head(3, true, false) << QStringLiteral("end_check 0"));
        QCOMPARE(log_count("[ERROR] Integrity check :: check integrity :: size not valid :: "
                           "3(size) != 4(count)"),
                 1);
        QCOMPARE(log_count("[ERROR] Integrity check :: invalid integrity :: file missing :: " +
                           day.entries[1].absolute),
                 1);
        QCOMPARE(log_count("[ERROR] Integrity check :: invalid integrity :: file added :: " +
                           day.folder + "/103000/x.mp4"),
                 1);
        QCOMPARE(log_count("[ERROR] Integrity check :: invalid integrity :: file added :: " +
                           day.folder + "/120000/y.mp4"),
                 1);
        // The bare texts show that no further file was reported beyond the three named above.
        QCOMPARE(log_count("file missing ::"), 1);
        QCOMPARE(log_count("file added ::"), 2);
    }

    // Size and file count stay as recorded, so the digest has to reveal the change. The first
    // failure ends the run: c.mp4 is never begun.
    void changedFileFailsAndEndsTheRun()
    {
        QTemporaryDir dir;
        Day day(dir.path());
        QVERIFY(day.add("103000", "a.mp4", 4000, 1));
        QVERIFY(day.add("103000", "b.mp4", 4000, 2));
        QVERIFY(day.add("103000", "c.mp4", 4000, 3));
        QFile changed(day.entries[1].absolute);
        // ReadWrite keeps the content; WriteOnly alone would truncate the file and change its size
        // too.
        QVERIFY(changed.open(QIODevice::ReadWrite));
        changed.seek(2000);
        changed.write("X");
        changed.close();
        // Taken after close has flushed the change. The log line must show the recorded digest
        // first and the one found second.
        const QByteArray now = sha256sum(day.entries[1].absolute);
        QCOMPARE(run_check(day.folder), head(3) + passed({"a.mp4"})
                                            << "begin b.mp4" << "end b.mp4 0" << "end_check 0");
        QCOMPARE(log_count("[ERROR] Integrity check :: check integrity :: failed " +
                           day.entries[1].sha256 + " != " + QString::fromLatin1(now)),
                 1);
    }

    // After the rename the recorded absolute paths lead nowhere, so the files can be found through
    // their relative paths alone.
    void movedExportFolderIsCheckedAtItsRelativePaths()
    {
        QTemporaryDir dir;
        Day day(dir.path() + "/export");
        QVERIFY(day.add("103000", "a.mp4", 5000, 1));
        QVERIFY(day.add("113000", "b.mp4", 5000, 2));
        QVERIFY(QDir().rename(dir.path() + "/export", dir.path() + "/moved"));
        const QString moved = dir.path() + "/moved/" + kDay;
        QCOMPARE(run_check(moved), head(2) + passed({"a.mp4", "b.mp4"}) << "end_check 1");
        QCOMPARE(log_count("[INFO] Integrity check :: check integrity :: path file :: " + moved +
                           "/103000/a.mp4 exist"),
                 1);
    }

    void copiedDayIsCheckedAgainstTheCopy_data()
    {
        QTest::addColumn<bool>("copyChanged");
        QTest::newRow("intact copy") << false;
        QTest::newRow("copy changed, originals intact") << true;
    }

    // The copied hash.json still carries the absolute paths of the originals, which exist and are
    // intact. A check that followed them would pass the changed copy as well.
    void copiedDayIsCheckedAgainstTheCopy()
    {
        QFETCH(bool, copyChanged);
        QTemporaryDir dir;
        Day day(dir.path() + "/original");
        QVERIFY(day.add("103000", "a.mp4", 5000, 1));
        QVERIFY(day.add("103000", "b.mp4", 5000, 2));
        const QString copy = dir.path() + "/copy/" + kDay;
        QDir().mkpath(copy + "/103000");
        for (const QString &name : {QStringLiteral("103000/a.mp4"), QStringLiteral("103000/b.mp4"),
                                    QStringLiteral("hash.json")})
            QVERIFY(QFile::copy(day.folder + "/" + name, copy + "/" + name));
        // Rewrites the file at the same length, so the counts still agree and the digest must
        // catch it.
        if (copyChanged)
            QVERIFY(write_file(copy + "/103000/b.mp4", 5000, 99));
        // The stream operator binds tighter than the conditional, so each chain of lines belongs
        // to its own branch.
        const QStringList expected =
            copyChanged ? head(2) + passed({"a.mp4"}) << "begin b.mp4" << "end b.mp4 0"
                                                      << "end_check 0"
                        : head(2) + passed({"a.mp4", "b.mp4"}) << "end_check 1";
        QCOMPARE(run_check(copy), expected);
        // The originals are never what proves the copy.
        QCOMPARE(log_count("path file :: " + copy + "/103000/a.mp4 exist"), 1);
    }

    // Hexadecimal digests may be written in either case, so the comparison must not depend on it.
    void upperCaseDigestIsNoFalseAlarm()
    {
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        QVERIFY(write_file(day + "/103000/a.mp4", 7000, 1));
        const QString digest = QString::fromLatin1(sha256sum(day + "/103000/a.mp4")).toUpper();
        QVERIFY(write_hash_json(
            day, {entry_object("a.mp4", day + "/103000/a.mp4", "103000/a.mp4", digest)}));
        QCOMPARE(run_check(day), head(1) + passed({"a.mp4"}) << "end_check 1");
    }

    // Where rightDigest is true the recorded digest fits the bytes, so the entry must fail for its
    // name or its path. The last row turns this round: good paths, but no digest.
    void entriesThatProveNothingFail_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<QString>("logLine");
        // {day} and {outside} are replaced by the folders.
        QTest::newRow("empty file") << "" << "{day}/103000/a.mp4" << "103000/a.mp4" << true
                                    << "entry without file or absolute path";
        QTest::newRow("empty absolute path") << "a.mp4" << "" << "103000/a.mp4" << true
                                             << "entry without file or absolute path";
        QTest::newRow("absolute path outside, path absolute")
            << "a.mp4" << "{outside}/a.mp4" << "{outside}/a.mp4" << true
            << "path leads outside the day folder :: {outside}/a.mp4";
        QTest::newRow("path climbing out")
            << "a.mp4" << "{outside}/a.mp4" << "../outside/a.mp4" << true
            << "path leads outside the day folder :: ../outside/a.mp4";
        // The path of "{day}-old" begins with the same characters as the day folder. A plain
        // comparison of prefixes would take it for a path inside the day.
        QTest::newRow("prefix of the day name is not the day")
            << "a.mp4" << "{day}-old/a.mp4" << "" << true << "couldn't find file :: a.mp4";
        QTest::newRow("empty digest") << "a.mp4" << "{day}/103000/a.mp4" << "103000/a.mp4"
                                      << false << "no hash log for file {day}/103000/a.mp4";
    }

    // One entry stands against one file in the day, so the count check passes and the run reaches
    // the entry itself.
    void entriesThatProveNothingFail()
    {
        QFETCH(QString, file);
        QFETCH(QString, absolute);
        QFETCH(QString, relative);
        QFETCH(bool, rightDigest);
        QFETCH(QString, logLine);
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        const QString outside = dir.path() + "/outside";
        // Takes its text by value because replace edits in place. It fills in the expected log
        // line as well as the two paths.
        auto fill = [&](QString text) {
            return text.replace("{day}", day).replace("{outside}", outside);
        };
        // The same bytes in the day, outside it, and beside it under a name that starts alike.
        QVERIFY(write_file(day + "/103000/a.mp4", 3000, 1));
        QVERIFY(write_file(outside + "/a.mp4", 3000, 1));
        QVERIFY(write_file(day + "-old/a.mp4", 3000, 1));
        const QString digest =
            rightDigest ? QString::fromLatin1(sha256sum(outside + "/a.mp4")) : QString();
        QVERIFY(write_hash_json(day, {entry_object(file, fill(absolute), fill(relative), digest)}));
        int ends = 0;
        // The name is printed as it stands in the entry. For the row with an empty file the lines
        // are "begin " and "end  0", with two spaces in the second.
        QCOMPARE(run_check(day, &ends), head(1) << "begin " + file << "end " + file + " 0"
                                                << "end_check 0");
        QCOMPARE(ends, 1);
        QCOMPARE(log_count("[ERROR] Integrity check :: check integrity :: " + fill(logLine)), 1);
    }

    // The path lies inside the day by its text and the digest is right, but the link leads to a
    // file outside. The link is counted as a file, so the run gets as far as the entry and must
    // refuse it there.
    void linkLeadingOutOfTheDayFails()
    {
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        QVERIFY(write_file(dir.path() + "/elsewhere.mp4", 3000, 1));
        QDir().mkpath(day + "/103000");
        QVERIFY(QFile::link(dir.path() + "/elsewhere.mp4", day + "/103000/a.mp4"));
        const QString digest = QString::fromLatin1(sha256sum(dir.path() + "/elsewhere.mp4"));
        QVERIFY(write_hash_json(
            day, {entry_object("a.mp4", day + "/103000/a.mp4", "103000/a.mp4", digest)}));
        QCOMPARE(run_check(day), head(1) << "begin a.mp4" << "end a.mp4 0" << "end_check 0");
    }

    void stopWhileThirdOfFiveIsHashed()
    {
        QTemporaryDir dir;
        Day day(dir.path());
        const QStringList names = {"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4"};
        // Each file is 16 << 20 = 16777216 bytes.
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(day.add("103000", names[i], 16 << 20, i));
        // The operator's stop comes as the third file is taken up: it is finished first.
        const QStringList lines = run_check(day.folder, nullptr, [](IntegrityCheck *check) {
            // The direct connection runs the lambda in the emitting thread at the moment of the
            // signal, so the stop is set before the third file is hashed. A queued call would wait
            // for the test's event loop and could come several files later.
            QObject::connect(
                check, &IntegrityCheck::begin_check_file, check,
                [check](const QString &file) {
                    if (file == QLatin1String("3.mp4"))
                        check->user_stop();
                },
                Qt::DirectConnection);
        });
        // The third file still ends with 1, the last two are never begun, and a stopped run is not
        // valid although no file failed.
        QCOMPARE(lines, head(5) + passed({"1.mp4", "2.mp4", "3.mp4"}) << "end_check 0");
        QCOMPARE(log_count("[INFO] Integrity check :: stopped by user"), 1);
        QCOMPARE(log_count("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED"), 1);
    }

    // A stop asked before the folder is walked ends the run there: a folder of many files (the
    // whole disk, for a day folder that is only "/") is neither counted nor listed.
    void stopEndsTheWalkOfTheFolder()
    {
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        // Spreads 40 files over four folders: i = 5 gives "/100001/f5.mp4".
        for (int i = 0; i < 40; ++i)
            QVERIFY(
                write_file(day + QStringLiteral("/%1/f%2.mp4").arg(100000 + i % 4).arg(i), 10, i));
        int ends = 0;
        // The stop is set before start, so starting must not reset it. Not even the four opening
        // signals come, just the end.
        QCOMPARE(run_check(day, &ends, [](IntegrityCheck *check) { check->user_stop(); }),
                 QStringList{QStringLiteral("end_check 0")});
        QCOMPARE(ends, 1);
        QCOMPARE(log_count(QStringLiteral("files count in root directory")), 0);
        QCOMPARE(log_count(QStringLiteral("invalid integrity :: file added")), 0);
        QCOMPARE(log_count(QStringLiteral("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED")),
                 1);
    }

    void unreadableHashFileIsNoProof()
    {
        QTemporaryDir dir;
        const QString day = dir.path() + "/" + kDay;
        QVERIFY(write_file(day + "/103000/a.mp4", 100, 1));
        QVERIFY(write_file(day + "/hash.json", 100, 2)); // not encrypted JSON
        // The file exists, yet it is reported as not found, because no list can be read from it.
        // The count is therefore 0 against the one recording in the folder, and the count check
        // fails too.
        QCOMPARE(run_check(day), head(0, false, false) << "end_check 0");
        QCOMPARE(log_count("[ERROR] Integrity check :: get json array :: faild to openfile READ "
                           ":: " +
                           day + "/hash.json"),
                 1);
    }

    // One object must be usable for several runs and be valid after each. The end signals add up,
    // so the expected number is the run's own.
    void sameCheckRunTwice()
    {
        QTemporaryDir dir;
        Day day(dir.path());
        QVERIFY(day.add("103000", "a.mp4", 1000, 1));
        IntegrityCheck check(day.folder);
        SignalLog log(&check);
        for (int run = 1; run <= 2; ++run) {
            check.start();
            // Ends the first run before the object is started again. It blocks without processing
            // events, so queued signals are delivered in the wait below.
            QVERIFY(check.wait(kWaitMs));
            QTRY_COMPARE_WITH_TIMEOUT(log.ends, run, kWaitMs);
            QVERIFY(check.is_valid());
        }
    }
};

// No widgets are involved, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_integrity)
#include "tst_integrity.moc"
