#pragma once

#include <QtGlobal>

namespace platform {

// Monotonic clock (unaffected by wall-clock changes), in nanoseconds.
qint64 monotonic_now_ns();

// Sleeps until the monotonic clock reaches deadlineNs. Returns at once when it has already
// passed; an interrupted sleep is resumed, so the call never returns early.
void sleep_until_ns(qint64 deadlineNs);

// Asks the system for its finest timer granularity for precise waits of the calling thread.
// Returns true when the request was accepted.
bool request_fine_timer_resolution();

} // namespace platform
