/*
 * Keeps favourites, their groups, window and camera-strip layout and a few options in one
 * QSettings store under slash-separated keys. The constructor opens the store, narrows its file
 * mode and picks the suffix that selects one set of favourites; the favourite methods build their
 * keys from it. A favourite is a child group named by its id, whose current form holds login,
 * name, address, URL and password scrambled. Some reading methods also repair lost or clashing
 * positions, so a read can write. A method that opens a QSettings group closes it before
 * returning, because the others use keys from the root.
 */
#include "core/settings.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/stringscrambler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace {

// Compared with names held in the store, so changing this text would make a saved default group
// look like an ordinary one.
const QString kDefaultGroupName = QStringLiteral("Défaut");

// Must use the same key as unscramble(), or the stored fields can no longer be read back.
QString scramble(const QString &text)
{
    return StringScrambler(buildsettings::scrambler_key_settings()).encrypt_to_string(text);
}

QString unscramble(const QString &stored)
{
    // A field that was never written reads as empty and has nothing to decrypt.
    if (stored.isEmpty())
        return stored;
    return StringScrambler(buildsettings::scrambler_key_settings()).decrypt_to_string(stored);
}

// Missing keys read as an empty (non-null) text, as the record readers expect.
QString text_value(QSettings &store, const QString &key)
{
    // The explicit default matters: without it a missing key would give a null QString.
    return store.value(key, QStringLiteral("")).toString();
}

// Numbers are read through their text, as the store has always held them.
int int_value(QSettings &store, const QString &key, const QString &fallback)
{
    // The fallback serves a missing key only; a stored text that is not a number gives 0, not the
    // fallback.
    return store.value(key, fallback).toInt();
}

// Positions are renumbered once more than one favourite has lost its own.
void renumber_when_positions_lost(Settings &settings, const QStringList &ids)
{
    // Counts the ids whose key "0" is missing. One such record is left reading -1; with two, they
    // would share that value, so the whole list is numbered again.
    const auto without_position =
        std::count_if(ids.cbegin(), ids.cend(), [&settings](const QString &id) {
            return settings.get_favoris_position(id) == -1;
        });
    // Renumbering lists the records afresh, so ids may still name records already removed; those
    // count as lost positions.
    if (without_position > 1)
        settings.renumber_favoris();
}

// Position, credentials, name, address and URL of a record under record_prefix ("favoris/<id>/");
// an empty password leaves the stored one.
void write_record_fields(QSettings &store, const QString &record_prefix, int position,
                         const QString &login, const QString &name, const QString &address,
                         const QString &url, const QString &password)
{
    // The position stays in plain text, since it is read and compared without unscrambling. The
    // text fields that follow are numbered 1 login, 2 name, 3 address, 4 URL and 5 password, and
    // get_favoris() relies on these numbers. The argument order differs from that of
    // add_favoris(), and the compiler cannot catch two swapped strings.
    store.setValue(record_prefix + QStringLiteral("0"), position);
    store.setValue(record_prefix + QStringLiteral("1"), scramble(login));
    store.setValue(record_prefix + QStringLiteral("2"), scramble(name));
    store.setValue(record_prefix + QStringLiteral("3"), scramble(address));
    store.setValue(record_prefix + QStringLiteral("4"), scramble(url));
    // Lets a caller change the other fields without knowing the password; it also means that an
    // empty text cannot clear a stored one.
    if (!password.isEmpty())
        store.setValue(record_prefix + QStringLiteral("5"), scramble(password));
}

// Mode 0600.
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Mode 0700: a folder needs its execute bit to be entered.
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;
// The bits of mask 077, which narrow_to_owner() takes away.
constexpr QFileDevice::Permissions kGroupAndOthers =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Stores are opened often: a mode that cannot be set is told once per run.
void warn_once(const QString &text)
{
    // One flag serves both warnings of protect_store_file(), so whichever comes first is the one
    // logged. exchange() lets a single thread through even when two open a store at once.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        debug_log(text);
}

// Removes the group and other bits of an existing file or folder.
bool narrow_to_owner(const QString &path)
{
    // Only the mask bits are dropped and the owner's own stay as they were: 0644 becomes 0600,
    // 0755 becomes 0700. A path that is already narrow is not written to and counts as success.
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    return !(permissions & kGroupAndOthers) ||
           QFile::setPermissions(path, permissions & ~kGroupAndOthers);
}

// The store holds every favourite's password: readable by its owner only. A missing store is
// created empty with that mode, so that Qt's atomic rewrite (which keeps an existing file's
// mode) never writes it with the umask's; an existing one loses its group and other bits.
void protect_store_file(const QString &path)
{
    if (path.isEmpty())
        return;
    // An existing store is narrowed at each opening, so a mode widened between two openings does
    // not last.
    if (QFileInfo::exists(path)) {
        if (!narrow_to_owner(path))
            warn_once(QStringLiteral("[WARN] Settings :: store mode not narrowed :: ") + path);
        return;
    }
    // The folder has to exist before the file can be created in it.
    const QString folder = QFileInfo(path).absolutePath();
    // mkdir() makes one level with the wanted mode at once. When it fails, for example because a
    // parent is missing, mkpath() builds the whole chain and only the last folder then gets the
    // owner mode. A folder that already exists keeps its mode.
    if (!QFileInfo::exists(folder) && !QDir().mkdir(folder, kOwnerFolder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, kOwnerFolder);
    QFile file(path);
    // NewOnly makes the open fail when the file has appeared since the check above, so an existing
    // store is never truncated here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile))
        warn_once(QStringLiteral("[WARN] Settings :: store not made with its mode :: ") + path);
}

} // namespace

