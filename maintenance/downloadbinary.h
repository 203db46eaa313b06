#pragma once

#include "maintenance/updateasset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProgressDialog;
class QSaveFile;
class QWidget;
class Sha256Accumulator;

// A package URL of the application endpoint with the record that yielded it.
struct ZtappsPackage
{
    QUrl url;
    UpdateAsset asset;
};

// The self-updater: finds the newest package of one application in the maker's application
// store (version-folder listing or the ztapps interface), offers it, downloads it into a file the
// operator chooses, checks its SHA-256 and opens it. Other parts use it as a lookup of the newest
// compatible package. An object lives in the thread that made it and is used only there; its
// network manager, replies and local event loops belong to that thread.
class DownloadBinary : public QObject
{
    Q_OBJECT

public:
    DownloadBinary(const QString &currentVersionText, const QString &appId, QWidget *dialogParent,
                   QObject *parent);
    DownloadBinary(const QString &currentVersionText, QWidget *dialogParent, QObject *parent);
    ~DownloadBinary() override;

    // Version-folder listing: asynchronous check, and the blocking lookup of the newest package.
    void startCheck();
    std::optional<QUrl> latestDownloadUrl(QString *sha256Out = nullptr,
                                          QString *channelOut = nullptr,
                                          UpdateAsset *assetOut = nullptr);

    // ztapps interface (blocking). assetsOut gets every record listed; packagesOut each returned
    // URL with the record that yielded it (duplicates and records without a usable URL drop
    // out of the URLs, so the two lists do not line up).
    std::optional<QList<QUrl>> listZtappsAssets(const QUrl &url, QList<UpdateAsset> *assetsOut,
                                                bool platformOnly,
                                                QList<ZtappsPackage> *packagesOut = nullptr);
    std::optional<QList<QUrl>> listZtappsAssets(const QString &url, QList<UpdateAsset> *assetsOut,
                                                bool platformOnly,
                                                QList<ZtappsPackage> *packagesOut = nullptr);
    std::optional<QUrl> ztappsDownloadUrl(const QUrl &url, UpdateAsset *assetOut);
    std::optional<QUrl> ztappsDownloadUrl(const QString &url, UpdateAsset *assetOut);

    // Blocking checks; false only when an installer was verified and opened.
    bool checkAtStartup();
    bool checkZtappsUpdate(const QUrl &url);
    void setQuitAfterInstallerLaunch(bool quit) { m_quitAfterInstallerLaunch = quit; }
    // Tests only: a shorter no-data limit for the package transfer.
    void setDownloadTimeoutMs(int timeoutMs) { m_downloadTimeoutMs = timeoutMs; }

    // Version rules and text formats.
    static QVersionNumber parseVersion(const QString &text);
    static qint64 parseDevStamp(const QString &text);
    static int compareBuild(const QVersionNumber &va, qint64 sa, const QVersionNumber &vb,
                            qint64 sb);
    static bool versionFolderLess(const QString &a, const QString &b);
    static QString majorMinorText(const QVersionNumber &v);
    static QString platformText();
    UpdateAsset chooseAsset(const QList<UpdateAsset> &assets) const;
    // Standalone and in-bin as chooseAsset reads them; the kind is "rpm", "deb" or empty.
    static int assetScore(const UpdateAsset &asset, bool standalone, bool inBin,
                          const QString &packageKind);
    static QString formatSize(qint64 bytes);
    static QString formatDevStamp(qint64 stamp);
    static QString formatDuration(qint64 seconds);

    // Listing and index readers.
    static QStringList parseVersionFolders(const QByteArray &listing);
    static QString pickTrack(const QStringList &folders, const QString &wanted);
    static QList<UpdateAsset> parseAssets(const QByteArray &json);
    static QUrl parseChangelogUrl(const QByteArray &json);

    // ztapps request parts.
    static QString appFolderName(const QString &key);
    static QString ztappsToken(const QString &appId, const QString &appVersion,
                               const QString &stage);
    static QUrl withToken(const QUrl &url, const QString &token);

