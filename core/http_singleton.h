#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// The process-wide state object: command-line configuration, run-time flags shared by several
// subsystems, the current login, the nonce and the User-Agent builder. Created on first use,
// never destroyed. Fields are written on the GUI thread; constant texts may be read anywhere.
class Http_singleton : public QObject
{
    Q_OBJECT

public:
    static Http_singleton *instance();

    QString get_app_store_url() const;
    // Tests only: another store URL; an empty text restores the built-in one.
    static void set_test_app_store_url(const QString &url);
    QString get_background_color() const;
    QString get_favorite_line_color() const;
    QString get_settings_application() const { return QStringLiteral("ZtApp"); }
    QString get_settings_organization() const { return QStringLiteral("config"); }
    QString get_config_file_path() const;
    QString get_custom_icon_path() const;

    bool is_standalone() const { return m_standalone_overridden ? m_standalone : true; }
    void set_standalone(bool value);
    // "rpm" or "deb" as "--packet_type=" named it; empty for a standalone installation.
    QString get_package_kind() const { return m_package_kind; }
    void set_package_kind(QString kind) { m_package_kind = std::move(kind); }
    bool is_vpn_connection() const { return m_vpn_known ? m_vpn_connection : false; }
    void set_vpn_connection(bool known, bool value);

    QString get_product_name() const { return QStringLiteral("KESTROVA"); }
    QString get_app_name() const { return QStringLiteral("Kestrova"); }
    QString get_app_version() const { return QStringLiteral("3.4.5"); }
    QString get_log_file_name() const { return QStringLiteral("ztlogfile.log"); }
    QString get_vpn_domain() const { return QStringLiteral(""); }

    // ~/.Kestrova: the per-user folder.
    QString get_user_folder() const;

    void generate_nonce(int count);
    QString get_nonce() const { return m_nonce; }

    QString get_external_path() const { return m_external_path; }
    void set_external_path(QString path);
    int get_log_level() const { return m_log_level.load(std::memory_order_relaxed); }
    void set_log_level(int level) { m_log_level.store(level, std::memory_order_relaxed); }
    int get_display_count() const { return m_display_count; }
    void set_display_count(int count) { m_display_count = count < 0 ? 0 : count; }
    int get_cameras_limit() const { return m_cameras_limit; }
    void set_cameras_limit(int limit) { m_cameras_limit = limit; }
    QString get_user_path() const { return m_user_path; }
    void set_user_path(QString path) { m_user_path = std::move(path); }
    bool is_gpu_decode() const { return m_gpu_decode; }
    void set_gpu_decode(bool value) { m_gpu_decode = value; }
    bool is_auto_update() const { return m_auto_update; }
    void set_auto_update(bool value) { m_auto_update = value; }
    bool is_display_only_usb_device_in_transmission() const { return m_usb_only; }
    void set_display_only_usb_device_in_transmission(bool value) { m_usb_only = value; }
    bool is_kiosk() const { return m_kiosk; }
    void set_kiosk(bool value) { m_kiosk = value; }
    bool is_disk_cache_disabled() const { return false; }

    QString get_server_address() const { return m_server_address; }
    void set_server_address(QString address) { m_server_address = std::move(address); }
    QString get_user_login() const { return m_user_login; }
    void set_user_login(QString login) { m_user_login = std::move(login); }
    QString get_session_url() const { return m_session_url; }
    void set_session_url(QString url) { m_session_url = std::move(url); }
    bool is_up_to_date() const { return m_up_to_date; }
    void set_up_to_date(bool value) { m_up_to_date = value; }

    static QString sha256_hex(const QString &text);
    QString get_user_agent(const QString &vpn_domain, bool is_vpn) const;
    // The same text for a given access time, so a test can recompute the key.
    QString get_user_agent_at(const QString &vpn_domain, bool is_vpn,
                              const QString &access_time) const;

private:
    Http_singleton();
    QString theme_color(const QString &key, const QString &fallback) const;

    QString m_user_login;
    QString m_server_address;
    QString m_session_url;
    QString m_nonce;
    QString m_user_path;
    QString m_package_kind;
    QString m_external_path = QStringLiteral("");
    bool m_auto_update = true;
    std::atomic<int> m_log_level{0}; // read by debug_log on any thread
    bool m_standalone_overridden = false;
    bool m_standalone = true;
    bool m_vpn_known = false;
    bool m_vpn_connection = false;
    int m_display_count = 0;
    int m_cameras_limit = 4;
    bool m_kiosk = false;
    bool m_gpu_decode = true;
    bool m_usb_only = false;
    bool m_up_to_date = false;
};
