# Values that ship with the program. They are cache variables so that a build can set its own;
# the code reads them in one place (core/buildsettings.h) and never logs them.

set(KESTROVA_ACCESS_KEY_SECRET "Zt4ccessK3y!" CACHE STRING
    "12 printable characters shared with the devices for the User-Agent access key")
set(KESTROVA_APP_STORE_HOST "apps.orvane.fr" CACHE STRING "Host of the application store")
set(KESTROVA_REPORT_SERVICE_HOST "crash.orvane.fr" CACHE STRING
    "Host of the crash report service (https, path /traitement)")
set(KESTROVA_VIEWER_APP_ID "ZAVEVARI" CACHE STRING
    "Application id of the maker's viewer program offered with downloads")
if(NOT KESTROVA_VIEWER_APP_ID MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "KESTROVA_VIEWER_APP_ID must be letters, digits and _ only")
endif()

# Key text mixed into the token of the application-store requests; agreed with the store.
set(KESTROVA_ZTAPPS_KEY_TEXT "4f9c2e71b8d03a56e1f7c94b20d86a3fe5b19c07d4a28f63b0e95c1d7a4f2e86"
    CACHE STRING "64 lower-case hexadecimal characters: key text of the application-store token")
if(NOT KESTROVA_ZTAPPS_KEY_TEXT MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTROVA_ZTAPPS_KEY_TEXT must be lower-case hexadecimal")
endif()
string(LENGTH "${KESTROVA_ZTAPPS_KEY_TEXT}" _kestrova_ztapps_key_length)
if(NOT _kestrova_ztapps_key_length EQUAL 64)
    message(FATAL_ERROR "KESTROVA_ZTAPPS_KEY_TEXT needs 64 hexadecimal characters")
endif()

list(APPEND KESTROVA_BUILD_DEFINITIONS
    "KESTROVA_ACCESS_KEY_SECRET=\"${KESTROVA_ACCESS_KEY_SECRET}\""
    "KESTROVA_APP_STORE_HOST=\"${KESTROVA_APP_STORE_HOST}\""
    "KESTROVA_ZTAPPS_KEY_TEXT=\"${KESTROVA_ZTAPPS_KEY_TEXT}\""
    "KESTROVA_REPORT_SERVICE_HOST=\"${KESTROVA_REPORT_SERVICE_HOST}\""
    "KESTROVA_VIEWER_APP_ID=\"${KESTROVA_VIEWER_APP_ID}\"")

# Key of the device API checks (form item "key"): 32 lower-case hexadecimal characters.
set(KESTROVA_DEVICE_API_KEY "5f0c9a2e7b41d8632e9fa0c47d15b8e3" CACHE STRING
    "32 lower-case hexadecimal characters: key of the device API requests")
if(NOT KESTROVA_DEVICE_API_KEY MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTROVA_DEVICE_API_KEY must be lower-case hexadecimal")
endif()
string(LENGTH "${KESTROVA_DEVICE_API_KEY}" _kestrova_api_key_length)
if(NOT _kestrova_api_key_length EQUAL 32)
    message(FATAL_ERROR "KESTROVA_DEVICE_API_KEY needs 32 hexadecimal characters")
endif()
list(APPEND KESTROVA_BUILD_DEFINITIONS "KESTROVA_DEVICE_API_KEY=\"${KESTROVA_DEVICE_API_KEY}\"")

# Whole-file encryption (external configuration, hash logs, recording indexes). Both texts are
# also used hex-decoded as the second pair that older files may use.
set(KESTROVA_ENCRYPT_KEY_TEXT "7e05b9d1c3a8f624e0b17d5c9a3f8e2b61d4c07a95e3b8f2d6a1c4e09b7f3d58"
    CACHE STRING "64 lower-case hexadecimal characters: key text of the file encryption")
set(KESTROVA_ENCRYPT_IV_TEXT "c8a21f6e0d94b73a5e1c08f2b6d93a47"
    CACHE STRING "32 lower-case hexadecimal characters: IV text of the file encryption")
# Text scrambler keys (unsigned 64-bit, C notation).
set(KESTROVA_SCRAMBLER_KEY_EXTERNAL "0x5A1C7E93B24D086F"
    CACHE STRING "Scrambler key of the PIN and URL files of the external folder")
set(KESTROVA_SCRAMBLER_KEY_SETTINGS "0x3E8D02C6F7914AB5"
    CACHE STRING "Scrambler key of favourite credentials and the proxy password")

if(NOT KESTROVA_ENCRYPT_KEY_TEXT MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESTROVA_ENCRYPT_KEY_TEXT must be lower-case hexadecimal")
endif()
string(LENGTH "${KESTROVA_ENCRYPT_KEY_TEXT}" _kestrova_key_length)
string(LENGTH "${KESTROVA_ENCRYPT_IV_TEXT}" _kestrova_iv_length)
if(NOT _kestrova_key_length EQUAL 64 OR NOT _kestrova_iv_length EQUAL 32
   OR NOT KESTROVA_ENCRYPT_IV_TEXT MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "The encryption key text needs 64 and the IV text 32 hexadecimal characters")
endif()
foreach(_kestrova_scrambler_key KESTROVA_SCRAMBLER_KEY_EXTERNAL KESTROVA_SCRAMBLER_KEY_SETTINGS)
    if(NOT ${_kestrova_scrambler_key} MATCHES "^0[xX][0-9a-fA-F]+$|^[0-9]+$")
        message(FATAL_ERROR "${_kestrova_scrambler_key} must be a decimal or 0x hexadecimal number")
    endif()
endforeach()

list(APPEND KESTROVA_BUILD_DEFINITIONS
    "KESTROVA_ENCRYPT_KEY_TEXT=\"${KESTROVA_ENCRYPT_KEY_TEXT}\""
    "KESTROVA_ENCRYPT_IV_TEXT=\"${KESTROVA_ENCRYPT_IV_TEXT}\""
    "KESTROVA_SCRAMBLER_KEY_EXTERNAL=\"${KESTROVA_SCRAMBLER_KEY_EXTERNAL}\""
    "KESTROVA_SCRAMBLER_KEY_SETTINGS=\"${KESTROVA_SCRAMBLER_KEY_SETTINGS}\"")

# Certificate authority of the maker's devices and the two words its device certificates carry.
# The PEM file is compiled into the program (generated source below), so an installed build needs
# no file beside it; a build may point at its own authority.
set(KESTROVA_BUILTIN_CA_FILE "${PROJECT_SOURCE_DIR}/resources/ca/orvane_ca.pem" CACHE FILEPATH
    "PEM file of the built-in certificate authority of the devices")
set(KESTROVA_CA_ISSUER_WORD "ORVANE" CACHE STRING
    "Upper-case word of the issuer common name of the device certificates")
set(KESTROVA_CA_CERTIFICATE_NAME_WORD "orvanedevice" CACHE STRING
    "Word of 12 lower-case letters of the DNS names of the device certificates")

if(NOT KESTROVA_CA_ISSUER_WORD MATCHES "^[A-Z0-9]+$")
    message(FATAL_ERROR "KESTROVA_CA_ISSUER_WORD must be an upper-case word")
endif()
if(NOT KESTROVA_CA_CERTIFICATE_NAME_WORD MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z]$")
    message(FATAL_ERROR "KESTROVA_CA_CERTIFICATE_NAME_WORD must be 12 lower-case letters")
endif()
if(NOT EXISTS "${KESTROVA_BUILTIN_CA_FILE}")
    message(FATAL_ERROR "KESTROVA_BUILTIN_CA_FILE not found: ${KESTROVA_BUILTIN_CA_FILE}")
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${KESTROVA_BUILTIN_CA_FILE}")
file(READ "${KESTROVA_BUILTIN_CA_FILE}" _kestrova_ca_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _kestrova_ca_bytes "${_kestrova_ca_hex}")
set(KESTROVA_BUILTIN_CA_INCLUDE "${PROJECT_BINARY_DIR}/generated/kestrova_builtin_ca.inc")
# configure_file-like: rewritten only when the bytes change, so nothing rebuilds needlessly.
file(CONFIGURE OUTPUT "${KESTROVA_BUILTIN_CA_INCLUDE}" CONTENT "${_kestrova_ca_bytes}\n" @ONLY)

list(APPEND KESTROVA_BUILD_DEFINITIONS
    "KESTROVA_BUILTIN_CA_INCLUDE=\"${KESTROVA_BUILTIN_CA_INCLUDE}\""
    "KESTROVA_CA_ISSUER_WORD=\"${KESTROVA_CA_ISSUER_WORD}\""
    "KESTROVA_CA_CERTIFICATE_NAME_WORD=\"${KESTROVA_CA_CERTIFICATE_NAME_WORD}\"")

# Alphabet of the legacy text camera files: a permutation of the 26 capital letters, the 26 small
# letters and the 10 digits. Empty (the default): legacy camera files are not read.
set(KESTROVA_LEGACY_CAMERA_ALPHABET "" CACHE STRING
    "62-character alphabet of the legacy camera files; empty leaves them unread")
if(NOT KESTROVA_LEGACY_CAMERA_ALPHABET STREQUAL ""
   AND NOT KESTROVA_LEGACY_CAMERA_ALPHABET MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "KESTROVA_LEGACY_CAMERA_ALPHABET must be letters and digits only")
endif()
list(APPEND KESTROVA_BUILD_DEFINITIONS
    "KESTROVA_LEGACY_CAMERA_ALPHABET=\"${KESTROVA_LEGACY_CAMERA_ALPHABET}\"")
