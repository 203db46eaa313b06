#include "app/startup.h"

#include "app/browserapplication.h"
#include "core/externalconfiguration.h"
#include "media/recordingdecoder.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"
#include "shell/shellhosts.h"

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
