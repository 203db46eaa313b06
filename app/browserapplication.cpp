/*
 * Builds the application title, applies the command line and decides how each new main window is
 * filled, placed and shown. The constructor stores the parsed options in this object and in the
 * Http_singleton, so both are ready before the first window is made. Windows sit newest first in a
 * list of guarded pointers, and the window calls drop entries of destroyed windows before they
 * read or extend it. For a connection or kiosk window, the one-argument newMainWindow also probes
 * the start URL through a shared ConnectionTest, whose error signals lead back here for a repeat
 * or a second probe.
 */
#include "app/browserapplication.h"

#include "connection/connectiontest.h"
#include "core/commandline.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/settings.h"
#include "downloads/downloadmanager.h"
#include "shell/mainwindow.h"

#include <QScreen>
#include <QSysInfo>

namespace {

QString flag_text(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The title has to be composed first, because both the banner and the version line of
// parseArguments print m_title. arguments() already works here, since the QApplication base is
// fully constructed before this body runs.
BrowserApplication::BrowserApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    auto *state = Http_singleton::instance();
    m_title = state->get_product_name() + QLatin1Char(' ') + state->get_app_version();
    logStartBanner();
    parseArguments(arguments());
}

BrowserApplication::~BrowserApplication()
{
    // Goes before the application does: its network manager needs the application alive.
    delete m_connectionTest;
    // The manager is made without a parent, so no Qt object tree deletes it and it has to be
    // destroyed by hand. This body runs before the QApplication base is torn down, so the
    // manager's widgets still have an application while they go.
    DownloadManager::destroy_instance();
    DownloadManager::clear_download_settings();
}

DownloadManager *BrowserApplication::downloadManager()
{
    return DownloadManager::instance();
}

// The cast is unchecked and relies on main() creating a BrowserApplication as the process's
// application object. Before that object exists the result is null.
BrowserApplication *BrowserApplication::instance()
{
    return static_cast<BrowserApplication *>(QCoreApplication::instance());
}

void BrowserApplication::logStartBanner()
{
    debug_log(QStringLiteral("[INFO] Application :: START ") + m_title);
    debug_log("[INFO] Application :: INFORMATIONS");
    debug_log(QStringLiteral("[INFO] Application :: product        ") + QSysInfo::prettyProductName());
    debug_log(QStringLiteral("[INFO] Application :: arch           ")
              + QSysInfo::currentCpuArchitecture());
    debug_log(QStringLiteral("[INFO] Application :: kernel         ") + QSysInfo::kernelType());
    debug_log(QStringLiteral("[INFO] Application :: kernel version ") + QSysInfo::kernelVersion());
    debug_log(QStringLiteral("[INFO] Application :: abi            ") + QSysInfo::buildAbi());
    debug_log(QStringLiteral("[INFO] Application :: is standalone  ")
              + flag_text(Http_singleton::instance()->is_standalone()));
    debug_log("[INFO] Application :: INFORMATIONS");
}

// Options are optional values: one that was not given leaves the current setting alone, while an
// explicit false or zero is still applied. A second call therefore adds to the earlier result and
// does not reset it.
void BrowserApplication::parseArguments(const QStringList &arguments)
{
    const CommandLine line = parse_command_line(arguments);
    auto *state = Http_singleton::instance();
    // Log lines and effects come in argument order; the version line is the only one that
    // ignores the log level.
    for (int i = 0; i <= int(line.logLines.size()); ++i) {
        // versionLineIndex is the number of log lines that come before the version line, so the
        // loop runs one step past the last log line. With two log lines and an index of 2, steps 0
        // and 1 log them and step 2 prints only the title.
        if (line.printVersion && i == line.versionLineIndex)
            QMessageLogger().debug() << m_title;
        if (i < int(line.logLines.size()))
            debug_log(mask_secrets(line.logLines.at(i)));
    }
    if (line.fullScreen)
        m_fullScreen = *line.fullScreen;
    if (line.startUrl)
        m_startUrl = *line.startUrl;
    // The new level is set after the loop above, so the lines logged there were still filtered by
    // the level in force before this call.
    if (line.logLevel)
        state->set_log_level(*line.logLevel);
    if (line.kiosk)
        state->set_kiosk(*line.kiosk);
    if (line.gpuDecode)
        state->set_gpu_decode(*line.gpuDecode);
    if (line.camerasLimit)
        state->set_cameras_limit(*line.camerasLimit);
    if (line.minimumWidth)
        m_minimumWidth = *line.minimumWidth;
    if (line.minimumHeight)
        m_minimumHeight = *line.minimumHeight;
    if (line.userPath)
        state->set_user_path(*line.userPath);
    if (line.externalPath)
        state->set_external_path(*line.externalPath);
    if (line.autoUpdate)
        state->set_auto_update(*line.autoUpdate);
    if (line.standalone)
        state->set_standalone(*line.standalone);
}

// A QPointer turns null when its window is destroyed, but its entry stays in the list until this
// runs.
void BrowserApplication::removeClosedWindows()
{
    // Walking from the back keeps the unvisited indices valid after a removal. For a list of
    // window, null, null, the steps remove index 2, then index 1, and keep index 0.
    for (qsizetype i = m_mainWindows.size() - 1; i >= 0; --i) {
        if (m_mainWindows.at(i).isNull())
            m_mainWindows.removeAt(i);
    }
}

QList<MainWindow *> BrowserApplication::mainWindows()
{
    removeClosedWindows();
    QList<MainWindow *> windows;
    for (const QPointer<MainWindow> &window : std::as_const(m_mainWindows))
        windows.append(window.data());
    return windows;
}

// Prefers the active window and otherwise gives the newest one, which is at the front. With no
// window left it creates one, so merely asking can have that side effect; outside kiosk mode the
// created window is not shown here.
MainWindow *BrowserApplication::mainWindow()
{
    removeClosedWindows();
    if (m_mainWindows.isEmpty())
        newMainWindow(false);
    for (qsizetype i = 0; i < m_mainWindows.size(); ++i) {
        MainWindow *window = m_mainWindows.at(i).data();
        if (window && window->isActiveWindow()) {
            debug_log(QStringLiteral("[INFO] Application :: get window :: %1 is active").arg(i));
            return window;
        }
    }
    debug_log("[INFO] Application :: get window :: return default");
    return m_mainWindows.isEmpty() ? nullptr : m_mainWindows.constFirst().data();
}

// The source image is loaded on the first call and kept in m_applicationIcon. The caller gets a
// separate icon holding only the 16 by 16 rendering.
QIcon BrowserApplication::defaultIcon()
{
    if (m_applicationIcon.isNull())
        m_applicationIcon = QIcon(QStringLiteral(":/imgs/defaulticon2.png"));
    return QIcon(m_applicationIcon.pixmap(16, 16, QIcon::Normal, QIcon::Off));
}

// Places a window at its stored rectangle if a single screen can hold all of it, otherwise on the
// primary screen, and then shows it maximized or normal as stored.
void BrowserApplication::restoreGeometry(MainWindow *window)
{
    QRect saved;
    bool maximized = true;
    {
        // The inner block ends the Settings object before any window is shown.
        Settings settings;
        saved = settings.get_geometry();
        maximized = settings.is_maximized();
    }
    // A width and height of -1 mark a rectangle that was not stored. This is not the same as a
    // default QRect, whose width and height are 0. No geometry is set in this case.
    if (saved == QRect(0, 0, -1, -1)) {
        debug_log("[INFO] Application :: new window :: show maximized");
        window->showMaximized();
        return;
    }

    const QList<QScreen *> screens = QGuiApplication::screens();
    debug_log(QStringLiteral("[INFO] Application :: new window :: screen available %1")
                  .arg(screens.size()));
    bool contained = false;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect available = screens.at(i)->availableGeometry();
        debug_log(QStringLiteral("[INFO] Application :: new window :: screen %1 :: geometry "
                                 "%2x%3 - %4x%5")
                      .arg(i)
                      .arg(available.x())
                      .arg(available.y())
                      .arg(available.width())
                      .arg(available.height()));
        // contains() asks for the whole rectangle. On an area 1920 wide starting at x 0, a window
        // at x 100 with width 1900 would end at 2000, so it does not count; neither does one that
        // spans two screens. The loop goes on after a match so that the log lists all screens.
        if (available.contains(saved)) {
            debug_log(QStringLiteral(
                          "[INFO] Application :: new window :: screen %1 contain previous geometry")
                          .arg(i));
            contained = true;
        }
    }
    QRect geometry = saved;
    if (!contained) {
        debug_log("[INFO] Application :: new window :: set primary screen geometry for application");
        // Without a primary screen the stored rectangle stays in use.
        if (QScreen *primary = QGuiApplication::primaryScreen())
            geometry = primary->availableGeometry();
    }
    debug_log(QStringLiteral("[INFO] Application :: new window :: set geometry :: %1,%2 // %3x%4")
                  .arg(geometry.x())
                  .arg(geometry.y())
                  .arg(geometry.width())
                  .arg(geometry.height()));
    // Geometry comes before showing, so that a maximized window opens on the chosen screen and has
    // a normal size to return to.
    window->setGeometry(geometry);
    if (maximized) {
        debug_log("[INFO] Application :: new window :: show maximized");
        window->showMaximized();
    } else {
        debug_log("[INFO] Application :: new window :: show");
        window->show();
    }
}

