// Favourites export files (".ztfav") written and read back between two stores.
#include "core/http_singleton.h"
#include "core/settings.h"
#include "tests/core/settings_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using settings_test::bytes_of;
using settings_test::ini;

// QMap returns its keys sorted, so the names come out in order, which the expected lists rely on:
// "/" sorts before "A" and "A" before "_", giving favoris, favorisAtelier, favoris_group. A key
// without a slash counts as a section of its own.
QStringList sections(const QMap<QString, QString> &entries)
{
    QStringList names;
    for (const QString &key : entries.keys()) {
        const QString section = key.section(QLatin1Char('/'), 0, 0);
        if (!names.contains(section))
            names.append(section);
    }
    return names;
}

// Entries of one section, without the section name.
QMap<QString, QString> section(const QMap<QString, QString> &entries, const QString &name)
{
    QMap<QString, QString> out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // The slash belongs to the match. Without it "favoris" would also pick up the keys of
        // favorisAtelier and favoris_group. With it, "favoris/cam1-a\0" is stored as "cam1-a\0".
        if (it.key().startsWith(name + QLatin1Char('/')))
            out.insert(it.key().mid(name.size() + 1), it.value());
    }
    return out;
}

// Relative to the directory that is current when a Settings object is used; the tests join it to a
// temporary directory to read the same file directly.
const QString kStore = QStringLiteral("external/config.conf");

} // namespace

// Two temporary directories play the exporting and the importing machine, and the current
// directory decides which of the two stores Settings works on. A test therefore switches directory
// before it builds a Settings object or calls an import. The results are mostly checked on the raw
// ini entries, so that stray keys show up as well as missing ones.
class SettingsImportExportTest : public QObject
{
    Q_OBJECT

private:
    // Set once by initTestCase; the export folder test builds its paths from it.
    QString m_home;
    // Both stores are replaced before each test, so no favourites leak from one test to the next.
    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_target;
    // Shared by the whole run, unlike the stores, so each test that writes a file here uses a file
    // name of its own.
    QTemporaryDir m_files;

    void use_source() { QVERIFY(QDir::setCurrent(m_source->path())); }
    void use_target() { QVERIFY(QDir::setCurrent(m_target->path())); }
    QString file(const QString &name) const { return m_files.filePath(name); }

    // The source store: favourites in the default group and in the global group Atelier.
    void fill_source()
    {
        // Has to come first: the Settings objects below write to the store of the current
        // directory.
        use_source();
        Settings base;
        base.set_global_favorites_groupnames({QStringLiteral("Atelier")});
        base.set_global_favorites_current_groupname(QStringLiteral(""));
        base.add_favoris(QStringLiteral("Base"), QStringLiteral("10.0.0.1:443"),
                         QStringLiteral("a"), {}, {});
        base.add_favoris_group(QStringLiteral("Cams"));
        // "Cams" is a prefix of "Cams 2", so an export of Cams that compared only the start of the
        // name would also bring cam2-a along.
        base.add_favoris_group(QStringLiteral("Cams 2"));
        base.add_favoris_group(QStringLiteral("Hall"));
        // The arguments are a group id and a colour, so group 2 now holds the value "Cams" without
        // having that name. An export that searched all values instead of group_name would take
        // group 2 too.
        base.set_favoris_group_color(QStringLiteral("2"), QStringLiteral("Cams"));
        base.set_favoris_with_group(QStringLiteral("cam1-a"), QStringLiteral("C1"),
                                    QStringLiteral("cam1"), QStringLiteral("a"), {},
                                    QStringLiteral("Cams"), {});
        base.set_favoris_with_group(QStringLiteral("cam2-a"), QStringLiteral("C2"),
                                    QStringLiteral("cam2"), QStringLiteral("a"), {},
                                    QStringLiteral("Cams 2"), {});
        // These two certificate fields give the import something to drop; the tests expect them to
        // be gone afterwards.
        base.set_favoris_ssl_expiration_date(QStringLiteral("cam1-a"),
                                             QStringLiteral("Jan 1 2030"));
        base.set_favoris_ssl_fingerprint(QStringLiteral("cam1-a"), QStringLiteral("ab:cd"));
        // Puts a section unrelated to favourites in the store. The section lists expected from the
        // exports have no geometry, so a filter that let it through would fail them.
        base.set_geometry(1, 2, 3, 4, false);

        Settings atelier(QStringLiteral("Atelier"));
        // Confirms that the following writes go to the Atelier sections and not to the default
        // ones.
        QCOMPARE(atelier.suffix(), QStringLiteral("Atelier"));
        atelier.add_favoris(QStringLiteral("W"), QStringLiteral("10.0.0.9:80"), QStringLiteral("w"),
                            {}, {});
        atelier.add_favoris_group(QStringLiteral("Bancs"));
    }

private slots:
    void initTestCase()
    {
        m_home = kestrova_test::isolate_home();
        QVERIFY(m_files.isValid());
    }

