// What the log may show of URLs and JSON that carry credentials.
#include "core/masking.h"

#include <QTest>
#include <QUrl>

class MaskingTest : public QObject
{
    Q_OBJECT

private:
    static QString redirect(const QByteArray &target, const QString &session = "S1")
    {
        return "https://cam:8443/bin/ztredirect.php?PHPSESSID=" + session +
               "&REDIRECTION=" + QString::fromLatin1(target.toBase64());
    }

private slots:
    void masksSecretValues_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query key") << "https://h/index.php?key=abc123&page=2"
                                   << "https://h/index.php?key=***&page=2";
        QTest::newRow("several items") << "/r.php?PHPSESSID=s1&REDIRECTION=eA==&ztaccount64=Zm9v"
                                       << "/r.php?PHPSESSID=***&REDIRECTION=eA==&ztaccount64=***";
        QTest::newRow("cookie form") << "Cookie: PHPSESSID=deadbeef; lang=fr"
                                     << "Cookie: PHPSESSID=***; lang=fr";
        QTest::newRow("whole names only") << "Keyframe=1&monkey=2&keys=3"
                                          << "Keyframe=1&monkey=2&keys=3";
        QTest::newRow("json strings")
            << "{\"mesg_type\":\"x\",\"session_auto_key\":\"k\\\"q\",\"token\":\"t\"}"
            << "{\"mesg_type\":\"x\",\"session_auto_key\":\"***\",\"token\":\"***\"}";
        QTest::newRow("json bare value") << "{\"sessionid\": 1234, \"Keyframe\": 1}"
                                         << "{\"sessionid\": ***, \"Keyframe\": 1}";
        QTest::newRow("session_id in json")
            << "{\"mesg_type\":\"set_url_to_window\",\"session_id\":\"SESSIONXYZ\"}"
            << "{\"mesg_type\":\"set_url_to_window\",\"session_id\":\"***\"}";
        QTest::newRow("session_id in a query") << "/index.php?session_id=SESSIONXYZ&page=2"
                                               << "/index.php?session_id=***&page=2";
        QTest::newRow("any password name")
            << "{\"user_password\":\"p\",\"Password2\":\"q\"}&admin_password=z"
            << "{\"user_password\":\"***\",\"Password2\":\"***\"}&admin_password=***";
        QTest::newRow("header names") << "x-auth-token=abc user_pass64=cGFzcw=="
                                      << "x-auth-token=*** user_pass64=***";
        QTest::newRow("nested and array values")
            << "{\"cam\":{\"password\":\"s3\"},\"x_password\":[\"a\",\"b\"],\"n\":[{\"token\":{\"k\":1}}],\"url\":\"/p?key=z\"}"
            << "{\"cam\":{\"password\":\"***\"},\"x_password\":***,\"n\":[{\"token\":***}],\"url\":\"/p?key=***\"}";
        QTest::newRow("nothing to mask") << "[INFO] MAIN :: Quit" << "[INFO] MAIN :: Quit";
        QTest::newRow("user information in text")
            << "open http://admin:s3cr3t@10.0.0.2/index.php and rtsp://op:p@ss@cam:554/live"
            << "open http://admin:***@10.0.0.2/index.php and rtsp://op:***@cam:554/live";
        QTest::newRow("user information in json")
            << "{\"url\":\"https://op:pa:ss@cam:8443/?page=1\",\"u2\":\"http:\\/\\/u:pw@h\\/x\"}"
            << "{\"url\":\"https://op:***@cam:8443/?page=1\",\"u2\":\"http:\\/\\/u:***@h\\/x\"}";
        QTest::newRow("user without password") << "http://user@host/a@b"
                                               << "http://user@host/a@b";
        QTest::newRow("redirect payload")
            << redirect("/index.php?key=K1&ztaccount64=QWNj&page=2")
            << redirect("/index.php?key=***&ztaccount64=***&page=2", "***");
        QTest::newRow("redirect payload percent-encoded")
            << "/bin/ztredirect.php?PHPSESSID=S1&REDIRECTION=" +
                   QString::fromLatin1(QUrl::toPercentEncoding(
                       QString::fromLatin1(QByteArray("/?key=K1>>>").toBase64())))
            << "/bin/ztredirect.php?PHPSESSID=***&REDIRECTION=" +
                   QString::fromLatin1(QByteArray("/?key=***").toBase64());
        QTest::newRow("redirect with user information")
            << redirect("http://u:pw@cam/") << redirect("http://u:***@cam/", "***");
        QTest::newRow("short names") << "pass=a&pwd=b&passwd=c&passage=d&Keyframe=e"
                                     << "pass=***&pwd=***&passwd=***&passage=d&Keyframe=e";
        QTest::newRow("short names in json")
            << "{\"pass\":\"a\",\"PWD\":2,\"passwd\":\"c\",\"passage\":\"d\",\"Keyframe\":1}"
            << "{\"pass\":\"***\",\"PWD\":***,\"passwd\":\"***\",\"passage\":\"d\",\"Keyframe\":1}";
        QTest::newRow("item before the query") << "rtsp://10.0.0.2/a=b?key=SECRETX"
                                               << "rtsp://10.0.0.2/a=b?key=***";
        QTest::newRow("unpaired surrogate")
            << QString(QChar(0xD800)) + " key=SECRETX {\"token\":\"T\"} " + QChar(0xDC00)
            << QString(QChar::ReplacementCharacter) + " key=*** {\"token\":\"***\"} " +
                   QChar(QChar::ReplacementCharacter);
        QTest::newRow("paired surrogates kept") << QString::fromUtf8("\xF0\x9F\x98\x80 key=S")
                                                << QString::fromUtf8("\xF0\x9F\x98\x80 key=***");
        QTest::newRow("json inside a json string")
            << "{\"ztshapes\":\"{\\\"password\\\":\\\"SECRETX\\\",\\\"token\\\":12,\\\"n\\\":"
               "\\\"ok\\\"}\"}"
            << "{\"ztshapes\":\"{\\\"password\\\":\\\"***\\\",\\\"token\\\":***,\\\"n\\\":"
               "\\\"ok\\\"}\"}";
    }

    void masksSecretValues()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(mask_secrets(input), expected);
    }

    void loggedUrlDropsItsPassword()
    {
        const QUrl url(QStringLiteral("http://op:pw%40x@10.0.0.2:8080/p?key=k&page=1"));
        QCOMPARE(mask_url(url), QStringLiteral("http://op@10.0.0.2:8080/p?key=***&page=1"));
    }
};

QTEST_GUILESS_MAIN(MaskingTest)
#include "tst_masking.moc"
