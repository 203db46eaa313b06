#pragma once

#include "core/ptzcapabilityflags.h"

#include <QList>
#include <QString>

// One video stream of a device camera.
struct CameraVideoStream
{
    QString video_stream_id;
    QString video_stream_codec;      // display name: "MJPEG", "H.264", "H.265", "MPEG4"
    QString video_stream_codec_size; // width "x" height
    QString uri;                     // not given by the camera list

    friend bool operator==(const CameraVideoStream &, const CameraVideoStream &) = default;
};

// One quality profile of a device camera.
struct CameraVideoProfile
{
    QString video_profile_id;
    QString video_stream_id;  // the stream the profile uses
    QString video_stream_fps; // decimal text

    friend bool operator==(const CameraVideoProfile &, const CameraVideoProfile &) = default;
};

// One camera of a device's camera list.
struct CameraRecord
{
    QString camera_id; // decimal text of the device's integer id
    QString camera_name;
    qint32 camera_isconnected = 0; // 1 when the camera delivers video
    QList<CameraVideoStream> camera_videostreams;
    QList<CameraVideoProfile> camera_videoprofiles;
    PtzCapabilityFlags ptzcapability;
    bool has_ptzcapability = false; // the device sent a non-empty capability list

    friend bool operator==(const CameraRecord &, const CameraRecord &) = default;
};
