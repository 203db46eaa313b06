#pragma once

#include <QObject>
#include <QString>

class ConnectionTest;

// The driver of the server address form: runs the server check with its fallback path and one
// repetition after a failed handshake, and hands the outcome to the form. GUI thread only.
class Connect : public QObject
{
    Q_OBJECT

public:
    explicit Connect(QObject *parent = nullptr);
    ~Connect() override;

    Q_INVOKABLE void goConnect(QString serveur, QString port, bool isHttps);
    QString error_text() const { return m_errorText; }
    ConnectionTest *test() const { return m_test; }

    // The address as typed, without spaces and without a typed "http://" or "https://".
    static QString clean_address(QString address);

public slots:
    void checkConnect(QString url, bool isHttps);
    void checkZtapictrlConnect(QString server, QString url, bool isHttps);
    void post(QString server, QString url, bool is_vpn, QString vpn_domain, bool app_protection);
    void post(QString server, QString url, bool is_vpn);
    void errorsignal();
    void errorsignal(QString message);

signals:
    void server_connection(QString server, QString url, bool is_vpn);
    void server_connection(QString server, QString url, bool is_vpn, QString vpn_domain,
                           bool app_protection);
    void error();

private:
    void probe(const QString &url, bool isHttps);

    ConnectionTest *m_test; // owned
    QString m_server;
    QString m_port;
    bool m_isHttps = false;
    QString m_errorText;
    bool m_sslRepeated = false; // the first probe was repeated once after ssl_error
};
