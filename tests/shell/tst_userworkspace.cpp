// Saving the main windows' layout on a device and restoring it from a device page's list.
#include "core/computer_id.h"
#include "core/http_singleton.h"
#include "core/userworkspace.h"
#include "shell/userworkspace_utility.h"
#include "shell/workspacehost.h"
#include "tests/shell/recorded_log.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// Plays both sides of the host: windows and session are preset for the code to read, while closing
// and opening are only recorded. No window is ever shown.
class FakeHost : public WorkspaceHost
{
public:
    QList<Window> window_list;
    // Left at its default, it stands for a current tab that shows no device page.
    Session session;
    bool closed = false;
    // One call of new_main_window(), completed by the tabs opened in that window afterwards. The
    // lists bases and urls grow together, so equal positions belong to the same tab.
    struct Opened
    {
        QRect geometry;
        bool maximized;
        QStringList bases;
        QList<QUrl> urls;
    };
    QList<Opened> opened;
    // Owns the widgets returned as plain pointers, which stay valid until the host is destroyed.
    std::vector<std::unique_ptr<QWidget>> widgets;

    QList<Window> windows() const override { return window_list; }
    Session current_session() const override { return session; }
    void close_all_windows() override { closed = true; }
    QWidget *new_main_window(int x, int y, int width, int height, bool maximized) override
    {
        opened.append({QRect(x, y, width, height), maximized, {}, {}});
        widgets.push_back(std::make_unique<QWidget>());
        // open_device_tab() gets only the widget, so the widget carries its position in the list:
        // the first window gets 0, the second 1.
        widgets.back()->setProperty("index", int(opened.size() - 1));
        return widgets.back().get();
    }
    void open_device_tab(QWidget *window, const QString &base, const QUrl &url) override
    {
        // The window must come from new_main_window(), which sets the property read here.
        Opened &o = opened[window->property("index").toInt()];
        o.bases << base;
        o.urls << url;
    }
};

// The false flag marks a tab without a device page; its empty URL is then of no interest.
WorkspaceHost::Tab connection_tab()
{
    return {false, QUrl()};
}

WorkspaceHost::Tab device_tab(const QString &url)
{
    return {true, QUrl(url)};
}

// Answers every box that opens with the button of this text (or Ok) and records its texts.
struct BoxAnswer
{
    // Must equal the whole button text. When empty, the first button in the box's list is clicked.
    QString button;
    QStringList texts; // "icon|text|informative"
    // The observer holds a pointer to this object, so the object must stay in place and outlive
    // every box it is to answer. Create it before the call that may open a box.
    explicit BoxAnswer(const QString &b = QString()) : button(b)
    {
        UserWorkspace_utility::set_box_observer([this](QMessageBox *box) {
            // Recorded at once, before the click, so a test can see the text while the box is
            // still open.
            texts << QString::number(box->icon()) + QLatin1Char('|') + box->text() +
                         QLatin1Char('|') + box->informativeText();
            QPointer<QMessageBox> guard(box);
            // The click waits for the next turn of the event loop, which lets the code that called
            // the observer go on first. With the box as context, the timer is dropped if the box
            // is deleted earlier.
            QTimer::singleShot(0, box, [this, guard] {
                if (!guard)
                    return;
                for (QAbstractButton *b : guard->buttons()) {
                    if (button.isEmpty() || b->text() == button) {
                        b->click();
                        return;
                    }
                }
                // Reached when no button has the wanted text, which the "none" row of the declined
                // restore uses on purpose.
                guard->reject(); // closing the box
            });
        });
    }
    // Without this, the next box would call into a destroyed object.
    ~BoxAnswer() { UserWorkspace_utility::set_box_observer({}); }
};

// Builds the list as a device page holds it. The entry of another computer comes first, so code
// that took the first entry instead of looking for its own app_uuid would find no windows. The
// default id makes the second entry belong to this computer.
QString saved_list(const QJsonArray &windows, const QString &app_uuid = computer_id())
{
    QJsonObject position{
        {"user_name", "op"}, {"window_count", windows.size()}, {"windows", windows}};
    QJsonObject other{{"app_uuid", "0123456789abcdef0123456789abcdef"},
                      {"app_position", QJsonObject{{"windows", QJsonArray{}}}}};
    QJsonObject mine{{"app_uuid", app_uuid}, {"app_position", position}};
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"workspaces", QJsonArray{other, mine}}}).toJson());
}

