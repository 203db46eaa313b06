#pragma once

#include <QString>

// The one move a driver keeps while it may not send yet (start-up probe, request in flight):
// the ten arguments of do_PTZ; a newer move replaces it.
struct PendingPtzRequest
{
    QString command;
    bool mode_flag = false;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int width = -1;
    int height = -1;
    int channel = 1; // at least 1
    int extra1 = -1;
    int extra2 = -1;

    static PendingPtzRequest of(const QString &command, bool mode_flag, float x, float y, float z,
                                int width, int height, int channel, int extra1, int extra2)
    {
        return {command, mode_flag, x, y, z, width, height, channel >= 1 ? channel : 1,
                extra1,  extra2};
    }

    // A stop: every speed exactly zero.
    bool is_stop() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
};
