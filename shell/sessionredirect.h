#pragma once

#include <QRect>
#include <QString>
#include <QUrl>

// The device's session redirect page: a fresh web profile is handed an existing device session
// by loading "/bin/ztredirect.php?PHPSESSID=<id>&REDIRECTION=<Base64 target>" on that device,
// which answers with the target page inside the session.

// The page part of a URL as the redirect page wants it: the fully decoded path, then "?" and the
// query (pretty-decoded) when the query is neither null nor empty.
QString session_redirect_target(const QUrl &source);

// The redirect text for an already built target (saved workspace tabs are targets as stored).
// The target is Base64 (standard alphabet, padded) of its UTF-8 bytes; neither the session id
// nor the Base64 text is percent-encoded.
QString session_redirect_text(const QString &base, const QString &session_id,
                              const QString &target);

// The same as a URL (tolerant mode), the target taken from source.
QUrl session_redirect_url(const QString &base, const QString &session_id, const QUrl &source);

// scheme + "://" + address + ":" + port, the base of a tab's device session.
QString session_base(const QString &proto, const QString &address, const QString &port);

// scheme + "://" + authority of a URL.
QString url_base(const QUrl &url);

// The base a web view's first navigation redirects through: the URL's scheme and authority,
// with ":" and the port added when the URL names one the authority does not show.
QString navigation_base(const QUrl &url);

// True when both URLs are http(s) on the same scheme, host and port (a missing port counts as
// its scheme's default): the rule of what is a tab's device and what may carry its session.
bool same_origin(const QUrl &a, const QUrl &b);

// The geometry of a window cloned from one with this geometry: the same, except that a clone of
// a maximized window gets 90 % of its width and height (truncated) at the same corner. A null
// or invalid geometry gives a null rectangle: the new window keeps its own.
QRect cloned_window_geometry(const QRect &source, bool source_maximized);
