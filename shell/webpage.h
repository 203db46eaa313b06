#pragma once

#include <QStringList>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>

class QWebEngineProfile;

// The engine page of every web view: file choice for upload forms (the drive chooser on the
// device's import page), certificate errors deferred to the view, client certificates chosen by
// the operator. Each page counts as a user of its profile; a tab profile goes with its last page.
class WebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    WebPage(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~WebPage() override;

    // The patterns an upload form's accepted types give ("image/jpeg" -> *.jpg *.jpeg, ...).
    static QStringList patterns_for(const QStringList &acceptedTypes);
    // The ordinary dialog's name filter for those types.
    static QString name_filter_for(const QStringList &acceptedTypes);

    // Marks a profile made for tabs: it is deleted once no page uses it any more.
    static void adopt_profile(QWebEngineProfile *profile);
    static int pages_using(const QWebEngineProfile *profile);

signals:
    void createCertificateErrorDialog(QWebEngineCertificateError error);

protected:
    // The engine's boxes with their texts and buttons, whose answer loop the program's end
    // unwinds before it deletes the view (the engine's own ones would run under the view).
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);
    void visibleChanged(bool visible);

private:
    QWebEngineProfile *m_profile;
};
