#pragma once

#include <QDateTime>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

// One favourite as the settings store reads it. Credentials are held in plain here and stored
// scrambled.
struct FavorisEntry
{
    int position = -1;
    QString address;
    QString port;
    QString login;
    QString password;
    QString name;
    QString url;
    QString auto_connect; // "true" when set, else empty
    QString id;
    QString ssl_expiration_date;
    int group_position = -1;
    bool is_https = false;
    // SHA-256 fingerprint of the certificate accepted with ssl_expiration_date.
    QString ssl_fingerprint;
};

// The persistent settings store over one QSettings handle: favourites and their groups, the
// global favourite groups, window geometry, camera strip, proxy and renderer choice. Make one
// for an operation or a short sequence, on one thread, and never share it; nothing is cached.
//
// The constructor's global group name selects the favourites the instance sees: those under
// "favoris" + suffix and "favoris_group" + suffix.
class Settings
{
public:
    explicit Settings(const QString &global_group_name = QString());
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // The store: the INI file of the state object in standalone mode, else the native store.
    static std::unique_ptr<QSettings> open_store();
    // The same choice without the state object (used before the application object exists).
    static std::unique_ptr<QSettings> open_store(bool standalone, const QString &ini_path,
                                                 const QString &organization,
                                                 const QString &application);
    // The per-user folder holds the log and the program's own files: made 0700, and an existing
    // one loses its group and other bits.
    static void protect_user_folder(const QString &folder);

    QString suffix() const { return m_suffix; }

    // Global favourite groups.
    static QString get_group_suffix(const QString &name);
    QStringList get_global_favorites_groupnames();
    void set_global_favorites_groupnames(const QStringList &names);
    QString get_global_favorites_current_groupname();
    void set_global_favorites_current_groupname(const QString &name);

    // Reading favourites.
    QStringList get_favoris_ids();
    FavorisEntry get_favoris(const QString &id);
    int get_favoris_position(const QString &id);
    QString get_favoris_auto_connect(const QString &id);
    int get_last_favoris_position();
    bool has_duplicate_favoris_position(const QString &position);
    // Login, legacy password, address, port, name, HTTPS text, URL, group position text.
    QStringList set_patch_favoris_encrypt_url(const QString &id);
    static QString decode_legacy_password(const QString &stored);

    // Writing favourites.
    void add_favoris(const QString &name, const QString &address, const QString &login,
                     const QString &url, const QString &password);
    void set_favoris(const QString &id, int position, const QString &name, const QString &address,
                     const QString &login, const QString &url, int group_position,
                     const QString &password);
    void set_favoris_with_group(const QString &id, const QString &name, const QString &address,
                                const QString &login, const QString &url, const QString &group,
                                const QString &password);
    void set_favoris_auto_connect(const QString &id);
    void set_favoris_ssl_expiration_date(const QString &id, const QString &expiration_date);
    void set_favoris_ssl_fingerprint(const QString &id, const QString &fingerprint);
    void remove_favoris(const QString &first_part, const QString &remaining_part);
    bool remove_favoris_with_id(const QString &position);
    void renumber_favoris();
    QString update_favoris(const QString &id, const QStringList &fields, const QString &url);
    void set_favoris_fields(const QString &name, const QString &address, const QString &port,
                            const QString &login, bool is_https, const QString &url);
    QString migrate_legacy_favoris(const QString &id);

    // Positions within favourite groups.
    int get_last_group_position(const QString &group);
    void renumber_group_positions(const QString &group);
    bool has_duplicate_group_position(const QString &group);

    // Favourite groups.
    void add_favoris_group(const QString &name);
    int get_last_favoris_group();
    QStringList get_favoris_group_names();
    QString get_favoris_group_number(const QString &name);
    QString get_favoris_group_color(const QString &number);
    void set_favoris_group_color(const QString &number, const QString &color);
    void remove_favoris_group(const QString &name);
    QString get_favoris_group(const QString &id);
    void add_favoris_to_group(const QString &id, const QString &group, int position);
    // Moves a favourite into a list (as add_favoris_to_group does, re-keying it) and places it
    // at `index` of that list as the page shows it (by list position, equal ones in store
    // order), the others keeping their order; the list's positions are then 0, 1, 2 ... An
    // index past the end places it last. Returns its id after the move (empty when none).
    QString move_favoris_in_group(const QString &id, const QString &group, int index);
    // The ids of a list in the order the page shows them.
    QStringList get_favoris_list_for_group_as_shown(const QString &group);
    int count_favoris_in_group(const QString &group);
    QStringList get_favoris_list_for_group(const QString &group);

    // Main window.
    QRect get_geometry();
    bool is_maximized();
    void set_geometry(int x, int y, int width, int height, bool maximized);

    // Camera strip, one group per strip key.
    int get_bandeau_ActiveCams(const QString &strip);
    int get_bandeau_orientation(const QString &strip);
    int get_bandeau_qualite(const QString &strip);
    int get_bandeau_top(const QString &strip);
    int get_bandeau_overlay(const QString &strip);
    int get_bandeau_motion(const QString &strip);
    int get_bandeau_camera_id(const QString &strip, int slot);
    int get_bandeau_camera_index(const QString &strip, int slot);
    // x, y, width, height; new[]-allocated, the caller delete[]s it.
    int *get_bandeau_geometry(const QString &strip);
    void set_bandeau_camera(const QString &strip, int slot, const QString &name,
                            const QString &camera_id, int camera_index);
    void set_bandeau_geometry(const QString &strip, int x, int y, int width, int height);
    void set_bandeau_config(const QString &strip, int camera_count, int orientation, int quality,
                            int top, int overlay, int motion);

    // Proxy and renderer.
    bool is_use_system_proxy();
    void set_use_system_proxy(bool use);
    QString get_hardware_decoder();
    void set_hardware_decoder(const QString &decoder);
    static QString read_hardware_decoder(QSettings &store);

    // Favourites export and import (".ztfav", Qt INI). The two dialog forms ask for the file.
    static void export_settings(const QString &global_suffix, const QString &settings_group,
                                const QString &favoris_group);
    static void import_settings(const QString &global_suffix, const QString &settings_group);
    // The work of the two above on a chosen file.
    static void export_settings_to_file(const QString &path, const QString &global_suffix,
                                        const QString &settings_group,
                                        const QString &favoris_group);
    static void import_settings_from_file(const QString &path);
    // "favoris_export_" [+ suffix + "_"] + time [+ "_" + favourite group].
    static QString export_base_name(const QString &global_suffix, const QString &favoris_group,
                                    const QDateTime &time);
    // ~/Downloads/, else ~/Téléchargements/, else ~/.
    static QString export_folder();
    static void copy_settings(const QString &suffix, QSettings &destination, QSettings &source,
                              const QString &source_group, const QString &destination_group);
    static void copy_settings(const QString &suffix, QSettings &destination, QSettings &source,
                              const QString &source_group, const QString &destination_group,
                              const QString &filter);

private:
    QString favoris_group() const;
    QString favoris_groups_group() const;
    QString record_key(const QString &id, const QString &key) const;
    QStringList list_favoris();
    bool has_record(const QString &id);
    QString next_free_id(int number, const QString &rest);
    QString group_of(const QString &id);

    std::unique_ptr<QSettings> m_settings;
    QString m_suffix;
};
