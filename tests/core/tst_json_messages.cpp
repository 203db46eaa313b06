/*
 * Checks how JSONparser turns overlay messages into settings, ids and snapshot values, and how
 * build_video_plugin passes those settings to a plugin. Rows give raw JSON members, which
 * load_message wraps into a load message and load parses into a VideoPluginSettings. For the last
 * step RecordingPlugin takes the plugin's place, and its list of calls is compared as text. Log
 * output is checked too: the capture list is shared by the whole process, so init empties it
 * before each run and tests then read it with take_lines.
 */
#include "core/jsonparser.h"
#include "tests/core/tst_json_log.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <QtTest>

using json_test::take_lines;

namespace {

// Puts the members, written as raw JSON text without outer braces, behind the message type and
// closes the object. For example, "zoom":true becomes
// {"mesg_type":"video_overlay_load","zoom":true}.
QJsonObject load_message(const QByteArray &members)
{
    QByteArray json = R"({"mesg_type":"video_overlay_load")";
    // JSON allows no trailing comma, so a message without members must not get one.
    if (!members.isEmpty())
        json += ',' + members;
    json += '}';
    const QJsonObject message = QJsonDocument::fromJson(json).object();
    // A message that parses has at least mesg_type, so an empty object can only mean that the
    // row's JSON is malformed.
    if (message.isEmpty())
        qWarning("bad test JSON: %s", json.constData());
    return message;
}

// Parses a load message under the fixed session id sess, which tests later look for in the
// settings and in the plugin's calls.
VideoPluginSettings load(const QByteArray &members)
{
    const std::optional<VideoPluginSettings> settings =
        JSONparser().parse_video_overlay_load(load_message(members), QStringLiteral("sess"));
    // A refused message gives default-constructed settings here, not a failed check. Whether a
    // message is accepted at all is tested in overlayLoadNeedsItsType.
    return settings.value_or(VideoPluginSettings{});
}

// Stands in for the bridge's plugin: records what it is given, in order.
class RecordingPlugin
{
public:
    // The order of parameters matters, as height comes before width. The four strings go in with
    // one arg call, and each later arg fills the lowest marker left, so %5 gets video_id and %10
    // gets top. A text value holding a percent sign and a digit would be taken for a marker by the
    // later calls.
    RecordingPlugin(const QString &codec, const QString &ip, const QString &proto,
                    const QString &url, int video_id, int port, double height, double width,
                    double left, double top)
    {
        calls << QStringLiteral("ctor %1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                     .arg(codec, ip, proto, url)
                     .arg(video_id)
                     .arg(port)
                     .arg(height)
                     .arg(width)
                     .arg(left)
                     .arg(top);
    }
    // Each setter appends one entry, so the list shows both the value and its place in the
    // sequence. Tests compare and filter by the leading word, so changing it means changing the
    // expected lists too.
    void set_eventsnapshoturl(const QString &v) { calls << "eventsnapshoturl " + v; }
    void set_overlaytext(const QString &v) { calls << "overlaytext " + v; }
    void set_textoverlay(const QString &v) { calls << "textoverlay " + v; }
    void set_shapes(const QString &v) { calls << "shapes " + v; }
    void set_videoinfos(bool v) { calls << QStringLiteral("videoinfos %1").arg(v); }
    void set_videobuffer(int v) { calls << QStringLiteral("videobuffer %1").arg(v); }
    void set_videoloop(bool v) { calls << QStringLiteral("videoloop %1").arg(v); }
    void set_fullscreen_enable(bool v) { calls << QStringLiteral("fullscreen %1").arg(v); }
    void set_dewarp360_enable(bool v) { calls << QStringLiteral("dewarp %1").arg(v); }
    void set_zoom(bool v) { calls << QStringLiteral("zoom %1").arg(v); }
    void set_send_timestamp(bool v) { calls << QStringLiteral("timestamp %1").arg(v); }
    void set_eventtype(const QString &v) { calls << "eventtype " + v; }
    void set_eventurl(const QString &v) { calls << "eventurl " + v; }
    void set_ptz_adaptative_vector(bool v) { calls << QStringLiteral("adaptative %1").arg(v); }
    void set_ptz_speeds(double a, double b)
    {
        calls << QStringLiteral("speeds %1 %2").arg(a).arg(b);
    }
    // Empty strings leave nothing between the separating spaces, so a missing ip shows up as two
    // spaces in a row.
    void set_onvif_ptz(const QString &proto, const QString &ip, const QString &port,
                       const QString &user, const QString &password, double ratio,
                       double zoom_ratio, const QString &channel)
    {
        calls << QStringLiteral("onvif %1 %2 %3 %4 %5 %6 %7 %8")
                     .arg(proto, ip, port, user, password)
                     .arg(ratio)
                     .arg(zoom_ratio)
                     .arg(channel);
    }
    // Same layout as the onvif entry, with the driver in front. The leading word direct keeps the
    // two apart even when the driver is called onvif.
    void set_direct_ptz(const QString &driver, const QString &proto, const QString &ip,
                        const QString &port, const QString &user, const QString &password,
                        double ratio, double zoom_ratio, const QString &channel)
    {
        calls << QStringLiteral("direct %1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(driver, proto, ip, port, user, password)
                     .arg(ratio)
                     .arg(zoom_ratio)
                     .arg(channel);
    }
    void set_session_id(const QString &v) { calls << "session " + v; }
    void set_videoquality(int v) { calls << QStringLiteral("quality %1").arg(v); }
    void set_aspect_ratio(bool v) { calls << QStringLiteral("aspect %1").arg(v); }
    void set_best_videostream_url(const QString &v) { calls << "best_url " + v; }
    void set_best_stream_codec(const QString &v) { calls << "best_codec " + v; }
    void set_best_stream_resolution(const QString &v) { calls << "best_res " + v; }
    void set_best_stream_id(int v) { calls << QStringLiteral("best_id %1").arg(v); }

    QStringList calls;
};

} // namespace

// QtTest runs initTestCase once, then the test slots. A slot with a partner ending in _data runs
// once for each row, with init before every run.
class TestJsonMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void mesgTypeIsLoggedWithPasswordsMasked_data();
    void mesgTypeIsLoggedWithPasswordsMasked();
    void overlayLoadNeedsItsType_data();
    void overlayLoadNeedsItsType();
    void bareOverlayLoadGivesDefaults();
    void videoQualityWordsGiveScalingLevels_data();
    void videoQualityWordsGiveScalingLevels();
    void videoIdReadsNumbersAndWholeDecimalStrings_data();
    void videoIdReadsNumbersAndWholeDecimalStrings();
    void videoInfosTakesBooleanOrExactTrueString_data();
    void videoInfosTakesBooleanOrExactTrueString();
    void newerDewarpKeyWins_data();
    void newerDewarpKeyWins();
    void speedRatiosReadNumbersAndNumericStrings_data();
    void speedRatiosReadNumbersAndNumericStrings();
    void ptzValuesReachBothSetters();
    void bestStreamIsUsedOnlyWithItsUrl();
    void pluginTakesValuesInOrder();
    void overlayIdReadsOnlyItsTypes_data();
    void overlayIdReadsOnlyItsTypes();
    void snapshotGettersReadOnlySnapshotMessages();
};

void TestJsonMessages::initTestCase()
{
    kestrova_test::isolate_home();
    json_test::start_capture();
}

// Tests compare the complete captured list, so one line left over from an earlier run would make
// them fail.
void TestJsonMessages::init()
{
    take_lines();
}

// The type column is a null QString where no usable type is expected: a number, an empty string,
// or a key with other capitals. The message is still logged in those rows.
void TestJsonMessages::mesgTypeIsLoggedWithPasswordsMasked_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("logged");
    QTest::newRow("load") << QByteArray(R"({"mesg_type":"video_overlay_load","video_id":2})")
                          << QStringLiteral("video_overlay_load")
                          << QStringLiteral(R"({"mesg_type":"video_overlay_load","video_id":2})");
    QTest::newRow("number type") << QByteArray(R"({"mesg_type":12})") << QString()
                                 << QStringLiteral(R"({"mesg_type":12})");
    QTest::newRow("empty type") << QByteArray(R"({"mesg_type":""})") << QString()
                                << QStringLiteral(R"({"mesg_type":""})");
    QTest::newRow("no type") << QByteArray(R"({"Mesg_type":"x"})") << QString()
                             << QStringLiteral(R"({"Mesg_type":"x"})");
    // The logged keys are in another order than the input because QJsonObject keeps them sorted,
    // which moves direct_ptz_password ahead of mesg_type.
    QTest::newRow("passwords")
        << QByteArray(R"({"mesg_type":"video_overlay_load","onvif_password":"s3cret",)"
                      R"("direct_ptz_password":"p@ss","onvif_user":"admin"})")
        << QStringLiteral("video_overlay_load")
        << QStringLiteral(R"({"direct_ptz_password":"***","mesg_type":"video_overlay_load",)"
                          R"("onvif_password":"***","onvif_user":"admin"})");
    // Masking reaches nested objects and objects inside arrays. When a password key itself holds
    // an array, one *** replaces the whole array, so not even its length is logged.
    QTest::newRow("nested and array passwords")
        << QByteArray(R"({"mesg_type":"ptz","cam":{"password":"s3cret","user":"u"},)"
                      R"("list":[{"onvif_password":"p1"}],"x_password":["a","b"]})")
        << QStringLiteral("ptz")
        << QStringLiteral(R"({"cam":{"password":"***","user":"u"},"list":[{"onvif_password":)"
                          R"("***"}],"mesg_type":"ptz","x_password":"***"})");
}

