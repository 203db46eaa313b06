/*
 * Gives SOAP-building and reading code one shared spelling of the namespace URIs and WS-Security
 * identifiers. XML namespaces are compared character by character, so a changed scheme, version or
 * trailing slash makes a different name that the other side will not recognise. As inline
 * constexpr views of literals they can be included from several sources without duplicate
 * definitions, start-up work or allocation.
 */
#pragma once

#include <QLatin1StringView>

// Published identifiers of the SOAP 1.2, ONVIF and WS-Security standards.
namespace onvif_ns {
inline constexpr QLatin1StringView soap("http://www.w3.org/2003/05/soap-envelope");
inline constexpr QLatin1StringView device("http://www.onvif.org/ver10/device/wsdl");
inline constexpr QLatin1StringView media1("http://www.onvif.org/ver10/media/wsdl");
inline constexpr QLatin1StringView media2("http://www.onvif.org/ver20/media/wsdl");
inline constexpr QLatin1StringView ptz("http://www.onvif.org/ver20/ptz/wsdl");
inline constexpr QLatin1StringView ptz10("http://www.onvif.org/ver10/ptz/wsdl");
inline constexpr QLatin1StringView schema("http://www.onvif.org/ver10/schema");
inline constexpr QLatin1StringView events("http://www.onvif.org/ver10/events/wsdl");
inline constexpr QLatin1StringView imaging20("http://www.onvif.org/ver20/imaging/wsdl");
inline constexpr QLatin1StringView imaging10("http://www.onvif.org/ver10/imaging/wsdl");
inline constexpr QLatin1StringView deviceio("http://www.onvif.org/ver10/deviceIO/wsdl");
inline constexpr QLatin1StringView wsse(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
inline constexpr QLatin1StringView wsu(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
// Unlike the namespaces above, this and base64 are attribute values: digest is the Type of a
// Password element, base64 the EncodingType of a Nonce.
inline constexpr QLatin1StringView digest("http://docs.oasis-open.org/wss/2004/01/"
                                          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
inline constexpr QLatin1StringView base64("http://docs.oasis-open.org/wss/2004/01/"
                                          "oasis-200401-wss-soap-message-security-1.0#Base64Binary");
} // namespace onvif_ns
