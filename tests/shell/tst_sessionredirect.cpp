// The session redirect URL that hands a device session to a fresh tab, and clone geometry.
#include "shell/sessionredirect.h"
#include "tests/support/test_env.h"

#include <QTest>

// Checks plain functions that turn URLs and rectangles into values, so neither a window nor a
// server is needed.
class SessionRedirectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void buildsRedirectUrlFromSourcePage_data()
    {
        QTest::addColumn<QUrl>("source");
        QTest::addColumn<QString>("target");
        QTest::newRow("no query") << QUrl("https://dev:8443/main.php#frag") << "/main.php";
        // An empty query leaves no "?" behind, so this page gives the same target as the one
        // without a query.
        QTest::newRow("empty query") << QUrl("https://dev:8443/main.php?") << "/main.php";
        QTest::newRow("query") << QUrl("https://other:1/live/view.php?cam=3&q=hd")
                               << "/live/view.php?cam=3&q=hd";
        // The target is readable text: percent escapes are decoded, and the Base64 step then works
        // on its UTF-8 bytes.
        QTest::newRow("escaped path") << QUrl("https://dev/my%20page/caf%C3%A9.php")
                                      << QString::fromUtf8("/my page/café.php");
    }

    void buildsRedirectUrlFromSourcePage()
    {
        QFETCH(QUrl, source);
        QFETCH(QString, target);
        QCOMPARE(session_redirect_target(source), target);

        const QUrl url =
            session_redirect_url(session_base("https", "10.0.0.5", "8443"), "abc123", source);
        // For "/main.php" the address ends in "REDIRECTION=L21haW4ucGhw".
        const QString expected = QStringLiteral("https://10.0.0.5:8443/bin/ztredirect.php?"
                                                "PHPSESSID=abc123&REDIRECTION=") +
                                 QString::fromLatin1(target.toUtf8().toBase64());
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    void keepsBase64SignsUnescaped()
    {
        // "?>?" and "~~~" give Base64 texts with "/" and "+"; a short text gives "=" padding.
        for (const char *target : {"/?>?", "/~~~", "/a"}) {
            // "/?>?" becomes "Lz8+Pw==" and "/a" becomes "L2E=".
            const QString b64 = QString::fromLatin1(QByteArray(target).toBase64());
            // Guards the choice of samples: one without such a sign would prove nothing about
            // escaping.
            QVERIFY(b64.contains('/') || b64.contains('+') || b64.contains('='));
            const QString text = session_redirect_text("http://h:80", "S", target);
            QCOMPARE(text, "http://h:80/bin/ztredirect.php?PHPSESSID=S&REDIRECTION=" + b64);
            // A trip through QUrl must keep the signs too, so that "+" does not turn into "%2B" in
            // the address that is loaded.
            QVERIFY(QUrl(text, QUrl::TolerantMode).toString(QUrl::FullyEncoded).endsWith(b64));
        }
    }

    // No default port is filled in here, and a user name in front of the host is kept.
    void navigationBaseAddsAPortOnlyWhenNamed_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("base");
        QTest::newRow("port") << QUrl("https://dev:8443/x") << "https://dev:8443";
        QTest::newRow("no port") << QUrl("https://dev/x") << "https://dev";
        QTest::newRow("user") << QUrl("http://u@dev:81/") << "http://u@dev:81";
    }

    void navigationBaseAddsAPortOnlyWhenNamed()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, base);
        QCOMPARE(navigation_base(url), base);
    }

    void sameOriginComparesSchemeHostAndPort_data()
    {
        QTest::addColumn<QUrl>("a");
        QTest::addColumn<QUrl>("b");
        QTest::addColumn<bool>("same");
        // A missing port counts as the scheme's default, 443 for https and 80 for http in the next
        // row.
        QTest::newRow("default https port")
            << QUrl("https://dev/a") << QUrl("https://dev:443/b") << true;
        QTest::newRow("default http port")
            << QUrl("http://dev:80") << QUrl("http://dev/x?y=1") << true;
        QTest::newRow("host case")
            << QUrl("https://DEV.example") << QUrl("https://dev.example") << true;
        QTest::newRow("other port")
            << QUrl("http://127.0.0.1:8080/") << QUrl("http://127.0.0.1:8081/") << false;
        QTest::newRow("other scheme") << QUrl("http://dev/") << QUrl("https://dev/") << false;
        QTest::newRow("other host") << QUrl("https://dev/") << QUrl("https://dev.evil/") << false;
        // The text before "@" is a user name, so the host here is "evil" although the address
        // begins with "dev".
        QTest::newRow("user info is no host")
            << QUrl("https://dev@evil/") << QUrl("https://dev/") << false;
        // A file URL has no web origin and does not even match itself; an empty URL matches
        // nothing either.
        QTest::newRow("not a web page") << QUrl("file:///dev") << QUrl("file:///dev") << false;
        QTest::newRow("no device") << QUrl("https://dev/") << QUrl() << false;
    }

    void sameOriginComparesSchemeHostAndPort()
    {
        QFETCH(QUrl, a);
        QFETCH(QUrl, b);
        QFETCH(bool, same);
        QCOMPARE(same_origin(a, b), same);
        // The order of the two URLs must not matter, so each row is checked both ways.
        QCOMPARE(same_origin(b, a), same);
    }

    void cloneGeometryShrinksOnlyFromMaximizedWindow_data()
    {
        QTest::addColumn<QRect>("source");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("maximized") << QRect(0, 40, 1920, 1040) << true << QRect(0, 40, 1728, 936);
        // The size is cut to whole pixels and not rounded: 801 gives 720.9 and becomes 720, 599
        // gives 539.1 and becomes 539.
        QTest::newRow("truncates") << QRect(5, 6, 801, 599) << true << QRect(5, 6, 720, 539);
        QTest::newRow("normal") << QRect(50, 60, 800, 600) << false << QRect(50, 60, 800, 600);
        // A null rectangle stays null, even with the maximized flag set.
        QTest::newRow("null") << QRect() << true << QRect();
    }

    void cloneGeometryShrinksOnlyFromMaximizedWindow()
    {
        QFETCH(QRect, source);
        QFETCH(bool, maximized);
        QFETCH(QRect, expected);
        QCOMPARE(cloned_window_geometry(source, maximized), expected);
    }
};

// Creates only a QCoreApplication, so these tests run without any display.
QTEST_GUILESS_MAIN(SessionRedirectTest)
#include "tst_sessionredirect.moc"
