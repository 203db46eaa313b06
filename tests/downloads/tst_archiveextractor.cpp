// Archive extraction with archives made at test time by GNU tar, zip and python3's tarfile,
// hostile ones included; digests checked against sha256sum.

#include "downloads/archiveextractor.h"
#include "tests/downloads/export_probe.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes the parent folders first, because opening a QFile for writing does not create them;
// several tests rely on this to create the destination folder too. The QFile destructor flushes
// and closes, so tar, zip or sha256sum can read the file once this returns. A failed QVERIFY
// leaves just this helper: the failure is recorded, but the calling test carries on.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// sha256sum prints the digest, a space and then the path, so the field before the first space is
// the digest alone.
QString sha256sum(const QString &path)
{
    return run_tool(QStringLiteral("sha256sum"), {path}).out.section(QLatin1Char(' '), 0, 0);
}

// finished is kept apart from success so that a run that never reported an end can be told from
// one that reported failure.
struct Result
{
    bool finished = false;
    bool success = false;
    QMap<QString, QString> hashes;
    QString error;
};

// Runs the whole extraction on the calling thread. No event loop turns here, so the signals must
// arrive before startExtraction() returns; an end signalled later would leave finished false. The
// error text is read while the extractor still exists, since it is destroyed on return.
Result extract(const QString &archive, const QString &folder, bool remove, bool hash)
{
    ArchiveExtractor extractor(archive, folder);
    extractor.setRemoveArchive(remove);
    extractor.setHashFiles(hash);
    Result result;
    QObject::connect(&extractor, &ArchiveExtractor::fileHashed,
                     [&](const QString &path, const QString &sha) { result.hashes.insert(path, sha); });
    QObject::connect(&extractor, &ArchiveExtractor::extractionFinished, [&](bool ok) {
        // Catches a second end signal for the same run, which would otherwise just overwrite the
        // first result. On failure the macro returns from the lambda, not from the test.
        QVERIFY(!result.finished);
        result.finished = true;
        result.success = ok;
    });
    extractor.startExtraction();
    result.error = extractor.errorString();
    return result;
}

} // namespace

class TestArchiveExtractor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }
    void init();

    void tarExtractsAndReportsEachFile();
    void zipExtractsWithoutDigests();
    void digestsCoverOnlyWhatWasWritten();
    void missingArchiveFails();
    void emptyArchiveSucceeds();
    void hostileArchivesWriteNothingOutside_data();
    void hostileArchivesWriteNothingOutside();
    void extractionInItsOwnThread();
    void oversizedOrBadlyNamedEntriesLeaveNothing_data();
    void oversizedOrBadlyNamedEntriesLeaveNothing();
    void failedExtractionKeepsWhatWasThere();

private:
    QString python_tar(const QString &name, const QString &script,
                       const QString &mode = QStringLiteral("w"));
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

// Runs before each test and each data row. Assigning the new folder destroys the previous
// QTemporaryDir, which deletes its folder, so no row sees files from an earlier one.
void TestArchiveExtractor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Symbolic links in the temporary path are resolved here, because the tests compare reported
    // paths with strings built from this root.
    m_root = QFileInfo(m_dir->path()).canonicalFilePath();
}

// The archive lies inside the folder it is extracted to, and its removal is asked for, so its
// disappearance at the end is part of the result.
void TestArchiveExtractor::tarExtractsAndReportsEachFile()
{
    const QString source = m_root + QStringLiteral("/src");
    write_file(source + QStringLiteral("/2024-05-03/101500/1_20240503_101500.ztvideo"),
               QByteArray(100000, 'v'));
    write_file(source + QStringLiteral("/2024-05-03/101500/1_20240503_101500.ztseek"),
               "20240503101500000:video1:frame/h264:320x240:1:100000\n");
    write_file(source + QStringLiteral("/2024-05-03/index.ztnfo"), "cameras");
    const QString dest = m_root + QStringLiteral("/dest");
    QDir().mkpath(dest);
    const QString archive = dest + QStringLiteral("/day.zttar");
    // With -C the entry names start at 2024-05-03 instead of carrying the source path, which is
    // why the files are expected directly under dest.
    QCOMPARE(run_tool(QStringLiteral("tar"), {"-cf", archive, "-C", source, "2024-05-03"}).exitCode,
             0);
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.finished);
    QVERIFY2(result.success, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QVERIFY(!QFile::exists(archive));
    // The archive also holds entries for the folders 2024-05-03 and 101500; three digests means
    // that files are reported and folders are not.
    QCOMPARE(result.hashes.size(), 3);
    for (auto it = result.hashes.cbegin(); it != result.hashes.cend(); ++it) {
        // The slash belongs to the prefix: without it a sibling such as dest2 would pass as being
        // inside dest.
        QVERIFY(it.key().startsWith(dest + QLatin1Char('/')));
        QCOMPARE(it.value(), sha256sum(it.key()));
    }
    QVERIFY(result.hashes.contains(dest + QStringLiteral("/2024-05-03/index.ztnfo")));
}

