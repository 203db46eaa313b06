// What the log may show of URLs and JSON that carry credentials.
#include "core/masking.h"

#include <QTest>

class MaskingTest : public QObject
{
    Q_OBJECT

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
        QTest::newRow("any password name")
            << "{\"user_password\":\"p\",\"Password2\":\"q\"}&admin_password=z"
            << "{\"user_password\":\"***\",\"Password2\":\"***\"}&admin_password=***";
        QTest::newRow("header names") << "x-auth-token=abc user_pass64=cGFzcw=="
                                      << "x-auth-token=*** user_pass64=***";
        QTest::newRow("nested and array values")
            << "{\"cam\":{\"password\":\"s3\"},\"x_password\":[\"a\",\"b\"],\"n\":[{\"token\":{\"k\":1}}],\"url\":\"/p?key=z\"}"
            << "{\"cam\":{\"password\":\"***\"},\"x_password\":***,\"n\":[{\"token\":***}],\"url\":\"/p?key=***\"}";
        QTest::newRow("nothing to mask") << "[INFO] MAIN :: Quit" << "[INFO] MAIN :: Quit";
    }

    void masksSecretValues()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(mask_secrets(input), expected);
    }
};

QTEST_GUILESS_MAIN(MaskingTest)
#include "tst_masking.moc"
