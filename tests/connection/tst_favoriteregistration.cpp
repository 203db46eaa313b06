// Storing the device of an open page as a favourite, against a scripted device API.
#include "connection/favorisregister.h"
#include "core/http_singleton.h"
#include "tests/connection/connection_test_support.h"
#include "tests/connection/page_test_support.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QInputDialog>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {

constexpr int kWaitMs = 15000;
const QString kApi = QStringLiteral("/cgi-bin/ztapictrl");
using page_test::Store;

// Reads back through a Settings of its own, in the order of get_favoris_ids(). The tests that call
// it declare a Store first, and check what was written there rather than the state of the object
// that wrote it.
QList<FavorisEntry> stored()
{
    Settings settings;
    QList<FavorisEntry> entries;
    for (const QString &id : settings.get_favoris_ids())
        entries << settings.get_favoris(id);
    return entries;
}

} // namespace

// A registration is created with new and ends by deleting itself, so the tests hold it in a
// QPointer and wait for that to turn null; they must not delete it. Only then do they check the
// server's recorded requests, the proposed names, the captured log and the stored entries. The
// name prompt is answered from m_answer by the observer that initTestCase() installs.
class FavoriteRegistrationTest : public QObject
{
    Q_OBJECT

private:
    // One item per dialog, taken before the answer replaces the text. An empty list therefore
    // shows that no prompt was opened.
    QStringList m_prompts; // proposed names
    // Read when the dialog opens, so a test must set it before the call that leads to the prompt.
    // An empty but non-null string is not a cancel: it accepts the dialog with an empty name.
    QString m_answer;      // null: cancel

    // The device API: one scripted answer per "ztctrl" value, in turn.
    static void script(TestHttpServer &server, const QMap<QByteArray, QList<QByteArray>> &answers)
    {
        // Held by shared pointer because the handler captures by value: copies of it count on the
        // same map, and its const call operator can still change the counters.
        auto turns = std::make_shared<QMap<QByteArray, int>>();
        auto lock = std::make_shared<QMutex>();
        server.routeHandler(kApi, [answers, turns, lock](const RecordedRequest &request) {
            const QUrlQuery form(QString::fromLatin1(request.body));
            const QByteArray control = form.queryItemValue(QStringLiteral("ztctrl")).toLatin1();
            const QList<QByteArray> replies = answers.value(control);
            QMutexLocker locker(lock.get());
            // operator[] inserts 0 for a control value seen for the first time, so the first
            // request takes turn 0. Each value has its own count, whatever the order in which they
            // are mixed.
            const int turn = (*turns)[control]++;
            // A control value that was not scripted gets an empty object. Without this exit the
            // index below would be min(0, -1) = -1.
            if (replies.isEmpty())
                return TestReply::json("{}");
            // The last reply repeats once the list is used up: with two replies, turns 0, 1 and 2
            // read items 0, 1 and 1. A list of one reply answers a retry in the same way as the
            // first try.
            return TestReply::json(replies.value(std::min<int>(turn, int(replies.size()) - 1)));
        });
    }

private slots:
    void initTestCase()
    {
        connection_test::capture_log();
        Http_singleton::instance()->set_log_level(1);
        // The observer is static, so this one installation serves the registrations of all the
        // tests here. It captures this, and writes to m_prompts of the test object.
        FavorisRegister::set_dialog_observer([this](QDialog *dialog) {
            auto *input = qobject_cast<QInputDialog *>(dialog);
            m_prompts << input->textValue();
            const QString answer = m_answer;
            // The zero timer leaves the answer to the event loop, after the observer has returned.
            // The dialog is the context object, so the call is dropped if the dialog is destroyed
            // first. The answer is copied, and a later change of m_answer does not reach this
            // dialog.
            QTimer::singleShot(0, input, [input, answer] {
                if (answer.isNull()) {
                    input->reject();
                } else {
                    input->setTextValue(answer);
                    input->accept();
                }
            });
        });
    }

    // Qt Test runs this before each test function and each data row. A test may thus change
    // m_answer freely, and the tests that count or search log lines see only their own.
    void init()
    {
        m_prompts.clear();
        m_answer = QStringLiteral("Maison");
        connection_test::g_log.clear();
    }