// Three cases: a connection window, a plain extra window, and the kiosk window. The first and last
// are shown here; the plain one is only added to the list, so its caller can set it up and show it
// without flicker.
MainWindow *BrowserApplication::newMainWindow(bool _connectScreen)
{
    removeClosedWindows();
    debug_log(QStringLiteral("[INFO] Application :: new window :: ") + flag_text(_connectScreen));
    auto *state = Http_singleton::instance();

    if (_connectScreen) {
        auto *window = new MainWindow();
        m_lastWindow = window;
        // The test is made for the first such window only. Its success signals stay tied to that
        // window, and later windows reuse the same object.
        if (!m_connectionTest)
            createConnectionTest(window);
        window->setConnection(true);
        checkStartUrl();
        m_mainWindows.prepend(window);
        if (m_fullScreen) {
            debug_log("[INFO] Application :: new window :: show full screen");
            window->showFullScreen();
        } else {
            restoreGeometry(window);
        }
    } else if (!state->is_kiosk()) {
        debug_log("[INFO] Application :: new window :: add window");
        auto *window = new MainWindow();
        m_lastWindow = window;
        m_mainWindows.prepend(window);
    } else {
        debug_log("[INFO] Application :: new window :: kiosk mode");
        auto *window = new MainWindow();
        m_lastWindow = window;
        if (!m_connectionTest)
            createConnectionTest(window);
        checkStartUrl();
        m_mainWindows.prepend(window);
        // Both values start at -1, so a minimum size takes effect only when the command line gave
        // a positive width and a positive height.
        if (m_minimumWidth > 0 && m_minimumHeight > 0) {
            debug_log(QStringLiteral("[INFO] Application :: new window :: set minimum size %1x%2")
                          .arg(m_minimumWidth)
                          .arg(m_minimumHeight));
            window->setMinimumSize(m_minimumWidth, m_minimumHeight);
        }
        debug_log("[INFO] Application :: new window :: show fullscreen");
        window->showFullScreen();
    }
    return m_mainWindows.isEmpty() ? nullptr : m_mainWindows.constFirst().data();
}