// Makes the folder with mode 0700 or narrows an existing one. Failures are logged at each call and
// not returned, so the caller goes on either way.
void Settings::protect_user_folder(const QString &folder)
{
    const QFileInfo info(folder);
    // exists() follows links, so a link to nowhere looks missing; the second test sends it to the
    // warning below instead of to mkdir().
    if (!info.exists() && !info.isSymLink()) {
        // Only the last level is created: with a missing parent this fails and is logged.
        if (!QDir().mkdir(folder, kOwnerFolder))
            debug_log(QStringLiteral("[WARN] Settings :: user folder not made :: ") + folder);
        return;
    }
    // The order of the tests matters: a plain file or a link is reported without having its mode
    // changed, because narrow_to_owner() runs last.
    if (!info.isDir() || info.isSymLink() || !narrow_to_owner(folder))
        debug_log(QStringLiteral("[WARN] Settings :: user folder mode not narrowed :: ") + folder);
}

// Takes mode, path and names from the application's state object, which must hold its final values
// before a store is opened.
std::unique_ptr<QSettings> Settings::open_store()
{
    Http_singleton *state = Http_singleton::instance();
    return open_store(state->is_standalone(), state->get_config_file_path(),
                      state->get_settings_organization(), state->get_settings_application());
}

// Works from its arguments alone, so renderer_choice_text() can call it before the state object
// can be asked. Standalone mode uses the INI file at ini_path and ignores the two names; the other
// mode uses the user's native store and ignores the path.
std::unique_ptr<QSettings> Settings::open_store(bool standalone, const QString &ini_path,
                                                const QString &organization,
                                                const QString &application)
{
    std::unique_ptr<QSettings> store =
        standalone ? std::make_unique<QSettings>(ini_path, QSettings::IniFormat)
                   : std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                 organization, application);
    // Done before the store is handed out, so that no value is written to a file with a wider
    // mode. fileName() covers both modes, as only QSettings knows where the native store lies.
    protect_store_file(store->fileName());
    return store;
}

// Chooses the set of favourites for the life of the object. A name that the store lists is used as
// the suffix, so "Site" leads to the keys under "favorisSite"; an empty or unlisted name falls
// back to the current group saved in the store. The store must be open first, as both lookups read
// it.
Settings::Settings(const QString &global_group_name) : m_settings(open_store())
{
    if (!global_group_name.isEmpty() &&
        get_global_favorites_groupnames().contains(global_group_name)) {
        // The default set has no suffix, which keeps its records under plain "favoris".
        if (global_group_name == QStringLiteral("Default") ||
            global_group_name == kDefaultGroupName)
            m_suffix = QStringLiteral("");
        else
            m_suffix = global_group_name;
    } else {
        // The saved text becomes the suffix as it stands, without the mapping of the default name
        // made above.
        m_suffix = get_global_favorites_current_groupname();
    }
}

// Destroying the QSettings object writes out changes that are still pending.
Settings::~Settings() = default;

// Root of the favourites of the chosen set.
QString Settings::favoris_group() const
{
    return QStringLiteral("favoris") + m_suffix;
}

// Root of the group definitions, numbered entries with a name and a colour. Membership is not kept
// here but in each favourite's "serv_group".
QString Settings::favoris_groups_group() const
{
    return QStringLiteral("favoris_group") + m_suffix;
}

// Gives a key from the root of the store, such as "favoris/2-cam-admin/4", so no QSettings group
// may be open when it is used. With an empty key it ends in a slash and serves as the prefix for
// write_record_fields().
QString Settings::record_key(const QString &id, const QString &key) const
{
    return favoris_group() + QLatin1Char('/') + id + QLatin1Char('/') + key;
}

// The ids are the child groups, so a record exists as soon as it holds one key and is gone with
// its last.
QStringList Settings::list_favoris()
{
    m_settings->beginGroup(favoris_group());
    const QStringList ids = m_settings->childGroups();
    // Without this, later keys would be looked up below the favourites group.
    m_settings->endGroup();
    return ids;
}

// Setters use this check before writing a single key, because such a write would otherwise create
// a record.
bool Settings::has_record(const QString &id)
{
    return !id.isEmpty() && list_favoris().contains(id);
}

// A favourite without a group answers an empty text, so the empty name stands for the ungrouped
// favourites in the methods that take a group.
QString Settings::group_of(const QString &id)
{
    return text_value(*m_settings, record_key(id, QStringLiteral("serv_group")));
}

// A fresh id never lands on an existing record: the number moves on past every number already
// used at the front of an id.
QString Settings::next_free_id(int number, const QString &rest)
{
    // Collects the part of each id before its first dash. With "0-a-x", "1-b-x" and "3-c-x" in the
    // store, a start at 1 finds 1 taken and 2 free, which gives "2-" followed by rest.
    QSet<QString> used;
    for (const QString &id : list_favoris())
        used.insert(id.section(QLatin1Char('-'), 0, 0));
    // The set is finite and the number grows, so the loop ends. The front number may therefore
    // differ from the position stored in the record.
    while (used.contains(QString::number(number)))
        ++number;
    return QString::number(number) + QLatin1Char('-') + rest;
}

// --- global favourite groups ---------------------------------------------------------------

QString Settings::get_group_suffix(const QString &name)
{
    // Both tests look for the text anywhere in the name, so a longer label that contains it maps
    // the same way. Other names are their own suffix.
    if (name.contains(kDefaultGroupName))
        return QStringLiteral("");
    if (name.contains(QStringLiteral("Tous les groupes")))
        return QStringLiteral("all");
    return name;
}

