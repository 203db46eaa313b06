/*
 * Runs the dialog for a favourite typed by hand and stores what was entered. show_popup builds the
 * form, lets the observer see it, waits for the answer, then turns login and password into a URL
 * suffix through make_nonce and account_suffix. A FavorisRegister made for this one call writes
 * the record and tells the page to reload. Cancelling or leaving a field empty stores nothing.
 */
#include "connection/favorispopup.h"

#include "connection/favorisregister.h"
#include "connection/mainconnectionwidget.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>

namespace {

std::function<void(QDialog *)> &dialog_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

} // namespace

void FavorisPopup::set_dialog_observer(std::function<void(QDialog *)> observer)
{
    dialog_observer() = std::move(observer);
}

QString FavorisPopup::make_nonce()
{
    static const char digits[] = "0123456789abcdef";
    QString nonce;
    nonce.reserve(32);
    // Each turn keeps the low 4 bits of a random number, a value from 0 to 15 that fits the 16
    // digits; 32 turns give 128 random bits.
    for (int i = 0; i < 32; ++i)
        nonce.append(QLatin1Char(digits[QRandomGenerator::system()->generate64() & 0xF]));
    return nonce;
}

QString FavorisPopup::account_suffix(const QString &nonce, const QString &login,
                                     const QString &password)
{
    // The password is encoded before it joins the text, so a "|" in it is not taken for a field
    // separator: "pw" becomes "cHc=", giving "...|user_login=bob|user_password=cHc=", which is
    // then encoded as a whole.
    const QString password64 = QString::fromLatin1(password.toUtf8().toBase64());
    const QString account = QStringLiteral("nonce=") + nonce + QStringLiteral("|user_login=") +
                            login + QStringLiteral("|user_password=") + password64;
    return QStringLiteral("/index.php?ztaccount64=") +
           QString::fromLatin1(account.toUtf8().toBase64());
}

void FavorisPopup::show_popup(MainConnectionWidget *page, QWidget *parent)
{
    QDialog dialog(parent);
    auto *form = new QFormLayout(&dialog);
    form->addRow(new QLabel(QStringLiteral("Création d'un favoris manuel"), &dialog));
    auto *name = new QLineEdit(&dialog);
    name->setObjectName(QStringLiteral("name"));
    auto *url = new QLineEdit(&dialog);
    url->setObjectName(QStringLiteral("url"));
    auto *login = new QLineEdit(&dialog);
    login->setObjectName(QStringLiteral("login"));
    auto *password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Nom du favoris : "), name);
    form->addRow(QStringLiteral("url : "), url);
    form->addRow(QStringLiteral("login : "), login);
    form->addRow(QStringLiteral("password : "), password);
    auto *buttons = new QHBoxLayout();
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog_observer())
        dialog_observer()(&dialog);
    if (dialog_answers::answer_now(&dialog) != QDialog::Accepted)
        return;
    // Checked only after OK: the dialog is not shown again, and a field holding just spaces counts
    // as filled.
    if (name->text().isEmpty() || url->text().isEmpty() || login->text().isEmpty() ||
        password->text().isEmpty())
        return;

    // Neither the password, the account text nor the token is logged.
    const QString suffix = account_suffix(make_nonce(), login->text(), password->text());
    // Connected before saving because save_manual_favorite emits reload_favoris before it returns.
    // Without a page the favourite is still stored. This path does not reach the register's
    // finish(), hence the deleteLater below.
    auto *registration = new FavorisRegister();
    if (page)
        QObject::connect(registration, &FavorisRegister::reload_favoris, page,
                         &MainConnectionWidget::reloadFavoris);
    registration->save_manual_favorite(name->text(), login->text(), url->text(), suffix);
    registration->deleteLater();
    debug_log("[INFO] Favoris Popup :: manual favourite stored");
}
