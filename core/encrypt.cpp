/*
 * Encrypts text into files and decrypts files back into text with AES-256 in CBC mode, taking key
 * and initialisation vector from the build settings. Encryption uses only the primary pair, the
 * characters of the two texts. Decryption tries that pair first and then the same texts decoded as
 * hexadecimal, so files made with either form can be read. Whole files are held in memory, and the
 * local key arrays and cipher output buffers are wiped before release.
 */
#include "core/encrypt.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <new>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;
// Also the most that padding adds: a text that already fills its last block gets a whole extra
// one, so 16 bytes become 32.
constexpr int kBlockBytes = 16;

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Primary pair: the characters of the texts themselves, not their hexadecimal value, as the
// devices do it.
bool primary_pair(unsigned char *key, unsigned char *iv)
{
    const QByteArray key_text = buildsettings::encrypt_key_text();
    const QByteArray iv_text = buildsettings::encrypt_iv_text();
    // Shorter texts are refused because memcpy would read past their end; characters beyond the
    // first 32 and 16 are ignored.
    if (key_text.size() < kKeyBytes || iv_text.size() < kIvBytes)
        return false;
    memcpy(key, key_text.constData(), kKeyBytes);
    memcpy(iv, iv_text.constData(), kIvBytes);
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, the high one first: "3f" gives 3 * 16 + 15 = 63. Characters past 2 *
// count are ignored. After a bad digit `out` may be partly filled, so its content counts only when
// the result is true.
bool decode_hex(const QByteArray &text, unsigned char *out, int count)
{
    if (text.size() < 2 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const int high = hex_value(text.at(2 * i));
        const int low = hex_value(text.at(2 * i + 1));
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

} // namespace

// An empty string is returned on failure, but also for a file whose plain text is empty, so the
// result alone does not tell the two apart.
std::string Encrypt::decrypt_file(const char *path)
{
    unsigned char *input = nullptr;
    const long long size = read_file(path, &input);
    if (size <= 0 || !input) {
        debug_log("[ERROR] Encrypt :: Decrypt file :: read failed");
        delete[] input;
        return std::string();
    }
    const std::unique_ptr<unsigned char[]> input_owner(input);

    // The spare block is there because EVP_DecryptUpdate may need room for the input length plus
    // one block.
    const long long output_size = size + kBlockBytes;
    std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[output_size]);
    if (!output) {
        debug_log("[ERROR] Encrypt :: Decrypt file :: alloc failed");
        return std::string();
    }

    int plain_length = -1;
    // The EVP calls take int lengths. A larger file skips both attempts, keeps plain_length at -1
    // and ends in the failure branch below.
    if (size <= INT_MAX - kBlockBytes) {
        unsigned char key[kKeyBytes];
        unsigned char iv[kIvBytes];
        if (primary_pair(key, iv))
            plain_length = aes_decrypt(input, static_cast<int>(size), key, iv, output.get());
        // A wrong key normally shows as bad padding, which aes_decrypt reports as -1. The second
        // attempt writes over the output from its start.
        if (plain_length < 0 && decode_hex_key(key, iv))
            plain_length = aes_decrypt(input, static_cast<int>(size), key, iv, output.get());
        // A plain memset on arrays about to go out of scope could be optimised away;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }

    if (plain_length < 0) {
        debug_log("[ERROR] Encrypt :: Decrypt file :: decrypt failed");
        OPENSSL_cleanse(output.get(), static_cast<size_t>(output_size));
        return std::string();
    }
    // The explicit length keeps zero bytes inside the plain text.
    std::string result(reinterpret_cast<const char *>(output.get()),
                       static_cast<size_t>(plain_length));
    OPENSSL_cleanse(output.get(), static_cast<size_t>(output_size));
    return result;
}

// Returns 1 once the file is in place and -1 on failure. There is no hexadecimal fallback here:
// without a primary pair nothing is written.
int Encrypt::encrypt_to_file(const std::string &text, const char *path)
{
    if (text.size() > static_cast<size_t>(INT_MAX - kBlockBytes)) {
        debug_log("[ERROR] Encrypt :: Encrypt to file :: alloc failed");
        return -1;
    }
    const int text_length = static_cast<int>(text.size());
    const size_t output_size = text.size() + kBlockBytes;
    std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[output_size]);
    if (!output) {
        debug_log("[ERROR] Encrypt :: Encrypt to file :: alloc failed");
        return -1;
    }

    unsigned char key[kKeyBytes];
    unsigned char iv[kIvBytes];
    int length = 0;
    int final_length = 0;
    bool ok = primary_pair(key, iv);
    if (ok) {
        CipherContext context(EVP_CIPHER_CTX_new());
        // Update writes the full blocks and Final puts the padded last one right behind them: 20
        // bytes of text give 16 + 16 = 32.
        ok = context &&
             EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
             EVP_EncryptUpdate(context.get(), output.get(), &length,
                               reinterpret_cast<const unsigned char *>(text.data()),
                               text_length) == 1 &&
             EVP_EncryptFinal_ex(context.get(), output.get() + length, &final_length) == 1;
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok) {
        debug_log("[ERROR] Encrypt :: Encrypt to file :: encrypt failed");
        OPENSSL_cleanse(output.get(), output_size);
        return -1;
    }

    // Even an empty text yields one block of padding, so the length passed on is at least 16 and
    // meets the check for a positive length.
    const int result = write_to_file(path, output.get(), length + final_length);
    OPENSSL_cleanse(output.get(), output_size);
    return result;
}

// Returns the size and hands over a buffer that the caller must free with delete[]. An empty file
// gives 0 and a null buffer, a failure -1.
long long Encrypt::read_file(const char *path, unsigned char **out)
{
    if (!path || !out) {
        debug_log("[ERROR] Encrypt :: read file :: invalid args");
        return -1;
    }
    *out = nullptr;

    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[ERROR] Encrypt :: read file :: open failed: ") +
                  file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    if (size <= 0)
        return 0;

    const QByteArray bytes = file.readAll();
    // A file that changed length after size() was taken, or that could not be read to its end, is
    // refused rather than used in part.
    if (bytes.size() != size) {
        debug_log("[ERROR] Encrypt :: read file :: incomplete read");
        return -1;
    }
    unsigned char *buffer = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!buffer) {
        debug_log("[ERROR] Encrypt :: read file :: memory allocation failed");
        return -1;
    }
    memcpy(buffer, bytes.constData(), static_cast<size_t>(size));
    *out = buffer;
    return size;
}

