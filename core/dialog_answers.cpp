/*
 * Shows dialogs application modal and delivers their result either later, through a callback on
 * `finished`, or before returning, by waiting in a local event loop. ask() makes the dialog delete
 * itself, while answer_now() leaves it to the caller and counts its wait in a shared counter.
 * Rejecting a dialog emits `finished`, which is how reject_all() also brings waiting loops to an
 * end.
 */
#include "core/dialog_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace dialog_answers {
namespace {
int g_waiting = 0;

void show_modal(QDialog *dialog)
{
    // exec() made these application modal; open() would narrow them to one window.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
} // namespace

void ask(QDialog *dialog, const QObject *context, std::function<void(int result)> then)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Deletion is deferred until control is back in the event loop, so the callback connected
    // after this can still read the dialog.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { dialog->deleteLater(); });
    if (then)
        QObject::connect(dialog, &QDialog::finished, context, std::move(then));
    show_modal(dialog);
}

void ask(QMessageBox *box, const QObject *context,
         std::function<void(QAbstractButton *clicked)> then)
{
    QPointer<QMessageBox> guard(box);
    ask(static_cast<QDialog *>(box), context, [guard, then = std::move(then)](int) {
        // The wrapper is never empty itself, so an empty `then` must be caught here; calling one
        // would throw.
        if (then)
            then(guard ? guard->clickedButton() : nullptr);
    });
}

int answer_now(QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    QPointer<QDialog> guard(dialog);
    QEventLoop loop;
    int result = QDialog::Rejected;
    QObject::connect(dialog, &QDialog::finished, &loop, [&result, &loop](int answer) {
        result = answer;
        loop.quit();
    });
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    show_modal(dialog);
    ++g_waiting;
    // If the dialog ended while being shown, its quit came before the loop ran, and exec() would
    // then wait forever.
    if (guard && guard->isVisible())
        loop.exec(QEventLoop::DialogExec);
    --g_waiting;
    return result;
}

int answers_waiting()
{
    return g_waiting;
}

int reject_all()
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        // A pop-up that refuses to close would keep this loop running without end.
        if (!popup->close())
            break;
    }
    int rejected = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        dialog->reject();
        ++rejected;
    }
    return rejected;
}

} // namespace dialog_answers
