// The settings store read back as INI text: group and key names, value forms, numbering.
#include "core/buildsettings.h"
#include "core/http_singleton.h"
#include "core/settings.h"
#include "core/stringscrambler.h"
#include "tests/core/settings_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

using settings_test::bytes_of;
using settings_test::capture;
using settings_test::g_messages;
using settings_test::quoted;

// The path is relative, so it names a different file in each test: init() moves the process into a
// new temporary folder first, and a Settings object built after that starts without an earlier
// test's records.
const QString kStore = QStringLiteral("external/config.conf");

QByteArray store_bytes()
{
    return bytes_of(kStore);
}

// "section/raw key" -> raw value, as the store file holds them.
QMap<QString, QString> ini()
{
    return settings_test::ini(kStore);
}

// The keys of one record, in the file's escaped form: "favoris/<id>\<key>".
QStringList record_keys(const QMap<QString, QString> &entries, const QString &prefix)
{
    // QMap iterates in ascending key order, so the result is sorted and tests can compare it with
    // a literal list: digits come first, then the "serv_" names. The backslash is part of the
    // match so that a prefix "favoris/1-h" cannot also collect the keys of "favoris/1-h-a". For
    // the prefix "favoris/1-b-x", the entry "favoris/1-b-x\0" yields "0".
    QStringList keys;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().startsWith(prefix + QLatin1Char('\\')))
            keys.append(it.key().mid(prefix.size() + 1));
    }
    return keys;
}

QString unscrambled(const QString &value)
{
    // A separate scrambler built from the same settings key reads the value back, so the tests
    // compare clear text and do not depend on how the scrambled form looks.
    return StringScrambler(buildsettings::scrambler_key_settings()).decrypt_to_string(value);
}

} // namespace

// QtTest runs the private slots in order of declaration, with init() before every test and a
// "_data" slot supplying the rows of the test it is named after. Most tests write through Settings
// inside an inner block, let the object go out of scope, then read the file as text. The block
// matters: the file is checked only after its writer has been destroyed.
class SettingsTest : public QObject
{
    Q_OBJECT

private:
    // Owns the current test's folder. Assigning a new one destroys the previous QTemporaryDir,
    // which removes that folder and the store in it.
    std::unique_ptr<QTemporaryDir> m_work;

private slots:
    void initTestCase()
    {
        kestrova_test::isolate_home();
        Http_singleton::instance()->set_log_level(1);
        // The handler stays installed for the whole run. Tests that check log output search
        // g_messages, which init() empties so that one test never sees the messages of another.
        qInstallMessageHandler(capture);
    }

