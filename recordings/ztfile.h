#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class ZTTag;

// The camera files (".ztnfo", the day's "index.ztnfo", legacy text files) and tag files
// (".zttag") beside the recordings. Static operations only; never instantiated. Camera name maps
// keep the first name found for an id.
class ZTFile : public QObject
{
    Q_OBJECT

public:
    ZTFile() = delete;

    static QHash<int, QString> check_and_parse_nfo_file(const QString &file,
                                                        QHash<int, QString> map);
    static QHash<int, QString> parse_legacy_nfo_file(const QString &file, QHash<int, QString> map);
    static QHash<int, QString> hash_cameras_list(const QString &folder, QHash<int, QString> map);
    static void create_ztnfo_index_file(const QString &target, const QHash<int, QString> &map);
    // A new tag owned by the caller, or null.
    static ZTTag *read_tag_file(const QString &file);
    // The decrypted text, or a null text.
    static QString read_tag_file_text(const QString &file);

    // The legacy payload descrambled with the given alphabet (a permutation of the 62 letters
    // and digits); characters outside them pass unchanged. Empty when the alphabet is unusable.
    static QString descramble_legacy_payload(const QString &payload, const QString &alphabet);
};
