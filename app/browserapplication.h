#pragma once

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>

class ConnectionTest;
class DownloadManager;
class MainWindow;

// The program's application object: reads the command line, owns the list of main windows
// (newest first) and makes new ones. Lives until the process ends; GUI thread only.
class BrowserApplication : public QApplication
{
    Q_OBJECT

public:
    BrowserApplication(int &argc, char **argv);
    ~BrowserApplication() override;

    static BrowserApplication *instance();

    void setStartUrl(const QString &url) { m_startUrl = url; }
    QString startUrl() const { return m_startUrl; }
    bool isFullScreen() const { return m_fullScreen; }
    int minimumWidth() const { return m_minimumWidth; }
    int minimumHeight() const { return m_minimumHeight; }
    QString titleText() const { return m_title; }

    // The one download manager, made on first use without parent; deleted with the application.
    static DownloadManager *downloadManager();

    MainWindow *mainWindow();
    QList<MainWindow *> mainWindows();
    void removeClosedWindows();
    QIcon defaultIcon();

    bool isFirstShowHandled() const { return m_firstShowHandled; }
    void setFirstShowHandled(bool handled) { m_firstShowHandled = handled; }

    // Reads one argument list as the command line does; exposed so it can be checked alone.
    void parseArguments(const QStringList &arguments);

    // The start-up connection test, made with the first window that has a connection page (or
    // the kiosk window); null before.
    ConnectionTest *connectionTest() const { return m_connectionTest; }

public slots:
    MainWindow *newMainWindow(bool _connectScreen);
    MainWindow *newMainWindow(bool connectScreen, bool autoConnectEnable, int x, int y, int width,
                              int height, int maximized);
    void checkConnect(QString url_auto_connect, bool isHttps);
    void checkZtapictrlConnect(QString serveur, QString url_autoconnect, bool isHttps);

private slots:
    void startUrlSslError(QString url, bool isHttps);

private:
    void createConnectionTest(MainWindow *window);
    void checkStartUrl();

    void logStartBanner();
    void restoreGeometry(MainWindow *window);

    bool m_firstShowHandled = false;
    QList<QPointer<MainWindow>> m_mainWindows;
    bool m_fullScreen = false;
    QIcon m_applicationIcon;
    QString m_startUrl = QStringLiteral("");
    MainWindow *m_lastWindow = nullptr;
    int m_minimumWidth = -1;
    int m_minimumHeight = -1;
    QString m_title;
    ConnectionTest *m_connectionTest = nullptr; // owned, deleted with the application
    bool m_startUrlSslRepeated = false;          // the start-URL probe was repeated once
};
