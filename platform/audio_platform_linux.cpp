#include "platform/audio_platform.h"

namespace platform {

void choose_audio_driver() {}

QString recordings_folder(const QString &user_folder)
{
    return user_folder;
}

} // namespace platform
