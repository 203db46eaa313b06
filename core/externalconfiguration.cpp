/*
 * Turns the decrypted configuration into server records and one process-wide flag. Construction
 * does all the work: it picks a file, decrypts and parses it, and collects pointers to records
 * that a static list here owns. A missing file, an empty plain text and malformed JSON all end in
 * an empty list, so callers cannot tell them apart. The URL helper at the end works on such a list
 * and looks only at its first record.
 */
#include "core/externalconfiguration.h"

#include "core/debug_log.h"
#include "core/encrypt.h"
#include "core/http_singleton.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <memory>
#include <vector>

namespace {

// Every server made in the process, deleted only when the process ends.
ExternalServer *kept_server()
{
    // The lock covers both the growth of the vector and the read of its last element, so two
    // readings at once cannot receive each other's record.
    static QMutex mutex;
    static std::vector<std::unique_ptr<ExternalServer>> servers;
    QMutexLocker lock(&mutex);
    // Growth moves the unique_ptrs, not the servers they own, so pointers handed out earlier stay
    // valid.
    servers.push_back(std::make_unique<ExternalServer>());
    return servers.back().get();
}

} // namespace

namespace {

const char kConfigurationFileName[] = "ztconfiguration.bin";

} // namespace

ExternalConfiguration::ExternalConfiguration()
{
    const QFileInfo file = search_configuration_file();
    // The search accepts any existing entry; a folder with that name is ruled out here and leaves
    // the list empty.
    if (file.exists() && file.isFile())
        get_configuration_array(file.filePath());
}

QFileInfo ExternalConfiguration::search_configuration_file()
{
    debug_log("[INFO] External Configuration :: search and get configuration file");
    const QString name = QString::fromLatin1(kConfigurationFileName);
    // The order is the priority. The first and last entries are relative, so they follow the
    // working folder of the process.
    const QStringList candidates = {
        QStringLiteral("external/") + name,
        Http_singleton::instance()->get_user_folder() + QStringLiteral("/") + name,
        name,
    };
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.exists())
            return info;
    }
    debug_log("[INFO] External Configuration :: search and get configuration file :: no "
              "configuration file detected");
    return QFileInfo();
}

void ExternalConfiguration::get_configuration_array(const QString &path)
{
    debug_log(QStringLiteral("[INFO] External Configuration :: get configuration array ") + path);
    // The named array keeps the bytes alive while decrypt_file uses the pointer.
    const QByteArray local_path = path.toLocal8Bit();
    const std::string plain = Encrypt().decrypt_file(local_path.constData());
    if (plain.empty()) {
        debug_log("[WARN] External Configuration :: get configuration array :: decrypted values "
                  "empty :: ");
        return;
    }

    // Malformed text gives an empty object, hence two empty arrays below: the flag and the list
    // stay as they were.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(plain)).object();

    const QJsonArray options = root.value(QStringLiteral("ztconfiguration")).toArray();
    // Each element writes the same flag, so the last one wins: true followed by an element without
    // the key ends as false.
    for (const QJsonValue &element : options) {
        const bool usb_only = element.toObject()
                                  .value(QStringLiteral("display_only_usb_device_in_transmission"))
                                  .toBool(false);
        Http_singleton::instance()->set_display_only_usb_device_in_transmission(usb_only);
        debug_log(QStringLiteral("[INFO] External Configuration :: get configuration array :: is "
                                 "display_only_usb_device_in_transmission_active active :: ") +
                  (usb_only ? QStringLiteral("1") : QStringLiteral("0")));
    }

    const QJsonArray servers = root.value(QStringLiteral("ztserverlist")).toArray();
    for (const QJsonValue &element : servers) {
        const QJsonObject object = element.toObject();
        auto *server = kept_server();
        server->set_name(object.value(QStringLiteral("name")).toString(QStringLiteral("")));
        server->set_address(object.value(QStringLiteral("address")).toString(QStringLiteral("")));
        // Only a JSON string counts. A port written as the number 8443 becomes an empty text, and
        // external_start_url then returns nothing for that server.
        server->set_port(object.value(QStringLiteral("port")).toString(QStringLiteral("")));
        debug_log(QStringLiteral("[INFO] External Configuration :: get configuration array :: "
                                 "server :: ") +
                  server->get_name() + QStringLiteral(" // ") + server->get_address() +
                  QStringLiteral(":") + server->get_port());
        m_server_list.append(server);
    }
}

QString external_start_url(const QList<ExternalServer *> &servers)
{
    // There is no fallback to later entries: a first server without an address or port gives an
    // empty URL even when the second is complete.
    if (servers.isEmpty() || !servers.first())
        return QString();
    const ExternalServer *first = servers.first();
    if (first->get_address().isEmpty() || first->get_port().isEmpty())
        return QString();
    return QStringLiteral("https://") + first->get_address() + QStringLiteral(":") +
           first->get_port() + QStringLiteral("/importation");
}
