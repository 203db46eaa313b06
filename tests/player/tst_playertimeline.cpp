// The day bar, the control bar and the side lists in the real page over the real back end and
// a recording folder written here: every gesture is read where it lands, in the controller.

#include "core/buildsettings.h"
#include "downloads/popupexport.h"
#include "media/canvas.h"
#include "player/alarmviewer.h"
#include "player/previewpopup.h"
#include "player/zavevariinferfacecontroller.h"
#include "tests/player/page_support.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/widget_suite.h"

#include <QElapsedTimer>
#include <QTimeEdit>
#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>

using namespace playback_test;
using namespace page_test;

namespace {

// The recording tree is written under this name inside the temporary folder, and open_day() hands
// the same path to the controller.
const QString kRoot = QStringLiteral("orvane_00aa-11bb-22cc-33dd");
const QString kDay = QStringLiteral("2024-03-15");
// Milliseconds since midnight, 43,200,000, which fits an int. Tests add offsets to it, so kNoon +
// 30000 is 12:00:30.
constexpr int kNoon = 12 * 3600 * 1000;

const TestClip &clip()
{
    // A function-local static, so the clip is made once on the first call and then shared. A
    // failed build is kept as well; initTestCase() stops on it through isValid().
    static const TestClip c = make_test_clip(QStringLiteral("h264"), 25, 160, 120, 5);
    return c;
}

// Gives false when the file can't be opened or fewer bytes are taken than were given, so a QVERIFY
// around it catches a half-written fixture.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    // QFile::open() creates no folders, so the missing parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool encrypt_to(const QString &path, const QByteArray &plain)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The key is cut to its first 32 bytes and the IV to its first 16, then both are passed in
    // hex, as 64 and 32 digits. The settings are the program's own, so what is written here can be
    // read by the code under test.
    return kestrova_test::openssl_encrypt_to_file(
        plain, path, buildsettings::encrypt_key_text().left(32).toHex(),
        buildsettings::encrypt_iv_text().left(16).toHex());
}

// One small JPEG made by ffmpeg, copied under every picture name.
QByteArray jpeg()
{
    // Kept between calls, but a failed run leaves it empty and the next call tries again.
    // initTestCase() turns an empty result into a failure.
    static QByteArray bytes;
    if (bytes.isEmpty()) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.jpg"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("color=c=blue:s=64x48"),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), path});
        // False also when ffmpeg can't be started, so a machine without it ends with empty bytes
        // rather than a hang.
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
    }
    return bytes;
}

QVariant call(QObject *on, const char *method, const QVariant &argument)
{
    QVariant result;
    // Functions written in QML without types take and return QVariant, hence both wrappers. If the
    // call fails, the result stays invalid and toReal() on it reads 0.
    QMetaObject::invokeMethod(on, method, Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, argument));
    return result;
}

// The second half of a double click as a widget receives it: press, double click, release.
void second_click(QWidget *view, const QPoint &at)
{
    const QPointF local(at);
    const QPointF global(view->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // The last button argument is the state after the event, so a release reports no button held
    // while the press and the double click report the left one.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so a test can read zoomFactor on the very next line.
    QApplication::sendEvent(view, &press);
    QApplication::sendEvent(view, &dbl);
    QApplication::sendEvent(view, &release);
}

// The controller's line for a seek to a time of the day.
QString landed(qint64 ms)
{
    // The date is fixed to kDay and the milliseconds are cut off: 43,230,000 and 43,230,999 both
    // end in 20240315120030. That lets a time taken from a log line in milliseconds be matched
    // with a line in whole seconds.
    return QStringLiteral("timeline send click get datetime :: time 20240315") +
           QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("HHmmss"));
}

// The time the bar's last click asked for, from its log line.
qint64 clicked_ms()
{
    // Held for the whole walk, since a line appended by another thread would disturb the loop.
    QMutexLocker locker(&log_mutex());
    const QString prefix = QStringLiteral("[Timeline] Clic à ");
    qint64 ms = -1;
    // The walk doesn't stop at the first match, so the latest click wins. The number is the text
    // between the prefix and the next space: "[Timeline] Clic à 0 ms" gives 0, and no such line
    // gives -1.
    for (const QString &line : log_lines())
        if (line.startsWith(prefix))
            ms = line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
    return ms;
}

