// The connection page: lists laid out by width and colour, tiles that connect, auto-connect,
// drops that name their target, and the certificate saved for the favourite under test.
#include "connection/connectiontest.h"
#include "connection/dropablescrollarea.h"
#include "connection/favorisitemdelegate.h"
#include "connection/favorismodel.h"
#include "connection/favoristableview.h"
#include "connection/mainconnectionwidget.h"
#include "connection/scanwidget.h"
#include "connection/serveurconnectionwidget.h"
#include "connection/titledropwidget.h"
#include "core/builtin_ca.h"
#include "core/http_singleton.h"
#include "core/networkaccessmanager.h"
#include "tests/connection/connection_test_support.h"
#include "tests/connection/page_test_support.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

// Upper limit for the waits. They end as soon as their condition holds, so only a failing test
// takes this long.
constexpr int kWaitMs = 15000;
// The request a connection attempt sends first. The reply routed for it picks the outcome:
// {"ok":"1"} leads to the three-argument connection signal, a vpn_domain to the five-argument one.
const QString kCheck = QStringLiteral("/bin/ztservercheck.php");

using page_test::Store;

// The default list goes by the empty name. An unknown name gives null, so a test that is not sure
// of its list has to check the result.
FavorisTableView *view_of(MainConnectionWidget &page, const QString &list)
{
    for (FavorisTableView *view : page.list_views()) {
        if (view->group_name() == list)
            return view;
    }
    return nullptr;
}

// Favourites fill a grid, one to a cell, so both rows and columns are searched. An unknown key
// gives an invalid index. Look the index up again after a reload, since another column count moves
// the cells.
QModelIndex index_of_key(FavorisTableView *view, const QString &key)
{
    auto *model = qobject_cast<FavorisModel *>(view->model());
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->get_key(model->index(r, c)) == key)
                return model->index(r, c);
        }
    }
    return {};
}

void click(FavorisTableView *view, const QPoint &point)
{
    // An item view takes its mouse events on the viewport, and visualRect() gives viewport
    // coordinates; sending them to the view itself would be off by its frame.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point);
}

// One drag over a widget and its drop at point: enter, move, drop.
using page_test::drop_on;

// Must be built before the action it watches, because a spy records only what is emitted after it
// connects. It is tied to one page: a test that makes a new page needs a new set. The connection
// signal has two overloads, and which one fires is part of what the tests check.
struct PageSignals
{
    explicit PageSignals(MainConnectionWidget *page)
        : connected3(page, qOverload<QString, QString, bool>(&ConnectionPage::connection)),
          connected5(page, qOverload<QString, QString, bool, QString, bool>(
                               &ConnectionPage::connection)),
          begin(page, &ConnectionPage::beginConnect), stop(page, &ConnectionPage::stopConnect)
    {
    }
    QSignalSpy connected3, connected5, begin, stop;
};

// Pixels where a button painted with its icon differs from the same button painted without.
int icon_pixels(QPushButton *button)
{
    const QImage with = button->grab().toImage();
    const QIcon icon = button->icon();
    // The icon is taken off only for the second picture and put back afterwards, so the button is
    // unchanged and the function can be called again, as the tests do for their failure text.
    button->setIcon(QIcon());
    const QImage without = button->grab().toImage();
    button->setIcon(icon);
    // A button that changes size with its icon cannot be compared pixel by pixel. The -1 fails the
    // callers' check for at least 20.
    if (with.size() != without.size())
        return -1;
    int differing = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x)
            differing += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

} // namespace

// Each page test starts with a Store, which moves the process into a fresh temporary folder, adds
// favourites there, and only then builds a page to read them. Where a connection is made, a local
// TestHttpServer answers it. The Store is declared first so that it is destroyed last, after the
// page and the server. The certificate and the prompt answer are shared by the whole suite, and
// settings on process-wide objects are put back by scope guards.
class ConnectionPageTest : public QObject
{
    Q_OBJECT

private:
    // Made once for the suite. A test gives it to its server and decides separately whether the
    // client accepts it, through the CA override, a saved fingerprint or an answered prompt.
    TestCert m_selfSigned;
    connection_test::PromptAnswer m_answer;

