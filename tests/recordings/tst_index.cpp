/*
 * Exercises the folder fingerprint and the day index against real trees built in temporary
 * directories. Small helpers lay down recordings with fixed times, recompute the fingerprint and
 * decode the binary cache on their own, so the expected values do not come from the classes under
 * test. The tests then compare results, signals, files on disk and log lines. The captured log is
 * the state shared between tests: the message handler goes in once at the start, and the buffer is
 * emptied before each test function or data row. File identity and modification time serve to show
 * whether a second run rewrote something.
 */
#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "recordings/index/indexpaths.h"
#include "recordings/index/ztdirectorysnapshot.h"
#include "recordings/index/ztindexmanager.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Guards log_lines: Qt may call a message handler from whichever thread logs.
QMutex log_mutex;
QStringList log_lines;

// The message type and context are dropped, so a test that cares about the level has to match the
// text, for example "[WARN]". Messages are stored and not printed while this handler is installed.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&log_mutex);
    log_lines.append(message);
}

// Counts matching lines, not occurrences, and matches by substring. A test may therefore give just
// the fixed start of a message that ends in a variable path or duration.
int log_count(const QString &text)
{
    QMutexLocker locker(&log_mutex);
    return int(std::count_if(log_lines.cbegin(), log_lines.cend(),
                             [&text](const QString &line) { return line.contains(text); }));
}

void clear_log()
{
    QMutexLocker locker(&log_mutex);
    log_lines.clear();
}

// Sets access and modification time to a whole second. Creating or removing an entry moves the
// parent folder's time, so call this on a folder after the last change inside it. A failed QVERIFY
// here leaves this helper only; the calling test is marked failed but carries on.
void set_mtime(const QString &path, qint64 secs)
{
    struct timespec times[2];
    times[0].tv_sec = secs;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// Missing parent folders are created. The file is closed before its time is set, since flushing
// buffered bytes later would move the time again.
void write_file(const QString &path, const QByteArray &bytes, qint64 mtime = 1700000000)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    set_mtime(path, mtime);
}

// Tells whether a file was rewritten: replacing it by a rename changes the inode, writing in place
// changes the time. A missing file gives zeros, so two missing files compare equal.
struct FileStamp
{
    quint64 inode = 0;
    qint64 mtime_ns = 0;
    bool operator==(const FileStamp &o) const { return inode == o.inode && mtime_ns == o.mtime_ns; }
};

FileStamp stamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Appends eight bytes, most significant first: 10 becomes seven zero bytes and 0x0A. The shift is
// done on the unsigned value so that it is well defined for negative input too.
void be64(QByteArray &out, qint64 v)
{
    for (int i = 7; i >= 0; --i)
        out.append(char((quint64(v) >> (8 * i)) & 0xff));
}

// The fingerprint from its byte layout, walked independently of the program.
QByteArray reference_digest(const QString &root, const QString &rel)
{
    // An empty rel means the root itself. Names are hashed relative to the root, never with the
    // absolute path, which is why a moved tree keeps its fingerprint.
    const QString folder = rel.isEmpty() ? root : root + '/' + rel;
    QStringList files, dirs;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::NoDotAndDotDot | QDir::System)) {
        const QFileInfo info(folder + '/' + name);
        // Dot names cover the program's own ".ztindex" folder; counting it would make the
        // fingerprint depend on its own cache.
        if (name.startsWith('.') || info.isSymLink())
            continue;
        if (info.isDir())
            dirs << name;
        else if (info.isFile() && !name.endsWith(".json", Qt::CaseInsensitive) &&
                 !name.endsWith(".ztnfo", Qt::CaseInsensitive))
            files << name;
    }
    // QDir's default order ignores case, while the digest needs plain code unit order: "B" comes
    // before "a" here. Files and folders are sorted apart because the files of a folder are hashed
    // before its subfolders.
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    QByteArray bytes;
    for (const QString &name : files) {
        const QString r = rel.isEmpty() ? name : rel + '/' + name;
        struct stat st;
        ::stat(QFile::encodeName(root + '/' + r).constData(), &st);
        // A file contributes its path, a zero byte, the modification time in whole seconds and the
        // size. The content is not read, so an edit that keeps both size and second goes
        // unnoticed.
        bytes += r.toUtf8();
        bytes += '\0';
        be64(bytes, st.st_mtim.tv_sec);
        be64(bytes, st.st_size);
    }
    // A subfolder contributes its path, a zero byte, the 32 raw bytes of its own digest and a
    // closing zero byte. Its modification time is left out, so touching a folder without changing
    // what counts inside leaves the result alone.
    for (const QString &name : dirs) {
        const QString r = rel.isEmpty() ? name : rel + '/' + name;
        bytes += r.toUtf8();
        bytes += '\0';
        bytes += reference_digest(root, r);
        bytes += '\0';
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString reference(const QString &root)
{
    return QString::fromLatin1(reference_digest(root, QString()).toHex());
}

// One cached folder: absolute path, raw digest, modification time in seconds, and the number of
// files and subfolders directly inside it.
struct CacheRecord
{
    QString path;
    QByteArray digest;
    qint64 mtime = 0;
    qint32 files = 0;
    qint32 dirs = 0;
};

// The cache file decoded from its big-endian layout by hand.
bool decode_cache(const QString &file, QList<CacheRecord> *out)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray b = f.readAll();
    qsizetype at = 0;
    // Reads one big-endian number and moves on. When fewer than four bytes remain it returns false
    // and leaves both the position and the output untouched.
    auto u32 = [&](quint32 *v) {
        if (at + 4 > b.size())
            return false;
        *v = (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) |
             (quint32(uchar(b[at + 2])) << 8) | quint32(uchar(b[at + 3]));
        at += 4;
        return true;
    };
    quint32 magic, version, count;
    // The short circuit stops at the first failed read, so the header values are compared only
    // once they have been filled in. The header takes 12 bytes: magic, version, record count.
    if (!u32(&magic) || !u32(&version) || !u32(&count) || magic != 0x5A544944 || version != 1)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        CacheRecord r;
        quint32 len, hi, lo, fc, dc;
        // The length counts bytes, not characters. The path is stored as two-byte units, so a
        // length of 8 yields four characters. On a failure further on, records decoded so far stay
        // in the output list.
        if (!u32(&len) || at + len > b.size())
            return false;
        for (quint32 k = 0; k < len; k += 2)
            r.path += QChar(ushort((uchar(b[at + k]) << 8) | uchar(b[at + k + 1])));
        at += len;
        if (!u32(&len) || at + len > b.size())
            return false;
        r.digest = b.mid(at, len);
        at += len;
        if (!u32(&hi) || !u32(&lo) || !u32(&fc) || !u32(&dc))
            return false;
        // The halves are joined as unsigned values and converted last, so a set top bit in the low
        // half cannot spread into the high half.
        r.mtime = qint64((quint64(hi) << 32) | lo);
        r.files = qint32(fc);
        r.dirs = qint32(dc);
        out->append(r);
    }
    return true;
}