void TestJsonMessages::mesgTypeIsLoggedWithPasswordsMasked()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, type);
    QFETCH(QString, logged);
    const QString result = JSONparser().get_mesg_type(QJsonDocument::fromJson(json).object());
    QCOMPARE(result, type);
    // QCOMPARE treats null and empty strings as equal, so this extra check is what catches a
    // parser that hands back the empty string from the message.
    QCOMPARE(result.isNull(), type.isNull());
    QCOMPARE(take_lines(),
             QStringList{QStringLiteral("[INFO] JSONparser :: mesg type data ") + logged});
}

// Two kinds of refusal are kept apart. A readable type other than exactly video_overlay_load is
// turned down silently, while an empty, numeric or absent type also logs an error.
void TestJsonMessages::overlayLoadNeedsItsType_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("made");
    QTest::addColumn<bool>("logs_error");
    QTest::newRow("load") << QByteArray(R"({"mesg_type":"video_overlay_load"})") << true << false;
    QTest::newRow("other case") << QByteArray(R"({"mesg_type":"Video_overlay_load"})") << false
                                << false;
    QTest::newRow("unload") << QByteArray(R"({"mesg_type":"video_overlay_unload"})") << false
                            << false;
    QTest::newRow("empty") << QByteArray(R"({"mesg_type":""})") << false << true;
    QTest::newRow("number") << QByteArray(R"({"mesg_type":3})") << false << true;
    QTest::newRow("missing") << QByteArray(R"({"video_id":3})") << false << true;
}

