/*
 * Feeds JSON literals to the camera, PTZ flag and shape readers and compares what comes back with
 * expected values, mostly as text. Flags are flattened to a word list and shapes to one line each,
 * so a failed comparison shows the difference directly. Shape rows also carry a picture rectangle,
 * because coordinates arrive in thousandths of its width and height and are moved by its left and
 * top. Log capture starts once before the tests, is drained before each row and must be empty
 * after it, so a reader that logs fails even when its result is right.
 */
#include "core/jsonparser.h"
#include "core/shape.h"
#include "tests/core/tst_json_log.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>
#include <memory>

using json_test::take_lines;

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Text that does not parse yields an empty object, so a typo in a literal looks the same as a
// missing key.
QJsonObject object_from(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The flags as "name name ..." for the ones set.
QString set_flags(const PtzCapabilityFlags &f)
{
    // The order of this table is the order of the output, whatever the order in the JSON:
    // ["zoomwide","left"] gives "left zoomwide". Expected strings must follow it, and a flag left
    // out here would go unnoticed by the tests.
    const std::pair<const char *, bool> flags[] = {{"home", f.home},
                                                   {"left", f.left},
                                                   {"right", f.right},
                                                   {"upper", f.upper},
                                                   {"lower", f.lower},
                                                   {"upperleft", f.upperleft},
                                                   {"upperright", f.upperright},
                                                   {"lowerleft", f.lowerleft},
                                                   {"lowerright", f.lowerright},
                                                   {"zoomtele", f.zoomtele},
                                                   {"zoomwide", f.zoomwide},
                                                   {"zoomtelemax", f.zoomtelemax},
                                                   {"zoomwidemax", f.zoomwidemax},
                                                   {"zoomstop", f.zoomstop},
                                                   {"pluginclic", f.pluginclic},
                                                   {"pluginarea", f.pluginarea},
                                                   {"pluginrightclic", f.pluginrightclic},
                                                   {"pluginzoom", f.pluginzoom}};
    QStringList names;
    for (const auto &[name, on] : flags) {
        if (on)
            names << QLatin1String(name);
    }
    return names.join(' ');
}

// One line per shape: its kind, ids and geometry.
QString describe(const Shape *shape)
{
    QString geometry;
    if (auto *polygon = qobject_cast<const ZTPolygon *>(shape)) {
        QStringList points;
        // Fixed format without decimals keeps large values readable, where the default format for
        // doubles would switch to an exponent. It also rounds, so a 0.999 that the parser failed
        // to truncate would show up as 1.
        for (const QPointF &p : polygon->polygon())
            points << QStringLiteral("%1,%2").arg(p.x(), 0, 'f', 0).arg(p.y(), 0, 'f', 0);
        geometry = points.join(' ');
    } else if (auto *rect = qobject_cast<const ZTRect *>(shape)) {
        const QRectF r = rect->rect();
        geometry = QStringLiteral("%1,%2 %3x%4")
                       .arg(r.x(), 0, 'f', 0)
                       .arg(r.y(), 0, 'f', 0)
                       .arg(r.width(), 0, 'f', 0)
                       .arg(r.height(), 0, 'f', 0);
    } else if (auto *ellipse = qobject_cast<const ZTEllipse *>(shape)) {
        geometry = QStringLiteral("%1,%2 r%3,%4")
                       .arg(ellipse->center().x())
                       .arg(ellipse->center().y())
                       .arg(ellipse->rx())
                       .arg(ellipse->ry());
    }
    return QStringLiteral("%1 id=%2 cam=%3 %4")
        .arg(shape->type())
        .arg(shape->id())
        .arg(shape->camera_id())
        .arg(geometry);
}

QStringList parse(const QByteArray &shapes_json, int left, int top, int width, int height)
{
    // The parser is a temporary that is gone after this statement, so the shapes have to outlive
    // it.
    const QList<Shape *> shapes =
        JSONparser().parse_shapes(QString::fromUtf8(shapes_json), left, top, width, height);
    QStringList lines;
    for (Shape *shape : shapes) {
        // No expected line contains this suffix, so a shape that has a QObject parent fails the
        // comparison.
        lines << describe(shape) + (shape->parent() ? QStringLiteral(" (parented)") : QString());
    }
    // Parentless shapes belong to the caller. They are deleted only after their text has been
    // taken.
    qDeleteAll(shapes);
    return lines;
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name, and init and cleanup run
// around every row, not just once per test.
class TestJsonDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ptzFlagsSetOnlyExactWords_data();
    void ptzFlagsSetOnlyExactWords();
    void camerasKeepDeviceOrderAndTypes();
    void cameraListNeedsItsArray_data();
    void cameraListNeedsItsArray();
    void cameraCapabilityNeedsNonEmptyArray_data();
    void cameraCapabilityNeedsNonEmptyArray();

    void shapesMapPerMilleOntoPicture_data();
    void shapesMapPerMilleOntoPicture();
    void shapeMappingNeverOverflows_data();
    void shapeMappingNeverOverflows();
};

void TestJsonDevices::initTestCase()
{
    kestrova_test::isolate_home();
    json_test::start_capture();
}

void TestJsonDevices::init()
{
    // Drops lines left from before, so that cleanup judges this row alone.
    take_lines();
}

void TestJsonDevices::cleanup()
{
    // Neither reader logs anything.
    QCOMPARE(take_lines(), QStringList());
}

void TestJsonDevices::ptzFlagsSetOnlyExactWords_data()
{
    QTest::addColumn<QByteArray>("array");
    QTest::addColumn<QString>("flags");
    QTest::newRow("three") << QByteArray(R"(["home","zoomtele","pluginclic"])")
                           << QStringLiteral("home zoomtele pluginclic");
    // Matching is case-sensitive, so "Home" sets nothing.
    QTest::newRow("capitalised") << QByteArray(R"(["Home"])") << QString();
    QTest::newRow("number") << QByteArray("[1]") << QString();
    // Lists the 18 known words in the reverse of the output order, plus an unknown one that must
    // be ignored without disturbing the rest.
    QTest::newRow("all") << QByteArray(R"(["pluginzoom","pluginrightclic","pluginarea",
        "pluginclic","zoomstop","zoomwidemax","zoomtelemax","zoomwide","zoomtele","lowerright",
        "lowerleft","upperright","upperleft","lower","upper","right","left","home","other"])")
                         << QStringLiteral("home left right upper lower upperleft upperright "
                                           "lowerleft lowerright zoomtele zoomwide zoomtelemax "
                                           "zoomwidemax zoomstop pluginclic pluginarea "
                                           "pluginrightclic pluginzoom");
}