    // A fresh working folder per test: a fresh store file that no cache has seen.
    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        // Must succeed before a test builds a Settings object, because the relative store path is
        // resolved against the current folder. A failed check here makes QtTest skip the test
        // body, so nothing is written elsewhere.
        QVERIFY(QDir::setCurrent(m_work->path()));
        g_messages.clear();
    }

    void storeIsOwnerOnly_data()
    {
        // The four rows cross both flags: which store is opened, and whether a file with wider
        // permissions is already there. A new file tests the mode at creation, an existing one
        // tests that the mode is narrowed.
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<bool>("existing");
        QTest::newRow("standalone file, new") << true << false;
        QTest::newRow("standalone file, left readable by all") << true << true;
        QTest::newRow("native store, new") << false << false;
        QTest::newRow("native store, left readable by all") << false << true;
    }

    // Every favourite's password sits in the store: only its owner reads it, whatever the umask.
    void storeIsOwnerOnly()
    {
        QFETCH(bool, standalone);
        QFETCH(bool, existing);
        // The native store lies outside the temporary folder, so init() does not renew it. Giving
        // each "existing" value its own application name, StoreMode0 or StoreMode1, keeps the
        // "new" row from finding the file that the other row leaves.
        const QString application = QStringLiteral("StoreMode%1").arg(int(existing));
        // For the native store, a short-lived QSettings is asked which file it would use. No value
        // is set on it, so asking does not create the file that the "new" row needs to be absent.
        const QString path = standalone ? m_work->filePath(kStore)
                                        : QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                                    QStringLiteral("KestrovaTest"), application)
                                              .fileName();
        if (existing) {
            // QFile::open does not create missing parent folders, and neither store location is
            // sure to have its folder yet.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An entry from before the store is opened. It is looked up again at the end, to show
            // that narrowing the permissions keeps the contents.
            file.write("[old]\nkept=1\n");
            file.close();
            // Sets the mode explicitly because the mode given by QFile depends on the umask in
            // force. 0644 lets group and others read, which is the state the store must correct.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        // With 022 a file requested as 0666 would be created as 0644, so a result of 600 has to
        // come from the store code and not from a strict umask in the calling shell. The umask
        // belongs to the whole process, hence the saved value that is put back afterwards.
        const mode_t previous = ::umask(022);
        {
            std::unique_ptr<QSettings> store = Settings::open_store(
                standalone, m_work->filePath(kStore), QStringLiteral("KestrovaTest"), application);
            QCOMPARE(store->fileName(), path);
            store->setValue(QStringLiteral("favoris/1/5"), QStringLiteral("scrambled"));
            // Forces the write now, so that status() reports a failure of the write itself. It
            // also means the mode checked below is the one left after saving, not just the one set
            // when the store was opened.
            store->sync();
            QCOMPARE(store->status(), QSettings::NoError);
        }
        ::umask(previous);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits and keeps the nine permission bits. Comparing octal
        // text makes a failure readable: a file left at 0644 would show as "644".
        QCOMPARE(QString::number(info.st_mode & 0777, 8), QStringLiteral("600"));
        const QMap<QString, QString> entries = settings_test::ini(path);
        // The key was set as "favoris/1/5". In INI form QSettings uses the first part as the
        // section and joins the remaining parts with a backslash, hence "1\5" inside [favoris].
        QCOMPARE(entries.value(QStringLiteral("favoris/1\\5")), QStringLiteral("scrambled"));
        if (existing)
            QCOMPARE(entries.value(QStringLiteral("old/kept")), QStringLiteral("1"));
    }

    // Covers both starting points: "made" does not exist and has to be created, "open" exists with
    // mode 0755 and has to be narrowed. Both must end as folders with mode 0700.
    void protectUserFolderNarrowsOrMakes()
    {
        const QString made = m_work->filePath(QStringLiteral("made"));
        const QString open = m_work->filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkdir(open));
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
        const mode_t previous = ::umask(022);
        Settings::protect_user_folder(made);
        Settings::protect_user_folder(open);
        ::umask(previous);
        for (const QString &folder : {made, open}) {
            struct stat info = {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(QString::number(info.st_mode & 0777, 8), QStringLiteral("700"));
        }
    }

    void addFavorisWritesRecordKeys()
    {
        {
            Settings settings;
            settings.add_favoris(QStringLiteral("Entrée"), QStringLiteral("192.168.1.20:443"),
                                 QStringLiteral("admin"),
                                 QStringLiteral("https://192.168.1.20:443/index.php?key=k1"),
                                 QStringLiteral("pw-clear-7"));
            settings.add_favoris(QStringLiteral("Quai"), QStringLiteral("10.0.0.8:80"),
                                 QStringLiteral("op"), QStringLiteral("http://10.0.0.8:80/"),
                                 QString());
        }
        const QMap<QString, QString> entries = ini();
        // The id is number, address and login joined by dashes. QSettings writes the colon in a
        // key as %3A, so this escaped form occurs only in the file, while calls to Settings take
        // the id with a plain colon.
        const QString first = QStringLiteral("favoris/0-192.168.1.20%3A443-admin");
        // The numbered keys hold, in order, position, login, name, address, URL and password.
        // Position and group position are plain numbers; the other five are scrambled, which is
        // why they are compared through unscrambled().
        QCOMPARE(record_keys(entries, first),
                 (QStringList{"0", "1", "2", "3", "4", "5", "serv_group_position"}));
        QCOMPARE(entries.value(first + "\\0"), QStringLiteral("0"));
        QCOMPARE(unscrambled(entries.value(first + "\\1")), QStringLiteral("admin"));
        QCOMPARE(unscrambled(entries.value(first + "\\2")), QStringLiteral("Entrée"));
        QCOMPARE(unscrambled(entries.value(first + "\\3")), QStringLiteral("192.168.1.20:443"));
        QCOMPARE(unscrambled(entries.value(first + "\\4")),
                 QStringLiteral("https://192.168.1.20:443/index.php?key=k1"));
        QCOMPARE(unscrambled(entries.value(first + "\\5")), QStringLiteral("pw-clear-7"));
        QCOMPARE(entries.value(first + "\\serv_group_position"), QStringLiteral("1"));

        const QString second = QStringLiteral("favoris/1-10.0.0.8%3A80-op");
        // This record was added with an empty password, and key 5 is absent rather than stored as
        // an empty value. Its position is 1 and its group position 2, each one more than in the
        // first record.
        QCOMPARE(record_keys(entries, second),
                 (QStringList{"0", "1", "2", "3", "4", "serv_group_position"}));
        QCOMPARE(entries.value(second + "\\0"), QStringLiteral("1"));
        QCOMPARE(entries.value(second + "\\serv_group_position"), QStringLiteral("2"));
        // Credentials only scrambled: no clear text of either secret in the file.
        QVERIFY(!store_bytes().contains("index.php?key=k1"));
        QVERIFY(!store_bytes().contains("pw-clear-7"));

        Settings settings;
        // Reads through a new Settings object and with the unescaped id, which checks the whole
        // way back from the file to the fields.
        const FavorisEntry entry = settings.get_favoris(QStringLiteral("0-192.168.1.20:443-admin"));
        QCOMPARE(entry.position, 0);
        QCOMPARE(entry.login, QStringLiteral("admin"));
        QCOMPARE(entry.password, QStringLiteral("pw-clear-7"));
        QCOMPARE(entry.name, QStringLiteral("Entrée"));
        QCOMPARE(entry.address, QStringLiteral("192.168.1.20:443"));
        // add_favoris stores neither a port nor an https flag, as the key list above shows. Both
        // therefore read back as defaults, even though the address contains ":443" and the URL
        // starts with https.
        QCOMPARE(entry.port, QString());
        QCOMPARE(entry.is_https, false);
        QCOMPARE(entry.group_position, 1);
        QCOMPARE(entry.auto_connect, QString());
        QCOMPARE(entry.id, QStringLiteral("0-192.168.1.20:443-admin"));
    }

    void newIdsNeverReplaceARecord()
    {
        {
            Settings settings;
            // A record whose id number is ahead of its position, as renumbering leaves them.
            settings.set_favoris(QStringLiteral("1-cam-admin"), 0, QStringLiteral("old"),
                                 QStringLiteral("cam"), QStringLiteral("admin"),
                                 QStringLiteral("u"), 0, QStringLiteral("secret"));
            // The last position is 0, so the new record gets position 1, and its id would be
            // "1-cam-admin", which is taken. The number in the id moves on to 2 while the position
            // stays 1, so the two numbers may differ and the older record keeps its password.
            settings.add_favoris(QStringLiteral("new"), QStringLiteral("cam"),
                                 QStringLiteral("admin"), QStringLiteral("u2"), QString());
            QCOMPARE(settings.get_favoris_ids(),
                     (QStringList{QStringLiteral("1-cam-admin"), QStringLiteral("2-cam-admin")}));
            QCOMPARE(settings.get_favoris(QStringLiteral("1-cam-admin")).password,
                     QStringLiteral("secret"));
            QCOMPARE(settings.get_favoris(QStringLiteral("2-cam-admin")).position, 1);

            // Moving into a group: with the last position 7 the new id would be the old one.
            settings.set_favoris(QStringLiteral("8-10.0.0.8:443-admin"), 7, QStringLiteral("n"),
                                 QStringLiteral("10.0.0.8:443"), QStringLiteral("admin"),
                                 QStringLiteral("u3"), 0, QStringLiteral("pw3"));
            settings.add_favoris_to_group(QStringLiteral("8-10.0.0.8:443-admin"),
                                          QStringLiteral("Cams"), -1);
        }
        const QMap<QString, QString> entries = ini();
        QVERIFY(record_keys(entries, QStringLiteral("favoris/8-10.0.0.8%3A443-admin")).isEmpty());
        const QString moved = QStringLiteral("favoris/9-10.0.0.8%3A443-admin");
        QCOMPARE(entries.value(moved + "\\0"), QStringLiteral("8"));
        QCOMPARE(entries.value(moved + "\\serv_group"), QStringLiteral("Cams"));
        QCOMPARE(unscrambled(entries.value(moved + "\\5")), QStringLiteral("pw3"));
    }

    void addToGroupMovesExistingRecord()
    {
        {
            Settings settings;
            // The id number 3, the position 7 and the group position 4 all differ on purpose, so
            // the checks below can tell which of them the move uses and which it keeps.
            settings.set_favoris(QStringLiteral("3-10.0.0.8:443-admin"), 7, QStringLiteral("n"),
                                 QStringLiteral("10.0.0.8:443"), QStringLiteral("admin"),
                                 QStringLiteral("u"), 4, QStringLiteral("pw"));
            settings.set_favoris_ssl_expiration_date(QStringLiteral("3-10.0.0.8:443-admin"),
                                                     QStringLiteral("2027-01-01"));
            settings.add_favoris_to_group(QStringLiteral("3-10.0.0.8:443-admin"),
                                          QStringLiteral("Cams"), 5);
            // Two parts only: nothing is written.
            settings.set_favoris(QStringLiteral("cam-admin"), 2, {}, {}, {}, {}, 0, {});
            settings.add_favoris_to_group(QStringLiteral("cam-admin"), QStringLiteral("Cams"), -1);
            // No record yet: only the position and the group.
            settings.add_favoris_to_group(QStringLiteral("x-y-z"), QStringLiteral("Hall"), -1);
        }
        QVERIFY(g_messages.contains(quoted(QStringLiteral(
            "[INFO] Settings :: add favoris to group :: 5 3-10.0.0.8:443-admin // Cams"))));
        QVERIFY(g_messages.contains(quoted(QStringLiteral(
            "[WARN] Settings :: add favoris to group :: 3-10.0.0.8:443-admin already exist"))));
        const QMap<QString, QString> entries = ini();
        const QString moved = QStringLiteral("favoris/8-10.0.0.8%3A443-admin");
        // The whole record moves to the new id, including the expiry date, which is not one of the
        // numbered keys, and nothing stays under the old id. The new number and position are 8,
        // one past the last position 7.
        QCOMPARE(record_keys(entries, moved),
                 (QStringList{"0", "1", "2", "3", "4", "5", "serv_group", "serv_group_position",
                              "serv_ssl_expiration_date"}));
        QCOMPARE(entries.value(moved + "\\0"), QStringLiteral("8"));
        // The 5 passed to add_favoris_to_group appears in the log line only; the record keeps the
        // group position 4 it already had.
        QCOMPARE(entries.value(moved + "\\serv_group_position"), QStringLiteral("4"));
        QVERIFY(record_keys(entries, QStringLiteral("favoris/3-10.0.0.8%3A443-admin")).isEmpty());
        // The missing serv_group key shows that the call left this record alone. The list also
        // shows that set_favoris writes keys 1 to 4 even for empty values and leaves out only the
        // empty password.
        QCOMPARE(record_keys(entries, QStringLiteral("favoris/cam-admin")),
                 (QStringList{"0", "1", "2", "3", "4", "serv_group_position"}));
        QCOMPARE(record_keys(entries, QStringLiteral("favoris/x-y-z")),
                 (QStringList{"0", "serv_group"}));
        // The move above left 8 as the highest position, so this one gets 9. The id is kept as
        // given, without a number put in front.
        QCOMPARE(entries.value(QStringLiteral("favoris/x-y-z\\0")), QStringLiteral("9"));
    }

    void renumbersOnlyWhenTwoLackAPosition_data()
    {
        QTest::addColumn<int>("without_position");
        QTest::addColumn<QStringList>("positions");
        // Listing order is the id order: "10.0.0.1-a", "10.0.0.2-a" sort before "5-...".
        QTest::newRow("one without position stays") << 1 << QStringList{"-1", "5"};
        QTest::newRow("two without position renumber all") << 2 << QStringList{"0", "1", "2"};
    }

    void renumbersOnlyWhenTwoLackAPosition()
    {
        QFETCH(int, without_position);
        QFETCH(QStringList, positions);
        Settings settings;
        for (int i = 0; i < without_position; ++i)
            settings.set_favoris_fields(QStringLiteral("n"), QStringLiteral("10.0.0.%1").arg(i + 1),
                                        QStringLiteral("80"), QStringLiteral("a"), false,
                                        QStringLiteral("u"));
        settings.set_favoris(QStringLiteral("5-host-a"), 5, {}, QStringLiteral("host"),
                             QStringLiteral("a"), {}, 0, {});
        const QStringList ids = settings.get_favoris_ids();
        QStringList read;
        // The positions are read in listing order. With two unplaced records the list becomes 0,
        // 1, 2, so even the record that had a valid position 5 is changed, to 2; with only one,
        // both -1 and 5 stay.
        for (const QString &id : ids)
            read.append(QString::number(settings.get_favoris_position(id)));
        QCOMPARE(read, positions);
    }

    void removeFavorisWithId_data()
    {
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("after");
        // Renumbering depends on how many records are removed. Two matches leave 7 and 9, which
        // become 0 and 1; one match leaves 1 and 7 with the gap; no match returns false and
        // changes nothing.
        QTest::newRow("two at 3 go and the rest is renumbered")
            << QStringList{"3", "3", "7", "9"} << true << QStringList{"0", "1"};
        QTest::newRow("one at 3 goes and the gap stays")
            << QStringList{"1", "3", "7"} << true << QStringList{"1", "7"};
        QTest::newRow("none at 3") << QStringList{"1", "2"} << false << QStringList{"1", "2"};
    }

    void removeFavorisWithId()
    {
        QFETCH(QStringList, positions);
        QFETCH(bool, removed);
        QFETCH(QStringList, after);
        Settings settings;
        // The number in the id comes from the loop and the position from the row, so two records
        // can share position 3 under different ids. The loop number also keeps the listing in the
        // order of the row.
        for (int i = 0; i < positions.size(); ++i)
            settings.set_favoris(QStringLiteral("%1-h-a").arg(i), positions.at(i).toInt(), {},
                                 QStringLiteral("h"), QStringLiteral("a"), {}, 0, {});
        // The argument is compared with the stored position, not with the number in the id. In the
        // second row the record at position 3 is "1-h-a" and no id starts with 3, yet one record
        // is removed.
        QCOMPARE(settings.remove_favoris_with_id(QStringLiteral("3")), removed);
        QStringList read;
        for (const QString &id : settings.get_favoris_ids())
            read.append(QString::number(settings.get_favoris_position(id)));
        QCOMPARE(read, after);
    }

    void autoConnectKeepsAtMostOne()
    {
        Settings settings;
        settings.set_favoris(QStringLiteral("0-a-x"), 0, {}, QStringLiteral("a"), {}, {}, 0, {});
        settings.set_favoris(QStringLiteral("1-b-x"), 1, {}, QStringLiteral("b"), {}, {}, 0, {});
        settings.set_favoris_auto_connect(QStringLiteral("0-a-x"));
        settings.set_favoris_auto_connect(QStringLiteral("1-b-x"));
        // Marking the second record has taken the mark from the first. A cleared mark reads as an
        // empty string, although the file holds the text "false" for it, as the next test shows.
        QCOMPARE(settings.get_favoris_auto_connect(QStringLiteral("0-a-x")), QString());
        QCOMPARE(settings.get_favoris(QStringLiteral("1-b-x")).auto_connect,
                 QStringLiteral("true"));
        // The marked one again clears every mark; an unknown id clears them too.
        settings.set_favoris_auto_connect(QStringLiteral("1-b-x"));
        QCOMPARE(settings.get_favoris_auto_connect(QStringLiteral("1-b-x")), QString());
        settings.set_favoris_auto_connect(QStringLiteral("0-a-x"));
        settings.set_favoris_auto_connect(QStringLiteral("absent"));
        QCOMPARE(settings.get_favoris_auto_connect(QStringLiteral("0-a-x")), QString());
    }

    void autoConnectStoredAsText()
    {
        {
            Settings settings;
            settings.set_favoris(QStringLiteral("0-a-x"), 0, {}, QStringLiteral("a"), {}, {}, 0,
                                 {});
            settings.set_favoris(QStringLiteral("1-b-x"), 1, {}, QStringLiteral("b"), {}, {}, 0,
                                 {});
            settings.set_favoris_auto_connect(QStringLiteral("1-b-x"));
        }
        const QMap<QString, QString> entries = ini();
        // This record was never marked itself. Marking another one writes "false" here, so the
        // setter touches the other records as well as the one it is given.
        QCOMPARE(entries.value(QStringLiteral("favoris/0-a-x\\serv_auto_connect")),
                 QStringLiteral("false"));
        QCOMPARE(entries.value(QStringLiteral("favoris/1-b-x\\serv_auto_connect")),
                 QStringLiteral("true"));
    }

    void migratesLegacyRecordOnRead()
    {
        const QString id = QStringLiteral("192.168.1.5:80-admin");
        {
            Settings settings;
            // Takes position 0, so that the position given to the migrated record can be
            // recognised as the next one, 1.
            settings.set_favoris(QStringLiteral("0-o-x"), 0, {}, QStringLiteral("o"), {}, {}, 0,
                                 {});
            settings.set_favoris_fields(QStringLiteral("Hall"), QStringLiteral("192.168.1.5:80"),
                                        QStringLiteral("443"), QStringLiteral("admin"), true,
                                        QStringLiteral("http://192.168.1.5/index.php"));
        }
        {
            // Adds keys directly to the file, since the calls above leave this record without a
            // group and without a password in the old form. The Settings object before it and the
            // one after it are in separate blocks, so this raw writer is never open beside them.
            QSettings raw(kStore, QSettings::IniFormat);
            raw.setValue(QStringLiteral("favoris/") + id + QStringLiteral("/serv_group"),
                         QStringLiteral("Nord"));
            // "abc" in the legacy password form: Base64 with its characters reversed.
            raw.setValue(QStringLiteral("favoris/") + id + QStringLiteral("/serv_passwd"),
                         QStringLiteral("jJWY"));
        }
        QCOMPARE(Settings::decode_legacy_password(QStringLiteral("jJWY")), QStringLiteral("abc"));

        QStringList first;
        {
            Settings settings;
            const QStringList legacy = settings.set_patch_favoris_encrypt_url(id);
            first = legacy;
        }
        // Login, address, name and URL are at indexes 0, 2, 4 and 6. The port 443, the https flag
        // and the planted password do not appear in the list, and key 5 is missing from the record
        // checked below.
        QCOMPARE(first, (QStringList{"admin", "", "192.168.1.5:80", "", "Hall", "",
                                     "http://192.168.1.5/index.php", "-1"}));

        const QMap<QString, QString> entries = ini();
        const QString record = QStringLiteral("favoris/192.168.1.5%3A80-admin");
        // Reading has replaced the old named keys by the numbered ones. Only serv_group keeps its
        // name and its plain value, and the id stays as it was, without a number in front.
        QCOMPARE(record_keys(entries, record),
                 (QStringList{"0", "1", "2", "3", "4", "serv_group"}));
        QCOMPARE(entries.value(record + "\\0"), QStringLiteral("1"));
        QCOMPARE(entries.value(record + "\\serv_group"), QStringLiteral("Nord"));
        QCOMPARE(unscrambled(entries.value(record + "\\2")), QStringLiteral("Hall"));

        // A second read must give the same list and leave the file identical byte for byte. That
        // shows the conversion happens once and that reading a converted record does not rewrite
        // it.
        const QByteArray before = store_bytes();
        {
            Settings settings;
            QCOMPARE(settings.set_patch_favoris_encrypt_url(id), first);
        }
        QCOMPARE(store_bytes(), before);
    }

    void readingWithoutRecordWritesNothing()
    {
        {
            Settings settings;
            // Puts one record in the store, so that the byte comparison at the end works on a real
            // file and would notice any added key.
            settings.add_favoris(QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("a"), {},
                                 {});
        }
        const QByteArray before = store_bytes();
        {
            Settings settings;
            // An absent id of three parts still gives the full list of eight fields, with -1 last,
            // so a caller can index it. The id "abc", which has no dash, gives an empty list, so
            // the size must be checked before a field is used.
            QCOMPARE(settings.set_patch_favoris_encrypt_url(QStringLiteral("9-none-x")),
                     (QStringList{"", "", "", "", "", "", "", "-1"}));
            QVERIFY(settings.set_patch_favoris_encrypt_url(QStringLiteral("abc")).isEmpty());
            // For an absent record the caller gets default values, not an error. The empty id and
            // the position -1 are what set it apart from a stored record, whose position starts at
            // 0.
            const FavorisEntry none = settings.get_favoris(QStringLiteral("abc"));
            QCOMPARE(none.position, -1);
            QCOMPARE(none.group_position, -1);
            QCOMPARE(none.is_https, false);
            QVERIFY(none.id.isEmpty());
            // The certificate setters ignore an id that has no record. This differs from
            // add_favoris_to_group, which creates a record for an unknown id of three parts.
            settings.set_favoris_ssl_expiration_date(QStringLiteral("9-none-x"),
                                                     QStringLiteral("d"));
            settings.set_favoris_ssl_fingerprint(QStringLiteral("9-none-x"), QStringLiteral("f"));
        }
        QCOMPARE(store_bytes(), before);
    }

    void updateThenReadGivesCurrentRecord()
    {
        Settings settings;
        settings.add_favoris(QStringLiteral("n"), QStringLiteral("10.0.0.3:443"),
                             QStringLiteral("op"), QStringLiteral("old"), QStringLiteral("pw"));
        const QString id = QStringLiteral("0-10.0.0.3:443-op");
        // The list returned here has the layout that update_favoris expects back, so a caller
        // reads it, changes single fields and passes it on. Index 5 is the https flag, stored as
        // the text "true", and index 6 is the URL.
        QStringList fields = settings.set_patch_favoris_encrypt_url(id);
        fields[5] = QStringLiteral("true");
        const QString new_id = settings.update_favoris(id, fields, QStringLiteral("new"));
        // The new id has lost its leading number, and the old id no longer exists. Code that
        // updates a record must go on with the returned id.
        QCOMPARE(new_id, QStringLiteral("10.0.0.3:443-op"));
        QCOMPARE(settings.get_favoris(new_id).is_https, true);
        const QStringList read = settings.set_patch_favoris_encrypt_url(new_id);
        QCOMPARE(read.at(6), QStringLiteral("new"));
        QCOMPARE(settings.get_favoris_ids(), QStringList{new_id});
        QCOMPARE(settings.get_favoris_position(new_id), 0);
    }

    void setFavorisKeepsPasswordWhenEmpty()
    {
        Settings settings;
        settings.set_favoris(QStringLiteral("0-h-a"), 0, {}, {}, {}, {}, 0,
                             QStringLiteral("first"));
        // An empty password means "leave unchanged", so saving a record with a blank password
        // keeps the stored one. It follows that this call cannot be used to clear a password.
        settings.set_favoris(QStringLiteral("0-h-a"), 0, {}, {}, {}, {}, 0, QString());
        QCOMPARE(settings.get_favoris(QStringLiteral("0-h-a")).password, QStringLiteral("first"));
        settings.set_favoris(QStringLiteral("0-h-a"), 0, {}, {}, {}, {}, 0,
                             QStringLiteral("second"));
        QCOMPARE(settings.get_favoris(QStringLiteral("0-h-a")).password, QStringLiteral("second"));
    }

    void certificateKeysWrittenLikeExpiry()
    {
        {
            Settings settings;
            settings.add_favoris(QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("a"), {},
                                 {});
            settings.set_favoris_ssl_expiration_date(QStringLiteral("0-h-a"),
                                                     QStringLiteral("Jan 1 2030"));
            settings.set_favoris_ssl_fingerprint(QStringLiteral("0-h-a"), QStringLiteral("ab:cd"));
            const FavorisEntry entry = settings.get_favoris(QStringLiteral("0-h-a"));
            QCOMPARE(entry.ssl_expiration_date, QStringLiteral("Jan 1 2030"));
            QCOMPARE(entry.ssl_fingerprint, QStringLiteral("ab:cd"));
        }
        const QMap<QString, QString> entries = ini();
        // Both certificate values are stored under named keys as plain text, so they are compared
        // directly, without unscrambling.
        QCOMPARE(entries.value(QStringLiteral("favoris/0-h-a\\serv_ssl_expiration_date")),
                 QStringLiteral("Jan 1 2030"));
        QCOMPARE(entries.value(QStringLiteral("favoris/0-h-a\\serv_ssl_fingerprint")),
                 QStringLiteral("ab:cd"));
    }

    void favouriteGroupsNumberAndName()
    {
        {
            Settings settings;
            settings.add_favoris_group(QStringLiteral("Cams"));
            settings.add_favoris_group(QStringLiteral("Hall"));
            settings.remove_favoris_group(QStringLiteral("Cams"));
            // Cams had number 0 and Hall has 1. The new number is one past the highest in use, so
            // Cams comes back as 2 and the freed 0 is not filled; the names are then listed in
            // number order.
            settings.add_favoris_group(QStringLiteral("Cams"));
            settings.set_favoris_group_color(QStringLiteral("2"), QStringLiteral("#ff8800"));
            // No group has the number 7. The colour is dropped instead of creating a group that
            // has a colour but no name, which the exact key list below confirms.
            settings.set_favoris_group_color(QStringLiteral("7"), QStringLiteral("#000000"));
            QCOMPARE(settings.get_favoris_group_names(), (QStringList{"Hall", "Cams"}));
            QCOMPARE(settings.get_favoris_group_number(QStringLiteral("Cams")),
                     QStringLiteral("2"));
            QCOMPARE(settings.get_favoris_group_number(QStringLiteral("None")), QStringLiteral(""));
            QCOMPARE(settings.get_favoris_group_color(QStringLiteral("1")), QStringLiteral(""));
            // QCOMPARE treats a null and an empty QString as equal, so the null result for an
            // unknown group needs its own check.
            QVERIFY(settings.get_favoris_group_color(QStringLiteral("7")).isNull());
        }
        const QMap<QString, QString> entries = ini();
        QCOMPARE(entries.keys(),
                 (QStringList{"favoris_group/1\\group_name", "favoris_group/2\\group_color",
                              "favoris_group/2\\group_name"}));
        QCOMPARE(entries.value(QStringLiteral("favoris_group/2\\group_color")),
                 QStringLiteral("#ff8800"));

        Settings settings;
        settings.remove_favoris_group(QStringLiteral("Hall"));
        settings.remove_favoris_group(QStringLiteral("Cams"));
        // With no group left the last number is -1, and one past it is 0, so numbering starts
        // again from the beginning.
        QCOMPARE(settings.get_last_favoris_group(), -1);
        settings.add_favoris_group(QStringLiteral("Again"));
        QCOMPARE(settings.get_favoris_group_number(QStringLiteral("Again")), QStringLiteral("0"));
    }

    void listForGroupNumbersMembersOnce()
    {
        Settings settings;
        settings.set_favoris_with_group(QStringLiteral("a-1"), {}, {}, {}, {},
                                        QStringLiteral("Cams"), {});
        settings.set_favoris_with_group(QStringLiteral("b-2"), {}, {}, {}, {},
                                        QStringLiteral("Cams"), {});
        settings.add_favoris(QStringLiteral("free"), QStringLiteral("h"), QStringLiteral("z"), {},
                             {});
        QCOMPARE(settings.count_favoris_in_group(QStringLiteral("Cams")), 2);
        QCOMPARE(settings.count_favoris_in_group(QString()), 1);
        g_messages.clear();
        const QString patch = quoted(
            QStringLiteral("[INFO] Settings :: get favoris list for group Cams :: patch position"));
        // This getter also writes: members without a group position are numbered in listing order,
        // here 0 and 1. The message appears once for the call, not once for each member.
        QCOMPARE(settings.get_favoris_list_for_group(QStringLiteral("Cams")),
                 (QStringList{"a-1", "b-2"}));
        QCOMPARE(g_messages.count(patch), 1);
        QCOMPARE(settings.get_favoris(QStringLiteral("a-1")).group_position, 0);
        QCOMPARE(settings.get_favoris(QStringLiteral("b-2")).group_position, 1);
        g_messages.clear();
        settings.get_favoris_list_for_group(QStringLiteral("Cams"));
        // Both members now have a position, so the second call has nothing to number and logs
        // nothing. A group without members still logs the message, as the last check shows.
        QCOMPARE(g_messages.count(patch), 0);
        QVERIFY(settings.get_favoris_list_for_group(QStringLiteral("Empty")).isEmpty());
        QCOMPARE(g_messages.count(quoted(QStringLiteral(
                     "[INFO] Settings :: get favoris list for group Empty :: patch position"))),
                 1);
    }

    void globalGroupSelectsTheSet()
    {
        {
            Settings settings;
            // The default group is in the list before anything is stored. It is added on reading
            // and never written: after Atelier is set, the list has two names while the file holds
            // only one.
            QCOMPARE(settings.get_global_favorites_groupnames(),
                     QStringList{QStringLiteral("Défaut")});
            settings.set_global_favorites_groupnames({QStringLiteral("Atelier")});
            QCOMPARE(settings.get_global_favorites_groupnames(),
                     (QStringList{QStringLiteral("Défaut"), QStringLiteral("Atelier")}));
            settings.set_global_favorites_current_groupname(QStringLiteral("Atelier"));
        }
        {
            Settings current; // empty name: the selected group
            QCOMPARE(current.suffix(), QStringLiteral("Atelier"));
            current.add_favoris(QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("a"), {},
                                {});
            current.add_favoris_group(QStringLiteral("Cams"));
            // Only the exact name "Défaut" selects the default set, whose suffix is empty. The
            // spelling "Default" and an unknown name both fall back to the selected group,
            // Atelier.
            QCOMPARE(Settings(QStringLiteral("Défaut")).suffix(), QString());
            QCOMPARE(Settings(QStringLiteral("Default")).suffix(), QStringLiteral("Atelier"));
            QCOMPARE(Settings(QStringLiteral("Unknown")).suffix(), QStringLiteral("Atelier"));
            // The record added above went to the selected set, so the default set stays empty. The
            // suffix is appended to the section names, giving favorisAtelier and
            // favoris_groupAtelier.
            QVERIFY(Settings(QStringLiteral("Défaut")).get_favoris_ids().isEmpty());
        }
        const QMap<QString, QString> entries = ini();
        QCOMPARE(entries.value(QStringLiteral("global_favorites/global_favorites_groupnames")),
                 QStringLiteral("Atelier"));
        QCOMPARE(
            entries.value(QStringLiteral("global_favorites/global_favorites_current_groupname")),
            QStringLiteral("Atelier"));
        QVERIFY(entries.contains(QStringLiteral("favorisAtelier/0-h-a\\0")));
        QVERIFY(entries.contains(QStringLiteral("favoris_groupAtelier/0\\group_name")));
    }

    void groupSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        // The default group has no suffix and "Tous les groupes" maps to the fixed word "all".
        // Other names pass through unchanged, spaces included; unlike the constructor, this
        // function does not check whether the group exists.
        QTest::newRow("default") << QStringLiteral("Défaut") << QString();
        QTest::newRow("all") << QStringLiteral("Tous les groupes") << QStringLiteral("all");
        QTest::newRow("other") << QStringLiteral("Site A") << QStringLiteral("Site A");
    }

    void groupSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QCOMPARE(Settings::get_group_suffix(name), suffix);
    }

    void plainValuesDefaultsAndForms()
    {
        {
            Settings settings;
            // Width and height of -1 stand for a geometry that was never saved. These reads come
            // before the first write, and the exact comparison at the end shows that asking for
            // defaults stores nothing.
            QCOMPARE(settings.get_geometry(), QRect(0, 0, -1, -1));
            QCOMPARE(settings.is_maximized(), true);
            QCOMPARE(settings.is_use_system_proxy(), false);
            QCOMPARE(settings.get_hardware_decoder(), QString());
            const QString strip = QStringLiteral("dev-1");
            QCOMPARE(settings.get_bandeau_ActiveCams(strip), 0);
            QCOMPARE(settings.get_bandeau_top(strip), 1);
            QCOMPARE(settings.get_bandeau_overlay(strip), 1);
            QCOMPARE(settings.get_bandeau_motion(strip), 0);
            // The two defaults differ: a missing camera id is -1, while a missing index is 0 and
            // so looks the same as a stored index 0.
            QCOMPARE(settings.get_bandeau_camera_id(strip, 3), -1);
            QCOMPARE(settings.get_bandeau_camera_index(strip, 3), 0);
            // The getter returns an array that the caller has to release, so it goes straight into
            // a unique_ptr for arrays. The later reset() takes the second array and frees the
            // first.
            std::unique_ptr<int[]> geometry(settings.get_bandeau_geometry(strip));
            QCOMPARE((QList<int>{geometry[0], geometry[1], geometry[2], geometry[3]}),
                     (QList<int>{0, 0, -1, -1}));

            settings.set_geometry(10, 20, 800, 600, false);
            settings.set_bandeau_config(strip, 4, 1, 2, 0, 0, 1);
            settings.set_bandeau_camera(strip, 3, QStringLiteral("Porte"), QStringLiteral("12"), 5);
            // Negative values are stored as they are. The default for the first element is 0, so
            // reading -1 afterwards proves that it came from the store.
            settings.set_bandeau_geometry(strip, -1, -1, -1, -1);
            settings.set_use_system_proxy(true);
            settings.set_hardware_decoder(QStringLiteral("OpenGL"));
            QCOMPARE(settings.get_geometry(), QRect(10, 20, 800, 600));
            QCOMPARE(settings.get_bandeau_camera_id(strip, 3), 12);
            // A second Settings object sees the value while the first is still open, so the two
            // share their changes before either is closed.
            QCOMPARE(Settings(QStringLiteral("Other")).get_bandeau_ActiveCams(strip), 4);
            geometry.reset(settings.get_bandeau_geometry(strip));
            QCOMPARE(geometry[0], -1);
        }
        const QMap<QString, QString> entries = ini();
        const QMap<QString, QString> expected = {
            {"geometry/x", "10"},
            {"geometry/y", "20"},
            {"geometry/width", "800"},
            {"geometry/height", "600"},
            {"geometry/maximized", "false"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_nb_active_cam", "4"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_orientation", "1"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_qualite", "2"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_top", "0"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_overlay", "0"},
            {"bandeau/dev-1\\visu_bandeau\\bandeau_motion", "1"},
            {"bandeau/dev-1\\visu_bandeau\\camera3\\bandeau_camera_name", "Porte"},
            {"bandeau/dev-1\\visu_bandeau\\camera3\\bandeau_camera_id", "12"},
            {"bandeau/dev-1\\visu_bandeau\\camera3\\bandeau_camera_index", "5"},
            {"bandeau/dev-1\\geometry\\x", "-1"},
            {"bandeau/dev-1\\geometry\\y", "-1"},
            {"bandeau/dev-1\\geometry\\width", "-1"},
            {"bandeau/dev-1\\geometry\\height", "-1"},
            {"network_proxy/use_system_proxy", "true"},
            {"hardware_decode/hardware_decoder", "OpenGL"},
        };
        // Compares the whole map, so an unexpected extra key fails the test just as a missing or
        // wrong one does. Flags passed as bool are stored as "true" or "false", those of the strip
        // as 0 or 1.
        QCOMPARE(entries, expected);
    }

    void packagedInstallUsesNativeStore()
    {
        // The switch has to be set before the Settings object is built, so that it opens the
        // native store.
        Http_singleton::instance()->set_standalone(false);
        {
            Settings settings;
            settings.set_hardware_decoder(QStringLiteral("OpenGL"));
        }
        // The singleton is shared by the whole process. It is put back before the checks, because
        // a failed QVERIFY or QCOMPARE returns from the test at once.
        Http_singleton::instance()->set_standalone(true);
        QVERIFY(!QFile::exists(kStore));
        // Opens the file by its path instead of through Settings, which proves where the value was
        // written. The native format on Unix is INI text, so IniFormat can read it.
        QSettings native(qEnvironmentVariable("XDG_CONFIG_HOME") +
                             QStringLiteral("/config/ZtApp.conf"),
                         QSettings::IniFormat);
        QCOMPARE(native.value(QStringLiteral("hardware_decode/hardware_decoder")).toString(),
                 QStringLiteral("OpenGL"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
