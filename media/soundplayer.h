#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ff_audio_decoder_sdl_player;

// A sound alert of a device page: one audio decoder on the sound's URL, left to play to its end.
// Each decoder deletes itself once its thread has ended, so neither a new alert nor deleting the
// player cuts a sound short. GUI thread.
class SoundPlayer : public QObject
{
    Q_OBJECT

public:
    SoundPlayer(const QString &url, bool autoplay);

    void play();

private:
    QPointer<ff_audio_decoder_sdl_player> m_decoder;
    QString m_url;
    bool m_autoplay = false;
};
