/*
 * Connects the shell, which knows only interfaces and function tables, to the concrete pages,
 * dialogs, downloads and updater. The two install functions fill the shared tables behind
 * shell_services() and shell_host_hooks() with lambdas, and small handle and adapter classes fit
 * concrete types to the interfaces expected there. main() calls the start URL and install
 * functions after the application object exists and before the first window, which may already
 * need the tables. Many lambdas keep a plain pointer to the application, so it must outlive their
 * use. The update check comes last and decides whether the event loop starts at all.
 */
#include "app/startup.h"

#include "app/browserapplication.h"
#include "app/packagelookup_adapter.h"
#include "bridge/jsinterface.h"
#include "bridge/plugincontroller.h"
#include "connection/connectiontest.h"
#include "connection/favorispopup.h"
#include "connection/favorisregister.h"
#include "connection/mainconnectionwidget.h"
#include "connection/scanwidget.h"
#include "core/commandline.h"
#include "core/externalconfiguration.h"
#include "core/http_singleton.h"
#include "core/tls_trust.h"
#include "downloads/download_presentation.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmultiitems_presentation.h"
#include "downloads/ztdownload_log.h"
#include "maintenance/analysetools.h"
#include "maintenance/crashfilechecker.h"
#include "maintenance/downloadbinary.h"
#include "media/bandeau_display.h"
#include "media/bandeauconfig.h"
#include "media/recordingdecoder.h"
#include "player/centralwidget_zavevari.h"
#include "player/zt_player_qmlpresentation.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"
#include "shell/tabwidget.h"
#include "shell/webview.h"
#include "shell/windowcommands.h"
#include "transcode/centralwidget_zttranscode.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QNetworkRequest>
#include <QWebEngineDownloadRequest>

