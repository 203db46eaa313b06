/*
 * Lays out the address strip and turns what the operator types into a connection attempt. The
 * button and the Enter key both end in start(), which announces the attempt, shows a status and
 * hands address and port to the Connect object. Connect answers with one of two server_connection
 * signals, passed on as a matching trigger, or with an error, which is displayed and followed by
 * stopConnect. The status and error texts share a single label, so the latest one replaces the
 * other. setFrameGeometry() applies the final sizes and style sheets over the plain layout made by
 * setupUi().
 */
#include "connection/serveurconnectionwidget.h"

#include "connection/connect.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Both label styles keep the background transparent, so the gradient of the frame shows behind the
// text; only the colour differs.
const QString kRedStyle =
    QStringLiteral("border:0px; color:red; border-image: transparent; background:transparent;");
const QString kWhiteStyle =
    QStringLiteral("border:0px; color:white; border-image: transparent; background:transparent;");

// The form struct is not a QObject and has no tr() of its own, so the translation context is named
// explicitly here.
QString translate(const char *text)
{
    return QCoreApplication::translate("ServeurConnectionWidget", text);
}

} // namespace

// Places the widgets at fixed pixel positions inside connectFrame, without a layout, so a changed
// width does not move its neighbours. The parent given to each widget also owns it, which is why
// nothing here is deleted by hand.
void Ui_ServeurConnectionWidget::setupUi(QWidget *form)
{
    form->setObjectName(QStringLiteral("ServeurConnectionWidget"));
    form->resize(1269, 695);
    form->setWindowTitle(translate("Form"));

    connectFrame = new QFrame(form);
    connectFrame->setObjectName(QStringLiteral("connectFrame"));
    connectFrame->setGeometry(0, 0, 1047, 102);

    pushButton = new QPushButton(connectFrame);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setGeometry(480, 30, 101, 27);
    pushButton->setText(translate("Connect"));

    label_error = new QLabel(connectFrame);
    label_error->setObjectName(QStringLiteral("label_error"));
    label_error->setGeometry(140, 62, 451, 20);

    inServeur = new QLineEdit(connectFrame);
    inServeur->setObjectName(QStringLiteral("inServeur"));
    inServeur->setGeometry(140, 30, 231, 27);
    inServeur->setInputMask(QString());
    inServeur->setPlaceholderText(translate("Here your server URL"));

    label_2 = new QLabel(connectFrame);
    label_2->setObjectName(QStringLiteral("label_2"));
    // The address field ends at x 371 (140 + 231) and the port field starts at 380; this label
    // spans 365 to 386, which puts the centred colon in the gap between them.
    label_2->setGeometry(365, 20, 21, 41);
    QFont font(QStringLiteral("Public Sans"));
    font.setPointSize(10);
    label_2->setFont(font);
    label_2->setAlignment(Qt::AlignCenter);
    label_2->setText(QStringLiteral(":"));

    inPort = new QLineEdit(connectFrame);
    inPort->setObjectName(QStringLiteral("inPort"));
    inPort->setGeometry(380, 30, 71, 27);
    inPort->setLayoutDirection(Qt::LeftToRight);
    inPort->setText(QStringLiteral("443"));
    inPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    pluslabel = new QLabel(connectFrame);
    pluslabel->setObjectName(QStringLiteral("pluslabel"));
    pluslabel->setGeometry(860, 20, 47, 51);

    paramsLine = new QLineEdit(connectFrame);
    paramsLine->setObjectName(QStringLiteral("paramsLine"));
    paramsLine->setGeometry(590, 30, 151, 31);

    // Tab goes from the address to the port and then to the button, the order in which the form is
    // filled in.
    QWidget::setTabOrder(inServeur, inPort);
    QWidget::setTabOrder(inPort, pushButton);
}

ServeurConnectionWidget::ServeurConnectionWidget(QWidget *parent)
    : QWidget(parent), m_connect(new Connect(nullptr))
{
    m_ui.setupUi(this);
    // With autoDefault on, Enter presses the button while it has the focus; outside a dialog Qt
    // leaves this off by default.
    m_ui.pushButton->setAutoDefault(true);
    // Hidden from the operator, yet its text is still read by serverWidget() to choose the trigger
    // overload.
    m_ui.paramsLine->hide();
    connect(m_ui.pushButton, &QPushButton::clicked, this, &ServeurConnectionWidget::connection);
    // server_connection exists with three and with five arguments; qOverload picks each one and
    // pairs it with the slot of the same shape.
    connect(m_connect, qOverload<QString, QString, bool>(&Connect::server_connection), this,
            qOverload<QString, QString, bool>(&ServeurConnectionWidget::serverWidget));
    connect(m_connect, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection),
            this,
            qOverload<QString, QString, bool, QString, bool>(&ServeurConnectionWidget::serverWidget));
    connect(m_connect, &Connect::error, this, &ServeurConnectionWidget::errorDisplay);
}

ServeurConnectionWidget::~ServeurConnectionWidget()
{
    // Created with a null parent, so Qt's object tree does not delete it and this class has to.
    delete m_connect;
}

void ServeurConnectionWidget::start(const QString &address, const QString &port)
{
    // Listeners and the label are set before the attempt begins, so an answer that arrives during
    // goConnect() is not overwritten by the status text.
    emit beginConnect();
    set_status_text(QStringLiteral("Connexion en cours ..."));
    m_connect->goConnect(address, port, true);
}

void ServeurConnectionWidget::connection()
{
    QString port = m_ui.inPort->text();
    port.remove(QLatin1Char(' '));
    start(Connect::clean_address(m_ui.inServeur->text()), port);
}

