// Logs 2000 entries into one day folder's "hash.json" and prints the cost per entry. Each entry
// decrypts, parses, rewrites and encrypts the whole log, so the cost grows with the log; the
// last entries are shown beside openssl doing one decrypt and one encrypt of the final log.

#include "core/buildsettings.h"
#include "core/jsonparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kEntries = 2000;
constexpr int kTail = 100;

// One decrypt and one encrypt of the log with the openssl program, in ms; -1 without openssl.
double openssl_round_ms(const QString &log_path, const QString &work)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return -1;
    // AES-256 takes a 32-byte key and a 16-byte IV, hence the two cuts. With -K and -iv openssl
    // uses the hex values directly and derives nothing from a password.
    const QStringList cipher{
        QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
        QString::fromLatin1(buildsettings::encrypt_key_text().left(32).toHex()),
        QStringLiteral("-iv"),
        QString::fromLatin1(buildsettings::encrypt_iv_text().left(16).toHex())};
    const QString plain = work + QStringLiteral("/plain.json");
    QElapsedTimer timer;
    // One clock spans both programs, so their start-up is in the result.
    timer.start();
    QProcess decrypt;
    decrypt.start(openssl,
                  QStringList{"enc", "-d"} + cipher + QStringList{"-in", log_path, "-out", plain});
    if (!decrypt.waitForFinished(60000) || decrypt.exitCode() != 0)
        return -1;
    QProcess encrypt;
    // Reads the plain file the first program wrote, so it can start only after that one has ended
    // with exit code 0.
    encrypt.start(openssl, QStringList{"enc", "-e"} + cipher +
                               QStringList{"-in", plain, "-out", work + "/again.bin"});
    if (!encrypt.waitForFinished(60000) || encrypt.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString archive = dir.path();
    const QString day = QStringLiteral("2024-06-01");

    const JSONparser parser;
    QElapsedTimer total;
    QElapsedTimer tail;
    total.start();
    for (int i = 0; i < kEntries; ++i) {
        // Starts just before entry 1900, so the tail covers entries 1900 to 1999, exactly the 100
        // that tail_ms is divided by.
        if (i == kEntries - kTail)
            tail.start();
        DownloadFileRecord record;
        record.set_file_name(QStringLiteral("cam%1.ztvideo").arg(i));
        record.set_archive_path(archive);
        record.set_date_folder(day);
        record.set_time_folder(QStringLiteral("120000"));
        // The two-argument call fills %1 and %2, then the second call puts i into %3, giving a
        // path that ends in "2024-06-01/120000/cam7.ztvideo" for i = 7.
        record.set_register_path(
            QStringLiteral("%1/%2/120000/cam%3.ztvideo").arg(archive, day).arg(i));
        // Pads i in hex to the 64 digits of a SHA-256, so each entry has its own value: 255
        // becomes 62 zeros and "ff".
        record.set_sha256(QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')));
        if (!parser.log_file_hash(record)) {
            std::fprintf(stderr, "entry %d was not logged\n", i);
            return 1;
        }
    }
    // Both clocks are read before anything is printed, so output isn't timed.
    const double total_ms = total.nsecsElapsed() / 1e6;
    const double tail_ms = tail.nsecsElapsed() / 1e6 / kTail;

    std::printf("hash log: %d entries in %.1f ms, %.3f ms per entry on average\n", kEntries,
                total_ms, total_ms / kEntries);
    std::printf("hash log: last %d entries (log of ~%d entries): %.3f ms per entry\n", kTail,
                kEntries, tail_ms);
    // The final log lies in the day folder under archive. The work files go to archive itself and
    // vanish with the temporary directory.
    const double peer_ms =
        openssl_round_ms(archive + QLatin1Char('/') + day + QStringLiteral("/hash.json"), archive);
    // The -1 of openssl_round_ms also stands for a run that failed or took over 60 s, so those
    // cases end in the other branch.
    if (peer_ms > 0) {
        std::printf("openssl: one decrypt + encrypt of the final log (two process starts): "
                    "%.3f ms; ratio last entry / openssl = %.2f\n",
                    peer_ms, tail_ms / peer_ms);
    } else {
        std::printf("openssl: not available\n");
    }
    return 0;
}