void TestJsonDevices::ptzFlagsSetOnlyExactWords()
{
    QFETCH(QByteArray, array);
    QFETCH(QString, flags);
    PtzCapabilityFlags record;
    // valid is already true on a fresh record and stays so after reading, even when no word was
    // recognised.
    QVERIFY(record.valid);
    QCOMPARE(set_flags(record), QString());
    record.set_from_json_array(QJsonDocument::fromJson(array).array());
    QCOMPARE(set_flags(record), flags);
    QVERIFY(record.valid);

    // Flags already set stay set.
    record.set_from_json_array(QJsonDocument::fromJson(R"(["left"])").array());
    QVERIFY(record.left);
    // Counts words before and after: "three" goes from 3 to 4, while "all" already has left and
    // stays at 18. Empty parts are skipped because splitting an empty string would otherwise count
    // as one word.
    QCOMPARE(set_flags(record).split(' ', Qt::SkipEmptyParts).size(),
             flags.split(' ', Qt::SkipEmptyParts).size() + (flags.contains("left") ? 0 : 1));
}

void TestJsonDevices::camerasKeepDeviceOrderAndTypes()
{
    const QList<CameraRecord> cameras = JSONparser().parse_cameras(object_from(R"({"cameras":[
        {"camera_id":3,"camera_name":"Hall","camera_isconnected":1,
         "camera_videostreams":[
            {"video_stream_id":"video1","video_stream_codec":"H.264",
             "video_stream_codec_size":"1920x1080"},
            {"video_stream_id":2,"video_stream_codec":"MJPEG"}],
         "camera_videoprofiles":[
            {"video_profile_id":"LAN","video_stream_id":"video1","video_stream_fps":25},
            {"video_profile_id":"WAN","video_stream_id":"video2"},
            {"video_profile_id":"MOBILE","video_stream_fps":"12"}],
         "ptzcapability":["home","zoomtele"]},
        {"camera_id":"3","camera_name":7,"camera_isconnected":"1"},
        "not an object",
        {"camera_id":12}]})"));
    // Four entries in, four records out: the plain string keeps its place as a default record, and
    // the second camera is not merged with the first although both carry a 3 as id.
    QCOMPARE(cameras.size(), 4);

    const CameraRecord &hall = cameras.at(0);
    QCOMPARE(hall.camera_id, QStringLiteral("3"));
    QCOMPARE(hall.camera_name, QStringLiteral("Hall"));
    QCOMPARE(hall.camera_isconnected, 1);
    // The numeric stream id 2 becomes an empty string, but the codec beside it is still read: a
    // wrong type costs only its own field.
    QCOMPARE(
        hall.camera_videostreams,
        (QList<CameraVideoStream>{{"video1", "H.264", "1920x1080", ""}, {"", "MJPEG", "", ""}}));
    // The frame rate is stored as text but must arrive as a number: 25 gives "25", while a missing
    // rate and the string "12" both give "0".
    QCOMPARE(hall.camera_videoprofiles,
             (QList<CameraVideoProfile>{
                 {"LAN", "video1", "25"}, {"WAN", "video2", "0"}, {"MOBILE", "", "0"}}));
    QVERIFY(hall.has_ptzcapability);
    QCOMPARE(set_flags(hall.ptzcapability), QStringLiteral("home zoomtele"));

    // Only JSON numbers give ids and states, only strings give names.
    CameraRecord wrong_types;
    // An id that is missing or not a number is stored as "0". The other fields of both entries
    // keep the defaults of CameraRecord.
    wrong_types.camera_id = QStringLiteral("0");
    QCOMPARE(cameras.at(1), wrong_types);
    QCOMPARE(cameras.at(2), wrong_types);
    QCOMPARE(cameras.at(3).camera_id, QStringLiteral("12"));
}

