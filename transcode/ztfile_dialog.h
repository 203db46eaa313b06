#pragma once

#include "recordings/ztframe.h"

#include <QDialog>
#include <QFileInfo>
#include <QList>

class QCheckBox;
class QComboBox;
class QTimeEdit;
class ZTDialog_date;

// Asks which of a dropped folder's contents go into the file list: one line per recorded day,
// or the videos and the pictures as two boxes.
class ZTFile_dialog : public QDialog
{
    Q_OBJECT

public:
    ZTFile_dialog(const QList<QFileInfo> &videos, const QList<QFileInfo> &pictures,
                  const QList<QFileInfo> &recordings, const QList<QFileInfo> &day_folders);

    static void get_cameras_information_from_ztfiles(const QList<QFileInfo> &files,
                                                     QComboBox *combo, const QString &day_name);
    // Sets the two fields to the camera's period of that day; returns its date, "yyyyMMdd".
    static QString set_duration_from_ztfiles(const QList<QFileInfo> &files, const QString &camera,
                                             QTimeEdit *first, QTimeEdit *last,
                                             const QString &day_name);
    // The last valid entry of an index file; empty texts when none.
    static ZTFrame get_seek_last_frame(const QString &seek_path);

    QCheckBox *m_videos_checkbox = nullptr;
    QCheckBox *m_images_checkbox = nullptr;
    QList<ZTDialog_date *> m_dialog_date_list;
    QList<QFileInfo> fileinfo_list_from_zt_dir;

public slots:
    void combobox_camera_text_changed(const QString &text);
};
