#pragma once

#include <string>

// Whole-file AES-256-CBC (PKCS#7 padding, no header) for the files shared with the devices:
// "ztconfiguration.bin", "hash.json", "index.ztnfo", ".zttag". Not a QObject, no state: callers
// make a short-lived instance for each use.
//
// Paths are NUL-terminated byte strings in the local 8-bit encoding (QString::toLocal8Bit()).
class Encrypt
{
public:
    Encrypt() = default;

    // The plain text of the file, any byte values. Empty on failure (an empty plain text looks
    // the same). Tries the primary key pair, then the hex-decoded one.
    std::string decrypt_file(const char *path);

    // Encrypts text with the primary pair and replaces the file at path. The new file is written
    // beside the target and renamed over it only once complete, so a failure leaves the old
    // file as it was. Returns 1 when the whole file was written, -1 on any failure.
    int encrypt_to_file(const std::string &text, const char *path);

    // Inner steps, public so that tests can reach them.

    // Reads the whole file into a new[]-allocated *out (the caller delete[]s it). Returns the
    // size, 0 for an empty file (*out stays null) or -1.
    long long read_file(const char *path, unsigned char **out);
    // Writes length bytes to path (through a temporary file beside it). Returns 1 or -1.
    int write_to_file(const char *path, const unsigned char *data, long long length);
    // AES-256-CBC decryption of length bytes into output (at least length + 16 bytes).
    // Returns the plain-text length or -1.
    int aes_decrypt(const unsigned char *input, int length, const unsigned char *key,
                    const unsigned char *iv, unsigned char *output);
    // Decodes the whole key text (32 bytes) and IV text (16 bytes) from hexadecimal.
    bool decode_hex_key(unsigned char *key, unsigned char *iv);
};