void TestArchiveExtractor::zipExtractsWithoutDigests()
{
    const QString source = m_root + QStringLiteral("/src");
    write_file(source + QStringLiteral("/viewer/readme.txt"), "lisez-moi");
    const QString dest = m_root + QStringLiteral("/dest");
    QDir().mkpath(dest);
    const QString archive = dest + QStringLiteral("/viewer.zip");
    QProcess zip;
    // The working directory does here what -C does for tar: entries are named viewer/readme.txt,
    // relative to the source folder.
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("zip"), {"-qr", archive, "viewer"});
    QVERIFY(zip.waitForFinished(20000));
    QCOMPARE(zip.exitCode(), 0);
    const Result result = extract(archive, dest, true, false);
    QVERIFY(result.success);
    QCOMPARE(result.hashes.size(), 0);
    QFile readme(dest + QStringLiteral("/viewer/readme.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("lisez-moi"));
}

// A file that was already in the destination must not get a digest, so a result built by scanning
// the folder after extraction would fail here.
void TestArchiveExtractor::digestsCoverOnlyWhatWasWritten()
{
    const QString source = m_root + QStringLiteral("/src");
    write_file(source + QStringLiteral("/a.ztvideo"), "a");
    const QString dest = m_root + QStringLiteral("/dest");
    write_file(dest + QStringLiteral("/neighbour.ztvideo"), "another row's file");
    const QString archive = dest + QStringLiteral("/one.zttar");
    QCOMPARE(run_tool(QStringLiteral("tar"), {"-cf", archive, "-C", source, "a.ztvideo"}).exitCode,
             0);
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.success);
    QCOMPARE(result.hashes.keys(), QStringList({dest + QStringLiteral("/a.ztvideo")}));
}

// Even when the archive cannot be opened, the end must be signalled, with an error text, or
// whoever waits for extractionFinished would wait for ever.
void TestArchiveExtractor::missingArchiveFails()
{
    const Result result = extract(m_root + QStringLiteral("/none.zttar"), m_root, true, true);
    QVERIFY(result.finished);
    QVERIFY(!result.success);
    QVERIFY(!result.error.isEmpty());
}

// An archive that holds a single folder entry is a success with no digests, also when that folder
// already exists in the destination. Zero files written must not be taken for a failure.
void TestArchiveExtractor::emptyArchiveSucceeds()
{
    const QString dest = m_root + QStringLiteral("/dest");
    QDir().mkpath(dest + QStringLiteral("/empty"));
    const QString archive = dest + QStringLiteral("/empty.zttar");
    QCOMPARE(run_tool(QStringLiteral("tar"), {"-cf", archive, "-C", dest, "empty"}).exitCode, 0);
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.success);
    QVERIFY(result.hashes.isEmpty());
}

// Writes an archive into dest with Python's tarfile, which stores names and entry types as given,
// whereas GNU tar strips leading slashes and parent references from names. The script calls add()
// once per entry. Link, folder and FIFO entries get size 0 and no data. Returns an empty string
// when python3 fails, so callers check for that before they trust a refusal.
QString TestArchiveExtractor::python_tar(const QString &name, const QString &script,
                                        const QString &mode)
{
    const QString archive = m_root + QStringLiteral("/dest/") + name;
    QDir().mkpath(m_root + QStringLiteral("/dest"));
    // The script is appended at the top level of the program, so its lines must not be indented.
    // With -c, sys.argv[1] is the archive path passed after the program text.
    const QString program = QStringLiteral(
                                "import io, tarfile, sys\n"
                                "t = tarfile.open(sys.argv[1], '") + mode + QStringLiteral("')\n"
                                "def add(name, data=b'x', kind=tarfile.REGTYPE, link=''):\n"
                                "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link\n"
                                "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
                                "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n") +
                            script + QStringLiteral("\nt.close()\n");
    const ToolResult r = run_tool(QStringLiteral("python3"), {"-c", program, archive});
    return r.exitCode == 0 ? archive : QString();
}