const QString kRoot = QStringLiteral("orvane_1a2b-3c4d-5e6f-7a8b");

// The fingerprint cache lives inside the day folder, whereas the JSON index lives in the
// ".ztindex" folder of the recording root, one level up. Do not mix up the two.
QString cache_of(const QString &day)
{
    return day + "/.ztindex/ztindex_cache.v1.bin";
}

// A day of two time folders with two cameras each; fixed times throughout.
QString make_day(const QString &base, const QString &dayName = QStringLiteral("2024-05-17"))
{
    // Each time folder ends up with six files: video, seek file and preview for cameras 1 and 2.
    // Other tests rely on these numbers: four videos and four previews for the day.
    const QString day = base + '/' + kRoot + '/' + dayName;
    for (const QString &time : {QStringLiteral("120000"), QStringLiteral("120100")}) {
        for (int cam : {1, 2}) {
            const QString stem = day + '/' + time + '/' + QString::number(cam) + "_x";
            write_file(stem + ".ztvideo", "video" + time.toLatin1());
            write_file(stem + ".ztseek", "seek");
            write_file(stem + "_preview.jpg", "p");
        }
        // Set after the files are written, because each new file moves the folder's time. The
        // day's time follows last for the same reason.
        set_mtime(day + '/' + time, 1700000100);
    }
    set_mtime(day, 1700000200);
    return day;
}

// Uses the absolute path without resolving links or asking for existence, so lists that name files
// absent from disk can be compared.
QStringList paths(const QFileInfoList &list)
{
    QStringList out;
    for (const QFileInfo &info : list)
        out << info.absoluteFilePath();
    return out;
}

