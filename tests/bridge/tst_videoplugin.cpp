// Video plugins and the plugin controller without a page: values handed to the tile, the
// registry's order and its destruction.

#include "bridge/plugincontroller.h"
#include "bridge/videoplugin.h"
#include "core/http_singleton.h"
#include "media/canvas.h"
#include "tests/media/display_test_support.h"
#include "tests/support/widget_suite.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Returns a raw pointer the caller must own: the tests wrap it in a unique_ptr or hand it to the
// controller, which deletes it. The id is used twice, as the plugin's number and inside its url.
// The last four arguments are height, width and the offset inside the page area: in an area at
// (100, 50) the tile lands at (110, 70) and measures 320x180, so the 10.7 is cut to 10, not
// rounded up.
VideoPlugin *plugin_with(int id, const QString &proto = QStringLiteral("http"), int port = 8080)
{
    return new VideoPlugin(QStringLiteral("h264"), QStringLiteral("127.0.0.1"), proto,
                           QStringLiteral("/live?id=%1").arg(id), id, port, 180, 320, 10.7, 20);
}

} // namespace

class tst_videoplugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { display_log::install(); }
    void cleanupTestCase() { display_log::uninstall(); }
    // Runs before each test and each data row, so a test can ask for an exact number of log lines
    // without counting those of the test before it.
    void init() { display_log::clear(); }

    void portsFollowTheScheme_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("port");
        // The scheme's own port stands in for -1 as well as for 0. The scheme is compared with its
        // case, so "HTTP" finds no default and the -1 stays, while a port such as 8443 is left
        // alone.
        QTest::newRow("https none") << "https" << -1 << 443;
        QTest::newRow("http zero") << "http" << 0 << 80;
        QTest::newRow("HTTP keeps") << "HTTP" << -1 << -1;
        QTest::newRow("given kept") << "https" << 8443 << 8443;
    }

    void portsFollowTheScheme()
    {
        QFETCH(QString, proto);
        QFETCH(int, given);
        QFETCH(int, port);
        std::unique_ptr<VideoPlugin> plugin(plugin_with(1, proto, given));
        QCOMPARE(plugin->videoport(), port);
    }

    void displayGetsThePageValues()
    {
        std::unique_ptr<VideoPlugin> plugin(plugin_with(3));
        // These setters run while there is no tile yet: the plugin has to keep the values and pass
        // them on when the tile is made. The call with -1 further down covers the other path,
        // where a setter reaches a tile that exists.
        plugin->set_videobuffer(5000);
        plugin->set_textoverlay(QStringLiteral("large"));
        plugin->set_eventtype(QStringLiteral("clic,,area"));
        plugin->set_direct_ptz(QStringLiteral("hik"), QStringLiteral("http"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("1"),
                               QStringLiteral("admin"), QStringLiteral("pw-secret"), 1.5, 1.0,
                               QStringLiteral("-1"));
        plugin->create_and_set_display(nullptr, QRect(100, 50, 800, 600), false);
        Canvas *tile = plugin->display();
        QVERIFY(tile);
        // The tile gets at most 3000 while the plugin still reports the 5000 it was given. At the
        // other end, -1 reaches the tile as 0.
        QCOMPARE(tile->get_video_buffer(), 3000);
        QCOMPARE(plugin->videobuffer(), 5000);
        QCOMPARE(tile->get_textoverlay_size(), 20);
        // Splitting keeps the empty item between the two commas, so the list has three entries,
        // not two.
        QCOMPARE(tile->get_eventtype_list(), (QStringList{"clic", "", "area"}));
        QVERIFY(tile->is_event_mode());
        QVERIFY(tile->get_ptz_driver());
        QVERIFY(display_log::containing(QStringLiteral("pw-secret")).isEmpty());
        QCOMPARE(tile->geometry(), QRect(110, 70, 320, 180));
        QVERIFY(tile->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!tile->isVisible());
        plugin->set_videobuffer(-1);
        QCOMPARE(tile->get_video_buffer(), 0);

        // The request's items lose their "id=": the last such item names the tile.
        plugin->set_url(QStringLiteral("cam=2&camid=7"));
        QCOMPARE(tile->get_request(), QStringLiteral("cam=2&camid=7"));
        // "camid=7" without its "id=" is "cam7"; "cam=2" has no such part and is passed over. The
        // plugin's own number, 3, plays no role in the name.
        QCOMPARE(tile->get_plugin_id(), QStringLiteral("cam7"));
    }

    void shapesLeaveTheTileWithoutNativePtz()
    {
        std::unique_ptr<VideoPlugin> plugin(plugin_with(4));
        // The shapes are in place before either PTZ setup is given, and they win over both: the
        // tile has no driver, although a direct setup of the same kind gives one in
        // displayGetsThePageValues.
        plugin->set_shapes(QStringLiteral("e30="));
        plugin->set_onvif_ptz(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-1"), QString(), QString(), 1, 1,
                              QStringLiteral("-1"));
        plugin->set_direct_ptz(QStringLiteral("hik"), QStringLiteral("http"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("1"), QString(),
                               QString(), 1, 1, QStringLiteral("-1"));
        plugin->create_and_set_display(nullptr, QRect(), false);
        QVERIFY(!plugin->display()->get_ptz_driver());
        QVERIFY(!plugin->display()->is_native_ptz());
    }

    void pluginMessagesForThePage()
    {
        std::unique_ptr<VideoPlugin> plugin(plugin_with(12));
        QSignalSpy sent(plugin.get(), &VideoPlugin::send_mesg);
        plugin->get_status_message(QStringLiteral("connected"));
        plugin->zttimestampupdate_javascript(QStringLiteral("20260301100000000"),
                                             QStringLiteral("25"), QStringLiteral("781"));
        plugin->ztchange_cameraid_javascript(12, 5);
        plugin->ztsendmove_javascript(QStringLiteral("move"));
        // Counted without running the event loop, so each of the four calls must emit its message
        // before it returns. The messages are then read in call order.
        QCOMPARE(sent.count(), 4);
        const QJsonObject status = sent.at(0).at(0).toJsonObject();
        QCOMPARE(status,
                 (QJsonObject{
                     {"mesg_type", "plugin_message"}, {"message", "connected"}, {"video_id", 12}}));
        const QJsonObject time = sent.at(1).at(0).toJsonObject();
        QCOMPARE(time.value(QLatin1String("bandwith")).toString(), QStringLiteral("781"));
        QCOMPARE(sent.at(2).at(0).toJsonObject().value(QLatin1String("camera_id")).toInt(), 5);
        QCOMPARE(sent.at(3).at(0).toJsonObject().value(QLatin1String("event_type")).toString(),
                 QStringLiteral("move"));
    }

    void shadowsCopyOnlyTheStream()
    {
        std::unique_ptr<VideoPlugin> plugin(plugin_with(8));
        // Without a best stream url the answer is null plus one log line, so callers have to test
        // the pointer.
        QVERIFY(!plugin->create_best_stream_shadow());
        QCOMPARE(display_log::containing(QStringLiteral("no best stream available")).size(), 1);
        plugin->set_best_videostream_url(QStringLiteral("/hd?id=8"));
        plugin->set_best_stream_codec(QStringLiteral("hevc"));
        plugin->set_session_id(QStringLiteral("S"));
        // The caller owns the shadow. The best stream's url and codec become its ordinary ones,
        // and the session goes along. It has no best stream of its own, so it does not lead to a
        // further shadow.
        std::unique_ptr<VideoPlugin> shadow(plugin->create_best_stream_shadow());
        QVERIFY(shadow);
        QCOMPARE(shadow->url(), QStringLiteral("/hd?id=8"));
        QCOMPARE(shadow->codec(), QStringLiteral("hevc"));
        QCOMPARE(shadow->session_id(), QStringLiteral("S"));
        QVERIFY(!shadow->is_fullscreen_enable());
        QVERIFY(!shadow->has_best_stream());
    }

    void registryKeepsIdOrderAndDeletesEverything()
    {
        Http_singleton *state = Http_singleton::instance();
        // The counter belongs to a process-wide object, so the test compares against its starting
        // value rather than zero.
        const int live = state->get_display_count();
        PluginController controller;
        controller.destroy_all_video_plugins();
        QVERIFY(display_log::containing(QStringLiteral("destroy all video plugins")).isEmpty());
        QVERIFY(!controller.first_video_plugin());
        // Guarded pointers turn null when a tile is destroyed. They stand in order of insertion:
        // tiles.at(0) belongs to id 5, not to the lowest id.
        QList<QPointer<Canvas>> tiles;
        for (int id : {5, 2, 9}) {
            VideoPlugin *plugin = plugin_with(id);
            plugin->create_and_set_display(nullptr, QRect(0, 0, 100, 100), false);
            tiles.append(plugin->display());
            // The controller takes the plugin over here; the test must not delete it. Added as 5,
            // 2, 9, the plugins are listed as 2, 5, 9, which also decides which one is first.
            controller.add_video_plugin(id, plugin);
        }
        QCOMPARE(controller.video_ids(), (QList<int>{2, 5, 9}));
        QCOMPARE(controller.first_video_plugin()->video_id(), 2);
        QCOMPARE(state->get_display_count(), live + 3);
        // An unknown id is ignored and the three plugins stay.
        controller.destroy_video_plugin(42);
        QCOMPARE(controller.count(), 3);
        controller.destroy_video_plugin(5);
        // Checked straight after the call: the tile goes with its plugin at once, not at a later
        // turn of the event loop.
        QVERIFY(tiles.at(0).isNull());
        controller.destroy_all_video_plugins();
        QVERIFY(controller.is_empty());
        for (const QPointer<Canvas> &tile : tiles)
            QVERIFY(tile.isNull());
        QCOMPARE(state->get_display_count(), live);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_videoplugin>(argc, argv);
}

#include "tst_videoplugin.moc"