// Qt Test calls this function before init(), when m_root does not yet name the folder of the
// coming test. The scripts therefore carry the marker @ROOT@, which the test replaces. The outside
// column names the file that would appear directly under m_root if the entry got out; an empty
// value means there is none to look for.
void TestArchiveExtractor::hostileArchivesWriteNothingOutside_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("outside");
    QTest::newRow("dot dot") << "add('ok.txt')\nadd('../evil.txt')" << "evil.txt";
    // a/.. leads back to dest and the next .. to m_root, so a check that looks just at the start
    // of the name would let this one through.
    QTest::newRow("dot dot deeper") << "add('a/../../evil.txt')" << "evil.txt";
    QTest::newRow("absolute") << "add('@ROOT@/abs.txt')" << "abs.txt";
    // The second name looks harmless by itself; it is the link extracted before it that would send
    // escaped.txt to m_root.
    QTest::newRow("symlink then file through it")
        << "add('link', kind=tarfile.SYMTYPE, link='@ROOT@')\nadd('link/escaped.txt')"
        << "escaped.txt";
    // secret.txt exists before the extraction, so the test checks its content instead of its
    // absence. A hard link to it would let a later write inside dest change the file outside.
    QTest::newRow("hard link") << "add('hard', kind=tarfile.LNKTYPE, link='@ROOT@/secret.txt')"
                               << "secret.txt";
    QTest::newRow("fifo") << "add('pipe', kind=tarfile.FIFOTYPE)" << "";
}

void TestArchiveExtractor::hostileArchivesWriteNothingOutside()
{
    QFETCH(QString, script);
    QFETCH(QString, outside);
    const QString dest = m_root + QStringLiteral("/dest");
    write_file(m_root + QStringLiteral("/secret.txt"), "secret");
    script.replace(QStringLiteral("@ROOT@"), m_root);
    const QString archive = python_tar(QStringLiteral("hostile.zttar"), script);
    QVERIFY(!archive.isEmpty());
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.finished);
    QVERIFY(!result.success);
    QVERIFY(!result.error.isEmpty());
    // In the first row ok.txt precedes the refused entry, yet no digest may be reported for it, as
    // a listener would then know of a file that has been taken back.
    QVERIFY(result.hashes.isEmpty());
    // Removal was asked for, but a failed extraction must leave the archive in place.
    QVERIFY(QFile::exists(archive));
    // What came before the refused entry is taken back too.
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/ok.txt")));
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("hostile.zttar")});
    if (!outside.isEmpty() && outside != QLatin1String("secret.txt"))
        QVERIFY(!QFile::exists(m_root + QLatin1Char('/') + outside));
    // The listing above leaves out system files such as a FIFO unless QDir::System is given, so
    // the pipe is looked for by name.
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/pipe")));
    // isSymLink() looks at the link itself, while exists() follows it and would miss one whose
    // target is gone.
    QVERIFY(!QFileInfo(dest + QStringLiteral("/link")).isSymLink());
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/hard")));
    QFile secret(m_root + QStringLiteral("/secret.txt"));
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("secret"));
}

// Shows the wiring for a caller that runs the extractor in a thread of its own: the end of
// extraction stops the thread, and the end of the thread deletes both objects. The extractor has
// no parent, which moveToThread() requires.
void TestArchiveExtractor::extractionInItsOwnThread()
{
    const QString source = m_root + QStringLiteral("/src");
    write_file(source + QStringLiteral("/a.ztvideo"), QByteArray(300000, 'a'));
    const QString dest = m_root + QStringLiteral("/dest");
    QDir().mkpath(dest);
    const QString archive = dest + QStringLiteral("/t.zttar");
    QCOMPARE(run_tool(QStringLiteral("tar"), {"-cf", archive, "-C", source, "a.ztvideo"}).exitCode,
             0);
    auto *extractor = new ArchiveExtractor(archive, dest);
    extractor->setRemoveArchive(true);
    auto *thread = new QThread;
    extractor->moveToThread(thread);
    // The spies are attached before the thread starts, so that no early signal is missed, and they
    // keep their records after the extractor is deleted.
    QSignalSpy done(extractor, &ArchiveExtractor::extractionFinished);
    QSignalSpy progress(extractor, &ArchiveExtractor::progress);
    connect(thread, &QThread::started, extractor, &ArchiveExtractor::startExtraction);
    // The QThread object lives in the main thread, so a default connection would queue quit()
    // there. The direct one stops the thread from within, without depending on the main event
    // loop.
    connect(extractor, &ArchiveExtractor::extractionFinished, thread, &QThread::quit,
            Qt::DirectConnection);
    // Qt still carries out deferred deletions after a thread's event loop has ended, so the
    // extractor is destroyed even though finished comes after the last ordinary event.
    connect(thread, &QThread::finished, extractor, &QObject::deleteLater);
    // Turns null once the thread object is deleted, which gives the wait below something to test
    // without touching a dangling pointer.
    QPointer<QThread> alive(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // The wait turns the main event loop, which the thread's deleteLater needs. The spies are read
    // after it, when the extracting thread can no longer add to them.
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 10000);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), true);
    QVERIFY(progress.count() >= 1);
    // The last report must have its two values equal, so that a progress bar ends full.
    QCOMPARE(progress.last().at(0).toLongLong(), progress.last().at(1).toLongLong());
}