// A missing file, broken JSON or a top level that is not an object gives an empty object, so a
// later lookup yields empty strings and the comparison fails instead of crashing.
QJsonObject read_index(const QString &day)
{
    QFile f(ZTIndexManager::index_file_path(QFileInfo(day)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Elements that are not strings become empty strings, so positions are kept. A value that is not
// an array gives an empty list.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

// The key is cut to 32 bytes and the initialisation vector to 16 before both are passed on as hex.
// Callers must check the result, or a test could go on with no camera file in place.
bool encrypt_to(const QString &path, const QByteArray &plain)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

// Goes through the manager's own writer so the hand-made index lands exactly where the reader will
// look for it.
void write_index(const QString &day, const QJsonObject &object)
{
    QVERIFY(ZTIndexManager::writeDayIndexJson(QFileInfo(day),
                                              QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the "_data" slot of
// the same name. Each test that touches the disk makes its own temporary directory, so no files
// carry over from one to the next.
class TstIndex : public QObject
{
    Q_OBJECT

private slots:
    // The home is isolated before the singleton is touched. The handler comes last, so messages
    // from the two calls before it are not captured.
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }
    // Runs before each data row as well, so exact log counts start from zero.
    void init() { clear_log(); }

    void normalizing_data();
    void normalizing();
    void digestLayout();
    void firstAndSecondCall();
    void changesSeen();
    void ignoredAndSkipped();
    void damagedCache_data();
    void damagedCache();
    void missingRoot();

    void buildDay();
    void buildOutcomes_data();
    void buildOutcomes();
    void buildWriteFailure();
    void readInPlace();
    void readAfterMove();
    void readForeignIndex();
    void readDamaged();
    void cameraFiles();
};

// In "dots", the single dot goes, "c" is cancelled by the ".." after it and the double slash
// collapses, giving /a/b/x. The "share" row shows the exception: a leading double slash must
// survive, as it marks a network share.
void TstIndex::normalizing_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("clean") << "/a/b/" << "/a/b";
    QTest::newRow("dots") << "/a/./c/../b//x" << "/a/b/x";
    QTest::newRow("backslash") << "E:\\x\\y\\" << "E:/x/y";
    QTest::newRow("share") << "\\\\srv\\share\\d" << "//srv/share/d";
}

void TstIndex::normalizing()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(normalize_path(in), out);
    // A folder counts as lying under itself and a trailing slash on it does not matter. The match
    // must end at a path separator: "2024-05-17-old" begins with the day's text but is a different
    // folder. Case matters only as the last argument says.
    QVERIFY(is_path_under("/r/2024-05-17/x", "/r/2024-05-17", Qt::CaseSensitive));
    QVERIFY(is_path_under("/r/2024-05-17", "/r/2024-05-17/", Qt::CaseSensitive));
    QVERIFY(!is_path_under("/r/2024-05-17-old/x", "/r/2024-05-17", Qt::CaseSensitive));
    QVERIFY(!is_path_under("/R/2024-05-17/x", "/r/2024-05-17", Qt::CaseSensitive));
    QVERIFY(is_path_under("/R/2024-05-17/x", "/r/2024-05-17", Qt::CaseInsensitive));
}

void TstIndex::digestLayout()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/flat";
    write_file(root + "/a.txt", "abc", 10);
    // Spelled out byte by byte: five for "a.txt", a zero, eight for time 10 and eight for size 3,
    // which makes 22. The size check below catches a slip in the hex text before it shows up as a
    // puzzling digest mismatch.
    const QByteArray bytes = QByteArray::fromHex("612E74787400000000000000000A0000000000000003");
    QCOMPARE(bytes.size(), 22);
    const QString flat = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(ZTDirectorySnapshot().twoPhase(root), flat);

    const QString nested = tmp.path() + "/nested";
    write_file(nested + "/sub/a.txt", "abc", 10);
    QByteArray subBytes = bytes;
    // The same record seen from one level higher: the path grows to "sub/a.txt" while time and
    // size stay. The top level then hashes 37 bytes: "sub", a zero, the 32-byte digest and a zero.
    subBytes.replace(0, 5, "sub/a.txt");
    const QByteArray sub = QCryptographicHash::hash(subBytes, QCryptographicHash::Sha256);
    const QByteArray top = QByteArray("sub", 3) + '\0' + sub + '\0';
    QCOMPARE(ZTDirectorySnapshot().twoPhase(nested),
             QString::fromLatin1(QCryptographicHash::hash(top, QCryptographicHash::Sha256).toHex()));
}

void TstIndex::firstAndSecondCall()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    QStringList deep;
    const QString first = ZTDirectorySnapshot().twoPhase(day, &deep);
    QCOMPARE(first, reference(day));
    // Without a cache the whole day is new, and it is reported once by its top folder, not once
    // per time folder.
    QCOMPARE(deep, QStringList{day});

    QList<CacheRecord> records;
    QVERIFY(decode_cache(cache_of(day), &records));
    // One record for the day and one for each of the two time folders. The ".ztindex" folder has
    // no record and is missing from the day's count of two subfolders.
    QCOMPARE(records.size(), 3);
    for (const CacheRecord &r : records) {
        QCOMPARE(r.digest.size(), 32);
        if (r.path == day) {
            // Making ".ztindex" inside the day moved the day's time.
            QCOMPARE(r.mtime, QFileInfo(day).lastModified().toSecsSinceEpoch());
            QCOMPARE(r.files, 0);
            QCOMPARE(r.dirs, 2);
            QCOMPARE(QString::fromLatin1(r.digest.toHex()), first);
        } else {
            QVERIFY(r.path == day + "/120000" || r.path == day + "/120100");
            QCOMPARE(r.mtime, 1700000100);
            QCOMPARE(r.files, 6);
            QCOMPARE(r.dirs, 0);
        }
    }

    const FileStamp before = stamp(cache_of(day));
    // The placeholder shows that a successful call replaces the list. An empty list afterwards
    // means the cache answered for the whole tree, and the unchanged stamp shows the cache file
    // was not written again.
    deep = QStringList{"x"};
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day, &deep), first);
    QVERIFY(deep.isEmpty());
    QVERIFY(stamp(cache_of(day)) == before);
}