    // Qt Test calls this before every test function. Assigning a new directory destroys the old
    // QTemporaryDir, which deletes its files.
    void init()
    {
        m_source = std::make_unique<QTemporaryDir>();
        m_target = std::make_unique<QTemporaryDir>();
        QVERIFY(m_source->isValid() && m_target->isValid());
    }

    void globalGroupImportsIntoNewGlobalGroup()
    {
        fill_source();
        const QString path = file(QStringLiteral("atelier.ztfav"));
        Settings::export_settings_to_file(path, QStringLiteral("Atelier"),
                                          QStringLiteral("favoris"), QString());
        const QMap<QString, QString> exported = ini(path);
        QCOMPARE(sections(exported),
                 (QStringList{"favorisAtelier", "favoris_groupAtelier", "global_favorites"}));
        // A single-group export names its group under the singular key global_favorites_groupname,
        // while the store keeps a list under the plural global_favorites_groupnames. The import
        // has to translate one into the other.
        QCOMPARE(section(exported, QStringLiteral("global_favorites")),
                 (QMap<QString, QString>{{"global_favorites_groupname", "Atelier"}}));
        QCOMPARE(section(ini(m_source->filePath(kStore)), QStringLiteral("favorisAtelier")),
                 section(exported, QStringLiteral("favorisAtelier")));

        use_target();
        // The second round imports the same file again and must change nothing: Atelier is not
        // listed twice, and the favourite keeps its id instead of gaining a copy.
        for (int round = 0; round < 2; ++round) {
            Settings::import_settings_from_file(path);
            Settings target;
            QCOMPARE(target.get_global_favorites_groupnames(),
                     (QStringList{QStringLiteral("Défaut"), QStringLiteral("Atelier")}));
            // The import also makes the new group current, which is why a Settings object built
            // without a name reports the suffix Atelier.
            QCOMPARE(target.get_global_favorites_current_groupname(), QStringLiteral("Atelier"));
            QCOMPARE(target.suffix(), QStringLiteral("Atelier"));
            QCOMPARE(target.get_favoris_ids(), QStringList{QStringLiteral("0-10.0.0.9:80-w")});
            QCOMPARE(target.get_favoris(QStringLiteral("0-10.0.0.9:80-w")).name,
                     QStringLiteral("W"));
            QCOMPARE(target.get_favoris_group_names(), QStringList{QStringLiteral("Bancs")});
        }
        const QMap<QString, QString> stored = ini(m_target->filePath(kStore));
        // The singular key is only the file's way to carry the name and must not be left behind in
        // the store.
        QVERIFY(!stored.contains(QStringLiteral("global_favorites/global_favorites_groupname")));
        QCOMPARE(stored.value(QStringLiteral("global_favorites/global_favorites_groupnames")),
                 QStringLiteral("Défaut, Atelier"));
    }

    void favouriteGroupTakesExactlyThatGroupIntoDefault()
    {
        fill_source();
        const QString path = file(QStringLiteral("cams.ztfav"));
        Settings::export_settings_to_file(path, QString(), QStringLiteral("favoris"),
                                          QStringLiteral("Cams"));
        const QMap<QString, QString> exported = ini(path);
        QCOMPARE(sections(exported), (QStringList{"favoris", "favoris_group"}));
        // The comparison covers the whole section, so neither the other groups nor the colour of
        // group 2 may appear.
        QCOMPARE(section(exported, QStringLiteral("favoris_group")),
                 (QMap<QString, QString>{{"0\\group_name", "Cams"}}));
        QStringList exported_records;
        // A record's fields are stored as "id\field", so the text before the backslash is the
        // record id. One id repeats for each of its fields, hence the removal of duplicates below.
        for (const QString &key : section(exported, QStringLiteral("favoris")).keys())
            exported_records.append(key.section(QLatin1Char('\\'), 0, 0));
        exported_records.removeDuplicates();
        QCOMPARE(exported_records, QStringList{QStringLiteral("cam1-a")});

        use_target();
        {
            Settings target;
            // Makes a group other than the default current, so the test can tell "imported into
            // the default group" from "imported into the current group".
            target.set_global_favorites_groupnames({QStringLiteral("Autre")});
            target.set_global_favorites_current_groupname(QStringLiteral("Autre"));
        }
        Settings::import_settings_from_file(path);
        // The default group must be named here, because a plain Settings object would open Autre,
        // the current one.
        Settings base(QStringLiteral("Défaut"));
        QCOMPARE(base.get_favoris_ids(), QStringList{QStringLiteral("cam1-a")});
        QCOMPARE(base.get_favoris_group(QStringLiteral("cam1-a")), QStringLiteral("Cams"));
        QCOMPARE(base.get_favoris_group_names(), QStringList{QStringLiteral("Cams")});
        // Unlike the import of a global group, this one leaves the current group as it was.
        QCOMPARE(base.get_global_favorites_current_groupname(), QStringLiteral("Autre"));
        // Certificates accepted on the other machine stay there.
        QVERIFY(base.get_favoris(QStringLiteral("cam1-a")).ssl_expiration_date.isEmpty());
        QVERIFY(base.get_favoris(QStringLiteral("cam1-a")).ssl_fingerprint.isEmpty());
    }