// Takes the placement from the caller instead of the settings, and neither creates the connection
// test nor probes the start URL. With connectScreen false the window is listed but neither placed
// nor shown.
MainWindow *BrowserApplication::newMainWindow(bool connectScreen, bool autoConnectEnable, int x,
                                              int y, int width, int height, int maximized)
{
    removeClosedWindows();
    debug_log(QStringLiteral("[INFO] Application :: new window with size :: ")
              + flag_text(connectScreen));
    auto *window = new MainWindow();
    m_lastWindow = window;
    if (connectScreen) {
        window->setConnection(autoConnectEnable);
        m_mainWindows.prepend(window);
        // Full screen wins over the rectangle, which is then ignored together with the maximized
        // flag.
        if (m_fullScreen) {
            debug_log("[INFO] Application :: new window with size :: show full screen");
            window->showFullScreen();
        } else {
            window->setGeometry(x, y, width, height);
            if (maximized != 0) {
                debug_log("[INFO] Application :: new window with size :: show maximized");
                window->showMaximized();
            } else {
                debug_log("[INFO] Application :: new window with size :: show default");
                window->show();
            }
        }
    } else {
        m_mainWindows.prepend(window);
    }
    return m_mainWindows.isEmpty() ? nullptr : m_mainWindows.constFirst().data();
}

