#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

// One server of the external configuration. Made once per reading of the file and kept until the
// process ends (a process-wide list owns them): the lists handed out share these objects.
class ExternalServer : public QObject
{
    Q_OBJECT

public:
    ExternalServer() = default;

    QString get_name() const { return m_name; }
    void set_name(const QString &name) { m_name = name; }
    QString get_address() const { return m_address; }
    void set_address(const QString &address) { m_address = address; }
    QString get_port() const { return m_port; }
    void set_port(const QString &port) { m_port = port; }

private:
    QString m_name;
    QString m_address;
    QString m_port;
};

// The encrypted "ztconfiguration.bin": a server list and the USB-only transmission option.
// Reads the file when made; sets the state object's USB-only flag when the file has a
// "ztconfiguration" array.
class ExternalConfiguration
{
public:
    ExternalConfiguration();

    // "external/ztconfiguration.bin", then the per-user folder, then the working folder; the
    // first entry that exists, or an empty QFileInfo.
    QFileInfo search_configuration_file();
    void get_configuration_array(const QString &path);

    // The records are shared, not copied.
    QList<ExternalServer *> server_list() const { return m_server_list; }

private:
    QList<ExternalServer *> m_server_list;
};

// The start URL that the first server of the configuration gives, when it has both an address
// and a port: "https://" + address + ":" + port + "/importation". Empty otherwise.
QString external_start_url(const QList<ExternalServer *> &servers);
