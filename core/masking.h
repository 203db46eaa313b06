#pragma once

#include <QString>

class QUrl;

// Masks credentials in a text that is about to be logged: the values of URL query items and of
// JSON keys that carry keys, session ids, tokens or passwords become "***", and so does the
// password of a URL's user information. Names are matched whole ("key" leaves "Keyframe" alone);
// any name containing "password" counts. JSON carried in JSON strings is masked too, and the
// redirect page's Base64 "REDIRECTION" target is replaced by the Base64 of its masked form.
QString mask_secrets(const QString &text);

// A URL for the log: its password dropped, then masked as above.
QString mask_url(const QUrl &url);

// True for a query item or JSON key name whose value must never reach the log.
bool is_secret_name(const QString &name);
