#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Onvif_ptz;

// Reads an ONVIF camera's SOAP replies with libxml2 (from memory, XPath on local names). It
// owns the current Onvif_ptz, replaced on every getProfiles; callers only borrow it.
class DomParser : public QObject
{
    Q_OBJECT
public:
    DomParser();
    ~DomParser() override;

    QHash<QString, QString> getServices(const QString &reply);
    QHash<QString, QString> getCapabilities(const QString &reply);
    QString getSystemDateAndTime(const QString &reply);
    Onvif_ptz *getProfiles(const QString &reply);
    QHash<QString, QString> getProfileSourceTokens() const;
    Onvif_ptz *getNodes(const QString &reply);
    Onvif_ptz *getPresets(const QString &reply);
    Onvif_ptz *getStatus(const QString &reply);

private:
    QHash<QString, QString> m_services;
    QHash<QString, QString> m_profile_sources;
    std::unique_ptr<Onvif_ptz> m_ptz;
};
