// Version texts, build order, version folders, the package choice, the text formats and the
// readers of listings and package indexes, from the tables the updater must follow.
#include "core/commandline.h"
#include "core/http_singleton.h"
#include "maintenance/downloadbinary.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>

namespace {

// The twelve digits read as 2024-01-01 12:00, which formatsStampsAndDurations checks. They do not
// fit in 32 bits, so the stamp stays a qint64 wherever it is passed.
constexpr qint64 kStamp2024 = 202401011200LL;

// Builds a package record from a file name alone, filling by hand the fields that the scoring and
// choosing tests depend on. The URL is valid, so a test can tell a chosen package from the empty
// record that means no choice.
UpdateAsset asset(const QString &name, const QString &arch = QStringLiteral("Linux/64"),
                  const QString &id = QString())
{
    UpdateAsset a;
    a.name = name;
    a.arch = arch;
    a.id = id;
    a.url = QUrl(QStringLiteral("https://store.test/") + name);
    // The suffix is what follows the last dot, in lower case: "Kestrova-3.4.6.zip" gives "zip",
    // not "4.6.zip". A name without a dot gives an empty suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    a.suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    // This comes after name and id are set, because the version text and stamp are read from those
    // two fields.
    a.parseVersionInfo();
    return a;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and the
// slot of the same name then runs once for each row. Most checks call static functions of
// DownloadBinary with no set-up; only the package choice touches the process-wide Http_singleton,
// and it puts the values back at its end.
class VersionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesVersionsAndStamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("stamp");
        QTest::newRow("dev") << "3.4.5.DEV202401011200" << "3.4.5" << kStamp2024;
        // The cast is needed because Qt Test compares the type of a cell with that of its column,
        // and a plain -1 is an int.
        QTest::newRow("release") << "3.4.5" << "3.4.5" << qint64(-1);
        QTest::newRow("two parts") << "3.4" << "3.4" << qint64(-1);
        QTest::newRow("four parts") << "10.2.3.4" << "10.2.3" << qint64(-1);
        QTest::newRow("short stamp") << "3.4.5.DEV20240101" << "3.4.5" << qint64(-1);
        QTest::newRow("lower-case dev") << "3.4.5.dev202401011200" << "3.4.5" << qint64(-1);
        QTest::newRow("no version") << "latest" << "" << qint64(-1);
    }
    void parsesVersionsAndStamps()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QFETCH(qint64, stamp);
        // Comparing as text also covers the "latest" row: a null QVersionNumber prints as an empty
        // string.
        QCOMPARE(DownloadBinary::parseVersion(text).toString(), version);
        QCOMPARE(DownloadBinary::parseDevStamp(text), stamp);
    }

    // The version numbers decide first and the stamp only breaks a tie. So 3.4.5 with a stamp
    // comes after plain 3.4.5, whose stamp is -1, but still before 3.4.6.
    void ordersBuilds_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<qint64>("sa");
        QTest::addColumn<QString>("b");
        QTest::addColumn<qint64>("sb");
        QTest::addColumn<int>("order");
        QTest::newRow("dev after its release") << "3.4.5" << kStamp2024 << "3.4.5" << qint64(-1) << 1;
        QTest::newRow("dev before next") << "3.4.5" << kStamp2024 << "3.4.6" << qint64(-1) << -1;
        QTest::newRow("dev stamps") << "3.4.6" << qint64(202401011200) << "3.4.6"
                                    << qint64(202401021200) << -1;
        QTest::newRow("equal") << "3.4.6" << qint64(-1) << "3.4.6" << qint64(-1) << 0;
        // An empty text parses to a null version, which sorts below even 0.0.1, so an unreadable
        // version loses to a readable one.
        QTest::newRow("empty lowest") << "" << qint64(-1) << "0.0.1" << qint64(-1) << -1;
    }
    void ordersBuilds()
    {
        QFETCH(QString, a);
        QFETCH(qint64, sa);
        QFETCH(QString, b);
        QFETCH(qint64, sb);
        QFETCH(int, order);
        // The result is compared with exactly -1, 0 or 1, so a comparison that returned some other
        // number of the right sign would fail here.
        QCOMPARE(DownloadBinary::compareBuild(QVersionNumber::fromString(a), sa,
                                              QVersionNumber::fromString(b), sb),
                 order);
        // Swapping the two builds must flip the sign. This catches a rule that looks at one side
        // only, and for the equal row it checks 0 against 0.
        QCOMPARE(DownloadBinary::compareBuild(QVersionNumber::fromString(b), sb,
                                              QVersionNumber::fromString(a), sa),
                 -order);
    }

    // The track is the running line if its folder exists, else the nearest older one: 3.5.0 with
    // 3.2, 3.4 and 4.0 gives 3.4. If every folder is newer, the highest is taken, so 2.9 gives
    // 4.0. With no folders the running line itself comes back.
    void sortsFoldersAndPicksTheTrack_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("track");
        const QStringList three = {"3.2", "3.4", "4.0"};
        QTest::newRow("exact") << three << "3.4.5" << "3.4";
        QTest::newRow("older line") << three << "3.5.0" << "3.4";
        QTest::newRow("all newer") << three << "2.9" << "4.0";
        QTest::newRow("none") << QStringList() << "3.4.5" << "3.4";
        // Text order would put "3.10" before "3.9". Compared as numbers, 3.10 is the highest
        // folder not above 3.11.
        QTest::newRow("numeric order") << QStringList{"3.10", "3.9", "2.12"} << "3.11" << "3.10";
    }
    void sortsFoldersAndPicksTheTrack()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, running);
        QFETCH(QString, track);
        // pickTrack gets the folders in ascending order and the running version cut to two parts,
        // so 3.4.5 is looked up as "3.4".
        std::sort(folders.begin(), folders.end(), &DownloadBinary::versionFolderLess);
        QCOMPARE(DownloadBinary::pickTrack(
                     folders, DownloadBinary::majorMinorText(DownloadBinary::parseVersion(running))),
                 track);
    }

    void versionFolderOrder()
    {
        QStringList folders = {"3.10", "3.9", "2.12"};
        std::sort(folders.begin(), folders.end(), &DownloadBinary::versionFolderLess);
        QCOMPARE(folders, QStringList({"2.12", "3.9", "3.10"}));
        // "3.4" and "3.04" are the same numbers, so neither is less than the other. std::sort
        // needs such a strict order; a comparison that said yes both ways would make the sort
        // undefined.
        QVERIFY(!DownloadBinary::versionFolderLess("3.4", "3.04"));
        QVERIFY(!DownloadBinary::versionFolderLess("3.04", "3.4"));
        // Missing parts are filled with 0, so the text has two parts even for a null version.
        QCOMPARE(DownloadBinary::majorMinorText(QVersionNumber(3)), QStringLiteral("3.0"));
        QCOMPARE(DownloadBinary::majorMinorText(QVersionNumber()), QStringLiteral("0.0"));
    }

    // Folder names are collected form by form and repeats are kept. In the index page row both
    // href values come first, then the link text "3.2/", giving 3.2, 3.4, 3.2; the text "x" is no
    // folder. Either quote mark and either letter case is accepted.
    void readsListingsInTheirThreeForms_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("index page") << QByteArray("<a href=\"3.2/\">3.2/</a><a href='3.4/'>x</a>")
                                    << QStringList{"3.2", "3.4", "3.2"};
        QTest::newRow("capitals") << QByteArray("<A HREF=\"3.4/\">folder</A>") << QStringList{"3.4"};
        // Neither the link nor its text may yield a shortened "3.4" here: a folder name has
        // exactly two numbers.
        QTest::newRow("three parts is no folder")
            << QByteArray("<a href=\"3.4.1/\">3.4.1/</a>") << QStringList();
        QTest::newRow("bucket") << QByteArray("<ListBucketResult><Contents><Key>4.0/</Key>"
                                              "</Contents><Contents><key>4.1/</key></Contents>")
                                << QStringList{"4.0", "4.1", "4.0", "4.1"}; // text form, then key
        QTest::newRow("nothing") << QByteArray("<html>empty</html>") << QStringList();
    }
    void readsListingsInTheirThreeForms()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, folders);
        QCOMPARE(DownloadBinary::parseVersionFolders(listing), folders);
    }

    void linkAndTextGiveOneFolder()
    {
        QStringList folders =
            DownloadBinary::parseVersionFolders("<a href=\"3.4/\">3.4/</a>");
        // The same folder is found once in the href and once in the text, so a caller that wants
        // distinct folders has to remove the repeats itself.
        folders.removeDuplicates();
        QCOMPARE(folders, QStringList{"3.4"});
    }

    // Follows one index through both readers: parseAssets for the packages and parseChangelogUrl
    // for the change log, given the same bytes.
    void readsPackageIndexes()
    {
        const QByteArray array =
            "["
            "{\"name\":\"Kestrova-3.4.6.zip\",\"url\":\"https://s/a.zip\",\"size\":\"1536\",\"arch\":\"Linux/64\","
            "\"sha256\":\"ab\",\"id\":\"i1\",\"id_sha256\":\"h1\"},"
            "{\"name\":\"Kestrova-3.4.7.DEV202405011030-18LTS.deb\",\"url\":\"https://s/b.deb\",\"size\":42},"
            "{\"name\":\"no-url.zip\"},"
            "\"not an object\","
            "{\"type\":\"CHANGELOG\",\"url\":\"https://s/CHANGES\"}]";
        const QList<UpdateAsset> assets = DownloadBinary::parseAssets(array);
        // Of the five entries, the one without a URL and the bare string are dropped. The change
        // log entry has a URL, so it counts as the third record.
        QCOMPARE(assets.size(), 3);
        // The size arrives as the string "1536" in the first entry and as a number in the second;
        // the string form must be converted too.
        QCOMPARE(assets.at(0).size, 1536);
        QCOMPARE(assets.at(0).suffix, QStringLiteral("zip"));
        QCOMPARE(assets.at(0).versionText, QStringLiteral("3.4.6"));
        QCOMPARE(assets.at(0).id_sha256, QStringLiteral("h1"));
        QVERIFY(!assets.at(0).isDev);
        // Both the stamp and the LTS number come from the file name: "3.4.7.DEV202405011030-18LTS"
        // gives 202405011030 and 18.
        QCOMPARE(assets.at(1).devStamp, 202405011030LL);
        QVERIFY(assets.at(1).isDev);
        QCOMPARE(assets.at(1).lts, 18);
        QCOMPARE(assets.at(1).suffix, QStringLiteral("deb"));
        // The change log is recognised by its type here, and by its name in the next check, where
        // the letter case does not matter.
        QCOMPARE(DownloadBinary::parseChangelogUrl(array), QUrl("https://s/CHANGES"));
        const QByteArray byName = "[{\"name\":\"changelog.MD\",\"url\":\"https://s/md\"}]";
        QCOMPARE(DownloadBinary::parseChangelogUrl(byName), QUrl("https://s/md"));

        // One object without an array around it counts as a list of one. It has no name, so the
        // suffix comes from the URL, in lower case, and the version and stamp come from the
        // "version" field.
        const QByteArray single = "{\"url\":\"https://s/dir/pkg.ZIP\","
                                  "\"version\":\"3.4.8.DEV202401011200\",\"sha256\":\"x\"}";
        const QList<UpdateAsset> object = DownloadBinary::parseAssets(single);
        QCOMPARE(object.size(), 1);
        QCOMPARE(object.at(0).suffix, QStringLiteral("zip"));
        QCOMPARE(object.at(0).version, QVersionNumber(3, 4, 8));
        QCOMPARE(object.at(0).devStamp, kStamp2024);
        // A missing arch stays empty instead of being filled with the local platform.
        QVERIFY(object.at(0).arch.isEmpty());
        // Text that is not JSON, and JSON that is neither an array nor an object, give an empty
        // list rather than a failure. An object with no change log gives an empty URL.
        QVERIFY(DownloadBinary::parseAssets("not json").isEmpty());
        QVERIFY(DownloadBinary::parseAssets("42").isEmpty());
        QVERIFY(DownloadBinary::parseChangelogUrl("{}").isEmpty());
    }

    void versionFromNameOrId()
    {
        UpdateAsset a = asset(QStringLiteral("viewer.zip"), QStringLiteral("Linux/64"),
                              QStringLiteral("viewer-3.4.9.DEV202401011200"));
        // "viewer.zip" holds no version, so both the text and the stamp are taken from the id. The
        // text keeps its DEV part.
        QCOMPARE(a.versionText, QStringLiteral("3.4.9.DEV202401011200"));
        QCOMPARE(a.devStamp, kStamp2024);
        // The stamp may come from the id while the version text comes from the name.
        a = asset(QStringLiteral("viewer-3.4.9.zip"), QStringLiteral("Linux/64"),
                  QStringLiteral("3.4.9.DEV202401011200"));
        QCOMPARE(a.versionText, QStringLiteral("3.4.9"));
        QCOMPARE(a.devStamp, kStamp2024);
    }

    // In a bin folder a standalone program prefers the launcher zip (3) to a plain zip (2);
    // outside bin the launcher zip drops to 0. An installed program gives 2 to its own package
    // kind, 1 to a plain zip and 0 to another kind.
    void scoresPackagesByInstallation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<bool>("inBin");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("score");
        // The capital letter checks that the launcher is recognised whatever the case of its name.
        QTest::newRow("bin launcher zip") << "Launcher.zip" << true << true << "" << 3;
        QTest::newRow("bin zip") << "app.zip" << true << true << "" << 2;
        QTest::newRow("bin deb") << "app.deb" << true << true << "" << 0;
        QTest::newRow("bin exe") << "app.exe" << true << true << "" << 0;
        QTest::newRow("launcher zip outside bin") << "launcher.zip" << true << false << "" << 0;
        QTest::newRow("zip outside bin") << "app.zip" << true << false << "" << 2;
        QTest::newRow("installed deb") << "app.deb" << false << false << "deb" << 2;
        QTest::newRow("installed rpm asks rpm") << "app.deb" << false << false << "rpm" << 0;
        QTest::newRow("installed rpm") << "app.rpm" << false << false << "rpm" << 2;
        QTest::newRow("installed zip") << "app.zip" << false << false << "deb" << 1;
        // inBin is true here, yet the score is 0: the bin folder favours the launcher only for a
        // standalone program.
        QTest::newRow("installed launcher zip") << "launcher.zip" << false << true << "deb" << 0;
        QTest::newRow("other") << "app.tar" << false << false << "deb" << 0;
    }
    void scoresPackagesByInstallation()
    {
        QFETCH(QString, name);
        QFETCH(bool, standalone);
        QFETCH(bool, inBin);
        QFETCH(QString, kind);
        QFETCH(int, score);
        QCOMPARE(DownloadBinary::assetScore(asset(name), standalone, inBin, kind), score);
    }

    void choosesByPlatformScoreAndBuild()
    {
        Http_singleton *state = Http_singleton::instance();
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // The choices below hold only on this platform, so a different one stops the test here
        // with a clear message.
        QCOMPARE(DownloadBinary::platformText(), QStringLiteral("Linux/64"));
        // Standalone, not in a "bin" folder: the zip wins, the newer of equal zips.
        const QList<UpdateAsset> list = {
            asset("Kestrova-3.4.6.deb"), asset("Kestrova-3.4.6.zip"),
            asset("Kestrova-3.4.7.zip", QStringLiteral("windows/64")),
            asset("Kestrova-3.4.7.zip", QStringLiteral("linux/64")), asset("Other-3.4.7.zip")};
        // The Windows entry is passed over for its platform, and the deb and the older zip lose to
        // the 3.4.7 zips. "Other-3.4.7.zip" ties with the Linux one but comes later, so it does
        // not replace it.
        QCOMPARE(updater.chooseAsset(list).name, QStringLiteral("Kestrova-3.4.7.zip"));
        // Two entries share the winning name, so the arch shows which was taken. Its small "l"
        // also shows that platforms are compared without regard to case.
        QCOMPARE(updater.chooseAsset(list).arch, QStringLiteral("linux/64"));
        // All equal: the first stays.
        QCOMPARE(updater.chooseAsset({asset("A-1.0.0.zip"), asset("B-1.0.0.zip")}).name,
                 QStringLiteral("A-1.0.0.zip"));
        // With no package for this platform the result is an empty record, which a caller
        // recognises by its invalid URL.
        QVERIFY(!updater.chooseAsset({asset("a.zip", QStringLiteral("Windows/64"))}).url.isValid());

        // Installed from a package: its kind wins over the zip.
        state->set_standalone(false);
        state->set_package_kind(QStringLiteral("deb"));
        // The score outranks the build: the deb scores 2 and wins although it is 3.4.6 and the
        // zips, at 1, reach 3.4.7.
        QCOMPARE(updater.chooseAsset(list).name, QStringLiteral("Kestrova-3.4.6.deb"));
        state->set_package_kind(QStringLiteral("rpm"));
        // The list has no rpm and the deb now scores 0, so the zips win with 1 and the newest of
        // them is taken.
        QCOMPARE(updater.chooseAsset(list).name, QStringLiteral("Kestrova-3.4.7.zip"));
        // The singleton lives as long as the process, so the values are put back for the tests
        // that follow.
        state->set_standalone(true);
        state->set_package_kind(QString());
    }

    // Only deb and rpm count as package kinds. The zip row must leave both the kind and the
    // standalone setting unset.
    void commandLineKeepsThePackageKind_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("kind");
        QTest::newRow("deb") << "--packet_type=deb" << "deb";
        QTest::newRow("rpm") << "--packet_type=rpm" << "rpm";
        QTest::newRow("zip") << "--packet_type=zip" << "";
    }
    void commandLineKeepsThePackageKind()
    {
        QFETCH(QString, argument);
        QFETCH(QString, kind);
        const CommandLine line = parse_command_line({QStringLiteral("prog"), argument});
        QCOMPARE(line.packageKind.value_or(QString()), kind);
        // Only the presence of the standalone value is checked: a recognised kind also decides it,
        // an unknown one leaves it open.
        QCOMPARE(line.standalone.has_value(), !kind.isEmpty());
    }

    // Units step at 1024 and about three digits are shown: 1.50, 10.0, 150. To is the largest
    // unit, so 2^50 bytes read as 1024 To. A negative count stays in octets.
    void formatsSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 octets";
        QTest::newRow("1023") << qint64(1023) << "1023 octets";
        QTest::newRow("1024") << qint64(1024) << "1.00 Ko";
        QTest::newRow("1536") << qint64(1536) << "1.50 Ko";
        QTest::newRow("150 Ko") << qint64(150 * 1024) << "150 Ko";
        QTest::newRow("10 Mo") << qint64(10485760) << "10.0 Mo";
        // The cast comes before the shift, because shifting a plain int by 50 bits is undefined.
        QTest::newRow("2^50") << (qint64(1) << 50) << "1024 To";
        QTest::newRow("negative") << qint64(-5) << "-5 octets";
    }
    void formatsSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadBinary::formatSize(bytes), text);
    }

    void formatsStampsAndDurations()
    {
        QCOMPARE(DownloadBinary::formatDevStamp(kStamp2024), QStringLiteral("2024-01-01 12:00"));
        // Month 13 is no date, so the digits come back unchanged, as -1 does in the next check.
        QCOMPARE(DownloadBinary::formatDevStamp(202413011200LL), QStringLiteral("202413011200"));
        QCOMPARE(DownloadBinary::formatDevStamp(-1), QStringLiteral("-1"));
        // Hours appear only from 3600 seconds on, and minutes get a leading zero only after hours:
        // 61 gives 1:01, 3661 gives 1:01:01. A negative duration shows as 0:00.
        const QList<QPair<qint64, QString>> durations = {
            {59, "0:59"},   {61, "1:01"},      {3599, "59:59"},
            {3600, "1:00:00"}, {3661, "1:01:01"}, {-5, "0:00"}};
        for (const auto &[seconds, text] : durations)
            QCOMPARE(DownloadBinary::formatDuration(seconds), text);
    }

    void appFolderAndToken()
    {
        // md5("KESTROVA") begins with the five characters of the folder name.
        const QString folder = DownloadBinary::appFolderName(QStringLiteral("KEST ROVA"));
        QVERIFY(folder.endsWith(QStringLiteral("_KESTROVA")));
        // Five digest characters, the underscore and the eight letters of KESTROVA: the space in
        // the given name is removed.
        QCOMPARE(folder.size(), 5 + 1 + 8);
        const QString token = DownloadBinary::ztappsToken(folder, "3.4", "STABLE");
        // A SHA-256 digest written in hexadecimal has 64 characters. The stage is part of what is
        // hashed, so a token for STABLE does not fit TESTING.
        QCOMPARE(token.size(), 64);
        QVERIFY(token != DownloadBinary::ztappsToken(folder, "3.4", "TESTING"));
        const QUrl tokened =
            DownloadBinary::withToken(QUrl("https://h/a?x=1"), QStringLiteral("t1"));
        QCOMPARE(tokened, QUrl("https://h/a?x=1&token=t1"));
        // An address that already has a token is left as it is, so adding one twice neither
        // repeats nor replaces it.
        QCOMPARE(DownloadBinary::withToken(tokened, QStringLiteral("t2")), tokened);
    }
};

// isolate_home runs before the application object is made, so it comes ahead of everything the
// application and the tests do. qExec returns the number of failed tests, which becomes the exit
// code.
int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    QCoreApplication app(argc, argv);
    VersionRulesTest suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "tst_versionrules.moc"
