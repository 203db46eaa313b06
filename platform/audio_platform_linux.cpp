/*
 * Fills in Qt's media backend variable only when it is unset or empty; the other two choices
 * change nothing.
 */
#include "platform/audio_platform.h"

#include <QtGlobal>

namespace platform {

void choose_audio_driver() {}

void choose_media_backend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

QString recordings_folder(const QString &user_folder)
{
    return user_folder;
}

} // namespace platform
