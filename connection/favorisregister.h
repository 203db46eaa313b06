#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QNetworkAccessManager;
class QNetworkReply;

// Stores the device of an open page as a favourite: asks the device API for its system version
// and a user key when the session knows no key, proposes a name, then writes the favourite. Also
// writes the favourite typed in the manual dialog. Made with new and no parent; it deletes itself
// once its registration has ended. GUI thread only.
class FavorisRegister : public QObject
{
    Q_OBJECT

public:
    // Each request of a registration ends after this long without its answer.
    static constexpr int kTransferTimeoutMs = 15000;

    FavorisRegister() = default;
    // Session: the page session knows an automatic login key and a user login.
    FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                    QString vpn_domain, QString session_auto_key, QString server_hostname,
                    QString user_login);
    // Credentials: the page's login and password (Base64), or two empty texts.
    FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                    QString vpn_domain, QString user_login, QString user_password64);

    void get_favorite_informations();
    void ask_favorite_name(const QString &login, const QString &password);
    // Stores name / url as typed / login with the connection URL url (given "https://" when it
    // names no scheme) + params; emits reload_favoris. Returns true.
    bool save_manual_favorite(const QString &name, const QString &login, const QString &url,
                              const QString &params);

    QString base_url() const { return m_baseUrl; }
    QString favourite_url() const { return m_favouriteUrl; }

    // scheme "://" host, then ":" port unless the host already ends with it.
    static QString make_base_url(const QString &scheme, const QString &host, const QString &port);
    // Tests only: another transfer time-out for the requests made from now on (0: the usual one).
    static void set_transfer_timeout_ms(int timeout_ms);
    // Called with the name prompt just before it runs (lets a test answer it).
    static void set_dialog_observer(std::function<void(QDialog *)> observer);

public slots:
    void register_favorite(bool retry);
    void set_favorite(QString name);

signals:
    void reload_favoris();

private slots:
    void get_favorite_informations_response();
    void get_favorite_response();

private:
    // log_separator: " :: " or " + ", as each request's log lines have it.
    QNetworkReply *post(const QString &control, const QString &log_separator);
    // A reply that brought no answer (refused, timed out, TLS) ends the registration, logged.
    bool ended_without_answer(QNetworkReply *reply);
    static QString read_text(QNetworkReply *reply);
    void set_host_text();
    void show_name_prompt(const QString &proposed);
    void finish();

    QString m_baseUrl;
    QString m_sessionId;
    QString m_credentialsLogin;
    QString m_credentialsPassword;
    QString m_vpnDomain;
    QString m_sessionAutoKey;
    QString m_serverHostname;
    QString m_hostText;
    QString m_sessionLogin;
    QString m_favouriteUrl;
    QNetworkAccessManager *m_manager = nullptr; // child of the register
    QPointer<QNetworkReply> m_reply;
    bool m_retried = false; // the user key request was repeated once after "404 - Not Found"
};
