/*
 * Keeps one log file for a device: system facts first, then what the helpers measure on the ticks
 * of two repeating timers. start() has to come before anything else, because it sets m_log_path
 * and write_log() drops every line while that path is empty. Each timer is created on the first
 * request for it and lives until the destructor, which removes the helpers as well.
 */
#include "maintenance/analysetools.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "maintenance/processusage.h"
#include "maintenance/testbandwidth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>

namespace {

constexpr qint64 kMaxLogBytes = 15000000;
constexpr int kProcessPeriodMs = 2000;
constexpr int kBandwidthPeriodMs = 30000;

} // namespace

AnalyseTools::AnalyseTools()
    : m_process_usage(new ProcessUsage(this)), m_test_bandwidth(new TestBandwidth(this))
{
}

AnalyseTools::~AnalyseTools()
{
    // Both helpers are children of this object, but they are deleted here by hand while the
    // members are still intact. The pointers are then nulled, which is what the timer slots test
    // before they use them.
    delete m_process_usage;
    m_process_usage = nullptr;
    if (m_process_timer) {
        m_process_timer->stop();
        // The timers were created without a parent, so nothing else would free them.
        m_process_timer->deleteLater();
    }
    // Stops a running transfer and waits for its worker.
    delete m_test_bandwidth;
    m_test_bandwidth = nullptr;
    if (m_bandwidth_timer) {
        m_bandwidth_timer->stop();
        m_bandwidth_timer->deleteLater();
    }
    write_log(QStringLiteral("[INFO] Analyse tools :: stop"));
}

QString AnalyseTools::log_path_for(const QString &name)
{
    // With the dots removed, "unit.local" gives "unitlocal.log".
    QString file = name;
    file.remove(QLatin1Char('.'));
    const Http_singleton *state = Http_singleton::instance();
    // Kiosk mode with a null user path falls through to the hidden application folder under the
    // home directory.
    if (state->is_kiosk() && !state->get_user_path().isNull())
        return state->get_user_path() + QLatin1Char('/') + file + QStringLiteral(".log");
    return QDir::homePath() + QStringLiteral("/.") + state->get_app_name() + QLatin1Char('/') + file
           + QStringLiteral(".log");
}

QString AnalyseTools::start(const QString &name)
{
    m_log_path = log_path_for(name);
    write_log(QStringLiteral("[INFO] Analyse tools :: START "));
    write_log(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    write_log(QStringLiteral("[INFO] Analyse tools :: product        ") + QSysInfo::prettyProductName());
    write_log(QStringLiteral("[INFO] Analyse tools :: arch           ")
              + QSysInfo::currentCpuArchitecture());
    write_log(QStringLiteral("[INFO] Analyse tools :: kernel         ") + QSysInfo::kernelType());
    write_log(QStringLiteral("[INFO] Analyse tools :: kernel version ") + QSysInfo::kernelVersion());
    write_log(QStringLiteral("[INFO] Analyse tools :: abi            ") + QSysInfo::buildAbi());
    write_log(QStringLiteral("[INFO] Analyse tools :: INFORMATIONS"));
    return m_log_path;
}

void AnalyseTools::set_bandwidth_url(const QString &url)
{
    m_test_bandwidth->set_url(url);
    write_log(QStringLiteral("[INFO] Analyse tools :: BANDWITH TEST ON URL ") + url);
}

void AnalyseTools::start_bandwidth_timer()
{
    // A repeated call leaves the running timer alone, so its phase is not restarted. The first
    // test comes one full period after the first call, not at once.
    if (m_bandwidth_timer)
        return;
    m_bandwidth_timer = new QTimer();
    connect(m_bandwidth_timer, &QTimer::timeout, this, &AnalyseTools::bandwidth_timer_finished);
    m_bandwidth_timer->start(kBandwidthPeriodMs);
}

void AnalyseTools::start_process_timer()
{
    if (m_process_timer)
        return;
    m_process_timer = new QTimer();
    connect(m_process_timer, &QTimer::timeout, this, &AnalyseTools::process_timer_finished);
    m_process_timer->start(kProcessPeriodMs);
}

void AnalyseTools::process_timer_finished()
{
    if (m_process_usage)
        m_process_usage->log_usage();
}

void AnalyseTools::bandwidth_timer_finished()
{
    if (m_test_bandwidth)
        m_test_bandwidth->run_test();
}

void AnalyseTools::write_log(const QString &text)
{
    if (m_log_path.isEmpty())
        return;
    // The text is inserted by its own arg() call, after which no further substitution runs, so
    // percent escapes in a logged URL such as "%20" stay as they are.
    const QString line =
        QStringLiteral("[%1] ").arg(QDateTime::currentDateTime().toString(
            QStringLiteral("dd/MM/yyyy hh:mm:ss.zzz")))
        + QStringLiteral("{ analyse } %1").arg(text);
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "Debug: %s\n", bytes.constData());
    QFile file(m_log_path);
    // Append creates a missing file but not a missing folder. On failure the line has still
    // reached stderr.
    if (!file.open(QIODevice::Append)) {
        debug_log(QStringLiteral("[WARN] Analyse tools :: failed to create output file :: ")
                  + file.fileName());
        return;
    }
    file.write(bytes + '\n');
    file.flush();
    // The size is checked after the write, so the line that takes the file past 15000000 bytes is
    // discarded with all the older ones, and the next line starts an empty file.
    if (file.size() > kMaxLogBytes)
        file.resize(0);
}