void TestJsonMessages::overlayLoadNeedsItsType()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, made);
    QFETCH(bool, logs_error);
    const auto settings =
        JSONparser().parse_video_overlay_load(QJsonDocument::fromJson(json).object(), QString());
    QCOMPARE(settings.has_value(), made);
    const QStringList expected =
        logs_error ? QStringList{QStringLiteral("[ERROR] JSONparser :: mesg_type :: data is empty")}
                   : QStringList{};
    QCOMPARE(take_lines(), expected);
}

// Fixes the value of a setting when its key is absent and, further down, when its value has the
// wrong type. Ids, sizes and ports fall back to -1, but speeds, ratios and quality have working
// defaults and fullscreen starts switched on.
void TestJsonMessages::bareOverlayLoadGivesDefaults()
{
    const VideoPluginSettings s = load({});
    QCOMPARE(s.codec, QString());
    QCOMPARE(s.url, QString());
    QCOMPARE(s.video_id, -1);
    QCOMPARE(s.videoport, -1);
    QCOMPARE(s.videobuffer, -1);
    QCOMPARE(s.height, -1.0);
    QCOMPARE(s.width, -1.0);
    QCOMPARE(s.left, -1.0);
    QCOMPARE(s.top, -1.0);
    QCOMPARE(s.videoquality, 1024);
    QVERIFY(s.fullscreen_enable);
    QVERIFY(!s.videoinfos && !s.videoloop && !s.zoom && !s.send_timestamp && !s.dewarp360_enable &&
            !s.aspect_ratio && !s.ptz_adaptative_vector);
    QCOMPARE(s.ptz_pantilt_speed, 1.0);
    QCOMPARE(s.ptz_zoom_speed, 0.5);
    QCOMPARE(s.onvif_proto, QStringLiteral("http"));
    QCOMPARE(s.direct_ptz_proto, QStringLiteral("http"));
    // Ports and the channel are text here, as the PTZ setters take strings, so the fallback is the
    // text -1 and not the number.
    QCOMPARE(s.onvif_port, QStringLiteral("-1"));
    QCOMPARE(s.direct_ptz_port, QStringLiteral("-1"));
    QCOMPARE(s.ptz_channel, QStringLiteral("-1"));
    QCOMPARE(s.onvif_ptz_speed_ratio, 1.0);
    QCOMPARE(s.onvif_ptz_zoomspeed_ratio, 1.0);
    QCOMPARE(s.direct_ptz_speed_ratio, 1.0);
    QCOMPARE(s.direct_ptz_zoomspeed_ratio, 1.0);
    QCOMPARE(s.session_id, QStringLiteral("sess"));
    QVERIFY(!s.has_best_stream());
    QCOMPARE(s.best_stream_id, -1);
    QVERIFY(take_lines().isEmpty());

    // Wrong types read as the same defaults.
    const VideoPluginSettings w = load(R"("codec":5,"videoport":"80","videobuffer":2.5,
        "fullscreen_enable":"false","height":"10","ptz_zoom_speed":null,"onvif_proto":1,
        "onvif_port":"554","zoom":1)");
    QCOMPARE(w.codec, QString());
    // The string 80 is not converted to a port, and 2.5 is refused for videobuffer, not cut to 2.
    QCOMPARE(w.videoport, -1);
    QCOMPARE(w.videobuffer, -1);
    // The string false is not a boolean, so the default of true stands.
    QVERIFY(w.fullscreen_enable);
    QCOMPARE(w.height, -1.0);
    QCOMPARE(w.ptz_zoom_speed, 0.5);
    QCOMPARE(w.onvif_proto, QStringLiteral("http"));
    QCOMPARE(w.onvif_port, QStringLiteral("-1"));
    QVERIFY(!w.zoom);
}