void TestJsonDevices::cameraListNeedsItsArray_data()
{
    QTest::addColumn<QByteArray>("json");
    // Keys are case-sensitive too, so "Cameras" counts as missing.
    QTest::newRow("missing") << QByteArray(R"({"Cameras":[{"camera_id":1}]})");
    QTest::newRow("object") << QByteArray(R"({"cameras":{"camera_id":1}})");
    QTest::newRow("empty") << QByteArray(R"({"cameras":[]})");
}

void TestJsonDevices::cameraListNeedsItsArray()
{
    QFETCH(QByteArray, json);
    QVERIFY(JSONparser().parse_cameras(object_from(json)).isEmpty());
}

void TestJsonDevices::cameraCapabilityNeedsNonEmptyArray_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("flags");
    QTest::newRow("empty array") << QByteArray("[]") << false << QString();
    QTest::newRow("string") << QByteArray(R"("home")") << false << QString();
    // Presence depends on the array having elements, not on any being understood: two useless
    // entries still give true with no flags set.
    QTest::newRow("unknown words") << QByteArray(R"(["Home",3])") << true << QString();
    QTest::newRow("words") << QByteArray(R"(["zoomwide","left"])") << true
                           << QStringLiteral("left zoomwide");
}

void TestJsonDevices::cameraCapabilityNeedsNonEmptyArray()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, present);
    QFETCH(QString, flags);
    // The row's value is spliced into the text unquoted, so it must be a complete JSON value; the
    // string row brings its own quotes.
    const QList<CameraRecord> cameras = JSONparser().parse_cameras(
        object_from(R"({"cameras":[{"camera_id":1,"ptzcapability":)" + value + "}]}"));
    QCOMPARE(cameras.size(), 1);
    QCOMPARE(cameras.at(0).has_ptzcapability, present);
    QCOMPARE(set_flags(cameras.at(0).ptzcapability), flags);
    QVERIFY(cameras.at(0).ptzcapability.valid);
}

