#pragma once

#include <QString>

// Masks credentials in a text that is about to be logged: the values of URL query items and of
// JSON keys that carry keys, session ids, tokens or passwords become "***". Names are matched
// whole ("key" leaves "Keyframe" alone); any name containing "password" counts.
QString mask_secrets(const QString &text);

// True for a query item or JSON key name whose value must never reach the log.
bool is_secret_name(const QString &name);