QStringList Settings::get_global_favorites_groupnames()
{
    QStringList names =
        m_settings->value(QStringLiteral("global_favorites/global_favorites_groupnames"))
            .toStringList();
    // The default name is added to the returned list only; the store is not changed. The result
    // therefore always has at least one name.
    if (!names.contains(kDefaultGroupName))
        names.prepend(kDefaultGroupName);
    return names;
}

void Settings::set_global_favorites_groupnames(const QStringList &names)
{
    m_settings->setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), names);
}

QString Settings::get_global_favorites_current_groupname()
{
    // Empty when none was saved, which selects the default set in the constructor.
    return text_value(*m_settings,
                      QStringLiteral("global_favorites/global_favorites_current_groupname"));
}

void Settings::set_global_favorites_current_groupname(const QString &name)
{
    m_settings->setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"),
                         name);
}

// --- reading favourites --------------------------------------------------------------------

QStringList Settings::get_favoris_ids()
{
    // The returned order is that of the store, not that of the positions. Numbering the records
    // changes their keys' values but not their ids, so this list stays valid.
    const QStringList ids = list_favoris();
    renumber_when_positions_lost(*this, ids);
    return ids;
}

// Reads one favourite in its current form. An id that is too short or has no dash gives a default
// entry, and so can be told from a record only by its contents; a well-formed id without a record
// gives empty texts and position -1.
FavorisEntry Settings::get_favoris(const QString &id)
{
    FavorisEntry entry;
    if (!id.contains(QLatin1Char('-')) || id.size() < 2)
        return entry;

    QSettings &store = *m_settings;
    const QString url = unscramble(text_value(store, record_key(id, QStringLiteral("4"))));
    const QString login = unscramble(text_value(store, record_key(id, QStringLiteral("1"))));
    const QString address = unscramble(text_value(store, record_key(id, QStringLiteral("3"))));
    const QString name = unscramble(text_value(store, record_key(id, QStringLiteral("2"))));
    const QString password = unscramble(text_value(store, record_key(id, QStringLiteral("5"))));
    // Read with its own default, because a missing value must become -1 and not an empty text.
    const QString group_position =
        store.value(record_key(id, QStringLiteral("serv_group_position")), QStringLiteral("-1"))
            .toString();

    entry.position = get_favoris_position(id);
    entry.login = login;
    entry.password = password;
    entry.address = address;
    entry.port = text_value(store, record_key(id, QStringLiteral("serv_port")));
    entry.name = name;
    // Accepts a stored boolean and a stored text alike, since both read back as "true".
    entry.is_https = text_value(store, record_key(id, QStringLiteral("serv_ishttps")))
                         .contains(QStringLiteral("true"));
    entry.id = id;
    entry.ssl_expiration_date =
        text_value(store, record_key(id, QStringLiteral("serv_ssl_expiration_date")));
    entry.ssl_fingerprint =
        text_value(store, record_key(id, QStringLiteral("serv_ssl_fingerprint")));
    entry.url = url;
    // A value stored as empty leaves the default of FavorisEntry in place, whereas toInt() would
    // turn it into 0.
    if (!group_position.isEmpty())
        entry.group_position = group_position.toInt();
    entry.auto_connect = get_favoris_auto_connect(id);
    return entry;
}

// -1 means that the key is missing. This is also how set_favoris_with_group() tells a free id from
// one in use.
int Settings::get_favoris_position(const QString &id)
{
    const QVariant value = m_settings->value(record_key(id, QStringLiteral("0")));
    // Tested before the conversion, since toInt() would give 0, a valid position.
    if (!value.isValid())
        return -1;
    return value.toString().toInt();
}

// Answers "true" or a null text, never "false", so an emptiness test is enough for the caller.
QString Settings::get_favoris_auto_connect(const QString &id)
{
    const QString value =
        m_settings
            ->value(record_key(id, QStringLiteral("serv_auto_connect")), QStringLiteral("false"))
            .toString();
    return value.contains(QStringLiteral("true")) ? QStringLiteral("true") : QString();
}

// -1 means an empty store, so that adding 1 gives 0 to the first favourite.
int Settings::get_last_favoris_position()
{
    const QStringList ids = list_favoris();
    if (ids.isEmpty())
        return -1;
    // Starting at 0 means that records without a position still give 0: positions 0, 4 and a
    // missing one give 4, while a lone missing one gives 0.
    int last = 0;
    for (const QString &id : ids)
        last = std::max(last, m_settings->value(record_key(id, QStringLiteral("0")), -1).toInt());
    return last;
}

// With a position, tells whether at least two records hold it; with an empty text, whether any two
// records share one. Values are compared as text, and a missing position counts as "-1", so two
// records without one clash.
bool Settings::has_duplicate_favoris_position(const QString &position)
{
    QStringList texts;
    for (const QString &id : list_favoris()) {
        if (id.contains(QLatin1Char('-')))
            texts.append(
                m_settings->value(record_key(id, QStringLiteral("0")), QStringLiteral("-1"))
                    .toString());
    }
    if (!position.isEmpty())
        return texts.count(position) >= 2;
    // Counted directly: a stored empty position must not send this back into itself.
    for (const QString &text : texts) {
        if (texts.count(text) >= 2)
            return true;
    }
    return false;
}