namespace {

// The camera strip and its configuration dialog as the window commands drive them.
class StripHandle : public CameraStripHandle
{
public:
    // Signals pass through two stages: the strip emits, and this handle emits its own signal of
    // the same meaning. The shell can thus connect to the handle without knowing Bandeau_display,
    // and the receiver can be exchanged without touching the strip.
    StripHandle(BrowserApplication *app, MainWindow *window, const DeviceViewValues &view)
    {
        // A lookup answered while the strip's window is hidden opens a new window; the page goes
        // there from then on.
        auto maker = [this, app](Bandeau_display *) -> QWidget * {
            // Outside kiosk mode this call leaves the window hidden, hence the show() below once
            // the connection page is switched off.
            MainWindow *made = app->newMainWindow(false);
            if (!made)
                return nullptr;
            made->setConnection(false);
            made->show();
            // Drops all receivers of the handle's camera signal, so a page opens only in the new
            // window and not in the former one as well. The link from the strip to the handle has
            // the handle as receiver, not sender, and survives.
            disconnect(this, &CameraStripHandle::bandeau_display_camera, nullptr, nullptr);
            // The new window is the context object, so the connection ends by itself when that
            // window is destroyed. The commands are looked up at each signal and may be null.
            connect(this, &CameraStripHandle::bandeau_display_camera, made,
                    [made](const QString &url, const QString &key) {
                        if (MainWindowCommands *commands = made->commands())
                            commands->bandeau_display_camera(url, key);
                    });
            return made;
        };
        m_strip = new Bandeau_display(view.session_id, view.user_login, view.server_text(),
                                      window, maker);
        // The handle becomes the parent, so the strip's lifetime follows the handle and not the
        // window passed to its constructor.
        m_strip->setParent(this);
        connect(m_strip, &Bandeau_display::bandeau_closed, this,
                &CameraStripHandle::bandeau_closed);
        connect(m_strip, &Bandeau_display::bandeau_display_camera, this,
                &CameraStripHandle::bandeau_display_camera);
    }
    ~StripHandle() override
    {
        // The strip ends its tiles and stores its rectangle on the way out; nothing of that
        // reaches a handle that is going.
        m_strip->disconnect(this);
        // Deleted here and not left to the QObject base, which would delete its children only
        // after the StripHandle part is gone, although the maker lambda still refers to it.
        // Deleting a child also removes it from its parent, so it is not deleted twice.
        delete m_strip;
    }
    bool has_window() const override { return m_strip->has_window(); }
    void close_window() override { m_strip->close_window(); }

private:
    Bandeau_display *m_strip = nullptr;
};

// Unlike the strip, the dialog is not made a child of the handle and may be destroyed before it.
// The guarded pointer notices that, so the methods here test it before use.
class StripConfigurationHandle : public CameraStripHandle
{
public:
    StripConfigurationHandle(MainWindow *window, const DeviceViewValues &view)
        : m_dialog(new BandeauConfig(view.session_id, view.user_login, view.server_text(), window))
    {
        connect(m_dialog, &BandeauConfig::closed, this, &CameraStripHandle::closed);
    }
    ~StripConfigurationHandle() override
    {
        // Cuts the link first, so that a closed signal sent while the dialog is being deleted does
        // not pass through a half-destroyed handle.
        if (m_dialog)
            m_dialog->disconnect(this);
        // Deleting null does nothing, which covers a dialog that has already gone.
        delete m_dialog.data();
    }
    // A dialog that still exists but is hidden counts as having no window.
    bool has_window() const override { return m_dialog && m_dialog->isVisible(); }
    void close_window() override
    {
        if (m_dialog)
            m_dialog->close();
    }

private:
    QPointer<BandeauConfig> m_dialog;
};

// The tab widget's own connection test, made on its first direct opening and deleted with it;
// its answers go to that tab widget's session commands.
ConnectionTest *tab_server_test(TabWidget *tabs, SessionCommands *commands)
{
    const QString name = QStringLiteral("kestrova_tab_server_test");
    // The tab widget itself serves as the store: the test is found again by its object name among
    // the direct children. The name must therefore be set on creation, or each opening would add
    // another test with its own set of connections.
    if (auto *test = tabs->findChild<ConnectionTest *>(name, Qt::FindDirectChildrenOnly))
        return test;
    auto *test = new ConnectionTest();
    test->setObjectName(name);
    test->setParent(tabs);
    // An error and a timeout end in the same command, so the session handles both as one kind of
    // failure.
    QObject::connect(test, qOverload<QString, QString, bool>(&ConnectionTest::connectError),
                     commands, &SessionCommands::connection_test_failed);
    QObject::connect(test, &ConnectionTest::connectTimeout, commands,
                     &SessionCommands::connection_test_failed);
    QObject::connect(test, &ConnectionTest::ssl_error, commands, &SessionCommands::checkConnect);
    QObject::connect(test, qOverload<QString, QString, bool>(&ConnectionTest::isConnected),
                     commands, &SessionCommands::connection_test_ok);
    // The longer isConnected overload carries two more values than the command accepts. The lambda
    // drops them, so both forms of success end in connection_test_ok.
    QObject::connect(test,
                     qOverload<QString, QString, bool, QString, bool>(&ConnectionTest::isConnected),
                     commands, [commands](QString server, QString url, bool is_vpn, QString, bool) {
                         commands->connection_test_ok(server, url, is_vpn);
                     });
    return test;
}

// Gives null for a null window, for a window without tabs, and when the download tab is missing or
// of another type, since dynamic_cast of a null pointer is null too. Callers need only the one
// check.
Download_presentation *download_window_of(MainWindow *window)
{
    TabWidget *tabs = window ? window->tabWidget() : nullptr;
    auto *page = tabs ? dynamic_cast<Centralwidget_ztdownload *>(tabs->download_tab()) : nullptr;
    return page ? page->presentation : nullptr;
}

// Single rows are added in list order and the combined row after them. The combined row may be
// null, and then only the single rows are added.
void add_download_rows(Download_presentation *presentation,
                       const QList<Presentation_Interface *> &rows,
                       DownloadMultiItems_Presentation *multi)
{
    for (Presentation_Interface *row : rows)
        presentation->add_item(row);
    if (multi)
        presentation->add_item(multi);
}

// The downloads tab of a main window: its page holding the one download window.
void open_downloads_tab(MainWindow *window, const QList<Presentation_Interface *> &rows,
                        DownloadMultiItems_Presentation *multi)
{
    // The window must not be null here; the open_tool_tab hook checks that before it calls.
    // Without a tab widget nothing is created.
    TabWidget *tabs = window->tabWidget();
    if (!tabs)
        return;
    auto *page = new Centralwidget_ztdownload(window);
    auto *layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    page->presentation = new Download_presentation();
    // Adding the widget to the layout makes the page its parent, so deleting the page deletes the
    // download window with it.
    layout->addWidget(page->presentation);
    page->setGeometry(tabs->geometry());
    page->setAcceptDrops(true);
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
    // The rows go in before the page becomes a tab, so it is already filled when it first appears.
    add_download_rows(page->presentation, rows, multi);
    // The index is kept in the page as well as used to select the tab.
    page->tab_index = tabs->add_tab(page, WindowCommands::kDownloadsLabel);
    tabs->setCurrentIndex(page->tab_index);
}

// The player tab: the container, its layout holding a new page, kept in the container so that
// closing the tab closes the page.
void open_player_tab(MainWindow *window)
{
    // As with the downloads tab, the caller guarantees a window, and a missing tab widget means
    // that nothing is made.
    TabWidget *tabs = window->tabWidget();
    if (!tabs)
        return;
    auto *page = new Centralwidget_zavevari(window);
    auto *layout = new QHBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    page->m_qml_page = new ZT_Player_qmlpresentation();
    layout->addWidget(page->m_qml_page);
    page->setAcceptDrops(true);
    page->setStyleSheet(QStringLiteral("background-color:#333333;"));
    // The index returned by add_tab is used at once to bring the new tab to the front; this page
    // does not store it.
    tabs->setCurrentIndex(tabs->add_tab(page, WindowCommands::kPlayerLabel));
}

} // namespace

