/*
 * Runs the index controller on temporary recording folders and judges it by its signals, its child
 * threads, its log lines and the index files it leaves on disk. One message handler, installed for
 * the whole run, feeds a shared list of lines that is emptied before each test function, so counts
 * belong to one test. A typical test builds day folders, starts a batch and takes guarded pointers
 * to the worker threads before turning the event loop. It then waits until those pointers are null
 * and allFinished has arrived before it reads the results.
 */
#include "core/http_singleton.h"
#include "recordings/index/ztindexcontroller.h"
#include "recordings/index/ztindexmanager.h"
#include "tests/support/receiver_spy.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <algorithm>

namespace {

// Guards log_lines, since Qt calls the message handler in whichever thread logs, while the tests
// read from their own thread.
QMutex log_mutex;
QStringList log_lines;

// Keeps the bare text and drops type and context, so a test tells an error from an info line by
// its "[ERROR]" or "[INFO]" prefix. Nothing is passed on, so messages do not reach the console.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&log_mutex);
    log_lines.append(message);
}

// Counts lines and not occurrences: a line that holds the text twice adds one. The match is a
// case-sensitive substring, so the text may leave out the prefix.
int log_count(const QString &text)
{
    QMutexLocker locker(&log_mutex);
    return int(std::count_if(log_lines.cbegin(), log_lines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

void clear_log()
{
    QMutexLocker locker(&log_mutex);
    log_lines.clear();
}

// QVERIFY returns from this helper alone. After a failed open the test is marked as failed, but
// its caller still runs on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const QString kRoot = QStringLiteral("orvane_1a2b-3c4d-5e6f-7a8b");

// Folder names are "12" plus the index padded to four digits: i = 0 gives "120000" and i = 49
// gives "120049". Each folder gets a video and a seek file with the same stem.
void make_day(const QString &day, int folders = 2)
{
    for (int i = 0; i < folders; ++i) {
        const QString stem = day + QStringLiteral("/12%1/1_x").arg(i, 4, 10, QLatin1Char('0'));
        write_file(stem + ".ztvideo", "v");
        write_file(stem + ".ztseek", "s");
    }
}

// Call it straight after the start, before events are processed, or finished workers may be
// missing from the list. The guarded pointers turn null when a thread object is destroyed, which
// is later than the end of its run.
QList<QPointer<QThread>> workers_of(ZTIndexController &controller, QStringList *names = nullptr)
{
    QList<QPointer<QThread>> out;
    for (QThread *thread : controller.findChildren<QThread *>()) {
        out.append(thread);
        if (names)
            names->append(thread->objectName());
    }
    // Sorted so that the names can be compared with a fixed list, whatever order the children were
    // created in.
    if (names)
        std::sort(names->begin(), names->end());
    return out;
}

// An empty list also gives true, so a test that needs workers to have existed must check the size
// or another trace as well.
bool all_gone(const QList<QPointer<QThread>> &threads)
{
    return std::all_of(threads.cbegin(), threads.cend(),
                       [](const QPointer<QThread> &t) { return t.isNull(); });
}

} // namespace

class TstIndexController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }
    void init() { clear_log(); }

    void rootWithDays();
    void singleDayAndBusy();
    void nothingToDo_data();
    void nothingToDo();
    void missingPath();
    void dayWithoutVideo();
    void startFromPoolTask();
    void destroyedMidBatch();
    void repeatedBatches();
};

// Three real dates must give exactly three workers and three index files; the two other folders
// must leave no trace.
void TstIndexController::rootWithDays()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    for (const char *day : {"2024-05-17", "2024-05-18", "2024-05-19"})
        make_day(root + '/' + QLatin1String(day));
    // Both extra folders hold the same files as a real day, so their names alone can exclude them:
    // one is no date, the other has the form of a date that the calendar lacks.
    make_day(root + "/notes");
    make_day(root + "/2024-02-31");

    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    test_support::ReceiverSpy errors(&controller, &ZTIndexController::errorOccurred);
    controller.start_background_generation(root);
    QStringList names;
    const auto threads = workers_of(controller, &names);
    QCOMPARE(names, (QStringList{"ZTIndexWorker_2024-05-17", "ZTIndexWorker_2024-05-18",
                                 "ZTIndexWorker_2024-05-19"}));
    QVERIFY(controller.is_busy());
    // The end of the threads and the arrival of allFinished are waited for separately, so the test
    // does not depend on which comes first.
    QTRY_VERIFY_WITH_TIMEOUT(all_gone(threads), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(all.count(), 1, 5000);
    QCOMPARE(errors.count(), 0);
    QVERIFY(!controller.is_busy());
    for (const char *n : {"1 / 3", "2 / 3", "3 / 3"})
        QCOMPARE(log_count(QStringLiteral("[INFO] ZTIndex Controller :: manager finished :: ") +
                           QLatin1String(n)),
                 1);
    for (const char *day : {"2024-05-17", "2024-05-18", "2024-05-19"})
        QVERIFY(QFileInfo::exists(root + "/.ztindex/" + QLatin1String(day) + "/ztvideoindex.json"));
    QVERIFY(!QFileInfo::exists(root + "/.ztindex/notes"));
    QVERIFY(!QFileInfo::exists(root + "/.ztindex/2024-02-31"));
}

