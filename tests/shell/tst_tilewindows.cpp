// Native tile windows following a real window moved and resized by a window manager (Xvfb,
// openbox, xdotool): how often the page is told, and what the tiles do meanwhile.
#include "shell/tilerelay.h"
#include "tests/shell/tile_relay_test_host.h"
#include "tests/support/test_env.h"
#include "tests/support/x_display.h"

#include <QApplication>
#include <QMainWindow>
#include <QMap>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int kQuietMs = 500; // the main window reports the end of a move or resize after this

// The page and its tiles: real top-level windows over the main window.
class TileHost : public ReloadStateHost
{
public:
    QWidget *window = nullptr;
    QMap<int, QWidget *> tiles; // owned
    QMap<int, QPoint> offsets;  // where the page places each tile in the window
    // Where each tile was last put: a window's own pos() may lag behind while the X server
    // still reports an earlier move.
    QMap<int, QPoint> placed;
    QStringList messages;
    bool page_places_tiles = true;

    ~TileHost() override { qDeleteAll(tiles); }

    void add_tile(int id, QPoint offset)
    {
        auto *tile = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                              Qt::X11BypassWindowManagerHint);
        tile->resize(160, 90);
        tile->setStyleSheet(QStringLiteral("background: #204060;"));
        tiles.insert(id, tile);
        offsets.insert(id, offset);
        move_display(id, window->geometry().topLeft() + offset);
        tile->show();
    }

    // The page answers a layout message by placing its tiles (first answer: for good).
    void place_tiles()
    {
        positioned = true;
        for (auto it = tiles.cbegin(); it != tiles.cend(); ++it) {
            move_display(it.key(), window->geometry().topLeft() + offsets.value(it.key()));
            it.value()->show();
        }
    }

    QList<int> video_ids() const override { return tiles.keys(); }
    bool has_plugin(int id) const override { return tiles.contains(id); }
    bool has_display(int id) const override { return tiles.contains(id); }
    QPoint display_position(int id) const override { return placed.value(id); }
    void move_display(int id, QPoint p) override
    {
        placed.insert(id, p);
        tiles.value(id)->move(p);
    }
    void hide_display(int id, bool) override { tiles.value(id)->hide(); }
    void show_and_raise_display(int id) override
    {
        tiles.value(id)->show();
        tiles.value(id)->raise();
    }
    QString display_keyframe_timestamp(int id) const override { return QString::number(id * 1000); }
    QString display_timestamp(int) const override { return {}; }
    void send_position_message(int id, const QString &type) override
    {
        messages << QString::number(id) + QLatin1Char(':') + type;
        if (page_places_tiles)
            QTimer::singleShot(0, window, [this] { place_tiles(); });
    }
    void unload_video_plugin(int id) override { delete tiles.take(id); }
    bool has_fullscreen_plugin() const override { return false; }
    void set_controller_reload_timestamp(const QString &) override {}
    bool has_audio_stream() const override { return false; }
    bool is_audio_stream_running() const override { return false; }
    QString audio_stream_url() const override { return {}; }
    void stop_audio_stream() override {}
    void start_audio_stream() override {}
};

// Stands for the main window: reports its moves and resizes, and their end after a quiet time.
class RelayWindow : public QMainWindow
{
public:
    TileRelay *relay = nullptr;
    int moves = 0;
    QPoint moved; // sum of the displacements reported to the relay
    int resizes = 0;
    int move_finished = 0;
    int resize_finished = 0;

    RelayWindow()
    {
        m_moveQuiet.setSingleShot(true);
        m_moveQuiet.setInterval(kQuietMs);
        m_resizeQuiet.setSingleShot(true);
        m_resizeQuiet.setInterval(kQuietMs);
        QObject::connect(&m_moveQuiet, &QTimer::timeout, this, [this] {
            ++move_finished;
            relay->event_window_move_finished();
        });
        QObject::connect(&m_resizeQuiet, &QTimer::timeout, this, [this] {
            ++resize_finished;
            relay->event_window_resize_finished();
        });
    }

protected:
    void moveEvent(QMoveEvent *event) override
    {
        QMainWindow::moveEvent(event);
        if (!relay || event->oldPos() == event->pos())
            return;
        ++moves;
        moved += event->pos() - event->oldPos();
        relay->event_window_move(event->oldPos(), event->pos());
        m_moveQuiet.start();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QMainWindow::resizeEvent(event);
        if (!relay)
            return;
        ++resizes;
        relay->event_window_resize(event);
        m_resizeQuiet.start();
    }

private:
    QTimer m_moveQuiet;
    QTimer m_resizeQuiet;
};

} // namespace

class TileWindowsTest : public QObject
{
    Q_OBJECT

private:
    struct Scene
    {
        std::unique_ptr<RelayWindow> window = std::make_unique<RelayWindow>();
        TileHost host;
        std::unique_ptr<TileRelay> relay;
        QString id;
    };