    // The existing record has a name, an address and more, while the file's record with the same
    // id has a single field. A merge would keep the old fields; the import must leave just the new
    // one.
    void importReplacesRecordsWholeAndSkipsOtherGroups()
    {
        use_target();
        {
            Settings target;
            target.set_favoris(QStringLiteral("0-h-a"), 0, QStringLiteral("old"),
                               QStringLiteral("h"), QStringLiteral("a"), {}, 2,
                               QStringLiteral("pw"));
            target.add_favoris_group(QStringLiteral("G"));
            // The file's group 0 has no colour, so this one has to vanish with the old group.
            target.set_favoris_group_color(QStringLiteral("0"), QStringLiteral("#111111"));
            // The file brings another geometry/x, and the stored 5 must win over its 99.
            target.set_geometry(5, 5, 500, 500, true);
        }
        const QString path = file(QStringLiteral("crafted.ztfav"));
        {
            // QSettings writes the nested key "favoris/0-h-a/0" as "0-h-a\0" in section favoris,
            // the form the checks expect. The scope matters: the destructor writes the file, which
            // has to be complete before its bytes are read.
            QSettings crafted(path, QSettings::IniFormat);
            crafted.clear();
            crafted.setValue(QStringLiteral("favoris/0-h-a/0"), 4);
            crafted.setValue(QStringLiteral("favoris/0-h-a/serv_ssl_expiration_date"),
                             QStringLiteral("x"));
            crafted.setValue(QStringLiteral("favoris/0-h-a/serv_ssl_fingerprint"),
                             QStringLiteral("y"));
            crafted.setValue(QStringLiteral("favoris_group/0/group_name"), QStringLiteral("New"));
            // From here on the sections are not favourites. None may reach the store, even though
            // the file holds well-formed values for them.
            crafted.setValue(QStringLiteral("geometry/x"), 99);
            crafted.setValue(QStringLiteral("network_proxy/use_system_proxy"), true);
            crafted.setValue(QStringLiteral("hardware_decode/hardware_decoder"),
                             QStringLiteral("software"));
            crafted.setValue(QStringLiteral("bandeau/s-1/visu_bandeau/bandeau_top"), 0);
            crafted.setValue(QStringLiteral("proxy/host"), QStringLiteral("evil"));
        }
        // Importing must only read the file, so its bytes are compared before and after.
        const QByteArray file_before = bytes_of(path);
        Settings::import_settings_from_file(path);
        QCOMPARE(bytes_of(path), file_before);

        const QMap<QString, QString> stored = ini(m_target->filePath(kStore));
        // The geometry section is here because the target already had it, not because of the
        // import.
        QCOMPARE(sections(stored), (QStringList{"favoris", "favoris_group", "geometry"}));
        QCOMPARE(section(stored, QStringLiteral("favoris")),
                 (QMap<QString, QString>{{"0-h-a\\0", "4"}}));
        QCOMPARE(section(stored, QStringLiteral("favoris_group")),
                 (QMap<QString, QString>{{"0\\group_name", "New"}}));
        QCOMPARE(stored.value(QStringLiteral("geometry/x")), QStringLiteral("5"));
    }

