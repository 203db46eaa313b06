/*
 * Loads toolbar shortcuts from a JSON file into heap objects held in one member list. Asking for
 * the shortcuts parses the file first, then returns a copy of the pointer list. The list only
 * grows until the destructor deletes its objects.
 */
#include "core/externalshortcuts.h"

#include "core/debug_log.h"
#include "core/masking.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ExternalShortcuts::~ExternalShortcuts()
{
    // The shortcuts have no QObject parent, so this is what frees them; pointers handed out
    // earlier dangle afterwards.
    qDeleteAll(m_shortcuts);
}

void ExternalShortcuts::parse_shortcuts_file()
{
    debug_log("[INFO] ExternalShortcuts :: parse_shortcuts_file");
    QFile file(QStringLiteral("external/shortcuts.conf"));
    // A failed open leaves the list alone, so get_shortcuts still returns what earlier calls
    // gathered.
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log("[INFO] ExternalShortcuts :: parse_shortcuts_file :: failed");
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    debug_log(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: data ") +
              mask_secrets(text));
    file.close();

    // Malformed text, a root that is not an object and a missing key all give an empty array.
    const QJsonArray shortcuts = QJsonDocument::fromJson(text.toUtf8())
                                     .object()
                                     .value(QStringLiteral("shortcuts_list"))
                                     .toArray();
    debug_log(QStringLiteral("[INFO] ExternalShortcuts :: parse_shortcuts_file :: shortcut_array "
                             "size ") +
              QString::number(shortcuts.size()));

    for (const QJsonValue &element : shortcuts) {
        const QJsonObject object = element.toObject();
        debug_log(QStringLiteral("ExternalShortcuts:: name :: ") +
                  object.value(QStringLiteral("name")).toString());
        auto *shortcut = new Shortcut;
        if (object.contains(QStringLiteral("name")))
            shortcut->set_name(object.value(QStringLiteral("name")).toString());
        if (object.contains(QStringLiteral("url")))
            shortcut->set_url(object.value(QStringLiteral("url")).toString());
        if (object.contains(QStringLiteral("type")))
            shortcut->set_type(object.value(QStringLiteral("type")).toString());
        if (object.contains(QStringLiteral("software")))
            shortcut->set_software(object.value(QStringLiteral("software")).toString());
        // Without the check, a shortcut with no icon would get the bare prefix "external/" instead
        // of a null path.
        if (object.contains(QStringLiteral("icon")))
            shortcut->set_icon(QStringLiteral("external/") +
                               object.value(QStringLiteral("icon")).toString());
        m_shortcuts.append(shortcut);
    }
}

QList<Shortcut *> ExternalShortcuts::get_shortcuts()
{
    // Two calls on a file with 3 shortcuts return 3 and then 6 pointers; the first 3 stay valid.
    parse_shortcuts_file();
    return m_shortcuts;
}
