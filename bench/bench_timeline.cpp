// Day bar: a full day (1,440 recorded minutes, 200 stems, 1,440 previews) at zoom 100 while the
// bar pans across the whole day. Prints the frame time (a render forced per step), the live
// preview delegates, resident memory after each sweep and the cost of one wheel step.
//
//   bench_timeline [--sweeps N] [--step PX]   (10 sweeps, 400-pixel steps by default)
//
// The software scene graph unless QT_QUICK_BACKEND says otherwise.

#include "platform/process_figures.h"
#include "player/zt_player_qmlpresentation.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

namespace {

// The lists a controller hands the bar for one busy day.
class DayLists : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since midnight, unlike the tags and alarms, which carry date and time as text.
    QList<qint64> starts;
    QVariantList tags, alarms, previews;

    // QML finds these methods by name at run time, so renaming one is not caught by the compiler.
    Q_INVOKABLE QList<qint64> day_timestamp_list() const { return starts; }
    Q_INVOKABLE QVariantList day_tags_list_string() const { return tags; }
    Q_INVOKABLE QVariantList day_alarm_list_string() const { return alarms; }
    Q_INVOKABLE QVariantList day_preview_list_string() const { return previews; }
    Q_INVOKABLE int get_current_read_time_is_ms() const { return 0; }
    Q_INVOKABLE QString get_alarm_thumbnail_path(const QString &) const { return {}; }
    Q_INVOKABLE void set_ztstream_reader_read_timestamp(const QString &) {}

signals:
    void dataChanged();
    void timeChanged();
};

// Turns seconds since midnight into date and time digits; 864 ends in 001424. QTime wraps at
// midnight, but the largest value used, 99 * 864 + 400 = 85,936, stays within the day.
QString stamp(int second)
{
    return QStringLiteral("20240315") +
           QTime(0, 0).addSecs(second).toString(QStringLiteral("HHmmss"));
}

// Walks the visual tree and counts items by object name. If the name in the QML changes, the count
// silently drops to 0.
int live_delegates(QQuickItem *from)
{
    int n = from->objectName() == QLatin1String("previewSlot") ? 1 : 0;
    for (QQuickItem *child : from->childItems())
        n += live_delegates(child);
    return n;
}

// Nearest rank on a sorted copy. With 20 samples, p99 gives 0.99 * 19 + 0.5 = 19.31, so index 19,
// the largest value.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5)));
}

} // namespace

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to be set before the first Quick window chooses its scene graph.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // Line buffering shows each sweep as it ends, even when the output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int sweeps = 10;
    int step = 400;
    const QStringList args = app.arguments();
    // Both values are raised to at least 1; a step of 0 would keep the panning loop below from
    // ever ending.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--sweeps"))
            sweeps = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--step"))
            step = std::max(1, args[i + 1].toInt());
    }

    // Small JPEGs, made once.
    QTemporaryDir dir;
    // Declared before the view, so it outlives the QML that refers to it.
    DayLists lists;
    for (int m = 0; m < 1440; ++m) {
        lists.starts.append(qint64(m) * 60000);
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(m));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(m % 360, 200, 200));
        picture.save(path, "JPEG", 60);
        lists.previews.append(QVariantMap{{QStringLiteral("ms"), m * 60000},
                                          {QStringLiteral("url"),
                                           QUrl::fromLocalFile(path).toString()}});
    }
    // 100 tags and 100 alarms make the 200 stems. 86,400 / 100 = 864 s spreads each kind over the
    // day, and the shift of 400 s keeps alarms off the tags.
    for (int i = 0; i < 100; ++i) {
        lists.tags.append(QVariantMap{{QStringLiteral("tag_datetime"), stamp(i * 864)},
                                      {QStringLiteral("tag_name"), QStringLiteral("t")}});
        lists.alarms.append(QVariantMap{{QStringLiteral("datetime"), stamp(i * 864 + 400)}});
    }

    // The qrc paths used below resolve only once the resources are registered.
    init_player_resources();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qml/Zavevari/"));
    // Set before the source is loaded, so that bindings find the object on their first evaluation.
    view.rootContext()->setContextProperty(QStringLiteral("videoWidget"), &lists);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qml/Zavevari/PlayerOrvane/Timeline.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "Timeline failed to load\n");
        return 1;
    }
    view.resize(1250, 200);
    view.show();
    QQuickItem *bar = view.rootObject();
    // grabWindow() renders and returns only when the picture is there, which makes the frame time
    // measurable without waiting for the screen.
    auto grab = [&view]() { return view.grabWindow(); };
    // Takes the one-off costs of the first render out of the figures.
    grab();

    std::printf("backend %s, %d sweeps, %d-pixel steps\n",
                qPrintable(qEnvironmentVariable("QT_QUICK_BACKEND")), sweeps, step);
    // Wheel step cost at zoom 1 and at zoom 90.
    for (double zoom : {1.0, 90.0}) {
        QList<double> costs;
        for (int i = 0; i < 20; ++i) {
            // Set again before each step, outside the timed part, so every step starts from the
            // same zoom.
            bar->setProperty("zoomFactor", zoom);
            QElapsedTimer clock;
            clock.start();
            // Untyped parameters of a QML function are QVariants to the meta-object system, so the
            // arguments have to be passed as such.
            QMetaObject::invokeMethod(bar, "wheelStep", Q_ARG(QVariant, 120.0),
                                      Q_ARG(QVariant, 600.0));
            grab();
            costs.append(clock.nsecsElapsed() / 1e6);
        }
        std::printf("wheel step at zoom %.0f: p50 %.2f ms, p99 %.2f ms (with one render)\n", zoom,
                    percentile(costs, 0.5), percentile(costs, 0.99));
    }

    bar->setProperty("zoomFactor", 100.0);
    bar->setWidth(view.width());
    const double width = bar->width();
    // The offset at which the end of the day meets the right edge. A width of 1250 gives 1250 -
    // 125,000 = -123,750, which at 400 pixels a step makes 310 frames per sweep.
    const double least = width - width * 100;
    int most = 0;
    for (int s = 0; s < sweeps; ++s) {
        QList<double> frames;
        for (double offset = 0; offset >= least; offset -= step) {
            bar->setProperty("timelineOffsetX", offset);
            QElapsedTimer clock;
            clock.start();
            QCoreApplication::processEvents();
            // No event loop runs here: the Repeater's dropped delegates go now.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            grab();
            frames.append(clock.nsecsElapsed() / 1e6);
            // Counted after the clock was read, so the tree walk does not add to the frame time.
            // The maximum carries over from sweep to sweep.
            most = std::max(most, live_delegates(bar));
        }
        std::printf("sweep %d: %lld frames, p50 %.2f ms, p99 %.2f ms, most preview delegates %d, "
                    "RSS %.1f MB\n",
                    s + 1, static_cast<long long>(frames.size()), percentile(frames, 0.5),
                    percentile(frames, 0.99), most, platform::read_resident_bytes() / 1048576.0);
    }
    // The window reaches 200 pixels past both edges. A width of 1250 gives 1650 / 96 = 17 whole
    // slots, plus 2 for those cut by the edges: 19, to hold against the measured maximum.
    std::printf("preview slots allowed by the 200-pixel window: %d\n",
                int((width + 400) / 96) + 2);
    return 0;
}

#include "bench_timeline.moc"