// The target of the control bar's last jump of some seconds, from its log line.
qint64 jumped_ms(int seconds)
{
    QMutexLocker locker(&log_mutex());
    // The sign is part of the searched text, so jumped_ms(-30) looks for "Saut de -30 s vers " and
    // can't pick up a forward jump.
    const QString prefix = QStringLiteral("[Controls] Saut de %1 s vers ").arg(seconds);
    qint64 ms = -1;
    for (const QString &line : log_lines())
        if (line.startsWith(prefix))
            ms = line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
    return ms;
}

} // namespace

// The recording folder is written once and shared, while each test builds its own PlayerTab on it
// and brings it to the same state with open_day(). The tests mostly act on the page and then wait
// for a log line, so the log is cleared just before the gesture being checked.
class TestPlayerTimeline : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set in initTestCase() to kRoot inside m_dir, whose destructor removes the whole tree.
    QString m_root;

    // The page on the written day with camera 3 chosen and playing from noon.
    bool open_day(PlayerTab &t)
    {
        ZAVevariInferfaceController *c = t.page->controller();
        // This is the one call in open_day() that names the root, so it comes before the day, the
        // index and the cameras. An empty list means the fixture was not recognised, and waiting
        // for signals would be pointless.
        if (c->get_available_days(m_root).isEmpty())
            return false;
        // Both spies are connected before the calls that lead to the signals, so one emitted at
        // once is counted too.
        QSignalSpy generated(c, &ZAVevariInferfaceController::indexGenerated);
        QSignalSpy ready(c, &ZAVevariInferfaceController::camerasForDateReady);
        c->set_selected_date(kDay);
        c->regenerate_index_for_current_date();
        // The failure is returned rather than checked with QVERIFY, because that macro returns
        // without a value and can't stand in a bool function. The calling test wraps open_day() in
        // its own QVERIFY.
        if (!QTest::qWaitFor([&] { return generated.count() == 1; }, 20000))
            return false;
        // Cameras are requested after the index has been generated, not together with it, so the
        // answer rests on the finished index.
        c->get_cameras_for_date_async(kDay);
        if (!QTest::qWaitFor([&] { return ready.count() == 1; }, 20000))
            return false;
        // The camera is chosen by name; the name is tied to number 3 by the 3_cam.ztnfo file that
        // initTestCase() writes.
        c->set_selected_camera(QStringLiteral("Entrée"));
        c->set_ztstream_reader_read_timestamp(QStringLiteral("20240315120000"));
        // Reaching noon shows that reading has really begun, so tests start from a running player
        // and not merely from an accepted request.
        return QTest::qWaitFor([c] { return c->get_current_read_time_is_ms() >= kNoon; }, 10000);
    }

    static QQuickItem *timeline(PlayerTab &t) { return item(t.page->timeline_view(), "timeline"); }

    // A point of the bar at a time of day, in the view's coordinates.
    static QPoint bar_point(QQuickItem *line, qint64 ms)
    {
        // The position depends on the present zoom and offset, so a point must be taken again
        // after either has changed.
        const qreal x = call(line, "xForTime", double(ms)).toReal();
        // Five units below the bar's top edge lands inside it. Rounding to a whole pixel shifts
        // the time a little, which is why tests compare seeks with clicked_ms() and not with the
        // time they aimed at.
        return line->mapToScene(QPointF(x, line->property("barY").toReal() + 5)).toPoint();
    }

    static void click_at(PlayerTab &t, const QPoint &at, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(t.page->timeline_view(), b, Qt::NoModifier, at);
    }