    // Read by the tests and the question.
    std::optional<UpdateAsset> selectedAsset() const { return m_selectedAsset; }
    QVersionNumber remoteVersion() const { return m_remoteVersion; }
    QString channel() const { return m_channel; }
    QString track() const { return m_track; }
    QUrl changelogUrl() const { return m_changelogUrl; }
    QString targetPath() const { return m_targetPath; }

signals:
    void updateCheckStarted(QUrl url);
    void updateAvailable(QVersionNumber current, QVersionNumber remote, QString notes,
                         QUrl packageUrl, QString sha256);
    void noUpdateAvailable(QVersionNumber current);
    void updateCheckFailed(QString error);
    void downloadStarted(QUrl url, QString targetPath);
    void downloadProgress(qlonglong received, qlonglong total);
    void downloadFinished(QString path);
    void downloadFailed(QString error);
    void verificationFailed(QString expected, QString actual);
    void installerLaunched(QString path);
    void installerLaunchFailed(QString error);

private slots:
    void onTrackListFinished(QNetworkReply *r);
    void onMetaJsonFinished(QNetworkReply *r);
    void onDownloadReadyRead();
    void onDownloadFinished();
    void handleSslErrors(const QList<QSslError> &errors);

private:
    void resetTransfer();
    QByteArray fetchSync(QNetworkAccessManager *manager, const QUrl &url,
                         QString *errorText = nullptr);
    static void waitForReply(QNetworkReply *reply);
    void wireReply(QNetworkReply *reply);
    QNetworkRequest updateRequest(const QUrl &url, const QString &userAgentVersion,
                                  int timeoutMs) const;
    void sendAsync(const QUrl &url, void (DownloadBinary::*slot)(QNetworkReply *));
    void finishReply(QNetworkReply *r);

    QString applicationKey() const;
    QUrl listingUrl() const;
    static QUrl indexUrl(const QUrl &listing, const QString &track, const QString &channel);
    void fetchMetaJson(const QUrl &url);
    bool mayFallBack() const;
    void fallBackToTesting();
    QList<UpdateAsset> fetchChannelAssets(const QUrl &listing, const QString &track,
                                          const QString &channel, QString *errorText);

    QString stage() const;
    QByteArray postZtapps(const QUrl &requestUrl, const QByteArray &body, int timeoutMs,
                          QString *errorText, QUrl *redirect);
    bool postZtappsList(const QString &appId, const QString &appVersion, const QUrl &url,
                        bool platformOnly, const QString &stage, QList<UpdateAsset> *assets,
                        QStringList *links, QList<QUrl> *urls, QString *token);

    bool askQuestion(const QVersionNumber &remote, const QString &expectedSha256);
    bool downloadAndWait(const QUrl &url, const QString &expectedSha256);
    void downloadAsset(const QUrl &url, const QString &expectedSha256, bool quitAfterLaunch);
    void showProgressDialog(const QString &title, const QString &fileName);
    void updateProgressDialog(qint64 received, qint64 total);
    void closeProgressDialog();
    void discardSaveFile();

    QString m_currentVersionText;
    QVersionNumber m_currentVersion;
    qint64 m_currentDevStamp = -1;
    QString m_appId;
    QWidget *m_dialogParent = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_saveFile;
    std::unique_ptr<Sha256Accumulator> m_hash;
    QUrl m_trackListUrl;
    QUrl m_metaJsonUrl;
    QUrl m_downloadUrl;
    QString m_expectedSha256;
    QString m_targetPath;
    std::optional<UpdateAsset> m_selectedAsset;
    QVersionNumber m_remoteVersion;
    QString m_channel;
    QUrl m_changelogUrl;
    QString m_track;
    bool m_testingFallbackAllowed = false;
    bool m_testingFallbackDone = false;
    QPointer<QProgressDialog> m_progressDialog;
    qint64 m_rateBytes = 0;
    qint64 m_rateTimeMs = 0;
    bool m_quitAfterInstallerLaunch = true;

    // System store plus the built-in authority, for every request of this object.
    QSslConfiguration m_tls;
    // The package index that gave the current offer came over https.
    bool m_offerOverHttps = false;
    int m_downloadTimeoutMs = 600000;
};