// Returns a record as eight texts: login, password, address, port, name, https flag, URL and group
// position. A record whose scrambled fields are all empty is taken for a possible legacy one and
// migrated before it is read again. The indexes match those that update_favoris() expects.
QStringList Settings::set_patch_favoris_encrypt_url(const QString &id)
{
    if (!id.contains(QLatin1Char('-')) || id.size() < 2)
        return QStringList();

    QSettings &store = *m_settings;
    // Used both before and after the migration, so the caller gets the same layout in either case.
    const auto read = [this, &store](const QString &record) {
        const QString url = unscramble(text_value(store, record_key(record, QStringLiteral("4"))));
        const QString login =
            unscramble(text_value(store, record_key(record, QStringLiteral("1"))));
        const QString address =
            unscramble(text_value(store, record_key(record, QStringLiteral("3"))));
        const QString name = unscramble(text_value(store, record_key(record, QStringLiteral("2"))));
        return QStringList{
            login,
            decode_legacy_password(
                text_value(store, record_key(record, QStringLiteral("serv_passwd")))),
            address,
            text_value(store, record_key(record, QStringLiteral("serv_port"))),
            name,
            text_value(store, record_key(record, QStringLiteral("serv_ishttps"))),
            url,
            store
                .value(record_key(record, QStringLiteral("serv_group_position")),
                       QStringLiteral("-1"))
                .toString(),
        };
    };

    // Any readable text among login, URL, address and name shows that the record is in its current
    // form.
    const QStringList fields = read(id);
    if (!fields.at(0).isEmpty() || !fields.at(6).isEmpty() || !fields.at(2).isEmpty() ||
        !fields.at(4).isEmpty())
        return fields;

    debug_log(QStringLiteral("Settings::set_patch_favoris_encrypt_url :: ") + fields.at(0) +
              QStringLiteral(" / ") + fields.at(6) + QStringLiteral(" / ") + fields.at(2) +
              QStringLiteral(" / ") + fields.at(4));

    // Only a legacy record is rewritten: reading an id without a record writes nothing, and a
    // current record whose fields no longer unscramble keeps its other keys.
    const bool has_current_fields =
        !text_value(store, record_key(id, QStringLiteral("1"))).isEmpty() ||
        !text_value(store, record_key(id, QStringLiteral("2"))).isEmpty() ||
        !text_value(store, record_key(id, QStringLiteral("3"))).isEmpty() ||
        !text_value(store, record_key(id, QStringLiteral("4"))).isEmpty();
    // The raw texts are tested here, not the unscrambled ones: a field that is stored but decrypts
    // to nothing still marks a current record.
    if (!has_record(id) || has_current_fields)
        return fields;
    // The migration keeps the id, so the second read finds the rewritten record.
    return read(migrate_legacy_favoris(id));
}

// The stored form is Base64 written backwards, and the text ends at the first NUL. For example
// "==AAjJWY" turns into "YWJjAA==", which decodes to "abc" and a NUL, and gives "abc". An empty
// input gives an empty text.
QString Settings::decode_legacy_password(const QString &stored)
{
    QString reversed = stored;
    std::reverse(reversed.begin(), reversed.end());
    QByteArray decoded = QByteArray::fromBase64(reversed.toUtf8());
    // The cut comes before the conversion, as fromUtf8() on a byte array would keep the NUL and
    // what follows it.
    const qsizetype nul = decoded.indexOf('\0');
    if (nul >= 0)
        decoded.truncate(nul);
    return QString::fromUtf8(decoded);
}

// --- writing favourites --------------------------------------------------------------------

void Settings::add_favoris(const QString &name, const QString &address, const QString &login,
                           const QString &url, const QString &password)
{
    // One past the highest position, so an empty store starts at 0. The id starts from the same
    // number and moves on if that is taken.
    const int position = get_last_favoris_position() + 1;
    const QString id = next_free_id(position, address + QLatin1Char('-') + login);

    QSettings &store = *m_settings;
    // Written before the group position is worked out, so the new record already counts as an
    // ungrouped member below.
    write_record_fields(store, record_key(id, QString()), position, login, name, address, url,
                        password);

    const QString no_group = QStringLiteral("");
    // -1 means that no ungrouped favourite has a group position yet, so all of them are numbered
    // first. For a lone new record this gives 0, and the next step then stores 1; gaps do no harm,
    // as only the order counts.
    if (get_last_group_position(no_group) == -1)
        renumber_group_positions(no_group);
    store.setValue(record_key(id, QStringLiteral("serv_group_position")),
                   get_last_group_position(no_group) + 1);
}

// Writes the record at id whether it exists or not. Its group, port and certificate keys are left
// alone.
void Settings::set_favoris(const QString &id, int position, const QString &name,
                           const QString &address, const QString &login, const QString &url,
                           int group_position, const QString &password)
{
    QSettings &store = *m_settings;
    write_record_fields(store, record_key(id, QString()), position, login, name, address, url,
                        password);
    store.setValue(record_key(id, QStringLiteral("serv_group_position")), group_position);
}

// Creates a record under an id chosen by the caller. It writes no group position, so the record
// reads -1 there until its group is numbered.
void Settings::set_favoris_with_group(const QString &id, const QString &name,
                                      const QString &address, const QString &login,
                                      const QString &url, const QString &group,
                                      const QString &password)
{
    const int position = get_last_favoris_position() + 1;
    // An id that already has a position is left untouched, without a message to the caller.
    // migrate_legacy_favoris() removes the old record first for this reason.
    if (get_favoris_position(id) != -1)
        return;

    QSettings &store = *m_settings;
    write_record_fields(store, record_key(id, QString()), position, login, name, address, url,
                        password);
    store.setValue(record_key(id, QStringLiteral("serv_group")), group);
    debug_log(QStringLiteral("[INFO] Settings ::  set_favoris_with_group +  set position ") +
              QString::number(get_last_group_position(group)) + QStringLiteral("in group ") +
              group);
}

