#include "platform/precise_wait.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace platform {

namespace {
constexpr qint64 kNsPerSecond = 1000000000;
// Linux coalesces timer expiries by the thread's "timer slack" (50 us by default); 1 us is
// plenty for frame pacing and still lets the kernel batch a little.
constexpr unsigned long kTimerSlackNs = 1000;
} // namespace

qint64 monotonic_now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void sleep_until_ns(qint64 deadlineNs)
{
    if (deadlineNs <= 0)
        return;
    timespec due{};
    due.tv_sec = time_t(deadlineNs / kNsPerSecond);
    due.tv_nsec = long(deadlineNs % kNsPerSecond);
    // An absolute deadline makes a resumed sleep end at the same moment.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

bool request_fine_timer_resolution()
{
    return prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
}

} // namespace platform