void TestJsonMessages::videoQualityWordsGiveScalingLevels_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<int>("level");
    QTest::newRow("high") << QByteArray(R"("videoquality":"high")") << 1024;
    QTest::newRow("medium") << QByteArray(R"("videoquality":"medium")") << 4;
    QTest::newRow("low") << QByteArray(R"("videoquality":"low")") << 1;
    QTest::newRow("other case") << QByteArray(R"("videoquality":"High")") << 1024;
    // This row proves that case matters. Ignoring case would give 1 here, whereas the High row
    // gives 1024 either way.
    QTest::newRow("Low") << QByteArray(R"("videoquality":"Low")") << 1024;
    QTest::newRow("number") << QByteArray(R"("videoquality":4)") << 1024;
    QTest::newRow("missing") << QByteArray() << 1024;
}

void TestJsonMessages::videoQualityWordsGiveScalingLevels()
{
    QFETCH(QByteArray, member);
    QFETCH(int, level);
    QCOMPARE(load(member).videoquality, level);
}

// A number is cut toward zero, so 7.9 gives 7 and -2.5 gives -2. A string must be an integer from
// start to end, so 7 is read while 7.9 and 7a fall back to -1.
void TestJsonMessages::videoIdReadsNumbersAndWholeDecimalStrings_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("id");
    QTest::newRow("7") << QByteArray("7") << 7;
    QTest::newRow("7.9") << QByteArray("7.9") << 7;
    QTest::newRow("-2.5") << QByteArray("-2.5") << -2;
    QTest::newRow("string 7") << QByteArray(R"("7")") << 7;
    QTest::newRow("string 7.9") << QByteArray(R"("7.9")") << -1;
    QTest::newRow("string 7a") << QByteArray(R"("7a")") << -1;
    QTest::newRow("true") << QByteArray("true") << -1;
    QTest::newRow("null") << QByteArray("null") << -1;
    // Too large for int, so the default is expected. Converting such a double straight to int is
    // undefined behaviour in C++.
    QTest::newRow("huge") << QByteArray("1e30") << -1;
}

void TestJsonMessages::videoIdReadsNumbersAndWholeDecimalStrings()
{
    QFETCH(QByteArray, value);
    QFETCH(int, id);
    QCOMPARE(load(R"("video_id":)" + value).video_id, id);
}

// Among strings only lower-case true counts, and 1 is off both as a number and in quotes.
void TestJsonMessages::videoInfosTakesBooleanOrExactTrueString_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("string true") << QByteArray(R"("true")") << true;
    QTest::newRow("string TRUE") << QByteArray(R"("TRUE")") << false;
    QTest::newRow("number 1") << QByteArray("1") << false;
    QTest::newRow("string 1") << QByteArray(R"("1")") << false;
}

