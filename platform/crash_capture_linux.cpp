/*
 * Prepares a report path and signal handlers in advance, then writes a text report when a fatal
 * signal arrives. Installation fills the static path buffer, warms up backtrace() and sets an
 * alternate stack before the handlers go in, since the handler relies on all of these. Reclaiming
 * installs the same handlers again and takes the filled path buffer as its sign of an earlier
 * installation.
 */
#include "platform/crash_capture.h"

#ifdef __linux__

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 64;
constexpr size_t kPathBytes = 4096;
constexpr size_t kAltStackBytes = 64 * 1024;
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Everything the handler touches is prepared at install time: it may only make
// async-signal-safe calls.
char g_report_path[kPathBytes] = {0};
QString g_report_path_text;

// Loops because write() may take only part of the text; an error or a zero result drops the
// remainder instead of spinning inside the handler.
void write_text(int fd, const char *text)
{
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void write_number(int fd, long long value)
{
    char digits[32];
    int pos = int(sizeof(digits)) - 1;
    digits[pos] = '\0';
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest long long,
    // whose positive value would overflow.
    unsigned long long rest = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[--pos] = char('0' + rest % 10);
        rest /= 10;
    } while (rest && pos > 1);
    if (negative)
        digits[--pos] = '-';
    write_text(fd, digits + pos);
}

void on_fatal_signal(int signal_number)
{
    const int fd = ::open(g_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        write_text(fd, "Kestrova crash report\nsignal ");
        write_number(fd, signal_number);
        write_text(fd, "\ntime ");
        write_number(fd, now.tv_sec);
        write_text(fd, "\npid ");
        write_number(fd, ::getpid());
        write_text(fd, "\nbacktrace\n");
        void *frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        // Writes straight to the descriptor; backtrace_symbols() would allocate its result with
        // malloc, whose state may be locked or damaged at this point.
        backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The handler was installed with SA_RESETHAND: the default action ends the process.
    ::raise(signal_number);
}

bool install_fatal_handlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK lets a stack overflow be reported, as the normal stack then has no room left for
    // the handler.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signal_number : kFatalSignals) {
        if (sigaction(signal_number, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace

namespace platform {

bool install_crash_capture(const QString &databaseFolder, const QString &metricsFolder,
                           const QString &handlerPath)
{
    Q_UNUSED(metricsFolder);
    Q_UNUSED(handlerPath);
    const QString reports = databaseFolder + QStringLiteral("/reports");
    if (!QDir().mkpath(reports))
        return false;
    const QString path =
        reports + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".dmp");
    const QByteArray encoded = QFile::encodeName(path);
    // The >= keeps a byte for the terminating zero that the copy below includes: at most 4095 path
    // bytes fit.
    if (size_t(encoded.size()) >= kPathBytes)
        return false;
    std::memcpy(g_report_path, encoded.constData(), size_t(encoded.size()) + 1);
    g_report_path_text = path;

    // backtrace() loads libgcc on first use, which is not safe inside the handler.
    void *prime[1];
    backtrace(prime, 1);

    // Static, so a repeated installation reuses the block; it must stay allocated as long as a
    // signal may arrive.
    static char *alt_stack = new char[kAltStackBytes];
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = kAltStackBytes;
    sigaltstack(&stack, nullptr);

    return install_fatal_handlers();
}

bool reclaim_crash_signals()
{
    if (g_report_path[0] == 0)
        return false;
    return install_fatal_handlers();
}

QString crash_report_path()
{
    return g_report_path_text;
}

} // namespace platform

#endif
