#pragma once

#include <QMessageBox>

#include <functional>

class QDialog;
class QObject;

// Dialogs never run a nested event loop under an owner that loop could delete (a view, a row, a
// tab, a window). They are shown without a loop of their own and finish in `finished`; the
// program's end rejects the open ones before it closes any window.
namespace dialog_answers {

// Shows `dialog` modal (as exec() would) and returns at once. `then` runs with the result when
// the dialog ends, unless `context` has gone; the dialog deletes itself after it.
void ask(QDialog *dialog, const QObject *context, std::function<void(int result)> then);

// The same for a message box: `then` gets the button that was clicked (null when the box was
// rejected or closed).
void ask(QMessageBox *box, const QObject *context,
         std::function<void(QAbstractButton *clicked)> then);

// For the engine's questions that need their answer before the call returns (the JavaScript
// boxes, the save dialog of a page download, passwords): runs a local loop until `dialog`
// ends and returns its result. The loop is counted, so that the program's end rejects the
// dialog and lets the loop return before it deletes any window; Rejected when the dialog went.
// A dialog with a parent that can go lives on the heap and is read through a QPointer after.
int answer_now(QDialog *dialog);

// How many answer_now loops are running.
int answers_waiting();

// Rejects every dialog shown and closes the open pop-up menus; returns how many dialogs.
int reject_all();

} // namespace dialog_answers
