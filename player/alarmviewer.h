#pragma once

#include "player/zavevarilistitem.h"

#include <QImage>
#include <QMainWindow>
#include <QString>

class QLabel;
class QMenu;
class QScrollArea;

// A top-level window showing one alarm picture or one snapshot of the player's tile, with a
// save action. Independent of the player once open; deletes itself when closed.
class AlarmViewer : public QMainWindow
{
    Q_OBJECT

public:
    AlarmViewer(const QImage &picture, const QString &name);
    explicit AlarmViewer(ZAVevariListItem item);

    QString suggested_name() const { return m_suggested_name; }
    QString source_path() const { return m_source_path; }
    QLabel *picture_label() const { return m_label; }

    // The snapshot name with the characters no file name may hold replaced; "fichier" when
    // nothing is left.
    static QString clean_name(const QString &name);
    // The name offered for an alarm picture of that file name and camera.
    static QString alarm_name(const QString &pictureName, const QString &cameraName);

public slots:
    void fitToWindow();
    void save();

private:
    void build_window();
    void build_menu();
    bool set_image(const QImage &picture, const QString &text);

    QLabel *m_label = nullptr;
    QScrollArea *m_scroll = nullptr;
    QString m_source_path;
    QImage m_picture;
    QString m_suggested_name;
    QMenu *m_file_menu = nullptr;
};