void TstIndex::changesSeen()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    const QString first = ZTDirectorySnapshot().twoPhase(day);

    // A new time folder.
    write_file(day + "/120200/1_x.ztvideo", "v");
    set_mtime(day + "/120200", 1700000300);
    // Adding the time folder moved the day's time to the present; a fixed value keeps the run
    // repeatable and still differs from the cached one.
    set_mtime(day, 1700000400);
    QStringList deep;
    const QString second = ZTDirectorySnapshot().twoPhase(day, &deep);
    QVERIFY(second != first);
    QCOMPARE(second, reference(day));
    QCOMPARE(deep, QStringList{day});

    // A recording added to an existing time folder: the day's own listing is unchanged.
    write_file(day + "/120000/3_x.ztvideo", "v");
    set_mtime(day + "/120000", 1700000500);
    // The day keeps the time it had in the second call, so the change can be noticed only through
    // the time folder's own modification time. Both folders are then reported, the day first.
    set_mtime(day, 1700000400);
    const QString third = ZTDirectorySnapshot().twoPhase(day, &deep);
    QVERIFY(third != second);
    QCOMPARE(third, reference(day));
    QCOMPARE(deep, (QStringList{day, day + "/120000"}));
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day, &deep), third);
    QVERIFY(deep.isEmpty());

    // A removed recording.
    QVERIFY(QFile::remove(day + "/120100/2_x.ztvideo"));
    // Removing a file moves just the time of the folder that held it. The seek file and preview
    // stay, so the digest changes by the one missing entry.
    set_mtime(day + "/120100", 1700000600);
    const QString fourth = ZTDirectorySnapshot().twoPhase(day, &deep);
    QVERIFY(fourth != third);
    QCOMPARE(fourth, reference(day));
}

void TstIndex::ignoredAndSkipped()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    const QString first = ZTDirectorySnapshot().twoPhase(day);

    // JSON and ztnfo files stay out of the fingerprint because the program writes such files into
    // the tree itself; counting them would make each build look like a change.
    write_file(day + "/hash.json", "{}");
    write_file(day + "/index.ztnfo", "x");
    write_file(day + "/120000/1_x.ztnfo", "x");
    // Puts back the time stored in the cache, so this folder still looks untouched. The day's own
    // time has moved, which is why the first call below may recompute and must still arrive at the
    // same digest.
    set_mtime(day + "/120000", 1700000100);
    for (const char *name : {".git", ".locks", ".GIT", ".hidden"})
        write_file(day + '/' + QLatin1String(name) + "/f.bin", "data");
    write_file(day + "/.dot.ztvideo", "x");
    QStringList deep;
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day, &deep), first); // at most one recomputation
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day, &deep), first);
    QVERIFY(deep.isEmpty());
    // Overwriting an existing file leaves the folder's time alone, so this case differs from
    // adding a new ignored file.
    write_file(day + "/hash.json", "{\"rewritten\":1}");
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day), first);

    // The leading dot is what hides a folder, not the word: plain "git" counts.
    write_file(day + "/git/f.bin", "data");
    const QString withGit = ZTDirectorySnapshot().twoPhase(day);
    QVERIFY(withGit != first);
    QCOMPARE(withGit, reference(day));
}

void TstIndex::damagedCache_data()
{
    // An empty line means no complaint is expected: a bare header with a count of zero is a valid
    // cache that happens to hold nothing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("bad magic") << 0 << "loadCache :: invalid header/version";
    QTest::newRow("version 2") << 1 << "loadCache :: invalid header/version";
    QTest::newRow("cut in last entry") << 2 << "loadCache :: truncated/corrupt";
    QTest::newRow("header only") << 3 << "";
}

void TstIndex::damagedCache()
{
    QFETCH(int, kind);
    QFETCH(QString, line);
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    const QString good = ZTDirectorySnapshot().twoPhase(day);
    QFile file(cache_of(day));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // Bytes 0 to 3 hold the magic, 4 to 7 the version and 8 to 11 the count. Byte 7 is thus the
    // low byte of the version, and chopping five bytes removes the last record's folder count and
    // one byte of its file count.
    if (kind == 0)
        bytes[0] = 'X';
    else if (kind == 1)
        bytes[7] = 2;
    else if (kind == 2)
        bytes.chop(5);
    else
        bytes = QByteArray::fromHex("5A5449440000000100000000");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    clear_log();
    QStringList deep;
    // Whatever the damage, the result must equal the one from the intact cache, with the whole day
    // verified again.
    QCOMPARE(ZTDirectorySnapshot().twoPhase(day, &deep), good);
    QCOMPARE(deep, QStringList{day});
    if (line.isEmpty()) {
        QCOMPARE(log_count("loadCache"), 0);
        QCOMPARE(log_count("cache load failed"), 0);
    } else {
        QCOMPARE(log_count(line), 1);
        QCOMPARE(log_count("[WARN] ZTDirectorySnapshot :: twoPhase :: cache load failed (will "
                           "rebuild)"),
                 1);
    }
    // The rebuilt cache must be complete and usable, which the call after it confirms by verifying
    // nothing anew.
    QList<CacheRecord> records;
    QVERIFY(decode_cache(cache_of(day), &records));
    QCOMPARE(records.size(), 3);
    QVERIFY(ZTDirectorySnapshot().twoPhase(day, &deep) == good && deep.isEmpty());
}

