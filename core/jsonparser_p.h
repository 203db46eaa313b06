#pragma once

#include <QJsonArray>
#include <QString>

// Shared by the JSONparser sources only.
namespace jsonparser_detail {

struct EncryptedArray
{
    enum Status { Missing, Read, Unreadable, NotAnArray };
    Status status = Missing;
    QJsonArray array;
};

// Reads an encrypted JSON array file, telling a missing file from one that cannot be used.
// Logs the unreadable case the way get_json_array does.
EncryptedArray read_encrypted_array(const QString &path);

} // namespace jsonparser_detail
