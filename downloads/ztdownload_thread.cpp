/*
 * Fetches one URL into a file on its own thread with libcurl. The transfer loop runs in the
 * worker, and libcurl calls back on that same thread: header lines supply the content type and
 * digest, then each piece of the body is either refused by its type or written to the file. Other
 * threads only raise an atomic stop flag, which the progress callback turns into an aborted
 * transfer. Once the curl handles are gone, the closing checks use the flags and the refusal
 * reason left by the callbacks to remove the file, report a failure or announce success.
 */
#include "downloads/ztdownload_thread.h"

#include "core/curl_tls.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

void global_curl_init()
{
    // libcurl's global set-up has to precede the first handle, and objects of this class may be
    // constructed on several threads, so it runs exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int verbose_to_log(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    // libcurl also passes the body and the raw TLS data here; only its own messages and the
    // headers are logged, after masking. The data has no terminating zero, hence the explicit
    // size.
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_OUT || type == CURLINFO_HEADER_IN)
        debug_log(QStringLiteral("[DEBUG] ZTDownload thread :: curl :: ") +
                  mask_secrets(QString::fromUtf8(data, static_cast<int>(size)).trimmed()));
    return 0;
}

const QString kErrorText = QStringLiteral("Erreur de téléchargement - %1");

} // namespace

ZTDownload_thread::ZTDownload_thread(QFile *output_file, const QString &local_path,
                                     const QString &url)
    : QThread(nullptr), m_output(output_file), m_local_path(local_path), m_url(url)
{
    global_curl_init();
}

ZTDownload_thread::~ZTDownload_thread()
{
    // The worker uses this object through the callbacks, so it must have ended before the members
    // go. The caller is blocked until the transfer notices the flag.
    if (isRunning()) {
        m_stop.store(true);
        wait();
    }
}

void ZTDownload_thread::set_stop()
{
    // Returns at once; the transfer ends when the progress callback next runs, and end_checks then
    // removes the file.
    m_stop.store(true);
}

void ZTDownload_thread::run()
{
    get_data(m_url);
}

// Used by read_stream and end_checks when the download gives itself up: besides ending the
// transfer, it tells the listeners through a signal.
void ZTDownload_thread::stop_row()
{
    m_stop.store(true);
    emit row_stop_requested();
}

size_t ZTDownload_thread::write_callback(char *data, size_t size, size_t count, void *self)
{
    static_cast<ZTDownload_thread *>(self)->read_stream(data, size * count);
    // The full size is returned even when read_stream dropped the data or failed to write it. A
    // smaller count would make libcurl fail the transfer with its own write error; here the stop
    // flag ends it instead.
    return size * count;
}

// Called once for each header line. The content type is kept as the whole line, name and line end
// included, which is why read_stream searches it with contains.
size_t ZTDownload_thread::header_callback(char *data, size_t size, size_t count, void *self)
{
    auto *thread = static_cast<ZTDownload_thread *>(self);
    const size_t length = size * count;
    thread->m_headers.append(data, static_cast<qsizetype>(length));
    const QString line = QString::fromUtf8(data, static_cast<qsizetype>(length));
    if (line.contains(QLatin1String("Content-Type:")))
        thread->m_content_type = line;
    if (line.contains(QLatin1String("Content-Digest:"))) {
        QString digest = line;
        // Only the prefix goes: "Content-Digest: sha-256=:abc=:" leaves ":abc=:" followed by the
        // line end, and that is the form passed on with download_finished.
        digest.remove(QStringLiteral("Content-Digest: sha-256="));
        thread->m_digest = digest;
    }
    return length;
}

int ZTDownload_thread::progress_callback(void *self, long long dltotal, long long dlnow, long long,
                                         long long)
{
    auto *thread = static_cast<ZTDownload_thread *>(self);
    if (thread->m_stop.load()) {
        debug_log(QStringLiteral("[INFO] ZTDownload thread :: progress_callback :: stop thread "
                                 "detected"));
        // A non-zero result makes libcurl abort. get_data then sees a failed transfer, so a
        // requested stop also emits download_error.
        return 1;
    }
    // Reported when it moved, at most every few tens of milliseconds (and at the end): the
    // callback runs far more often than any bar can show.
    const qint64 now = thread->m_progress_clock.elapsed();
    // Comparing with the last reported figure keeps a stalled or completed transfer from repeating
    // it, since the second test alone would pass again and again.
    if (dlnow != thread->m_last_reported &&
        (dlnow == dltotal || now - thread->m_last_report_ms >= kProgressIntervalMs)) {
        thread->m_last_reported = dlnow;
        thread->m_last_report_ms = now;
        emit thread->downloadProgress(dlnow, dltotal);
    }
    return 0;
}

