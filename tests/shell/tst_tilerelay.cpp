// How the native tiles of a page follow its window: which tiles move, hide, show or go, and
// when the page is told to lay them out again.
#include "shell/tilerelay.h"
#include "tests/shell/tile_relay_test_host.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

namespace {

// What the relay can read or change about one tile. Keeping visible and paused apart lets tests
// tell a plain hide from a hide that also stops the stream.
struct FakeTile
{
    bool has_display = true;
    QPoint pos;
    bool visible = true;
    bool paused = false;
    QString keyframe_ts;
    QString ts;
};

// Stands in for the page and its tiles, keeping tile state in memory and recording what the relay
// asks for. Flags such as positioned, hidden, auto_reload and reload_due, and the reloads counter,
// come from the base class; tests set them to choose a situation.
class FakeHost : public ReloadStateHost
{
public:
    // Sorted by id, so video_ids() gives ascending ids and the last tile is the one with the
    // highest id.
    QMap<int, FakeTile> tiles;
    QStringList messages; // "id:type"
    QList<int> unloaded;
    bool fullscreen = false;
    QString controller_timestamp;
    bool audio = false;
    bool audio_running = false;
    QString audio_url;
    int audio_starts = 0;
    int audio_stops = 0;

    QList<int> video_ids() const override { return tiles.keys(); }
    bool has_plugin(int id) const override { return tiles.contains(id); }
    bool has_display(int id) const override { return tiles.contains(id) && tiles[id].has_display; }
    QPoint display_position(int id) const override { return tiles[id].pos; }
    void move_display(int id, QPoint top_left) override { tiles[id].pos = top_left; }
    void hide_display(int id, bool pause) override
    {
        // Both flags are written on each call, so a second hide without pause resumes a paused
        // tile while it stays hidden.
        tiles[id].visible = false;
        tiles[id].paused = pause;
    }
    void show_and_raise_display(int id) override
    {
        tiles[id].visible = true;
        tiles[id].paused = false;
    }
    QString display_keyframe_timestamp(int id) const override { return tiles[id].keyframe_ts; }
    QString display_timestamp(int id) const override { return tiles[id].ts; }
    void send_position_message(int id, const QString &type) override
    {
        messages << QString::number(id) + QLatin1Char(':') + type;
    }
    void unload_video_plugin(int id) override
    {
        unloaded << id;
        // The tile really disappears from video_ids(), so later events in the same test see a page
        // without it.
        tiles.remove(id);
    }
    bool has_fullscreen_plugin() const override { return fullscreen; }
    void set_controller_reload_timestamp(const QString &t) override { controller_timestamp = t; }
    bool has_audio_stream() const override { return audio; }
    bool is_audio_stream_running() const override { return audio_running; }
    QString audio_stream_url() const override { return audio_url; }
    void stop_audio_stream() override
    {
        ++audio_stops;
        audio_running = false;
    }
    void start_audio_stream() override
    {
        ++audio_starts;
        audio_running = true;
    }

    void add(int id, QPoint pos, QString keyframe = {}, QString ts = {})
    {
        FakeTile tile;
        tile.pos = pos;
        tile.keyframe_ts = keyframe;
        tile.ts = ts;
        tiles.insert(id, tile);
    }
};

} // namespace

class TileRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }

    void moveBeforePagePlacedTilesShiftsAndHidesThemAndSendsOneMove()
    {
        FakeHost host;
        host.add(1, {100, 100});
        host.add(4, {300, 120});
        host.add(7, {}); // no display: skipped
        host.tiles[7].has_display = false;
        TileRelay relay(&host);

        // The shift is new minus old position: (25, 5) - (10, 10) = (15, -5), which takes (100,
        // 100) to (115, 95) and (300, 120) to (315, 115).
        relay.event_window_move({10, 10}, {25, 5});

        QCOMPARE(host.tiles[1].pos, QPoint(115, 95));
        QCOMPARE(host.tiles[4].pos, QPoint(315, 115));
        QVERIFY(!host.tiles[1].visible && !host.tiles[4].visible);
        QVERIFY(!host.tiles[1].paused); // hidden without pause
        // One message for the whole page, sent through tile 4: 7 has a higher id but no display.
        QCOMPARE(host.messages, QStringList{"4:move"});
    }

    void moveAfterPagePlacedTilesOnlyHidesThem()
    {
        FakeHost host;
        // The page has placed its tiles itself, so the relay must not shift them as in the test
        // above.
        host.positioned = true;
        host.add(1, {100, 100});
        TileRelay relay(&host);

        // A drag delivers many small steps. None of them may send a message; the page hears about
        // it once, when the move is finished.
        for (int i = 0; i < 200; ++i)
            relay.event_window_move({i, 0}, {i + 1, 0});
        QCOMPARE(host.tiles[1].pos, QPoint(100, 100));
        QVERIFY(!host.tiles[1].visible);
        QVERIFY(host.messages.isEmpty());

        relay.event_window_move_finished();
        QCOMPARE(host.messages, QStringList{"1:move"});
    }

    void finishedEventsTellThePageOnceThroughTheLastTile_data()
    {
        QTest::addColumn<bool>("resize");
        QTest::newRow("move") << false;
        QTest::newRow("resize") << true;
    }

    void finishedEventsTellThePageOnceThroughTheLastTile()
    {
        QFETCH(bool, resize);
        FakeHost host;
        host.add(2, {});
        host.add(5, {});
        host.add(9, {});
        // Takes the highest id out of the choice, so the message has to go through 5.
        host.tiles[9].has_display = false;
        TileRelay relay(&host);

        resize ? relay.event_window_resize_finished() : relay.event_window_move_finished();
        QCOMPARE(host.messages, QStringList{resize ? "5:resize" : "5:move"});

        // Without tiles there is nothing to send the message through, so the page is not told.
        FakeHost empty;
        TileRelay quiet(&empty);
        resize ? quiet.event_window_resize_finished() : quiet.event_window_move_finished();
        QVERIFY(empty.messages.isEmpty());
    }

    void resizeOfAutoReloadingPageDropsTilesAndReloadsOnActivation()
    {
        FakeHost host;
        // The key frame time is preferred to the last frame time, so this tile offers 1000 and not
        // 1001.
        host.add(1, {}, QStringLiteral("1000"), QStringLiteral("1001"));
        host.add(3, {}, QString(), QStringLiteral("2002")); // no key frame: last frame time
        TileRelay relay(&host);

        relay.event_window_resize(nullptr);
        // The message went out through tile 3 although the same event unloads it, so it must be
        // sent before the tiles are dropped.
        QCOMPARE(host.messages, QStringList{"3:resize"});
        QCOMPARE(host.timestamp, QStringLiteral("2002")); // the higher id wins
        QCOMPARE(host.controller_timestamp, QStringLiteral("2002"));
        // The resize only marks the reload as due; it is the activation at the end of the test
        // that carries it out.
        QVERIFY(host.reload_due);
        QCOMPARE(host.unloaded, (QList<int>{1, 3}));
        QVERIFY(!host.hidden);

        // The tiles are gone: a second resize keeps the stored time stamp.
        relay.event_window_resize(nullptr);
        QCOMPARE(host.timestamp, QStringLiteral("2002"));
        // No tile is left to carry a message, so the count stays at the one from the first resize.
        QCOMPARE(host.messages.size(), 1);

        relay.event_window_activate();
        QCOMPARE(host.reloads, 1);
    }

    void resizeWithoutAutoReloadKeepsTilesHidden()
    {
        FakeHost host;
        host.auto_reload = false;
        host.positioned = true;
        host.add(1, {}, QStringLiteral("10"));
        host.add(2, {}, QStringLiteral("20"));
        TileRelay relay(&host);

        for (int i = 0; i < 50; ++i)
            relay.event_window_resize(nullptr);
        // Without automatic reload there is no way to bring dropped tiles back, so they are hidden
        // and kept however many resize steps arrive.
        QVERIFY(host.unloaded.isEmpty());
        QVERIFY(!host.reload_due);
        QVERIFY(!host.tiles[1].visible && !host.tiles[2].visible);
        QVERIFY(host.messages.isEmpty());
        relay.event_window_resize_finished();
        QCOMPARE(host.messages, QStringList{"2:resize"});
    }

    void resizeWithoutTilesChangesNothing()
    {
        FakeHost host;
        TileRelay relay(&host);
        relay.event_window_resize(nullptr);
        // Without tiles there is no playback position to return to, so no reload is scheduled
        // either.
        QVERIFY(!host.reload_due);
        QVERIFY(host.messages.isEmpty());
        QVERIFY(host.timestamp.isEmpty());
    }

    void hideStopsLiveAudioButNotPlayback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("live") << QStringLiteral("https://dev/audio.php?cam=1") << true;
        // A stream with no address is handled like a live one.
        QTest::newRow("no url") << QString() << true;
        QTest::newRow("playback") << QStringLiteral("https://dev/playback/audio") << false;
    }

    void hideStopsLiveAudioButNotPlayback()
    {
        QFETCH(QString, url);
        QFETCH(bool, stopped);
        FakeHost host;
        host.add(1, {});
        host.audio = true;
        host.audio_running = true;
        host.audio_url = url;
        TileRelay relay(&host);

        // Hiding the window stops the tiles with pause, unlike a move, and stops audio only when
        // it is not playback.
        relay.event_window_hide();
        QVERIFY(host.hidden);
        QVERIFY(!host.tiles[1].visible);
        QVERIFY(host.tiles[1].paused); // hidden with pause
        QCOMPARE(host.audio_stops, stopped ? 1 : 0);

        relay.event_window_show();
        QVERIFY(!host.hidden);
        QVERIFY(host.tiles[1].visible);
        QCOMPARE(host.messages, QStringList{"1:move"});
        // Only audio that hiding had stopped is started again. Playback kept running, so both of
        // its counters stay at 0.
        QCOMPARE(host.audio_starts, stopped ? 1 : 0);
    }

    void showWithReloadDueReloadsInsteadOfShowing()
    {
        FakeHost host;
        host.add(1, {});
        host.tiles[1].visible = false;
        // With a reload pending, showing the window goes straight to the reload; the old tiles
        // stay hidden and the page gets no layout message.
        host.reload_due = true;
        TileRelay relay(&host);
        relay.event_window_show();
        QCOMPARE(host.reloads, 1);
        QVERIFY(!host.tiles[1].visible);
        QVERIFY(host.messages.isEmpty());
    }

    void activationLeavesTilesAloneWhileOneIsFullScreen()
    {
        FakeHost host;
        host.add(1, {});
        host.add(2, {});
        host.tiles[1].visible = host.tiles[2].visible = false;
        // While one tile fills the screen, raising the others could cover it, so activation leaves
        // all of them as they are.
        host.fullscreen = true;
        TileRelay relay(&host);
        relay.event_window_activate();
        QVERIFY(!host.tiles[1].visible && !host.tiles[2].visible);

        host.fullscreen = false;
        // The same event with the flag cleared shows both tiles, which proves that the flag alone
        // held them back.
        relay.event_window_activate();
        QVERIFY(host.tiles[1].visible && host.tiles[2].visible);
        QCOMPARE(host.reloads, 0);
    }

    void urlBarChangeHidesThenAsksPageToPlaceTiles()
    {
        FakeHost host;
        host.add(1, {});
        host.add(2, {});
        TileRelay relay(&host);

        relay.event_window_url_show(true, 33);
        // First half of the change: the tiles are hidden and paused at once, and the page is not
        // told until the timer fires.
        QVERIFY(host.tiles[1].paused && !host.tiles[1].visible);
        QVERIFY(host.messages.isEmpty());
        // The timer has to look at the tiles that exist when it fires. Tile 2 was the highest id
        // at the start, yet the message goes through 1.
        host.tiles.remove(2); // gone before the timer fires: skipped
        QTRY_COMPARE_WITH_TIMEOUT(host.messages, QStringList{"1:move"}, 2000);
        QVERIFY(!host.tiles[1].paused); // stream resumes, the page shows it when placed
        QVERIFY(!host.tiles[1].visible);
    }

    void urlBarChangeWhileHiddenLeavesTilesUntouched()
    {
        FakeHost host;
        host.add(1, {});
        host.hidden = true;
        TileRelay relay(&host);
        // The window is already hidden, so neither the immediate hide nor the delayed message may
        // happen.
        relay.event_window_url_show(false, 34);
        QVERIFY(host.tiles[1].visible);
        QTest::qWait(TileRelay::kUrlBarSettleMs + 100); // nothing may fire: wait past the delay
        QVERIFY(host.messages.isEmpty());
    }
};

// Creates only a QCoreApplication: the tiles are plain data, and the delayed message needs nothing
// more than an event loop.
QTEST_GUILESS_MAIN(TileRelayTest)
#include "tst_tilerelay.moc"