    std::unique_ptr<Scene> make_scene(bool positioned, bool auto_reload)
    {
        auto scene = std::make_unique<Scene>();
        scene->window->setGeometry(100, 100, 800, 600);
        scene->window->show();
        if (!QTest::qWaitForWindowExposed(scene->window.get()))
            return nullptr;
        scene->host.window = scene->window.get();
        scene->host.add_tile(1, {20, 60});
        scene->host.add_tile(2, {220, 60});
        scene->host.positioned = positioned;
        scene->host.auto_reload = auto_reload;
        scene->relay = std::make_unique<TileRelay>(&scene->host);
        QTest::qWait(200); // let the manager settle the first placement before counting
        scene->window->relay = scene->relay.get();
        scene->id = QString::number(scene->window->winId());
        return scene;
    }

    bool move_window(Scene &scene, int steps)
    {
        for (int i = 1; i <= steps; ++i) {
            if (!kestrova_test::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                         scene.id, QString::number(100 + i * 2),
                                         QString::number(100 + i)}))
                return false;
            QCoreApplication::processEvents(); // the window sees the moves one by one
        }
        return true;
    }

    bool resize_window(Scene &scene, int steps)
    {
        for (int i = 1; i <= steps; ++i) {
            if (!kestrova_test::xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"),
                                         scene.id, QString::number(800 + i * 4),
                                         QString::number(600 + i * 2)}))
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("DISPLAY"))
            QSKIP("no X display (Xvfb, openbox or xdotool missing)");
    }

    void placedTilesGiveOneMessagePerBurst()
    {
        auto scene = make_scene(true, false);
        QVERIFY(scene);
        QVERIFY(move_window(*scene, 200));
        QTRY_VERIFY_WITH_TIMEOUT(scene->window->moves > 1, 5000);
        QVERIFY(scene->host.messages.isEmpty());           // the burst is not over yet
        QVERIFY(!scene->host.tiles.value(1)->isVisible()); // hidden while the window moves
        QTRY_COMPARE_WITH_TIMEOUT(scene->window->move_finished, 1, 5000);
        QCOMPARE(scene->host.messages, QStringList{"2:move"});
        QTRY_VERIFY_WITH_TIMEOUT(scene->host.tiles.value(1)->isVisible(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(scene->host.tiles.value(1)->pos(),
                                  scene->window->geometry().topLeft() + QPoint(20, 60), 2000);

        scene->host.messages.clear();
        QVERIFY(resize_window(*scene, 50));
        QTRY_VERIFY_WITH_TIMEOUT(scene->window->resizes > 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(scene->window->resize_finished, 1, 5000);
        QTest::qWait(kQuietMs + 200); // nothing more may follow
        QCOMPARE(scene->host.messages, QStringList{"2:resize"});
        QCOMPARE(scene->host.tiles.size(), 2); // no forced reload without auto reload
        QCOMPARE(scene->host.reloads, 0);
    }

    void tilesNotYetPlacedFollowEveryMove()
    {
        auto scene = make_scene(false, false);
        QVERIFY(scene);
        scene->host.page_places_tiles = false; // a page that has not laid its tiles out yet
        const QPoint start = scene->host.placed.value(1);
        QVERIFY(move_window(*scene, 40));
        QTRY_COMPARE_WITH_TIMEOUT(scene->window->move_finished, 1, 5000);
        // One "move" per move event the window saw, and the aggregated one at the end.
        QCOMPARE(int(scene->host.messages.size()), scene->window->moves + 1);
        QVERIFY2(scene->window->moves > 1, qPrintable(QString::number(scene->window->moves)));
        QVERIFY(std::all_of(scene->host.messages.cbegin(), scene->host.messages.cend(),
                            [](const QString &m) { return m == QLatin1String("2:move"); }));
        // Each tile followed every displacement the window reported.
        QVERIFY(scene->window->moved.manhattanLength() >= 40);
        QCOMPARE(scene->host.placed.value(1) - start, scene->window->moved);
        QTRY_COMPARE_WITH_TIMEOUT(scene->host.tiles.value(1)->pos(), scene->host.placed.value(1),
                                  2000);
        QVERIFY(!scene->host.tiles.value(1)->isVisible());
    }

    void resizeOfAutoReloadingPageDropsTilesUntilActivation()
    {
        auto scene = make_scene(true, true);
        QVERIFY(scene);
        QVERIFY(resize_window(*scene, 50));
        QTRY_COMPARE_WITH_TIMEOUT(scene->window->resize_finished, 1, 5000);
        QVERIFY(scene->host.tiles.isEmpty());
        QVERIFY(scene->host.reload_due);
        QCOMPARE(scene->host.timestamp, QStringLiteral("2000"));
        QVERIFY(scene->host.messages.isEmpty()); // no tile left to carry a message
        scene->relay->event_window_activate();
        QCOMPARE(scene->host.reloads, 1);
    }
};

int main(int argc, char **argv)
{
    kestrova_test::isolate_home();
    const bool started = kestrova_test::start_x_display();
    if (started) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the suite skips
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        TileWindowsTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    kestrova_test::stop_x_display();
    return result;
}

#include "tst_tilewindows.moc"
