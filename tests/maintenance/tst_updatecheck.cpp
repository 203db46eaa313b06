// The version-folder listing source against a TLS store: the asynchronous check's outcomes and
// TESTING fall-back, the blocking lookup, refused certificates and redirects, and the start-up
// check's log lines and update-check-done flag.
#include "tests/maintenance/update_store.h"
#include "tests/shell/recorded_log.h"
#include "tests/support/widget_suite.h"

#include <QSignalSpy>
#include <QTest>

using namespace update_test;

namespace {

// A development build's version: the number, then DEV and a time stamp. Running as this build lets
// the check go on to TESTING, which the rows with a plain 3.4.5 must never do.
const QString kDev = QStringLiteral("3.4.5.DEV202401011200");

// What one check ended with. An empty signal means that no result came in time or that more than
// one came, so any comparison with an expected signal then fails.
struct Outcome
{
    QString signal; // "available", "none", "failed"
    QVersionNumber remote;
    // Set, like remote, only when an update is available; in the other outcomes both stay empty
    // and compare equal to the empty strings in the rows.
    QUrl packageUrl;
    QString error;
    // How many times the check announced a step. The tests expect 1 when the listing fails, 2 for
    // listing and STABLE, and 3 when TESTING is read too.
    int started = 0;
};

// Runs one asynchronous check to its end. The spies are attached before startCheck, so even a
// signal sent from inside that call is counted.
Outcome run_check(DownloadBinary &updater)
{
    Outcome outcome;
    QSignalSpy started(&updater, &DownloadBinary::updateCheckStarted);
    QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
    QSignalSpy none(&updater, &DownloadBinary::noUpdateAvailable);
    QSignalSpy failed(&updater, &DownloadBinary::updateCheckFailed);
    updater.startCheck();
    // qWaitFor keeps the event loop running, which the network replies need. It returns as soon as
    // one of the three result signals has come, or gives up after ten seconds.
    const bool done = QTest::qWaitFor(
        [&] { return available.size() + none.size() + failed.size() > 0; }, 10000);
    if (!done)
        return outcome;
    // Nothing more may follow the result.
    QTest::qWait(50);
    // Exactly one result is allowed. If a late failure followed "available", the sum would be 2
    // and the outcome would keep its empty signal.
    if (available.size() + none.size() + failed.size() != 1)
        return outcome;
    outcome.started = int(started.size());
    if (!available.isEmpty()) {
        outcome.signal = QStringLiteral("available");
        // The signal's arguments are read by position: the version at 1 and the package address at
        // 3. Changing the order of updateAvailable's parameters would break this without a compile
        // error.
        outcome.remote = available.first().at(1).value<QVersionNumber>();
        outcome.packageUrl = available.first().at(3).toUrl();
    } else if (!none.isEmpty()) {
        outcome.signal = QStringLiteral("none");
    } else {
        outcome.signal = QStringLiteral("failed");
        outcome.error = failed.first().at(0).toString();
    }
    return outcome;
}

} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row. The singleton lives as long as the process, so a flag set by an
    // earlier test would otherwise carry over into the next one.
    void init() { Http_singleton::instance()->set_up_to_date(false); }

    // Each row gives the running build, the two channel indexes and the expected end. testingRead
    // is checked against the server's own request count, so a right result reached through the
    // wrong channel still fails.
    void asyncCheckEndsAsTheRulesSay_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("stable"); // empty: 404
        QTest::addColumn<QByteArray>("testing"); // empty: 404
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("testingRead");

        const auto idx = [](const QList<QJsonObject> &p) { return index_of(p); };
        const QByteArray r345 = idx({package("Kestrova-3.4.5.zip", "https://p/3.4.5.zip")});
        const QByteArray r346 = idx({package("Kestrova-3.4.6.zip", "https://p/3.4.6.zip")});
        const QByteArray r344 = idx({package("Kestrova-3.4.4.zip", "https://p/3.4.4.zip")});
        const QByteArray laterDev =
            idx({package("Kestrova-3.4.5.DEV202402011200.zip", "https://p/dev2.zip")});
        const QByteArray sameDev =
            idx({package("Kestrova-3.4.5.DEV202401011200.zip", "https://p/dev1.zip")});
        // The highest version, 3.4.7, exists only for Windows/64, while 3.4.6 has the default
        // platform of package().
        const QByteArray otherPlatform =
            idx({package("Kestrova-3.4.7.zip", "https://p/w.zip", {}, "Windows/64"),
                 package("Kestrova-3.4.6.zip", "https://p/l.zip")});

        QTest::newRow("release, same") << "3.4.5" << r345 << QByteArray() << "none" << "" << ""
                                       << false;
        QTest::newRow("release, newer") << "3.4.5" << r346 << QByteArray() << "available"
                                        << "3.4.6" << "https://p/3.4.6.zip" << false;
        // TESTING holds a newer 3.4.6 here, yet a release build must end in failure without asking
        // for it. The row "dev, stable 404" has the same two indexes and ends with an offer.
        QTest::newRow("release, 404") << "3.4.5" << QByteArray() << r346 << "failed" << "" << ""
                                      << false;
        // An index has to be an array. A single object is refused even though it names a newer
        // version and an address.
        QTest::newRow("release, object form")
            << "3.4.5" << QByteArray("{\"url\":\"https://p/x.zip\",\"version\":\"3.4.9\"}")
            << QByteArray() << "failed" << "" << "" << false;
        // An empty array counts as a failure, not as "no update".
        QTest::newRow("release, empty") << "3.4.5" << QByteArray("[]") << QByteArray() << "failed"
                                        << "" << "" << false;
        // Version and package come from different entries: 3.4.7 is reported as the newest
        // version, while the address is that of the 3.4.6 package, the one for this platform.
        QTest::newRow("newest only elsewhere") << "3.4.5" << otherPlatform << QByteArray()
                                               << "available" << "3.4.7" << "https://p/l.zip"
                                               << false;
        // A release ranks above the development builds of the same number, so 3.4.5 is an update
        // for 3.4.5.DEV202401011200. As STABLE already has an offer, TESTING is not read.
        QTest::newRow("dev, its release") << kDev << r345 << QByteArray() << "available"
                                          << "3.4.5" << "https://p/3.4.5.zip" << false;
        // STABLE is behind at 3.4.4, so TESTING decides. Both builds are 3.4.5 and the stamps
        // settle it: 202402011200 is later than 202401011200. The reported version carries no
        // stamp, hence "3.4.5".
        QTest::newRow("dev, older stable") << kDev << r344 << laterDev << "available" << "3.4.5"
                                           << "https://p/dev2.zip" << true;
        // With equal number and equal stamp nothing is newer, but TESTING had to be read to find
        // that out.
        QTest::newRow("dev, same stamp") << kDev << r344 << sameDev << "none" << "" << "" << true;
        QTest::newRow("dev, stable 404") << kDev << QByteArray() << r346 << "available" << "3.4.6"
                                         << "https://p/3.4.6.zip" << true;
        QTest::newRow("dev, both 404") << kDev << QByteArray() << QByteArray() << "failed" << ""
                                       << "" << true;
    }
    void asyncCheckEndsAsTheRulesSay()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, stable);
        QFETCH(QByteArray, testing);
        QFETCH(QString, signal);
        QFETCH(QString, remote);
        QFETCH(QString, package);
        QFETCH(bool, testingRead);
        Store store;
        QVERIFY(store.listening());
        // For a running 3.4.5 the folder must be 3.4, neither the first listed nor the highest.
        // Only 3.4 gets index routes below, so another choice would end in a 404.
        store.listing({"3.2", "3.4", "4.0"});
        // An empty column leaves the path without a route, and the store then answers 404. An
        // index that exists but lists nothing is written as "[]" instead.
        if (!stable.isEmpty())
            store.server().route(index_path("3.4", "STABLE"), TestReply::json(stable));
        if (!testing.isEmpty())
            store.server().route(index_path("3.4", "TESTING"), TestReply::json(testing));

        DownloadBinary updater(running, nullptr, nullptr);
        const Outcome outcome = run_check(updater);
        QCOMPARE(outcome.signal, signal);
        QCOMPARE(outcome.remote.toString(), remote);
        QCOMPARE(outcome.packageUrl.toString(), package);
        QCOMPARE(store.server().requestCount(index_path("3.4", "TESTING")) > 0, testingRead);
        // Two steps are the listing and STABLE; TESTING adds the third.
        QCOMPARE(outcome.started, testingRead ? 3 : 2);
        // value(0) gives an empty record if the listing was never requested, so the header
        // comparison below fails cleanly instead of reading past the end of the list.
        const RecordedRequest listing = store.server().requests(listing_path()).value(0);
        // The asynchronous check sends the version handed to the constructor, for example
        // "AutoUpdate/3.4.5". The blocking lookup is tested further down with a different
        // expectation.
        QCOMPARE(listing.header("user-agent"), ("AutoUpdate/" + running).toUtf8());
        QVERIFY(listing.tls);
        // The two failures are told apart by their text: an array without entries gives this
        // message, the object form gives the one about no compatible package.
        if (signal == QLatin1String("failed") && stable == "[]")
            QCOMPARE(outcome.error, QStringLiteral("JSON vide ou invalide (aucun asset)."));
        if (stable.startsWith('{'))
            QCOMPARE(outcome.error, QStringLiteral("Aucun binaire compatible pour cette plateforme."));
    }

    // Failures of the very first request. The "404" row needs no setup of its own, because the
    // test never registers a listing.
    void listingFailuresEndTheCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "404";
        QTest::newRow("self-signed") << "self-signed";
        QTest::newRow("redirect to http") << "redirect";
    }
    void listingFailuresEndTheCheck()
    {
        QFETCH(QString, kind);
        Store store;
        QVERIFY(store.listening());
        TestHttpServer plain;
        TestHttpServer selfSigned;
        if (kind == QLatin1String("self-signed")) {
            selfSigned.setTlsCertificate(CertFactory::makeSelfSigned());
            QVERIFY(selfSigned.listen(true));
            // Points the updater at the server with the self-signed certificate. This has to come
            // after the Store is set up and before the check starts. No route is needed there, as
            // the handshake fails before any path is asked for.
            Http_singleton::set_test_app_store_url(selfSigned.baseUrl() + "/ztapps/");
        } else if (kind == QLatin1String("redirect")) {
            // The plain server holds a usable listing, so following the redirect would get the
            // check past its first step. The zero request count below shows that the updater
            // stopped before contacting it.
            QVERIFY(plain.listen(false));
            plain.route(listing_path(), TestReply::text("<a href=\"3.4/\">3.4/</a>"));
            store.server().route(listing_path(),
                                 TestReply::redirect(plain.url(listing_path()).toEncoded()));
        }
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        const Outcome outcome = run_check(updater);
        QCOMPARE(outcome.signal, QStringLiteral("failed"));
        QVERIFY(!outcome.error.isEmpty());
        // The check ends at the listing, so no channel index is announced.
        QCOMPARE(outcome.started, 1);
        QCOMPARE(plain.requestCount(), 0);
        if (kind == QLatin1String("self-signed"))
            QVERIFY(outcome.error.startsWith(QStringLiteral("Erreur SSL: ")));
    }

    // The lines are expected beginnings, in order. flag is the up-to-date state after the check,
    // and questions is how many times the operator was asked.
    void startupCheckLogsAndSetsTheFlag_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("questions");
        // STABLE has no route in this row, so the check fails. A failure must leave the flag
        // false, although one of its lines reads "no update available".
        QTest::newRow("failed") << "failed"
                                << QStringList{"[WARN] Auto Update :: check failed :: ",
                                               "[INFO] Auto Update :: no update available",
                                               "[WARN] Auto Update :: failed to get update"}
                                << false << 0;
        // The same line is expected twice for one check; the size comparison in the test would
        // catch a change to one.
        QTest::newRow("no update") << "none"
                                   << QStringList{"[INFO] Auto Update :: no update available",
                                                  "[INFO] Auto Update :: no update available"}
                                   << true << 0;
        // Declining still sets the flag and logs nothing, so the check counts as done whatever the
        // answer was.
        QTest::newRow("declined") << "offer" << QStringList() << true << 1;
        // A package address without TLS is refused before the operator sees a question, and the
        // flag stays false.
        QTest::newRow("http package")
            << "http" << QStringList{"[WARN] Auto Update :: update url not valid :: http://"}
            << false << 0;
    }
    void startupCheckLogsAndSetsTheFlag()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, lines);
        QFETCH(bool, flag);
        QFETCH(int, questions);
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4"});
        const QString url = kind == QLatin1String("http") ? QStringLiteral("http://p/pkg.zip")
                                                          : QStringLiteral("https://p/pkg.zip");
        if (kind != QLatin1String("failed"))
            store.server().route(
                index_path("3.4", "STABLE"),
                TestReply::json(index_of({package(kind == QLatin1String("none")
                                                      ? "Kestrova-3.4.5.zip"
                                                      : "Kestrova-3.4.6.zip",
                                                  url, QString(64, QLatin1Char('a')))})));
        // The answer is left at its default, which the "declined" row relies on as a refusal.
        Operator op;
        // Starts from the opposite of the expected value, so the check has to set the flag itself.
        // The "failed" row begins with true and must end with false.
        Http_singleton::instance()->set_up_to_date(!flag);
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // True in all four rows, since no installer is started in any of them.
        QVERIFY(updater.checkAtStartup());
        log.stop();
        QStringList auto_lines;
        for (const QString &raw : RecordedLog::lines()) {
            // Other parts of the program may log as well, so only the updater's own lines are kept
            // before counting.
            const QString line = unquoted(raw);
            if (line.startsWith(QStringLiteral("[INFO] Auto Update"))
                || line.startsWith(QStringLiteral("[WARN] Auto Update")))
                auto_lines << line;
        }
        // Comparing the sizes first catches extra lines and keeps at(i) below within range.
        QCOMPARE(auto_lines.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(auto_lines.at(i).startsWith(lines.at(i)), qPrintable(auto_lines.at(i)));
        QCOMPARE(Http_singleton::instance()->is_up_to_date(), flag);
        QCOMPARE(op.questions, questions);
        QVERIFY(op.opened.isEmpty());
    }

    // The blocking lookup returns the address and fills the digest, the channel and the asset
    // through pointers. All of them must describe the same package.
    void lookupReturnsTheNewestCompatiblePackage()
    {
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4", "3.2"});
        // STABLE has nothing: TESTING is read whatever the running build.
        store.server().route(index_path("3.4", "STABLE"), TestReply::json("[]"));
        // The oldest entry comes first, so taking the first one would give "aa". Of the two 3.4.7
        // packages the .zip is expected, although the .deb stands before it.
        store.server().route(
            index_path("3.4", "TESTING"),
            TestReply::json(index_of({package("Kestrova-3.4.6.zip", "https://p/old.zip", "aa"),
                                      package("Kestrova-3.4.7.deb", "https://p/new.deb", "bb"),
                                      package("Kestrova-3.4.7.zip", "https://p/new.zip", "cc")})));
        DownloadBinary updater(QStringLiteral("3.4.5"), QStringLiteral("KES TROVA"), nullptr,
                               nullptr);
        QString sha;
        QString channel;
        UpdateAsset asset;
        const std::optional<QUrl> url = updater.latestDownloadUrl(&sha, &channel, &asset);
        QVERIFY(url);
        QCOMPARE(*url, QUrl("https://p/new.zip"));
        QCOMPARE(sha, QStringLiteral("cc"));
        QCOMPARE(channel, QStringLiteral("TESTING"));
        QCOMPARE(asset.name, QStringLiteral("Kestrova-3.4.7.zip"));
        // The track is the chosen version folder, known only after a lookup has read the listing.
        QCOMPARE(updater.track(), QStringLiteral("3.4"));
        // Blocking reads carry the application's registered version, which is none.
        QCOMPARE(store.server().lastRequest().header("user-agent"), QByteArray("AutoUpdate/"));
    }

    // Each row stops the lookup one stage later: no listing, then a listing without indexes, then
    // an index without a usable package.
    void lookupFailuresLogTheirLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("listing") << "listing" << "[WARN] latestDownloadUrl: listing vide: ";
        QTest::newRow("no assets")
            << "empty" << "[WARN] latestDownloadUrl: pas d'assets STABLE/TESTING pour track 3.4";
        QTest::newRow("other platform") << "platform"
                                        << "[WARN] latestDownloadUrl: aucun binaire compatible";
    }
    void lookupFailuresLogTheirLine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        Store store;
        QVERIFY(store.listening());
        if (kind != QLatin1String("listing"))
            store.listing({"3.4"});
        // The 3.4.7 entry is for Windows/64 and the lookup returns nothing, although 3.4.6 fits
        // this platform. The asynchronous check offers the older package for such an index.
        if (kind == QLatin1String("platform"))
            store.server().route(
                index_path("3.4", "STABLE"),
                TestReply::json(index_of({package("K-3.4.7.zip", "https://p/w.zip", {}, "Windows/64"),
                                          package("K-3.4.6.zip", "https://p/l.zip")})));
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // Called without arguments, so the three output pointers are optional.
        QVERIFY(!updater.latestDownloadUrl());
        log.stop();
        bool found = false;
        // The expected line may stand anywhere among the others; on a mismatch the whole log is
        // printed.
        for (const QString &text : RecordedLog::lines())
            found = found || unquoted(text).startsWith(line);
        QVERIFY2(found, qPrintable(RecordedLog::lines().join('\n')));
    }

    // The check fails because the only package is for Windows/64, yet the changelog address from
    // the same index must be kept. Its type is written "ChangeLog" here and in lower case in the
    // download tests, so both spellings have to work.
    void changelogIsReadEvenWithoutAPackage()
    {
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4"});
        store.server().route(index_path("3.4", "STABLE"),
                             TestReply::json("[{\"type\":\"ChangeLog\",\"url\":\"https://c/n\"},"
                                             "{\"name\":\"x.zip\",\"url\":\"https://p/x.zip\","
                                             "\"arch\":\"Windows/64\"}]"));
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        QCOMPARE(run_check(updater).signal, QStringLiteral("failed"));
        QCOMPARE(updater.changelogUrl(), QUrl("https://c/n"));
    }

    void repeatedChecksLeaveNothingBehind()
    {
        Store store;
        QVERIFY(store.listening());
        store.listing({"3.4"});
        store.server().route(index_path("3.4", "STABLE"),
                             TestReply::json(index_of({package("K-3.4.5.zip", "https://p/a")})));
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // The lookup works only while the manager is a child of the updater, and the replies
        // counted at the end are in turn children of the manager.
        QNetworkAccessManager *manager = updater.findChild<QNetworkAccessManager *>();
        QVERIFY(manager);
        // One updater is used for all twenty rounds, so a reply left over from any round would
        // still hang below the same manager.
        for (int round = 0; round < 20; ++round)
            QCOMPARE(run_check(updater).signal, QStringLiteral("none"));
        // Replies released with deleteLater go away only when the event loop runs, hence the wait
        // instead of an immediate check.
        QTRY_VERIFY_WITH_TIMEOUT(manager->findChildren<QNetworkReply *>().isEmpty(), 5000);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<UpdateCheckTest>(argc, argv);
}

#include "tst_updatecheck.moc"
