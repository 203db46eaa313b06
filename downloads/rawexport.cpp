#include "downloads/rawexport.h"

#include "core/debug_log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstring>

namespace {

const QString kPrefix = QStringLiteral("ZAVevari Raw Exporter :: ");
const QString kRootMark = QStringLiteral("/orvane_");

void log(const QString &text)
{
    debug_log(text);
}

// The seek file of a data file: the suffix replaced, nothing else.
QString seek_of(const QString &path)
{
    if (path.endsWith(QLatin1String(".ztvideo")))
        return path.left(path.size() - 8) + QStringLiteral(".ztseek");
    return QString();
}

constexpr qint64 kCopyBlockBytes = 1 << 20;

// Never over an existing file (the target is created exclusively); a copy cut short leaves no
// partial file behind. Large blocks: a day holds thousands of files.
bool copy_bytes(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
    bool ok = true;
    while (ok) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = out.write(block.constData(), n) == n;
    }
    ok = ok && out.flush();
    out.close();
    if (!ok || out.error() != QFile::NoError) {
        out.remove();
        return false;
    }
    return true;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool same_bytes(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    QByteArray block_a(kCopyBlockBytes, Qt::Uninitialized);
    QByteArray block_b(kCopyBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = a.read(block_a.data(), block_a.size());
        const qint64 m = b.read(block_b.data(), block_b.size());
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(block_a.constData(), block_b.constData(), size_t(n)) != 0)
            return false;
    }
}

} // namespace

RawExport::RawExport() = default;

RawExport::~RawExport()
{
    wait();
}

bool RawExport::copy_file(const QString &source, const QString &target)
{
    log(QStringLiteral("[INFO] ") + kPrefix + QStringLiteral("copy File ") + source +
        QStringLiteral(" to ") + target);
    if (!QFileInfo::exists(source)) {
        log(QStringLiteral("[ERROR] ") + kPrefix + QStringLiteral("copy File :: ") + source +
            QStringLiteral(" missing."));
        return false;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        log(QStringLiteral("[INFO] ") + kPrefix + QStringLiteral("copy File :: create dir ") +
            folder);
        if (!QDir().mkpath(folder)) {
            log(QStringLiteral("[ERROR] ") + kPrefix +
                QStringLiteral("copy File :: failed to create ") + folder);
            return false;
        }
    }
    // Nothing is written over. A second export into the same folder meets the first one's
    // files: the same bytes are as good as a copy; a camera or index file that differs (the
    // index build rewrites "index.ztnfo") is kept; differing video stays a failure.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (same_bytes(source, target)) {
            log(QStringLiteral("[INFO] ") + kPrefix + QStringLiteral("copy File :: ") + target +
                QStringLiteral(" already holds ") + source);
            return true;
        }
        if (target.endsWith(QLatin1String(".ztnfo"))) {
            log(QStringLiteral("[WARN] ") + kPrefix + QStringLiteral("copy File :: ") + target +
                QStringLiteral(" differs from ") + source + QStringLiteral(", kept."));
            return true;
        }
    }
    if (!copy_bytes(source, target)) {
        log(QStringLiteral("[ERROR] ") + kPrefix + QStringLiteral("copy File :: failed to copy ") +
            source + QStringLiteral(" to ") + target);
        return false;
    }
    return true;
}

void RawExport::run()
{
    const QString destination = m_output_info.absolutePath();
    log(QStringLiteral("[INFO] ") + kPrefix + QStringLiteral("export path ") + destination);
    int missing = 0;
    int failed = 0;
    // One copy, counted by its outcome; a path outside every recording root is not copied.
    const auto copy = [&](const QString &source) {
        const qsizetype at = source.indexOf(kRootMark, 0, Qt::CaseInsensitive);
        if (at < 0) {
            log(QStringLiteral("[ERROR] ") + kPrefix + QStringLiteral("copy File :: ") + source +
                QStringLiteral(" is outside any recording folder, not copied."));
            ++failed;
            return;
        }
        if (!QFileInfo::exists(source)) {
            copy_file(source, destination + source.mid(at));
            ++missing;
            return;
        }
        if (!copy_file(source, destination + source.mid(at)))
            ++failed;
    };
    const qint64 n = m_files.size();
    for (qint64 k = 0; k < n; ++k) {
        const QString file = QFileInfo(m_files[k]).absoluteFilePath();
        copy(file);
        emit valueChanged(int((200 * (k + 1) - 100) / (2 * n)));
        const QString seek = seek_of(file);
        if (seek.isEmpty()) {
            log(QStringLiteral("[ERROR] ") + kPrefix + QStringLiteral("copy File :: ") + file +
                QStringLiteral(" has no seek file name."));
            ++failed;
        } else {
            copy(seek);
        }
        emit valueChanged(int(200 * (k + 1) / (2 * n)));
    }

    if (n > 0) {
        // The camera files of the first file's recording root, in its own case.
        const QString first = QFileInfo(m_files.first()).absoluteFilePath();
        const qsizetype at = first.indexOf(kRootMark, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const qsizetype end = first.indexOf(QLatin1Char('/'), at + 1);
            const QString root = end < 0 ? first : first.left(end);
            QDirIterator it(root, {QStringLiteral("*.ztnfo")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString nfo = it.next();
                if (!copy_file(nfo, destination + nfo.mid(at)))
                    ++failed;
            }
        }
    }
    if (missing > 0)
        emit error(-27);
    else if (failed > 0)
        emit error(-9);
    emit endingsignal();
}