// Toggles the mark of one favourite and clears it on the others, so at most one is marked
// afterwards. An unknown id clears them all.
void Settings::set_favoris_auto_connect(const QString &id)
{
    QSettings &store = *m_settings;
    for (const QString &other : list_favoris()) {
        const QString key = record_key(other, QStringLiteral("serv_auto_connect"));
        if (other != id) {
            store.setValue(key, QStringLiteral("false"));
            continue;
        }
        const bool marked =
            store.value(key, QStringLiteral("false")).toString().contains(QStringLiteral("true"));
        // A second call for the same id takes the mark off again.
        store.setValue(key, marked ? QStringLiteral("false") : QStringLiteral("true"));
    }
}

void Settings::set_favoris_ssl_expiration_date(const QString &id, const QString &expiration_date)
{
    // Without the check, this one key would create a record with no name and no position.
    if (has_record(id))
        m_settings->setValue(record_key(id, QStringLiteral("serv_ssl_expiration_date")),
                             expiration_date);
}

void Settings::set_favoris_ssl_fingerprint(const QString &id, const QString &fingerprint)
{
    // Saved beside the expiry date for the same record; an unknown id is ignored here too.
    if (has_record(id))
        m_settings->setValue(record_key(id, QStringLiteral("serv_ssl_fingerprint")), fingerprint);
}

// The two parts are the id cut at its first dash: "2" and "cam-admin" name the record
// "2-cam-admin". Removing the group removes all keys below it.
void Settings::remove_favoris(const QString &first_part, const QString &remaining_part)
{
    m_settings->remove(favoris_group() + QLatin1Char('/') + first_part + QLatin1Char('-') +
                       remaining_part);
    // Listed after the removal, so the removed record does not count as one with a lost position.
    const QStringList ids = list_favoris();
    renumber_when_positions_lost(*this, ids);
}

// Despite its name it matches on the stored position. Each record at that position goes, and the
// result tells whether there was one.
bool Settings::remove_favoris_with_id(const QString &position)
{
    debug_log(QStringLiteral("[INFO] Settings :: remove favoris with id :: ") + position);
    const int wanted = position.toInt();
    const QStringList ids = list_favoris();
    bool removed = false;
    for (const QString &id : ids) {
        const int current = get_favoris_position(id);
        debug_log(QStringLiteral("[INFO] Settings :: remove favoris with id :: list : ") + id +
                  QStringLiteral(" - ") + QString::number(current));
        if (current == wanted) {
            debug_log(QStringLiteral("[INFO] Settings :: remove favoris with id :: remove ") + id);
            m_settings->remove(favoris_group() + QLatin1Char('/') + id);
            removed = true;
        }
    }
    // ids was taken before the loop, so each removed record now reads -1; removing two or more
    // therefore renumbers those that remain.
    renumber_when_positions_lost(*this, ids);
    return removed;
}

// Gives positions 0 to n-1 in store order. The earlier order by position is lost, so callers use
// it only when positions are missing or clash.
void Settings::renumber_favoris()
{
    const QStringList ids = list_favoris();
    for (int i = 0; i < ids.size(); ++i)
        m_settings->setValue(record_key(ids.at(i), QStringLiteral("0")), i);
}

// Replaces a record by one in the legacy layout, with plain "serv_" keys. The new id is built from
// address and login and can differ from the old one, so the caller must go on with the returned
// id. fields follows the order of set_patch_favoris_encrypt_url(); value() gives an empty text
// where the list is too short.
QString Settings::update_favoris(const QString &id, const QStringList &fields, const QString &url)
{
    // Removed first, because the new id may equal the old one and the removal would then delete
    // the new record.
    m_settings->remove(favoris_group() + QLatin1Char('/') + id);
    set_favoris_fields(fields.value(4), fields.value(2), fields.value(3), fields.value(0),
                       fields.value(5).contains(QStringLiteral("true")), url);
    return fields.value(2) + QLatin1Char('-') + fields.value(0);
}

void Settings::set_favoris_fields(const QString &name, const QString &address, const QString &port,
                                  const QString &login, bool is_https, const QString &url)
{
    // This id has no number in front, unlike those of next_free_id(). It must stay equal to the
    // one update_favoris() returns.
    const QString id = address + QLatin1Char('-') + login;
    QSettings &store = *m_settings;
    store.setValue(record_key(id, QStringLiteral("serv_ip")), address);
    store.setValue(record_key(id, QStringLiteral("serv_port")), port);
    store.setValue(record_key(id, QStringLiteral("serv_login")), login);
    store.setValue(record_key(id, QStringLiteral("serv_hostname")), name);
    store.setValue(record_key(id, QStringLiteral("serv_ishttps")), is_https);
    store.setValue(record_key(id, QStringLiteral("serv_urlcnx")), url);
}

// Rewrites a legacy record in the current form under the same id.
QString Settings::migrate_legacy_favoris(const QString &id)
{
    QSettings &store = *m_settings;
    const QString url = text_value(store, record_key(id, QStringLiteral("serv_urlcnx")));
    const QString login = text_value(store, record_key(id, QStringLiteral("serv_login")));
    const QString address = text_value(store, record_key(id, QStringLiteral("serv_ip")));
    const QString name = text_value(store, record_key(id, QStringLiteral("serv_hostname")));
    const QString group = text_value(store, record_key(id, QStringLiteral("serv_group")));
    // The values above must be read before this, and the record must be gone before the call
    // below, which refuses an id with a position.
    store.remove(favoris_group() + QLatin1Char('/') + id);
    set_favoris_with_group(id, name, address, login, url, group, QStringLiteral(""));
    return id;
}

// --- positions within favourite groups -----------------------------------------------------

