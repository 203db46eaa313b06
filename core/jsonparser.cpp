/*
 * Decrypts files that hold a JSON array and offers lookups on JSON objects. The detail function
 * reports why no array came back; get_json_array drops that status, so a missing file, an
 * unreadable one and a genuine empty array look alike to its callers.
 */
#include "core/jsonparser.h"

#include "core/debug_log.h"
#include "core/encrypt.h"
#include "core/jsonparser_p.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace jsonparser_detail {

EncryptedArray read_encrypted_array(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {EncryptedArray::Missing, {}};

    const std::string plain = Encrypt().decrypt_file(path.toLocal8Bit().constData());
    if (plain.empty()) {
        debug_log(
            QStringLiteral("[ERROR] JSONparser :: get json array :: faild to openfile READ :: ") +
            path);
        return {EncryptedArray::Unreadable, {}};
    }
    // The explicit size hands over the whole text, even past a NUL byte.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(plain.data(), qsizetype(plain.size())));
    if (!document.isArray())
        return {EncryptedArray::NotAnArray, {}};
    return {EncryptedArray::Read, document.array()};
}

} // namespace jsonparser_detail

JSONparser::JSONparser(QObject *parent) : QObject(parent) {}

JSONparser::JSONparser(const QString &text) : QObject(nullptr)
{
    object = QJsonDocument::fromJson(text.toUtf8()).object();
}

JSONparser::~JSONparser() = default;

QString JSONparser::get_value(const QString &key) const
{
    // Strings only: a missing key or a number such as 5 gives a null QString.
    return object.value(key).toString();
}

// The parameter hides the member of the same name, so the parsed text of this instance is not
// consulted.
QString JSONparser::get_value(QJsonObject object, const QString &key) const
{
    return object.value(key).toString();
}

QJsonObject JSONparser::parse_object(const QString &text, QJsonParseError *error) const
{
    // The error covers syntax only: a valid array reports no error yet still gives an empty
    // object.
    return QJsonDocument::fromJson(text.toUtf8(), error).object();
}

QJsonArray JSONparser::get_json_array(const QString &path) const
{
    return jsonparser_detail::read_encrypted_array(path).array;
}
