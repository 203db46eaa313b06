// The joystick path on loopback, with an SDL2 virtual joystick:
//  - latency from SDL_JoystickSetVirtualAxis to the request at the camera double (p50/p99 over
//    N changes, each sent to an idle driver), in native (Hikvision) and page mode;
//  - continuous stick motion (a change every 10 ms for S seconds, camera answering in 20 ms):
//    requests per second, the most requests in flight, and the time from the release to the
//    zero move on the wire; then the plugin destroyed mid-motion: is the last request a stop.
// Targets: p99 under 30 ms; one native request in flight; the final stop always on the wire.
//
//   bench_joystick [--changes N] [--seconds S]
#include "bench/ptz_loopback_camera.h"
#include "core/http_singleton.h"
#include "ptz/joystick/joystickplugin.h"
#include "ptz/joystick/joystickviewhost.h"
#include "ptz/joystick/ztjoystick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

class AlwaysActive : public JoystickViewHost
{
public:
    bool is_active_window() const override { return true; }
    bool is_visible() const override { return true; }
    bool has_active_plugin_window() const override { return false; }
};

void spin_until(const std::function<bool()> &done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void spin_for(int ms)
{
    spin_until([] { return false; }, ms);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Raw value of the n-th change: p between 10 and 89, the sign flipping every 80 changes, so two
// changes in a row never map to the same speed.
int raw_value(int n)
{
    const int p = 10 + n % 80;
    const int sign = (n / 80) % 2 ? -1 : 1;
    return sign * (p * 32765 + 99) / 100;
}

bool is_zero(const LoopbackCamera::Arrival &a, bool native)
{
    return native ? a.body.contains("<pan>0</pan><tilt>0</tilt><zoom>0</zoom>")
                  : a.target.contains("joystick=0,0,0");
}

std::unique_ptr<JoystickPlugin> make_plugin(JoystickViewHost *host, LoopbackCamera &camera,
                                            bool native)
{
    auto plugin = std::make_unique<JoystickPlugin>(host);
    plugin->set_event_url(QStringLiteral("http://127.0.0.1:%1/ptz.php?camera=1").arg(camera.port()));
    if (native)
        plugin->set_native_ptz_parameters(QStringLiteral("hik"), QStringLiteral("http"),
                                          QStringLiteral("127.0.0.1"),
                                          QString::number(camera.port()), {}, {}, 1, 1,
                                          QStringLiteral("1"));
    plugin->create_and_start_ztjoystick();
    return plugin;
}

void run_mode(bool native, SDL_Joystick *stick, int changes, int seconds)
{
    const char *name = native ? "native (Hikvision)" : "page";
    AlwaysActive host;
    LoopbackCamera camera;
    camera.set_delay_ms(0);
    auto plugin = make_plugin(&host, camera, native);

    std::vector<double> latencies;
    int lost = 0;
    for (int n = 0; n < changes; ++n) {
        const size_t before = camera.count();
        const qint64 start = now_ns();
        SDL_JoystickSetVirtualAxis(stick, 0, Sint16(raw_value(n)));
        spin_until([&] { return camera.count() > before; }, 1000);
        const auto arrivals = camera.arrivals(before);
        if (arrivals.empty()) {
            ++lost;
            continue;
        }
        latencies.push_back(double(arrivals.front().ns - start) / 1e6);
        // Idle again: the reply handled.
        spin_until([&] { return camera.in_flight() == 0; }, 1000);
        spin_for(3);
    }
    std::printf("%s: latency over %d changes: p50 %.2f ms, p99 %.2f ms, max %.2f ms, %d never sent\n",
                name, changes, percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0), lost);

    // Continuous motion against a 20 ms camera.
    camera.set_delay_ms(20);
    spin_for(200);
    camera.clear();
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    while (clock.elapsed() < seconds * 1000) {
        SDL_JoystickSetVirtualAxis(stick, 0, Sint16(raw_value(n++)));
        spin_for(10);
    }
    const size_t moving = camera.count();
    const qint64 release = now_ns();
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    spin_until([&] {
        const auto a = camera.arrivals(moving);
        return !a.empty() && is_zero(a.back(), native);
    }, 3000);
    const auto after = camera.arrivals(moving);
    const bool stopped = !after.empty() && is_zero(after.back(), native);
    std::printf("%s: %d changes in %d s: %.1f requests/s, at most %d in flight; release: zero move "
                "%s after %.1f ms\n",
                name, n, seconds, double(moving) / seconds, camera.max_in_flight(),
                stopped ? "on the wire" : "MISSING",
                stopped ? double(after.back().ns - release) / 1e6 : 0.0);

    // Destroyed in mid-motion.
    for (int i = 0; i < 30; ++i) {
        SDL_JoystickSetVirtualAxis(stick, 0, Sint16(raw_value(i + 7)));
        spin_for(10);
    }
    QPointer<ZTJoystick> controller = plugin->get_joystick();
    const qint64 destroyed = now_ns();
    const size_t mark = camera.count();
    plugin.reset();
    spin_until([&] { return controller.isNull(); }, ZTJoystick::kQuitBoundMs + 2000);
    spin_until([&] { return camera.in_flight() == 0; }, 2000);
    const auto last = camera.arrivals(mark);
    const bool last_zero = !last.empty() && is_zero(last.back(), native);
    std::printf("%s: destroyed in motion: controller gone %s, last request %s (%.1f ms after)\n\n",
                name, controller.isNull() ? "yes" : "NO", last_zero ? "a stop" : "NOT a stop",
                last_zero ? double(last.back().ns - destroyed) / 1e6 : 0.0);
    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    spin_for(50);
}

} // namespace

int main(int argc, char **argv)
{
    int changes = 1000;
    int seconds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--changes"))
            changes = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1, std::atoi(argv[++i]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_VIDEODRIVER", "dummy");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    Http_singleton::instance()->set_log_level(0);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 4, 0);
    SDL_Joystick *stick = SDL_JoystickOpen(index);
    if (!stick) {
        std::fprintf(stderr, "virtual joystick: %s\n", SDL_GetError());
        return 1;
    }
    run_mode(true, stick, changes, seconds);
    run_mode(false, stick, changes, seconds);
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    SDL_Quit();
    return 0;
}
