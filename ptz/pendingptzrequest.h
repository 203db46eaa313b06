#pragma once

#include <QString>

// The one move a driver keeps while it may not send yet (start-up probe running, or busy): the
// ten arguments of do_PTZ. A newer move replaces it; it is replayed through do_PTZ.
struct PendingPtzRequest
{
    QString command;
    bool mode_flag = false;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int width = 0;
    int height = 0;
    int channel = 1; // stored as at least 1
    int extra1 = 0;
    int extra2 = 0;
};
