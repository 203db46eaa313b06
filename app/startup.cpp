#include "app/startup.h"

#include "app/browserapplication.h"
#include "core/commandline.h"
#include "core/externalconfiguration.h"
#include "core/http_singleton.h"
#include "maintenance/downloadbinary.h"
#include "media/recordingdecoder.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"

#include <QCoreApplication>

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
    BrowserApplication *app = &application;
    install_media_recording_support();
    ShellServices &services = shell_services();
    services.main_window = [app] { return app->mainWindow(); };
    services.main_windows = [app] { return app->mainWindows(); };
    services.default_icon = [app] { return app->defaultIcon(); };
    const auto take_first_show = [app] {
        if (app->isFirstShowHandled())
            return false;
        app->setFirstShowHandled(true);
        return true;
    };
    services.take_first_show = take_first_show;

    install_shell_commands();
    ShellHostHooks &hooks = shell_host_hooks();
    hooks.take_first_show = take_first_show;
    hooks.new_main_window = [app](int x, int y, int width, int height, bool maximized) {
        return app->newMainWindow(true, false, x, y, width, height, maximized ? 1 : 0);
    };
    hooks.open_in_new_window = [app](const QRect &geometry, const QString &base, const QUrl &url) {
        MainWindow *window = app->newMainWindow(false);
        if (!window)
            return;
        window->setConnection(false);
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
    const CommandLine line = parse_command_line(QCoreApplication::arguments());
    if (line.packageKind)
        state->set_package_kind(*line.packageKind);
    shell_services().check_device_update = [](const QUrl &url) {
        DownloadBinary updater(Http_singleton::instance()->get_app_version(), nullptr, nullptr);
        updater.setQuitAfterInstallerLaunch(true);
        updater.checkZtappsUpdate(url);
    };
}

bool check_for_update_at_startup(BrowserApplication &application)
{
    const Http_singleton *state = Http_singleton::instance();
    if (state->is_kiosk() || !state->is_auto_update())
        return true;
    DownloadBinary updater(state->get_app_version(), nullptr, &application);
    updater.setQuitAfterInstallerLaunch(true);
    return updater.checkAtStartup();
}