void ZTDownload_thread::get_data(const QString &url)
{
    debug_log(QStringLiteral("[INFO] ZTDownload thread :: get data with libcurl :: ") +
              mask_secrets(url));
    m_headers.clear();
    m_running = 1;
    const QByteArray url_bytes = url.toUtf8();
    // Handed to verify_https by address; as a local of this function it lives until after the
    // handle is cleaned up.
    const QByteArray host = QUrl(url).host().toLatin1();
    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    // One of the two may exist, so each is freed on its own. This way out skips end_checks and
    // leaves the output file untouched.
    if (!easy || !multi) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        m_error = true;
        report_error(url, QStringLiteral("Out of memory"));
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url_bytes.constData());
    curl_tls::restrict_protocols(easy);
    // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (url.contains(QLatin1String("https://")))
        curl_tls::verify_https(easy, &host);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ZTDownload_thread::write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ZTDownload_thread::header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Progress reporting is off by default in libcurl; without this line the callback would not
    // run and m_stop would go unnoticed during a transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ZTDownload_thread::progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // There is no limit on the total time, so a large file may take as long as it needs. A dead
    // connection is caught by the next two options, which fail the transfer when it stays below
    // one byte per second for m_stall_timeout_s seconds.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_stall_timeout_s);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    m_progress_clock.start();
    const QString version = Http_singleton::instance()->get_app_version();
    const bool verbose =
        version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch"));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    // Without this function libcurl would write its verbose output to the standard error stream,
    // unmasked.
    if (verbose)
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, verbose_to_log);

    curl_multi_add_handle(multi, easy);
    debug_log(QStringLiteral("[INFO] ZTDownload thread :: get stream :: get data"));
    // Each turn lets libcurl do what it can without blocking, which is when the callbacks run,
    // then waits for socket activity for at most kPollMs. The limit lets a stop be noticed even
    // when no data arrives.
    while (m_running != 0) {
        CURLMcode code = curl_multi_perform(multi, &m_running);
        if (code == CURLM_OK && m_running != 0)
            code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollMs), nullptr);
        if (code != CURLM_OK) {
            debug_log(QStringLiteral("[INFO] ZTDownload thread :: get stream :: break after mc"));
            break;
        }
        int left = 0;
        // Read in the same turn as the perform call, so the result of a transfer that has just
        // brought m_running to 0 is seen before the loop ends.
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            const QString text = QString::fromUtf8(curl_easy_strerror(message->data.result));
            if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK) {
                debug_log(QStringLiteral("[INFO] ZTDownload thread :: get stream :: transfer "
                                         "completed :: ") +
                          text);
            } else if (message->msg == CURLMSG_DONE) {
                debug_log(QStringLiteral("[ERROR] ZTDownload thread :: get stream :: transfer not "
                                         "completed :: ") +
                          text);
                report_error(url, text);
                m_error = true;
                break;
            } else {
                debug_log(QStringLiteral("[WARN] ZTDownload thread :: get stream :: transfer not "
                                         "completed :: ") +
                          text);
            }
        }
    }
    debug_log(QStringLiteral("[INFO] ZTDownload thread :: get stream :: curl handle cleanup :: ") +
              QString::number(m_running));
    // The easy handle must leave the multi handle before either is cleaned up. No callback can run
    // after this, so end_checks has the output file to itself.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    end_checks(url);
}

void ZTDownload_thread::report_error(const QString &url, const QString &text)
{
    // Tells end_checks that the failure has been announced, so a refused reply whose transfer was
    // also aborted is not reported twice.
    m_error_sent = true;
    emit download_error(url, text);
}

void ZTDownload_thread::end_checks(const QString &url)
{
    // Refused content that libcurl received whole before the stop took effect is a failed
    // transfer all the same: the row retries it like any other.
    if (!m_refused_reason.isEmpty() && !m_error_sent)
        report_error(url, m_refused_reason);
    // Covers a requested stop, a failed transfer and a refused reply alike. The name is still
    // empty if the reply was refused before read_stream set it, and then there is nothing to
    // remove.
    if (m_stop.load() || m_error) {
        debug_log(QStringLiteral("[INFO] ZTDownload thread :: item finished :: file in error, "
                                 "delete it :: ") +
                  m_output->fileName());
        m_output->close();
        const bool removed = !m_output->fileName().isEmpty() && QFile::remove(m_output->fileName());
        debug_log(QStringLiteral("[INFO] ZTDownload thread :: item finished :: file in error, "
                                 "delete :: ") +
                  QString::number(removed ? 1 : 0));
    }
    // With a digest, the content is not examined here and the digest goes out with
    // download_finished. Without one, the first line is searched for "Error", which catches an
    // error text sent under an accepted content type.
    if (m_digest.isEmpty()) {
        if (m_output->isOpen() && m_output->isReadable()) {
            // Writing left the position at the end of the file. Reading back works because
            // read_stream opens it for both reading and writing.
            m_output->seek(0);
            const QByteArray line = m_output->readLine();
            if (line.trimmed().isEmpty()) {
                debug_log(QStringLiteral("[WARN] ZTDownload thread :: item finished :: line is "
                                         "empty"));
            } else if (line.contains("Error")) {
                debug_log(QStringLiteral("[INFO] ZTDownload thread :: item finished :: file in "
                                         "error, delete it"));
                m_error = true;
                m_output->close();
                QFile::remove(m_output->fileName());
                stop_row();
                emit info_shown(kErrorText.arg(QStringLiteral("Fichier vide")));
                emit open_folder_withdrawn();
                report_error(url, QStringLiteral("Fichier vide"));
            }
        } else {
            // Reached when the file was closed just above, and also when the reply had no body,
            // since the file is opened only by the first accepted chunk.
            debug_log(QStringLiteral("[WARN] ZTDownload thread :: item finished :: output not "
                                     "open"));
            m_error = true;
            stop_row();
            emit info_shown(kErrorText.arg(QStringLiteral("Fichier non lisible")));
            emit open_folder_withdrawn();
        }
    }
    // After an ordinary success m_output is still open when this signal is emitted.
    if (!m_error)
        emit download_finished(m_digest);
}

