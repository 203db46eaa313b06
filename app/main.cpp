#include "app/browserapplication.h"
#include "app/startup.h"
#include "app/termination.h"
#include "core/crash_handler.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/networkaccessmanager.h"
#include "core/renderer_choice.h"
#include "core/settings.h"
#include "platform/audio_platform.h"
#include "shell/mainwindow.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <SDL.h>
#include <curl/curl.h>
#include <openssl/ssl.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

void make_user_folder()
{
    Settings::protect_user_folder(Http_singleton::instance()->get_user_folder());
}

void set_application_font()
{
    QFontDatabase::addApplicationFont(
        QStringLiteral(":/imgs/fonts/Public_Sans/static/PublicSans-Regular.ttf"));
    QFont font(QStringLiteral("Public Sans"), -1, -1, false);
    font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    QApplication::setFont(font);
}

void set_web_engine_environment()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--explicitly-allowed-ports=10080");
    // Remote debugging stays off unless the operator asks for it in the environment.
    if (qEnvironmentVariableIntValue("KESTROVA_REMOTE_DEBUGGING") == 1) {
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:8082");
        debug_log("[INFO] MAIN :: remote debugging on 127.0.0.1:8082");
    }
}

} // namespace

int main(int argc, char **argv)
{
    Http_singleton::instance()->set_log_level(1);

    // No cleanup at exit: Qt's network threads end detached and may still be releasing their
    // TLS state after main() returns, when OpenSSL's own cleanup would pull it from under them.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    avformat_network_init();
    SDL_SetMainReady();
    curl_global_init(CURL_GLOBAL_ALL);

    Http_singleton::instance()->generate_nonce(10);

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
    platform::choose_media_backend();

    make_user_folder();
    install_message_handler();

    // Web views and the QML player share one GL context; this must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The renderer attributes only act before the application object exists, so the choice is
    // read here, from the store the command line points at.
    apply_renderer_choice(argc, argv);
    BrowserApplication application(argc, argv);

    start_crash_handler();
    // The certificate prompt opens over the window the operator works in.
    NetworkAccessManager::set_prompt_parent_provider(
        [] { return static_cast<QWidget *>(BrowserApplication::instance()->mainWindow()); });

    QTranslator translator;
    if (translator.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                        QString()))
        application.installTranslator(&translator);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

    fall_back_without_opengl();
    log_renderer_choice();

    set_web_engine_environment();
    set_application_font();

    apply_external_start_url(application);
    install_application_services(application);
    install_update_services(application);

    if (Http_singleton::instance()->is_kiosk())
        application.newMainWindow(false);
    else
        application.newMainWindow(true);
    // The first window started the web engine, which installs its own signal handlers.
    stop_on_termination_signals(application);
    if (!check_for_update_at_startup(application))
        return 0;

    application.exec();

    debug_log("[INFO] MAIN :: Quit");
    SDL_Quit();
    curl_global_cleanup();
    avformat_network_deinit();
    return 0;
}
