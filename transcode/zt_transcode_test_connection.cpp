/*
 * Checks a recorder with two HTTPS posts in a row: the device key goes to ztapictrl, and only when
 * that request succeeds does the transmission code go to ztrecimport. The answer to each post
 * arrives in a slot, which either starts the next step or closes the test through end_ok or
 * end_error. The VPN hint read from the first answer travels in is_vpn_exception to the second
 * request and on to test_ok. The flag ended is shared by both closing methods, the slots and the
 * destructor, so an answer that comes after the end is dropped and no second signal goes out.
 */
#include "transcode/zt_transcode_test_connection.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/masking.h"
#include "core/networkaccessmanager.h"
#include "transcode/zt_transcode_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>

namespace {

// One value for the whole process, read anew as each request is built, so a change also reaches
// the second request of a test already running. It is atomic because tests may live in different
// threads.
std::atomic<int> g_transfer_timeout_ms{ZT_Transcode_test_connection::kTransferTimeoutMs};

// Longest recorder answer written to the log.
constexpr int kLoggedAnswerChars = 2000;

// Broken JSON, an empty answer and a JSON array all give an empty object, so callers only have to
// deal with missing fields.
QJsonObject answer_object(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    return document.isObject() ? document.object() : QJsonObject();
}

QString string_value(const QJsonObject &object, const char *key)
{
    // A missing key, a null and a number all come back as an empty string; callers treat absent
    // and empty alike.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Form encoding of one value: everything but letters, digits and "-._~" is percent-encoded, so a
// value can never add a field.
QByteArray form_value(const QString &value)
{
    // For example "a&b=c" becomes "a%26b%3Dc" and stays one value.
    return QUrl::toPercentEncoding(value);
}

} // namespace

void ZT_Transcode_test_connection::set_transfer_timeout_ms(int ms)
{
    // Zero or less restores the default of 30000 ms. Passing 0 on to QNetworkRequest would switch
    // the timeout off, and a silent recorder could then hold the test open without end.
    g_transfer_timeout_ms.store(ms > 0 ? ms : kTransferTimeoutMs);
}

int ZT_Transcode_test_connection::transfer_timeout_ms()
{
    return g_transfer_timeout_ms.load();
}

ZT_Transcode_test_connection::ZT_Transcode_test_connection(const QString &server,
                                                           const QString &port, const QString &code)
    : server(server), port(port), transmission_code(code)
{
    init_error_codes();
}

ZT_Transcode_test_connection::~ZT_Transcode_test_connection()
{
    // Our signals must not follow from a reply we leave behind.
    ended = true;
    // The managers are cut off before the abort below, because abort() makes a running reply
    // finish at once and get_response would then run on an object being destroyed. The managers
    // themselves are children and go with the QObject base.
    for (NetworkAccessManager *manager : findChildren<NetworkAccessManager *>())
        manager->disconnect(this);
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
}

void ZT_Transcode_test_connection::init_error_codes()
{
    const QList<QPair<const char *, const char *>> table = {
        {"ERR_SERVER_MAINTENANCE", "Serveur en mode maintenance"},
        {"ERR_APP_AUTH_FAILED", "Application non reconnue"},
        {"ERR_UNSECURE_CONNECTION", "Connexion non sécurisée (HTTPS obligatoire)"},
        {"ERR_NO_VIDEO_STORAGE", "Aucun volume de stockage configuré"},
        {"ERR_BAD_CGI_PARAMS", "Erreur d'envoi des paramètres de transmission"},
        {"ERR_AUTH_FAILED", "Erreur d'authentification, clé de transmission malformée"},
        {"ERR_UNKNOWN_FORMAT", "Format d'importation non reconnu"},
        {"ERR_FRAME_CORRUPTED", "Données transmises corrompues"},
        {"ERR_SYSTEM_FAILURE_DB", "Erreur système base de données"},
        {"ERR_FORBIDDEN_TRANSMIT_TERMINAL", "Application de transmission non autorisée"},
        {"ERR_DISABLED_TRANSMIT_TERMINAL", "Transmission de données désactivée"},
        {"ERR_UNKNOWN_TRANSMIT_CODE", "Erreur d'authentification, clé de transmission inconnue"},
        {"ERR_INVALID_TRANSMISSION_TIME_FUTUR",
         "Erreur de temps : date/heure d'importation trop récente"},
        {"ERR_INVALID_TIME_STORAGE",
         "Erreur de temps : date/heure d'importation hors quota de stockage du serveur"},
        {"ERR_INVALID_TRANSMISSION_TIME_PAST",
         "Erreur de temps : date/heure d'importation trop ancienne"},
        {"ERR_DATA_UPLOAD_FAILED", "Erreur d'importation des données"},
        {"ERR_FILE_IMPORT_FAILED", "Erreur d'importation des données dans le stockage du serveur"},
        {"ERR_NO_CAMERA_ASSOCIATED_ALARM",
         "Erreur d'importation des données, aucune caméra associée pour l'alarme"},
        {"ERR_INVALID_TIME_FUTUR",
         "Erreur de temps : date/heure d'importation située dans le futur"},
        {"ERR_INVALID_TIME_CAMERA",
         "Erreur de temps : date/heure d'importation antérieure aux paramètres de la caméra"},
        {"ERR_INVALID_STARTTIME_CAMERA",
         "Date/Heure d'importation située avant la période autorisée"},
        {"ERR_INVALID_ENDTIME_CAMERA",
         "Date/Heure d'importation située après la période autorisée"},
    };
    // tr() runs while the object is built, so a language change later does not reach the messages
    // of an existing test.
    for (const auto &[code, text] : table)
        error_codes.insert(QString::fromLatin1(code), tr(text));
}

QString ZT_Transcode_test_connection::message_for_code(const QString &code) const
{
    if (code.isEmpty())
        return QStringLiteral("ERREUR DE TRANSMISSION");
    const auto found = error_codes.constFind(code);
    // The lookup is exact and case-sensitive. "ERR_AUTH_FAILED" gives "Erreur d'authentification,
    // clé de transmission malformée (ERR_AUTH_FAILED)", while a code not in the table is shown
    // bare.
    if (found == error_codes.constEnd())
        return code;
    return found.value() + QStringLiteral(" (") + code + QLatin1Char(')');
}

void ZT_Transcode_test_connection::start_test()
{
    // With an empty start time, check_key leaves the starttime field out of its body.
    start_time.clear();
    is_vpn_exception = false;
    api_check();
}

void ZT_Transcode_test_connection::start_test(const QString &start, const QString &file)
{
    // The start time is sent with the checkkey request; the file name is never sent and only comes
    // back through test_error, so the receiver knows which file failed.
    start_time = start;
    file_name = file;
    api_check();
}

void ZT_Transcode_test_connection::api_check()
{
    const QString url_text = QStringLiteral("https://") + server + QLatin1Char(':') + port +
                             QStringLiteral("/cgi-bin/ztapictrl");
    debug_log(QStringLiteral("[INFO] Transcode Test connect :: api_check :: url_str ") +
              mask_transmission_text(url_text));
    const QByteArray body = QByteArrayLiteral("key=") + buildsettings::device_api_key() +
                            QByteArrayLiteral("&ztctrl=apicheck");

    QNetworkRequest request{QUrl(url_text)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(transfer_timeout_ms());
    debug_log(QStringLiteral("[INFO] Transcode Test connect :: api_check :: request ") +
              mask_transmission_text(url_text));

    auto *manager = new NetworkAccessManager(this);
    // Connected on the manager, not on the reply: get_response relies on sender() being the
    // manager in order to release it.
    connect(manager, &QNetworkAccessManager::finished, this,
            &ZT_Transcode_test_connection::get_response);
    QNetworkReply *sent = manager->post(request, body);
    // Should the answer be delivered while post is still running, check_key has already stored the
    // second reply here, and it must not be overwritten by the finished first one.
    if (!reply)
        reply = sent;
}

void ZT_Transcode_test_connection::get_response(QNetworkReply *answered)
{
    if (!answered)
        return;
    // Deletion is deferred because this slot runs inside a signal of these objects; the answer can
    // still be read below.
    answered->deleteLater();
    if (answered == reply)
        reply = nullptr;
    if (QObject *manager = sender())
        manager->deleteLater();
    if (ended)
        return;

    // An aborted reply may already be closed, and reading a closed device yields nothing but a
    // warning.
    const QByteArray answer = answered->isOpen() ? answered->readAll() : QByteArray();
    debug_log(
        QStringLiteral("[INFO] Transcode Test Connect :: get response :: ") +
        mask_transmission_text(mask_secrets(QString::fromUtf8(answer.left(kLoggedAnswerChars)))));
    const QJsonObject object = answer_object(answer);
    const QString orvane_err = string_value(object, "orvane_err");
    if (!orvane_err.isEmpty()) {
        // Any refusal of the device API ends the test; the recorder gave no other answer.
        end_error(QStringLiteral("ERREUR DE TRANSMISSION"));
        return;
    }
    const QString connection_type = string_value(object, "connection_type");
    debug_log(
        QStringLiteral("[INFO] Transcode Test Connect :: get_response JSON connection_type ") +
        connection_type);
    // Only the presence of text counts, not what it says: a filled "vpn_domain" alone gives true,
    // an empty "connection_type" alone gives false.
    is_vpn_exception = !connection_type.isEmpty() || !string_value(object, "vpn_domain").isEmpty();

    // Timeouts and HTTP error statuses land in the else branch. The body need not be JSON: an
    // empty answer without a network error still leads on to check_key.
    if (answered->error() == QNetworkReply::NoError)
        check_key(is_vpn_exception);
    else
        end_error(QStringLiteral("ERREUR DE TRANSMISSION"));
}

void ZT_Transcode_test_connection::check_key(bool vpn_exception)
{
    const QString url_text = QStringLiteral("https://") + server + QLatin1Char(':') + port +
                             QStringLiteral("/cgi-bin/ztrecimport");
    QByteArray body = QByteArrayLiteral("key=") + form_value(transmission_code) +
                      QByteArrayLiteral("&action=checkkey");
    if (!start_time.isEmpty())
        body += QByteArrayLiteral("&starttime=") + form_value(start_time);

    QNetworkRequest request{QUrl(url_text)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(transfer_timeout_ms());
    debug_log(QStringLiteral("[INFO] Transcode Test connect :: check_key :: request ") +
              mask_transmission_text(url_text));
    // Built apart from the real body so that the transmission code reaches the log only in masked
    // form.
    QString logged = QStringLiteral("key=") + mask_transmission_code(transmission_code) +
                     QStringLiteral("&action=checkkey");
    if (!start_time.isEmpty())
        logged += QStringLiteral("&starttime=") + start_time;
    debug_log(QStringLiteral("[INFO] Transcode Test connect :: check_key :: params  ") + logged);

    auto *manager = new NetworkAccessManager(this);
    // Set before post, so the flag is in place when the manager creates the request.
    manager->is_vpn_exception = vpn_exception;
    is_vpn_exception = vpn_exception;
    reply = manager->post(request, body);
    // Connected on the reply this time, since request_finished takes the reply from sender().
    connect(reply, &QNetworkReply::finished, this, &ZT_Transcode_test_connection::request_finished);
}

void ZT_Transcode_test_connection::request_finished()
{
    auto *answered = qobject_cast<QNetworkReply *>(sender());
    if (!answered)
        return;
    answered->deleteLater();
    answered->manager()->deleteLater();
    if (answered == reply)
        reply = nullptr;
    if (ended)
        return;

    // The network error is not looked at separately: a failed request without a usable JSON body
    // gives an empty code, and message_for_code turns that into "ERREUR DE TRANSMISSION".
    const QJsonObject object =
        answer_object(answered->isOpen() ? answered->readAll() : QByteArray());
    const QString code = string_value(object, "ZTRETURN_CODE");
    debug_log(QStringLiteral("[INFO] Transcode Test connect :: slot_finished :: JSON ") + code);
    // A case-sensitive search, not a comparison, so "OK" anywhere in the code passes. A new error
    // code must therefore not contain these two letters; none in the table does.
    if (code.contains(QLatin1String("OK")))
        end_ok();
    else
        end_error(message_for_code(code));
}

void ZT_Transcode_test_connection::end_ok()
{
    if (ended)
        return;
    // Set before the signal, so a slot that leads back into this object finds the test already
    // closed.
    ended = true;
    emit test_ok(is_vpn_exception);
}

void ZT_Transcode_test_connection::end_error(const QString &message)
{
    if (ended)
        return;
    ended = true;
    emit test_error(message, file_name);
}
