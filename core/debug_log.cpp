/*
 * Carries log text through Qt's message system to stderr and a size-limited file. debug_log emits
 * a Qt debug message when the log level is above zero; the installed handler stamps the line,
 * prints it and appends it to the file under a mutex. Messages issued directly through Qt reach
 * the handler without that level test.
 */
#include "core/debug_log.h"

#include "core/http_singleton.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QMutex>

#include <cstdio>

namespace {

// The handler's file state. Created on first use and never released: a message may arrive
// from any thread until the process ends. Everything in it is guarded by `mutex`.
struct LogFileState
{
    QMutex mutex;
    FILE *file = nullptr;
    // Set after the first attempt even if it failed, so an unopenable file is not tried again for
    // each message.
    bool open_tried = false;
    qint64 byte_count = 0;
    QByteArray path;
};

LogFileState &log_state()
{
    static LogFileState *state = new LogFileState;
    return *state;
}

QString format_line(QtMsgType type, const QString &message)
{
    const QString stamp = QStringLiteral("[%1] ").arg(
        QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")));
    switch (type) {
    case QtDebugMsg:
        return stamp + QStringLiteral("{Debug} %1").arg(message);
    case QtWarningMsg:
        return stamp + QStringLiteral("{Warning} %1").arg(message);
    case QtCriticalMsg:
        return stamp + QStringLiteral("{Critical} %1").arg(message);
    case QtFatalMsg:
        return stamp + QStringLiteral("{Fatal} %1").arg(message);
    default:
        // Info messages end up here and carry a stamp but no type tag.
        return stamp + message;
    }
}

void write_to_file(LogFileState &state, QtMsgType type, const QByteArray &line)
{
    if (!state.open_tried) {
        state.path = QFile::encodeName(log_file_path());
        if (!state.path.isEmpty()) {
            state.file = std::fopen(state.path.constData(), "abe");
            if (state.file) {
                // Moving to the end makes ftell give the existing length, so text from earlier
                // runs counts towards the limit.
                std::fseek(state.file, 0, SEEK_END);
                const long position = std::ftell(state.file);
                state.byte_count = position < 1 ? 0 : position;
            }
        }
        state.open_tried = true;
    }
    // Warnings appear on stderr only.
    if (!state.file || type == QtWarningMsg)
        return;

    const size_t written = std::fwrite(line.constData(), 1, size_t(line.size()), state.file);
    std::fputc('\n', state.file);
    // Flushing each line keeps it in the file even if the process crashes right after.
    std::fflush(state.file);
    state.byte_count += qint64(written) + 1;
    // Tested after the write, so the line that crosses the limit is emptied out with the rest.
    if (state.byte_count > kLogFileResetBytes) {
        std::fclose(state.file);
        state.file = nullptr;
        if (FILE *emptied = std::fopen(state.path.constData(), "wbe")) {
            std::fclose(emptied);
            state.file = std::fopen(state.path.constData(), "abe");
        }
        state.byte_count = 0;
    }
}

} // namespace

void debug_log(const QString &text)
{
    // The level applies to every text alike: at 0 even one marked [ERROR] is dropped. Streaming a
    // QString into QDebug also puts it in quotes.
    if (Http_singleton::instance()->get_log_level() > 0)
        QMessageLogger().debug() << text;
}

void debug_log(const char *text)
{
    debug_log(text ? QString::fromUtf8(text) : QString());
}

QString log_file_path()
{
    return Http_singleton::instance()->get_user_folder() + QLatin1Char('/')
           + Http_singleton::instance()->get_log_file_name();
}

void message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Q_UNUSED(context);
    const QByteArray line = format_line(type, message).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());

    LogFileState &state = log_state();
    QMutexLocker lock(&state.mutex);
    write_to_file(state, type, line);
}

void install_message_handler()
{
    qInstallMessageHandler(message_handler);
}