void TstIndex::missingRoot()
{
    QTemporaryDir tmp;
    const QString gone = tmp.path() + "/nothing";
    // Unlike a successful call, a missing folder leaves the caller's list as it was. The folder
    // must not come into being either, although the cache would normally be placed inside it.
    QStringList deep{"kept"};
    QCOMPARE(ZTDirectorySnapshot().twoPhase(gone, &deep), QString());
    QCOMPARE(deep, QStringList{"kept"});
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(log_count("[WARNING] ZTDirectorySnapshot :: twoPhase :: Directory does not exist: " +
                       gone),
             1);
}

void TstIndex::buildDay()
{
    QTemporaryDir tmp;
    const QString day = tmp.path() + '/' + kRoot + "/2024-05-17";
    const QString t1 = day + "/120000", t2 = day + "/120100";
    // A video is listed when it has content and a non-empty seek file of the same stem, so
    // 2_noseek, 3_emptyseek and 4_empty drop out. Audio needs its ztaudioseek file in the same
    // way, which excludes 2_b. Recordings directly in the day or below a time folder, 1_top and
    // 1_d, are left out as well.
    write_file(t1 + "/1_a.ztvideo", "v");
    write_file(t1 + "/1_a.ztseek", "s");
    write_file(t1 + "/2_noseek.ztvideo", "v");
    write_file(t1 + "/3_emptyseek.ztvideo", "v");
    write_file(t1 + "/3_emptyseek.ztseek", "");
    write_file(t1 + "/4_empty.ztvideo", "");
    write_file(t1 + "/4_empty.ztseek", "s");
    write_file(t1 + "/1_a.ztaudio", "a");
    write_file(t1 + "/1_a.ztaudioseek", "s");
    write_file(t1 + "/2_b.ztaudio", "a");
    write_file(t1 + "/x_preview.JPG", "p");
    write_file(t1 + "/y_videopreview.jpg", "p");
    write_file(t1 + "/x-thumb.jpg", "p");
    write_file(t1 + "/x.jpg", "p");
    write_file(t1 + "/t.zttag", "t");
    write_file(t2 + "/1_c.ztvideo", "v");
    write_file(t2 + "/1_c.ztseek", "s");
    write_file(t2 + "/deep/1_d.ztvideo", "v");
    write_file(t2 + "/deep/1_d.ztseek", "s");
    write_file(day + "/1_top.ztvideo", "v");
    write_file(day + "/1_top.ztseek", "s");
    QVERIFY(encrypt_to(t1 + "/1_a.ztnfo", R"({"cam_id":1,"cam_name":"Hall"})"));
    QVERIFY(encrypt_to(t2 + "/2_c.ztnfo", R"({"cam_id":2,"cam_name":"Quai"})"));
    // A folder named like a date inside the day is reported under "date_directory" and not treated
    // as a time folder.
    QDir().mkpath(day + "/2024-05-18");

    ZTIndexManager manager;
    QSignalSpy success(&manager, &ZTIndexManager::success);
    QSignalSpy errors(&manager, &ZTIndexManager::errorOccurred);
    QSignalSpy finished(&manager, &ZTIndexManager::finished);
    // The work is finished when this call returns: the signals are counted straight away, with no
    // event loop running.
    manager.background_generation(day);
    QCOMPARE(success.count(), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(log_count("[INFO] ZTIndex Manager :: start background generation in :: " + day + '/'),
             1);
    QCOMPARE(log_count("[INFO] ZTIndex Manager :: background generation :: regenerated index for " +
                       day + "/ in "),
             1);

    // The path is written out here, not asked from the manager, so that the location itself is
    // tested.
    const QString indexPath = tmp.path() + '/' + kRoot + "/.ztindex/2024-05-17/ztvideoindex.json";
    QFile raw(indexPath);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    QVERIFY(!text.contains(' ') && !text.contains('\n'));
    const QJsonObject index = QJsonDocument::fromJson(text).object();
    QCOMPARE(strings(index["ztvideo_files"]), (QStringList{t1 + "/1_a.ztvideo", t2 + "/1_c.ztvideo"}));
    QCOMPARE(strings(index["ztaudio_files"]), QStringList{t1 + "/1_a.ztaudio"});
    QCOMPARE(strings(index["ztpreview_files"]),
             (QStringList{t1 + "/x_preview.JPG", t1 + "/y_videopreview.jpg"}));
    // Any other jpg that is not a preview counts as an alarm picture. "x-thumb.jpg" precedes
    // "x.jpg" because the hyphen sorts before the dot.
    QCOMPARE(strings(index["ztalarm_files"]), (QStringList{t1 + "/x-thumb.jpg", t1 + "/x.jpg"}));
    QCOMPARE(strings(index["zttag_files"]), QStringList{t1 + "/t.zttag"});
    QCOMPARE(strings(index["date_directory"]), QStringList{day + "/2024-05-18"});
    QCOMPARE(index["root_directory"].toString(), day + '/');
    // Computed after the build, yet still equal: the cache folder and the camera index written
    // meanwhile do not enter the fingerprint.
    QCOMPARE(index["last_modified"].toString(), reference(day));
    QVERIFY(QFileInfo(day + "/index.ztnfo").size() > 0);

    // A second build of the unchanged day rehashes nothing, and rewrites neither the camera
    // index nor, through it, the day folder's time (which would make the build after it, a
    // second later, verify the day again).
    const FileStamp cache = stamp(cache_of(day));
    const FileStamp cameras = stamp(day + "/index.ztnfo");
    const FileStamp folder = stamp(day);
    clear_log();
    // The trailing slash must lead to the same cache and index as the call without it.
    manager.background_generation(day + '/');
    QCOMPARE(success.count(), 2);
    QCOMPARE(log_count("deep verified subtrees"), 0);
    QVERIFY(stamp(cache_of(day)) == cache);
    QVERIFY(stamp(day + "/index.ztnfo") == cameras);
    QVERIFY(stamp(day) == folder);
    QCOMPARE(read_index(day)["last_modified"].toString(), reference(day));
}

void TstIndex::buildOutcomes_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("line");
    // Given the root, the manager reports success with just a log line, and no ".ztindex" folder
    // may appear there.
    QTest::newRow("root itself") << kRoot << "" << "[INFO] ZTIndex Manager :: base orvane directory :: ";
    QTest::newRow("upper-case root") << "ORVANE_1A2B-3C4D-5E6F-7A8B/2024-05-17" << ""
                                     << "regenerated index for ";
    QTest::newRow("not a recording tree") << "plain/2024-05-17" << "Le dossier %1 n'est pas un dossier orvane."
                                          << "[WARN] ZTIndex Manager :: failed to start background generation in :: ";
    QTest::newRow("audio only") << kRoot + "/2024-05-19" << "Aucun enregistrement trouvé dans le dossier %1"
                                << "[WARN] ZTIndex Manager :: background generation :: no video data found in ";
    // Shares its error text with the audio-only row, so the log line is what tells the two apart.
    QTest::newRow("missing day") << kRoot + "/2024-05-20" << "Aucun enregistrement trouvé dans le dossier %1"
                                 << "root not found: ";
}

