#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QAbstractButton;
class QEvent;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
template <typename T> class QFutureWatcher;

// The question asked before an archive or raw-recording download: the target folder, and the
// maker's viewer packages to add, grouped by system, with the one for this system preselected.
// The package list comes from a loader that the caller installs; it runs on a pool thread and
// must touch no widget. Run once with exec() on the caller's stack; GUI thread only.
class ExportWithOptionsDialog : public QDialog
{
    Q_OBJECT

public:
    // One viewer package offered with a download.
    struct SelectedDownload
    {
        QUrl url;
        QString name;
        QString arch;
        QString sha256;
        QString os; // may be empty
    };

    // The accepted result: the folder, the chosen rows without a usable address (their texts)
    // and the chosen packages.
    struct ExportChoice
    {
        QString folder;
        QStringList options;
        QList<SelectedDownload> downloads;
    };

    using OptionsLoader = std::function<QList<SelectedDownload>()>;

    explicit ExportWithOptionsDialog(QWidget *parent = nullptr);
    ~ExportWithOptionsDialog() override;

    // Installed after construction and before exec(); loading starts on the dialog's first
    // event-loop pass.
    void setOptionsLoader(OptionsLoader loader);
    // Meaningful once the dialog was accepted.
    ExportChoice exportChoice() const;

    // The row text of a package file name ("viewer_1.2.3_24LTS_windows_x64.zip" reads
    // "VIEWER 1.2.3 24LTS").
    static QString displayNameFor(const QString &name);
    // The system group of a package: its os text when set, else found by keywords.
    static QString osGroupFor(const SelectedDownload &option);
    // The two digits before "LTS" in a text, -1 when there are none.
    static int ltsNumber(const QString &text);
    // The group that the running system's packages fall into ("Linux" here).
    static QString runningOsGroup();

signals:
    void optionsBecameReady(bool ok);

public slots:
    void accept() override;
    void onIntegrateOsToggled(bool on);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Keeps the choose button disabled until the options loader has answered: the folder
    // chooser enables it by itself whenever its selection changes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startLoadingOptions();
    void onLoaderFinished();
    void buildOptionRows(const QList<SelectedDownload> &list);
    void setOptionsAvailable(bool on);
    void onOptionsExpanded(bool expanded);
    void onStart();
    void preselectOsOption();
    void collectSelection();
    void onFolderAccepted();
    void fitOptionsArea();
    void setup_sidebar();
    void warn(const QString &text);

    QFileDialog *m_folderChooser = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QWidget *m_optionsContent = nullptr;
    QVBoxLayout *m_optionsLayout = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QGroupBox *m_optionsGroup = nullptr;
    QScrollArea *m_optionsArea = nullptr;
    QCheckBox *m_integrateBox = nullptr;
    bool m_optionsAvailable = false;
    QPushButton *m_chooseButton = nullptr;
    QString m_folder;
    QStringList m_options;
    QList<SelectedDownload> m_downloads;
    bool m_ready = false;
    bool m_loading = false;
    QList<QAbstractButton *> m_rows;
    OptionsLoader m_loader;
    QFutureWatcher<QList<SelectedDownload>> *m_watcher = nullptr;
    QList<QWidget *> m_rowDecorations; // headings, separators and the empty-list text
    bool m_finished = false;           // the dialog was closed (ends a wait in accept())
    bool m_acceptWaiting = false;      // accept() goes on once the options are in
};