// Serves keys that the focused child did not consume. Escape ends the application's event loop
// with code 0; Enter on either keypad starts a connection from the same two fields as the button,
// with slashes also removed from the address.
void ServeurConnectionWidget::keyPressEvent(QKeyEvent *event)
{
    QString address = Connect::clean_address(m_ui.inServeur->text());
    address.remove(QLatin1Char('/'));
    QString port = m_ui.inPort->text();
    port.remove(QLatin1Char(' '));
    switch (event->key()) {
    case Qt::Key_Escape:
        QCoreApplication::exit(0);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        start(address, port);
        break;
    default:
        break;
    }
}

// Handles the answer without VPN domain and protection flag. The label is cleared first, which
// takes away the status left by start(); then exactly one trigger is emitted, with or without the
// parameters.
void ServeurConnectionWidget::serverWidget(QString server, QString url, bool is_vpn)
{
    m_ui.label_error->clear();
    m_ui.label_error->setEnabled(false);
    // With parameters the device opens once, from the trigger that carries them.
    const QString params = m_ui.paramsLine->text();
    if (params.isEmpty())
        emit trigger(server, url, is_vpn);
    else
        emit trigger(server, url, params, is_vpn);
}

// Same choice as the shorter overload, but the VPN domain and the protection flag are carried
// along to the trigger.
void ServeurConnectionWidget::serverWidget(QString server, QString url, bool is_vpn,
                                           QString vpn_domain, bool app_protection)
{
    m_ui.label_error->clear();
    m_ui.label_error->setEnabled(false);
    const QString params = m_ui.paramsLine->text();
    if (params.isEmpty())
        emit trigger(server, url, is_vpn, vpn_domain, app_protection);
    else
        emit trigger(server, url, params, is_vpn, vpn_domain, app_protection);
}

void ServeurConnectionWidget::errorDisplay()
{
    // The text is fetched from the connector, and it is on display before stopConnect tells
    // listeners that the attempt is over.
    set_error_text(m_connect->error_text());
    emit stopConnect();
}

void ServeurConnectionWidget::set_status_text(QString text)
{
    m_ui.label_error->setStyleSheet(kWhiteStyle);
    m_ui.label_error->setEnabled(true);
    m_ui.label_error->setText(text);
}

void ServeurConnectionWidget::set_error_text(QString text)
{
    m_ui.label_error->setStyleSheet(kRedStyle);
    m_ui.label_error->setEnabled(true);
    m_ui.label_error->setText(text);
}

void ServeurConnectionWidget::clear_error_text()
{
    m_ui.label_error->clear();
    m_ui.label_error->setEnabled(false);
}

void ServeurConnectionWidget::setFrameGeometry(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
    m_ui.pluslabel->show();
    m_ui.pluslabel->setStyleSheet(QStringLiteral("border: none; background: black"));
    // The icon is centred as if it were 96 pixels high: a strip of height 102 puts its top at (102
    // - 96) / 2 = 3.
    m_ui.pluslabel->setGeometry(50, (height - 96) / 2, 64, 64);

    Http_singleton *state = Http_singleton::instance();
    const QString icon = state->get_custom_icon_path();
    // The black background set above stays when no path is configured or the file does not exist;
    // both cases are logged as a missing icon.
    if (!icon.isEmpty() && QFileInfo::exists(icon)) {
        m_ui.pluslabel->setStyleSheet(QStringLiteral("border: none; background: url(") + icon +
                                      QStringLiteral(") top center no-repeat; width:64px; "
                                                     "height:64px;"));
    } else {
        debug_log("[INFO] Serveur Connection widget :: setFrameGeometry :: icon file missing");
    }

    m_ui.connectFrame->setGeometry(x, y, width, height);
    // This sheet has no selector, so Qt applies it to the child widgets too; each child therefore
    // gets a sheet of its own to replace the gradient.
    m_ui.connectFrame->setStyleSheet(QStringLiteral(
        "border:0px; background: qlineargradient( x1:0, y1:0, x2:1, y2:1, stop:0 rgba(0, 0, 0, "
        "100%), stop: 0.8 rgba(0, 0, 0, 20%), stop:1 rgba(0, 0, 0, 0%) );"));
    m_ui.label_2->setStyleSheet(QStringLiteral("border: 0px; border-image: transparent; "
                                               "background: transparent; color: white; font: "
                                               "14px;"));
    m_ui.pushButton->setStyleSheet(
        QStringLiteral("QPushButton { border-image:#b4b4b4; background:") +
        state->get_favorite_line_color() +
        QStringLiteral("; border-style:solid; border-width: 0px; border-radius: 0px; color: "
                       "black; font: bold 14px; }") +
        QStringLiteral("QPushButton:hover        { background-color: #cccccc;}"));
    const QString line_style = QStringLiteral("border-image:#b4b4b4; background:#b4b4b4; "
                                              "border-style:solid; border-width: 1px; "
                                              "border-radius: 0px;");
    m_ui.inServeur->setStyleSheet(line_style);
    m_ui.paramsLine->setStyleSheet(line_style);
    m_ui.inPort->setStyleSheet(line_style);
    // Overrides the width of 71 and the right alignment given in setupUi().
    m_ui.inPort->setFixedWidth(70);
    m_ui.inPort->setAlignment(Qt::AlignCenter);
    // The label starts out disabled and red; set_status_text() and set_error_text() enable it and
    // choose the colour again.
    m_ui.label_error->setStyleSheet(kRedStyle);
    m_ui.label_error->setEnabled(false);
}