int Settings::get_last_group_position(const QString &group)
{
    // -1 covers both a group without members and one whose members have no position yet;
    // renumbering the first does nothing.
    int last = -1;
    for (const QString &id : list_favoris()) {
        if (group_of(id) == group)
            last = std::max(
                last, m_settings->value(record_key(id, QStringLiteral("serv_group_position")), -1)
                          .toInt());
    }
    return last;
}

// Numbers the members 0, 1, 2 and so on in store order, whatever positions they had.
void Settings::renumber_group_positions(const QString &group)
{
    int next = 0;
    for (const QString &id : list_favoris()) {
        if (group_of(id) == group)
            m_settings->setValue(record_key(id, QStringLiteral("serv_group_position")), next++);
    }
}

// Stops at the first text seen twice. A missing position counts as "-1", so two members without
// one clash while a single one does not.
bool Settings::has_duplicate_group_position(const QString &group)
{
    QSet<QString> seen;
    for (const QString &id : list_favoris()) {
        if (!id.contains(QLatin1Char('-')) || group_of(id) != group)
            continue;
        const QString text =
            m_settings
                ->value(record_key(id, QStringLiteral("serv_group_position")), QStringLiteral("-1"))
                .toString();
        // A position stored as empty is not a clash, however many members have one.
        if (text.isEmpty())
            continue;
        if (seen.contains(text))
            return true;
        seen.insert(text);
    }
    return false;
}

// --- favourite groups ----------------------------------------------------------------------

void Settings::add_favoris_group(const QString &name)
{
    const int number = get_last_favoris_group() + 1;
    m_settings->setValue(favoris_groups_group() + QLatin1Char('/') + QString::number(number) +
                             QStringLiteral("/group_name"),
                         name);
}

// -1 when there is no group. Numbers come from the key names, and one that is not numeric counts
// as 0.
int Settings::get_last_favoris_group()
{
    m_settings->beginGroup(favoris_groups_group());
    const QStringList numbers = m_settings->childGroups();
    m_settings->endGroup();
    if (numbers.isEmpty())
        return -1;
    int last = 0;
    for (const QString &number : numbers) {
        debug_log(QStringLiteral("[INFO] Settings ::get_last_favoris_group + ") + number);
        last = std::max(last, number.toInt());
    }
    return last;
}

QStringList Settings::get_favoris_group_names()
{
    QStringList names;
    m_settings->beginGroup(favoris_groups_group());
    // Keys are relative here, because the group is open. An entry without a name is listed by its
    // number.
    for (const QString &number : m_settings->childGroups())
        names.append(m_settings->value(number + QStringLiteral("/group_name"), number).toString());
    m_settings->endGroup();
    return names;
}

// Empty when no group has that name; when several have it, the last in store order wins.
QString Settings::get_favoris_group_number(const QString &name)
{
    QString found = QStringLiteral("");
    m_settings->beginGroup(favoris_groups_group());
    for (const QString &number : m_settings->childGroups()) {
        if (text_value(*m_settings, number + QStringLiteral("/group_name")) == name)
            found = number;
    }
    m_settings->endGroup();
    return found;
}

// A null text for an unknown number, an empty one for a group without a colour.
QString Settings::get_favoris_group_color(const QString &number)
{
    QString color;
    m_settings->beginGroup(favoris_groups_group());
    if (m_settings->childGroups().contains(number))
        color = text_value(*m_settings, number + QStringLiteral("/group_color"));
    m_settings->endGroup();
    return color;
}

void Settings::set_favoris_group_color(const QString &number, const QString &color)
{
    m_settings->beginGroup(favoris_groups_group());
    // Keeps a colour from creating an entry that has no name.
    if (m_settings->childGroups().contains(number))
        m_settings->setValue(number + QStringLiteral("/group_color"), color);
    m_settings->endGroup();
}

// Removes each entry with that name, colour included. Favourites keep the name in their
// "serv_group", so group_of() still reports it.
void Settings::remove_favoris_group(const QString &name)
{
    m_settings->beginGroup(favoris_groups_group());
    // childGroups() returns its own list, so removals inside the loop do not disturb it.
    for (const QString &number : m_settings->childGroups()) {
        if (text_value(*m_settings, number + QStringLiteral("/group_name")) == name) {
            debug_log(QStringLiteral("[INFO] Settings ::remove child + ") + name);
            m_settings->remove(number);
        }
    }
    m_settings->endGroup();
}

QString Settings::get_favoris_group(const QString &id)
{
    return group_of(id);
}

// For an id without a record, stores a position and the group only. For an existing record, copies
// it to a new id at the end of the list and removes the old one, so the id changes and position is
// ignored. The new id is not returned; move_favoris_in_group() finds it by comparing lists.
void Settings::add_favoris_to_group(const QString &id, const QString &group, int position)
{
    debug_log(QStringLiteral("[INFO] Settings :: add favoris to group :: ") +
              QString::number(position) + QStringLiteral(" ") + id + QStringLiteral(" // ") +
              group);
    const int last = get_last_favoris_position();
    QSettings &store = *m_settings;

    if (!has_record(id)) {
        // -1 asks for the place after the last favourite.
        store.setValue(record_key(id, QStringLiteral("0")),
                       QString::number(position == -1 ? last + 1 : position));
        store.setValue(record_key(id, QStringLiteral("serv_group")), group);
        return;
    }

    debug_log(QStringLiteral("[WARN] Settings :: add favoris to group :: ") + id +
              QStringLiteral(" already exist"));
    const QStringList parts = id.split(QLatin1Char('-'));
    // An id of the legacy form, address and login only, cannot be split into number, address and
    // login, and its record stays as it is.
    if (parts.size() <= 2)
        return;

    // The new id is never an existing one (the old one included), so the copy cannot land on a
    // record and the removal below cannot take the copy with it.
    const QString new_id = next_free_id(last + 1, parts.at(1) + QLatin1Char('-') + parts.at(2));
    const QString old_group = favoris_group() + QLatin1Char('/') + id;
    // allKeys() gives names relative to the open group, just what record_key() needs; the group is
    // closed before the copy, which uses keys from the root.
    store.beginGroup(old_group);
    const QStringList keys = store.allKeys();
    store.endGroup();
    for (const QString &key : keys)
        store.setValue(record_key(new_id, key), store.value(old_group + QLatin1Char('/') + key));
    // Written after the copy, which would otherwise bring back the old position and group. With a
    // highest position of 4, "2-cam-admin" becomes "5-cam-admin" unless a 5 is taken.
    store.setValue(record_key(new_id, QStringLiteral("0")), QString::number(last + 1));
    store.setValue(record_key(new_id, QStringLiteral("serv_group")), group);
    // Last, so that the old record exists until its copy is complete.
    store.remove(old_group);
}

