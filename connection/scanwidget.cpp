/*
 * Builds the scanner panel and drives one Scan at a time from it. The constructor fills the
 * chooser with the IPv4 addresses of usable interfaces; a click on the button makes a Scan for the
 * chosen address, whose hits become table rows and whose finish signal ends the busy state. A
 * double click on a row sends that host out through the panel's own emit_ip, which is separate
 * from the signal of the same name in Scan. Closing the panel detaches and stops the current scan,
 * then sends emit_ip once more with empty strings.
 */
#include "connection/scanwidget.h"

#include "connection/scan.h"
#include "core/debug_log.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListView>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ScanWidget::ScanWidget(QWidget *parent)
    : ScanPanel(parent), m_button(new QPushButton(tr("&Scanner"), this)),
      m_table(new QTableWidget(0, 2, this)), m_busy(new QProgressBar(this)),
      m_interfaces(new QComboBox(this))
{
    setObjectName(QStringLiteral("container"));
    setWindowFlag(Qt::WindowCloseButtonHint, true);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout();
    top->addWidget(m_interfaces, 1);
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setFlat(true);
    close->setIcon(QIcon(QStringLiteral(":/imgs/closesvg.svg")));
    close->setIconSize(QSize(16, 16));
    top->addWidget(close);
    layout->addLayout(top);
    layout->addWidget(m_button);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_busy);

    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage; no progress
    // value is fed to this bar.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->hide();
    m_button->setStyleSheet(QStringLiteral(
        "QPushButton {  font-size: 15px;  font-weight: 600;  padding: 10px 18px;  "
        "background-color: #E0E0E0;  border-radius: 8px;  color: #000000;  border: 1px solid "
        "#C8C8C8;}QPushButton:hover {  background-color: #D5D5D5;  border: 1px solid "
        "#BFBFBF;}QPushButton:pressed {  background-color: #C9C9C9;  border: 1px solid "
        "#B5B5B5;}QPushButton:disabled {  background-color: #BEBEBE;  color: #777777;  border: "
        "1px solid #AFAFAF;}"));

    m_table->setHorizontalHeaderLabels({tr("Serveur"), tr("Port")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->setStyleSheet(QStringLiteral(
        "QTableWidget {  border: 1px solid #444444;  border-radius: 3px;  background-color: "
        "#1B1B1B;  color: #ffffff;  font-size: 12pt;}QTableWidget::item {  padding: "
        "6px;}QTableWidget::item:selected {  background-color: #202F4E;  color: "
        "#ffffff;}QHeaderView::section {  background-color: #2c2c2c;  color: #ffffff;  padding: "
        "4px 6px;  border: 0px;  border-bottom: 1px solid #444444;}"));

    m_interfaces->setStyleSheet(QStringLiteral(
        "QComboBox {  padding: 3px 6px;  font-size: 14px;  color: black;  background-color: "
        "#ffffff;  border: 1px solid #ced4da;  border-radius: 3px;}QComboBox:hover {  "
        "border-color: #80bdff;}QComboBox QAbstractItemView {  background-color: #444444;  color: "
        "#ffffff;  selection-background-color: #666666;}"));
    // Width in pixels of the longest entry, gathered in the loop to size both the popup and the
    // closed box.
    int widest = 0;
    const QFontMetrics metrics(m_interfaces->font());
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Loopback leads to no other host and an interface that is down reaches none, so neither
        // is offered; an all-zero hardware address is left out as well.
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack) ||
            interface.hardwareAddress() == QLatin1String("00:00:00:00:00:00"))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // The sweep covers an IPv4 network, so IPv6 entries are passed over; an interface with
            // two IPv4 addresses gives two items.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const QString text = interface.humanReadableName() + QStringLiteral(" - ") +
                                 entry.ip().toString();
            // The bare address travels as item data, so doScan() need not parse it out of the
            // display text.
            m_interfaces->addItem(text, entry.ip().toString());
            m_interfaces->setItemData(m_interfaces->count() - 1, QSize(30, 26), Qt::SizeHintRole);
            widest = std::max(widest, metrics.horizontalAdvance(text));
        }
    }
    if (m_interfaces->count() > 0)
        m_interfaces->setCurrentIndex(0);
    if (auto *list = qobject_cast<QListView *>(m_interfaces->view())) {
        list->setTextElideMode(Qt::ElideNone);
        list->setMinimumWidth(widest + 32);
    }
    // With a widest text of 300 pixels the popup gets at least 332 and the box 352; with 380 the
    // popup gets 412 while the box stops at 400, so a long entry can still be read in the popup.
    m_interfaces->setMinimumWidth(std::min(widest + 52, 400));

    connect(m_button, &QPushButton::clicked, this, &ScanWidget::doScan);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &ScanWidget::openFileOfItem);
    connect(close, &QPushButton::clicked, this, &ScanWidget::close_widget);
}