void TstIndex::buildOutcomes()
{
    QFETCH(QString, relative);
    QFETCH(QString, error);
    QFETCH(QString, line);
    QTemporaryDir tmp;
    make_day(tmp.path());
    const QString upper = tmp.path() + "/ORVANE_1A2B-3C4D-5E6F-7A8B/2024-05-17/120000";
    write_file(upper + "/1_a.ztvideo", "v");
    write_file(upper + "/1_a.ztseek", "s");
    // This tree holds a complete recording, so the rejection can come only from the name of its
    // parent folder.
    write_file(tmp.path() + "/plain/2024-05-17/120000/1_a.ztvideo", "v");
    write_file(tmp.path() + "/plain/2024-05-17/120000/1_a.ztseek", "s");
    const QString audio = tmp.path() + '/' + kRoot + "/2024-05-19/120000";
    write_file(audio + "/1_a.ztaudio", "a");
    write_file(audio + "/1_a.ztaudioseek", "s");
    QVERIFY(encrypt_to(audio + "/1_a.ztnfo", R"({"cam_id":1,"cam_name":"Hall"})"));

    // Ends in a slash because the manager appends one before it builds its messages; the same text
    // fills %1 in the expected error.
    const QString path = tmp.path() + '/' + relative + '/';
    ZTIndexManager manager;
    QSignalSpy success(&manager, &ZTIndexManager::success);
    QSignalSpy errors(&manager, &ZTIndexManager::errorOccurred);
    QSignalSpy finished(&manager, &ZTIndexManager::finished);
    manager.background_generation(tmp.path() + '/' + relative);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(log_count(line), 1);
    if (error.isEmpty()) {
        QCOMPARE(success.count(), 1);
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(success.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), error.arg(path));
        QVERIFY(!QFileInfo::exists(ZTIndexManager::index_file_path(QFileInfo(path))));
    }
    if (relative == kRoot)
        QVERIFY(!QFileInfo::exists(path + ".ztindex"));
    // The camera index is written even though the build then fails for lack of video.
    if (relative.endsWith("2024-05-19"))
        QVERIFY(QFileInfo(path + "index.ztnfo").size() > 0);
}

void TstIndex::buildWriteFailure()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    const QString blocker = tmp.path() + '/' + kRoot + "/.ztindex";
    // A plain file where the index folder belongs makes creating that folder fail, even for a user
    // whom permission bits would not stop. The cache inside the day is not affected, so the
    // failure comes at the final write.
    write_file(blocker, "not a folder");
    ZTIndexManager manager;
    QSignalSpy success(&manager, &ZTIndexManager::success);
    QSignalSpy errors(&manager, &ZTIndexManager::errorOccurred);
    manager.background_generation(day);
    QCOMPARE(success.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             "L'index du dossier " + day + "/ n'a pas pu être écrit.");
    QCOMPARE(log_count("[ERROR] ZTIndex Manager :: create ztindexfile :: writeDayIndexJson failed"),
             1);
}