// The members in order of group position. It starts from get_favoris_list_for_group(), which may
// renumber the group first.
QStringList Settings::get_favoris_list_for_group_as_shown(const QString &group)
{
    QList<QPair<int, QString>> members;
    for (const QString &id : get_favoris_list_for_group(group))
        members.append({get_favoris(id).group_position, id});
    // Equal positions keep the store order, as the page's model does.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList ids;
    for (const auto &member : members)
        ids.append(member.second);
    return ids;
}

// Puts a favourite at index within group and returns the id it has afterwards, which the caller
// must use from then on. An unknown id gives a null text.
QString Settings::move_favoris_in_group(const QString &id, const QString &group, int index)
{
    if (!has_record(id))
        return {};
    // The list's order is read before the move: the moved record keeps its old list position,
    // which the store's listing would take as a clash and renumber in key order.
    QStringList order = get_favoris_list_for_group_as_shown(group);
    // Covers a move inside the same group; the record must not appear twice once it is inserted
    // below.
    order.removeAll(id);
    const QStringList before = list_favoris();
    add_favoris_to_group(id, group, index);
    QString moved = id;
    // The copy is the one id that was not there before. If there is none, the record kept its id.
    for (const QString &candidate : list_favoris()) {
        if (!before.contains(candidate))
            moved = candidate;
    }
    // The record was not moved, as happens with an id of fewer than three parts; the group's order
    // is then left alone.
    if (group_of(moved) != group)
        return moved;
    // With two members left, index 9 becomes 2 and appends, and -1 becomes 0 and goes to the
    // front.
    order.insert(std::clamp(index, 0, int(order.size())), moved);
    for (int i = 0; i < order.size(); ++i)
        m_settings->setValue(record_key(order.at(i), QStringLiteral("serv_group_position")), i);
    return moved;
}

int Settings::count_favoris_in_group(const QString &group)
{
    int count = 0;
    for (const QString &id : list_favoris()) {
        if (group_of(id) == group)
            ++count;
    }
    return count;
}

// Repairs positions first, then lists the members in store order. The list positions are settled
// across the whole set, the group positions only within this group.
QStringList Settings::get_favoris_list_for_group(const QString &group)
{
    const QStringList ids = list_favoris();
    renumber_when_positions_lost(*this, ids);
    if (has_duplicate_favoris_position(QString()))
        renumber_favoris();

    const QString patch_line = QStringLiteral("[INFO] Settings :: get favoris list for group ") +
                               group + QStringLiteral(" :: patch position");
    if (get_last_group_position(group) == -1) {
        // Reached for an empty group too; the numbering then has nothing to write.
        debug_log(patch_line);
        renumber_group_positions(group);
    }
    if (has_duplicate_group_position(group)) {
        debug_log(patch_line);
        renumber_group_positions(group);
    }

    QStringList members;
    for (const QString &id : list_favoris()) {
        if (group_of(id) == group)
            members.append(id);
    }
    return members;
}

// --- window, camera strip, proxy, renderer -------------------------------------------------

namespace {

// Settings that hold for the strip as a whole.
QString strip_key(const QString &strip, const QString &key)
{
    return QStringLiteral("bandeau/") + strip + QStringLiteral("/visu_bandeau/") + key;
}

// Settings of one camera place, such as "bandeau/main/visu_bandeau/camera2/bandeau_camera_id".
QString slot_key(const QString &strip, int slot, const QString &key)
{
    return QStringLiteral("bandeau/") + strip + QStringLiteral("/visu_bandeau/camera") +
           QString::number(slot) + QLatin1Char('/') + key;
}

QString strip_geometry_key(const QString &strip, const QString &key)
{
    return QStringLiteral("bandeau/") + strip + QStringLiteral("/geometry/") + key;
}

} // namespace

// Width and height are -1 when no geometry was saved, which the caller can test before using the
// rectangle.
QRect Settings::get_geometry()
{
    QSettings &store = *m_settings;
    return QRect(int_value(store, QStringLiteral("geometry/x"), QStringLiteral("0")),
                 int_value(store, QStringLiteral("geometry/y"), QStringLiteral("0")),
                 int_value(store, QStringLiteral("geometry/width"), QStringLiteral("-1")),
                 int_value(store, QStringLiteral("geometry/height"), QStringLiteral("-1")));
}

bool Settings::is_maximized()
{
    // A first start, with nothing saved, counts as maximized.
    return m_settings->value(QStringLiteral("geometry/maximized"), QStringLiteral("true")).toBool();
}

