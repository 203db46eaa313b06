#include "maintenance/update_hooks.h"

#include "platform/desktop_opener.h"

#include <QFileDialog>

UpdateHooks &update_hooks()
{
    static UpdateHooks hooks;
    return hooks;
}

namespace update_dialogs {

int ask(QMessageBox &box)
{
    if (update_hooks().ask)
        return update_hooks().ask(box);
    return box.exec();
}

QString save_file(QWidget *parent, const QString &caption, const QString &startPath,
                  const QString &filter)
{
    if (update_hooks().save_file)
        return update_hooks().save_file(parent, caption, startPath, filter);
    return QFileDialog::getSaveFileName(parent, caption, startPath, filter);
}

bool open_url(const QUrl &url)
{
    if (update_hooks().open_url)
        return update_hooks().open_url(url);
    return platform::open_with_desktop(url);
}

} // namespace update_dialogs
