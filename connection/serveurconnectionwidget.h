#pragma once

#include <QString>
#include <QWidget>

class Connect;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The widgets of the server address form, built in code.
struct Ui_ServeurConnectionWidget
{
    QFrame *connectFrame = nullptr;
    QPushButton *pushButton = nullptr;
    QLabel *label_error = nullptr;
    QLineEdit *inServeur = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *inPort = nullptr;
    QLabel *pluslabel = nullptr;
    QLineEdit *paramsLine = nullptr;

    void setupUi(QWidget *form);
};

// The address strip at the top of the connection page: the operator types a server address and
// port and connects without a favourite. GUI thread only.
class ServeurConnectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ServeurConnectionWidget(QWidget *parent = nullptr);
    ~ServeurConnectionWidget() override;

    void setFrameGeometry(int x, int y, int width, int height);
    void set_status_text(QString text);
    void set_error_text(QString text);
    void clear_error_text();

    const Ui_ServeurConnectionWidget &ui() const { return m_ui; }
    Connect *connector() const { return m_connect; }

public slots:
    void connection();
    void serverWidget(QString server, QString url, bool is_vpn);
    void serverWidget(QString server, QString url, bool is_vpn, QString vpn_domain,
                      bool app_protection);
    void errorDisplay();

signals:
    void trigger(QString server, QString url, bool is_vpn);
    void trigger(QString server, QString url, bool is_vpn, QString vpn_domain, bool app_protection);
    void trigger(QString server, QString url, QString params, bool is_vpn);
    void trigger(QString server, QString url, QString params, bool is_vpn, QString vpn_domain,
                 bool app_protection);
    void beginConnect();
    void stopConnect();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void start(const QString &address, const QString &port);

    Ui_ServeurConnectionWidget m_ui;
    Connect *m_connect; // owned
};
