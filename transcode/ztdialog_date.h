#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QTimeEdit;

// One day line of the picker dialog: the day, its cameras and the chosen camera's period.
class ZTDialog_date : public QWidget
{
    Q_OBJECT

public:
    explicit ZTDialog_date(QWidget *parent = nullptr);

    QCheckBox *m_day_checkbox = nullptr;
    QComboBox *m_camera_combobox = nullptr;
    QTimeEdit *m_first_time_edit = nullptr;
    QTimeEdit *m_last_time_edit = nullptr;
    // "yyyyMMdd" of the period computed last; empty until then or when no index gave one.
    QString m_period_date;

signals:
    void camera_text_changed(QString text);

public slots:
    void combobox_camera_text_changed(const QString &text);
};
