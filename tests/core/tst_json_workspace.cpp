#include "core/computer_id.h"
#include "core/jsonparser.h"
#include "core/userworkspace.h"
#include "tests/core/tst_json_log.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using json_test::take_lines;

namespace {

QString md5_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A saved-workspace list as the device page gives it.
QString saved_list(const QList<QPair<QString, QByteArray>> &workspaces)
{
    QByteArray json = R"({"workspaces":[)";
    for (qsizetype i = 0; i < workspaces.size(); ++i) {
        if (i)
            json += ',';
        json += R"({"app_uuid":")" + workspaces.at(i).first.toUtf8() + R"(","app_position":)" +
                workspaces.at(i).second + '}';
    }
    return QString::fromUtf8(json + "]}");
}

// One line per window: id, geometry, maximized, then its tabs as id:url.
QStringList describe(const UserWorkspace &workspace)
{
    QStringList lines;
    for (const UserWorkspace_Window *w : workspace.windows()) {
        QString line = QStringLiteral("%1 %2,%3 %4x%5 max=%6")
                           .arg(w->window_id())
                           .arg(w->x())
                           .arg(w->y())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->maximized());
        for (const UserWorkspace_Tab *t : w->tabs())
            line += QStringLiteral(" %1:%2").arg(t->tab_id()).arg(t->tab_url());
        lines << line;
    }
    return lines;
}

} // namespace

class TestJsonWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void buildWritesCompactDocument_data();
    void buildWritesCompactDocument();
    void parseRestoresThisComputersWorkspace();
    void parseTakesFirstMatchOnly();
    void parseGivesNullWithoutMatch_data();
    void parseGivesNullWithoutMatch();
    void parseReadsWindowDefaults_data();
    void parseReadsWindowDefaults();
    void builtDocumentRoundTripsWithoutTabIds();
    void parseMasksSecretsInItsLog();

    void computerIdIsMd5OfMachineId();
    void computerIdFallsBackToStoredRandomId();
    void damagedStoredIdIsReplaced();

private:
    QString m_own_id;
};

void TestJsonWorkspace::initTestCase()
{
    kestrova_test::isolate_home();
    json_test::start_capture();
    m_own_id = computer_id();
    QCOMPARE(m_own_id.size(), 32);
}

void TestJsonWorkspace::init()
{
    take_lines();
}

void TestJsonWorkspace::buildWritesCompactDocument_data()
{
    QTest::addColumn<int>("shape"); // 0 null, 1 no window, 2 two windows
    QTest::addColumn<QString>("json");
    QTest::newRow("null") << 0 << QStringLiteral("{}");
    QTest::newRow("no window") << 1
                               << QStringLiteral(
                                      R"({"app_id":"","user_name":"","window_count":0})");
    QTest::newRow("two windows")
        << 2
        << QStringLiteral(
               R"({"app_id":"","user_name":"","window_count":2,"windows":[)"
               R"({"maximized":0,"position":[10,20,800,600],"tab_count":2,)"
               R"("tabs":[{"tab_url":"/live.php?cam=1"},{"tab_url":"/é"}],"window_id":0},)"
               R"({"maximized":1,"position":[-5,0,1024,768],"tab_count":0,"window_id":1}]})");
}

void TestJsonWorkspace::buildWritesCompactDocument()
{
    QFETCH(int, shape);
    QFETCH(QString, json);
    std::unique_ptr<UserWorkspace> workspace;
    if (shape > 0)
        workspace = std::make_unique<UserWorkspace>(QString(), QString(), 7);
    if (shape > 1) {
        auto *first = new UserWorkspace_Window(0, 10, 20, 800, 600, 0);
        first->append(new UserWorkspace_Tab(3, QStringLiteral("/live.php?cam=1")));
        first->append(new UserWorkspace_Tab(4, QStringLiteral("/é")));
        workspace->append(first);
        workspace->append(new UserWorkspace_Window(1, -5, 0, 1024, 768, 1));
    }
    QCOMPARE(JSONparser().build_user_workspace(workspace.get()), json);
}

