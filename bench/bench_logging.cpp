// 8 threads x 50,000 lines into a log that starts near its size limit: lines per second, and a
// check that no line is torn and that the file was emptied exactly as often as the bytes predict.
#include "core/debug_log.h"
#include "core/http_singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 50000;
    constexpr qint64 kStartBytes = 14990000;

    auto *state = Http_singleton::instance();
    QDir().mkpath(state->get_user_folder());
    {
        QFile file(log_file_path());
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray(kStartBytes - 1, 'x') + '\n');
    }
    state->set_log_level(1);
    install_message_handler();
    // Quiet stderr: the figures are what this program prints.
    if (!std::freopen("/dev/null", "w", stderr))
        return 1;

    // Every line has the same length: "[stamp] {Debug} \"[INFO] BENCH :: t<d> line <6 digits>\"".
    const auto text = [](int thread, int line) {
        return QStringLiteral("[INFO] BENCH :: t%1 line %2").arg(thread).arg(line, 6, 10, QLatin1Char('0'));
    };
    const qint64 lineBytes = 26 + 8 + 2 + text(0, 0).size() + 1;

    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &text] {
            for (int i = 0; i < kLinesPerThread; ++i)
                debug_log(text(t, i));
        });
    }
    for (auto &thread : threads)
        thread.join();
    const qint64 elapsedMs = timer.elapsed();

    // The handler's count: start size, +line bytes each line, emptied when above the limit.
    qint64 count = kStartBytes;
    int predictedResets = 0;
    for (qint64 i = 0; i < qint64(kThreads) * kLinesPerThread; ++i) {
        count += lineBytes;
        if (count > kLogFileResetBytes) {
            count = 0;
            ++predictedResets;
        }
    }

    QFile file(log_file_path());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray content = file.readAll();
    const QRegularExpression form(QStringLiteral(
        "^\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\{Debug\\} \"\\[INFO\\] BENCH :: t\\d line \\d{6}\"$"));
    int torn = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!form.match(QString::fromUtf8(lines.at(i))).hasMatch())
            ++torn;
    }
    const bool sizeMatches = content.size() == count;

    std::printf("lines: %d, time: %lld ms, %.0f lines/s\n", kThreads * kLinesPerThread,
                static_cast<long long>(elapsedMs),
                elapsedMs > 0 ? 1000.0 * kThreads * kLinesPerThread / double(elapsedMs) : 0.0);
    std::printf("resets predicted: %d, final size %lld (predicted %lld) %s, torn lines: %d\n",
                predictedResets, static_cast<long long>(content.size()),
                static_cast<long long>(count), sizeMatches ? "ok" : "MISMATCH", torn);
    return (torn == 0 && sizeMatches) ? 0 : 1;
}