    void buildsTheBaseUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("base");
        // The host ends in the same digits as the port. Looking for "80" alone would take the port
        // as already present; the expected result still has ":80" appended.
        QTest::newRow("digits of the port in the host") << QStringLiteral("192.168.1.80")
                                                        << QStringLiteral("80")
                                                        << QStringLiteral("https://192.168.1.80:80");
        QTest::newRow("port") << QStringLiteral("192.168.1.10") << QStringLiteral("443")
                              << QStringLiteral("https://192.168.1.10:443");
        // The host already ends in ":8443", which must not be written twice.
        QTest::newRow("port already written") << QStringLiteral("dev:8443") << QStringLiteral("8443")
                                              << QStringLiteral("https://dev:8443");
    }

    void buildsTheBaseUrl()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, base);
        QCOMPARE(FavorisRegister::make_base_url(QStringLiteral("https"), host, port), base);
    }

    void storesTheUserKeyFavourite_data()
    {
        QTest::addColumn<QList<QByteArray>>("userkey");
        QTest::addColumn<QString>("url");      // after the base; null: nothing stored
        QTest::addColumn<int>("userkeyRequests");
        QTest::newRow("user key") << QList<QByteArray>{"{\"userkey\":\"UK123\",\"userlogin\":\"bob\"}"}
                                  << QStringLiteral("/index.php?key=UK123") << 1;
        // An error reported by the device still leads to the prompt and a stored favourite, but
        // its URL carries no key.
        QTest::newRow("device error") << QList<QByteArray>{"{\"orvane_err\":\"no key\"}"}
                                      << QStringLiteral("/index.php") << 1;
        // With neither a key nor an error in the answer, the registration ends without a prompt
        // and without storing.
        QTest::newRow("no key, no error") << QList<QByteArray>{"{\"other\":\"1\"}"} << QString() << 1;
        // The text "404 - Not Found" inside the JSON causes a second request. Turn 0 gets the
        // refusal and turn 1 the key, hence two user key requests.
        QTest::newRow("not found, then key")
            << QList<QByteArray>{"{\"x\":\"404 - Not Found\"}",
                                 "{\"userkey\":\"UK9\",\"userlogin\":\"bob\"}"}
            << QStringLiteral("/index.php?key=UK9") << 2;
        // The single reply is repeated for the second request. The count of 2 shows that the retry
        // happens once and that the registration then gives up.
        QTest::newRow("not found again") << QList<QByteArray>{"{\"x\":\"404 - Not Found\"}"}
                                         << QString() << 2;
    }

    void storesTheUserKeyFavourite()
    {
        QFETCH(QList<QByteArray>, userkey);
        QFETCH(QString, url);
        QFETCH(int, userkeyRequests);
        Store store;
        TestHttpServer server;
        script(server, {{"systemversion", {"{\"systemversion\":\"5.1\",\"systemos\":\"linux\"}"}},
                        {"getuserkey", userkey}});
        QVERIFY(server.listen());
        auto *favourite = new FavorisRegister(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                              QString::number(server.port()),
                                              QStringLiteral("SESSION42"), QString(), QString(),
                                              QString());
        QPointer<FavorisRegister> guard(favourite);
        // The spy keeps its recorded signals after the sender is destroyed, so its size can still
        // be read once guard is null.
        QSignalSpy reload(favourite, &FavorisRegister::reload_favoris);
        favourite->get_favorite_informations();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs); // it ends by itself
        // The 1 is the system version request, which the retry does not repeat: the row "not
        // found, then key" gives 1 + 2 = 3 requests.
        QCOMPARE(server.requestCount(kApi), 1 + userkeyRequests);
        const RecordedRequest first = server.requests(kApi).first();
        // The whole body is compared, so it also shows that an empty fifth constructor argument
        // adds no ztvpndomain field.
        QCOMPARE(first.body, QByteArray("key=SESSION42&ztctrl=systemversion"));
        QCOMPARE(first.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(first.header("user-agent").startsWith("KESTROVA-"));
        // Neither the session key sent nor the user key received may reach the log in plain text.
        QVERIFY(!connection_test::logged(QStringLiteral("SESSION42")));
        QVERIFY(!connection_test::logged(QStringLiteral("UK123")));
        const QList<FavorisEntry> entries = stored();
        // Tests for null, not for empty: a null url marks the rows where nothing is stored, and
        // then no prompt or reload signal is expected either.
        if (url.isNull()) {
            QVERIFY(entries.isEmpty());
            QVERIFY(m_prompts.isEmpty());
            QCOMPARE(reload.size(), 0);
            return;
        }
        // This constructor is given no name, so the prompt proposes host and port.
        QCOMPARE(m_prompts, QStringList{QStringLiteral("127.0.0.1:") + QString::number(server.port())});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().name, QStringLiteral("Maison"));
        QCOMPARE(entries.first().url, server.baseUrl() + url);
        QCOMPARE(entries.first().address, QStringLiteral("127.0.0.1:") + QString::number(server.port()));
        QCOMPARE(reload.size(), 1);
    }

    void eachRequestLogsItsUrlAndParams()
    {
        Store store;
        TestHttpServer server;
        // An empty system version answer does not stop the sequence, the user key request still
        // follows. The empty answer to that one ends it without storing.
        script(server, {{"systemversion", {"{}"}}, {"getuserkey", {"{}"}}});
        QVERIFY(server.listen());
        auto *favourite = new FavorisRegister(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                              QString::number(server.port()),
                                              QStringLiteral("SESSION42"), QString(), QString(),
                                              QString());
        QPointer<FavorisRegister> guard(favourite);
        favourite->get_favorite_informations();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        const QString url = server.baseUrl() + kApi;
        QVERIFY(connection_test::logged(QStringLiteral("[INFO] Favoris Register :: url :: ") + url));
        QVERIFY(connection_test::logged(
            QStringLiteral("[INFO] Favoris Register :: params :: key=***&ztctrl=systemversion")));
        // The second request logs with "+" where the first has "::", so each pair of checks can
        // match only its own request.
        QVERIFY(connection_test::logged(QStringLiteral("[INFO] Favoris Register :: url + ") + url));
        QVERIFY(connection_test::logged(
            QStringLiteral("[INFO] Favoris Register :: params + key=***&ztctrl=getuserkey")));
        QVERIFY(!connection_test::logged(QStringLiteral("SESSION42")));
    }

    void deviceThatNeverAnswersEndsTheRegistration_data()
    {
        QTest::addColumn<QByteArray>("stalled"); // the request the device takes and never answers
        QTest::addColumn<bool>("credentials");
        QTest::newRow("system version, page credentials") << QByteArray("systemversion") << true;
        QTest::newRow("system version, session") << QByteArray("systemversion") << false;
        // Here the first request is answered with "{}" and the second stalls. It needs the session
        // variant, as page credentials skip the user key request.
        QTest::newRow("user key") << QByteArray("getuserkey") << false;
    }

    void deviceThatNeverAnswersEndsTheRegistration()
    {
        QFETCH(QByteArray, stalled);
        QFETCH(bool, credentials);
        constexpr int kTries = 20;
        Store store;
        TestHttpServer server;
        server.routeHandler(kApi, [stalled](const RecordedRequest &request) {
            const QUrlQuery form(QString::fromLatin1(request.body));
            if (form.queryItemValue(QStringLiteral("ztctrl")).toLatin1() == stalled)
                return TestReply::noReply();
            return TestReply::json("{}");
        });
        QVERIFY(server.listen());
        // Static, and set before the registrations start. At 300 ms the stalled requests run out
        // well within kWaitMs.
        FavorisRegister::set_transfer_timeout_ms(300);
        QList<QPointer<FavorisRegister>> registers;
        // The 20 registrations are started without waiting in between, so their timeouts overlap.
        for (int i = 0; i < kTries; ++i) {
            auto *favourite =
                credentials
                    ? new FavorisRegister(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                          QString::number(server.port()), QStringLiteral("S"),
                                          QString(), QStringLiteral("alice"),
                                          QStringLiteral("cGFzcw=="))
                    : new FavorisRegister(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                          QString::number(server.port()), QStringLiteral("S"),
                                          QString(), QString(), QString());
            registers << QPointer<FavorisRegister>(favourite);
            favourite->get_favorite_informations();
        }
        // Counts the registrations not yet deleted. The macro below evaluates it again on each try
        // while it runs the event loop.
        const auto alive = [&registers] {
            return int(std::count_if(registers.cbegin(), registers.cend(),
                                     [](const QPointer<FavorisRegister> &r) { return !r.isNull(); }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(alive(), 0, kWaitMs);
        // The static value would otherwise carry over to the tests that run after this one.
        FavorisRegister::set_transfer_timeout_ms(0);
        QVERIFY(m_prompts.isEmpty());
        QVERIFY(stored().isEmpty());
        const QString line = QStringLiteral("[WARN] Favoris Register :: no answer, nothing stored + ") +
                             server.baseUrl() + kApi;
        // Exactly one warning per registration: 20 lines for 20 tries. A second line for one of
        // them would fail here as much as a missing one.
        QCOMPARE(connection_test::g_log.filter(line).size(), kTries);
        QVERIFY(
            connection_test::g_log.filter(QStringLiteral("[ERROR] Favoris Register")).isEmpty());
    }

    void pageCredentialsGoStraightToThePrompt()
    {
        Store store;
        TestHttpServer server;
        // Only the system version is scripted. A user key request would still get "{}", so it is
        // the request count of 1 below that shows none was sent.
        script(server, {{"systemversion", {"{\"systemversion\":\"5.1\"}"}}});
        QVERIFY(server.listen());
        auto *favourite = new FavorisRegister(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                              QString::number(server.port()), QStringLiteral("S"),
                                              QStringLiteral("vpn.example"), QStringLiteral("alice"),
                                              QStringLiteral("cGFzcw=="));
        QPointer<FavorisRegister> guard(favourite);
        favourite->get_favorite_informations();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        QCOMPARE(server.requestCount(kApi), 1);
        QCOMPARE(server.lastRequest().body,
                 QByteArray("key=S&ztctrl=systemversion&ztvpndomain=vpn.example"));
        const QList<FavorisEntry> entries = stored();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().login, QStringLiteral("alice"));
        // The password is stored as the same text that the constructor received.
        QCOMPARE(entries.first().password, QStringLiteral("cGFzcw=="));
        // Never invisible: the device's index page.
        QCOMPARE(entries.first().url, server.baseUrl() + QStringLiteral("/index.php"));
    }

    void sessionAutoKeyNeedsNoRequest()
    {
        Store store;
        auto *favourite = new FavorisRegister(QStringLiteral("https"), QStringLiteral("10.0.0.5"),
                                              QStringLiteral("443"), QStringLiteral("S"), QString(),
                                              QStringLiteral("AUTOKEY"), QStringLiteral("Enregistreur"),
                                              QStringLiteral("carol"));
        QPointer<FavorisRegister> guard(favourite);
        // Replaces the "Maison" set by init(). Being empty but not null, it accepts the prompt
        // instead of cancelling it.
        m_answer = QStringLiteral("");
        // Called directly, without get_favorite_informations(), so no server is needed. The key
        // for the URL comes from the constructor.
        favourite->ask_favorite_name(QString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        QCOMPARE(m_prompts, QStringList{QStringLiteral("Enregistreur")});
        const QList<FavorisEntry> entries = stored();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().url, QStringLiteral("https://10.0.0.5:443/index.php?key=AUTOKEY"));
        QCOMPARE(entries.first().login, QStringLiteral("carol"));
        QVERIFY(entries.first().name.isEmpty()); // stored as the operator left it
    }

    void cancelledPromptStoresNothing()
    {
        Store store;
        auto *favourite = new FavorisRegister(QStringLiteral("https"), QStringLiteral("10.0.0.5"),
                                              QStringLiteral("443"), QStringLiteral("S"), QString(),
                                              QStringLiteral("K"), QString(), QStringLiteral("c"));
        QPointer<FavorisRegister> guard(favourite);
        m_answer = QString();
        favourite->ask_favorite_name(QString(), QString());
        // A cancelled registration also has to delete itself, otherwise this wait runs out.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        QVERIFY(stored().isEmpty());
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<FavoriteRegistrationTest>(argc, argv);
}

#include "tst_favoriteregistration.moc"
