#pragma once

#include "ptz/nativeptzinterface.h"
#include "ptz/pendingptzrequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

class DomParser;
class Onvif_ptz;

// PTZ driver for ONVIF cameras: SOAP 1.2 over the base's worker, every request but the first
// signed with a WS-Security password digest. It probes the camera once after construction and
// sends moves only once ready; a move asked for earlier is held back, the latest one kept.
class Onvif : public NativePTZInterface
{
    Q_OBJECT
public:
    Onvif(const QString &proto, const QString &ip, const QString &port, const QString &user,
          const QString &password, const QString &speed_ratio, const QString &zoomspeed_ratio,
          const QString &channel, bool probe_at_start, bool verbose);
    ~Onvif() override;

    // Probe step: 1 to 7 while probing, 8 ready, 9 failed.
    int probeState() const { return probe_state; }
    bool isReady() const { return ready; }

    // The Created text that follows the device clock: device_time plus the local time elapsed
    // since it was stored; empty when device_time does not read.
    static QString deviceTimeStamp(const QString &device_time, const QDateTime &device_time_local);
    static QByteArray soapEnvelope(const QByteArray &header, const QString &body);
    static QByteArray wsSecurityHeader(const QString &user, const QString &password,
                                       const QString &created);

    // A reported service address with the configured scheme, host and port; empty when it
    // does not parse, so that nothing goes to a host the operator did not give.
    QString normalizeServiceUrl(const QString &address) const;
    static QString serviceUrlFromPath(const QString &proto, const QString &ip, const QString &port,
                                      const QString &path);

public slots:
    int do_PTZ(QString command, bool mode_flag, float x, float y, float z, int width, int height,
               int channel, int extra1, int extra2) override;
    QString capabilities() override;

private slots:
    void stop_false_clic();

private:
    bool maySend() const;
    void flushPendingRequest();

    // Request builders: true when a job was posted.
    bool get_onvif_action(const QString &service_address, const QString &command);
    bool onvif_action(const QString &command, const QString &argument);
    bool PTZ_action(const QString &command, const QString &profile_token, const QString &x,
                    const QString &y, const QString &z);
    void startProbe();
    void post(const QString &url, const QString &body, const QString &action,
              const QString &job_command, const char *url_log_prefix);

    void handle_response(int status, QString command, QString response);
    void finish_unread_ptz_reply();
    void handle_probe_reply(const QString &name, const QString &response);
    void fail_probe(int code, const QString &command, const QString &text);
    void become_ready();

    int selectMediaVersion() const;
    bool hasMedia1Service() const;
    bool hasPtzService() const;
    QString mediaServiceNamespace() const;
    QString mediaServiceName() const;
    QString ptzServiceAddress() const;
    QString ptzServiceUrl() const;
    QString deviceServiceUrl() const;
    bool serviceLocationDiffers(const QUrl &url) const;
    QString probeCommandText(const QString &action) const;
    bool requestProfiles();
    bool requestVideoSourcesIfNeeded();
    void parseAndStoreVideoSourceToken(const QString &response);
    bool hasVideoSourceToken() const;

    QString device_time;
    QHash<QString, QString> services;
    Onvif_ptz *ptz_config = nullptr; // borrowed from parser
    DomParser *parser = nullptr;     // owned
    bool false_clic_pending = false;
    QDateTime device_time_local;
    int probe_state = 1;
    bool probing = true;
    bool probe_at_start = false;
    bool probe_reply_ok = false;
    bool ready = false;
    bool user_request_sent = false;
    std::optional<PendingPtzRequest> pending_request;
    QString video_source_token;
    int media_version = 0;
};