void TestJsonWorkspace::parseRestoresThisComputersWorkspace()
{
    const QString text =
        saved_list({{QStringLiteral("0123456789abcdef0123456789abcdef"),
                     R"({"user_name":"other","window_count":1,"windows":[{"window_id":9}]})"},
                    {m_own_id, R"({"user_name":"alice","window_count":2,"windows":[
            {"window_id":0,"tab_count":1,"maximized":1,"position":[10,20,800,600],
             "tabs":[{"tab_id":2,"tab_url":"/cam.php"},{"tab_url":"/b"},"junk"]},
            {"window_id":1,"position":[1,2,3,4],"tabs":[]}]})"}});
    std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(text));
    QVERIFY(workspace);
    QCOMPARE(workspace->app_id(), m_own_id);
    QCOMPARE(workspace->user_name(), QStringLiteral("alice"));
    QCOMPARE(workspace->window_count(), 2);
    QCOMPARE(describe(*workspace),
             (QStringList{"0 10,20 800x600 max=1 2:/cam.php -1:/b -1:", "1 1,2 3x4 max=-1"}));

    const QString prefix = QStringLiteral("[INFO] JSON Parser :: parse_user_workspace ::");
    const QStringList expected{
        prefix + text,
        prefix + "2",
        prefix + " user_id        0123456789abcdef0123456789abcdef",
        prefix + " user_id_md5    " + m_own_id,
        prefix + " user_id        " + m_own_id,
        prefix + " user_id_md5    " + m_own_id,
        prefix + " UUID OK",
        prefix + "app_position    ",
        prefix + "user_name       alice",
        prefix + "windows_count   2",
        prefix + "window_id      0",
        prefix + "tab_count      1",
        prefix + "position       10x20x800x600",
        prefix + " tab_id     2",
        prefix + "tab_url     /cam.php",
        prefix + " tab_id     -1",
        prefix + "tab_url     /b",
        prefix + " tab_id     -1",
        prefix + "tab_url     ",
        prefix + " append windows",
        prefix + " list size 1",
        prefix + "window_id      1",
        prefix + "tab_count      -1",
        prefix + "position       1x2x3x4",
        prefix + " append windows",
        prefix + " list size 2",
    };
    QCOMPARE(take_lines(), expected);
}

void TestJsonWorkspace::parseTakesFirstMatchOnly()
{
    const QString text = saved_list(
        {{m_own_id, R"({"user_name":"first"})"}, {m_own_id, R"({"user_name":"second"})"}});
    std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(text));
    QVERIFY(workspace);
    QCOMPARE(workspace->user_name(), QStringLiteral("first"));
    QCOMPARE(workspace->window_count(), -1);
    QVERIFY(workspace->windows().isEmpty());
}

void TestJsonWorkspace::parseGivesNullWithoutMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("log_lines");
    QTest::newRow("null text") << QString() << 0;
    QTest::newRow("empty text") << QStringLiteral("") << 0;
    QTest::newRow("not json") << QStringLiteral("workspaces") << 2;
    QTest::newRow("no array") << QStringLiteral(R"({"workspaces":{}})") << 2;
    QTest::newRow("other computer")
        << saved_list({{QStringLiteral("ffffffffffffffffffffffffffffffff"), "{}"}}) << 4;
    QTest::newRow("id in capitals") << QStringLiteral("upper") << 4;
    QTest::newRow("number uuid") << QStringLiteral(R"({"workspaces":[{"app_uuid":5}]})") << 4;
}

void TestJsonWorkspace::parseGivesNullWithoutMatch()
{
    QFETCH(QString, text);
    QFETCH(int, log_lines);
    if (text == QLatin1String("upper"))
        text = saved_list({{m_own_id.toUpper(), "{}"}});
    QCOMPARE(JSONparser().parse_user_workspace(text), nullptr);
    QCOMPARE(take_lines().size(), log_lines);
}

