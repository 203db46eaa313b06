// The optional files of the external folder, read from a temporary working folder; the
// configuration is encrypted by the openssl command.
#include "core/buildsettings.h"
#include "core/externalconfiguration.h"
#include "core/externalpincode.h"
#include "core/externalserverlist.h"
#include "core/externalshortcuts.h"
#include "core/externalurls.h"
#include "core/http_singleton.h"
#include "core/stringscrambler.h"
#include "tests/core/settings_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using settings_test::capture;
using settings_test::g_messages;
using settings_test::quoted;

bool write_all(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Encrypts json into path with openssl, with the primary pair or the hex-decoded one.
bool openssl_encrypt(const QByteArray &json, const QString &path, bool primary = true)
{
    const QString plain = path + QStringLiteral(".plain");
    if (!write_all(plain, json))
        return false;
    const QByteArray key = buildsettings::encrypt_key_text();
    const QByteArray iv = buildsettings::encrypt_iv_text();
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-in"),
                   plain, QStringLiteral("-out"), path, QStringLiteral("-K"),
                   QString::fromLatin1(primary ? key.left(32).toHex() : key), QStringLiteral("-iv"),
                   QString::fromLatin1(primary ? iv.left(16).toHex() : iv)});
    const bool ok = process.waitForFinished(30000) && process.exitCode() == 0;
    QFile::remove(plain);
    return ok;
}

QString scrambled(const QString &text)
{
    return StringScrambler(buildsettings::scrambler_key_external()).encrypt_to_string(text);
}

const char kTwoServers[] =
    "{\"ztconfiguration\":[{\"display_only_usb_device_in_transmission\":true}],\n"
    " \"ztserverlist\":[{\"name\":\"Site A\",\"address\":\"10.0.0.8\",\"port\":\"443\"},\n"
    "                 {\"name\":\"Site B\",\"address\":\"10.0.0.9\",\"port\":\"8443\"}]}";

const char kShortcuts[] = "{\"shortcuts_list\":[\n"
                          "    "
                          "{\"name\":\"Plan\",\"icon\":\"plan.png\",\"url\":\"http://"
                          "plan.local\",\"type\":\"browser\"},\n"
                          "    {\"name\":\"Outil\",\"software\":\"/usr/bin/tool\"}]}";

} // namespace

class ExternalConfigurationTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString user_file() const
    {
        return Http_singleton::instance()->get_user_folder() +
               QStringLiteral("/ztconfiguration.bin");
    }

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        QVERIFY(m_work.isValid());
        QVERIFY(QDir::setCurrent(m_work.path()));
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl command not installed");
        Http_singleton::instance()->set_log_level(1);
        qInstallMessageHandler(capture);
    }

    void init()
    {
        QDir(QStringLiteral("external")).removeRecursively();
        QFile::remove(QStringLiteral("ztconfiguration.bin"));
        QDir(Http_singleton::instance()->get_user_folder()).removeRecursively();
        QDir().mkpath(Http_singleton::instance()->get_user_folder());
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(false);
        g_messages.clear();
    }

    void readsServersAndGivesStartUrl()
    {
        QVERIFY(openssl_encrypt(kTwoServers, QStringLiteral("external/ztconfiguration.bin")));
        const ExternalConfiguration configuration;

        const QStringList expected = {
            quoted(QStringLiteral(
                "[INFO] External Configuration :: search and get configuration file")),
            quoted(QStringLiteral("[INFO] External Configuration :: get configuration array "
                                  "external/ztconfiguration.bin")),
            quoted(QStringLiteral("[INFO] External Configuration :: get configuration array :: is "
                                  "display_only_usb_device_in_transmission_active active :: 1")),
            quoted(
                QStringLiteral("[INFO] External Configuration :: get configuration array :: server "
                               ":: Site A // 10.0.0.8:443")),
            quoted(
                QStringLiteral("[INFO] External Configuration :: get configuration array :: server "
                               ":: Site B // 10.0.0.9:8443")),
        };
        QCOMPARE(g_messages, expected);
        QVERIFY(Http_singleton::instance()->is_display_only_usb_device_in_transmission());

        const QList<ExternalServer *> servers = configuration.server_list();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers.at(1)->get_name(), QStringLiteral("Site B"));
        QCOMPARE(external_start_url(servers), QStringLiteral("https://10.0.0.8:443/importation"));
    }

    void startUrlComesOnlyFromFirstServer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("url");
        QTest::newRow("first has no port, second has both")
            << QByteArray("{\"ztserverlist\":[{\"address\":\"10.0.0.8\"},{\"address\":\"10.0.0.9\","
                          "\"port\":\"443\"}]}")
            << QString();
        QTest::newRow("port as a json number reads empty")
            << QByteArray("{\"ztserverlist\":[{\"address\":\"10.0.0.8\",\"port\":443}]}")
            << QString();
        QTest::newRow("empty address")
            << QByteArray("{\"ztserverlist\":[{\"address\":\"\",\"port\":\"443\"}]}") << QString();
        QTest::newRow("hex-decoded pair file")
            << QByteArray("{\"ztserverlist\":[{\"address\":\"cam.local\",\"port\":\"8443\"}]}")
            << QStringLiteral("https://cam.local:8443/importation");
        QTest::newRow("no server list") << QByteArray("{\"ztconfiguration\":[]}") << QString();
    }

    void startUrlComesOnlyFromFirstServer()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, url);
        QVERIFY(openssl_encrypt(json, QStringLiteral("external/ztconfiguration.bin"),
                                QTest::currentDataTag() != QByteArray("hex-decoded pair file")));
        QCOMPARE(external_start_url(ExternalConfiguration().server_list()), url);
    }

    void searchOrder_data()
    {
        QTest::addColumn<bool>("in_external");
        QTest::addColumn<bool>("in_user_folder");
        QTest::addColumn<bool>("in_working_folder");
        QTest::addColumn<QString>("read_path");
        QTest::newRow("external wins over the per-user folder")
            << true << true << true << QStringLiteral("external/ztconfiguration.bin");
        QTest::newRow("per-user folder before working folder")
            << false << true << true << QString();
        QTest::newRow("working folder last")
            << false << false << true << QStringLiteral("ztconfiguration.bin");
    }

    void searchOrder()
    {
        QFETCH(bool, in_external);
        QFETCH(bool, in_user_folder);
        QFETCH(bool, in_working_folder);
        QFETCH(QString, read_path);
        if (read_path.isEmpty())
            read_path = user_file();
        // Each place names its own server, so the one read shows in the list.
        const auto json = [](const char *name) {
            return QByteArray("{\"ztserverlist\":[{\"name\":\"") + name +
                   "\",\"address\":\"a\",\"port\":\"1\"}]}";
        };
        if (in_external)
            QVERIFY(
                openssl_encrypt(json("external"), QStringLiteral("external/ztconfiguration.bin")));
        if (in_user_folder)
            QVERIFY(openssl_encrypt(json("user"), user_file()));
        if (in_working_folder)
            QVERIFY(openssl_encrypt(json("working"), QStringLiteral("ztconfiguration.bin")));

        const ExternalConfiguration configuration;
        QVERIFY2(g_messages.contains(quoted(
                     QStringLiteral("[INFO] External Configuration :: get configuration array ") +
                     read_path)),
                 qPrintable(g_messages.join(QLatin1Char('\n'))));
        QCOMPARE(configuration.server_list().size(), 1);
        const QString name = configuration.server_list().first()->get_name();
        QCOMPARE(name, in_external      ? QStringLiteral("external")
                       : in_user_folder ? QStringLiteral("user")
                                        : QStringLiteral("working"));
    }

    void lastConfigurationElementDecides()
    {
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(true);
        QVERIFY(openssl_encrypt(
            "{\"ztconfiguration\":[{\"display_only_usb_device_in_transmission\":true},{}]}",
            QStringLiteral("external/ztconfiguration.bin")));
        ExternalConfiguration configuration;
        QVERIFY(!Http_singleton::instance()->is_display_only_usb_device_in_transmission());
        QVERIFY(g_messages.endsWith(
            quoted(QStringLiteral("[INFO] External Configuration :: get configuration array :: is "
                                  "display_only_usb_device_in_transmission_active active :: 0"))));
    }

    void brokenFileChangesNothingAndSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("encrypt_line");
        QTest::newRow("not whole blocks")
            << QByteArray(17, 'x') << "[ERROR] Encrypt :: Decrypt file :: decrypt failed";
        QTest::newRow("empty") << QByteArray() << "[ERROR] Encrypt :: Decrypt file :: read failed";
    }

    void brokenFileChangesNothingAndSaysWhy()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, encrypt_line);
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(true);
        QVERIFY(write_all(QStringLiteral("external/ztconfiguration.bin"), content));

        const ExternalConfiguration configuration;
        QVERIFY(configuration.server_list().isEmpty());
        QVERIFY(Http_singleton::instance()->is_display_only_usb_device_in_transmission());
        QCOMPARE(g_messages.mid(2),
                 (QStringList{
                     quoted(encrypt_line),
                     quoted(QStringLiteral("[WARN] External Configuration :: get "
                                           "configuration array :: decrypted values empty :: "))}));
        QCOMPARE(read_all(QStringLiteral("external/ztconfiguration.bin")), content);
    }

    void invalidJsonGivesNothing()
    {
        QVERIFY(openssl_encrypt("not json {", QStringLiteral("external/ztconfiguration.bin")));
        const ExternalConfiguration configuration;
        QVERIFY(configuration.server_list().isEmpty());
        QCOMPARE(g_messages.size(), 2);
    }

    void missingFileOrFolderReadsNothing()
    {
        ExternalConfiguration none;
        QCOMPARE(
            g_messages,
            (QStringList{quoted(QStringLiteral("[INFO] External Configuration :: search and get "
                                               "configuration file")),
                         quoted(QStringLiteral("[INFO] External Configuration :: search and get "
                                               "configuration file :: no configuration file "
                                               "detected"))}));

        // A folder of that name ends the search: the working-folder file is not read.
        QVERIFY(QDir().mkpath(QStringLiteral("external/ztconfiguration.bin")));
        QVERIFY(openssl_encrypt(kTwoServers, QStringLiteral("ztconfiguration.bin")));
        g_messages.clear();
        QVERIFY(ExternalConfiguration().server_list().isEmpty());
        QCOMPARE(g_messages.size(), 1);
    }

    void serverListSharesTheRecords()
    {
        QVERIFY(openssl_encrypt(kTwoServers, QStringLiteral("external/ztconfiguration.bin")));
        const ExternalServerList list;
        QCOMPARE(list.list_pointer(), nullptr);
        QCOMPARE(list.server_list().size(), 2);
        QCOMPARE(list.server_list().first()->get_address(), QStringLiteral("10.0.0.8"));
    }

    void pinComesFromFirstLineOnly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pin");
        const QByteArray good = scrambled(QStringLiteral("4711")).toLatin1();
        QTest::newRow("first line") << good + "\n" << QStringLiteral("4711");
        QTest::newRow("empty first line") << "\n" + good + "\n" << QString();
        QTest::newRow("damaged line") << QByteArray("AwLKAAAA\n") << QString();
    }

    void pinComesFromFirstLineOnly()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, pin);
        QVERIFY(write_all(QStringLiteral("external/pin.conf"), content));
        const ExternalPincode pincode;
        QCOMPARE(pincode.get_pincode().isEmpty(), pin.isEmpty());
        if (!pin.isEmpty())
            QCOMPARE(pincode.get_pincode(), pin);
        for (const QString &message : std::as_const(g_messages)) {
            QCOMPARE(message, quoted(QStringLiteral("ExternalPincode:: get_list_from_file :: ")));
        }
    }

    void missingPinIsSilent()
    {
        const ExternalPincode pincode;
        QVERIFY(!pincode.lines().has_value());
        QVERIFY(pincode.get_pincode().isNull());
        QVERIFY(g_messages.isEmpty());
    }

    void urlsKeepOneEntryPerLine()
    {
        const QString first = QStringLiteral("https://10.0.0.8/index.php?key=secret42");
        const QString third = QStringLiteral("http://cam.local/");
        QVERIFY(write_all(QStringLiteral("external/ext.conf"),
                          (scrambled(first) + QStringLiteral("\nAwLKAAAA\n") + scrambled(third) +
                           QStringLiteral("\n"))
                              .toLatin1()));
        const ExternalUrls urls;
        QVERIFY(urls.urls().has_value());
        QCOMPARE(*urls.urls(), (QStringList{first, QString(), third}));
        for (const QString &message : std::as_const(g_messages))
            QVERIFY2(!message.contains(QStringLiteral("secret42")), qPrintable(message));
        QVERIFY(
            g_messages.contains(quoted(QStringLiteral("ExternalUrls:: decrypted :: ") + third)));
    }

    void shortcutsAreReadAndAppendedPerCall()
    {
        QVERIFY(write_all(QStringLiteral("external/shortcuts.conf"), kShortcuts));
        ExternalShortcuts reader;
        const QList<Shortcut *> first = reader.get_shortcuts();
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0)->get_icon(), QStringLiteral("external/plan.png"));
        QCOMPARE(first.at(0)->get_type(), QStringLiteral("browser"));
        QVERIFY(first.at(1)->get_icon().isNull());
        QCOMPARE(first.at(1)->get_software(), QStringLiteral("/usr/bin/tool"));
        QVERIFY(g_messages.contains(quoted(QStringLiteral(
            "[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size 2"))));
        QCOMPARE(reader.get_shortcuts().size(), 4);
    }

    void shortcutsDataLineIsMasked()
    {
        QVERIFY(write_all(QStringLiteral("external/shortcuts.conf"),
                          "{\"shortcuts_list\":[{\"name\":\"Cam\",\"type\":\"tab\","
                          "\"url\":\"http://op:Secret9@cam/?key=Key9&pwd=Pwd9\"}]}"));
        g_messages.clear();
        ExternalShortcuts reader;
        QCOMPARE(reader.get_shortcuts().size(), 1);
        const QString log = g_messages.join('\n');
        QVERIFY(log.contains(QStringLiteral("parse_shortcuts_file :: data ")));
        for (const char *secret : {"Secret9", "Key9", "Pwd9"})
            QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
    }

    void readerOwnsItsShortcuts()
    {
        QVERIFY(write_all(QStringLiteral("external/shortcuts.conf"), kShortcuts));
        QList<QPointer<Shortcut>> handed;
        {
            ExternalShortcuts reader;
            reader.get_shortcuts();
            for (Shortcut *shortcut : reader.get_shortcuts()) // the first read's and the second's
                handed << shortcut;
            QCOMPARE(handed.size(), 4);
            for (const QPointer<Shortcut> &shortcut : std::as_const(handed))
                QVERIFY(shortcut);
        }
        for (const QPointer<Shortcut> &shortcut : std::as_const(handed))
            QVERIFY(!shortcut);
    }

    void brokenOrMissingShortcuts_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("invalid json")
            << true << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array size 0";
        QTest::newRow("missing") << false
                                 << "[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed";
    }

    void brokenOrMissingShortcuts()
    {
        QFETCH(bool, present);
        QFETCH(QString, last_line);
        if (present)
            QVERIFY(write_all(QStringLiteral("external/shortcuts.conf"), "{broken"));
        QVERIFY(ExternalShortcuts().get_shortcuts().isEmpty());
        QCOMPARE(g_messages.last(), quoted(last_line));
    }
};

QTEST_GUILESS_MAIN(ExternalConfigurationTest)
#include "tst_externalconfiguration.moc"