// The position is taken as given, so a test can pass too few numbers. Every window gets id 0: in a
// list of several, only their order tells them apart.
QJsonObject saved_window(QJsonArray position, int maximized, QStringList tab_urls)
{
    QJsonArray tabs;
    for (const QString &url : tab_urls)
        tabs.append(QJsonObject{{"tab_url", url}});
    return {{"window_id", 0},
            {"position", position},
            {"maximized", maximized},
            {"tab_count", tabs.size()},
            {"tabs", tabs}};
}

} // namespace

class UserWorkspaceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kestrova_test::isolate_home(); }
    // The hosts are local to the tests and are gone by now, so the global pointer must not outlive
    // them.
    void cleanup() { set_workspace_host(nullptr); }

    // A base on port 443 or 80 is matched without looking at the tab's port; on another port, such
    // as 8443, both ports must be equal. Scheme and host must agree in either case.
    void sameServerFollowsSchemeHostAndPort_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("same");
        QTest::newRow("443 any port") << "https://dev:443"
                                      << "https://dev/main.php" << true;
        // Port 8080 differs from 80 and still matches, so the port of such a base is not compared
        // at all.
        QTest::newRow("80 other port") << "http://dev:80"
                                       << "http://dev:8080/a" << true;
        // A missing port in the tab does not count as 8443, although scheme and host agree.
        QTest::newRow("8443 no port") << "https://dev:8443"
                                      << "https://dev/main.php" << false;
        QTest::newRow("8443 same") << "https://dev:8443"
                                   << "https://dev:8443/main.php" << true;
        QTest::newRow("other host") << "https://dev:443"
                                    << "https://dev2/main.php" << false;
        // Neither URL would fail on its port here; the scheme alone makes the difference.
        QTest::newRow("http vs https") << "https://dev:443"
                                       << "http://dev/main.php" << false;
    }

    void sameServerFollowsSchemeHostAndPort()
    {
        QFETCH(QString, base);
        QFETCH(QString, tab);
        QFETCH(bool, same);
        QCOMPARE(UserWorkspace_utility::is_same_server(QUrl(base), QUrl(tab)), same);
    }

    // Each window keeps at most one tab, the first one that belongs to the server, but a window
    // without such a tab is still saved with its geometry.
    void collectsFirstTabOfTheServerPerWindow()
    {
        FakeHost host;
        // The first window has a tab of another server at position 1 and two of the right server
        // at 2 and 3, so position 2 must be chosen and second.php left out.
        host.window_list = {{QRect(10, 20, 800, 600),
                             true,
                             {connection_tab(), device_tab("https://other:8443/x.php"),
                              device_tab("https://dev:8443/main.php?section=playback"),
                              device_tab("https://dev:8443/second.php")}},
                            {QRect(30, 40, 640, 480), false, {connection_tab()}},
                            {QRect(1, 2, 3, 4), false, {device_tab("https://dev:8443/alone.php")}},
                            {QRect(5, 6, 7, 8),
                             false,
                             {connection_tab(), device_tab("https://dev:8443/page.php#frag")}}};
        UserWorkspace_utility utility("https", "dev", "8443");
        // The caller owns the returned workspace.
        std::unique_ptr<UserWorkspace> ws(utility.collect_workspace(host));

        QCOMPARE(ws->windows().size(), 4);
        const UserWorkspace_Window *first = ws->windows().at(0);
        QCOMPARE(first->window_id(), 0);
        QCOMPARE(QRect(first->x(), first->y(), first->width(), first->height()),
                 QRect(10, 20, 800, 600));
        QCOMPARE(first->maximized(), 1);
        QCOMPARE(first->tabs().size(), 1);
        // The id is the tab's position in its window, counted from 0 with the skipped tabs
        // included.
        QCOMPARE(first->tabs().at(0)->tab_id(), 2);
        QCOMPARE(first->tabs().at(0)->tab_url(), QStringLiteral("/main.php?section=playback"));
        QCOMPARE(ws->windows().at(1)->maximized(), 0);
        // This window has only the connection page, so it is saved with no tab.
        QVERIFY(ws->windows().at(1)->tabs().isEmpty());
        QVERIFY(ws->windows().at(2)->tabs().isEmpty()); // a single tab is not looked at
        // The prefix ends with the fragment and is not found: the whole text stays, written
        // back as a fully encoded query text.
        QCOMPARE(ws->windows().at(3)->tabs().at(0)->tab_url(),
                 QStringLiteral("https://dev:8443/page.php%23frag"));
    }

    // The body is not fully form-encoded: spaces and accented letters go out as plain UTF-8, and
    // only characters that would change how the fields are read are escaped.
    void formBodyKeepsValuesRawButGuardsFieldSeparators()
    {
        const QByteArray body = UserWorkspace_utility::save_body(
            "sess1", "abcdef", QString::fromUtf8("Debian 12 - poste-é"), "{\"a\":1}");
        // The layout is sent in the URL-safe Base64 alphabet, which has no plus sign that a form
        // decoder would turn into a space.
        QCOMPARE(body, QString::fromUtf8("key=sess1&ztctrl=save&app_uuid=abcdef&app_terminal="
                                         "Debian 12 - poste-é&app_position=")
                               .toUtf8() +
                           QByteArray("{\"a\":1}").toBase64(QByteArray::Base64UrlEncoding));

        // In "k&x=1" the ampersand would start a new field and becomes %26, while the equals sign
        // stays. In the terminal name the plus, percent and hash signs become %2B, %25 and %23;
        // without escaping the percent sign, decoding would be ambiguous.
        const QByteArray guarded =
            UserWorkspace_utility::save_body("k&x=1", "id", "A+B 100% #1", "{}");
        QVERIFY(guarded.startsWith("key=k%26x=1&ztctrl=save&app_uuid=id&app_terminal="
                                   "A%2BB 100%25 %231&app_position="));
    }

    void savePostsFieldsInOrderAndShowsReplyBox_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("box");
        // Start of every failure box in the "icon|text|informative" form, so the rows add only the
        // detail.
        const QString warn = QString::number(QMessageBox::Warning) + "|Attention|";
        // The success box has no main text, hence the two bars in a row.
        QTest::newRow("saved") << QByteArray("{\"ztreturncode\":0}")
                               << QString::number(QMessageBox::Information) +
                                      "||Espace de travail enregistré.";
        QTest::newRow("code") << QByteArray("{\"ztreturncode\":5}")
                              << warn + QString::fromUtf8("Erreur numéro : 5");
        // When the reply has both a code and a message, the message is shown and the number is
        // not.
        QTest::newRow("message") << QByteArray(
                                        "{\"ztreturncode\":5,\"zterrmesg\":\"Quota atteint\"}")
                                 << warn + "Erreur : Quota atteint";
        QTest::newRow("empty body")
            << QByteArray() << warn + "Erreur lors de l'enregistrement de l'espace de travail";
        // A code with a fraction is not rounded to 1; the reply counts as unusable, just like an
        // empty one.
        QTest::newRow("not integral")
            << QByteArray("{\"ztreturncode\":1.5}")
            << warn + "Erreur lors de l'enregistrement de l'espace de travail";
    }

    void savePostsFieldsInOrderAndShowsReplyBox()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, box);

        TestHttpServer server;
        server.route("/config/bin/ztworkspace-json.php", TestReply::json(reply));
        QVERIFY(server.listen());
        // The port is known only once the server listens. It goes into both the tab's URL and the
        // utility, since they must agree for the tab to be saved.
        const QString port = QString::number(server.port());
        FakeHost host;
        host.window_list = {
            {QRect(10, 20, 800, 600),
             false,
             {connection_tab(), device_tab("http://127.0.0.1:" + port + "/main.php?a=1")}}};
        // save_user_workspace() is given no windows and takes them from this global host.
        set_workspace_host(&host);

        BoxAnswer answer;
        UserWorkspace_utility utility("http", "127.0.0.1", port);
        utility.save_user_workspace("S3SS", "0123abcd", "Linux - poste");
        // The save ends when the reply has arrived and the box opens, so the wait also makes sure
        // the server has recorded the request.
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 10000);
        QCOMPARE(answer.texts.first(), box);

        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        const QList<QByteArray> fields = request.body.split('&');
        // Five fields also prove that no value added a separator of its own.
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields.at(0), QByteArray("key=S3SS"));
        QCOMPARE(fields.at(1), QByteArray("ztctrl=save"));
        QCOMPARE(fields.at(2), QByteArray("app_uuid=0123abcd"));
        QCOMPARE(fields.at(3), QByteArray("app_terminal=Linux - poste"));
        QVERIFY(fields.at(4).startsWith("app_position="));
        // The prefix "app_position=" has 13 characters, so mid(13) leaves just the Base64 text.
        const QJsonObject sent =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(fields.at(4).mid(13), QByteArray::Base64UrlEncoding))
                .object();
        QCOMPARE(sent.value("window_count").toInt(), 1);
        QCOMPARE(sent.value("windows")[0]["tabs"][0]["tab_url"].toString(),
                 QStringLiteral("/main.php?a=1"));
    }

    // The session appears in two places, as the key field and inside the saved tab address. The
    // second is hidden in the Base64 layout, so a plain text search of the log would miss it.
    void saveNeverLogsSecretsEvenEncoded()
    {
        TestHttpServer server;
        server.route("/config/bin/ztworkspace-json.php", TestReply::json("{\"ztreturncode\":0}"));
        QVERIFY(server.listen());
        const QString port = QString::number(server.port());
        FakeHost host;
        host.window_list = {{QRect(1, 2, 3, 4),
                             false,
                             {connection_tab(), device_tab("http://127.0.0.1:" + port +
                                                           "/main.php?PHPSESSID=TOPSECRET1")}}};
        set_workspace_host(&host);
        // Started before the save and stopped once the box has appeared, so it covers the request
        // and its reply.
        RecordedLog logged;
        BoxAnswer answer;
        UserWorkspace_utility utility("http", "127.0.0.1", port);
        utility.save_user_workspace("KEYSECRET9", "id", "term");
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 10000);
        logged.stop();

        // The device gets the real values.
        const QByteArray body = server.lastRequest().body;
        // Shows that the real key was sent, so the log checks below cannot pass merely because the
        // secret was never used.
        QVERIFY(body.startsWith("key=KEYSECRET9&"));
        QVERIFY(
            QByteArray::fromBase64(body.split('&').value(4).mid(13), QByteArray::Base64UrlEncoding)
                .contains("TOPSECRET1"));
        // The log gets neither, plain or inside a Base64 text.
        QVERIFY(!logged.lines().isEmpty());
        // Takes in the characters of both Base64 alphabets. A run of 16 decodes to about 12 bytes,
        // enough to hold the 10 characters of the secret.
        static const QRegularExpression token(QStringLiteral("[A-Za-z0-9+/_=-]{16,}"));
        for (const QString &line : std::as_const(logged.lines())) {
            QVERIFY2(!line.contains("TOPSECRET1") && !line.contains("KEYSECRET9"),
                     qPrintable(line));
            for (const auto &m : token.globalMatch(line)) {
                const QByteArray text = m.captured().toLatin1();
                // The alphabets differ in two characters, so each run is decoded both ways.
                for (auto mode : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
                    QVERIFY2(!QByteArray::fromBase64(text, mode).contains("TOPSECRET1"),
                             qPrintable(line));
            }
        }
    }

    void saveWithoutServerShowsFailureBox()
    {
        BoxAnswer answer;
        // Without a scheme there is no base URL and so no server to send to, yet the user must
        // still be told that the save failed.
        UserWorkspace_utility utility("", "dev", "443");
        QVERIFY(utility.base_url().isEmpty());
        utility.save_user_workspace("k", "id", "t");
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 10000);
        QVERIFY(answer.texts.first().endsWith(
            "Erreur lors de l'enregistrement de l'espace de travail"));
    }

    void restoreReopensSavedWindowsInCurrentSession()
    {
        FakeHost host;
        // The session is on dev while the utility below is built for elsewhere, so the check of
        // the bases shows that restored tabs go to the session's server.
        host.session = {true, "SID9", "https://dev:8443", QUrl("https://dev:8443/main.php")};
        set_workspace_host(&host);
        // Three saved windows: one with a tab, one with only three position numbers, and one
        // without tabs. The first and last are opened, and the broken one does not stop the
        // restore.
        const QString text =
            saved_list({saved_window({10, 20, 800, 600}, 1, {"/main.php?section=playback"}),
                        saved_window({10, 20, 800}, 0, {"/lost.php"}), // no full position: skipped
                        saved_window({30, 40, 640, 480}, 0, {})});

        BoxAnswer answer("Oui");
        UserWorkspace_utility("https", "elsewhere", "443").restore_user_workspace(nullptr, text);

        // One question for the whole list, not one per window. The checks follow without waiting,
        // so the restore has to be complete when the call returns.
        QCOMPARE(answer.texts.size(), 1);
        QCOMPARE(answer.texts.first(),
                 QString::number(QMessageBox::Information) +
                     QString::fromUtf8("|Espace de travail utilisateur|Souhaitez-vous "
                                       "recharger votre précédent espace de travail ?"));
        QVERIFY(host.closed);
        QCOMPARE(host.opened.size(), 2);
        QCOMPARE(host.opened.at(0).geometry, QRect(10, 20, 800, 600));
        QVERIFY(host.opened.at(0).maximized);
        QCOMPARE(host.opened.at(0).bases, QStringList{"https://dev:8443"});
        // The saved path is not opened directly: it travels as Base64 in the address of a redirect
        // page, together with the current session id.
        const QString b64 =
            QString::fromLatin1(QByteArray("/main.php?section=playback").toBase64());
        QCOMPARE(host.opened.at(0).urls.at(0).toString(QUrl::FullyEncoded),
                 "https://dev:8443/bin/ztredirect.php?PHPSESSID=SID9&REDIRECTION=" + b64);
        QCOMPARE(host.opened.at(1).geometry, QRect(30, 40, 640, 480));
        // A window saved without tabs is opened at its place and left empty.
        QVERIFY(host.opened.at(1).urls.isEmpty());
    }

    void restoreWithoutCurrentViewUsesBarePath()
    {
        FakeHost host; // current tab is the connection page
        set_workspace_host(&host);
        BoxAnswer answer("Oui");
        UserWorkspace_utility("https", "dev", "443")
            .restore_user_workspace(nullptr, saved_list({saved_window({1, 2, 3, 4}, 0, {"/a"})}));
        QCOMPARE(host.opened.size(), 1);
        // With no session there is no base to put in front and the id stays empty, although the
        // utility itself was built with a server. The path "/a" becomes L2E=.
        QCOMPARE(host.opened.at(0).urls.at(0).toString(),
                 "/bin/ztredirect.php?PHPSESSID=&REDIRECTION=" + QByteArray("/a").toBase64());
    }

    // The last column is the number of boxes expected: 1 when there is something to restore and
    // the user refuses, 0 when the list is unusable and no question may be asked.
    void declinedOrUnusableRestoreChangesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("asked");
        const QString good = saved_list({saved_window({1, 2, 3, 4}, 0, {"/a"})});
        QTest::newRow("non") << "Non" << good << 1;
        // No button has this text, so the box is closed without a choice, which must count as a
        // refusal.
        QTest::newRow("closed box") << "none" << good << 1;
        // The only window lacks its fourth number, so nothing is left to restore. The rows
        // expecting no box answer "Oui", so a question asked by mistake would also open windows.
        QTest::newRow("no full position")
            << "Oui" << saved_list({saved_window({1, 2, 3}, 0, {"/a"})}) << 0;
        // The list is well formed but neither of its entries has this computer's id.
        QTest::newRow("other computer")
            << "Oui" << saved_list({saved_window({1, 2, 3, 4}, 0, {})}, "ffff") << 0;
        // The entry for this computer is found, but its window list is empty.
        QTest::newRow("no windows") << "Oui" << saved_list({}) << 0;
        QTest::newRow("not json") << "Oui"
                                  << "workspaces" << 0;
        QTest::newRow("empty") << "Oui"
                               << "" << 0;
    }

    void declinedOrUnusableRestoreChangesNothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(int, asked);
        FakeHost host;
        // A complete session, so that it cannot be the reason why nothing is restored.
        host.session = {true, "SID", "https://dev:443", QUrl("https://dev/")};
        set_workspace_host(&host);
        BoxAnswer answer(button);
        UserWorkspace_utility("https", "dev", "443").restore_user_workspace(nullptr, text);
        QCOMPARE(int(answer.texts.size()), asked);
        // The open windows may be closed only after a yes; closing them before the question would
        // lose them on a refusal.
        QVERIFY(!host.closed);
        QVERIFY(host.opened.isEmpty());
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<UserWorkspaceTest>(argc, argv);
}

#include "tst_userworkspace.moc"