void TestJsonMessages::videoInfosTakesBooleanOrExactTrueString()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    QCOMPARE(load(R"("videoinfos":)" + value).videoinfos, on);
}

// The presence of dewarp360_enable decides which key is read, not its value. The first row rules
// out joining the two with a logical or, which would give true.
void TestJsonMessages::newerDewarpKeyWins_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<bool>("on");
    QTest::newRow("newer false, older true")
        << QByteArray(R"("dewarp360_enable":false,"360dewarp_enable":true)") << false;
    QTest::newRow("only older") << QByteArray(R"("360dewarp_enable":true)") << true;
    QTest::newRow("only newer") << QByteArray(R"("dewarp360_enable":true)") << true;
    // A newer key of the wrong type still hides the older one, so the result is false although the
    // older key says true.
    QTest::newRow("newer of wrong type")
        << QByteArray(R"("dewarp360_enable":"true","360dewarp_enable":true)") << false;
    QTest::newRow("neither") << QByteArray() << false;
}

void TestJsonMessages::newerDewarpKeyWins()
{
    QFETCH(QByteArray, members);
    QFETCH(bool, on);
    QCOMPARE(load(members).dewarp360_enable, on);
}

// A string must be numeric as a whole: 0.5x gives the default 1.0, not 0.5.
void TestJsonMessages::speedRatiosReadNumbersAndNumericStrings_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<double>("ratio");
    QTest::newRow("string 0.25") << QByteArray(R"("0.25")") << 0.25;
    QTest::newRow("string abc") << QByteArray(R"("abc")") << 1.0;
    QTest::newRow("string 0.5x") << QByteArray(R"("0.5x")") << 1.0;
    QTest::newRow("number 2") << QByteArray("2") << 2.0;
    QTest::newRow("number 0.75") << QByteArray("0.75") << 0.75;
    QTest::newRow("null") << QByteArray("null") << 1.0;
    QTest::newRow("boolean") << QByteArray("true") << 1.0;
}

void TestJsonMessages::speedRatiosReadNumbersAndNumericStrings()
{
    QFETCH(QByteArray, value);
    QFETCH(double, ratio);
    // Must stay in the same order as values below, because the check pairs them by index.
    const char *keys[] = {"onvif_ptz_speed_ratio", "onvif_ptz_zoomspeed_ratio",
                          "direct_ptz_speed_ratio", "direct_ptz_zoomspeed_ratio"};
    // Each load sets one key, and all four fields are checked. With 0.25 for onvif_ptz_speed_ratio
    // the fields must read 0.25, 1, 1, 1, so a key wired to the wrong field shows up.
    for (const char *key : keys) {
        const VideoPluginSettings s = load('"' + QByteArray(key) + "\":" + value);
        const double values[] = {s.onvif_ptz_speed_ratio, s.onvif_ptz_zoomspeed_ratio,
                                 s.direct_ptz_speed_ratio, s.direct_ptz_zoomspeed_ratio};
        for (int i = 0; i < 4; ++i) {
            const bool is_this_key = qstrcmp(keys[i], key) == 0;
            QCOMPARE(values[i], is_this_key ? ratio : 1.0);
        }
    }
}

// There is a single channel: it is read from direct_ptz_channel and ends the entries of both
// setters. The driver name is lower-cased on the way, so Onvif arrives as onvif.
void TestJsonMessages::ptzValuesReachBothSetters()
{
    const VideoPluginSettings s = load(R"("direct_ptz_driver":"Onvif","direct_ptz_channel":3,
        "onvif_port":8080,"direct_ptz_port":81,"onvif_proto":"https","direct_ptz_ip":"10.0.0.9")");
    QCOMPARE(s.direct_ptz_driver, QStringLiteral("onvif"));
    QCOMPARE(s.ptz_channel, QStringLiteral("3"));
    QCOMPARE(s.onvif_port, QStringLiteral("8080"));
    QCOMPARE(s.direct_ptz_port, QStringLiteral("81"));
    QCOMPARE(s.onvif_proto, QStringLiteral("https"));
    QCOMPARE(s.direct_ptz_ip, QStringLiteral("10.0.0.9"));

    RecordingPlugin *plugin = build_video_plugin<RecordingPlugin>(s);
    // Without the anchor this pattern would also match the direct entry, whose driver is onvif.
    const QStringList onvif = plugin->calls.filter(QRegularExpression("^onvif "));
    const QStringList direct = plugin->calls.filter(QRegularExpression("^direct "));
    // The filtered lists are copies, so the plugin can go now. A failing QCOMPARE returns at once
    // and would skip a delete placed after it.
    delete plugin;
    // The gaps are empty fields: no ip before 8080, and no user or password after it. The ratios
    // were not sent and show their default of 1.
    QCOMPARE(onvif, QStringList{"onvif https  8080   1 1 3"});
    QCOMPARE(direct, QStringList{"direct onvif http 10.0.0.9 81   1 1 3"});
}

