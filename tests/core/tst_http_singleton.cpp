// The state object's rules: flags, paths, theme colours, nonce and the User-Agent access key.
#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs these slots in declaration order, and they all work on the one object from
// instance(), so whatever a slot sets is still there for the next. keepsItsInvariants reads
// start-up defaults and must therefore stay first among the tests.
class HttpSingletonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void keepsItsInvariants()
    {
        auto *state = Http_singleton::instance();
        QCOMPARE(Http_singleton::instance(), state);
        // These checks read values nothing has set yet. Null and empty are tested apart because
        // QString() is both, while the getters must return a string that is not null even when it
        // has no characters.
        QVERIFY(!state->is_vpn_connection());
        QVERIFY(state->is_standalone());
        QVERIFY(!state->get_vpn_domain().isNull());
        QVERIFY(state->get_vpn_domain().isEmpty());
        QVERIFY(!state->get_external_path().isNull());
        // A negative count is clamped, so -3 reads back as 0.
        state->set_display_count(-3);
        QCOMPARE(state->get_display_count(), 0);
        state->set_standalone(false);
        QVERIFY(!state->is_standalone());
        state->set_standalone(true);
        // The flag is left on for later slots. The User-Agent rows are unaffected, since they pass
        // their own isVpn value.
        state->set_vpn_connection(true, true);
        QVERIFY(state->is_vpn_connection());
        QVERIFY(state->get_app_store_url().startsWith(QStringLiteral("https://")));
        QVERIFY(state->get_app_store_url().endsWith(QStringLiteral("/ztapps/")));
    }

    void readsThemeColoursFromTheExternalPath()
    {
        auto *state = Http_singleton::instance();
        QTemporaryDir dir;
        // A prefix without a separator is a plain prefix.
        const QString prefix = dir.path() + QStringLiteral("/p_");
        // The prefix is joined to the relative name as it stands, giving
        // ".../p_external/config.conf" with no slash added.
        state->set_external_path(prefix);
        QCOMPARE(state->get_config_file_path(), prefix + QStringLiteral("external/config.conf"));
        QCOMPARE(state->get_custom_icon_path(), prefix + QStringLiteral("external/icon.png"));
        // No app.conf exists under this prefix yet, so both getters return their defaults.
        QCOMPARE(state->get_background_color(), QStringLiteral("#555555"));
        QCOMPARE(state->get_favorite_line_color(), QStringLiteral("#FFFFFF"));

        // QFile::open creates a file but not its directory, so this must come first.
        QDir().mkpath(prefix + QStringLiteral("external"));
        QFile conf(prefix + QStringLiteral("external/app.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("background=#123456\n");
        conf.close();
        // The colour read earlier as a default now follows the file, so the default was not kept.
        // The key absent from the file still falls back.
        QCOMPARE(state->get_background_color(), QStringLiteral("#123456"));
        QCOMPARE(state->get_favorite_line_color(), QStringLiteral("#FFFFFF"));
        state->set_external_path(QString());
        QVERIFY(!state->get_external_path().isNull());
    }

    void drawsLowerCaseHexNonces()
    {
        auto *state = Http_singleton::instance();
        state->generate_nonce(10);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{10}$"))
                    .match(state->get_nonce())
                    .hasMatch());
        // Length 0 replaces the earlier nonce with an empty one.
        state->generate_nonce(0);
        QVERIFY(state->get_nonce().isEmpty());
    }

    void buildsTheUserAgentWithItsAccessKey_data()
    {
        QTest::addColumn<QString>("vpnDomain");
        QTest::addColumn<bool>("isVpn");
        QTest::addColumn<bool>("domainHashed");
        QTest::newRow("no vpn") << QString() << false << false;
        QTest::newRow("domain without the flag") << "vpn.example" << false << false;
        QTest::newRow("flag without a domain") << "" << true << false;
        QTest::newRow("domain and flag") << "vpn.example" << true << true;
    }

    void buildsTheUserAgentWithItsAccessKey()
    {
        QFETCH(QString, vpnDomain);
        QFETCH(bool, isVpn);
        QFETCH(bool, domainHashed);
        auto *state = Http_singleton::instance();
        // The pattern below needs ten nonce characters, and the previous slot leaves the nonce
        // empty.
        state->generate_nonce(10);
        const QString time = QStringLiteral("20261221093000");
        const QString agent = state->get_user_agent_at(vpnDomain, isVpn, time);

        // The groups capture the time, the nonce and the key; 64 hex digits are the 32 bytes of a
        // SHA-256 digest.
        const QRegularExpression form(QStringLiteral(
            "^KESTROVA-3\\.4\\.5 \\(OS [^;]+_[^;]+_[^;]+; access_time (\\d{14}); nonce "
            "([0-9a-f]{10}); access_key ([0-9a-f]{64})\\)$"));
        const auto match = form.match(agent);
        QVERIFY2(match.hasMatch(), qPrintable(agent));
        QCOMPARE(match.captured(1), time);
        QCOMPARE(match.captured(2), state->get_nonce());

        // Recomputed here from its parts, the way a device checks it.
        QByteArray keyed = "KESTROVA" + time.toLatin1() + state->get_nonce().toLatin1()
                           + buildsettings::access_key_secret();
        // The domain goes last, and only when the flag and a domain are both given. Changing the
        // order of the parts changes the digest.
        if (domainHashed)
            keyed += vpnDomain.toUtf8();
        QCOMPARE(match.captured(3).toLatin1(),
                 QCryptographicHash::hash(keyed, QCryptographicHash::Sha256).toHex());
        QCOMPARE(buildsettings::access_key_secret().size(), 12);
    }

    void changesTheKeyWithTheSecond()
    {
        auto *state = Http_singleton::instance();
        // The last space-separated word is the key plus the closing bracket, which is the same in
        // both operands. No nonce is drawn between calls, so only the time can alter the result.
        const auto key = [&](const QString &time) {
            return state->get_user_agent_at(QString(), false, time).section(QLatin1Char(' '), -1);
        };
        QCOMPARE(key(QStringLiteral("20261221093000")), key(QStringLiteral("20261221093000")));
        QVERIFY(key(QStringLiteral("20261221093000")) != key(QStringLiteral("20261221093001")));
        QVERIFY(state->get_user_agent(QString(), false).startsWith(QStringLiteral("KESTROVA-3.4.5 (OS ")));
    }
};

QTEST_GUILESS_MAIN(HttpSingletonTest)
#include "tst_http_singleton.moc"
