#pragma once

#include "downloads/presentation_interface.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

// What the two export rows of the download window share: the exported period shown as
// progress, the export error text, "Relancer" and "Ouvrir"/"Ouvrir dossier" on the export file.
// The byte-progress operations follow the single-file row; no worker drives them. GUI thread.
class ExportProgressRow : public Presentation_Interface
{
    Q_OBJECT

public:
    void init() override;
    void setFinished() override;
    void setStarted() override;
    bool is_stopped() const override { return false; }
    bool downloadedSuccessfully() const override;
    QString get_filename() const override { return m_name; }
    void updateInfoLabel() override;
    QString size_text(qint64 bytes) const override;
    int total_seconds() const { return m_total_seconds; }

    // The window's failure row of an export: "Relancer" only.
    void set_error_state();
    // The window's new attempt: a waiting row.
    void reset_for_new_attempt() { set_flags(false, false, false); }

public slots:
    void finished() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;

signals:
    void stop_button_pressed();
    void tryAgainFromError(QString type);

protected slots:
    void tryAgain() override;
    void open() override;
    void openRep() override;

protected:
    ExportProgressRow(const QString &name, const QString &prefix, QWidget *parent);

    void log(const QString &text) const;
    // The first report fixes the period's length; then the value is the part already done.
    void show_period(const QDateTime &current, const QDateTime &end, const QString &text);
    // Export error text, "Relancer", error on and the report to the window.
    void fail_with_code(int code);
    // Shown while the worker runs.
    void show_running();

    QString m_name;
    QString m_prefix; // "[INFO] ... :: "
    QFile m_file;
    int m_total_seconds = -1;
    QString m_size_text;
    qint64 m_bytes_received = 0;
    QElapsedTimer m_download_timer;
};