// An empty url switches the whole group off: codec and id keep their defaults although the message
// carries them, and nothing is logged.
void TestJsonMessages::bestStreamIsUsedOnlyWithItsUrl()
{
    const VideoPluginSettings none = load(R"("best_videostream_url":"","best_stream_codec":"H.264",
        "best_stream_resolution":"1920x1080","best_stream_id":2)");
    QVERIFY(!none.has_best_stream());
    QCOMPARE(none.best_stream_id, -1);
    QCOMPARE(none.best_stream_codec, QString());
    QVERIFY(take_lines().isEmpty());

    const VideoPluginSettings best = load(R"("best_videostream_url":"/live?key=abc&cam=2",
        "best_stream_codec":"H.264","best_stream_resolution":"1920x1080","best_stream_id":2)");
    QVERIFY(best.has_best_stream());
    // The settings keep the full url, which is what the plugin receives. Only the logged copy has
    // the value of key replaced by ***.
    QCOMPARE(best.best_videostream_url, QStringLiteral("/live?key=abc&cam=2"));
    QCOMPARE(best.best_stream_id, 2);
    QCOMPARE(take_lines(),
             QStringList{QStringLiteral("[INFO] JSONparser :: create_video_plugin :: best stream "
                                        "detected :: id=2 codec=H.264 res=1920x1080 "
                                        "url=/live?key=***&cam=2")});
}

// Compares the full sequence, so adding, dropping or moving a setter call in build_video_plugin
// fails here. Some keys differ from the entries they feed: zttextoverlay gives textoverlay,
// ztshapes gives shapes and 360dewarp_enable gives dewarp.
void TestJsonMessages::pluginTakesValuesInOrder()
{
    const VideoPluginSettings s = load(R"("codec":"H.264","ip":"10.1.1.1","proto":"https",
        "url":"/v","video_id":4,"videoport":443,"height":240,"width":320.5,"left":10,"top":20,
        "eventsnapshoturl":"/snap","overlaytext":"cam","zttextoverlay":"t2","ztshapes":"e30=",
        "videoinfos":true,"videobuffer":500,"videoloop":true,"fullscreen_enable":false,
        "360dewarp_enable":true,"zoom":true,"send_timestamp":true,"eventtype":"motion",
        "eventurl":"/ev","ptz_adaptative_vector":true,"ptz_pantilt_speed":0.3,
        "ptz_zoom_speed":0.2,"onvif_ip":"10.1.1.2","onvif_port":80,"onvif_user":"u",
        "onvif_password":"p","onvif_ptz_speed_ratio":"0.5","direct_ptz_driver":"AXIS",
        "direct_ptz_proto":"https","direct_ptz_user":"du","direct_ptz_password":"dp",
        "direct_ptz_zoomspeed_ratio":3,"direct_ptz_channel":1,"videoquality":"low",
        "aspect_ratio":true,"best_videostream_url":"/hd","best_stream_codec":"H.265",
        "best_stream_resolution":"3840x2160","best_stream_id":9)");
    RecordingPlugin *plugin = build_video_plugin<RecordingPlugin>(s);
    const QStringList calls = plugin->calls;
    delete plugin;
    // Values left out of the message appear as defaults: the onvif proto is http, and the direct
    // entry has an empty ip and port -1. The quality word low becomes 1.
    const QStringList expected{
        "ctor H.264 10.1.1.1 https /v 4 443 240 320.5 10 20",
        "eventsnapshoturl /snap",
        "overlaytext cam",
        "textoverlay t2",
        "shapes e30=",
        "videoinfos 1",
        "videobuffer 500",
        "videoloop 1",
        "fullscreen 0",
        "dewarp 1",
        "zoom 1",
        "timestamp 1",
        "eventtype motion",
        "eventurl /ev",
        "adaptative 1",
        "speeds 0.3 0.2",
        "onvif http 10.1.1.2 80 u p 0.5 1 1",
        "direct axis https  -1 du dp 1 3 1",
        "session sess",
        "quality 1",
        "aspect 1",
        "best_url /hd",
        "best_codec H.265",
        "best_res 3840x2160",
        "best_id 9",
    };
    QCOMPARE(calls, expected);

    // Codec, resolution and id stay set in this copy, which shows that the url alone decides
    // whether the group is passed on.
    VideoPluginSettings without_best = s;
    without_best.best_videostream_url.clear();
    RecordingPlugin *plain = build_video_plugin<RecordingPlugin>(without_best);
    // The best-stream calls are the last 4 of 25, so the first 21 entries, ending with aspect 1,
    // must stay the same.
    QCOMPARE(plain->calls, expected.mid(0, expected.size() - 4));
    delete plain;
}