void TestJsonDevices::shapesMapPerMilleOntoPicture_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<int>>("picture"); // left, top, width, height
    QTest::addColumn<QStringList>("shapes");

    const QList<int> picture{10, 20, 640, 480};
    // Position takes the offset and size does not: x = 10 + 500*640/1000 = 330, y = 20 +
    // 500*480/1000 = 260, width 250*640/1000 = 160, height 250*480/1000 = 120.
    QTest::newRow("rect") << QByteArray(R"({"ztshapes":[{"id":"4","type":"rect","camId":2,
        "coord":{"x":500,"y":500,"width":250,"height":250}}]})")
                          << picture << QStringList{"rect id=4 cam=2 330,260 160x120"};
    // Each radius scales with its own axis, so equal inputs of 100 become 64 across and 48 down.
    QTest::newRow("ellipse") << QByteArray(R"({"ztshapes":[{"id":"5","type":"ellipse","camId":3,
        "coord":{"cx":500,"cy":500,"rx":100,"ry":100}}]})")
                             << picture << QStringList{"ellipse id=5 cam=3 330,260 r64,48"};
    QTest::newRow("polygon") << QByteArray(R"({"ztshapes":[{"id":"1","type":"polygon","camId":1,
        "coord":{"points":"0,0 1000,0 1000,1000"}}]})")
                             << QList<int>{0, 0, 333, 333}
                             << QStringList{"polygon id=1 cam=1 0,0 333,0 333,333"};
    // 1*999/1000 is 0.999 and must become 0, not 1. Without a camId the camera is -1.
    QTest::newRow("truncating") << QByteArray(R"({"ztshapes":[{"id":"1","type":"polygon",
        "coord":{"points":"1,1"}}]})")
                                << QList<int>{0, 0, 999, 999}
                                << QStringList{"polygon id=1 cam=-1 0,0"};
    // y is -1501*999/1000 = -1499.499, which gives -1499 where rounding down would give -1500. The
    // -0.999 of x and width becomes 0.
    QTest::newRow("negative truncates towards zero")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"rect",
        "coord":{"x":-1,"y":-1501,"width":-1,"height":1}}]})")
        << QList<int>{0, 0, 999, 999} << QStringList{"rect id=1 cam=-1 0,-1499 0x0"};
    // The id must be a string: an empty, numeric or missing one gives -1, while "x7" is a string
    // that fails to convert and gives 0. camId must be a whole JSON number, so "2" and 2.5 both
    // give -1. An empty coord leaves a zero-sized rect at the picture's corner.
    QTest::newRow("ids") << QByteArray(R"({"ztshapes":[
        {"id":"","type":"rect","coord":{}},
        {"id":7,"type":"rect","coord":{}},
        {"id":"x7","type":"rect","coord":{}},
        {"type":"rect","camId":"2","coord":{}},
        {"id":"12","type":"rect","camId":2.5,"coord":{}}]})")
                         << picture
                         << QStringList{"rect id=-1 cam=-1 10,20 0x0",
                                        "rect id=-1 cam=-1 10,20 0x0", "rect id=0 cam=-1 10,20 0x0",
                                        "rect id=-1 cam=-1 10,20 0x0",
                                        "rect id=12 cam=-1 10,20 0x0"};
    // Unknown or miscapitalised types, polygons without points and entries that are not objects
    // are dropped singly. The ellipse survives with its string cx read as 0, which puts the centre
    // at the picture's corner 10,20.
    QTest::newRow("skipped kinds keep the rest")
        << QByteArray(R"({"ztshapes":[
        {"id":"1","type":"circle","coord":{"cx":1}},
        {"id":"2","type":"polygon","coord":{}},
        {"id":"3","type":"polygon","coord":{"points":""}},
        {"id":"4","type":"Rect","coord":{}},
        "junk",
        {"id":"5","type":"ellipse","coord":{"cx":"500","rx":1000}}]})")
        << picture << QStringList{"ellipse id=5 cam=-1 10,20 r640,0"};
    // A 1000 by 1000 picture maps values one to one. Repeated spaces are ignored, "200,x" reads as
    // 200,0, "300" has no comma and is dropped, and the third number of "400,400,9" is ignored.
    QTest::newRow("ragged points")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"polygon",
        "coord":{"points":" 100,100  200,x 300 400,400,9 "}}]})")
        << QList<int>{0, 0, 1000, 1000} << QStringList{"polygon id=1 cam=-1 100,100 200,0 400,400"};
    QTest::newRow("order kept") << QByteArray(R"({"ztshapes":[
        {"id":"2","type":"ellipse","coord":{}},{"id":"1","type":"rect","coord":{}}]})")
                                << QList<int>{0, 0, 10, 10}
                                << QStringList{"ellipse id=2 cam=-1 0,0 r0,0",
                                               "rect id=1 cam=-1 0,0 0x0"};
    // Unusable text gives an empty list and, as cleanup checks, no log line.
    QTest::newRow("not json") << QByteArray("ztshapes") << picture << QStringList{};
    QTest::newRow("empty text") << QByteArray() << picture << QStringList{};
    QTest::newRow("no array") << QByteArray(R"({"ztshapes":{"id":"1"}})") << picture
                              << QStringList{};
}