// The viewer-package lookup over the updater (declared in app/packagelookup_adapter.h).
namespace {

// The fields are filled by position, so this order must follow the declaration of PackageAsset.
// Swapping two text fields there could still compile and mix up their values.
PackageAsset package_of(const UpdateAsset &asset)
{
    return PackageAsset{asset.name, asset.url, asset.arch, asset.sha256};
}

// Adapts the updater to the lookup interface by turning its UpdateAsset records into PackageAsset.
// The updater is a member by value, so it is created in the thread that makes the lookup and ends
// with it.
class DownloadBinaryLookup : public PackageLookup
{
public:
    DownloadBinaryLookup(const QString &version_text, const QString &app_id)
        : m_binary(version_text, app_id, nullptr, nullptr)
    {
    }

    // The asset output is optional and is written only on success. After a nullopt the caller's
    // record still has its former content and must not be read as a result.
    std::optional<QUrl> ztappsDownloadUrl(const QString &url, PackageAsset *asset) override
    {
        UpdateAsset found;
        const std::optional<QUrl> result = m_binary.ztappsDownloadUrl(url, &found);
        if (asset && result)
            *asset = package_of(found);
        return result;
    }

    // The digest and channel pointers go straight to the updater, so the success check below
    // covers the asset record only.
    std::optional<QUrl> latestDownloadUrl(QString *sha256, QString *channel,
                                          PackageAsset *asset) override
    {
        UpdateAsset found;
        const std::optional<QUrl> result = m_binary.latestDownloadUrl(sha256, channel, &found);
        if (asset && result)
            *asset = package_of(found);
        return result;
    }

    // On success the returned URLs and the assets list match by index: assets[1] describes
    // urls[1]. A failed lookup gives nullopt and leaves the caller's list untouched, whereas a
    // lookup that finds no package gives an empty list and clears it.
    std::optional<QList<QUrl>> listZtappsAssets(const QString &url, QList<PackageAsset> *assets,
                                                bool platform_only) override
    {
        // Each URL with the record that yielded it: the whole list does not line up with them.
        QList<UpdateAsset> found;
        QList<ZtappsPackage> packages;
        const std::optional<QList<QUrl>> result =
            m_binary.listZtappsAssets(url, &found, platform_only, &packages);
        // The updater's own URL list serves only as the sign of success; the URLs returned are
        // rebuilt from the packages. If five records were found and two of them yielded a URL,
        // both lists end with two entries.
        if (!result)
            return std::nullopt;
        QList<QUrl> urls;
        if (assets)
            assets->clear();
        for (const ZtappsPackage &package : std::as_const(packages)) {
            urls.append(package.url);
            if (assets)
                assets->append(package_of(package.asset));
        }
        return urls;
    }

private:
    DownloadBinary m_binary;
};

} // namespace

// A plain function with this signature can be installed as the lookup factory. Ownership of each
// lookup passes to the caller.
std::unique_ptr<PackageLookup> make_download_binary_lookup(const QString &version_text,
                                                           const QString &app_id)
{
    return std::make_unique<DownloadBinaryLookup>(version_text, app_id);
}

#include <QCoreApplication>

// Runs after the application's constructor has read the command line, so a URL from the external
// configuration replaces one given there, and an empty result keeps it. It has to run before the
// first window, because making that window probes the start URL.
void apply_external_start_url(BrowserApplication &application)
{
    // Made once: it logs its servers and sets the USB-only flag.
    const ExternalConfiguration configuration;
    const QString url = external_start_url(configuration.server_list());
    if (!url.isEmpty())
        application.setStartUrl(url);
}