    // A page laid out at a width, its tables reloaded.
    static std::unique_ptr<MainConnectionWidget> make_page(int width)
    {
        // The order matters. The page's own scheduled reload is run first so that it does not fall
        // into a test's reload count. The later refreshUi() rebuilds the lists, and since
        // set_page_size() only puts a reload off, the explicit reload at the end gives the tables
        // their columns before the page is returned.
        auto page = std::make_unique<MainConnectionWidget>(width, 700);
        QCoreApplication::processEvents(); // the table reload the page schedules for itself
        page->central_widget()->resize(width, 700);
        page->central_widget()->show();
        page->refreshUi();
        page->set_page_size(QSize(width, 700));
        page->reload_tables_favoris();
        return page;
    }

private slots:
    void initTestCase()
    {
        connection_test::capture_log();
        Http_singleton::instance()->set_log_level(1);
        m_selfSigned = CertFactory::makeSelfSigned();
        // The observer keeps a pointer to m_answer, so that object must outlive any prompt; as a
        // member it lasts as long as the suite object.
        m_answer.install();
    }

    void init()
    {
        // Runs before each test and data row. The button text in m_answer is not reset, so a test
        // that expects a prompt sets it itself.
        connection_test::g_log.clear();
        m_answer.prompts = 0;
    }

