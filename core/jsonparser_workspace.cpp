/*
 * Writes a workspace with its windows and tabs as JSON, and rebuilds one from a saved list.
 * Reading looks for the entry whose app_uuid equals this computer's id and takes the user, windows
 * and tabs from the object under its app_position key. That object has the layout the writer
 * produces, so a key changed on one side must be changed on the other. Each step of the reading is
 * logged through one masking helper.
 */
#include "core/jsonparser.h"

#include "core/computer_id.h"
#include "core/debug_log.h"
#include "core/masking.h"
#include "core/userworkspace.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

void log_workspace(const QString &text)
{
    // Workspace texts carry tab URLs with their session keys.
    debug_log(QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::") + mask_secrets(text));
}

} // namespace

// A null workspace gives "{}". Otherwise window_count and tab_count are written even when 0, while
// the "windows" and "tabs" arrays appear only when they have elements.
QString JSONparser::build_user_workspace(const UserWorkspace *workspace) const
{
    QJsonObject document;
    if (workspace) {
        const QList<UserWorkspace_Window *> windows = workspace->windows();
        document.insert(QStringLiteral("app_id"), workspace->app_id());
        document.insert(QStringLiteral("user_name"), workspace->user_name());
        document.insert(QStringLiteral("window_count"), int(windows.size()));
        if (!windows.isEmpty()) {
            QJsonArray window_array;
            for (const UserWorkspace_Window *window : windows) {
                QJsonObject entry;
                entry.insert(QStringLiteral("window_id"), window->window_id());
                // The order x, y, width, height is the contract with parse_user_workspace, which
                // reads these values by index.
                entry.insert(
                    QStringLiteral("position"),
                    QJsonArray{window->x(), window->y(), window->width(), window->height()});
                // Only 1 counts as maximized; other values, such as the -1 that reading gives for
                // a missing key, are written as 0.
                entry.insert(QStringLiteral("maximized"), window->maximized() == 1 ? 1 : 0);
                const QList<UserWorkspace_Tab *> tabs = window->tabs();
                entry.insert(QStringLiteral("tab_count"), int(tabs.size()));
                if (!tabs.isEmpty()) {
                    QJsonArray tab_array;
                    // Tabs are stored by URL alone and in order. No tab_id is written, so reading
                    // such a document gives each tab the id -1.
                    for (const UserWorkspace_Tab *tab : tabs)
                        tab_array.append(QJsonObject{{QStringLiteral("tab_url"), tab->tab_url()}});
                    entry.insert(QStringLiteral("tabs"), tab_array);
                }
                window_array.append(entry);
            }
            document.insert(QStringLiteral("windows"), window_array);
        }
    }
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

UserWorkspace *JSONparser::parse_user_workspace(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    log_workspace(text);

    // Invalid text ends as an empty list, which leads to the same null result as a list without
    // this computer.
    const QJsonArray saved = QJsonDocument::fromJson(text.toUtf8())
                                 .object()
                                 .value(QLatin1String("workspaces"))
                                 .toArray();
    log_workspace(QString::number(saved.size()));

    QJsonObject matched;
    QString matched_uuid;
    QString matched_position_text;
    bool found = false;
    for (const QJsonValue &element : saved) {
        const QJsonObject workspace = element.toObject();
        const QString uuid = workspace.value(QLatin1String("app_uuid")).toString();
        // Used for the log only; it is empty when app_position is an object, which is the form
        // read further down.
        const QString position_text = workspace.value(QLatin1String("app_position")).toString();
        log_workspace(QStringLiteral(" user_id        ") + uuid);
        const QString own_id = computer_id();
        log_workspace(QStringLiteral(" user_id_md5    ") + own_id);
        // The first entry with this computer's id wins and ends the search; later duplicates are
        // ignored.
        if (uuid == own_id) {
            matched = workspace;
            matched_uuid = uuid;
            matched_position_text = position_text;
            found = true;
            break;
        }
    }
    if (!found)
        return nullptr;

    log_workspace(QStringLiteral(" UUID OK"));
    log_workspace(QStringLiteral("app_position    ") + matched_position_text);

    // A matched entry without an app_position object still gives a workspace, with an empty user
    // name, a count of -1 and no windows. Null is returned only when the text is empty or nothing
    // matched.
    const QJsonObject position = matched.value(QLatin1String("app_position")).toObject();
    const QString user_name = position.value(QLatin1String("user_name")).toString();
    // Taken from the document as stated and not compared with the number of windows read below, so
    // the two can differ.
    const int window_count = position.value(QLatin1String("window_count")).toInt(-1);
    log_workspace(QStringLiteral("user_name       ") + user_name);
    log_workspace(QStringLiteral("windows_count   ") + QString::number(window_count));

    auto *result = new UserWorkspace(matched_uuid, user_name, window_count);
    const QJsonArray windows = position.value(QLatin1String("windows")).toArray();
    for (const QJsonValue &w : windows) {
        const QJsonObject window = w.toObject();
        const int window_id = window.value(QLatin1String("window_id")).toInt(-1);
        const int tab_count = window.value(QLatin1String("tab_count")).toInt(-1);
        const int maximized = window.value(QLatin1String("maximized")).toInt(-1);
        const QJsonArray geometry = window.value(QLatin1String("position")).toArray();
        int x = -1, y = -1, width = -1, height = -1;
        // The geometry is taken whole or not at all: [0, 0, 1920] leaves all four values at -1.
        // Inside a long enough array, a value that is not a whole number becomes -1 on its own.
        if (geometry.size() >= 4) {
            x = geometry.at(0).toInt(-1);
            y = geometry.at(1).toInt(-1);
            width = geometry.at(2).toInt(-1);
            height = geometry.at(3).toInt(-1);
        }
        log_workspace(QStringLiteral("window_id      ") + QString::number(window_id));
        log_workspace(QStringLiteral("tab_count      ") + QString::number(tab_count));
        log_workspace(QStringLiteral("position       ") + QString::number(x) + QLatin1Char('x') +
                      QString::number(y) + QLatin1Char('x') + QString::number(width) +
                      QLatin1Char('x') + QString::number(height));

        // The window is created first and receives its tabs one by one in saved order; it joins
        // the workspace once they are attached.
        auto *entry = new UserWorkspace_Window(window_id, x, y, width, height, maximized);
        const QJsonArray tabs = window.value(QLatin1String("tabs")).toArray();
        for (const QJsonValue &t : tabs) {
            const QJsonObject tab = t.toObject();
            const int tab_id = tab.value(QLatin1String("tab_id")).toInt(-1);
            const QString tab_url = tab.value(QLatin1String("tab_url")).toString();
            log_workspace(QStringLiteral(" tab_id     ") + QString::number(tab_id));
            log_workspace(QStringLiteral("tab_url     ") + tab_url);
            entry->append(new UserWorkspace_Tab(tab_id, tab_url));
        }
        log_workspace(QStringLiteral(" append windows"));
        result->append(entry);
        // Logged after the append, so the size includes the window just added: the first window
        // logs 1.
        log_workspace(QStringLiteral(" list size ") + QString::number(result->windows().size()));
    }
    return result;
}
