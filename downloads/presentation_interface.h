#pragma once

#include <QNetworkReply>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class SqueezeLabel;

// The form every download-window row shares: icon, name, progress bar, info text and the four
// buttons "Relancer", "Stop", "Ouvrir" and "Ouvrir dossier".
class Ui_DownloadItem_Presentation
{
public:
    QHBoxLayout *layout = nullptr;
    QLabel *fileIcon = nullptr;
    QWidget *widget = nullptr;
    SqueezeLabel *fileNameLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    SqueezeLabel *downloadInfoLabel = nullptr;
    QWidget *widget1 = nullptr;
    QPushButton *tryAgainButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *openRepButton = nullptr;

    void setupUi(QWidget *row);
};

// The abstract base of every download-window row: its form, its three flags (finished,
// started, error) and its type text ("single", "multi", "encode", "zavevari" or empty). The
// window drives rows only through these operations and their statusChanged signal. GUI thread.
class Presentation_Interface : public QWidget
{
    Q_OBJECT

public:
    static const QString kProgressStyle;

    explicit Presentation_Interface(QWidget *parent = nullptr);
    ~Presentation_Interface() override;

    Ui_DownloadItem_Presentation ui;

    virtual void init() = 0;
    virtual bool is_finished() const { return m_finished; }
    virtual void setFinished() = 0;
    virtual bool is_error() const { return m_error; }
    virtual bool is_started() const { return m_started; }
    virtual void setStarted() = 0;
    virtual bool is_stopped() const = 0;
    virtual bool downloadedSuccessfully() const = 0;
    virtual QString get_filename() const = 0;
    virtual void set_type(const QString &type) { m_type = type; }
    virtual QString get_type() const { return m_type; }
    virtual void updateInfoLabel() = 0;
    virtual QString size_text(qint64 bytes) const = 0;

    // The result-row look: white texts and the progress style.
    void apply_result_style();
    // A button that is shown is enabled and visible; a hidden one is disabled and hidden.
    static void show_button(QPushButton *button, bool shown);

public slots:
    virtual void finished() = 0;
    virtual void start_downloading_item() = 0;
    virtual void downloadReadyRead() = 0;
    virtual void error(QNetworkReply::NetworkError code) = 0;
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) = 0;
    virtual void metaDataChanged() = 0;
    virtual void stop() = 0;

signals:
    void statusChanged();

protected slots:
    virtual void tryAgain() = 0;
    virtual void open() = 0;
    virtual void openRep() = 0;

protected:
    void set_flags(bool finished, bool started, bool error);
    // "x of y (rate/sec) - n minutes restantes" of a row still receiving.
    QString running_progress_text(qint64 got, qint64 total, qint64 elapsedMs) const;

    bool m_finished = false;
    bool m_started = false;
    bool m_error = false;
    QString m_type;
};
