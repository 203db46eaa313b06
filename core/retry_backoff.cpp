#include "core/retry_backoff.h"

#include <algorithm>
#include <utility>

RetryBackoff::RetryBackoff(QList<int> stepsMs, int failingAfter, int maxAttempts, int livedMs)
    : m_stepsMs(std::move(stepsMs)), m_failingAfter(std::max(1, failingAfter)),
      m_maxAttempts(std::max(0, maxAttempts)), m_livedMs(std::max(0, livedMs))
{
    if (m_stepsMs.isEmpty())
        m_stepsMs.append(0);
}

void RetryBackoff::attemptStarted()
{
    m_attemptGaveLife = false;
    m_attemptClock.start();
}

int RetryBackoff::failed(bool *enteredFailing)
{
    if (enteredFailing)
        *enteredFailing = false;
    // An attempt that lived ended like any stream ends; one that gave a little and stopped right
    // after another did is what a device closing each answer early looks like. After attempts
    // that brought nothing (a device away), the first sign of life is the way back.
    m_shortAttempts = m_attemptGaveLife && !hasLived();
    m_attemptGaveLife = false;
    ++m_failures;
    if (!m_failing && m_failures >= m_failingAfter) {
        m_failing = true;
        if (enteredFailing)
            *enteredFailing = true;
    }
    if (m_spent || (m_maxAttempts > 0 && m_granted >= m_maxAttempts))
        return kNoMoreAttempts;
    ++m_granted;
    return delayAfter(m_failures);
}

bool RetryBackoff::progressed()
{
    m_attemptGaveLife = true;
    if (m_shortAttempts && !hasLived())
        return false;
    const bool wasFailing = m_failing;
    m_lastRunFailures = m_failures;
    reset();
    m_attemptGaveLife = true;
    return wasFailing;
}

void RetryBackoff::reset()
{
    m_failures = 0;
    m_granted = 0;
    m_failing = false;
    m_spent = false;
    m_shortAttempts = false;
    m_attemptGaveLife = false;
}

void RetryBackoff::exhaust()
{
    m_spent = true;
}

int RetryBackoff::delayAfter(int failures) const
{
    if (failures <= 0)
        return 0;
    return m_stepsMs.at(std::min<qsizetype>(failures, m_stepsMs.size()) - 1);
}

int RetryBackoff::ceilingMs() const
{
    return *std::max_element(m_stepsMs.begin(), m_stepsMs.end());
}

bool RetryBackoff::isExhausted() const
{
    return m_spent || (m_maxAttempts > 0 && m_granted >= m_maxAttempts);
}

bool RetryBackoff::hasLived() const
{
    return m_attemptClock.isValid() && m_attemptClock.elapsed() >= m_livedMs;
}