void ScanWidget::doScan()
{
    if (m_scan) {
        if (m_scan->is_running())
            return;
        // A finished scan stays in m_scan until the next click and is retired here; deleteLater()
        // leaves its destruction to the event loop.
        m_scan->stop_scan();
        m_scan->deleteLater();
    }
    // With no interface listed, currentData() is invalid and converts to an empty string, which
    // selects the constructor without an address.
    const QString address = m_interfaces->currentData().toString();
    m_scan = address.isEmpty() ? new Scan(this) : new Scan(address, this);
    if (m_table->rowCount() > 0) {
        m_table->clearContents();
        m_table->setRowCount(0);
    }
    // Connected after construction, so only what the scan emits from here on reaches the panel.
    connect(m_scan, &Scan::emit_ip, this, &ScanWidget::insertRow);
    connect(m_scan, &Scan::finish, this, &ScanWidget::scanFinished);
    m_busy->show();
    m_button->setEnabled(false);
}

void ScanWidget::insertRow(QString ip, QString port)
{
    debug_log(QStringLiteral("[Info] Network Scanner View :: insert ") + ip);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *address = new QTableWidgetItem(ip);
    auto *number = new QTableWidgetItem(port.isEmpty() ? QStringLiteral("443") : port);
    for (QTableWidgetItem *item : {address, number})
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(row, 0, address);
    m_table->setItem(row, 1, number);
}

void ScanWidget::openFileOfItem(int row, int)
{
    // A cell without an item yields null; without an address there is nothing to open, while a
    // missing or empty port falls back to 443.
    QTableWidgetItem *address = m_table->item(row, 0);
    if (!address)
        return;
    QTableWidgetItem *port = m_table->item(row, 1);
    debug_log(QStringLiteral("[Info] Network Scanner View :: open ") + address->text());
    emit emit_ip(address->text(), port && !port->text().isEmpty() ? port->text()
                                                                   : QStringLiteral("443"));
}

void ScanWidget::scanFinished()
{
    m_busy->hide();
    m_button->setEnabled(true);
}

// Only asks for the panel to be closed; a scan is left alone here, because stopping it belongs to
// closeEvent().
void ScanWidget::close_widget()
{
    debug_log("[Info] Network Scanner View :: Close");
    emit emit_close();
}

void ScanWidget::closeEvent(QCloseEvent *event)
{
    debug_log("[Info] Network Scanner View :: Close Event catched");
    m_busy->hide();
    if (m_scan) {
        // Must come before stop_scan(), so that nothing the scan emits while stopping reaches this
        // panel.
        m_scan->disconnect(this);
        m_scan->stop_scan();
        m_scan->deleteLater();
        // The object lives on until the event loop deletes it, so the pointer is cleared by hand
        // to keep it from being used meanwhile.
        m_scan = nullptr;
    }
    // Sent on each close, with or without a scan; the empty address tells it apart from a chosen
    // server.
    emit emit_ip(QString(), QString());
    ScanPanel::closeEvent(event);
}