void TestJsonWorkspace::parseReadsWindowDefaults_data()
{
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QString>("described");
    QTest::newRow("three numbers") << QByteArray(R"({"window_id":2,"position":[10,20,800]})")
                                   << QStringLiteral("2 -1,-1 -1x-1 max=-1");
    QTest::newRow("five numbers") << QByteArray(R"({"position":[10,20,800,600,5]})")
                                  << QStringLiteral("-1 10,20 800x600 max=-1");
    QTest::newRow("odd elements") << QByteArray(R"({"position":[10,"20",null,600.5]})")
                                  << QStringLiteral("-1 10,-1 -1x-1 max=-1");
    QTest::newRow("maximized true")
        << QByteArray(R"({"maximized":true})") << QStringLiteral("-1 -1,-1 -1x-1 max=-1");
    QTest::newRow("maximized 1") << QByteArray(R"({"maximized":1})")
                                 << QStringLiteral("-1 -1,-1 -1x-1 max=1");
    QTest::newRow("not an object")
        << QByteArray(R"("window")") << QStringLiteral("-1 -1,-1 -1x-1 max=-1");
}

void TestJsonWorkspace::parseReadsWindowDefaults()
{
    QFETCH(QByteArray, window);
    QFETCH(QString, described);
    std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(
        saved_list({{m_own_id, R"({"windows":[)" + window + "]}"}})));
    QVERIFY(workspace);
    QCOMPARE(describe(*workspace), QStringList{described});
}

void TestJsonWorkspace::builtDocumentRoundTripsWithoutTabIds()
{
    UserWorkspace saved(QString(), QString(), 1);
    auto *window = new UserWorkspace_Window(0, 5, 6, 700, 500, 1);
    window->append(new UserWorkspace_Tab(1, QStringLiteral("/live.php?cam=4")));
    saved.append(window);
    const QByteArray document = JSONparser().build_user_workspace(&saved).toUtf8();

    std::unique_ptr<UserWorkspace> restored(
        JSONparser().parse_user_workspace(saved_list({{m_own_id, document}})));
    QVERIFY(restored);
    QCOMPARE(describe(*restored), QStringList{"0 5,6 700x500 max=1 -1:/live.php?cam=4"});
}

void TestJsonWorkspace::parseMasksSecretsInItsLog()
{
    std::unique_ptr<UserWorkspace> workspace(JSONparser().parse_user_workspace(saved_list(
        {{m_own_id,
          R"({"windows":[{"tabs":[{"tab_url":"/live.php?key=S3CRET&PHPSESSID=abc123"}]}]})"}})));
    QVERIFY(workspace);
    QCOMPARE(workspace->windows().at(0)->tabs().at(0)->tab_url(),
             QStringLiteral("/live.php?key=S3CRET&PHPSESSID=abc123"));
    const QString log = take_lines().join('\n');
    QVERIFY(!log.contains(QLatin1String("S3CRET")));
    QVERIFY(!log.contains(QLatin1String("abc123")));
    QVERIFY(log.contains(QLatin1String("tab_url     /live.php?key=***&PHPSESSID=***")));
}

void TestJsonWorkspace::computerIdIsMd5OfMachineId()
{
    QTemporaryDir folder;
    QCOMPARE(computer_id_for("machine-1", folder.path()), md5_hex("machine-1"));
    QVERIFY(QDir(folder.path()).isEmpty());
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!machine.isEmpty())
        QCOMPARE(m_own_id, md5_hex(machine));
}

void TestJsonWorkspace::computerIdFallsBackToStoredRandomId()
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QString folder = first.path() + QStringLiteral("/user");
    const QString id = computer_id_for({}, folder);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
    QVERIFY(id != md5_hex({}));
    QCOMPARE(computer_id_for({}, folder), id);

    QFile stored(folder + QLatin1Char('/') + QLatin1String(kComputerIdFileName));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(md5_hex(stored.readAll()), id);
    QCOMPARE(stored.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QLatin1String(kComputerIdFileName)});

    QVERIFY(computer_id_for({}, second.path()) != id);
}

void TestJsonWorkspace::damagedStoredIdIsReplaced()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(kComputerIdFileName));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString id = computer_id_for({}, folder.path());
    QVERIFY(id != md5_hex({}));
    QCOMPARE(computer_id_for({}, folder.path()), id);
    QVERIFY(json_test::lines_starting(take_lines(), QStringLiteral("[WARN] computer id")).size() ==
            1);
}

QTEST_GUILESS_MAIN(TestJsonWorkspace)
#include "tst_json_workspace.moc"
