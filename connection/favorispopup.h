#pragma once

#include <QObject>
#include <QString>

#include <functional>

class MainConnectionWidget;
class QDialog;
class QWidget;

// The manual favourite dialog: name, device URL and the account to log in with. The favourite's
// connection URL carries the account in the device's login form ("ztaccount64").
class FavorisPopup : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static void show_popup(MainConnectionWidget *page, QWidget *parent);

    // "/index.php?ztaccount64=" + Base64("nonce=" + nonce + "|user_login=" + login +
    // "|user_password=" + Base64(password)).
    static QString account_suffix(const QString &nonce, const QString &login,
                                  const QString &password);
    // 32 lower-case hexadecimal digits from the system's random generator.
    static QString make_nonce();

    // Called with the dialog just before it runs (lets a test answer it).
    static void set_dialog_observer(std::function<void(QDialog *)> observer);
};
