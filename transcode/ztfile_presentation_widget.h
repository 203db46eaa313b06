#pragma once

#include "recordings/ztframe.h"

#include <QFileInfo>
#include <QString>
#include <QWidget>

class QDateTimeEdit;
class QLabel;
class QPushButton;

// One row of the page's file list: a file with the date-time it is sent with, or a recorded
// period of one camera on one day. Its window file path (the absolute path) identifies it.
class ZTFile_presentation_widget : public QWidget
{
    Q_OBJECT

public:
    ZTFile_presentation_widget(const QFileInfo &file, int width);
    ZTFile_presentation_widget(const QFileInfo &folder, const QString &camera_id,
                               const QString &first, const QString &last, int width);

    QFileInfo get_fileinfo() const { return m_fileinfo; }
    QString get_first_timestamp() const { return m_first_timestamp; }
    QString get_last_timestamp() const { return m_last_timestamp; }
    QString get_camera_id() const { return m_camera_id; }
    QDateTimeEdit *get_datetime_edit() const { return m_datetime_edit; }
    QLabel *get_name_label() const { return m_name_label; }
    QLabel *get_period_label() const { return m_period_label; }

    // The first valid entry of an index file; texts empty, length and offset -1 when none.
    static ZTFrame get_seek_first_frame(const QString &seek_path);

signals:
    void delete_ztfile_presentation(QString path);

public slots:
    void delete_current();

private:
    void finish_row(QWidget *middle);
    QString datetime_text_from_name() const;

    QFileInfo m_fileinfo;
    QString m_first_timestamp;
    QString m_last_timestamp;
    QString m_camera_id;
    QLabel *m_name_label = nullptr;
    QLabel *m_period_label = nullptr;
    QDateTimeEdit *m_datetime_edit = nullptr;
    QPushButton *m_delete_button = nullptr;
};
