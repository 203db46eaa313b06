// The page's shapes over a tile's picture: documents to outlines and hit-test items, rebuilt
// with the picture rectangle, absent before the first picture.

#include "core/shape.h"
#include "media/canvas.h"
#include "media/shapes_overlay.h"
#include "media/ztgraphicsitem.h"
#include "tests/media/display_test_support.h"
#include "tests/support/widget_suite.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// Canvas::set_shapes takes the document as base64 text, whereas build_shapes takes the plain JSON.
QString shapes_base64(const QByteArray &json)
{
    return QString::fromLatin1(json.toBase64());
}

// Coordinates are thousandths of the picture: x, width and rx of its width, y, height and ry of
// its height. The circle is a type that gives no shape, so the polygon with camera 7 ends up at
// index 2. The two blanks between its points are part of the test.
const QByteArray kDocument = R"({"ztshapes":[
 {"id":"1","type":"rect","camId":4,"coord":{"x":500,"y":500,"width":250,"height":100}},
 {"id":"2","type":"ellipse","camId":5,"coord":{"cx":500,"cy":500,"rx":100,"ry":100}},
 {"id":3,"type":"circle","camId":6,"coord":{"cx":1,"cy":1,"rx":1,"ry":1}},
 {"id":"4","type":"polygon","camId":7,"coord":{"points":"0,0 500,0  500,500"}}
]})";

// A dark picture with 4 bytes per pixel and no row padding, so its stride is 4 * width. It owns
// the bytes that data() points to.
struct Picture
{
    QByteArray bytes;
    int width;
    int height;
    Picture(int w, int h) : width(w), height(h) { bytes.fill(char(0x20), 4 * w * h); }
    uint8_t *data() { return reinterpret_cast<uint8_t *>(bytes.data()); }
};

// The tile gets its pictures by hand through displayFrame. Callers first wait until
// get_display_thread() is set, as it may not be there right after show().
std::unique_ptr<Canvas> shown_tile(int w, int h)
{
    auto tile = std::make_unique<Canvas>();
    tile->set_player_mode();
    tile->resize(w, h);
    tile->show();
    return tile;
}

// At alpha 200 over the 0x20 picture the colour becomes about red 60, green 128, blue 175, which
// passes all three limits. The bare picture has 32 in each channel and fails on blue and green.
bool is_outline(QRgb c)
{
    // QColor(67, 155, 214, 200) over a dark picture.
    return qBlue(c) > 150 && qGreen(c) > 100 && qRed(c) < 90;
}

} // namespace

