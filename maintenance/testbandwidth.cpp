/*
 * Downloads a test file from the device and turns its size, time and speed into one log entry.
 * run_test() starts a worker thread that does the blocking libcurl transfer, and the result
 * returns to the object's own thread through a queued call to finish(). m_busy spans the time from
 * start to finish(), so tests do not overlap. The stop flag is the one object both threads use
 * while a transfer runs.
 */
#include "maintenance/testbandwidth.h"

#include "core/curl_tls.h"
#include "core/debug_log.h"
#include "maintenance/analysetools.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>

namespace {

// Returning the full byte count tells libcurl that the data was consumed; a smaller value would
// end the transfer with a write error.
size_t discard_body(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// A non-zero return makes libcurl abort the transfer, so curl_easy_perform() returns with an error
// and the worker can end.
int stop_requested(void *stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(stop)->load() ? 1 : 0;
}

// The transfer itself, in the worker thread.
TestBandwidth::Result run_transfer(const QByteArray &address, const QByteArray &host,
                                   long connectMs, long transferMs, std::atomic<bool> *stop)
{
    TestBandwidth::Result result;
    CURL *easy = curl_easy_init();
    if (!easy) {
        result.error = QStringLiteral("curl init failed");
        return result;
    }
    // libcurl writes into this buffer during the transfer, so it has to stay in scope until the
    // handle is finished with.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_tls::restrict_protocols(easy);
    // Keeps libcurl from using signals for its time-outs, which are not usable from a worker
    // thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // Below the 30 s period, so a stalled device never stacks tests.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transferMs);
    // Progress reports are off by default; without this line the stop callback below would not be
    // called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stop_requested);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, stop);
    if (address.contains("https"))
        curl_tls::verify_https(easy, &host);
    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty, in which case the general text for the code is used.
        result.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
        std::fprintf(stderr, "Error while fetching '%s' : %s\n", address.constData(),
                     errorText[0] ? errorText : curl_easy_strerror(code));
    } else {
        curl_off_t size = 0;
        curl_off_t timeUs = 0;
        curl_off_t speed = 0;
        if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size) == CURLE_OK)
            result.sizeBytes = double(size);
        if (curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &timeUs) == CURLE_OK)
            result.timeUs = qint64(timeUs);
        if (curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
            result.speedBytesPerSecond = qint64(speed);
        result.ok = true;
    }
    curl_easy_cleanup(easy);
    return result;
}

} // namespace

TestBandwidth::TestBandwidth(AnalyseTools *owner) : m_owner(owner) {}

TestBandwidth::~TestBandwidth()
{
    // The flag has to be set before the join, otherwise the join would wait for the transfer to
    // end by itself or by its time-out.
    if (m_stop)
        m_stop->store(true);
    if (m_worker.joinable())
        m_worker.join();
    debug_log("[INFO] Test Bandwidth :: destroy ");
}

QString TestBandwidth::bandwidth_entry(const Result &result)
{
    const QString data = result.sizeBytes > 0
                             ? QString::number(qint64(result.sizeBytes)) + QStringLiteral(" bytes")
                             : QString();
    // The fraction is padded to six digits: 2050000 µs gives 2 and 50000, written as "2.050000
    // sec". Without the padding it would read 2.50000.
    const QString time = result.timeUs > 0
                             ? QStringLiteral("%1.%2 sec")
                                   .arg(result.timeUs / 1000000)
                                   .arg(result.timeUs % 1000000, 6, 10, QLatin1Char('0'))
                             : QString();
    // Whole units only: 262144 bytes per second gives 256, and 1500 gives 1. As with the other
    // figures, zero leaves the field empty.
    const QString speed = result.speedBytesPerSecond > 0
                              ? QString::number(result.speedBytesPerSecond / 1024)
                                    + QStringLiteral(" kbyte/sec.")
                              : QString();
    return QStringLiteral("[INFO] Bandwidth Usage [ DATA %1 / TIME %2 / SPEED %3 ]")
        .arg(data, time, speed);
}

void TestBandwidth::run_test()
{
    if (m_url.isEmpty() || m_busy)
        return;
    const QByteArray address = (m_url + QStringLiteral("/lib/256k.bytes")).toUtf8();
    m_busy = true;
    // Assigning to a std::thread that is still joinable ends the program, so even a worker that
    // has finished must be joined first.
    if (m_worker.joinable())
        m_worker.join(); // the last worker has already posted its result
    // Each test gets a new flag, and the worker holds its own reference to it.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    const QByteArray host = QUrl(m_url).host(QUrl::FullyEncoded).toLatin1();
    std::shared_ptr<std::atomic<bool>> stop = m_stop;
    // The limits are copied here so that the worker does not read members that the owning thread
    // may change.
    const long connectMs = m_connect_timeout_ms;
    const long transferMs = m_transfer_timeout_ms;
    m_worker = std::thread([this, address, host, connectMs, transferMs, stop] {
        const Result result = run_transfer(address, host, connectMs, transferMs, stop.get());
        // The destructor joins this thread before the object goes, so `this` is alive here; the
        // queued call is dropped if the object is deleted before it runs.
        if (!stop->load())
            QMetaObject::invokeMethod(this, [this, result] { finish(result); },
                                      Qt::QueuedConnection);
    });
}

void TestBandwidth::finish(const Result &result)
{
    // A failed transfer writes no entry, but still clears the busy mark and reports its end.
    if (result.ok && m_owner)
        m_owner->write_log(bandwidth_entry(result));
    // Cleared before the signal, so that a directly connected slot can start the next test.
    m_busy = false;
    emit testFinished(result.ok);
}
