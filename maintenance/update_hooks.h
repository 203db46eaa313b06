#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The self-updater's dialogs and its installer start. Empty functions use the real ones (a modal
// box, the standard save dialog, the desktop's default handler); tests put their own in.
struct UpdateHooks
{
    // Runs the prepared question box and returns the button pressed.
    std::function<int(QMessageBox &box)> ask;
    // Asks for the target file; an empty text means cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &startPath,
                          const QString &filter)>
        save_file;
    // Opens the downloaded file; true when the desktop accepted it.
    std::function<bool(const QUrl &url)> open_url;
};

UpdateHooks &update_hooks();

namespace update_dialogs {
int ask(QMessageBox &box);
QString save_file(QWidget *parent, const QString &caption, const QString &startPath,
                  const QString &filter);
bool open_url(const QUrl &url);
} // namespace update_dialogs
