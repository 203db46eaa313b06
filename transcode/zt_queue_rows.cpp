/*
 * Builds and empties the rows of a queue layout while keeping its spacer last, and adds two
 * helpers, for disposing of threads and for yes/no questions. add_queue_row makes the row that
 * add_retry_button later extends, and clear_queue_rows removes both together, since bar and button
 * are children of the row.
 */
#include "transcode/zt_queue_rows.h"

#include "core/dialog_answers.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace zt_queue_rows {

const QString kFailedStyle =
    QStringLiteral("QProgressBar::chunk { background-color: red; width: 20px; } QProgressBar "
                   "{background-color: rgba(255,0,0,0.5); }");
const QString kWaitingAgainStyle =
    QStringLiteral("QProgressBar::chunk { background-color: gray; width: 20px; } QProgressBar "
                   "{background-color: rgba(255,255,255,0.2); }");
const QString kTransmitFinishedStyle =
    QStringLiteral("QProgressBar::chunk { background-color: gray; width: 20px; }");

QProgressBar *add_queue_row(QVBoxLayout *layout, const QString &format, QWidget **row_out)
{
    auto *row = new QWidget;
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *row_layout = new QHBoxLayout(row);
    auto *bar = new QProgressBar(row);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    bar->setMinimumHeight(30);
    // A new QProgressBar has no valid value and shows no text; setting 0 makes the format visible.
    bar->setValue(0);
    bar->setFormat(format);
    row_layout->addWidget(bar);
    QLayoutItem *spacer = nullptr;
    // With two rows and a spacer, count is 3: item 2 is taken out, the new row becomes item 2 and
    // the spacer returns as item 3. The count check keeps an empty layout from being asked for
    // item -1.
    if (layout->count() > 0 && layout->itemAt(layout->count() - 1)->spacerItem())
        spacer = layout->takeAt(layout->count() - 1);
    layout->addWidget(row, 0, Qt::AlignTop);
    if (spacer)
        layout->addItem(spacer);
    if (row_out)
        *row_out = row;
    return bar;
}

QPushButton *add_retry_button(QWidget *row, const QString &key)
{
    auto *button = new QPushButton(
        QCoreApplication::translate("ZT_Transcode_presentation", "Recommencer"), row);
    button->setObjectName(key);
    button->setStyleSheet(QStringLiteral("font: 14px;"));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->layout()->addWidget(button);
    return button;
}

void clear_queue_rows(QVBoxLayout *layout)
{
    QList<QLayoutItem *> spacers;
    while (layout->count() > 0) {
        QLayoutItem *item = layout->takeAt(0);
        if (item->spacerItem()) {
            // Set aside until the loop ends; added back here, it would keep the count above zero
            // forever.
            spacers.append(item);
            continue;
        }
        // Deleting a layout item leaves its widget alive. deleteLater also allows the call to come
        // from a signal of a button inside the row.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (QLayoutItem *spacer : spacers)
        layout->addItem(spacer);
}

void release_when_finished(QThread *thread)
{
    if (!thread)
        return;
    // Connected before the check, so a thread ending in between is still caught. Both paths may
    // then call deleteLater, which Qt allows. A thread not yet started is deleted too, so it must
    // not be started afterwards.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (!thread->isRunning())
        thread->deleteLater();
}

bool ask_yes_no(const QString &text)
{
    QMessageBox box(QMessageBox::Warning,
                    QCoreApplication::translate("ZT_Transcode_presentation", "Attention"), text,
                    QMessageBox::NoButton);
    QPushButton *yes = box.addButton(
        QCoreApplication::translate("ZT_Transcode_presentation", "Oui"), QMessageBox::ActionRole);
    box.addButton(QCoreApplication::translate("ZT_Transcode_presentation", "Non"),
                  QMessageBox::ActionRole);
    dialog_answers::answer_now(&box);
    // Both buttons have the same role, so the pointer decides; with no button clicked it is null
    // and the answer is false.
    return box.clickedButton() == yes;
}

} // namespace zt_queue_rows