void install_application_services(BrowserApplication &application)
{
    // The lambdas copy this pointer, so they do not depend on the reference parameter after the
    // function has returned.
    BrowserApplication *app = &application;
    install_media_recording_support();
    tls_trust::load_in_background();
    ShellServices &services = shell_services();
    services.main_window = [app] { return app->mainWindow(); };
    services.main_windows = [app] { return app->mainWindows(); };
    services.default_icon = [app] { return app->defaultIcon(); };
    // Answers true exactly once, for the first caller, and false from then on. The flag lives in
    // the application and not in the lambda, so the copies in the two tables share it: a first
    // call through one table uses up the answer for the other.
    const auto take_first_show = [app] {
        if (app->isFirstShowHandled())
            return false;
        app->setFirstShowHandled(true);
        return true;
    };
    services.take_first_show = take_first_show;
    // The page bridge and its plugin registry; the view owns both.
    services.make_js_interface = [](WebView *view) -> QObject * { return new JsInterface(view); };
    services.make_plugin_controller = [](WebView *) -> PagePlugins * {
        return new PluginController;
    };

    services.make_connection_page = [](int width, int height) -> ConnectionPage * {
        return new MainConnectionWidget(width, height);
    };
    services.make_scan_panel = []() -> ScanPanel * { return new ScanWidget(nullptr); };

    install_shell_commands();
    ShellHostHooks &hooks = shell_host_hooks();
    // Checks the same server page as the start URL probe, but with the tab widget's own test, so
    // the answer reaches the commands of that tab widget and not the window tied to the start-up
    // test.
    hooks.start_server_test = [](TabWidget *tabs, SessionCommands *commands, const QString &base,
                                 const QString &url, bool repeat) {
        ConnectionTest *test = tab_server_test(tabs, commands);
        // A repeat keeps the built-in authority the test switched on after the failed handshake.
        if (!repeat)
            test->set_use_builtin_ca(false);
        // Both URLs are stored before the probe begins, in the same order as in
        // BrowserApplication::checkConnect.
        test->set_urls(base, url);
        test->urlExists(base, QStringLiteral("/bin/ztservercheck.php"), -1, true);
    };
    hooks.start_favorite_registration = [](MainWindow *window,
                                           const FavoriteRegistration &registration) {
        const DeviceViewValues &view = registration.view;
        FavorisRegister *favourite = nullptr;
        // The way decides which credentials are used: the session key and login of the device
        // view, or the login and encoded password that came with the registration. The second test
        // of the way below must agree with this one, because each way has its own starting call.
        if (registration.way == FavoriteRegistration::Way::SessionAutoKey)
            favourite = new FavorisRegister(view.proto, view.address, view.port, view.session_id,
                                            view.vpn_domain, view.session_auto_key,
                                            view.server_hostname, view.user_login);
        else
            favourite = new FavorisRegister(view.proto, view.address, view.port, view.session_id,
                                            view.vpn_domain, registration.user_login,
                                            registration.user_pass64);
        // Without a window, or when its connection page is of another type, the registration still
        // runs and only the reload of the list is left out. Connecting before the start makes sure
        // that an immediate signal is not missed.
        if (auto *page = window ? qobject_cast<MainConnectionWidget *>(window->connection_page())
                                : nullptr)
            QObject::connect(favourite, &FavorisRegister::reload_favoris, page,
                             &MainConnectionWidget::reloadFavoris);
        if (registration.way == FavoriteRegistration::Way::SessionAutoKey)
            favourite->ask_favorite_name(QString(), QString());
        else
            favourite->get_favorite_informations();
    };
    hooks.show_manual_favorite_popup = [](MainWindow *window) {
        if (window)
            FavorisPopup::show_popup(
                qobject_cast<MainConnectionWidget *>(window->connection_page()), window);
    };
    hooks.take_first_show = take_first_show;
    hooks.make_camera_strip = [app](MainWindow *window, const DeviceViewValues &view) {
        return new StripHandle(app, window, view);
    };
    hooks.make_strip_configuration = [](MainWindow *window, const DeviceViewValues &view) {
        return new StripConfigurationHandle(window, view);
    };
    // Opens a window with a connection page but without automatic connection. The bool becomes 1
    // or 0 because newMainWindow takes maximized as an int and tests it against 0.
    hooks.new_main_window = [app](int x, int y, int width, int height, bool maximized) {
        return app->newMainWindow(true, false, x, y, width, height, maximized ? 1 : 0);
    };
    // Each case checks the window itself, so a null window opens nothing, and the open functions
    // may rely on a valid one.
    hooks.open_tool_tab = [](MainWindow *window, ShellHostHooks::ToolTab kind,
                             const QList<Presentation_Interface *> &rows,
                             DownloadMultiItems_Presentation *multi) {
        if (kind == ShellHostHooks::ToolTab::Downloads && window)
            open_downloads_tab(window, rows, multi);
        else if (kind == ShellHostHooks::ToolTab::Transcode && window)
            open_transcode_tab(window);
        else if (kind == ShellHostHooks::ToolTab::Player && window)
            open_player_tab(window);
    };
    // Adds to an existing downloads tab only. If the window has none, this hook does not open one.
    hooks.append_download_rows = [](MainWindow *window, const QList<Presentation_Interface *> &rows,
                                    DownloadMultiItems_Presentation *multi) {
        if (Download_presentation *presentation = download_window_of(window))
            add_download_rows(presentation, rows, multi);
    };
    // A null row gives an empty name.
    hooks.download_row_name = [](const Presentation_Interface *row) {
        return row ? row->get_filename() : QString();
    };
    hooks.downloading_files = [] { return ZTDownload_log::downloading_files(); };
    hooks.make_resumed_downloads = [](const QList<DownloadFileRecord> &records,
                                      const QString &folder, qint64 total) {
        auto *row = new DownloadMultiItems_Presentation(records, folder);
        row->set_type(QStringLiteral("multi"));
        // A total of zero or less counts as unknown and leaves the size that the row set for
        // itself.
        if (total > 0)
            row->set_total_size(total);
        return row;
    };
    services.clear_download_log = [] { ZTDownload_log::clear(); };
    services.clear_download_settings = [] { DownloadManager::clear_download_settings(); };
    // Page downloads go to the download manager's own window.
    services.download_web = [](QWebEngineDownloadRequest *request, const QString &path) {
        BrowserApplication::downloadManager()->download(request, path, true);
    };
    services.download_request = [](const QNetworkRequest &request, const QString &path) {
        BrowserApplication::downloadManager()->download(request, path, true);
    };
    services.show_download_manager = [] {
        DownloadManager *manager = BrowserApplication::downloadManager();
        // show() alone does not bring an already visible window forward, so raise() follows it.
        manager->show();
        manager->raise();
    };
    hooks.open_in_new_window = [app](const QRect &geometry, const QString &base, const QUrl &url) {
        // newMainWindow(false) leaves the window hidden outside kiosk mode, which allows the
        // connection page to be turned off and the geometry set before it appears.
        MainWindow *window = app->newMainWindow(false);
        if (!window)
            return;
        window->setConnection(false);
        // A null rectangle, with width and height 0, means that no position was given, so the
        // window keeps its default one.
        if (!geometry.isNull())
            window->setGeometry(geometry);
        window->show();
        window->setBrowser(base, url.toString(), false, QString(), false);
    };
}

