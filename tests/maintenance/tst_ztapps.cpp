// The ztapps interface against a TLS "/cgi-bin/ztapp" endpoint that checks each request the way
// the store does (query order, body, token and app id recomputed with openssl and md5sum), and
// the device-page update check built on it.
#include "core/buildsettings.h"
#include "tests/maintenance/update_store.h"
#include "tests/shell/recorded_log.h"
#include "tests/support/widget_suite.h"

#include <QMutex>
#include <QTest>

using namespace update_test;

namespace {

// A running version with a DEV stamp makes the updater ask for the TESTING stage; plain 3.4.5 asks
// for STABLE.
const QString kDev = QStringLiteral("3.4.5.DEV202401011200");

// What the endpoint saw: the stages in the order of the requests, and a short note for each rule a
// request broke. An empty fault list means that every request so far passed.
struct Checked
{
    QStringList stages;
    QStringList faults;
};

// Answers by stage from the table; records what was wrong with each request.
class Endpoint
{
public:
    // Works out the app id and both tokens before the route is registered, so the first request
    // already finds them. The handler keeps a pointer to this object, which must therefore stay
    // alive as long as requests can arrive.
    explicit Endpoint(Store &store, const QString &appName = QStringLiteral("KESTROVA"))
        : m_store(store), m_appName(appName)
    {
        // The independent peers give the expected app id and token of each stage.
        const QByteArray md5 = tool_digest(QStringLiteral("md5sum"), {}, appName.toUtf8());
        // The app id is the first five characters of the MD5 text, an underscore and the name, the
        // same shape that appFolderName gives.
        m_appId = QString::fromLatin1(md5.left(5)) + QLatin1Char('_') + appName;
        for (const QString &stage : {QStringLiteral("STABLE"), QStringLiteral("TESTING")}) {
            // The hash covers the key text, the app id, the two-part version and the stage, joined
            // without separators. Changing that order on either side gives another token and a
            // fault on each request.
            m_tokens.insert(stage, QString::fromLatin1(tool_digest(
                                       QStringLiteral("openssl"), {"dgst", "-sha256"},
                                       buildsettings::ztapps_key_text() + m_appId.toUtf8()
                                           + QByteArray("3.4") + stage.toUtf8())));
        }
        store.server().routeHandler("/cgi-bin/ztapp", [this](const RecordedRequest &request) {
            return answer(request);
        });
    }

    // Sets the answer for one stage; a second call for the same stage replaces the first. A stage
    // without an answer is refused by answer().
    void reply(const QString &stage, const TestReply &reply)
    {
        // answer() holds the same lock, so an answer can be set while the server handles a
        // request.
        const QMutexLocker lock(&m_mutex);
        m_replies.insert(stage, reply);
    }
    // Returns a copy taken under the lock, so a test can compare it without the record changing
    // underneath.
    Checked checked() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_checked;
    }
    // No lock is needed: the tokens are filled in the constructor and only read afterwards.
    QString token(const QString &stage) const { return m_tokens.value(stage); }
    // The query, when given, starts with its own "?", as in "?site=7", since it is simply appended
    // to the path.
    QUrl url(const QString &query = QString()) const
    {
        return QUrl(m_store.url(QStringLiteral("/cgi-bin/ztapp") + query));
    }

private:
    // Checks a request and then answers it, even when something is wrong. A fault therefore does
    // not change how the updater goes on, and one request can report several; the tests look at
    // the list afterwards.
    TestReply answer(const RecordedRequest &request)
    {
        const QMutexLocker lock(&m_mutex);
        const QList<QPair<QString, QString>> items = request.query.queryItems();
        QStringList names;
        for (const auto &item : items)
            names << item.first;
        // The check starts at app_id, so parameters of the endpoint's own may stand before it.
        // With "?site=7" the names are site, app_id, app_version, app_stage, token, and the
        // comparison begins at position 1.
        const qsizetype at = names.indexOf(QStringLiteral("app_id"));
        const QString stage = request.query.queryItemValue(QStringLiteral("app_stage"));
        m_checked.stages << stage;
        // mid() runs to the end of the list, so an extra parameter after the token is a fault just
        // like a missing or misplaced one.
        if (at < 0 || names.mid(at) != QStringList{"app_id", "app_version", "app_stage", "token"})
            m_checked.faults << QStringLiteral("query order: ") + names.join(',');
        if (request.method != "POST")
            m_checked.faults << QStringLiteral("method");
        if (request.header("content-type") != "application/x-www-form-urlencoded")
            m_checked.faults << QStringLiteral("content type");
        // The running version text, DEV stamp included.
        if (!request.header("user-agent").startsWith("AutoUpdate/3.4.5"))
            m_checked.faults << QStringLiteral("user agent");
        const QByteArray target = request.target;
        // The body must repeat the query byte for byte. The raw target is used instead of the
        // parsed query, so a difference in percent-encoding shows up as well.
        if (request.body != target.mid(target.indexOf('?') + 1))
            m_checked.faults << QStringLiteral("body: ") + QString::fromUtf8(request.body);
        if (request.query.queryItemValue(QStringLiteral("app_id")) != m_appId)
            m_checked.faults << QStringLiteral("app id");
        if (request.query.queryItemValue(QStringLiteral("app_version")) != QLatin1String("3.4"))
            m_checked.faults << QStringLiteral("app version");
        // The token is compared with the one for the stage named in the same request, so a STABLE
        // token sent with TESTING is caught.
        if (request.query.queryItemValue(QStringLiteral("token")) != m_tokens.value(stage))
            m_checked.faults << QStringLiteral("token of ") + stage;
        // A stage for which no answer was set is refused with code 1. A test can leave out reply()
        // to get a refusal.
        return m_replies.value(stage, TestReply::json("{\"ztreturncode\":1}"));
    }