int Encrypt::write_to_file(const char *path, const unsigned char *data, long long length)
{
    if (!path || !data || length <= 0) {
        debug_log("[ERROR] Encrypt :: write to file :: invalid args");
        return -1;
    }
    const QString file_path = QString::fromLocal8Bit(path);
    const QString folder = QFileInfo(file_path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        debug_log(QStringLiteral("[ERROR] Encrypt :: write to file :: cannot create directory: ") +
                  folder);
        return -1;
    }

    // Written beside the target and renamed over it once complete: a failed write keeps the
    // previous file whole.
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly)) {
        debug_log(QStringLiteral("[ERROR] Encrypt :: write to file :: open failed: ") +
                  file.errorString());
        return -1;
    }
    long long written = 0;
    // A write may take fewer bytes than offered, so it continues from where the last one stopped.
    // A count of 0 is treated as failure, since the loop would otherwise never advance.
    while (written < length) {
        const qint64 count =
            file.write(reinterpret_cast<const char *>(data) + written, length - written);
        if (count <= 0) {
            debug_log(QStringLiteral("[ERROR] Encrypt :: write to file :: write failed: ") +
                      file.errorString());
            file.cancelWriting();
            return -1;
        }
        written += count;
    }
    if (!file.commit()) {
        debug_log(QStringLiteral("[ERROR] Encrypt :: write to file :: write failed: ") +
                  file.errorString());
        return -1;
    }
    return 1;
}

// The output needs room for length plus one block. Update holds back the last block until Final
// has checked and stripped its padding: 32 bytes that hold a text of 20 give 16 + 4. A length that
// is no multiple of 16 fails in Final.
int Encrypt::aes_decrypt(const unsigned char *input, int length, const unsigned char *key,
                         const unsigned char *iv, unsigned char *output)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return -1;
    int update_length = 0;
    int final_length = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_DecryptUpdate(context.get(), output, &update_length, input, length) != 1 ||
        EVP_DecryptFinal_ex(context.get(), output + update_length, &final_length) != 1)
        return -1;
    return update_length + final_length;
}

// Needs at least 64 digits for the key and 32 for the vector. It overwrites what the primary pair
// left in the buffers, possibly in part when it returns false.
bool Encrypt::decode_hex_key(unsigned char *key, unsigned char *iv)
{
    return decode_hex(buildsettings::encrypt_key_text(), key, kKeyBytes) &&
           decode_hex(buildsettings::encrypt_iv_text(), iv, kIvBytes);
}