void install_update_services(BrowserApplication &application)
{
    Q_UNUSED(application);
    Http_singleton *state = Http_singleton::instance();
    // The arguments are parsed again because BrowserApplication::parseArguments does not apply the
    // package kind. It is stored before any updater is made here, as the factory and lambdas below
    // run only later.
    const CommandLine line = parse_command_line(QCoreApplication::arguments());
    if (line.packageKind)
        state->set_package_kind(*line.packageKind);
    shell_services().check_crash_reports = [] { CrashFileChecker::checkCrashReports(); };
    shell_host_hooks().open_log_report = [] { CrashFileChecker::openReporter(QString(), QString()); };
    shell_services().make_analysis_tool = []() -> AnalysisTool * { return new AnalyseTools(); };
    // Installs the factory and not a finished lookup, so each user can make its own in its own
    // thread.
    install_package_lookup(make_download_binary_lookup);
    shell_services().check_device_update = [](const QUrl &url) {
        // The updater exists only for this call, and the version is read when the check runs and
        // not when the hook is installed. The quit option has to be set before the check, since
        // nothing can be set on the updater after it.
        DownloadBinary updater(Http_singleton::instance()->get_app_version(), nullptr, nullptr);
        updater.setQuitAfterInstallerLaunch(true);
        updater.checkZtappsUpdate(url);
    };
}

// A result of false makes main() return without entering the event loop. Kiosk mode or a disabled
// automatic update skips the check and returns true, so the start goes on normally.
bool check_for_update_at_startup(BrowserApplication &application)
{
    const Http_singleton *state = Http_singleton::instance();
    if (state->is_kiosk() || !state->is_auto_update())
        return true;
    DownloadBinary updater(state->get_app_version(), nullptr, &application);
    updater.setQuitAfterInstallerLaunch(true);
    return updater.checkAtStartup();
}
