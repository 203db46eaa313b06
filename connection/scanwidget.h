#pragma once

#include "connection/scan.h"
#include "shell/shell_services.h"

#include <QPointer>

class QComboBox;
class QProgressBar;
class QPushButton;
class QTableWidget;


// The network scanner panel beside the connection page: the interface chooser, the "&Scanner"
// button, the servers found and a busy bar. A double-clicked server goes to the window, which
// opens it through the connection test. GUI thread only.
class ScanWidget : public ScanPanel
{
    Q_OBJECT

public:
    explicit ScanWidget(QWidget *parent = nullptr);

    QComboBox *interfaces() const { return m_interfaces; }
    QTableWidget *table() const { return m_table; }
    QPushButton *scan_button() const { return m_button; }
    QProgressBar *busy_bar() const { return m_busy; }
    Scan *current_scan() const { return m_scan; }

private slots:
    void doScan();
    void insertRow(QString ip, QString port);
    void openFileOfItem(int row, int column);
    void scanFinished();
    void close_widget();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPushButton *m_button;
    QTableWidget *m_table;
    QProgressBar *m_busy;
    QComboBox *m_interfaces;
    QPointer<Scan> m_scan;
};