void TstIndex::readInPlace()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    ZTIndexManager().background_generation(day);
    const QString indexPath = ZTIndexManager::index_file_path(QFileInfo(day));
    const FileStamp before = stamp(indexPath);

    ZTIndexManager reader;
    QCOMPARE(reader.get_ztvideo_indexfile_lastmodified_hash(QFileInfo(day)),
             ZTDirectorySnapshot().twoPhase(day));
    QFileInfoList v, al, t, au, p;
    // The reader appends to the lists it is given, so this entry must stay in front. Callers that
    // reuse a list have to clear it themselves.
    v.append(QFileInfo("/kept/first"));
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QCOMPARE(paths(v), (QStringList{"/kept/first", day + "/120000/1_x.ztvideo",
                                    day + "/120000/2_x.ztvideo", day + "/120100/1_x.ztvideo",
                                    day + "/120100/2_x.ztvideo"}));
    QCOMPARE(p.size(), 4);
    QVERIFY(al.isEmpty() && t.isEmpty() && au.isEmpty());
    // The stored root ends in a slash and the day passed in does not; that difference must not
    // count as a move.
    QVERIFY(stamp(indexPath) == before);
    QCOMPARE(log_count("root moved"), 0);

    reader.get_value_from_indexfile(day, nullptr, &al, &t, &au, &p);
    QCOMPARE(log_count("[ERROR] ZTIndex Manager :: get_value_from_indexfile :: null output list"), 1);
    // Two ways to get an empty fingerprint: a folder outside a recording root, and a day that has
    // no index.
    QCOMPARE(reader.get_ztvideo_indexfile_lastmodified_hash(QFileInfo(tmp.path())), QString());
    QCOMPARE(reader.get_ztvideo_indexfile_lastmodified_hash(
                 QFileInfo(tmp.path() + '/' + kRoot + "/2024-05-18")),
             QString());
}

void TstIndex::readAfterMove()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path() + "/a");
    ZTIndexManager().background_generation(day);
    QVERIFY(QDir().mkpath(tmp.path() + "/b"));
    // Renaming the root takes the index and the cache along, both still holding absolute paths to
    // the old place.
    QVERIFY(QDir().rename(tmp.path() + "/a/" + kRoot, tmp.path() + "/b/" + kRoot));
    const QString moved = tmp.path() + "/b/" + kRoot + "/2024-05-17";
    const QString indexPath = ZTIndexManager::index_file_path(QFileInfo(moved));

    // The first round finds the old root and rewrites the index with the new paths. The second
    // finds it up to date, so the stamp must stay equal and nothing is logged.
    for (int round = 0; round < 2; ++round) {
        clear_log();
        const FileStamp before = stamp(indexPath);
        ZTIndexManager reader;
        QFileInfoList v, al, t, au, p;
        reader.get_value_from_indexfile(moved, &v, &al, &t, &au, &p);
        QCOMPARE(v.size(), 4);
        for (const QFileInfo &info : v + p)
            QVERIFY2(info.absoluteFilePath().startsWith(moved + '/') && info.exists(),
                     qPrintable(info.absoluteFilePath()));
        QCOMPARE(log_count("root moved — rewriting index"), round == 0 ? 1 : 0);
        QCOMPARE(stamp(indexPath) == before, round == 1);
        const QJsonObject index = read_index(moved);
        QCOMPARE(index["root_directory"].toString(), moved);
        QCOMPARE(strings(index["ztvideo_files"]).first(), moved + "/120000/1_x.ztvideo");
    }
    // The fingerprint moves with the tree: the index is still trusted.
    QCOMPARE(ZTIndexManager().get_ztvideo_indexfile_lastmodified_hash(QFileInfo(moved)),
             ZTDirectorySnapshot().twoPhase(moved));
}