private slots:
    void initTestCase()
    {
        set_up_page_suite();
        QVERIFY(m_dir.isValid());
        QVERIFY2(clip().isValid(), qPrintable(clip().error));
        QVERIFY(!jpeg().isEmpty());
        m_root = m_dir.filePath(kRoot);
        // Four recordings starting at 12:00, 12:01, 12:02 and 12:03; these are the four segments
        // barShowsTheDay() expects.
        for (int minute = 0; minute < 4; ++minute) {
            const QDateTime start(QDate(2024, 3, 15), QTime(12, minute));
            QVERIFY(write_recording_pair(recording_data_path(m_root, 3, start),
                                         track(clip(), QStringLiteral("h264")), start, 40));
        }
        // Everything that goes with the recordings lies in this one folder, including pictures and
        // tags of the later minutes.
        const QString t0 = m_root + '/' + kDay + QStringLiteral("/120000/");
        QVERIFY(encrypt_to(t0 + "3_cam.ztnfo", R"({"cam_id":3,"cam_name":"Entrée"})"));
        // The names carry the facts, the content is the same JPEG throughout. Alarms 17, 18 and 19
        // fall at 12:00:30, 12:02:00 and 12:03:00, and 19 has no -thumb file, so the bar shows
        // three alarms but the side list two. The previews stand at 12:00, 12:01 and 12:02.
        for (const char *name : {"3_17_20240315_120030.jpg", "3_17_20240315_120030-thumb.jpg",
                                 "3_18_20240315_120200.jpg", "3_18_20240315_120200-thumb.jpg",
                                 "3_19_20240315_120300.jpg", "3_20240315_120000_preview.jpg",
                                 "3_20240315_120100_preview.jpg", "3_20240315_120200_preview.jpg"})
            QVERIFY(write_bytes(t0 + name, jpeg()));
        // The valid tag, at 12:01:00. Clicks on its row and on its stem must both land on kNoon +
        // 60000.
        QVERIFY(encrypt_to(t0 + "a.zttag", R"({"tag_cam_id":3,"tag_datetime":"20240315120100",)"
                                           R"("tag_name":"Porte","tag_description":"ouverte"})"));
        // This time has 13 digits instead of 14. The bar must log the tag and leave it out, while
        // the marker list still counts it as its second row.
        QVERIFY(encrypt_to(t0 + "b.zttag", R"({"tag_cam_id":3,"tag_datetime":"2024031512015",)"
                                           R"("tag_name":"","tag_description":""})"));
    }
    void init() { clear_log(); }
    void cleanup()
    {
        // Viewers opened by an alarm card are the operator's windows: close them here.
        // Their menus are top-level widgets too, so collect first and delete after.
        QList<QPointer<QWidget>> viewers;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<AlarmViewer *>(w))
                viewers.append(w);
        // A viewer that was destroyed along with an earlier one leaves its QPointer null, and
        // deleting null does nothing.
        for (const QPointer<QWidget> &w : viewers)
            delete w.data();
        if (QTest::currentTestFailed())
            for (const QString &l : log_lines())
                if (!l.contains(QLatin1String("tags_list")))
                    std::fprintf(stderr, "LOG %s\n", qPrintable(l));
 // Run after each test, so a QML fault fails a test whose own checks all passed.
 QVERIFY2(qml_faults().isEmpty(), qPrintable(qml_faults().join('\n')));
    }

    void barShowsTheDay()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QQuickWidget *view = t.page->timeline_view();
        // Before a camera: every button disabled, 00:00:00.
        QVERIFY(!prop(view, "playButton", "enabled").toBool());
        QCOMPARE(prop(view, "timeCodeText", "text").toString(), QStringLiteral("00:00:00"));
        QVERIFY(open_day(t));
        QQuickItem *line = timeline(t);
        // The segments arrive some time after open_day() returns, so they are waited for. Alarms
        // and previews are then read without a wait and must be in place by the same moment.
        QTRY_COMPARE_WITH_TIMEOUT(line->property("videoSegments").toList().size(), 4, 5000);
        QCOMPARE(line->property("alarms").toList().size(), 3);
        QCOMPARE(line->property("previews").toList().size(), 3);
        QVERIFY(has_log(QStringLiteral("[Timeline] Marqueur ignoré, heure invalide : 2024031512015")));
        QVERIFY(prop(view, "playButton", "enabled").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(line->property("cursorShown").toBool(), 5000);
        // Playback is running, so an exact time can't be expected; the prefix accepts 12:00:00 to
        // 12:09:59.
        QTRY_VERIFY_WITH_TIMEOUT(
            prop(view, "timeCodeText", "text").toString().startsWith(QStringLiteral("12:0")), 5000);
        // Side lists: two alarm cards (the third has no thumbnail), two marker rows.
        QQuickWidget *side = t.page->side_view();
        QTRY_COMPARE_WITH_TIMEOUT(prop(side, "alarmsPanel", "count").toInt(), 2, 5000);
        QCOMPARE(prop(side, "markersPanel", "count").toInt(), 2);
        // An alarm card seeks to its alarm, its arrow opens the full picture. Each tab is
        // clicked once it has been drawn.
        QSignalSpy drawn(side->quickWindow(), &QQuickWindow::afterRendering);
        item(side, "sidePanel")->setProperty("currentTab", 1);
        QTRY_VERIFY_WITH_TIMEOUT(drawn.count() > 0, 3000);
        QQuickItem *card = nullptr;
        // The assignment sits inside the condition because the macro evaluates it again on each
        // try: the card doesn't exist until the list has built it. A null card ends the test of
        // the condition before it is used.
        QTRY_VERIFY_WITH_TIMEOUT((card = item(side, "alarmCard")) && card->isVisible() && card->width() > 0, 3000);
        QQuickItem *cards = item(side, "alarmList");
        // The card's position is worked out once for the click, so a list still in motion could
        // have carried it away by then.
        QTRY_VERIFY_WITH_TIMEOUT(!cards->property("moving").toBool(), 3000);
        clear_log();
        // The first card found must be alarm 17, hence the seek to 12:00:30.
        QTest::mouseClick(side, Qt::LeftButton, Qt::NoModifier,
                          card->mapToScene(QPointF(20, 20)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(kNoon + 30000)), 5000);
        // Searched inside this card, since the arrow's name is shared by the cards. The viewer it
        // opens stays up until cleanup() deletes it.
        click(side, find_item(card, "alarmArrow"));
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("open alarm popup :: ")), 3000);
        // A marker row seeks to its tag.
        drawn.clear();
        item(side, "sidePanel")->setProperty("currentTab", 2);
        QTRY_VERIFY_WITH_TIMEOUT(drawn.count() > 0, 3000);
        QQuickItem *list = item(side, "markerList");
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(list && list->isVisible(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The search is a lambda called on the spot so that each try repeats it whole.
                // Rows are children of the list's contentItem; a child without a timestamp
                // property reads as an empty string and is passed over.
                const auto rows =
                    list->property("contentItem").value<QQuickItem *>()->childItems();
                for (QQuickItem *child : rows)
                    if (child->property("timestamp").toString() == QLatin1String("20240315120100"))
                        row = child;
                return row != nullptr && row->width() > 0 && !list->property("moving").toBool();
            }(),
            3000);
        QCOMPARE(find_item(row, "markerText")->property("text").toString(),
                 QStringLiteral("Porte - ouverte"));
        clear_log();
        click(side, row);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(kNoon + 60000)), 5000);
    }

    void barGesturesSeek()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QVERIFY(open_day(t));
        ZAVevariInferfaceController *c = t.page->controller();
        QQuickItem *line = timeline(t);
        QQuickWidget *view = t.page->timeline_view();

        // A single click seeks after 200 ms.
        clear_log();
        // Aims at 12:02:30, inside the third recording's minute.
        click_at(t, bar_point(line, kNoon + 150000));
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("[Timeline] Clic à ")), 2000);
        // 86,400 s over roughly 1,250 pixels gives the 69 s, so a tolerance of one pixel is as
        // exact as a click can be here.
        QVERIFY(qAbs(clicked_ms() - (kNoon + 150000)) < 70000); // a pixel is 69 s at zoom 1
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(clicked_ms())), 5000);
        // The player runs on after the seek, so a lower bound is used.
        QTRY_VERIFY_WITH_TIMEOUT(c->get_current_read_time_is_ms() >= kNoon + 120000, 10000);

        // Two clicks 150 ms apart: one fit, no seek (tried again if the machine stalled).
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            // Put back to zoom 1 before the point is computed, so that a zoomFactor above 10 later
            // on can come only from this attempt's double click.
            QMetaObject::invokeMethod(line, "resetZoom");
            clear_log();
            const QPoint at = bar_point(line, kNoon);
            QElapsedTimer clock;
            clock.start();
            click_at(t, at);
            QTest::qWait(150);
            // After 200 ms the first click counts as a single one. A wait that overran 190 ms
            // can't tell the two cases apart, so the attempt is given up without a verdict.
            if (clock.elapsed() > 190)
                continue;
            second_click(view, at);
            done = true;
        }
        QVERIFY(done);
        // Longer than the 200 ms delay, so a missing log line means that the pending click was
        // cancelled and not just late.
        QTest::qWait(300);
        QVERIFY(!has_log(QStringLiteral("[Timeline] Clic à ")));
        QVERIFY(line->property("zoomFactor").toReal() > 10);
        // At this zoom a drag pans and the click is dropped.
        const qreal offset = line->property("timelineOffsetX").toReal();
        const QPoint from = bar_point(line, kNoon + 60000);
        // The bar follows the pointer one for one: moves to 20 and then 40 pixels add up to an
        // offset of exactly 40. The release is at the last point and adds nothing.
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, from + QPoint(20, 0));
        QTest::mouseMove(view, from + QPoint(40, 0));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 0));
        QCOMPARE(line->property("timelineOffsetX").toReal(), offset + 40);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("[Timeline] Clic ignoré (drag détecté)")),
                                 2000);
        // Two clicks 300 ms apart: a seek, then a fit.
        clear_log();
        const QPoint at = bar_point(line, kNoon + 120000);
        click_at(t, at);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("[Timeline] Clic à ")), 2000);
        // With the 200 ms the click waited before it was logged, this makes about 300 ms between
        // the two clicks.
        QTest::qWait(100);
        // The zoom still stands from the fit before; after the reset a value above 10 proves a new
        // fit.
        QMetaObject::invokeMethod(line, "resetZoom");
        second_click(view, at);
        QVERIFY(line->property("zoomFactor").toReal() > 10);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(clicked_ms())), 5000);
        // Right click resets the zoom; the wheel zooms about the pointer.
        click_at(t, at, Qt::RightButton);
        QCOMPARE(line->property("zoomFactor").toReal(), 1.0);
        const QPoint w = bar_point(line, kNoon);
        // An angle of 120 is one notch of an ordinary wheel, turned away from the user. The pixel
        // delta is left empty, as such a wheel reports none.
        QWheelEvent wheel(QPointF(w), QPointF(view->mapToGlobal(w)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        QVERIFY(line->property("zoomFactor").toReal() > 1.0);
        // Zooming about the pointer means that the time under it keeps its pixel: noon is still at
        // the same x at the new zoom.
        QCOMPARE(bar_point(line, kNoon).x(), w.x());
        // A click at the left end seeks to 0: the day's first file.
        click_at(t, QPoint(int(line->mapToScene(QPointF(0, 0)).x()), w.y()), Qt::RightButton);
        clear_log();
        click_at(t, QPoint(int(line->mapToScene(QPointF(0, 0)).x()), w.y()));
        QTRY_VERIFY_WITH_TIMEOUT(has_log(QStringLiteral("[Timeline] Clic à 0 ms")), 2000);
    }

    void stemsAndControls()
    {
        PlayerTab t;
        t.tab->resize(1600, 900);
        t.tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.tab));
        QVERIFY(open_day(t));
        ZAVevariInferfaceController *c = t.page->controller();
        QQuickWidget *view = t.page->timeline_view();
        QQuickItem *line = timeline(t);
        QQuickItem *stems = item(view, "tagStems");
        QVERIFY(stems);
        QQuickItem *tag = nullptr;
        QQuickItem *alarm = nullptr;
        // Takes the last visible tag stem and the first alarm stem among the bar's own children.
        for (QQuickItem *child : line->childItems()) {
            if (child->objectName() == QLatin1String("tagStem") && child->isVisible())
                tag = child;
            if (child->objectName() == QLatin1String("alarmStem") && !alarm)
                alarm = child;
        }
        QVERIFY(tag && alarm);
        // Zoomed on the previews the stems of four minutes stand apart.
        QMetaObject::invokeMethod(line, "fitToPreviews");
        // The previews span 2 of the day's 1,440 minutes, which would need a zoom of 720 to fill
        // the bar; the fit must stop at 100.
        QCOMPARE(line->property("zoomFactor").toReal(), 100.0);
        // The tag bubble after its delay; a click seeks to the tag.
        QTest::mouseMove(view, centre_in_view(tag));
        QTRY_VERIFY_WITH_TIMEOUT(tag->property("bubbleShown").toBool(), 2000);
        QCOMPARE(find_item(tag, "tagBubbleText")->property("text").toString(),
                 QStringLiteral("Porte - ouverte"));
        // Sixty pixels up is off the stem. The bubble appears after a delay but must vanish at
        // once, so the check below doesn't wait.
        QTest::mouseMove(view, centre_in_view(tag) + QPoint(0, -60));
        QVERIFY(!tag->property("bubbleShown").toBool());
        clear_log();
        click(view, tag);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(kNoon + 60000)), 5000);
        // The alarm stem opens the real preview popup with its thumbnail.
        QTest::mouseMove(view, centre_in_view(alarm));
        QTRY_VERIFY_WITH_TIMEOUT(t.page->preview_popup()->isVisible(), 3000);
        QTest::mouseMove(view, centre_in_view(alarm) + QPoint(0, -60));
        QTRY_VERIFY_WITH_TIMEOUT(!t.page->preview_popup()->isVisible(), 3000);

        // Jumps: forward 30 s from the tag's minute, back beyond it.
        // Jumps: from where the controller is, as it reports it.
        clear_log();
        // Read before the click, since playback goes on in between. The target may therefore be
        // later than before + 30000 but not earlier: from 43,261,000 it must be 43,291,000 or
        // more.
        const int before = c->get_current_read_time_is_ms();
        click(view, item(view, "jump_30"));
        qint64 target = jumped_ms(30);
        QVERIFY(target >= before + 30000);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(target)), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(c->get_current_read_time_is_ms() >= kNoon + 60000, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(prop(view, "timeCodeText", "text").toString().left(4),
                                  QStringLiteral("12:0"), 5000);
        clear_log();
        click(view, item(view, "jump_-30"));
        target = jumped_ms(-30);
        // jumped_ms() gives -1 when no jump was logged, so this also proves that the click reached
        // the button.
        QVERIFY(target >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(has_log(landed(target)), 5000);
        // Speed and pause follow the bar's own state.
        click(view, item(view, "speed_-4"));
        QVERIFY(prop(view, "speed_-4", "isHighlighted").toBool());
        click(view, item(view, "playButton"));
        // The icon shows what the next click would do, so a paused player carries "play".
        QCOMPARE(prop(view, "playButton", "iconSource").toString(), QStringLiteral("play"));
        QCOMPARE(c->play_state(), 2);
        // No check follows directly, but a QML fault raised by this click would still fail the
        // test in cleanup().
        click(view, item(view, "nextFrameButton"));
        // The stream popup lists the reader's one stream.
        click(view, item(view, "settingsButton"));
        // A Qt Quick Controls popup is an object, not a visual item, so it is looked up in the
        // object tree.
        QObject *popup = item(view, "controls")->findChild<QObject *>("streamPopup");
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), 3000);
        QCOMPARE(prop(view, "controls", "options").toStringList(), c->get_videostreams_list());
        // Without this, two empty lists would satisfy the comparison above.
        QVERIFY(!c->get_videostreams_list().isEmpty());
        QMetaObject::invokeMethod(popup, "close");
        // The popup has to be gone before the export button is clicked, or it could still take
        // that click.
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("opened").toBool(), 3000);

        // The export button opens the export dialog at the shown frame's time.
        click(view, item(view, "exportButton"));
        QTRY_VERIFY_WITH_TIMEOUT(c->export_popup() && c->export_popup()->isVisible(), 5000);
        // The canvas gives its time as text; text in another form yields an invalid time, which is
        // caught before the comparison.
        const QTime shown = QDateTime::fromString(t.page->canvas()->get_timestamp(),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                .time();
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(c->export_popup()->start_edit()->time().secsTo(shown)) <= 2);
        // cleanup() removes AlarmViewer windows and nothing else, so the dialog is deleted here.
        delete c->export_popup();
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TestPlayerTimeline>(argc, argv);
}
#include "tst_playertimeline.moc"
