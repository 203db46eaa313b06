#pragma once

#include <QElapsedTimer>
#include <QList>

// The one retry rule of every loop that talks to a device (a stream reader, a PTZ control): after
// a failure the next attempt waits along a list of steps (the last one repeats), a failing run may
// be given at most a number of attempts, and only real progress ends the run: an attempt that
// lived a while, or a first sign of life after attempts that brought nothing at all. The owner
// logs and tells the page once per change of state, when failed() enters the failing state and
// when progressed() ends it, never once per attempt.
//
// Not thread-safe: one owner thread uses it (the reader thread, the GUI thread).
class RetryBackoff
{
public:
    static constexpr int kNoMoreAttempts = -1;
    static constexpr int kUnbounded = 0;

    // stepsMs: delay before the attempt that follows the n-th failure in a row (n = 1, 2, ...);
    // failingAfter: failures in a row that make the run "failing" (the state that is logged);
    // maxAttempts: attempts a failing run is given (kUnbounded: no limit);
    // livedMs: how long an attempt must live for its progress to end a run of short attempts.
    explicit RetryBackoff(QList<int> stepsMs, int failingAfter = 1, int maxAttempts = kUnbounded,
                          int livedMs = 0);

    // An attempt begins: its life is timed from here.
    void attemptStarted();
    // The attempt ended in failure. Returns the delay before the next attempt, or kNoMoreAttempts
    // once the run has had its attempts. enteredFailing tells the caller to log the change.
    int failed(bool *enteredFailing = nullptr);
    // A sign of life of the running attempt (a picture, an answer). It ends the run unless the
    // attempt before also gave a little and stopped short: then only an attempt that lives
    // livedMs ends it. Returns true when this ends a failing run: the caller logs "back after
    // attempts()".
    bool progressed();
    // Ends the run without a sign of life (a new operator request starts afresh).
    void reset();
    // Spends the run's attempts: nothing more is retried until the next progress or reset.
    void exhaust();

    // Delay before the attempt that follows `failures` failures in a row.
    int delayAfter(int failures) const;
    // The largest step: "retries every N ms at most".
    int ceilingMs() const;
    int failures() const { return m_failures; }
    // Failures in the run that ended last (for the "back after" line).
    int attempts() const { return m_lastRunFailures; }
    bool isFailing() const { return m_failing; }
    bool isExhausted() const;
    // The running attempt has lived livedMs.
    bool hasLived() const;

private:
    QList<int> m_stepsMs;
    int m_failingAfter;
    int m_maxAttempts;
    int m_livedMs;
    int m_failures = 0;
    int m_granted = 0; // attempts given to the failing run
    int m_lastRunFailures = 0;
    bool m_failing = false;
    bool m_spent = false;
    bool m_attemptGaveLife = false; // the running attempt showed a sign of life
    bool m_shortAttempts = false;   // the last attempt gave life, then failed before it lived
    QElapsedTimer m_attemptClock;
};
