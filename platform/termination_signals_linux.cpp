#include "platform/termination_signals.h"

#ifdef __linux__

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One pipe for the process: the handler may only touch these and async-signal-safe calls.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};

void on_termination_signal(int signal_number)
{
    if (g_signalled.exchange(true)) {
        // A second request while the first is still being served: stop now.
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

namespace platform {

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals()
{
    // The pipe stays: a late signal must still find a valid descriptor.
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kTerminationSignals)
        sigaction(signal_number, &action, nullptr);
}

bool TerminationSignals::install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::on_readable);
    }
    struct sigaction action
    {
    };
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kTerminationSignals)
        sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (int signal_number : kTerminationSignals) {
        if (sigaction(signal_number, &action, nullptr) != 0)
            installed = false;
    }
    // A signal blocked by whoever started us would never arrive.
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int signal_number : kTerminationSignals)
        sigaddset(&unblock, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    return installed;
}

void TerminationSignals::on_readable()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace platform

#endif
