#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;

// Asks a recorder, before anything is uploaded, whether its API answers ("apicheck") and whether
// it knows the transmission code ("checkkey"). Ends with exactly one of test_ok or test_error.
// One object per test; it lives and works in the thread that made it (its managers and replies
// are its children there); the creator releases it after its signal.
class ZT_Transcode_test_connection : public QObject
{
    Q_OBJECT

public:
    // A request that moves no byte for this long ends as a network error.
    static constexpr int kTransferTimeoutMs = 30000;
    // Tests only: a shorter limit for the objects made afterwards.
    static void set_transfer_timeout_ms(int ms);
    static int transfer_timeout_ms();

    ZT_Transcode_test_connection(const QString &server, const QString &port, const QString &code);
    ~ZT_Transcode_test_connection() override;

    void start_test();
    void start_test(const QString &start_time, const QString &file_name);

    // The operator's message for a "ZTRETURN_CODE": the table text with the code in
    // parentheses, the raw code when unknown, "ERREUR DE TRANSMISSION" when empty.
    QString message_for_code(const QString &code) const;

signals:
    void test_ok(bool is_vpn_exception);
    void test_error(QString message, QString file_name);

public slots:
    void get_response(QNetworkReply *reply);
    void request_finished();

private:
    void init_error_codes();
    void api_check();
    void check_key(bool is_vpn_exception);
    void end_ok();
    void end_error(const QString &message);

    QPointer<QNetworkReply> reply;
    QHash<QString, QString> error_codes;
    QString server;
    QString port;
    QString transmission_code;
    QString start_time;
    QString file_name;
    bool is_vpn_exception = false;
    bool ended = false;
};