// A start during a running batch must be dropped, not queued: one warning, still one worker, and a
// final count of 1 / 1.
void TstIndexController::singleDayAndBusy()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    make_day(root + "/2024-05-17", 50);
    make_day(root + "/2024-05-18");
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    controller.start_background_generation(root + "/2024-05-17");
    const auto threads = workers_of(controller);
    QCOMPARE(threads.size(), 1);
    // Asks for the whole root, so an accepted request would show itself through more workers and
    // an index folder for 2024-05-18.
    controller.start_background_generation(root);
    QCOMPARE(log_count("[WARNING] ZTIndex Controller :: Une indexation est déjà en cours. Ignoré."),
             1);
    QCOMPARE(workers_of(controller).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(all_gone(threads), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(all.count(), 1, 5000);
    QVERIFY(!QFileInfo::exists(root + "/.ztindex/2024-05-18"));
    QCOMPARE(log_count("manager finished :: 1 / 1"), 1);
}

void TstIndexController::nothingToDo_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("plain file") << "file.txt";
    QTest::newRow("folder without days") << "empty";
}

// With no day to index, allFinished must come from within the start call itself: the count is read
// at once, without turning the event loop.
void TstIndexController::nothingToDo()
{
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    write_file(tmp.path() + "/file.txt", "x");
    QDir().mkpath(tmp.path() + "/empty/notes");
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    controller.start_background_generation(tmp.path() + '/' + relative);
    QCOMPARE(all.count(), 1);
    QVERIFY(!controller.is_busy());
    QVERIFY(workers_of(controller).isEmpty());
}

void TstIndexController::missingPath()
{
    QTemporaryDir tmp;
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    test_support::ReceiverSpy errors(&controller, &ZTIndexController::errorOccurred);
    const QString gone = tmp.path() + "/gone";
    controller.start_background_generation(gone);
    QCOMPARE(log_count("[ERROR] ZTIndex Controller :: Le chemin n'existe pas : " + gone), 1);
    QVERIFY(!controller.is_busy());
    // Gives a queued allFinished the chance to arrive before its absence is checked.
    QCoreApplication::processEvents();
    QCOMPARE(all.count(), 0);
    // The request that could not start is reported, once; nothing is left busy.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), "Le chemin n'existe pas : " + gone);
}

// The second day has audio but no video. It yields one error, yet still counts as finished, so the
// batch reaches 2 / 2 and ends normally.
void TstIndexController::dayWithoutVideo()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    make_day(root + "/2024-05-17");
    write_file(root + "/2024-05-18/120000/1_x.ztaudio", "a");
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    test_support::ReceiverSpy errors(&controller, &ZTIndexController::errorOccurred);
    controller.start_background_generation(root);
    const auto threads = workers_of(controller);
    QTRY_VERIFY_WITH_TIMEOUT(all_gone(threads), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(all.count(), 1, 5000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             "Aucun enregistrement trouvé dans le dossier " + root + "/2024-05-18/");
    QCOMPARE(log_count("manager finished :: 2 / 2"), 1);
}

// The start is handed to QtConcurrent while the controller belongs to the test's thread; the batch
// must still end with one allFinished.
void TstIndexController::startFromPoolTask()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    make_day(root + "/2024-05-17");
    make_day(root + "/2024-05-18");
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    QFuture<void> task =
        QtConcurrent::run([&controller, root] { controller.start_background_generation(root); });
    // Blocks without processing events, so the start call must be able to return without help from
    // this thread's event loop.
    task.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(all.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(workers_of(controller).isEmpty(), 10000);
    QVERIFY(!controller.is_busy());
    QCOMPARE(log_count("manager finished :: 2 / 2"), 1);
}

void TstIndexController::destroyedMidBatch()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    for (int d = 1; d <= 6; ++d)
        make_day(root + QStringLiteral("/2024-05-%1").arg(d, 2, 10, QLatin1Char('0')), 40);
    // Declared outside the block so that the guards outlive the controller and can still report on
    // its threads.
    QList<QPointer<QThread>> threads;
    {
        ZTIndexController controller;
        controller.start_background_generation(root);
        threads = workers_of(controller);
        QCOMPARE(threads.size(), 6);
    }
    QCOMPARE(log_count("[INFO] ZTIndex Controller:: destroy"), 1);
    // The threads may disappear during the destructor or later; the wait accepts both.
    QTRY_VERIFY_WITH_TIMEOUT(all_gone(threads), 10000);
}

void TstIndexController::repeatedBatches()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    make_day(root + "/2024-05-17");
    make_day(root + "/2024-05-18");
    ZTIndexController controller;
    test_support::ReceiverSpy all(&controller, &ZTIndexController::allFinished);
    for (int round = 1; round <= 10; ++round) {
        controller.start_background_generation(root);
        const auto threads = workers_of(controller);
        QCOMPARE(threads.size(), 2);
        // Both waits must pass before the next round, because a start while the controller is busy
        // is ignored. The signal count adds up over the rounds, hence the comparison with round.
        QTRY_VERIFY_WITH_TIMEOUT(all_gone(threads), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(all.count(), round, 5000);
    }
    QCOMPARE(log_count("manager finished :: 2 / 2"), 10);
}

QTEST_GUILESS_MAIN(TstIndexController)
#include "tst_index_controller.moc"
