#pragma once

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QToolButton;
class Presentation_Interface;
class RawExport;
class export_error;
class ff_export;

// The player's export dialog: one camera's stretch of a day, to a video file or, raw, to a copy
// of the recording layout. Lives in the GUI thread; the workers run in threads of their own.
class PopupExport : public QDialog
{
    Q_OBJECT

public:
    PopupExport(QList<QFileInfo> files, int cameraId, QString videoStream, QStringList unused,
                QString recordingFolder, QString timestamp);
    ~PopupExport() override;

    void closeall();

    // The dialog's parts, for the player and the tests.
    QComboBox *camera_box() const { return m_camera_box; }
    QLabel *date_label() const { return m_date_label; }
    QTimeEdit *start_edit() const { return m_start_edit; }
    QTimeEdit *end_edit() const { return m_end_edit; }
    QLineEdit *file_name_edit() const { return m_file_name_edit; }
    QComboBox *format_box() const { return m_format_box; }
    QCheckBox *overlay_box() const { return m_overlay_box; }
    QComboBox *overlay_size_box() const { return m_overlay_size_box; }
    QPushButton *export_button() const { return m_export_button; }
    QToolButton *folder_button() const { return m_folder_button; }
    int camera_id() const { return m_camera_id; }
    bool light_theme() const { return m_light; }
    // The first error code of the raw export, 0 when every copy was made.
    int raw_error() const { return m_raw_error; }
    // From the raw copy's start to its endingsignal.
    bool raw_export_running() const { return m_raw_running; }
    QString export_folder() const;

    QString defaultExportFilename(const QString &folder) const;
    QString normalizeExportFilename(const QString &path) const;
    // The complete base name of the chosen camera's file holding an "HHmmss" time; empty when
    // none does.
    QString fileForTime(const QString &time, bool isBegin) const;
    static QString lastSeekTimestamp(const QString &path);
    // The camera's files from the start to the end file; false (with an error code) otherwise.
    bool launchExport();

    // Tests take the encoded export's row here instead of the main window's download tab.
    using RowSink = std::function<void(Presentation_Interface *)>;
    static void set_row_sink_for_tests(RowSink sink) { row_sink() = std::move(sink); }

signals:
    void valueChanged(int value);
    void endingsignal();
    void exportstart();
    void error(int code);

private slots:
    void doExport();
    void getvalueChanged(int value);
    void getendingsignal();
    void change_export_path();
    void use_export_path(const QString &chosen);
    void startTimeChanged(QTime time);
    void updateExportFilename();
    void adjustPopupWidthToFilename();

private:
    static RowSink &row_sink();
    void set_layout();
    void cameraNames();
    void updateExportButton();

    QList<QFileInfo> m_files;
    int m_camera_id = -1;
    QString m_video_stream;
    QString m_recording_folder;
    QDateTime m_timestamp;
    QComboBox *m_camera_box = nullptr;
    QLabel *m_date_label = nullptr;
    QTimeEdit *m_start_edit = nullptr;
    QTimeEdit *m_end_edit = nullptr;
    QLineEdit *m_file_name_edit = nullptr;
    QComboBox *m_format_box = nullptr;
    QCheckBox *m_overlay_box = nullptr;
    QComboBox *m_overlay_size_box = nullptr;
    QPushButton *m_export_button = nullptr;
    QToolButton *m_folder_button = nullptr;
    QString m_output;
    QList<QFileInfo> m_camera_files;
    std::shared_ptr<QHash<int, QString>> m_camera_names;
    QString m_last_folder;
    QString m_settings_organization = QStringLiteral("Orvane");
    QString m_settings_application = QStringLiteral("ZAVevari");
    QPointer<ff_export> m_encoder;
    QPointer<RawExport> m_raw;
    QPointer<export_error> m_error;
    bool m_light = true;
    int m_raw_error = 0;
    bool m_raw_running = false;
};
