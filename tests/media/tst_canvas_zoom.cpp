// Digital zoom, magnifier windows and the dewarp view on a live tile: a 1920x1080 stream whose
// red band brightens from left to right, served by the fixture and shown in a 960x540 tile. The
// zoom is checked by its reports and by the grabbed pixels: the brightness slope across the tile
// tells how much of the stream a widget pixel shows.

#include "media/canvas.h"
#include "media/new_display_thread.h"
#include "media/ztscaler.h"
#include "tests/media/display_test_support.h"
#include "tests/support/multipart.h"
#include "tests/support/test_clips.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}
#include <memory>

namespace {

constexpr int kWaitMs = 15000;
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
constexpr int kRedRow = 40; // inside the red band (the top third)

void send_mouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButton button,
                Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, QPointF(w->mapToGlobal(pos.toPoint())), button, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void press(QWidget *w, const QPointF &p, Qt::MouseButton b = Qt::LeftButton)
{
    send_mouse(w, QEvent::MouseButtonPress, p, b, b);
}

void release(QWidget *w, const QPointF &p, Qt::MouseButton b = Qt::LeftButton)
{
    send_mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

void drag_to(QWidget *w, const QPointF &p)
{
    send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}

void wheel(QWidget *w, const QPointF &p, int delta)
{
    QWheelEvent e(p, QPointF(w->mapToGlobal(p.toPoint())), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

struct Clic
{
    QString word;
    int x, y, value;
};

QList<Clic> clics(const QSignalSpy &spy)
{
    QList<Clic> out;
    for (const QList<QVariant> &a : spy)
        out.append({a.at(0).toString(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt()});
    return out;
}

// Mean red of a 5x5 block: the encoder's noise is a few levels per pixel.
double red_at(const QImage &shown, int x, int y)
{
    double sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += qRed(shown.pixel(x + dx, y + dy));
    return sum / 25;
}

// Red brightness change per widget pixel between two columns of the grabbed tile.
double red_slope(const QImage &shown, int x0, int x1, int y = kRedRow)
{
    return (red_at(shown, x1, y) - red_at(shown, x0, y)) / (x1 - x0);
}

// The tile's last decoded source picture in BGRA, as the dewarp scaler sees it.
QImage source_picture(Canvas *tile)
{
    new_display_thread *display = tile->get_display_thread();
    if (!display)
        return QImage();
    AVFrame *source = av_frame_alloc();
    QImage out;
    if (display->get_source_frame(source) >= 0 && source->data[0]) {
        ZTScaler scaler(nullptr);
        scaler.setup_scaler(source->width, source->height, source->width, source->height, false,
                            source->format, ZTScaler::kBgra);
        if (AVFrame *bgra = scaler.scale_frame(source))
            out = QImage(bgra->data[0], bgra->width, bgra->height, bgra->linesize[0],
                         QImage::Format_RGB32)
                      .copy();
    }
    av_frame_free(&source);
    return out;
}

struct PanoramaCheck
{
    int mapped = 0;
    int matching = 0;
    int columnsChecked = 0;
};

// The panorama as the dewarp view maps the source: column j is a point of the ellipse around
// the centre, from the start angle on, and row k moves from it towards the view direction.
// Each mapped pixel is compared with the source pixel it must come from (the encoder's noise
// differs by a few levels between frames of the still pattern).
PanoramaCheck check_panorama(const QImage &panorama, const QImage &source, double pan, double tilt,
                             double fov)
{
    PanoramaCheck check;
    const double d = M_PI / 180.0;
    const int w = source.width();
    const int h = source.height();
    const int cx = int(w * 0.5);
    const int cy = int(h * 0.5);
    const int rx = w / 2;
    const int ry = h / 2;
    auto on_ellipse = [&](double angle) {
        return QPoint(int(std::cos(angle) * rx + cx), int(std::sin(angle) * ry + cy));
    };
    const QPoint p1 = on_ellipse((pan - fov) * d);
    const QPoint p2 = on_ellipse((pan - fov / 2) * d);
    const QPoint p3 = on_ellipse(pan * d);
    const int r2 = int(std::hypot(p2.x() - cx, p2.y() - cy));
    const int chord = int(std::hypot(p1.x() - p3.x(), p1.y() - p3.y()));
    const float step = float(chord) / float(w);
    const float angleStep = float(fov) / float(w);
    const int m0 = int(r2 * 1.25 - chord);
    const int offset = tilt > 0 && m0 > 0 ? int(m0 * tilt / 100) : 0;
    const double direction = (pan - 180) * d;
    auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
               std::abs(qBlue(a) - qBlue(b)) <= 12;
    };
    double c = pan - fov / 2;
    for (int j = 0; j < w; ++j) {
        const int x = int(std::cos(c * d) * rx + cx);
        const int y = int(std::sin(c * d) * ry + cy);
        const int r = int(std::hypot(x - cx, y - cy));
        const int o = j < w / 2 ? int(chord / 2 - j * step) : int(j * step - chord / 2);
        int m = o < r ? int(std::sqrt(double(r) * r - double(o) * o)) : 0;
        bool columnMapped = false;
        for (int k = 0; k < h; ++k) {
            const float u = float(k) * 100.0f / float(h);
            if (chord < 2 * m)
                m = chord / 2;
            const int v = int(m * u * 2 / 100 + offset);
            const int py = int(v * std::sin(direction) + y);
            const int px = int(v * std::cos(direction) + x);
            if (px < 0 || px >= w || py < 0 || py >= h)
                continue;
            columnMapped = true;
            ++check.mapped;
            const QRgb shown = reinterpret_cast<const QRgb *>(panorama.constScanLine(k))[j];
            const QRgb from = reinterpret_cast<const QRgb *>(source.constScanLine(py))[px];
            if (close(shown, from))
                ++check.matching;
        }
        if (columnMapped)
            ++check.columnsChecked;
        c += angleStep;
        if (c >= 360)
            c -= 360;
    }
    return check;
}
} // namespace

class tst_canvas_zoom : public QObject
{
    Q_OBJECT

private:
    TestClip m_clip;
    std::unique_ptr<TestHttpServer> m_server;

    std::unique_ptr<Canvas> live_tile(bool dewarp = false,
                                      const QString &request = QStringLiteral("/live?id=3"))
    {
        auto tile = std::make_unique<Canvas>();
        tile->setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                               QString::number(m_server->port()), QStringLiteral("-1"), request);
        tile->set_codec(QStringLiteral("h264"));
        tile->set_video_buffer(0);
        tile->set_event_mode(false);
        tile->set_zoom(true);
        tile->set_dewarp360(dewarp);
        tile->resize(960, 540);
        tile->show();
        if (!QTest::qWaitFor([&] { return tile->is_first_frame_shown(); }, kWaitMs))
            return nullptr;
        if (!QTest::qWaitFor([&] { return tile->get_codec_width() == 1920; }, kWaitMs))
            return nullptr;
        tile->repaint();
        return tile;
    }

    // A window drawn with the rubber band from a to b (the band starts once the pointer has
    // moved more than 5 pixels).
    void draw_band(Canvas *tile, const QPoint &a, const QPoint &b)
    {
        press(tile, a);
        drag_to(tile, a + QPoint(b.x() > a.x() ? 6 : -6, b.y() > a.y() ? 6 : -6));
        drag_to(tile, b);
        release(tile, b);
    }

    // The tile's panorama for its current view matches the source pixels the view maps it to,
    // over most of the panorama and across its whole width.
    void check_panorama_follows_the_view(Canvas *tile)
    {
        const double pan = tile->get_dewarp_pan();
        const double tilt = tile->get_dewarp_tilt();
        const double fov = tile->get_dewarp_fov();
        PanoramaCheck check;
        auto panorama_matches = [&] {
            const QImage panorama = tile->dewarp_image();
            const QImage source = source_picture(tile);
            if (panorama.size() != QSize(1920, 1080) || source.size() != panorama.size())
                return false;
            check = check_panorama(panorama, source, pan, tilt, fov);
            return check.mapped > 0 && check.matching >= check.mapped * 99 / 100;
        };
        const QString view =
            QStringLiteral("pan %1, tilt %2, field %3: ").arg(pan).arg(tilt).arg(fov);
        QTRY_VERIFY2_WITH_TIMEOUT(panorama_matches(),
                                  qPrintable(view + QStringLiteral("%1 of %2 mapped pixels match")
                                                        .arg(check.matching)
                                                        .arg(check.mapped)),
                                  kWaitMs);
        QVERIFY2(check.mapped > 1920 * 1080 / 2,
                 qPrintable(view + QString::number(check.mapped) + QStringLiteral(" mapped")));
        QCOMPARE(check.columnsChecked, 1920);
    }

private slots:
    void initTestCase()
    {
        display_log::install();
        m_clip =
            make_test_clip(QStringLiteral("h264"), 5, 1920, 1080, 5, QStringLiteral("rgbtestsrc"));
        QVERIFY2(m_clip.isValid(), qPrintable(m_clip.error));
        QList<QByteArray> parts;
        for (int i = 0; i < 25; ++i) {
            const int k = i % m_clip.packets.size();
            parts.append(multipart_frame("h264", m_clip.packets.at(k), kStart.addMSecs(i * 40),
                                         m_clip.keys.at(k), {{"Fps", "25.00"}}));
        }
        m_server = std::make_unique<TestHttpServer>();
        TestReply reply = TestReply::multipart(parts, 40, true);
        reply.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/live"), reply);
        // For the dewarp view: a still picture that changes within a few pixels in every
        // direction (red across, green down, blue along the diagonal), so that a view read a
        // few pixels off, or from the wrong depth, no longer matches it.
        const TestClip pattern =
            make_test_clip(QStringLiteral("h264"), 5, 1920, 1080, 5,
                           QStringLiteral("nullsrc=size=1920x1080:rate=25,format=gbrp,"
                                          "geq=r='128+100*sin(X*0.043)':g='128+100*sin(Y*0.059)':"
                                          "b='128+100*sin((X+Y)*0.032)'"));
        QVERIFY2(pattern.isValid(), qPrintable(pattern.error));
        QList<QByteArray> pattern_parts;
        for (int i = 0; i < 25; ++i) {
            const int k = i % pattern.packets.size();
            pattern_parts.append(multipart_frame("h264", pattern.packets.at(k),
                                                 kStart.addMSecs(i * 40), pattern.keys.at(k),
                                                 {{"Fps", "25.00"}}));
        }
        TestReply pattern_reply = TestReply::multipart(pattern_parts, 40, true);
        pattern_reply.streamEnd = TestReply::StallOpen;
        m_server->route(QStringLiteral("/pattern"), pattern_reply);
        QVERIFY(m_server->listen());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        display_log::uninstall();
    }

    void init() { display_log::clear(); }

    void zoomClickCentresLevelTwo()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        const double plain = red_slope(tile->grab().toImage(), 300, 660);
        QVERIFY2(plain > 0.2, qPrintable(QString::number(plain)));
        QSignalSpy spy(tile.get(), &Canvas::send_clic_event);
        press(tile.get(), QPointF(480, 270));
        release(tile.get(), QPointF(480, 270));
        QCOMPARE(spy.size(), 1);
        const Clic c = clics(spy).first();
        QCOMPARE(c.word, QStringLiteral("zoom_in"));
        QCOMPARE(QList<int>({c.x, c.y, c.value}), QList<int>({480, 270, 2}));
        QCOMPARE(tile->get_zoom_source_rect(), QRect(480, 270, 960, 540));
        QCOMPARE(tile->max_magnification(), 2);
        // The tile now shows half the stream's width: half the slope.
        const double zoomed = red_slope(tile->grab().toImage(), 300, 660);
        QVERIFY2(std::abs(zoomed / plain - 0.5) < 0.08,
                 qPrintable(QStringLiteral("%1 / %2").arg(zoomed).arg(plain)));

        // A click while zoomed re-centres at the same level.
        press(tile.get(), QPointF(240, 270));
        release(tile.get(), QPointF(240, 270));
        QCOMPARE(clics(spy).last().word, QStringLiteral("zoom_in"));
        QCOMPARE(clics(spy).last().value, 2);
        QCOMPARE(tile->get_zoom_source_rect(), QRect(240, 270, 960, 540));

        // A right press turns it off.
        press(tile.get(), QPointF(100, 100), Qt::RightButton);
        release(tile.get(), QPointF(100, 100), Qt::RightButton);
        QCOMPARE(clics(spy).last().word, QStringLiteral("zoom_out"));
        QCOMPARE(tile->get_zoom_level(), 0);
        tile->repaint();
        QVERIFY(std::abs(red_slope(tile->grab().toImage(), 300, 660) / plain - 1) < 0.08);
    }

    void wheelStepsThroughTheLevels()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        QSignalSpy spy(tile.get(), &Canvas::send_clic_event);
        QList<int> levels;
        for (int i = 0; i < 4; ++i) {
            wheel(tile.get(), QPointF(480, 270), 120);
            levels << tile->get_zoom_level();
        }
        for (int i = 0; i < 3; ++i) {
            wheel(tile.get(), QPointF(480, 270), -120);
            levels << tile->get_zoom_level();
        }
        QCOMPARE(levels, QList<int>({2, 4, 8, 8, 4, 2, 0}));
        const QList<Clic> got = clics(spy);
        QCOMPARE(got.size(), 7);
        QCOMPARE(got.at(2).value, 8);
        QCOMPARE(got.last().word, QStringLiteral("zoom_out"));
        QCOMPARE(QList<int>({got.last().x, got.last().y, got.last().value}), QList<int>({0, 0, 1}));
        QVERIFY(!tile->is_zoom_active());

        // The stream point under the pointer stays there.
        wheel(tile.get(), QPointF(0, 0), 120);
        QCOMPARE(tile->get_zoom_source_rect().topLeft(), QPoint(0, 0));
        wheel(tile.get(), QPointF(0, 0), -120);
        wheel(tile.get(), QPointF(959, 539), 120);
        const QRect r = tile->get_zoom_source_rect();
        QVERIFY(r.x() + r.width() >= 1918);
        QVERIFY(r.y() + r.height() >= 1078);
    }