// -99 means that no id was read, which keeps it apart from a -1 that the message really sent.
// Hide, show and unload messages are read, load is not, and the type must match in case.
void TestJsonMessages::overlayIdReadsOnlyItsTypes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("id");
    QTest::newRow("hide without id") << QByteArray(R"({"mesg_type":"video_overlay_hide"})") << -99;
    // Unlike the video_id of a load message, a string is not converted here.
    QTest::newRow("hide string id")
        << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":"5"})") << -99;
    QTest::newRow("hide -1") << QByteArray(R"({"mesg_type":"video_overlay_hide","video_id":-1})")
                             << -1;
    QTest::newRow("show 3") << QByteArray(R"({"mesg_type":"video_overlay_show","video_id":3})")
                            << 3;
    QTest::newRow("unload 0") << QByteArray(R"({"mesg_type":"video_overlay_unload","video_id":0})")
                              << 0;
    QTest::newRow("load type") << QByteArray(R"({"mesg_type":"video_overlay_load","video_id":3})")
                               << -99;
    QTest::newRow("no type") << QByteArray(R"({"video_id":3})") << -99;
    QTest::newRow("other case") << QByteArray(R"({"mesg_type":"VIDEO_OVERLAY_HIDE","video_id":3})")
                                << -99;
}

void TestJsonMessages::overlayIdReadsOnlyItsTypes()
{
    QFETCH(QByteArray, json);
    QFETCH(int, id);
    QCOMPARE(JSONparser().get_video_overlay_id(QJsonDocument::fromJson(json).object()), id);
    QVERIFY(take_lines().isEmpty());
}

void TestJsonMessages::snapshotGettersReadOnlySnapshotMessages()
{
    const JSONparser parser;
    const QJsonObject snapshot =
        QJsonDocument::fromJson(
            R"({"mesg_type":"video_overlay_snapshot","video_id":6,"snapshot_type":"jpeg",
            "snapshot_upload_uri":"/up"})")
            .object();
    QCOMPARE(parser.get_snapshot_video_id(snapshot), 6);
    QCOMPARE(parser.get_snapshot_type(snapshot), QStringLiteral("jpeg"));
    QCOMPARE(parser.get_snapshot_upload_uri(snapshot), QStringLiteral("/up"));

    const QJsonObject bare =
        QJsonDocument::fromJson(R"({"mesg_type":"video_overlay_snapshot"})").object();
    // For snapshots a missing id gives -1, not the -99 of get_video_overlay_id.
    QCOMPARE(parser.get_snapshot_video_id(bare), -1);
    QCOMPARE(parser.get_snapshot_type(bare), QString());

    // Carries all the snapshot fields under another type, so the getters must go by mesg_type and
    // not by which fields are present.
    const QJsonObject other =
        QJsonDocument::fromJson(
            R"({"mesg_type":"video_overlay_show","video_id":6,"snapshot_type":"jpeg",
            "snapshot_upload_uri":"/up"})")
            .object();
    QCOMPARE(parser.get_snapshot_video_id(other), -1);
    QVERIFY(parser.get_snapshot_type(other).isNull());
    QVERIFY(parser.get_snapshot_upload_uri(other).isNull());
    QVERIFY(take_lines().isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include has to follow
// the class, because the code generated for Q_OBJECT needs its definition.
QTEST_GUILESS_MAIN(TestJsonMessages)
#include "tst_json_messages.moc"
