/*
 * Writes the plain bytes to a side file beside the target, has the openssl program encrypt it, and
 * reports success only when openssl ended normally with exit code 0.
 */
#include "tests/support/openssl_tool.h"

#include <QFile>
#include <QProcess>

namespace kestrova_test {

bool openssl_encrypt_to_file(const QByteArray &plain, const QString &path, const QByteArray &keyHex,
                             const QByteArray &ivHex)
{
    QFile input(path + QStringLiteral(".plain"));
    if (!input.open(QIODevice::WriteOnly) || input.write(plain) != plain.size())
        return false;
    input.close();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-in"),
                   input.fileName(), QStringLiteral("-out"), path, QStringLiteral("-K"),
                   QString::fromLatin1(keyHex), QStringLiteral("-iv"), QString::fromLatin1(ivHex)});
    const bool ok = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
                    && openssl.exitCode() == 0;
    // The plain side file goes whether or not openssl succeeded, so only the encrypted file can
    // remain.
    input.remove();
    return ok;
}

} // namespace kestrova_test