class tst_shapes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { display_log::install(); }
    void cleanupTestCase() { display_log::uninstall(); }

    // Text that can't be parsed, a missing array and a polygon without points all give an empty
    // list, not an error.
    void documentsGiveShapesInOrder_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("all kinds, unknown skipped")
            << kDocument << QStringList{"rect", "ellipse", "polygon"};
        QTest::newRow("polygon without points")
            << QByteArray(R"({"ztshapes":[{"type":"polygon","coord":{"points":""}}]})")
            << QStringList{};
        QTest::newRow("not json") << QByteArray("{ztshapes") << QStringList{};
        QTest::newRow("no array") << QByteArray(R"({"shapes":[]})") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void documentsGiveShapesInOrder()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, types);
        // The four numbers are the picture rectangle in the tile: left, top, width and height.
        const QList<Shape *> shapes =
            Shapes_Overlay().build_shapes(QString::fromUtf8(json), 100, 50, 800, 600);
        QStringList got;
        for (Shape *s : shapes)
            got << s->type();
        // The list's shapes belong to the caller. They are deleted before the comparison because a
        // failing QCOMPARE returns from the test at once.
        qDeleteAll(shapes);
        QCOMPARE(got, types);
    }

    void shapesFollowThePictureRectangle()
    {
        // An 800x600 picture in aspect-ratio mode sits at (100, 50) in a 1000x700 tile.
        auto tile = shown_tile(1000, 700);
        // The picture keeps its own size here although 700 rows would allow a larger one; centring
        // leaves (1000 - 800) / 2 = 100 and (700 - 600) / 2 = 50.
        tile->set_aspect_ratio(true);
        tile->set_shapes(shapes_base64(kDocument));
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_display_thread(), kWaitMs);
        tile->repaint();
        // No shapes before the first picture.
        QVERIFY(tile->get_shapes().isEmpty());

        Picture picture(800, 600);
        tile->displayFrame(picture.data(), 4 * 800, 800, 600, QStringLiteral("t"), QString(), false,
                           1, 25.0, true);
        const QImage shown = tile->grab().toImage();
        QCOMPARE(tile->get_shapes().size(), 3);
        QCOMPARE(tile->get_shape_items().size(), 3);

        auto *rect = qobject_cast<ZTRect *>(tile->get_shapes().at(0));
        QVERIFY(rect);
        // Left is 100 + 0.5 * 800 = 500 and top 50 + 0.5 * 600 = 350; the size is 0.25 * 800 = 200
        // by 0.1 * 600 = 60.
        QCOMPARE(rect->rect(), QRectF(500, 350, 200, 60));
        QCOMPARE(rect->camera_id(), 4);
        auto *ellipse = qobject_cast<ZTEllipse *>(tile->get_shapes().at(1));
        QVERIFY(ellipse);
        QCOMPARE(ellipse->center(), QPoint(500, 350));
        // The same 100 thousandths give 80 across and 60 down, as each radius follows its own side
        // of the picture.
        QCOMPARE(ellipse->rx(), 80);
        QCOMPARE(ellipse->ry(), 60);

        // Hit items carry the camera ids and answer in widget pixels.
        const QList<ZTGraphicsItem *> &items = tile->get_shape_items();
        QCOMPARE(items.at(0)->camera_id(), 4);
        QVERIFY(items.at(0)->graphics_item()->contains(QPointF(600, 380)));
        QVERIFY(!items.at(0)->graphics_item()->contains(QPointF(450, 380)));
        QCOMPARE(items.at(1)->camera_id(), 5);
        QVERIFY(items.at(1)->graphics_item()->contains(QPointF(500, 300)));
        QCOMPARE(items.at(2)->camera_id(), 7);
        // The polygon's corners are (100, 50), (500, 50) and (500, 350). At x = 450 its slanted
        // side is at about y = 312, so y = 100 is inside.
        QVERIFY(items.at(2)->graphics_item()->contains(QPointF(450, 100)));

        // The outline is drawn on the rectangle's left edge, not inside it.
        QVERIFY(is_outline(shown.pixel(500, 380)));
        QVERIFY(!is_outline(shown.pixel(600, 380)));

        // A resize rebuilds the shapes for the new picture rectangle.
        Shape *before = tile->get_shapes().at(0);
        // QPointer turns null when the object is deleted. A rebuild deletes the old shapes, so
        // pointers taken from get_shapes() before it must be fetched again, as rect is below.
        QPointer<Shape> old(before);
        tile->set_aspect_ratio(false);
        tile->resize(500, 400);
        // No new picture is sent: painting at the new size is enough to rebuild the shapes from
        // the last one.
        tile->repaint();
        QVERIFY(old.isNull());
        QCOMPARE(tile->get_shapes().size(), 3);
        rect = qobject_cast<ZTRect *>(tile->get_shapes().at(0));
        // Without the aspect ratio the picture fills the 500x400 tile, so there is no offset: 0.5
        // * 500, 0.5 * 400, 0.25 * 500 and 0.1 * 400.
        QCOMPARE(rect->rect(), QRectF(250, 200, 125, 40));
        QVERIFY(tile->get_shape_items().at(0)->graphics_item()->contains(QPointF(300, 220)));
    }

    // The shape under the pointer is outlined for the fill while the pointer hovers or presses;
    // a press on a shape starts no digital zoom and its release reports the camera.
    void shapeUnderThePointerIsHighlighted()
    {
        // Tile and picture have the same size, so shapes have no offset: the rectangle is (400,
        // 300, 200, 60), the ellipse is centred on (400, 300) with radii 80 and 60, and the
        // polygon has corners (0, 0), (400, 0) and (400, 300).
        auto tile = shown_tile(800, 600);
        tile->set_zoom(true);
        tile->set_shapes(shapes_base64(kDocument));
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_display_thread(), kWaitMs);
        Picture picture(800, 600);
        tile->displayFrame(picture.data(), 4 * 800, 800, 600, QStringLiteral("t"), QString(), false,
                           1, 25.0, true);
        tile->repaint();
        QVERIFY(tile->hasMouseTracking());
        auto move = [&](const QPoint &p, Qt::MouseButtons buttons) {
            QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(tile->mapToGlobal(p)),
                          Qt::NoButton, buttons, Qt::NoModifier);
            // sendEvent returns after the tile has handled the move, so the path can be checked on
            // the next line.
            QCoreApplication::sendEvent(tile.get(), &e);
        };
        // The ellipse ends at x = 480 and the polygon at 400, so this point hits the rectangle
        // alone.
        move(QPoint(500, 320), Qt::NoButton);
        QCOMPARE(tile->get_shape_path().boundingRect(), QRectF(400, 300, 200, 60));
        move(QPoint(790, 590), Qt::NoButton);
        QVERIFY(tile->get_shape_path().isEmpty());
        // Over two shapes at once both are outlined.
        move(QPoint(390, 280), Qt::NoButton);
        // The point is in the ellipse, which is 160 wide, and in the polygon, which is 400 wide; a
        // width above 200 shows that the hit did not stop at the ellipse.
        QVERIFY(tile->get_shape_path().boundingRect().width() > 200);

        QSignalSpy cameras(tile.get(), &Canvas::change_camera_id);
        QSignalSpy clics(tile.get(), &Canvas::send_clic_event);
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(500, 320));
        QCOMPARE(tile->get_shape_path().boundingRect(), QRectF(400, 300, 200, 60));
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, QPoint(500, 320));
        QVERIFY(tile->get_shape_path().isEmpty());
        QCOMPARE(cameras.size(), 1);
        // The camera id is the signal's second argument; 4 is the rectangle's.
        QCOMPARE(cameras.first().at(1).toInt(), 4);
        // A click on a shape is used up by the camera change: it sends no click event and leaves
        // the zoom level alone.
        QCOMPARE(clics.size(), 0);
        QCOMPARE(tile->get_zoom_level(), 0);
        // Off the shapes the press is a zoom click.
        QTest::mousePress(tile.get(), Qt::LeftButton, {}, QPoint(790, 590));
        QTest::mouseRelease(tile.get(), Qt::LeftButton, {}, QPoint(790, 590));
        QCOMPARE(tile->get_zoom_level(), 2);
    }

    void brokenDocumentsDrawNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("broken base64") << QStringLiteral("!!!*@@");
        QTest::newRow("base64 of broken json") << shapes_base64("{\"ztshapes\":[{");
        QTest::newRow("unknown types only")
            << shapes_base64(R"({"ztshapes":[{"type":"circle"},{"type":"line"}]})");
    }

    void brokenDocumentsDrawNothing()
    {
        QFETCH(QString, text);
        auto tile = shown_tile(320, 180);
        tile->set_shapes(text);
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_display_thread(), kWaitMs);
        Picture picture(320, 180);
        tile->displayFrame(picture.data(), 4 * 320, 320, 180, QStringLiteral("t"), QString(), false,
                           1, 25.0, true);
        const QImage shown = tile->grab().toImage();
        QVERIFY(tile->get_shapes().isEmpty());
        // Samples a grid of every seventh pixel both ways, enough to meet a filled area but not a
        // full scan.
        for (int x = 0; x < 320; x += 7)
            for (int y = 0; y < 180; y += 7)
                QVERIFY(!is_outline(shown.pixel(x, y)));
    }

    void newShapesReplaceTheOldOnes()
    {
        auto tile = shown_tile(400, 300);
        tile->set_shapes(shapes_base64(kDocument));
        QTRY_VERIFY_WITH_TIMEOUT(tile->get_display_thread(), kWaitMs);
        Picture picture(400, 300);
        for (int round = 0; round < 20; ++round) {
            tile->set_shapes(
                shapes_base64(round % 2 ? kDocument : QByteArray(R"({"ztshapes":[{"type":"rect",
                                            "camId":1,"coord":{"x":0,"y":0,"width":10,"height":10}}]})")));
            // set_shapes drops the old shapes at once; the new ones appear with the next picture
            // and paint, so shapes of two documents never mix.
            QVERIFY(tile->get_shapes().isEmpty());
            tile->displayFrame(picture.data(), 4 * 400, 400, 300, QStringLiteral("t"), QString(),
                               false, round, 25.0, true);
            tile->repaint();
            // Odd rounds use the full document with its 3 usable shapes, even rounds the single
            // rectangle.
            QCOMPARE(tile->get_shapes().size(), round % 2 ? 3 : 1);
            // Shapes and hit items are matched by index, so both lists must be replaced together.
            QCOMPARE(tile->get_shape_items().size(), tile->get_shapes().size());
        }
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<tst_shapes>(argc, argv);
}

#include "tst_shapes.moc"
