#pragma once

#include <QList>
#include <QObject>
#include <QString>

// One shortcut of the main toolbar from "external/shortcuts.conf". Owned by the reader that
// made it.
class Shortcut : public QObject
{
    Q_OBJECT

public:
    Shortcut() = default;

    QString get_name() const { return m_name; }
    void set_name(const QString &name) { m_name = name; }
    // "external/" followed by the file's "icon" value.
    QString get_icon() const { return m_icon; }
    void set_icon(const QString &icon) { m_icon = icon; }
    QString get_url() const { return m_url; }
    void set_url(const QString &url) { m_url = url; }
    QString get_type() const { return m_type; }
    void set_type(const QString &type) { m_type = type; }
    QString get_software() const { return m_software; }
    void set_software(const QString &software) { m_software = software; }

private:
    QString m_name;
    QString m_icon;
    QString m_url;
    QString m_type;
    QString m_software;
};

// Reads "external/shortcuts.conf"; each get_shortcuts call appends the file's shortcuts again.
// Owns every shortcut it hands out: whoever keeps a pointer keeps the reader.
class ExternalShortcuts : public QObject
{
    Q_OBJECT

public:
    ExternalShortcuts() = default;
    ~ExternalShortcuts() override;

    void parse_shortcuts_file();
    QList<Shortcut *> get_shortcuts();

private:
    QList<Shortcut *> m_shortcuts;
};