    void columnsFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The rows stand on both sides of each step: 539 and 540 around the second column, 799 and
        // 800 around the third. Widths as small as 20 or 0 still give one column, so that rows can
        // be worked out by dividing by it.
        QTest::newRow("539") << 539 << 1;
        QTest::newRow("540") << 540 << 2;
        QTest::newRow("799") << 799 << 2;
        QTest::newRow("800") << 800 << 3;
        QTest::newRow("20") << 20 << 1;
        QTest::newRow("0") << 0 << 1;
    }

    void columnsFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(MainConnectionWidget::columns_for_width(width), columns);
    }

    void laysOutListsByWidth()
    {
        Store store;
        // Seven favourites in three columns need three rows, the last with one tile. At 100 pixels
        // a row that makes the 300 checked below, plus the frame at top and bottom.
        for (int i = 0; i < 7; ++i)
            Store::add(QStringLiteral("F%1").arg(i), QStringLiteral("http://h%1/index.php").arg(i));
        Store::add(QStringLiteral("N1"), QStringLiteral("http://n/index.php"),
                   QStringLiteral("Chantier"));
        {
            Settings settings;
            settings.add_favoris_group(QStringLiteral("Vide"));
        }
        auto page = make_page(800);
        FavorisTableView *main = view_of(*page, QString());
        FavorisTableView *named = view_of(*page, QStringLiteral("Chantier"));
        FavorisTableView *empty = view_of(*page, QStringLiteral("Vide"));
        QVERIFY(main && named && empty);
        QCOMPARE(page->list_views().size(), 3);
        QCOMPARE(main->model()->columnCount(), 3);
        QCOMPARE(main->model()->rowCount(), 3);
        QCOMPARE(main->height(), 300 + 2 * main->frameWidth());
        auto *block = main->parentWidget();
        QCOMPARE(block->height(), main->height() + 40);
        // The block of a named list adds 70 to its table, 30 more than that of the default list.
        QCOMPARE(named->parentWidget()->height(), named->height() + 70);
        // A list without favourites still keeps one row of empty cells, which leaves a place to
        // drop on.
        QCOMPARE(empty->model()->rowCount(), 1);
        QCOMPARE(empty->height(), 100 + 2 * empty->frameWidth());
        // Cells past the last favourite are empty.
        auto *model = qobject_cast<FavorisModel *>(main->model());
        // F6 is the seventh tile: index 6 in three columns is row 2, column 0. The cell to its
        // right exists but has no key.
        QCOMPARE(model->data(model->index(2, 0), Qt::DisplayRole).toString(), QStringLiteral("F6"));
        QVERIFY(model->get_key(model->index(2, 1)).isEmpty());

        // A narrower page gets fewer columns, once, after a burst of resizes.
        const int before = page->table_reload_count();
        // The widths run from 540 to 589, all worth two columns. No event is processed inside the
        // loop, so the count must not have moved right after it; one put-off reload then serves
        // the whole burst, and seven favourites in two columns give four rows.
        for (int i = 0; i < 50; ++i)
            page->set_page_size(QSize(540 + i, 700));
        QCOMPARE(page->table_reload_count(), before);
        QTRY_COMPARE_WITH_TIMEOUT(page->table_reload_count(), before + 1, kWaitMs);
        QCOMPARE(main->model()->columnCount(), 2);
        QCOMPARE(main->model()->rowCount(), 4);
        // Time for a second reload to show up, which would mean the resizes were not merged.
        QTest::qWait(100);
        QCOMPARE(page->table_reload_count(), before + 1);
    }

    void emptyDefaultListGetsOneRowAtTheTableReload()
    {
        Store store;
        // Built directly and not with make_page(), which would already have run the scheduled
        // reload. That reload is the step under test: it takes the empty list from no row to one.
        MainConnectionWidget page(800, 600);
        FavorisTableView *main = view_of(page, QString());
        QVERIFY(main);
        QCOMPARE(main->model()->rowCount(), 0);
        const int before = page.table_reload_count();
        QTRY_COMPARE_WITH_TIMEOUT(page.table_reload_count(), before + 1, kWaitMs);
        QCOMPARE(main->model()->rowCount(), 1);
    }

    void coloursListsAsStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("block");
        // The title takes the stored colour with eight digits, and the block behind the table
        // takes the same colour with 33 as its first two. So #00ff0000 gives a block of #33ff0000,
        // and the six digits of #123456 are filled up to #00123456 for the title. A list without a
        // colour gets 555555.
        QTest::newRow("red") << QStringLiteral("#00ff0000") << QStringLiteral("#00ff0000")
                             << QStringLiteral("#000000") << QStringLiteral("#33ff0000");
        QTest::newRow("green") << QStringLiteral("#0000ff00") << QStringLiteral("#0000ff00")
                               << QStringLiteral("#FFFFFF") << QStringLiteral("#3300ff00");
        QTest::newRow("six digits") << QStringLiteral("#123456") << QStringLiteral("#00123456")
                                    << QStringLiteral("#FFFFFF") << QStringLiteral("#33123456");
        QTest::newRow("none") << QString() << QStringLiteral("#00555555")
                              << QStringLiteral("#FFFFFF") << QStringLiteral("#33555555");
    }

    void coloursListsAsStored()
    {
        QFETCH(QString, stored);
        QFETCH(QString, colour);
        QFETCH(QString, text);
        QFETCH(QString, block);
        Store store;
        {
            Settings settings;
            settings.add_favoris_group(QStringLiteral("Couleur"));
            // The row without a colour writes nothing, so the page meets a list that has no stored
            // colour rather than an empty one.
            if (!stored.isEmpty())
                settings.set_favoris_group_color(
                    settings.get_favoris_group_number(QStringLiteral("Couleur")), stored);
        }
        auto page = make_page(800);
        FavorisTableView *view = view_of(*page, QStringLiteral("Couleur"));
        QVERIFY(view);
        // The view carries its title in a dynamic property that holds a guarded pointer. The type
        // asked for must be exactly QPointer<QWidget>: with another one, value() returns an empty
        // default. A title already destroyed also comes out as null and fails the next check.
        auto *title = view->property("titleWidget").value<QPointer<QWidget>>().data();
        QVERIFY(qobject_cast<TitleDropWidget *>(title));
        // Compared as text, so spacing and order in the style sheet count. Only its beginning is
        // fixed; what follows the text colour is free.
        QVERIFY(title->styleSheet().startsWith(QStringLiteral("QWidget { background-color:") +
                                               colour + QStringLiteral("; border:0px; "
                                                                       "border-image: "
                                                                       "transparent; color:") +
                                               text));
        QCOMPARE(title->findChild<QLabel *>()->text(), QStringLiteral("Couleur"));
        QVERIFY(view->parentWidget()->styleSheet().startsWith(
            QStringLiteral("QWidget { background-color:") + block));
    }

    void tileClickConnectsTheFavourite()
    {
        Store store;
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen());
        // The account part of the url has to reach the connection signal unchanged, but must not
        // turn up in the log, which the search for "abc" makes sure of.
        const QString url = server.baseUrl() + QStringLiteral("/index.php?ztaccount64=abc");
        const QString key = Store::add(QStringLiteral("Site"), url);
        auto page = make_page(800);
        PageSignals spies(page.get());
        FavorisTableView *view = view_of(*page, QString());
        const QModelIndex index = index_of_key(view, key);
        QVERIFY(index.isValid());
        click(view, view->visualRect(index).center());
        // Both keys and the progress text are set within the click itself, before any reply can
        // arrive. The text is emptied again once the connection is made.
        QCOMPARE(page->selected_key(), key);
        QCOMPARE(page->attempt_key(), key);
        QCOMPARE(page->server_form()->ui().label_error->text(),
                 QStringLiteral("Connexion en cours ..."));
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        // The first argument is the server alone, the second the favourite's full url with its
        // query.
        QCOMPARE(spies.connected3.at(0).at(0).toString(), server.baseUrl());
        QCOMPARE(spies.connected3.at(0).at(1).toString(), url);
        QVERIFY(page->server_form()->ui().label_error->text().isEmpty());
        QVERIFY(!connection_test::logged(QStringLiteral("abc")));

        // The menu button's hit rectangle opens the menu instead.
        auto *delegate = qobject_cast<FavorisItemDelegate *>(view->itemDelegate());
        // These spies start after the first click, so they count from zero. A click in the menu
        // rectangle must emit option_menu alone, although it lies inside the same tile.
        QSignalSpy menu(delegate, &FavorisItemDelegate::option_menu);
        QSignalSpy connects(delegate, &FavorisItemDelegate::connect);
        click(view, FavorisItemDelegate::menu_hit_rect(view->visualRect(index)).center());
        QCOMPARE(menu.size(), 1);
        QCOMPARE(connects.size(), 0);
        // An empty cell connects nothing.
        click(view, view->visualRect(view->model()->index(0, 2)).center());
        QCOMPARE(connects.size(), 1);
        QVERIFY(connection_test::logged(
            QStringLiteral("[WARN] Main connection page :: connect favoris :: favoris url is null")));
        QCOMPARE(server.requestCount(kCheck), 1);
    }

    void failuresShowTheirTextAndStop()
    {
        Store store;
        TestHttpServer server;
        // The check is answered with something other than JSON, so the attempt goes on to
        // /cgi-bin/ztapictrl. The error in that second reply ends it, and the count below shows it
        // was asked once.
        server.route(kCheck, TestReply::text("<html/>"));
        server.route(QStringLiteral("/cgi-bin/ztapictrl"), TestReply::json("{\"orvane_err\":\"no\"}"));
        QVERIFY(server.listen());
        const QString key = Store::add(QStringLiteral("Site"), server.baseUrl() + QStringLiteral("/index.php"));
        auto page = make_page(800);
        PageSignals spies(page.get());
        FavorisTableView *view = view_of(*page, QString());
        click(view, view->visualRect(index_of_key(view, key)).center());
        QTRY_COMPARE_WITH_TIMEOUT(page->server_form()->ui().label_error->text(),
                                  QStringLiteral("Connexion impossible."), kWaitMs);
        QVERIFY(spies.stop.size() >= 1);
        QCOMPARE(spies.connected3.size(), 0);
        QCOMPARE(server.requestCount(QStringLiteral("/cgi-bin/ztapictrl")), 1);
    }

    void autoConnectsTheFirstMarkedFavourite()
    {
        Store store;
        TestHttpServer server;
        server.route(kCheck, TestReply::json("{\"vpn_domain\":\"v.example\"}"));
        QVERIFY(server.listen());
        auto page = make_page(800);
        // The store is still empty here, which covers the case without a marked favourite: a
        // warning and no attempt.
        page->auto_connect_favoris();
        QVERIFY(connection_test::logged(QStringLiteral("[WARN] auto connect favoris :: none found")));

        Store::add(QStringLiteral("A"), server.baseUrl() + QStringLiteral("/a.php"));
        // The marked favourite stands between two unmarked ones, so simply taking the first or the
        // last would be noticed. All three are added after the page was built, without a reload by
        // the test.
        const QString b = Store::add(QStringLiteral("B"), server.baseUrl() + QStringLiteral("/b.php"));
        const QString c = Store::add(QStringLiteral("C"), server.baseUrl() + QStringLiteral("/c.php"));
        {
            Settings settings;
            settings.set_favoris_auto_connect(b);
        }
        PageSignals spies(page.get());
        page->auto_connect_favoris();
        QCOMPARE(page->attempt_key(), b);
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected5.size(), 1, kWaitMs);
        QCOMPARE(spies.connected5.at(0).at(1).toString(), server.baseUrl() + QStringLiteral("/b.php"));
        // The vpn_domain of the reply is the fourth argument, which the three-argument signal does
        // not have.
        QCOMPARE(spies.connected5.at(0).at(3).toString(), QStringLiteral("v.example"));
        Q_UNUSED(c);
    }

    void parametersAreAppendedAndOpenOnce()
    {
        Store store;
        TestHttpServer server;
        server.setTlsCertificate(m_selfSigned);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        // Making the server's self-signed certificate the built-in CA lets the handshake succeed
        // without a prompt.
        builtin_ca::set_test_override(m_selfSigned.certPem);
        // A failed QVERIFY or QCOMPARE returns from the test at once. The guard restores the
        // override on that path too, so the next test does not start with this certificate
        // accepted.
        const auto restore = qScopeGuard([] { builtin_ca::set_test_override(QByteArray()); });
        auto page = make_page(800);
        PageSignals spies(page.get());
        ServeurConnectionWidget *form = page->server_form();
        page->display_hidden_textbox();
        QVERIFY(!form->ui().paramsLine->isHidden());
        form->ui().paramsLine->setText(QStringLiteral("/page.php?cam=2"));
        // Host and port are entered in separate fields. The url that comes out is the server's
        // address followed by the hidden line's text as typed, path and query included.
        form->ui().inServeur->setText(QStringLiteral("127.0.0.1"));
        form->ui().inPort->setText(QString::number(server.port()));
        form->connection();
        QCOMPARE(spies.begin.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        QCOMPARE(spies.connected3.at(0).at(1).toString(),
                 server.baseUrl() + QStringLiteral("/page.php?cam=2"));
        // Leaves time for a second opening, then adds up both overloads, so a repeat through
        // either one would be seen.
        QTest::qWait(100);
        QCOMPARE(spies.connected3.size() + spies.connected5.size(), 1);
        page->display_hidden_textbox();
        QVERIFY(form->ui().paramsLine->isHidden());
    }

    void savesTheCertificateForTheFavouriteUnderTest()
    {
        Store store;
        // A CA that has not signed the server's certificate: the handshake is questioned and the
        // prompt appears.
        builtin_ca::set_test_override(CertFactory::makeCa().certPem);
        const auto restore = qScopeGuard([] { builtin_ca::set_test_override(QByteArray()); });
        TestHttpServer server;
        server.setTlsCertificate(m_selfSigned);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        const QString url = server.baseUrl() + QStringLiteral("/index.php");
        // A and B share one url and differ only in their login. The certificate therefore has to
        // be saved under the clicked tile's key; saving by url would also fill B, which is checked
        // to stay empty.
        const QString a = Store::add(QStringLiteral("A"), url);
        const QString b = Store::add(QStringLiteral("B"), url, QString(), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("other"));
        auto page = make_page(800);
        PageSignals spies(page.get());
        // Must match the button's text exactly. If no button has this text, the helper rejects the
        // prompt and the connection does not come about.
        m_answer.button = QStringLiteral("Oui et sauvegarder");
        FavorisTableView *view = view_of(*page, QString());
        click(view, view->visualRect(index_of_key(view, a)).center());
        QTRY_COMPARE_WITH_TIMEOUT(spies.connected3.size(), 1, kWaitMs);
        QCOMPARE(m_answer.prompts, 1);
        Settings settings;
        QCOMPARE(settings.get_favoris(a).ssl_expiration_date,
                 NetworkAccessManager::expiry_text(m_selfSigned.cert));
        QCOMPARE(settings.get_favoris(a).ssl_fingerprint,
                 NetworkAccessManager::fingerprint(m_selfSigned.cert));
        QVERIFY(settings.get_favoris(b).ssl_expiration_date.isEmpty());

        // A scanner attempt after that tile saves nothing, for A or anyone.
        page = make_page(800);
        PageSignals again(page.get());
        view = view_of(*page, QString());
        {
            Settings reset;
            // Clears what the first part saved. This makes the prompt come back, and anything
            // found under A afterwards could only have been written by the next attempt.
            reset.set_favoris_ssl_expiration_date(a, QString());
            reset.set_favoris_ssl_fingerprint(a, QString());
        }
        page->checkConnect(url, true);
        QTRY_COMPARE_WITH_TIMEOUT(again.connected3.size(), 1, kWaitMs);
        // The prompt was shown a second time and again answered with the saving button. With no
        // tile behind the attempt there is no favourite to save to, so the connection goes through
        // and A stays empty.
        QCOMPARE(m_answer.prompts, 2);
        QVERIFY(settings.get_favoris(a).ssl_expiration_date.isEmpty());
        QVERIFY(connection_test::logged(QStringLiteral(
            "[INFO] Main connection page :: do register ssl warning :: selected favoris is null")));

        // The saved pair lets the tile through without a question.
        {
            Settings save;
            save.set_favoris_ssl_expiration_date(b, NetworkAccessManager::expiry_text(m_selfSigned.cert));
            save.set_favoris_ssl_fingerprint(b, NetworkAccessManager::fingerprint(m_selfSigned.cert));
        }
        page = make_page(800);
        PageSignals third(page.get());
        view = view_of(*page, QString());
        click(view, view->visualRect(index_of_key(view, b)).center());
        QTRY_COMPARE_WITH_TIMEOUT(third.connected3.size(), 1, kWaitMs);
        // Still two: B's saved date and fingerprint match the server's certificate, so no third
        // prompt was needed.
        QCOMPARE(m_answer.prompts, 2);
    }

    void secondHandshakeFailureEndsTheAttempt()
    {
        Store store;
        TestHttpServer server;
        server.setTlsCertificate(m_selfSigned);
        server.route(kCheck, TestReply::json("{\"ok\":\"1\"}"));
        QVERIFY(server.listen(true));
        // In kiosk mode the user is not asked about the certificate, so the prompt count must stay
        // at zero. The flag sits on a process-wide object, and the guard takes it back even when a
        // check fails.
        Http_singleton::instance()->set_kiosk(true);
        const auto restore = qScopeGuard([] { Http_singleton::instance()->set_kiosk(false); });
        auto page = make_page(800);
        PageSignals spies(page.get());
        QSignalSpy ssl(page->connection_test(), &ConnectionTest::ssl_error);
        page->checkConnect(server.baseUrl() + QStringLiteral("/"), true);
        QTRY_COMPARE_WITH_TIMEOUT(spies.stop.size(), 1, kWaitMs);
        QCOMPARE(page->server_form()->ui().label_error->text(),
                 QStringLiteral("Echec de connexion sécurisée"));
        // Two handshake errors but one stop: the first failure leads to another try, and only the
        // second ends the attempt and shows the text.
        QCOMPARE(ssl.size(), 2);
        QCOMPARE(m_answer.prompts, 0);
    }

    void dropsNameTheirTarget()
    {
        Store store;
        QStringList main;
        for (int i = 0; i < 6; ++i)
            main.append(Store::add(QStringLiteral("M%1").arg(i), QStringLiteral("http://m%1/x").arg(i)));
        // A favourite put into another list gets a new key; add() returns that one, not the key it
        // was first stored under.
        const QString other = Store::add(QStringLiteral("O"), QStringLiteral("http://o/x"),
                                         QStringLiteral("Autre"));
        // Wide enough for a fourth column, which the drop on the empty cell (1, 3) below relies
        // on.
        auto page = make_page(1100);
        FavorisTableView *view = view_of(*page, QString());
        FavorisTableView *otherView = view_of(*page, QStringLiteral("Autre"));
        // Only what the drop targets ask for here; the page's handling of it is tested apart.
        for (QObject *target : {static_cast<QObject *>(view), static_cast<QObject *>(otherView),
                                static_cast<QObject *>(page->scroll_area())})
            QObject::disconnect(target, nullptr, page.get(), nullptr);
        for (TitleDropWidget *title : page->lists_container()->findChildren<TitleDropWidget *>())
            QObject::disconnect(title, nullptr, page.get(), nullptr);
        QSignalSpy moved(view, &FavorisTableView::change_favoris_group);
        Settings settings;
        // Index 5 is the sixth and last tile of the default list.
        const QString fifth = main.at(5);
        const int fifthPosition = settings.get_favoris_position(fifth);

        // Pressing a tile names the favourite that may be dragged.
        const QString second = main.at(2);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(index_of_key(view, second)).center());
        QCOMPARE(page->dragged_key(), second);
        // Released outside the tiles, so the press does not become a click that connects. The key
        // named by the press stays and serves the drop that follows.
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(-5, -5));
        QVERIFY(settings.get_favoris_position(second) < fifthPosition);
        QVERIFY(drop_on(view->viewport(), view->visualRect(index_of_key(view, fifth)).center()));
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.at(0).at(0).toString(), second);
        QCOMPARE(moved.at(0).at(1).toString(), QString());
        // The target's place as shown (6th tile), not its store position: from before it in the
        // same list that place, once the dragged one is out, is just after it.
        QCOMPARE(moved.at(0).at(2).toInt(), 5);

        // From another list too: it takes the target's place.
        page->set_dragged_key(other);
        QVERIFY(drop_on(view->viewport(), view->visualRect(index_of_key(view, fifth)).center()));
        // Nothing leaves this list first, so the same number means something else: the newcomer
        // takes index 5 and M5 moves to 6.
        QCOMPARE(moved.at(1).at(2).toInt(), 5);
        // On an empty cell: the list's count.
        page->set_dragged_key(other);
        QVERIFY(drop_on(view->viewport(), view->visualRect(view->model()->index(1, 3)).center()));
        // Six favourites hold indexes 0 to 5, so 6 appends, however far behind the last tile the
        // empty cell lies.
        QCOMPARE(moved.at(2).at(2).toInt(), 6);
        // Without a dragged favourite nothing happens.
        page->set_dragged_key(QString());
        QVERIFY(!drop_on(view->viewport(), view->visualRect(view->model()->index(0, 0)).center()));
        QCOMPARE(moved.size(), 3);

        // A title takes the favourite to the end of its list.
        auto *title = qobject_cast<TitleDropWidget *>(
            otherView->property("titleWidget").value<QPointer<QWidget>>().data());
        QSignalSpy titled(title, &TitleDropWidget::dropOnTitle);
        // Refused by the title, the drag goes on to the area around it.
        drop_on(title, QPoint(5, 5));
        QCOMPARE(titled.size(), 0);
        // The blanks check that the key is trimmed before it is sent on: the signal carries the
        // bare key.
        page->set_dragged_key(QStringLiteral(" ") + second + QStringLiteral(" "));
        QVERIFY(drop_on(title, QPoint(5, 5)));
        QCOMPARE(titled.size(), 1);
        QCOMPARE(titled.at(0).at(0).toString(), second);
        QCOMPARE(titled.at(0).at(1).toString(), QStringLiteral("Autre"));
        // The outline lasts as long as a drag is over the title.
        QVERIFY(!title->styleSheet().contains(QStringLiteral("border: 1px solid")));
        // The style sheet without an outline, kept for comparison. Entering adds the border at the
        // end and leaving has to remove exactly that; a leftover on each round would have piled up
        // after a hundred.
        const QString built = title->styleSheet();
        {
            QMimeData data;
            data.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray());
            for (int i = 0; i < 100; ++i) {
                QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
                QApplication::sendEvent(title, &enter);
                QVERIFY(title->styleSheet().endsWith(
                    QStringLiteral(" border: 1px solid rgba(255,255,255,120);")));
                QDragLeaveEvent leave;
                QApplication::sendEvent(title, &leave);
            }
        }
        QCOMPARE(title->styleSheet(), built);

        // Empty space below the lists: the default list at position 0.
        QSignalSpy area(page->scroll_area(), &DropableScrollArea::change_favoris_group);
        page->set_dragged_key(other);
        // The events are sent straight to the viewport, with no search for the widget under the
        // point. That is why (5, 5) counts as empty space even if a list is drawn there.
        QVERIFY(drop_on(page->scroll_area()->viewport(), QPoint(5, 5)));
        QCOMPARE(area.size(), 1);
        QCOMPARE(area.at(0).at(0).toString(), other);
        QCOMPARE(area.at(0).at(1).toString(), QString());
        QCOMPARE(area.at(0).at(2).toInt(), 0);

        // A table reload forgets the dragged favourite.
        page->reload_tables_favoris();
        QVERIFY(page->dragged_key().isEmpty());
    }

    void rebuildingManyTimesKeepsObjectsFlat()
    {
        Store store;
        for (int i = 0; i < 10; ++i)
            Store::add(QStringLiteral("F%1").arg(i), QStringLiteral("http://h%1/x").arg(i),
                       i % 2 ? QStringLiteral("Liste") : QString());
        auto page = make_page(800);
        const auto count = [&page] {
            // Objects released with deleteLater() remain children until their deferred delete is
            // handled. Sending those events first keeps widgets that are already on their way out
            // from being counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page->central_widget()->findChildren<QObject *>().size();
        };
        // The baseline is taken after a rebuild, so that it is compared with pages in the same
        // state.
        page->refreshUi();
        const qsizetype first = count();
        for (int i = 0; i < 20; ++i)
            page->refreshUi();
        QCOMPARE(count(), first);
        QCOMPARE(page->list_views().size(), 2);
    }
    void titleButtonsShowTheirImages_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::newRow("delete") << QStringLiteral("Supprimer la liste");
        QTest::newRow("colour") << QStringLiteral("Coloriser la liste");
        QTest::newRow("export") << QStringLiteral("Exporter la liste");
    }

    void titleButtonsShowTheirImages()
    {
        QFETCH(QString, tip);
        Store store;
        Store::add(QStringLiteral("N1"), QStringLiteral("http://n/index.php"),
                   QStringLiteral("Chantier"));
        auto page = make_page(800);
        FavorisTableView *view = view_of(*page, QStringLiteral("Chantier"));
        QVERIFY(view);
        auto *title = view->property("titleWidget").value<QPointer<QWidget>>().data();
        QVERIFY(title);
        QPushButton *button = nullptr;
        for (QPushButton *candidate : title->findChildren<QPushButton *>()) {
            if (candidate->toolTip() == tip)
                button = candidate;
        }
        QVERIFY(button);
        // The pictures are taken from a window that is really on screen, so the wait comes before
        // any grab.
        QVERIFY(QTest::qWaitForWindowExposed(page->central_widget()));
        QVERIFY(!button->icon().isNull());
        // An icon made from a file name is not null even when the file cannot be read, so the
        // check above is not enough. Comparing the painted button with and without its icon shows
        // that something is drawn.
        QVERIFY2(icon_pixels(button) >= 20, qPrintable(QString::number(icon_pixels(button))));
    }

    void scannerCloseShowsItsImage()
    {
        // The panel is tested on its own, without a page or a settings store.
        ScanWidget panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Found by its object name, which therefore has to stay "close".
        auto *close = panel.findChild<QPushButton *>(QStringLiteral("close"));
        QVERIFY(close);
        QVERIFY(!close->icon().isNull());
        QVERIFY2(icon_pixels(close) >= 20, qPrintable(QString::number(icon_pixels(close))));
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ConnectionPageTest>(argc, argv);
}

#include "tst_connectionpage.moc"
