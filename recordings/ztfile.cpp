/*
 * Reads and writes the encrypted JSON files that name cameras, reads the ones that hold a tag, and
 * reads an older scrambled text format. Encrypted files are decrypted to text and then parsed to a
 * JSON object; empty text hands back the caller's map unchanged, or null for a tag. Camera maps
 * come in by value and go back extended, and an id already present keeps its name, so the order in
 * which files are read decides which name wins.
 */
#include "recordings/ztfile.h"

#include "core/buildsettings.h"
#include "core/debug_log.h"
#include "core/encrypt.h"
#include "recordings/zttag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <string>

namespace {

// Target of the legacy substitution: the character at position n of a scrambled alphabet stands
// for the one at position n here. This is the Base64 order without its two signs.
const QString kOrderedAlphabet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

// The path is converted to the local 8-bit encoding, while the content is taken as UTF-8. Passing
// the size keeps text that follows an embedded zero byte.
QString decrypt_text(const QString &path)
{
    Encrypt encrypt;
    const std::string plain = encrypt.decrypt_file(path.toLocal8Bit().constData());
    return QString::fromUtf8(plain.data(), qsizetype(plain.size()));
}

// Invalid JSON or a top-level array gives an empty object, so lookups in it yield their defaults.
QJsonObject top_object(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Equal length plus each of the 62 characters found exactly once leaves no room for others, which
// proves a permutation.
bool is_alphabet(const QString &alphabet)
{
    if (alphabet.size() != kOrderedAlphabet.size())
        return false;
    for (const QChar c : kOrderedAlphabet) {
        if (alphabet.count(c) != 1)
            return false;
    }
    return true;
}

} // namespace

// Accepts two layouts: a "cameras" array, or one camera at the top level when that array is
// missing or empty. Entries with id -1 or without a name are dropped, while a missing cam_id
// counts as id 0.
QHash<int, QString> ZTFile::check_and_parse_nfo_file(const QString &file, QHash<int, QString> map)
{
    const QFileInfo info(file);
    const QString name = info.fileName();
    QString ownId;
    // "12_front.ztnfo" gives "12"; names containing "index" get no id of their own.
    if (name.contains(QLatin1Char('_')) && !name.contains(QLatin1String("index")))
        ownId = name.left(name.indexOf(QLatin1Char('_')));
    const QString text = decrypt_text(info.absoluteFilePath());
    if (text.isEmpty())
        return map;
    const QJsonObject object = top_object(text);
    const QJsonArray cameras = object.value(QStringLiteral("cameras")).toArray();
    if (cameras.isEmpty()) {
        QString camName = object.value(QStringLiteral("cam_name")).toString();
        int id = object.value(QStringLiteral("cam_id")).toInt(0);
        if (id != -1 && !camName.isEmpty()) {
            // The file name outranks the content: "12_front.ztnfo" holding cam_id 7 is entered as
            // 12 with the name "CAMERA 12", since the stored name came with id 7.
            if (!ownId.isEmpty() && ownId.toInt() != id) {
                debug_log("[WARN] ZTFile :: check and parse nfo file :: different camid in nfo. "
                          "Set NFO filename camid");
                id = ownId.toInt();
                camName = QStringLiteral("CAMERA ") + ownId;
            }
            if (!map.contains(id))
                map.insert(id, camName);
        }
        return map;
    }
    for (const QJsonValue &entry : cameras) {
        const QJsonObject camera = entry.toObject();
        const int id = camera.value(QStringLiteral("cam_id")).toInt(0);
        const QString camName = camera.value(QStringLiteral("cam_name")).toString();
        if (id != -1 && !camName.isEmpty() && !map.contains(id))
            map.insert(id, camName);
    }
    return map;
}

// Undoes three steps in a fixed order: substitution, reversal, Base64. With the ordered alphabet
// itself, "=QWa" maps to itself, reverses to "aWQ=" and decodes to "id".
QString ZTFile::descramble_legacy_payload(const QString &payload, const QString &alphabet)
{
    if (!is_alphabet(alphabet))
        return QString();
    QString mapped = payload;
    for (QChar &c : mapped) {
        const qsizetype at = alphabet.indexOf(c);
        if (at >= 0)
            c = kOrderedAlphabet.at(at);
    }
    std::reverse(mapped.begin(), mapped.end());
    return QString::fromUtf8(QByteArray::fromBase64(mapped.toLatin1()));
}

// The payload is the second underscore-separated field of a line. One that descrambles to
// "id=3|name=Gate" adds 3 with "Gate"; lines lacking either part are skipped.
QHash<int, QString> ZTFile::parse_legacy_nfo_file(const QString &file, QHash<int, QString> map)
{
    QFile input(file);
    if (!input.exists() || !input.open(QIODevice::ReadOnly | QIODevice::Text))
        return map;
    const QString alphabet = buildsettings::legacy_camera_alphabet();
    // Checked before any line is read, so an unusable alphabet is logged once instead of turning
    // each payload into empty text.
    if (!is_alphabet(alphabet)) {
        debug_log(QStringLiteral("[WARN] ZTFile :: parse legacy nfo file :: no legacy alphabet "
                                 "in this build, file not read :: ") +
                  file);
        return map;
    }
    QTextStream stream(&input);
    QStringList lines;
    while (!stream.atEnd())
        lines.append(stream.readLine());
    input.close();
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char('_'));
        const QString payload = parts.size() > 1 ? parts[1] : QString();
        QString idText;
        QString camName;
        for (const QString &part : descramble_legacy_payload(payload, alphabet).split('|')) {
            if (part.contains(QLatin1String("id=")))
                idText = QString(part).remove(QStringLiteral("id="));
            if (part.contains(QLatin1String("name=")))
                camName = QString(part).remove(QStringLiteral("name="));
        }
        if (idText.isEmpty() || camName.isEmpty())
            continue;
        const int id = idText.toInt();
        if (!map.contains(id))
            map.insert(id, camName);
    }
    return map;
}

