#pragma once

#include <QByteArray>

#include <curl/curl.h>

// The TLS and protocol set-up that every libcurl transfer of the program shares, so that the
// stream reader and the PTZ workers verify devices alike. Any thread may call these.
namespace curl_tls {

// Refuses every scheme but http and https, for the request and for any redirect.
void restrict_protocols(CURL *easy);

// For an https transfer: the peer must chain to the system store or to the built-in authority
// (added beside the system store, never instead of it) and must match host. A maker device
// certificate reached by address may carry another name (see maker_certificate.h). A certificate
// the operator accepted for the URL's host:port during the run passes (tls_trust.h): every
// libcurl transfer of the program goes to a device.
// host is the URL's host ("[::1]" accepted) and must stay alive until the transfer ends.
void verify_https(CURL *easy, const QByteArray *host);

} // namespace curl_tls