// The bad entry comes last in each script, so there is something to take back. The cut archive
// holds 2560 bytes: 1536 for first.bin with its header and padding, a 512-byte header and 512
// bytes of data. Its script leaves through sys.exit(0), so t.close() adds no end marker and
// python_tar still sees exit code 0.
void TestArchiveExtractor::oversizedOrBadlyNamedEntriesLeaveNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("mode");
    // A header that declares 700 MB, and the archive ends after a few bytes of it.
    QTest::newRow("declared size, cut short")
        << "cut.zttar"
        << "add('first.bin', b'1' * 1000)\n"
           "i = tarfile.TarInfo('big.bin'); i.size = 700 * 1024 * 1024\n"
           "t.fileobj.write(i.tobuf()); t.fileobj.write(b'x' * 512); t.fileobj.close(); sys.exit(0)"
        << "w";
    // 64 MiB of zeros in a few kilobytes.
    QTest::newRow("compressed zeros") << "zeros.tar.gz"
                                      << "add('first.bin', b'1' * 1000)\n"
                                         "add('zeros.bin', bytes(64 * 1024 * 1024))"
                                      << "w:gz";
    // The doubled backslash passes the escape on to Python, which makes the control character; in
    // the next row a real line feed here would break the Python string literal.
    QTest::newRow("control character in a name")
        << "control.zttar" << "add('first.bin')\nadd('bad\\x01name.txt')" << "w";
    QTest::newRow("line feed in a folder name")
        << "feed.zttar" << "add('first.bin')\nadd('day\\n/x.txt')" << "w";
    // An entry that replaces one of the archive's own, then a failure.
    QTest::newRow("folder, then a file of its name")
        << "folderfile.zttar"
        << "add('day', kind=tarfile.DIRTYPE)\nadd('day', b'')\nadd('bad\\x01name.txt')"
        << "w";
    QTest::newRow("file, then a folder of its name")
        << "filefolder.zttar"
        << "add('day', b'')\nadd('day', kind=tarfile.DIRTYPE)\nadd('bad\\x01name.txt')"
        << "w";
    // The folders a and a/b have no entries of their own and exist just because a/b/c needs them.
    // They must be taken back as well, after c has changed from folder to file.
    QTest::newRow("nested folder, then a file of its name")
        << "nested.zttar"
        << "add('a/b/c', kind=tarfile.DIRTYPE)\nadd('a/b/c', b'1')\nadd('a/b/d.txt')\n"
           "add('bad\\x01name.txt')"
        << "w";
}

void TestArchiveExtractor::oversizedOrBadlyNamedEntriesLeaveNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, script);
    QFETCH(QString, mode);
    const QString dest = m_root + QStringLiteral("/dest");
    const QString archive = python_tar(name, script, mode);
    QVERIFY(!archive.isEmpty());
    // Makes sure the archives are small on disk: a limit must come from what the entries declare
    // or unpack to, not from the size of the archive.
    QVERIFY(QFileInfo(archive).size() < 200000);
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.finished);
    QVERIFY(!result.success);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(result.hashes.isEmpty());
    QVERIFY(QFile::exists(archive));
    // Nothing is left beside the archive, not even the first, good entry.
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{name});
}

void TestArchiveExtractor::failedExtractionKeepsWhatWasThere()
{
    // What the folder held before is never taken back, even where the archive wrote into it.
    const QString dest = m_root + QStringLiteral("/dest");
    write_file(dest + QStringLiteral("/old.txt"), "ancien");
    QVERIFY(QDir().mkpath(dest + QStringLiteral("/olddir")));
    // Mixes what must go with what must stay: olddir was there before, while new.txt, sub and x
    // come from the archive. The last entry makes the extraction fail after these.
    const QString archive = python_tar(
        QStringLiteral("mixed.zttar"),
        QStringLiteral("add('olddir/new.txt')\nadd('x', kind=tarfile.DIRTYPE)\nadd('x', b'')\n"
                       "add('olddir/sub/y.txt')\nadd('bad\\x01name.txt')"));
    QVERIFY(!archive.isEmpty());
    const Result result = extract(archive, dest, true, true);
    QVERIFY(result.finished);
    QVERIFY(!result.success);
    QVERIFY(QFile::exists(archive));
    // Sorting by name gives the three entries a fixed order to compare with.
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("mixed.zttar"), QStringLiteral("old.txt"),
                          QStringLiteral("olddir")}));
    // The folder stays but is empty again: new.txt and the created folder sub, with y.txt in it,
    // are both gone.
    QVERIFY(QDir(dest + QStringLiteral("/olddir")).isEmpty());
    QFile old(dest + QStringLiteral("/old.txt"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("ancien"));
}

QTEST_MAIN(TestArchiveExtractor)
#include "tst_archiveextractor.moc"
