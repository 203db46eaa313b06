/*
 * Creates the shared state object on demand, resolves paths and theme colours of the external
 * folder, and builds the User-Agent with its access key. The external path must be set before the
 * theme, config or icon getters are used, and the nonce generated before the User-Agent, or the
 * defaults go in. Instance creation and the test store URL have a mutex each; the ordinary fields
 * take no lock here.
 */
#include "core/http_singleton.h"

#include "core/buildsettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator64>
#include <QSettings>
#include <QSysInfo>

namespace {
std::atomic<Http_singleton *> g_instance{nullptr};
QMutex g_instance_mutex;
} // namespace

Http_singleton::Http_singleton() : QObject(nullptr) {}

Http_singleton *Http_singleton::instance()
{
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object, and later calls skip the mutex.
    Http_singleton *current = g_instance.load(std::memory_order_acquire);
    if (current)
        return current;
    QMutexLocker lock(&g_instance_mutex);
    // Another thread may have created the object while this one waited for the lock. Relaxed is
    // enough because the mutex already orders the two.
    current = g_instance.load(std::memory_order_relaxed);
    if (!current) {
        current = new Http_singleton();
        g_instance.store(current, std::memory_order_release);
    }
    return current;
}

namespace {
QMutex test_store_url_mutex;
QString test_store_url;
} // namespace

void Http_singleton::set_test_app_store_url(const QString &url)
{
    const QMutexLocker lock(&test_store_url_mutex);
    test_store_url = url;
}

QString Http_singleton::get_app_store_url() const
{
    {
        const QMutexLocker lock(&test_store_url_mutex);
        if (!test_store_url.isEmpty())
            return test_store_url;
    }
    return QStringLiteral("https://") + buildsettings::app_store_host() + QStringLiteral("/ztapps/");
}

QString Http_singleton::theme_color(const QString &key, const QString &fallback) const
{
    // No separator is added, so a non-empty external path must end with one: "base/" gives
    // "base/external/app.conf".
    const QString path = m_external_path + QStringLiteral("external/app.conf");
    if (!QFile::exists(path))
        return fallback;
    QSettings file(path, QSettings::IniFormat);
    return file.value(key, fallback).toString();
}

QString Http_singleton::get_background_color() const
{
    return theme_color(QStringLiteral("background"), QStringLiteral("#555555"));
}

QString Http_singleton::get_favorite_line_color() const
{
    return theme_color(QStringLiteral("line-favorite"), QStringLiteral("#FFFFFF"));
}

QString Http_singleton::get_config_file_path() const
{
    return m_external_path + QStringLiteral("external/config.conf");
}

QString Http_singleton::get_custom_icon_path() const
{
    return m_external_path + QStringLiteral("external/icon.png");
}

QString Http_singleton::get_user_folder() const
{
    return QDir::homePath() + QStringLiteral("/.") + get_app_name();
}

void Http_singleton::set_standalone(bool value)
{
    m_standalone = value;
    // Tells an explicit false from the default; is_standalone answers true until this is set.
    m_standalone_overridden = true;
}

void Http_singleton::set_vpn_connection(bool known, bool value)
{
    // While known is false, is_vpn_connection answers false whatever value holds.
    m_vpn_known = known;
    m_vpn_connection = value;
}

void Http_singleton::generate_nonce(int count)
{
    static const char digits[] = "0123456789abcdef";
    QString nonce = QStringLiteral("");
    // The count is in characters, not bytes: each draw keeps its low 4 bits as one hex digit, so
    // 0x2B gives 11, "b". Zero or a negative count gives an empty nonce.
    for (int i = 0; i < count; ++i)
        nonce.append(QLatin1Char(digits[QRandomGenerator64::global()->generate() & 0xF]));
    m_nonce = nonce;
}

void Http_singleton::set_external_path(QString path)
{
    // Never null: the path is a plain prefix of the external file names.
    m_external_path = path.isNull() ? QStringLiteral("") : std::move(path);
}

QString Http_singleton::sha256_hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString Http_singleton::get_user_agent(const QString &vpn_domain, bool is_vpn) const
{
    return get_user_agent_at(vpn_domain, is_vpn,
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
}

QString Http_singleton::get_user_agent_at(const QString &vpn_domain, bool is_vpn,
                                          const QString &access_time) const
{
    // The order of the parts is part of the key: changing it changes the hash. The time and nonce
    // also appear in the returned text, while the secret enters only the hash.
    QString keyed = get_product_name() + access_time + m_nonce
                    + QString::fromLatin1(buildsettings::access_key_secret());
    // The domain counts only when it is non-empty and is_vpn is set; it changes the key but is not
    // itself shown in the text.
    if (!vpn_domain.isEmpty() && is_vpn)
        keyed += vpn_domain;

    return get_product_name() + QLatin1Char('-') + get_app_version() + QStringLiteral(" (")
           + QStringLiteral("OS ") + QSysInfo::productType() + QLatin1Char('_')
           + QSysInfo::kernelVersion() + QLatin1Char('_') + QSysInfo::currentCpuArchitecture()
           + QStringLiteral("; ") + QStringLiteral("access_time ") + access_time
           + QStringLiteral("; ") + QStringLiteral("nonce ") + m_nonce + QStringLiteral("; ")
           + QStringLiteral("access_key ") + sha256_hex(keyed) + QLatin1Char(')');
}
