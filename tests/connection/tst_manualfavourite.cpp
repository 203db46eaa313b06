// The manual favourite dialog: what it stores, and what it never shows or logs.
#include "connection/favorispopup.h"
#include "connection/mainconnectionwidget.h"
#include "core/http_singleton.h"
#include "tests/connection/connection_test_support.h"
#include "tests/connection/page_test_support.h"
#include "tests/support/widget_suite.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace {

using page_test::Store;

// What one run of the dialog is given: the four texts to type, and whether OK or Cancel ends it.
struct Fields
{
    QString name, url, login, password;
    bool ok = true;
};

// Arms the next popup. The zero timer lets the observer return first and fills the fields once the
// dialog runs its event loop. The fields are captured by copy, so a temporary may be passed, but
// changes made after this call are not seen. The observer stays installed until another replaces
// it.
void answer(const Fields &fields)
{
    FavorisPopup::set_dialog_observer([fields](QDialog *dialog) {
        QTimer::singleShot(0, dialog, [dialog, fields] {
            dialog->findChild<QLineEdit *>(QStringLiteral("name"))->setText(fields.name);
            dialog->findChild<QLineEdit *>(QStringLiteral("url"))->setText(fields.url);
            dialog->findChild<QLineEdit *>(QStringLiteral("login"))->setText(fields.login);
            dialog->findChild<QLineEdit *>(QStringLiteral("password"))->setText(fields.password);
            // The button is found by its visible text, so a relabelled or translated button would
            // leave the dialog open.
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == (fields.ok ? QStringLiteral("OK") : QStringLiteral("Cancel")))
                    button->click();
            }
        });
    });
}

// Reads the favourites back through a new Settings object, in the order of their ids, rather than
// asking the popup or the page.
QList<FavorisEntry> stored()
{
    Settings settings;
    QList<FavorisEntry> entries;
    for (const QString &id : settings.get_favoris_ids())
        entries << settings.get_favoris(id);
    return entries;
}

} // namespace

class ManualFavouriteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        connection_test::capture_log();
        Http_singleton::instance()->set_log_level(1);
    }

    void storesTheAccountInTheUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("host");
        QTest::newRow("no scheme") << QStringLiteral("10.1.2.3:8443")
                                   << QStringLiteral("https://10.1.2.3:8443")
                                   << QStringLiteral("10.1.2.3:8443");
        QTest::newRow("http kept") << QStringLiteral("http://dev") << QStringLiteral("http://dev")
                                   << QStringLiteral("dev");
        QTest::newRow("trailing slash kept") << QStringLiteral("https://dev:8443/")
                                             << QStringLiteral("https://dev:8443/")
                                             << QStringLiteral("dev:8443");
    }

    void storesTheAccountInTheUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QString, prefix);
        QFETCH(QString, host);
        Store store;
        MainConnectionWidget page(800, 600);
        // Drops what was logged up to here, so the checks below judge this dialog alone.
        connection_test::g_log.clear();
        answer({QStringLiteral("Site"), typed, QStringLiteral("opérateur"), QStringLiteral("s3cr3t pass")});
        FavorisPopup::show_popup(&page, nullptr);
        const QList<FavorisEntry> entries = stored();
        QCOMPARE(entries.size(), 1);
        const FavorisEntry entry = entries.first();
        QCOMPARE(entry.name, QStringLiteral("Site"));
        QCOMPARE(entry.address, host);
        QCOMPARE(entry.login, QStringLiteral("opérateur"));
        // The password field of the entry stays empty: the password is held only inside the token
        // of the URL.
        QVERIFY(entry.password.isEmpty());
        QVERIFY(entry.url.startsWith(prefix + QStringLiteral("/index.php?ztaccount64=")));
        // The first "=" ends the parameter name. Any later "=" is base64 padding and stays in the
        // token.
        const QString token = entry.url.mid(entry.url.indexOf(QLatin1Char('=')) + 1);
        const QStringList parts =
            QString::fromUtf8(QByteArray::fromBase64(token.toLatin1())).split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 3);
        QVERIFY(parts.at(0).startsWith(QStringLiteral("nonce=")));
        // 6 is the length of "nonce=", which leaves 32 characters for the nonce itself.
        QCOMPARE(parts.at(0).size(), 6 + 32);
        QCOMPARE(parts.at(1), QStringLiteral("user_login=opérateur"));
        // The password is base64 a second time inside the token, so a "|" in it could not upset
        // the split above.
        QCOMPARE(parts.at(2), QStringLiteral("user_password=") +
                                  QString::fromLatin1(QByteArray("s3cr3t pass").toBase64()));
        QVERIFY(!connection_test::logged(QStringLiteral("s3cr3t")));
        // The token must stay out of the log as well, since decoding it gives the password back.
        QVERIFY(!connection_test::logged(token));
        // The page shows it at once.
        QCOMPARE(page.list_views().first()->model()->index(0, 0).data().toString(), QStringLiteral("Site"));
    }

    // Only the names S0 and S1 differ; address, login and password are the same. The URLs must
    // still differ, which the nonce in the token provides.
    void sameAccountTwiceGivesTwoTokens()
    {
        Store store;
        for (int i = 0; i < 2; ++i) {
            answer({QStringLiteral("S%1").arg(i), QStringLiteral("dev"), QStringLiteral("u"), QStringLiteral("p")});
            FavorisPopup::show_popup(nullptr, nullptr);
        }
        const QList<FavorisEntry> entries = stored();
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries.at(0).url != entries.at(1).url);
    }

    void missingFieldsOrCancelStoreNothing_data()
    {
        QTest::addColumn<int>("missing");
        QTest::newRow("name") << 0;
        QTest::newRow("url") << 1;
        QTest::newRow("login") << 2;
        QTest::newRow("password") << 3;
        QTest::newRow("cancel") << 4;
    }

    void missingFieldsOrCancelStoreNothing()
    {
        QFETCH(int, missing);
        Store store;
        Fields fields{QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("l"), QStringLiteral("   ")};
        // The order matches the row numbers: 2 clears the login, for example. Row 4 clears nothing
        // and presses Cancel instead.
        QString *all[] = {&fields.name, &fields.url, &fields.login, &fields.password};
        if (missing < 4)
            all[missing]->clear();
        else
            fields.ok = false;
        answer(fields);
        FavorisPopup::show_popup(nullptr, nullptr);
        QVERIFY(stored().isEmpty());
    }

    void passwordIsMasked()
    {
        FavorisPopup::set_dialog_observer([](QDialog *dialog) {
            QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("password"))->echoMode(),
                     QLineEdit::Password);
            // Queued, so that the reject reaches the dialog once it is running and show_popup can
            // return.
            QTimer::singleShot(0, dialog, &QDialog::reject);
        });
        Store store;
        FavorisPopup::show_popup(nullptr, nullptr);
        FavorisPopup::set_dialog_observer(nullptr);
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<ManualFavouriteTest>(argc, argv);
}

#include "tst_manualfavourite.moc"
