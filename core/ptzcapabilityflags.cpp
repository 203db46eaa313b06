/*
 * Turns a JSON list of words into the flags of PtzCapabilityFlags. A fixed table pairs each word
 * with a pointer to its member, and the scan sets the flag of each word it finds, so a new
 * capability needs a table line as well as a field.
 */
#include "core/ptzcapabilityflags.h"

#include <QJsonValue>
#include <QLatin1String>

void PtzCapabilityFlags::set_from_json_array(const QJsonArray &names)
{
    // valid has no entry here, so no word in the array can change it.
    const struct
    {
        QLatin1String word;
        bool PtzCapabilityFlags::*flag;
    } words[] = {
        {QLatin1String("home"), &PtzCapabilityFlags::home},
        {QLatin1String("left"), &PtzCapabilityFlags::left},
        {QLatin1String("right"), &PtzCapabilityFlags::right},
        {QLatin1String("upper"), &PtzCapabilityFlags::upper},
        {QLatin1String("lower"), &PtzCapabilityFlags::lower},
        {QLatin1String("upperleft"), &PtzCapabilityFlags::upperleft},
        {QLatin1String("upperright"), &PtzCapabilityFlags::upperright},
        {QLatin1String("lowerleft"), &PtzCapabilityFlags::lowerleft},
        {QLatin1String("lowerright"), &PtzCapabilityFlags::lowerright},
        {QLatin1String("zoomtele"), &PtzCapabilityFlags::zoomtele},
        {QLatin1String("zoomwide"), &PtzCapabilityFlags::zoomwide},
        {QLatin1String("zoomtelemax"), &PtzCapabilityFlags::zoomtelemax},
        {QLatin1String("zoomwidemax"), &PtzCapabilityFlags::zoomwidemax},
        {QLatin1String("zoomstop"), &PtzCapabilityFlags::zoomstop},
        {QLatin1String("pluginclic"), &PtzCapabilityFlags::pluginclic},
        {QLatin1String("pluginarea"), &PtzCapabilityFlags::pluginarea},
        {QLatin1String("pluginrightclic"), &PtzCapabilityFlags::pluginrightclic},
        {QLatin1String("pluginzoom"), &PtzCapabilityFlags::pluginzoom},
    };
    for (const auto &entry : words) {
        for (const QJsonValue &name : names) {
            if (name.isString() && name.toString() == entry.word) {
                this->*entry.flag = true;
                // One match settles the flag, so a repeated word changes nothing: ["home", 3,
                // "Home"] sets home through its first element alone.
                break;
            }
        }
    }
}