// Overwrites m_connectionTest, so callers first check that it is null. Both isConnected overloads
// go straight to the window, while errors come back to this object to start another probe.
void BrowserApplication::createConnectionTest(MainWindow *window)
{
    m_connectionTest = new ConnectionTest();
    connect(m_connectionTest, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
            &BrowserApplication::checkZtapictrlConnect);
    connect(m_connectionTest, &ConnectionTest::ssl_error, this,
            &BrowserApplication::startUrlSslError);
    connect(m_connectionTest, qOverload<QString, QString, bool>(&ConnectionTest::isConnected),
            window, qOverload<QString, QString, bool>(&MainWindow::connection));
    connect(m_connectionTest,
            qOverload<QString, QString, bool, QString, bool>(&ConnectionTest::isConnected), window,
            qOverload<QString, QString, bool, QString, bool>(&MainWindow::connection));
}

void BrowserApplication::checkStartUrl()
{
    if (m_startUrl.isEmpty() || !m_connectionTest)
        return;
    // The first probe runs without the built-in authority. The repeat in startUrlSslError calls
    // checkConnect directly, because coming through here would switch that authority off again.
    m_connectionTest->set_use_builtin_ca(false);
    checkConnect(m_startUrl, false);
}

void BrowserApplication::checkConnect(QString url_auto_connect, bool isHttps)
{
    if (!m_connectionTest)
        return;
    const QUrl url(url_auto_connect, QUrl::TolerantMode);
    // A port written in the URL wins; otherwise the scheme decides. An https URL without a port
    // gives a base ending in :443, and an http URL with port 8080 keeps 8080.
    const int port = url.port(url.scheme().contains(QLatin1String("https")) ? 443 : 80);
    const QString base = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyDecoded) +
                         QLatin1Char(':') + QString::number(port);
    debug_log(QStringLiteral("[INFO] Application :: check connect :: url :: ") + mask_secrets(base));
    // The base and the full URL are handed over before the probe starts, because urlExists itself
    // receives only the base and the path to test.
    m_connectionTest->set_urls(base, url_auto_connect);
    m_connectionTest->urlExists(base, QStringLiteral("/bin/ztservercheck.php"), 15000, isHttps);
}

void BrowserApplication::startUrlSslError(QString url, bool isHttps)
{
    // One repetition lets the built-in authority and the prompt act; a handshake that fails
    // again without a question would otherwise loop for ever.
    if (m_startUrlSslRepeated) {
        debug_log(QStringLiteral("[WARN] Application :: check connect :: secure connection failed "
                                 "again, start url not opened :: ") +
                  mask_secrets(QUrl(url).adjusted(QUrl::RemoveQuery).toString()));
        return;
    }
    // Set before the probe, so that an error raised during the repeat already finds it. It is not
    // cleared afterwards, which limits the repeat to one per run.
    m_startUrlSslRepeated = true;
    checkConnect(url, isHttps);
}

void BrowserApplication::checkZtapictrlConnect(QString serveur, QString url_autoconnect,
                                               bool isHttps)
{
    if (!m_connectionTest)
        return;
    // Disconnecting first makes this a single fallback: if the second path fails too, its
    // connectError no longer leads back here and cannot start an endless chain of probes. The
    // overload and slot must match those in createConnectionTest, or nothing is disconnected.
    disconnect(m_connectionTest, qOverload<QString, QString, bool>(&ConnectionTest::connectError),
               this, &BrowserApplication::checkZtapictrlConnect);
    m_connectionTest->set_urls(serveur, url_autoconnect);
    m_connectionTest->urlExists(serveur, QStringLiteral("/cgi-bin/ztapictrl"), 15000, isHttps);
}
