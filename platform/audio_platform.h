#pragma once

#include <QString>

namespace platform {

// Picks SDL's audio driver where the program must choose it. On Linux SDL keeps its own choice
// and a SDL_AUDIODRIVER value in the environment stays, so the disk and dummy drivers work.
void choose_audio_driver();

// Picks Qt Multimedia's backend before it starts. Debian's GStreamer set has no AAC encoder for
// MP4 recordings (it falls back to MP3); the FFmpeg backend records AAC. A QT_MEDIA_BACKEND value
// in the environment stays.
void choose_media_backend();

// The folder voice recordings are written to, given the per-user folder. The program's own
// folder is not writable on Linux, so it is the per-user folder.
QString recordings_folder(const QString &user_folder);

} // namespace platform
