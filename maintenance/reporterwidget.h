#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class DetailDialog;
class Ui_ReporterWidget;

// The crash report form: a description and an e-mail address, then the dump (or the log alone)
// goes to the report service, or the dump is discarded. Deletes itself when closed.
class ReporterWidget : public QWidget
{
    Q_OBJECT

public:
    ReporterWidget(const QString &dumpName, const QString &dumpPath, QWidget *parent = nullptr);
    ~ReporterWidget() override;

    // The "os" text of a report: product type, kernel version and processor architecture.
    static QString os_text();

signals:
    void emailAdressChanged(QString email);
    void commentChanged(QString comment);

protected:
    void changeEvent(QEvent *event) override;

private:
    void onSend();
    void onQuit();
    void showDetails();
    void onCommentChanged();

    Ui_ReporterWidget *ui = nullptr;
    QPointer<DetailDialog> detailDialog;
    bool commentGiven = false;
    QString dumpName;
    QString dumpPath;
};