// Files are visited by name, ignoring case, so when two of them name the same camera the earlier
// one wins.
QHash<int, QString> ZTFile::hash_cameras_list(const QString &folder, QHash<int, QString> map)
{
    if (folder.isEmpty()) {
        debug_log("[ERROR] ZTFile :: hash cameras list :: root directory is empty");
        return map;
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.ztnfo")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    const auto read = [&map](const QFileInfo &entry) {
        debug_log(QStringLiteral("[INFO] ZTFile :: hash cameras list :: ztnfo filename :: ") +
                  entry.filePath());
        map = check_and_parse_nfo_file(entry.filePath(), map);
    };
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().contains(QLatin1String("index")))
            read(entry);
    }
    // The per-camera files are a fallback: they are read only while the map is still empty, so
    // names passed in by the caller also prevent this pass.
    if (map.isEmpty()) {
        for (const QFileInfo &entry : entries)
            read(entry);
    }
    return map;
}

// An empty map skips the comparison and is written at once, because an unreadable target also
// parses to an empty map and would look unchanged.
void ZTFile::create_ztnfo_index_file(const QString &target, const QHash<int, QString> &map)
{
    // The same cameras again: the file is left as it is, so the day folder's time does not move
    // and the next index build still finds the day unchanged.
    if (!map.isEmpty() && QFileInfo(target).isFile() &&
        check_and_parse_nfo_file(target, {}) == map) {
        debug_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: unchanged :: ") +
                  target);
        return;
    }
    QJsonArray cameras;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        debug_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: camera  ") +
                  QString::number(it.key()) + QStringLiteral(" - ") + it.value());
        QJsonObject camera;
        camera.insert(QStringLiteral("cam_id"), it.key());
        camera.insert(QStringLiteral("cam_name"), it.value());
        cameras.append(camera);
    }
    QJsonObject root;
    root.insert(QStringLiteral("cameras"), cameras);
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    debug_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: path    ") + target);
    debug_log(QStringLiteral("[INFO] ZTFile :: create ztnfo index file :: value  ") +
              QString::fromUtf8(json));
    Encrypt encrypt;
    encrypt.encrypt_to_file(json.toStdString(), target.toLocal8Bit().constData());
}

// Text that is not a JSON object still yields a tag, with empty texts and camera id "-1"; null
// comes only from empty text or a filled "tags" array.
ZTTag *ZTFile::read_tag_file(const QString &file)
{
    const QString text = decrypt_text(file);
    if (text.isEmpty())
        return nullptr;
    const QJsonObject object = top_object(text);
    if (!object.value(QStringLiteral("tags")).toArray().isEmpty())
        return nullptr;
    auto *tag = new ZTTag;
    const auto text_of = [&object](const char *key) {
        return object.value(QLatin1String(key)).toString();
    };
    tag->set_tag_id(text_of("tag_id"));
    tag->set_tag_datetime(text_of("tag_datetime"));
    // The id is a number in the file but text in the tag; a missing or non-numeric value becomes
    // "-1".
    tag->set_tag_cam_id(QString::number(object.value(QStringLiteral("tag_cam_id")).toInt(-1)));
    tag->set_tag_user_id(text_of("tag_user_id"));
    tag->set_tag_name(text_of("tag_name"));
    tag->set_tag_created_at(text_of("tag_created_at"));
    tag->set_tag_description(text_of("tag_description"));
    tag->set_file_encoded_at(text_of("file_encoded_at"));
    return tag;
}

QString ZTFile::read_tag_file_text(const QString &file)
{
    const QString text = decrypt_text(file);
    // Empty decrypted text may be non-null, so it is replaced to let callers rely on isNull().
    return text.isEmpty() ? QString() : text;
}
