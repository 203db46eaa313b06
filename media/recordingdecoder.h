#pragma once

#include "recordings/recordingmedia.h"

// The media side of the recordings' decoder interface: the live VideoDecoder and Frame.
std::shared_ptr<RecordingMedia> make_media_recording_support();

// Installs it for every reader of recordings (start-up and tests).
void install_media_recording_support();
