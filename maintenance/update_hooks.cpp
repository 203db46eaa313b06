/*
 * Sends each dialog or opening request to the replacement function if one is set in the shared
 * hooks, and otherwise to the real one.
 */
#include "maintenance/update_hooks.h"

#include "core/dialog_answers.h"
#include "platform/desktop_opener.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

UpdateHooks &update_hooks()
{
    // Created on the first call and shared by all callers, so a replaced function stays in force
    // until it is set back.
    static UpdateHooks hooks;
    return hooks;
}

namespace update_dialogs {

int ask(QMessageBox &box)
{
    if (update_hooks().ask)
        return update_hooks().ask(box);
    // Counted, so that the program's end unwinds it before it closes the windows.
    dialog_answers::answer_now(&box);
    return box.result();
}

QString save_file(QWidget *parent, const QString &caption, const QString &startPath,
                  const QString &filter)
{
    if (update_hooks().save_file)
        return update_hooks().save_file(parent, caption, startPath, filter);
    const QFileInfo start(startPath);
    // The parent may delete the dialog during the wait; the pointer is then null, which the test
    // after the answer catches.
    QPointer<QFileDialog> dialog =
        new QFileDialog(parent, caption, start.isDir() ? startPath : start.absolutePath(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A start path "/tmp/a.bin" opens "/tmp" with "a.bin" preselected; an existing folder opens
    // without a name.
    if (!start.isDir())
        dialog->selectFile(start.fileName());
    const bool chosen = dialog_answers::answer_now(dialog) == QDialog::Accepted && dialog;
    const QString path = chosen ? dialog->selectedFiles().value(0) : QString();
    delete dialog;
    return path;
}

bool open_url(const QUrl &url)
{
    if (update_hooks().open_url)
        return update_hooks().open_url(url);
    return platform::open_with_desktop(url);
}

} // namespace update_dialogs