void Settings::set_geometry(int x, int y, int width, int height, bool maximized)
{
    QSettings &store = *m_settings;
    store.setValue(QStringLiteral("geometry/x"), x);
    store.setValue(QStringLiteral("geometry/y"), y);
    store.setValue(QStringLiteral("geometry/width"), width);
    store.setValue(QStringLiteral("geometry/height"), height);
    store.setValue(QStringLiteral("geometry/maximized"), maximized);
}

int Settings::get_bandeau_ActiveCams(const QString &strip)
{
    debug_log(QStringLiteral("[INFO] Settings :: get_bandeau_ActiveCams + ") + strip);
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_nb_active_cam")),
                     QStringLiteral("0"));
}

int Settings::get_bandeau_orientation(const QString &strip)
{
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_orientation")),
                     QStringLiteral("0"));
}

int Settings::get_bandeau_qualite(const QString &strip)
{
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_qualite")),
                     QStringLiteral("0"));
}

// Defaults to 1, as does the overlay, while the other options of the strip default to 0.
int Settings::get_bandeau_top(const QString &strip)
{
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_top")),
                     QStringLiteral("1"));
}

int Settings::get_bandeau_overlay(const QString &strip)
{
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_overlay")),
                     QStringLiteral("1"));
}

int Settings::get_bandeau_motion(const QString &strip)
{
    return int_value(*m_settings, strip_key(strip, QStringLiteral("bandeau_motion")),
                     QStringLiteral("0"));
}

// -1 means that nothing was saved for this slot, as 0 may be a stored value.
int Settings::get_bandeau_camera_id(const QString &strip, int slot)
{
    return int_value(*m_settings, slot_key(strip, slot, QStringLiteral("bandeau_camera_id")),
                     QStringLiteral("-1"));
}

int Settings::get_bandeau_camera_index(const QString &strip, int slot)
{
    return int_value(*m_settings, slot_key(strip, slot, QStringLiteral("bandeau_camera_index")),
                     QStringLiteral("0"));
}

// Returns x, y, width and height in a new array that the caller owns and must free with delete[].
// Width and height are -1 when nothing was saved.
int *Settings::get_bandeau_geometry(const QString &strip)
{
    QSettings &store = *m_settings;
    int *geometry = new int[4];
    geometry[0] =
        int_value(store, strip_geometry_key(strip, QStringLiteral("x")), QStringLiteral("0"));
    geometry[1] =
        int_value(store, strip_geometry_key(strip, QStringLiteral("y")), QStringLiteral("0"));
    geometry[2] =
        int_value(store, strip_geometry_key(strip, QStringLiteral("width")), QStringLiteral("-1"));
    geometry[3] =
        int_value(store, strip_geometry_key(strip, QStringLiteral("height")), QStringLiteral("-1"));
    return geometry;
}

// The id is stored as text but read back as a number by get_bandeau_camera_id(), so one that is
// not numeric reads as 0.
void Settings::set_bandeau_camera(const QString &strip, int slot, const QString &name,
                                  const QString &camera_id, int camera_index)
{
    QSettings &store = *m_settings;
    store.setValue(slot_key(strip, slot, QStringLiteral("bandeau_camera_name")), name);
    store.setValue(slot_key(strip, slot, QStringLiteral("bandeau_camera_id")), camera_id);
    store.setValue(slot_key(strip, slot, QStringLiteral("bandeau_camera_index")), camera_index);
}

void Settings::set_bandeau_geometry(const QString &strip, int x, int y, int width, int height)
{
    QSettings &store = *m_settings;
    store.setValue(strip_geometry_key(strip, QStringLiteral("x")), x);
    store.setValue(strip_geometry_key(strip, QStringLiteral("y")), y);
    store.setValue(strip_geometry_key(strip, QStringLiteral("width")), width);
    store.setValue(strip_geometry_key(strip, QStringLiteral("height")), height);
}

// Must write the same key names that the getters above read; a mistyped one would silently give
// the default.
void Settings::set_bandeau_config(const QString &strip, int camera_count, int orientation,
                                  int quality, int top, int overlay, int motion)
{
    QSettings &store = *m_settings;
    store.setValue(strip_key(strip, QStringLiteral("bandeau_nb_active_cam")), camera_count);
    store.setValue(strip_key(strip, QStringLiteral("bandeau_orientation")), orientation);
    store.setValue(strip_key(strip, QStringLiteral("bandeau_qualite")), quality);
    store.setValue(strip_key(strip, QStringLiteral("bandeau_top")), top);
    store.setValue(strip_key(strip, QStringLiteral("bandeau_overlay")), overlay);
    store.setValue(strip_key(strip, QStringLiteral("bandeau_motion")), motion);
}

bool Settings::is_use_system_proxy()
{
    return m_settings
        ->value(QStringLiteral("network_proxy/use_system_proxy"), QStringLiteral("false"))
        .toBool();
}

void Settings::set_use_system_proxy(bool use)
{
    m_settings->setValue(QStringLiteral("network_proxy/use_system_proxy"), use);
}

QString Settings::get_hardware_decoder()
{
    return read_hardware_decoder(*m_settings);
}

// apply_renderer_choice() reads this before the application object exists, so a change takes
// effect at the next start.
void Settings::set_hardware_decoder(const QString &decoder)
{
    m_settings->setValue(QStringLiteral("hardware_decode/hardware_decoder"), decoder);
}

// Takes the store as an argument so that it can be used without a Settings object, whose
// constructor asks the state object.
QString Settings::read_hardware_decoder(QSettings &store)
{
    return text_value(store, QStringLiteral("hardware_decode/hardware_decoder"));
}
