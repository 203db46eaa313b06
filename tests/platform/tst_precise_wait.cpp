/*
 * Checks the monotonic clock and the wait for an absolute deadline on that clock. Each timed test
 * reads the clock, sleeps, and reads it again to see how the wake-up compares with the deadline.
 * Waking early fails at once, while lateness is judged by the best of several tries. The last test
 * sends signals to the sleeping thread to show that the wait carries on to its deadline.
 */
#include "platform/precise_wait.h"
#include "tests/support/test_env.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <pthread.h>
#include <thread>

namespace {
constexpr qint64 kNsPerMs = 1000000;
// A wait's lateness is mostly the scheduler's on a loaded machine; the best of a few tries
// is the wait's own (a wrong deadline is late every time), so only that one is bounded.
constexpr qint64 kMaxOvershootNs = 20 * kNsPerMs;
constexpr int kTries = 5;

// An empty handler is needed: by default SIGUSR1 ends the process, and an ignored signal would not
// interrupt the sleep.
void ignore_signal(int) {}
} // namespace

class tst_precise_wait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void clockIsMonotonic()
    {
        qint64 previous = platform::monotonic_now_ns();
        QVERIFY(previous > 0);
        for (int i = 0; i < 1000; ++i) {
            const qint64 now = platform::monotonic_now_ns();
            // Two readings may be equal when the clock has not ticked between them.
            QVERIFY(now >= previous);
            previous = now;
        }
    }

    void sleepsUntilDeadlineNeverEarly_data()
    {
        QTest::addColumn<int>("delayUs");
        QTest::newRow("0.5 ms") << 500;
        QTest::newRow("1 ms") << 1000;
        QTest::newRow("7 ms") << 7000;
        QTest::newRow("40 ms") << 40000;
    }

    void sleepsUntilDeadlineNeverEarly()
    {
        QFETCH(int, delayUs);
        platform::request_fine_timer_resolution();
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < kTries; ++i) {
            // The deadline is a point in time, not a length: 500 us adds 500000 ns to the current
            // reading. Widening before the multiplication keeps longer delays from overflowing
            // int.
            const qint64 deadline = platform::monotonic_now_ns() + qint64(delayUs) * 1000;
            platform::sleep_until_ns(deadline);
            const qint64 woke = platform::monotonic_now_ns();
            // Checked on every try, since load can make a wait late but never early.
            QVERIFY2(woke >= deadline, "woke before the deadline");
            best = std::min(best, woke - deadline);
        }
        QVERIFY2(best < kMaxOvershootNs, qPrintable(QString::number(best)));
    }

    void returnsAtOnceForPastDeadline()
    {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < kTries; ++i) {
            const qint64 start = platform::monotonic_now_ns();
            platform::sleep_until_ns(start - 1000 * kNsPerMs);
            // Both calls, one second past and at zero, share a single overshoot limit.
            platform::sleep_until_ns(0);
            best = std::min(best, platform::monotonic_now_ns() - start);
        }
        QVERIFY2(best < kMaxOvershootNs, qPrintable(QString::number(best)));
    }

    void signalDoesNotCutTheWaitShort()
    {
        struct sigaction action
        {
        };
        struct sigaction previous
        {
        };
        action.sa_handler = ignore_signal; // no SA_RESTART: the sleep sees EINTR
        sigemptyset(&action.sa_mask);
        QCOMPARE(sigaction(SIGUSR1, &action, &previous), 0);

        // Taken here because pthread_self() inside the lambda would name the interrupting thread.
        const pthread_t sleeper = pthread_self();
        // The signals go out at roughly 10, 20, 30, 40 and 50 ms, well inside the 100 ms wait. A
        // sleep that was not resumed would end near 10 ms.
        const qint64 deadline = platform::monotonic_now_ns() + 100 * kNsPerMs;
        std::thread interrupter([sleeper] {
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                pthread_kill(sleeper, SIGUSR1);
            }
        });
        platform::sleep_until_ns(deadline);
        const qint64 woke = platform::monotonic_now_ns();
        // Join before restoring the old action, or a late SIGUSR1 could kill the process. It also
        // precedes the check, because a failed check returns, and destroying a joinable
        // std::thread terminates the program.
        interrupter.join();
        sigaction(SIGUSR1, &previous, nullptr);
        QVERIFY2(woke >= deadline, "a signal ended the wait early");
    }
};

QTEST_GUILESS_MAIN(tst_precise_wait)
#include "tst_precise_wait.moc"
