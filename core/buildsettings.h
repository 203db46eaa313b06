#pragma once

#include <QByteArray>
#include <QString>

// Values that ship with the program, set by the build (cmake/BuildSettings.cmake). This is the one
// place that reads them; none of them is ever logged.
namespace buildsettings {

// The 12-character text shared with the devices for the User-Agent access key.
QByteArray access_key_secret();
// Key of the device API requests (the form item "key"): 32 lower-case hexadecimal characters.
QByteArray device_api_key();
// Host of the application store (https, path "/ztapps/").
QString app_store_host();
// Host of the crash report service (https, path "/traitement").
QString report_service_host();
// Application id of the maker's viewer program offered with downloads ("ZAVEVARI").
QString viewer_app_id();
// Key text (64 lower-case hexadecimal characters) of the application-store request token.
QByteArray ztapps_key_text();

// Key text (64 hexadecimal characters) and IV text (32) of the whole-file encryption.
QByteArray encrypt_key_text();
QByteArray encrypt_iv_text();
// Scrambler key of the PIN and URL files of the external folder.
quint64 scrambler_key_external();
// Scrambler key of favourite credentials and of the proxy password.
quint64 scrambler_key_settings();

// PEM bytes of the built-in certificate authority of the devices (the build's CA file).
QByteArray builtin_ca_pem();
// Upper-case word of the issuer common name of the maker's device certificates.
QString ca_issuer_word();
// Word of 12 lower-case letters of the DNS names of the maker's device certificates.
QString ca_certificate_name_word();

// Alphabet of the legacy text camera files (62 letters and digits), or empty when the build has
// none. Tests may replace it with set_legacy_camera_alphabet_for_tests.
QString legacy_camera_alphabet();
void set_legacy_camera_alphabet_for_tests(const QString &alphabet);

} // namespace buildsettings
