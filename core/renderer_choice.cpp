#include "core/renderer_choice.h"

#include "core/commandline.h"
#include "core/debug_log.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

RendererStoreLocation renderer_store_location(const QStringList &arguments)
{
    // Read exactly as the application object will read it, but without touching its state.
    const CommandLine line = parse_command_line(arguments);
    RendererStoreLocation location;
    location.standalone = line.standalone.value_or(true);
    location.external_path = line.externalPath.value_or(QStringLiteral(""));
    return location;
}

QString renderer_choice_text(const RendererStoreLocation &location)
{
    // The state object's store names; it cannot be asked yet.
    const std::unique_ptr<QSettings> store = Settings::open_store(
        location.standalone, location.external_path + QStringLiteral("external/config.conf"),
        QStringLiteral("config"), QStringLiteral("ZtApp"));
    return Settings::read_hardware_decoder(*store);
}

void apply_renderer_choice(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    apply_renderer_choice(renderer_store_location(arguments));
}

void apply_renderer_choice(const RendererStoreLocation &location)
{
    const QString choice = renderer_choice_text(location).toLower();

    if (choice.contains(QStringLiteral("opengl"))) {
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    } else if (choice.contains(QStringLiteral("software"))) {
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    } else if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        // A back end named in the environment (a machine without GL) is left to Qt.
        QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));
    }
}

bool platform_offers_opengl()
{
    // The offscreen and minimal platforms have no window surface the hardware scene graph can
    // flush to (the widget compositor dies in rhiFlush there), whatever GL they may report.
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal"))
        return false;
    QOpenGLContext probe;
    return probe.create();
}

void fall_back_without_opengl()
{
    if (QQuickWindow::sceneGraphBackend() == QStringLiteral("software"))
        return;
    if (platform_offers_opengl())
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    debug_log(QStringLiteral("[WARN] MAIN :: renderer :: no OpenGL on the platform ") +
              QGuiApplication::platformName() + QStringLiteral(", software renderer used"));
}

void log_renderer_choice()
{
    // Qt 6.4 answers graphicsApi() from its hardware back end even when the software scene
    // graph was chosen, so the chosen back end is asked first.
    const QSGRendererInterface::GraphicsApi api =
        QQuickWindow::sceneGraphBackend() == QStringLiteral("software")
            ? QSGRendererInterface::Software
            : QQuickWindow::graphicsApi();
    switch (api) {
    case QSGRendererInterface::Software:
        debug_log("[INFO] MAIN :: renderer :: Software");
        break;
    case QSGRendererInterface::OpenGL:
        debug_log("[INFO] MAIN :: renderer :: OpenGL");
        break;
    case QSGRendererInterface::Direct3D11:
        debug_log("[INFO] MAIN :: renderer :: Direct3D11");
        break;
    case QSGRendererInterface::Vulkan:
        debug_log("[INFO] MAIN :: renderer :: Vulkan");
        break;
    case QSGRendererInterface::Metal:
        debug_log("[INFO] MAIN :: renderer :: Metal");
        break;
    case QSGRendererInterface::Null:
        debug_log("[INFO] MAIN :: renderer :: no backend");
        break;
    default:
        debug_log("[INFO] MAIN :: renderer :: unknown backend");
        break;
    }
}
