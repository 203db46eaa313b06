/*
 * Starts a new decoder thread on the stored URL at each play(), which the constructor calls itself
 * when autoplay is set.
 */
#include "media/soundplayer.h"

#include "core/debug_log.h"
#include "core/masking.h"
#include "media/ff_audio_decoder_sdl_player.h"

SoundPlayer::SoundPlayer(const QString &url, bool autoplay) : m_url(url), m_autoplay(autoplay)
{
    debug_log(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer Created + ") + mask_secrets(url));
    if (m_autoplay) {
        debug_log(QStringLiteral("[INFO] SoundPlayer :: SoundPlayer soundplay :: ") +
                  mask_secrets(url));
        play();
    }
}

void SoundPlayer::play()
{
    debug_log("[INFO] SoundPlayer :: play");
    auto *decoder = new ff_audio_decoder_sdl_player(m_url);
    // Not a child: the sound outlives the player.
    connect(decoder, &QThread::finished, decoder, &QObject::deleteLater);
    // Tracks only the latest decoder: a second play() overwrites it, and QPointer becomes null
    // once that decoder is deleted.
    m_decoder = decoder;
    decoder->start(QThread::InheritPriority);
}