void ZTDownload_thread::read_stream(const char *data, size_t length)
{
    // Data may still arrive between a stop or refusal and the abort; it is dropped here, so a
    // refusal is handled for one chunk only.
    if (m_stop.load() || !m_output)
        return;
    if (!data) {
        debug_log(QStringLiteral("[ERROR] ZTDownload thread :: get stream :: buffer curl is null"));
        return;
    }
    // A reply without a content type is accepted. "application/octet-stream" passes, while
    // "text/html" is refused.
    const bool refused = !m_content_type.isEmpty() &&
                         !m_content_type.contains(QLatin1String("force-download")) &&
                         !m_content_type.contains(QLatin1String("application"));
    if (refused) {
        debug_log(QStringLiteral("[WARN] ZTDownload thread :: read stream :: content type :: ") +
                  m_content_type.trimmed());
        const QByteArray chunk(data, static_cast<qsizetype>(length));
        if (m_content_type.contains(QLatin1String("html"))) {
            const QString first = QString::fromUtf8(chunk.left(chunk.indexOf('\n')));
            debug_log(QStringLiteral("[INFO] ZTDownload thread :: read stream :: contain HTML :: "
                                     "data :: ") +
                      first);
            const QString reason = first.contains(QLatin1String("500 Internal Server Error"))
                                       ? QStringLiteral("Server error 500")
                                       : QStringLiteral("IO FAILED");
            // Sets the flag directly instead of calling stop_row, so an HTML reply does not emit
            // row_stop_requested; the listeners learn of it through download_error.
            m_stop.store(true);
            m_refused_reason = reason;
            emit info_shown(kErrorText.arg(reason));
        } else if (m_content_type.contains(QLatin1String("json"))) {
            debug_log(QStringLiteral("[INFO] ZTDownload thread :: contain JSON  :: ") +
                      mask_secrets(QString::fromUtf8(chunk)));
            // Only this chunk is parsed. If the JSON text continues in a later one, parsing fails
            // and the code is empty.
            const QString code = QJsonDocument::fromJson(chunk)
                                     .object()
                                     .value(QStringLiteral("ZTRETURN_CODE"))
                                     .toString();
            debug_log(QStringLiteral("[INFO] ZTDownload thread :: ZTRETURN_CODE + ") + code);
            // The reason must not be empty, because end_checks takes an empty one to mean that
            // nothing was refused.
            m_refused_reason = code.isEmpty() ? QStringLiteral("ZTRETURN_CODE") : code;
            stop_row();
            emit info_shown(kErrorText.arg(code));
            emit try_again_offered();
        } else {
            m_refused_reason = QStringLiteral("Erreur de téléchargement");
            stop_row();
            emit info_shown(QStringLiteral("Erreur de téléchargement"));
        }
        m_error = true;
        emit statusChanged();
        return;
    }
    // Runs for the first accepted chunk only, as a QFile must not be renamed while open. With an
    // empty m_local_path, the name the file already has is used.
    if (!m_local_path.isEmpty() && !m_output->isOpen() && !m_opened) {
        debug_log(QStringLiteral("[INFO] ZTDownload thread :: read stream :: output set filename : ") +
                  m_local_path);
        m_output->setFileName(m_local_path);
        emit file_name_text(QFileInfo(m_local_path).fileName());
        emit statusChanged();
    }
    if (m_output->fileName().isEmpty())
        return;
    // Opening waits until a chunk has been accepted, so a refused reply neither creates the file
    // nor empties an existing one.
    if (!m_output->isOpen()) {
        // Truncated: a retried or resumed file never keeps the tail of an older, longer one.
        if (!m_output->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            debug_log(QStringLiteral("[ERROR] ZTDownload thread :: output ERROR opening"));
            emit info_text(QStringLiteral("Erreur à l'ouverture du fichier : %1")
                               .arg(m_output->errorString()));
            stop_row();
            emit statusChanged();
            return;
        }
        m_opened = true;
        emit statusChanged();
    }
    if (m_output->write(data, static_cast<qint64>(length)) == -1) {
        emit info_text(QStringLiteral("Erreur à l'enregistrement : %1").arg(m_output->errorString()));
        // The stop makes read_stream drop later chunks and end_checks delete the incomplete file.
        stop_row();
    }
}