    // At level 8 a widget pixel of drag is a quarter of a stream pixel: the picture moves by one
    // stream pixel, against the drag, after four.
    void panAtLevelEightKeepsRemainders()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        for (int i = 0; i < 3; ++i)
            wheel(tile.get(), QPointF(480, 270), 120);
        QCOMPARE(tile->get_zoom_level(), 8);
        tile->repaint();
        const QRect start = tile->get_zoom_source_rect();
        QSignalSpy spy(tile.get(), &Canvas::send_clic_event);
        press(tile.get(), QPointF(480, 270));
        for (int dx = 1; dx <= 3; ++dx)
            drag_to(tile.get(), QPointF(480 + dx, 270));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(tile->get_zoom_source_rect(), start);
        drag_to(tile.get(), QPointF(484, 270));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(clics(spy).first().word, QStringLiteral("zoom_pan"));
        QCOMPARE(tile->get_zoom_source_rect(), start.translated(-1, 0));
        QCOMPARE(clics(spy).first().x, start.x() - 1);
        // A long drag ends at the stream's edge.
        for (int x = 490; x < 960; x += 10)
            drag_to(tile.get(), QPointF(x, 270));
        for (int x = 950; x > 0; x -= 10)
            drag_to(tile.get(), QPointF(x, 270));
        release(tile.get(), QPointF(10, 270));
        QVERIFY(tile->get_zoom_source_rect().x() + tile->get_zoom_source_rect().width() <= 1920);
        QVERIFY(tile->get_zoom_source_rect().x() >= 0);
        // The release ended the drag: a later move pans nothing.
        const QRect after = tile->get_zoom_source_rect();
        drag_to(tile.get(), QPointF(400, 270));
        QCOMPARE(tile->get_zoom_source_rect(), after);
    }

    // A reset (full screen in or out) in the middle of a drag ends it: the next zoom does not
    // pan from the old anchor with the old remainders.
    void resetZoomEndsTheDrag()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        for (int i = 0; i < 3; ++i)
            wheel(tile.get(), QPointF(480, 270), 120);
        QCOMPARE(tile->get_zoom_level(), 8);
        tile->repaint();
        press(tile.get(), QPointF(480, 270));
        for (int dx = 1; dx <= 3; ++dx)
            drag_to(tile.get(), QPointF(480 + dx, 270));
        tile->reset_zoom();
        QVERIFY(!tile->is_zoom_active());
        QCOMPARE(tile->get_zoom_level(), 0);
        for (int i = 0; i < 3; ++i)
            wheel(tile.get(), QPointF(480, 270), 120);
        QCOMPARE(tile->get_zoom_level(), 8);
        tile->repaint();
        const QRect start = tile->get_zoom_source_rect();
        QSignalSpy spy(tile.get(), &Canvas::send_clic_event);
        drag_to(tile.get(), QPointF(484, 270));
        drag_to(tile.get(), QPointF(500, 270));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(tile->get_zoom_source_rect(), start);
        release(tile.get(), QPointF(500, 270));
    }

    void magnifierWindowsEnlargeTheirRegion()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        const QImage plain = tile->grab().toImage();
        const double plain_slope = red_slope(plain, 310, 490);

        // Too narrow a band makes no window.
        draw_band(tile.get(), QPoint(100, 10), QPoint(109, 160));
        QVERIFY(tile->get_magnifiers().isEmpty());
        QVERIFY(tile->get_rubber_band_rect().isEmpty());

        draw_band(tile.get(), QPoint(294, 4), QPoint(500, 170));
        QCOMPARE(tile->get_magnifiers().size(), 1);
        CanvasMagnifier m = tile->get_magnifiers().first();
        QCOMPARE(m.magnification, 1.5);
        QVERIFY2(std::abs(m.stream.x() - 600) <= 2 && std::abs(m.stream.width() - 400) <= 4,
                 qPrintable(QStringLiteral("%1 %2").arg(m.stream.x()).arg(m.stream.width())));
        QCOMPARE(tile->max_magnification(), 2);
        tile->repaint();
        QImage shown = tile->grab().toImage();
        // Inside the window the slope is the plain one over 1.5, the centre stays in place.
        const int centre = m.frame.center().x();
        const double inside = red_slope(shown, centre - 90, centre + 90);
        QVERIFY2(std::abs(inside / plain_slope - 1 / 1.5) < 0.1,
                 qPrintable(QStringLiteral("%1 / %2").arg(inside).arg(plain_slope)));
        QVERIFY(std::abs(red_at(shown, centre, kRedRow) - red_at(plain, centre, kRedRow)) < 6);
        // Outside it the picture is as before.
        QVERIFY(std::abs(red_slope(shown, 620, 800) / red_slope(plain, 620, 800) - 1) < 0.1);

        // Four notches up: 1.5 x 1.15^4; many more stop at 12.
        for (int i = 0; i < 4; ++i)
            wheel(tile.get(), QPointF(centre, 80), 120);
        m = tile->get_magnifiers().first();
        QVERIFY(std::abs(m.magnification - 1.5 * std::pow(1.15, 4)) < 1e-9);
        QCOMPARE(tile->max_magnification(), 3);
        QCOMPARE(tile->get_zoom_level(), 0);
        tile->repaint();
        shown = tile->grab().toImage();
        const double deeper = red_slope(shown, centre - 90, centre + 90);
        QVERIFY2(std::abs(deeper / plain_slope - 1 / m.magnification) < 0.1,
                 qPrintable(QStringLiteral("%1 / %2").arg(deeper).arg(plain_slope)));
        for (int i = 0; i < 40; ++i)
            wheel(tile.get(), QPointF(centre, 80), 120);
        QCOMPARE(tile->get_magnifiers().first().magnification, 12.0);

        // Dragging inside the window moves its content like a grabbed picture.
        const double cx = tile->get_magnifiers().first().centre_x;
        press(tile.get(), QPointF(centre, 80));
        drag_to(tile.get(), QPointF(centre + 10, 80));
        drag_to(tile.get(), QPointF(centre + 30, 80));
        release(tile.get(), QPointF(centre + 30, 80));
        QVERIFY(tile->get_magnifiers().first().centre_x < cx);
        QCOMPARE(tile->get_magnifiers().size(), 1);

        // Right press: back to 1, then removed.
        press(tile.get(), QPointF(centre, 80), Qt::RightButton);
        QCOMPARE(tile->get_magnifiers().first().magnification, 1.0);
        press(tile.get(), QPointF(centre, 80), Qt::RightButton);
        QVERIFY(tile->get_magnifiers().isEmpty());
        QCOMPARE(tile->max_magnification(), 0);
    }

    void magnifiersOverlapAndGo()
    {
        auto tile = live_tile();
        QVERIFY(tile);
        draw_band(tile.get(), QPoint(100, 100), QPoint(200, 200));
        draw_band(tile.get(), QPoint(600, 300), QPoint(900, 500));
        QCOMPARE(tile->get_magnifiers().size(), 2);
        tile->repaint();
        // A larger window that covers a few percent of the smaller first one removes it; one
        // that only touches it leaves it.
        draw_band(tile.get(), QPoint(400, 60), QPoint(203, 196));
        QCOMPARE(tile->get_magnifiers().size(), 3);
        press(tile.get(), QPointF(300, 120), Qt::RightButton);
        press(tile.get(), QPointF(300, 120), Qt::RightButton);
        QCOMPARE(tile->get_magnifiers().size(), 2);
        draw_band(tile.get(), QPoint(400, 400), QPoint(180, 180));
        QCOMPARE(tile->get_magnifiers().size(), 2);
        QCOMPARE(tile->get_magnifiers().first().frame.topLeft(), QPoint(606, 306));
        tile->repaint();
        // A right double click on a window removes it.
        send_mouse(tile.get(), QEvent::MouseButtonDblClick, QPointF(700, 400), Qt::RightButton,
                   Qt::RightButton);
        QCOMPARE(tile->get_magnifiers().size(), 1);
        QCOMPARE(tile->get_magnifiers().first().frame.topLeft().x() < 300, true);

        // Many windows made and removed: the list stays flat.
        for (int i = 0; i < 30; ++i) {
            tile->repaint();
            draw_band(tile.get(), QPoint(500, 50), QPoint(700, 200));
            tile->repaint();
            press(tile.get(), QPointF(600, 120), Qt::RightButton);
            press(tile.get(), QPointF(600, 120), Qt::RightButton);
        }
        QCOMPARE(tile->get_magnifiers().size(), 1);
    }

    void dewarpSteersTheView()
    {
        auto tile = live_tile(true, QStringLiteral("/pattern?id=3"));
        QVERIFY(tile);
        QSignalSpy spy(tile.get(), &Canvas::send_clic_event);
        // The exact centre gives no direction.
        press(tile.get(), QPointF(480, 270));
        release(tile.get(), QPointF(480, 270));
        QVERIFY(!tile->is_unwrapped());
        // Straight below it: pan 90, unwrapped with a field of view of 70.
        press(tile.get(), QPointF(480, 400));
        release(tile.get(), QPointF(480, 400));
        QVERIFY(tile->is_unwrapped());
        QCOMPARE(tile->get_dewarp_pan(), 90.0);
        QCOMPARE(tile->get_dewarp_fov(), 70.0);
        QVERIFY(tile->get_dewarp_tilt() > 0 && tile->get_dewarp_tilt() <= 100);
        QCOMPARE(spy.size(), 0);
        // The panorama's pixels come from the source columns the view maps them to.
        check_panorama_follows_the_view(tile.get());
        if (QTest::currentTestFailed())
            return;

        // A drag: half a degree per pixel, against the pointer.
        press(tile.get(), QPointF(400, 270));
        drag_to(tile.get(), QPointF(420, 270));
        release(tile.get(), QPointF(420, 270));
        QCOMPARE(tile->get_dewarp_pan(), 80.0);
        // A click without drag steps towards it.
        press(tile.get(), QPointF(720, 270));
        release(tile.get(), QPointF(720, 270));
        QCOMPARE(tile->get_dewarp_pan(), 80.0 + 0.5 * 45);
        QVERIFY(
            !display_log::containing(QStringLiteral("mouseReleaseEvent after start")).isEmpty());

        // The wheel narrows the view down to 15 and widens it up to 90.
        for (int i = 0; i < 20; ++i)
            wheel(tile.get(), QPointF(480, 270), 120);
        QCOMPARE(tile->get_dewarp_fov(), 15.0);
        wheel(tile.get(), QPointF(480, 270), -120);
        QCOMPARE(tile->get_dewarp_fov(), 20.0);
        QCOMPARE(tile->get_zoom_level(), 0);

        // A right click wraps it again.
        press(tile.get(), QPointF(100, 100), Qt::RightButton);
        release(tile.get(), QPointF(100, 100), Qt::RightButton);
        QVERIFY(!tile->is_unwrapped());

        // Down and to the right, half-way out: a slanted view whose depth (the tilt) moves
        // every row along both axes of the picture.
        press(tile.get(), QPointF(577, 367));
        release(tile.get(), QPointF(577, 367));
        QVERIFY(tile->is_unwrapped());
        QVERIFY2(std::abs(tile->get_dewarp_pan() - 45) < 1,
                 qPrintable(QString::number(tile->get_dewarp_pan())));
        QVERIFY2(tile->get_dewarp_tilt() > 40 && tile->get_dewarp_tilt() < 60,
                 qPrintable(QString::number(tile->get_dewarp_tilt())));
        QCOMPARE(tile->get_dewarp_fov(), 70.0);
        check_panorama_follows_the_view(tile.get());
    }

    void dewarpHelpersWrapAndClamp_data()
    {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("pan");
        QTest::addColumn<double>("tilt");
        QTest::newRow("negative") << -10.0 << 350.0 << 0.1;
        QTest::newRow("inside") << 45.0 << 45.0 << 45.0;
        QTest::newRow("full turn") << 360.0 << 0.0 << 100.0;
        QTest::newRow("above") << 370.0 << 10.0 << 100.0;
    }

    void dewarpHelpersWrapAndClamp()
    {
        QFETCH(double, in);
        QFETCH(double, pan);
        QFETCH(double, tilt);
        QCOMPARE(Canvas::wrap_dewarp_pan(in), pan);
        QCOMPARE(Canvas::clamp_dewarp_tilt(in), tilt);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_canvas_zoom>(argc, argv);
}

#include "tst_canvas_zoom.moc"
