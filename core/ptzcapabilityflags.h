#pragma once

#include <QJsonArray>

// Which PTZ words a device camera offers. A plain value record of 19 one-byte flags: `valid`,
// then one flag per word, named by the word that sets it.
class PtzCapabilityFlags
{
public:
    PtzCapabilityFlags() = default;

    // Sets each word flag whose word is a string element of names (exact case). Flags already
    // set stay set; elements of other JSON types match nothing.
    void set_from_json_array(const QJsonArray &names);

    friend bool operator==(const PtzCapabilityFlags &, const PtzCapabilityFlags &) = default;

    bool valid = true;
    bool home = false;
    bool left = false;
    bool right = false;
    bool upper = false;
    bool lower = false;
    bool upperleft = false;
    bool upperright = false;
    bool lowerleft = false;
    bool lowerright = false;
    bool zoomtele = false;
    bool zoomwide = false;
    bool zoomtelemax = false;
    bool zoomwidemax = false;
    bool zoomstop = false;
    bool pluginclic = false;
    bool pluginarea = false;
    bool pluginrightclic = false;
    bool pluginzoom = false;
};