    Store &m_store;
    QString m_appName;
    QString m_appId;
    QHash<QString, QString> m_tokens;
    // Mutable, so that the const checked() can lock it.
    mutable QMutex m_mutex;
    QHash<QString, TestReply> m_replies;
    Checked m_checked;
};

// Builds a store answer: the return code, where 0 means success, beside one object for each
// numbered key. QJsonObject keeps its keys sorted as text, so the order of the entries passed in
// does not reach the wire, and a repeated key keeps the last entry.
QByteArray packages(const QList<QPair<QString, QJsonObject>> &entries, int code = 0)
{
    QJsonObject answer{{"ztreturncode", code}};
    for (const auto &entry : entries)
        answer.insert(entry.first, entry.second);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Looks for a recorded line that begins with the given text once unquoted() has been applied.
// Matching the start only lets a test leave out changing ends, such as an address or an error
// text.
bool logged(const QString &start)
{
    for (const QString &line : RecordedLog::lines()) {
        if (unquoted(line).startsWith(start))
            return true;
    }
    return false;
}

} // namespace

class ZtappsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and each table row. Clearing the flag here means that
    // deviceCheck sees it set by its own call, not by an earlier row.
    void init() { Http_singleton::instance()->set_up_to_date(false); }

    // Key order is text order, so "10" comes before "2" and a-3.4.6.zip leads. The Windows entry
    // is dropped, and so is the one under "x", which has neither a numeric key nor an arch.
    void listsPackagesInKeyOrder()
    {
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        const QString token = endpoint.token("STABLE");
        endpoint.reply(
            "STABLE",
            TestReply::json(packages(
                {{"10", QJsonObject{{"name", "a-3.4.6.zip"}, {"download_link", "/files/a.zip"},
                                    {"arch", "linux/64"}}},
                 {"2", QJsonObject{{"name", "b-3.4.6.zip"}, {"url", "https://mirror.test/b.zip"},
                                   {"arch", "Linux/64"}}},
                 {"3", QJsonObject{{"name", "same.zip"}, {"download_link", "/files/a.zip"},
                                   {"arch", "Linux/64"}}},
                 {"4", QJsonObject{{"name", "w.zip"}, {"download_link", "/w.zip"},
                                   {"arch", "Windows/64"}}},
                 {"x", QJsonObject{{"name", "ignored.zip"}, {"download_link", "/x.zip"}}}})));
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        QList<UpdateAsset> assets;
        // The endpoint is given with a query of its own, to show that "site" reaches the server
        // but does not end up in the package addresses.
        const std::optional<QList<QUrl>> urls =
            updater.listZtappsAssets(endpoint.url("?site=7"), &assets, true);
        log.stop();
        QVERIFY(urls);
        const QString base = store.server().baseUrl();
        // The endpoint's own query stays off the package; the token only goes to its server.
        QCOMPARE(*urls, QList<QUrl>({QUrl(base + "/files/a.zip?token=" + token),
                                     QUrl("https://mirror.test/b.zip")}));
        // There are three records but two addresses: "same.zip" points to the same file as the
        // first entry, so its address is not repeated while its record is kept.
        QCOMPARE(assets.size(), 3);
        QCOMPARE(assets.at(0).name, QStringLiteral("a-3.4.6.zip"));
        QCOMPARE(assets.at(1).name, QStringLiteral("b-3.4.6.zip"));
        QCOMPARE(assets.at(0).version, QVersionNumber(3, 4, 6));
        // This one line covers the request itself: order, method, headers, body, app id and token
        // were checked as it arrived.
        QCOMPARE(endpoint.checked().faults, QStringList());
        QCOMPARE(endpoint.checked().stages, QStringList{"STABLE"});
        QCOMPARE(store.server().lastRequest().query.queryItemValue("site"), QStringLiteral("7"));
        // The token is never logged.
        for (const QString &line : RecordedLog::lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
        // Without this check the search for the token would also pass on an empty log.
        QVERIFY(logged("[INFO] Download Binary :: ztapps list :: send POST STABLE :: "));
    }

    // A development build asks TESTING first and turns to STABLE when that is refused. Both
    // requests must be valid, each with the token of its own stage.
    void testingFallsBackToStable()
    {
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        endpoint.reply("TESTING", TestReply::json("{\"ztreturncode\":2}"));
        endpoint.reply("STABLE",
                       TestReply::json(packages({{"0", QJsonObject{{"name", "v-3.4.6.zip"},
                                                                   {"download_link", "/v.zip"}}}})));
        // The name has a space while the endpoint expects KESTROVA. The app id matches only if the
        // updater removes the space before hashing.
        DownloadBinary updater(kDev, QStringLiteral("KES TROVA"), nullptr, nullptr);
        QList<UpdateAsset> assets;
        const std::optional<QList<QUrl>> urls =
            updater.listZtappsAssets(endpoint.url().toString(), &assets, false);
        QVERIFY(urls);
        QCOMPARE(endpoint.checked().stages, QStringList({"TESTING", "STABLE"}));
        QCOMPARE(endpoint.checked().faults, QStringList());
        // The package gets the token of the stage that supplied it. Reusing the TESTING token from
        // the first request would fail here.
        QCOMPARE(urls->first().query(),
                 QStringLiteral("token=") + endpoint.token("STABLE"));
    }

    // Each row makes the listing fail in a different way and names the start of the line it must
    // log. The error row ends in a space because the details after it vary. The platform row
    // expects no particular line.
    void listFailuresLogTheirLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("refused") << "refused" << "[WARN] Download Binary :: ztapps list :: POST STABLE :: ztreturncode != 0";
        QTest::newRow("empty") << "empty" << "[WARN] Download Binary :: ztapps list :: POST STABLE :: empty body";
        QTest::newRow("invalid") << "invalid" << "[WARN] Download Binary :: ztapps list :: POST STABLE :: invalid JSON";
        QTest::newRow("error") << "error" << "[WARN] Download Binary :: ztapps list :: POST STABLE :: error ";
        QTest::newRow("no platform") << "platform" << "";
    }
    void listFailuresLogTheirLine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        if (kind == QLatin1String("refused"))
            endpoint.reply("STABLE", TestReply::json("{\"ztreturncode\":3}"));
        else if (kind == QLatin1String("empty"))
            endpoint.reply("STABLE", TestReply::text(""));
        else if (kind == QLatin1String("invalid"))
            endpoint.reply("STABLE", TestReply::text("[1,2]"));
        else if (kind == QLatin1String("error"))
            endpoint.reply("STABLE", TestReply::error(500));
        else
            endpoint.reply("STABLE", TestReply::json(packages({{"1", QJsonObject{
                                                                        {"name", "w.zip"},
                                                                        {"url", "https://h/w.zip"},
                                                                        {"arch", "Windows/64"}}}})));
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // The list starts with one record, so that a failed call which cleared or filled it would
        // be noticed.
        QList<UpdateAsset> assets{UpdateAsset()};
        // A refusal, an unusable body, a server error and an answer without a package for this
        // platform end alike for the caller: no value. The "[1,2]" body is valid JSON, but it is
        // not an object and is logged as invalid.
        QVERIFY(!updater.listZtappsAssets(endpoint.url(), &assets, true));
        log.stop();
        QCOMPARE(assets.size(), 1); // unchanged
        if (!line.isEmpty())
            QVERIFY2(logged(line), qPrintable(RecordedLog::lines().join('\n')));
    }

    // Each row gives one body, the address expected from it, the start of the log line and the
    // name left in the asset. An empty address means failure, and an empty line means that the log
    // is not checked.
    void singlePackageAnswers_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "" : absent; BASE replaced, TOKEN appended
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("assetName");

        const auto obj = [](const QList<QPair<QString, QJsonObject>> &p, int code = 0) {
            return packages(p, code);
        };
        // The newest build is looked for first, and only 3.4.7 qualifies. With one candidate left
        // the platform plays no part, so the Windows package is returned even on Linux.
        QTest::newRow("newest by build")
            << "3.4.5"
            << obj({{"0", QJsonObject{{"name", "k-3.4.6.zip"}, {"download_link", "/old.zip"}}},
                    {"1", QJsonObject{{"name", "k-3.4.7.zip"}, {"download_link", "/new.zip"},
                                      {"arch", "Windows/64"}}}})
            << "BASE/new.zip?token=TOKEN"
            << "[INFO] Download Binary :: ztapps POST :: return final :: " << "k-3.4.7.zip";
        // Here two packages share the newest build, so the platform decides and the Linux one is
        // taken although it comes second.
        QTest::newRow("several newest: platform choice")
            << "3.4.5"
            << obj({{"0", QJsonObject{{"name", "k-3.4.7.zip"}, {"download_link", "/w.zip"},
                                      {"arch", "Windows/64"}}},
                    {"1", QJsonObject{{"name", "k-3.4.7.zip"}, {"download_link", "/l.zip"},
                                      {"arch", "Linux/64"}, {"id", "l"}}}})
            << "BASE/l.zip?token=TOKEN" << "" << "k-3.4.7.zip";
        // A full address on the store's own server gets the token too, unlike the mirror address
        // in listsPackagesInKeyOrder.
        QTest::newRow("direct url")
            << "3.4.5"
            << obj({{"0", QJsonObject{{"name", "k-3.4.7.zip"}, {"url", "BASE/d.zip"}}}})
            << "BASE/d.zip?token=TOKEN"
            << "[INFO] Download Binary :: ztapps POST :: return direct :: " << "k-3.4.7.zip";
        // A body that is not JSON may be the address itself. The spaces and the line end around it
        // are removed, and as there is no record the asset keeps an empty name.
        QTest::newRow("bare url") << "3.4.5" << QByteArray("  BASE/bare.zip\n")
                                  << "BASE/bare.zip?token=TOKEN" << "" << "";
        QTest::newRow("refused") << "3.4.5" << obj({}, 3) << ""
                                 << "[WARN] Download Binary :: ztapps POST :: ztreturncode=3" << "";
        QTest::newRow("empty") << "3.4.5" << QByteArray() << ""
                               << "[WARN] Download Binary :: ztapps POST :: pas d'URL dans la réponse"
                               << "";
        QTest::newRow("not json, not url") << "3.4.5" << QByteArray("nonsense") << ""
                               << "[WARN] Download Binary :: ztapps POST :: pas d'URL dans la réponse"
                               << "";
        // An accepted answer with no packages and one whose package has no address both fail, but
        // with different log lines. Keep the two apart, as the log is what tells them apart.
        QTest::newRow("no package") << "3.4.5" << obj({}) << ""
                                    << "[WARN] Download Binary :: ztapps POST :: aucun asset dans la réponse JSON"
                                    << "";
        QTest::newRow("no usable url")
            << "3.4.5" << obj({{"0", QJsonObject{{"name", "k-3.4.7.zip"}}}}) << ""
            << "[WARN] Download Binary :: ztapps POST :: pas d'URL exploitable pour l'asset choisi"
            << "";
        QTest::newRow("dev asks testing")
            << kDev << obj({{"0", QJsonObject{{"name", "k.zip"}, {"download_link", "/t.zip"}}}})
            << "BASE/t.zip?token=TOKEN" << "" << "k.zip";
    }
    void singlePackageAnswers()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, line);
        QFETCH(QString, assetName);
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        // The stage follows from the running version, by the same rule that the updater must
        // apply; it picks both the answer to set and the token to expect.
        const QString stage = running == kDev ? QStringLiteral("TESTING") : QStringLiteral("STABLE");
        // The server's address is known only once it listens, so the placeholder in the table is
        // replaced here, before the answer is set.
        body.replace("BASE", store.server().baseUrl().toUtf8());
        endpoint.reply(stage, TestReply::json(body));
        RecordedLog log;
        DownloadBinary updater(running, nullptr, nullptr);
        UpdateAsset asset;
        const std::optional<QUrl> url = updater.ztappsDownloadUrl(endpoint.url(), &asset);
        log.stop();
        QCOMPARE(endpoint.checked().faults, QStringList());
        // Exactly one request is expected, even when it is refused. Unlike listZtappsAssets, this
        // call does not try STABLE after TESTING.
        QCOMPARE(endpoint.checked().stages, QStringList{stage}); // no fall-back here
        if (expected.isEmpty()) {
            QVERIFY(!url);
        } else {
            QVERIFY(url);
            expected.replace("BASE", store.server().baseUrl());
            expected.replace("TOKEN", endpoint.token(stage));
            QCOMPARE(url->toString(), expected);
        }
        // On the failing rows the expected name is empty, so the asset must be left without one,
        // even when a package was chosen but had no usable address.
        QCOMPARE(asset.name, assetName);
        if (!line.isEmpty())
            QVERIFY2(logged(line), qPrintable(RecordedLog::lines().join('\n')));
        // The token grants the download, so it must not appear in the log, whether the call
        // succeeds or fails.
        for (const QString &text : RecordedLog::lines())
            QVERIFY2(!text.contains(endpoint.token(stage)), qPrintable(text));
    }

    // The endpoint answers with a redirect, and the page behind it gives the package address as
    // plain text. The updater has to read that last body, not the one of the redirect.
    void followedRedirectGivesTheFinalAnswer()
    {
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        // Status 307 keeps the method and the body, so the POST is repeated at the new address.
        // "/moved" is a plain route and does not go through the endpoint's checks.
        TestReply moved = TestReply::redirect(store.url("/moved").toUtf8(), 307);
        moved.closeConnection = true;
        endpoint.reply("STABLE", moved);
        store.server().route("/moved", TestReply::text(store.url("/pkg.zip").toUtf8()));
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        // The asset pointer may be null when the caller wants the address only.
        const std::optional<QUrl> url = updater.ztappsDownloadUrl(endpoint.url(), nullptr);
        log.stop();
        QVERIFY2(url, qPrintable(RecordedLog::lines().join('\n')));
        QCOMPARE(url->path(), QStringLiteral("/pkg.zip"));
        QCOMPARE(store.server().requestCount("/moved"), 1);
    }

    // Each row states how many questions the operator must get. Only the offer asks one; the other
    // four end quietly with a log line that gives the reason.
    void deviceCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("questions");
        QTest::newRow("nothing newer") << "same"
                                       << "[INFO] Auto Update :: ztapps :: remote <= current → skip"
                                       << 0;
        QTest::newRow("refused") << "refused" << "[INFO] Auto Update :: no update available (ztapps)"
                                 << 0;
        QTest::newRow("http package") << "httppkg" << "[WARN] Auto Update :: ztapps returned invalid URL"
                                      << 0;
        QTest::newRow("offer") << "offer" << "" << 1;
        QTest::newRow("device over http") << "http" << "[INFO] Auto Update :: ztapps :: device not over https" << 0;
    }
    void deviceCheck()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QFETCH(int, questions);
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        const QString version = kind == QLatin1String("same") ? "3.4.5" : "3.4.6";
        // A plain http address in the answer must be rejected although the answer came over TLS.
        // The relative link of the other rows is resolved against the TLS endpoint and so passes.
        const QString link = kind == QLatin1String("httppkg") ? "http://h/p.zip" : "/p-" + version + ".zip";
        // The refused row sets no answer and relies on the endpoint's default code of 1.
        if (kind != QLatin1String("refused"))
            endpoint.reply("STABLE", TestReply::json(packages(
                                         {{"0", QJsonObject{{"name", "Kestrova-" + version + ".zip"},
                                                            {"download_link", link},
                                                            {"arch", "Linux/64"},
                                                            {"size", 1536}}}})));
        // A second server without TLS stands in for a device reached over http. It has no routes,
        // because the check must stop before sending anything to it.
        TestHttpServer plain;
        QVERIFY(plain.listen(false));
        Operator op;
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        const QUrl url = kind == QLatin1String("http") ? plain.url("/cgi-bin/ztapp") : endpoint.url();
        // The result is true in every row, also after a refusal or a rejected address, so it does
        // not tell whether an update was found.
        QVERIFY(updater.checkZtappsUpdate(url));
        log.stop();
        // The flag ends up set in every row, even when an update was offered.
        QVERIFY(Http_singleton::instance()->is_up_to_date());
        QCOMPARE(op.questions, questions);
        // No request may reach the plain server. In the http row this shows that the address is
        // refused before the token is sent, not after.
        QCOMPARE(plain.requestCount(), 0);
        if (!line.isEmpty())
            QVERIFY2(logged(line), qPrintable(RecordedLog::lines().join('\n')));
        if (questions > 0) {
            // The question shows the values of the chosen record: its size of 1536 bytes is
            // written as 1.50 Ko, since 1536 / 1024 is 1.5.
            QCOMPARE(op.questionText,
                     QStringLiteral("Version actuelle : 3.4.5\nVersion disponible : 3.4.6\n"
                                    "Fichier : Kestrova-3.4.6.zip\nTaille : 1.50 Ko\n"
                                    "Plateforme : Linux/64"));
            QCOMPARE(updater.remoteVersion(), QVersionNumber(3, 4, 6));
        }
    }

    // The package offered is a record that yielded a URL, with that URL: a newer record without
    // a usable link listed first does not lend its name to another record's file.
    void deviceCheckOffersARecordWithItsOwnUrl()
    {
        Store store;
        QVERIFY(store.listening());
        Endpoint endpoint(store);
        // Both records are 3.4.6 for Linux/64, and the broken one comes first under key "0". They
        // differ in name and size, so a mix-up would show as the broken name or as 1.00 Ko in the
        // question.
        endpoint.reply("STABLE", TestReply::json(packages(
                                     {{"0", QJsonObject{{"name", "Kestrova-3.4.6-broken.zip"},
                                                        {"arch", "Linux/64"},
                                                        {"size", 1024}}},
                                      {"1", QJsonObject{{"name", "Kestrova-3.4.6.zip"},
                                                        {"download_link", "/p-3.4.6.zip"},
                                                        {"arch", "Linux/64"},
                                                        {"size", 1536}}}})));
        Operator op;
        RecordedLog log;
        DownloadBinary updater(QStringLiteral("3.4.5"), nullptr, nullptr);
        QVERIFY(updater.checkZtappsUpdate(endpoint.url()));
        log.stop();
        // The record without a link must neither stop the offer nor lead to a second question.
        QCOMPARE(op.questions, 1);
        QCOMPARE(op.questionText,
                 QStringLiteral("Version actuelle : 3.4.5\nVersion disponible : 3.4.6\n"
                                "Fichier : Kestrova-3.4.6.zip\nTaille : 1.50 Ko\n"
                                "Plateforme : Linux/64"));
    }
};

// The result of the suite is returned as the exit code, so that a failed test fails the program.
int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ZtappsTest>(argc, argv);
}

#include "tst_ztapps.moc"
