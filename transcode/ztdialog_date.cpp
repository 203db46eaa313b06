/*
 * Lays out one row of widgets (a check box, a camera list and two time fields), each a child of
 * the row and so deleted with it. A change of the camera list's text goes out again as the row's
 * own signal, so a listener finds the row through the sender.
 */
#include "transcode/ztdialog_date.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>

ZTDialog_date::ZTDialog_date(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    m_day_checkbox = new QCheckBox(this);
    m_day_checkbox->setChecked(false);
    layout->addWidget(m_day_checkbox);
    layout->addWidget(new QLabel(QStringLiteral("Camera"), this));
    m_camera_combobox = new QComboBox(this);
    layout->addWidget(m_camera_combobox);
    layout->addWidget(new QLabel(QStringLiteral("Période"), this));
    m_first_time_edit = new QTimeEdit(this);
    layout->addWidget(m_first_time_edit);
    m_last_time_edit = new QTimeEdit(this);
    layout->addWidget(m_last_time_edit);
    connect(m_camera_combobox, &QComboBox::currentTextChanged, this,
            &ZTDialog_date::combobox_camera_text_changed);
}

void ZTDialog_date::combobox_camera_text_changed(const QString &text)
{
    emit camera_text_changed(text);
}