    // Source and destination are the same file here. An import that cleared the old favourites
    // before it had read the new ones would lose them all.
    void importingTheStoreItselfLosesNothing()
    {
        fill_source();
        const QString store_path = m_source->filePath(kStore);
        QMap<QString, QString> before = ini(store_path);
        // Certificates are never imported, not even from the store itself.
        before.remove(QStringLiteral("favoris/cam1-a\\serv_ssl_expiration_date"));
        before.remove(QStringLiteral("favoris/cam1-a\\serv_ssl_fingerprint"));
        Settings::import_settings_from_file(store_path);
        const QMap<QString, QString> after = ini(store_path);
        for (const QString &name : {QStringLiteral("favoris"), QStringLiteral("favoris_group"),
                                    QStringLiteral("favorisAtelier")})
            QCOMPARE(section(after, name), section(before, name));
        // The three are Base, cam1-a and cam2-a; the favourite of Atelier belongs to another set
        // and is not counted.
        QCOMPARE(Settings().get_favoris_ids().size(), 3);
    }

    void allGroupsExportCarriesEverySet()
    {
        fill_source();
        const QString path = file(QStringLiteral("all.ztfav"));
        // "all" in place of a group name selects every global group, the default one included.
        Settings::export_settings_to_file(path, QStringLiteral("all"), QStringLiteral("favoris"),
                                          QString());
        const QMap<QString, QString> exported = ini(path);
        QCOMPARE(sections(exported), (QStringList{"favoris", "favorisAtelier", "favoris_group",
                                                  "favoris_groupAtelier", "global_favorites"}));
        const QMap<QString, QString> source = ini(m_source->filePath(kStore));
        // These sections must be copied unchanged. That includes global_favorites, which here
        // keeps the store's own keys instead of the singular key of a single-group export.
        for (const QString &name :
             {QStringLiteral("favoris"), QStringLiteral("favoris_group"),
              QStringLiteral("favorisAtelier"), QStringLiteral("global_favorites")})
            QCOMPARE(section(exported, name), section(source, name));

        use_target();
        Settings::import_settings_from_file(path);
        Settings target;
        QCOMPARE(target.get_global_favorites_groupnames(),
                 (QStringList{QStringLiteral("Défaut"), QStringLiteral("Atelier")}));
        // Each set keeps its own favourites: three in the default group, which is still current,
        // and one in Atelier.
        QCOMPARE(target.get_favoris_ids().size(), 3);
        QCOMPARE(Settings(QStringLiteral("Atelier")).get_favoris_ids().size(), 1);
    }

    void exportReplacesAnExistingFile()
    {
        fill_source();
        const QString path = file(QStringLiteral("over.ztfav"));
        {
            // The old content is a valid ini section, so an export that merged into the file would
            // keep [old] and fail the section check. The scope closes the file before the export
            // writes to it.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[old]\nkey=1\n");
        }
        Settings::export_settings_to_file(path, QString(), QStringLiteral("favoris"), QString());
        const QMap<QString, QString> exported = ini(path);
        // Exporting the whole default group adds global_favorites, which the export of one
        // favourite group leaves out.
        QCOMPARE(sections(exported), (QStringList{"favoris", "favoris_group", "global_favorites"}));
        QCOMPARE(exported.value(QStringLiteral("global_favorites/global_favorites_groupname")),
                 QString());
    }

    // The name is built from a fixed start, the global group, the time and the favourite group. An
    // empty part disappears together with its underscore.
    void exportNames_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("name");
        QTest::newRow("default group")
            << QString() << QString() << "favoris_export_20261215093000123";
        QTest::newRow("named group")
            << "Site A" << QString() << "favoris_export_Site A_20261215093000123";
        QTest::newRow("favourite group") << "Site A"
                                         << "Cams"
                                         << "favoris_export_Site A_20261215093000123_Cams";
    }

    void exportNames()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, group);
        QFETCH(QString, name);
        // The time is written without separators down to the millisecond: 9:30:00 and 123 ms
        // become 093000123 after the year, month and day.
        const QDateTime time(QDate(2026, 12, 15), QTime(9, 30, 0, 123));
        QCOMPARE(Settings::export_base_name(suffix, group, time), name);
    }

    // The folders are added one at a time from the least preferred: home alone, then
    // Téléchargements, then Downloads, which wins although both exist by then. Each result ends in
    // a slash, so a file name can be appended directly.
    void exportFolderPrefersDownloads()
    {
        // Clears what may already exist, since the first check needs both folders to be absent. It
        // relies on m_home having been set by initTestCase.
        QDir(m_home + QStringLiteral("/Downloads")).removeRecursively();
        QDir(m_home + QStringLiteral("/Téléchargements")).removeRecursively();
        QCOMPARE(Settings::export_folder(), m_home + QStringLiteral("/"));
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Téléchargements")));
        QCOMPARE(Settings::export_folder(), m_home + QStringLiteral("/Téléchargements/"));
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Downloads")));
        QCOMPARE(Settings::export_folder(), m_home + QStringLiteral("/Downloads/"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SettingsImportExportTest)
#include "tst_settings_import_export.moc"
