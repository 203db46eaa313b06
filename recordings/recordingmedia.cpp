/*
 * Keeps the one installed media object behind a mutex and makes decoders from it; callers get a
 * shared copy, so their object lives on even if another is installed meanwhile.
 */
#include "recordings/recordingmedia.h"

#include "core/debug_log.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &media_mutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<RecordingMedia> &installed_media()
{
    static std::shared_ptr<RecordingMedia> media; // guarded by media_mutex()
    return media;
}

} // namespace

void install_recording_media(std::shared_ptr<RecordingMedia> media)
{
    QMutexLocker locker(&media_mutex());
    installed_media() = std::move(media);
}

std::shared_ptr<RecordingMedia> recording_media()
{
    QMutexLocker locker(&media_mutex());
    return installed_media();
}

std::unique_ptr<RecordingDecoder> create_recording_decoder()
{
    // The mutex is already released here, so create_decoder() runs unlocked on this copy.
    const std::shared_ptr<RecordingMedia> media = recording_media();
    if (!media) {
        debug_log("[ERROR] Recordings :: no video decoder installed");
        return nullptr;
    }
    return media->create_decoder();
}