void TstIndex::readForeignIndex()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/' + kRoot;
    const QString day = root + "/2024-05-17";
    // Just the day folder is created; none of the recordings listed below exist, so the reader
    // must not depend on their presence.
    QDir().mkpath(day);
    QJsonObject index;
    index["root_directory"] = "E:/export/" + kRoot + "/2024-05-17/";
    index["last_modified"] = "abc";
    // The first two entries match the old root, the second in spite of case and backslashes. The
    // empty string and the number are passed over. The relative entry is resolved against the day,
    // and the share path is rebased from its date component. The remaining three lead outside the
    // day, the last because its ".." steps climb out after the date.
    index["ztvideo_files"] = QJsonArray{"E:/export/" + kRoot + "/2024-05-17/120000/1_a.ztvideo",
                                        "e:\\EXPORT\\" + kRoot + "\\2024-05-17\\120100\\1_b.ztvideo",
                                        "", 7, "120200/1_rel.ztvideo",
                                        "../2024-05-18/1_out.ztvideo",
                                        root + "/2024-05-18/120000/1_other.ztvideo",
                                        "//srv/old/2024-05-17/120300/1_c.ztvideo",
                                        "F:/old/2024-05-17/../../etc/passwd"};
    index["ztalarm_files"] = QJsonArray{"X:/nowhere/a.jpg"};
    write_index(day, index);

    ZTIndexManager reader;
    QFileInfoList v, al, t, au, p;
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QCOMPARE(paths(v), (QStringList{day + "/120000/1_a.ztvideo", day + "/120100/1_b.ztvideo",
                                    day + "/120200/1_rel.ztvideo", day + "/120300/1_c.ztvideo"}));
    QVERIFY(al.isEmpty()); // no date to rebase by, and outside the day
    // Three videos and the alarm picture.
    QCOMPARE(log_count("entry outside the day folder"), 4);
    QCOMPARE(log_count("root moved — rewriting index"), 1);

    const QJsonObject written = read_index(day);
    QCOMPARE(written["root_directory"].toString(), day);
    QCOMPARE(written["last_modified"].toString(), QString("abc"));
    const QJsonArray videos = written["ztvideo_files"].toArray();
    // The rewrite keeps positions and changes just the entries it could rebase. Empty, numeric,
    // relative and outside entries stay as they were, so skipping an entry on reading does not
    // erase it from the file.
    QCOMPARE(videos.at(0).toString(), day + "/120000/1_a.ztvideo");
    QCOMPARE(videos.at(1).toString(), day + "/120100/1_b.ztvideo");
    QCOMPARE(videos.at(2).toString(), QString());
    QCOMPARE(videos.at(3).toInt(), 7);
    QCOMPARE(videos.at(4).toString(), QString("120200/1_rel.ztvideo"));
    QCOMPARE(videos.at(5).toString(), QString("../2024-05-18/1_out.ztvideo"));
    QCOMPARE(videos.at(7).toString(), day + "/120300/1_c.ztvideo");
    QCOMPARE(videos.at(8).toString(), QString("F:/old/2024-05-17/../../etc/passwd"));
    QCOMPARE(strings(written["ztalarm_files"]), QStringList{"X:/nowhere/a.jpg"});
    // Lists absent from the input are written as empty arrays.
    QVERIFY(written["zttag_files"].isArray() && written["zttag_files"].toArray().isEmpty());
    QVERIFY(written["ztpreview_files"].isArray());

    // Without "root_directory", entries are rebased by their date component.
    index.remove("root_directory");
    index["ztvideo_files"] = QJsonArray{"D:/x/" + kRoot + "/2024-05-17/120000/1_a.ztvideo"};
    write_index(day, index);
    // Needed because reading appends; the four paths from before would still be there.
    v.clear();
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QCOMPARE(paths(v), QStringList{day + "/120000/1_a.ztvideo"});
    QCOMPARE(read_index(day)["root_directory"].toString(), day);
}

void TstIndex::readDamaged()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    ZTIndexManager reader;
    QFileInfoList v, al, t, au, p;
    // make_day creates recordings but no index, so opening the file fails here.
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QCOMPARE(log_count("[WARN] ZTIndex Manager :: get_value_from_indexfile :: failed to open index "
                       "file: "),
             1);
    reader.get_value_from_indexfile(tmp.path(), &v, &al, &t, &au, &p);
    QCOMPARE(log_count("[WARN] ZTIndex Manager :: get_value_from_indexfile :: empty index path "
                       "(bad root?)"),
             1);
    // First JSON cut off in the middle, then well-formed JSON with an array at the top. Both count
    // as invalid, which gives the two log lines, and neither may add an entry.
    QVERIFY(ZTIndexManager::writeDayIndexJson(QFileInfo(day), "{\"ztvideo_files\":[\"a\""));
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QVERIFY(ZTIndexManager::writeDayIndexJson(QFileInfo(day), "[1,2]"));
    reader.get_value_from_indexfile(day, &v, &al, &t, &au, &p);
    QCOMPARE(log_count("[WARN] ZTIndex Manager :: get_value_from_indexfile :: invalid JSON: "), 2);
    QVERIFY(v.isEmpty());
    QCOMPARE(reader.get_ztvideo_indexfile_lastmodified_hash(QFileInfo(day)), QString());
}

void TstIndex::cameraFiles()
{
    QTemporaryDir tmp;
    const QString day = make_day(tmp.path());
    // Written in the reverse of the expected order, so creation order cannot explain the result.
    // The day's own index.ztnfo must stay out of the list.
    write_file(day + "/120100/B.ztnfo", "b");
    write_file(day + "/120000/a.ztnfo", "a");
    write_file(day + "/index.ztnfo", "i");
    QCOMPARE(paths(ZTIndexManager::ztnfo_with_multiple_directory(day)),
             (QStringList{day + "/120000/a.ztnfo", day + "/120100/B.ztnfo"}));
    // No path and a missing folder both give an empty list.
    QVERIFY(ZTIndexManager::ztnfo_with_multiple_directory(QString()).isEmpty());
    QVERIFY(ZTIndexManager::ztnfo_with_multiple_directory(day + "/none").isEmpty());
}

// Runs without a display, on QCoreApplication. The include after it is needed because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstIndex)
#include "tst_index.moc"