void TestJsonDevices::shapesMapPerMilleOntoPicture()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<int>, picture);
    QFETCH(QStringList, shapes);
    // The picture list is indexed by position, so each row needs its four values in the order
    // left, top, width, height.
    QCOMPARE(parse(json, picture[0], picture[1], picture[2], picture[3]), shapes);
}

void TestJsonDevices::shapeMappingNeverOverflows_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<int>>("picture");
    QTest::addColumn<QStringList>("shapes");
    // Results that fit in an int stay exact; those that do not saturate instead of wrapping.
    QTest::newRow("ellipse saturates high")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"ellipse",
        "coord":{"cx":2000000,"cy":1000,"rx":2000000,"ry":1000}}]})")
        << QList<int>{kIntMax, 0, 2000000, 2000000}
        << QStringList{QStringLiteral("ellipse id=1 cam=-1 %1,2000000 r%1,2000000").arg(kIntMax)};
    // -2000000*2000000/1000 is -4000000000, below the int range even before the left edge is
    // added, so the centre stops at the minimum. The negative radius is limited the same way and
    // is not turned into 0.
    QTest::newRow("ellipse saturates low")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"ellipse",
        "coord":{"cx":-2000000,"cy":0,"rx":0,"ry":-2000000}}]})")
        << QList<int>{kIntMin, 0, 2000000, 2000000}
        << QStringList{QStringLiteral("ellipse id=1 cam=-1 %1,0 r0,%1").arg(kIntMin)};
    // Rectangles are not limited to int: x = 1000 + 2000000*2000000000/1000 = 4000000001000. The
    // product before the division is 4*10^15, so the arithmetic needs more than 32 bits.
    QTest::newRow("rect keeps the exact wide value")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"rect",
        "coord":{"x":2000000,"y":0,"width":3000000,"height":1}}]})")
        << QList<int>{1000, 0, 2000000000, 1000}
        << QStringList{"rect id=1 cam=-1 4000000001000,0 6000000000000x1"};
    // The largest int squared is 4611686014132420609, which still fits in 64 signed bits. Divided
    // by 1000 and truncated it is below 2^53, so a double holds it exactly and the comparison can
    // be digit for digit.
    QTest::newRow("polygon keeps the exact wide value")
        << QByteArray(R"({"ztshapes":[{"id":"1","type":"polygon",
        "coord":{"points":"2147483647,-2147483648"}}]})")
        << QList<int>{0, 0, kIntMax, kIntMax}
        << QStringList{"polygon id=1 cam=-1 4611686014132420,-4611686016279904"};
}

void TestJsonDevices::shapeMappingNeverOverflows()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<int>, picture);
    QFETCH(QStringList, shapes);
    QCOMPARE(parse(json, picture[0], picture[1], picture[2], picture[3]), shapes);
}

// The tests need no GUI application object. The .moc include below is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJsonDevices)
#include "tst_json_devices.moc"
