// Leaks on purpose, from our own functions, wherever our code runs: in main() (a picture, a
// pixmap, a painter, a weak reference, a cipher context), and under the event loop: a timer's
// slot, a slot on a page's signal, a page script's result callback, a bridge method that a page
// script calls through the web channel, and a Qt Quick item's paint. The sanitizer stage passes
// only if every one of them is reported.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <openssl/evp.h>

#include <cstdio>

namespace {

// Where each leak's pointer is lost; the frames below must stay in the reports.
__attribute__((noinline)) void canary_leaks_image()
{
    auto *image = new QImage(64, 64, QImage::Format_ARGB32);
    image->fill(Qt::red);
    std::printf("image %d\n", image->width());
}

__attribute__((noinline)) void canary_leaks_pixmap()
{
    QImage picture(48, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    auto *pixmap = new QPixmap(QPixmap::fromImage(picture));
    std::printf("pixmap %d\n", pixmap->width());
}

// The raster engine a painter starts on a picture is made by the engine's own frames.
__attribute__((noinline)) void canary_leaks_painter()
{
    auto *picture = new QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
    auto *painter = new QPainter(picture);
    painter->fillRect(0, 0, 8, 8, Qt::green);
    std::printf("painter %d\n", painter->isActive());
}

// The shared count behind a guarded pointer is allocated by Qt's weak reference code.
__attribute__((noinline)) void canary_leaks_weak_reference()
{
    auto *object = new QObject;
    auto *guard = new QPointer<QObject>(object);
    std::printf("weak reference %d\n", !guard->isNull());
}

__attribute__((noinline)) void canary_leaks_cipher()
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    std::printf("cipher %d\n", context != nullptr);
}

// Each block is allocated in the function named after its place, so that its frame is in the
// report whatever the compiler does with the calls.
#define CANARY_LEAKS_BLOCK(where)                                                                  \
    do {                                                                                           \
        char *block = new char[96];                                                                \
        std::snprintf(block, 96, "%s", where);                                                     \
        std::printf("block %s\n", block);                                                          \
    } while (false)

__attribute__((noinline)) void canary_leaks_in_timer_slot()
{
    CANARY_LEAKS_BLOCK("timer slot");
}

__attribute__((noinline)) void canary_leaks_in_page_signal()
{
    auto *image = new QImage(40, 40, QImage::Format_ARGB32);
    image->fill(Qt::yellow);
    std::printf("page signal %d\n", image->width());
}

__attribute__((noinline)) void canary_leaks_in_script_callback()
{
    CANARY_LEAKS_BLOCK("script callback");
}

__attribute__((noinline)) void canary_leaks_in_bridge_call()
{
    CANARY_LEAKS_BLOCK("bridge call");
}

__attribute__((noinline)) void canary_leaks_in_quick_item()
{
    CANARY_LEAKS_BLOCK("quick item");
}

// The steps under the event loop; the program ends once each has leaked, or after a minute
// (the check then names the missing ones).
struct Steps
{
    bool timer = false;
    bool page_signal = false;
    bool script_callback = false;
    bool bridge_call = false;
    bool quick_item = false;

    void done()
    {
        if (timer && page_signal && script_callback && bridge_call && quick_item)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

Steps g_steps;

// A bridge object as the page sees it: a page script calls this method through the channel.
class CanaryBridge : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void leak()
    {
        canary_leaks_in_bridge_call();
        g_steps.bridge_call = true;
        g_steps.done();
    }
};

class CanaryItem : public QQuickPaintedItem
{
    Q_OBJECT

public:
    void paint(QPainter *painter) override
    {
        painter->fillRect(boundingRect(), Qt::cyan);
        if (g_steps.quick_item)
            return;
        canary_leaks_in_quick_item();
        g_steps.quick_item = true;
        g_steps.done();
    }
};

QByteArray page_html()
{
    QFile js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QByteArray script = js.open(QIODevice::ReadOnly) ? js.readAll() : QByteArray();
    return "<html><head><script>" + script +
           "</script><script>new QWebChannel(qt.webChannelTransport, function (channel) {"
           " channel.objects.canary.leak(); });</script></head><body>canary</body></html>";
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication application(argc, argv);
    canary_leaks_image();
    canary_leaks_pixmap();
    canary_leaks_painter();
    canary_leaks_weak_reference();
    canary_leaks_cipher();

    QTimer::singleShot(10, &application, [] {
        canary_leaks_in_timer_slot();
        g_steps.timer = true;
        g_steps.done();
    });

    QWebEngineProfile profile;
    auto *page = new QWebEnginePage(&profile);
    QWebChannel channel;
    CanaryBridge bridge;
    channel.registerObject(QStringLiteral("canary"), &bridge);
    page->setWebChannel(&channel);
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
        std::printf("page loaded %d\n", ok);
        if (g_steps.page_signal)
            return;
        canary_leaks_in_page_signal();
        g_steps.page_signal = true;
        page->runJavaScript(QStringLiteral("6 * 7"), [](const QVariant &result) {
            std::printf("script result %d\n", result.toInt());
            canary_leaks_in_script_callback();
            g_steps.script_callback = true;
            g_steps.done();
        });
        g_steps.done();
    });
    page->setHtml(QString::fromUtf8(page_html()), QUrl(QStringLiteral("http://127.0.0.1/")));

    QQuickWindow window;
    window.resize(64, 64);
    CanaryItem item;
    item.setParentItem(window.contentItem());
    item.setSize(QSizeF(64, 64));
    window.show();

    QTimer::singleShot(60000, &application, &QCoreApplication::quit);
    const int status = application.exec();
    std::printf("steps: timer %d, page signal %d, script callback %d, bridge call %d, quick item "
                "%d\n",
                g_steps.timer, g_steps.page_signal, g_steps.script_callback, g_steps.bridge_call,
                g_steps.quick_item);
    // The page goes before its profile, as in the program.
    delete page;
    return status;
}

#include "leak_canary.moc"
