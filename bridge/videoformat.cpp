/*
 * Looks up export format names in one fixed table to give their codec and container, and draws
 * random tags for export file names.
 */
#include "bridge/videoformat.h"

#include <QRandomGenerator64>

namespace {

struct FormatRow
{
    const char *name;
    // Returned exactly as written here, so the case differs by row: "MJPEGRAW" gives "MJPEGRAW"
    // while "MJPEG" gives "mjpeg".
    const char *codec;
    const char *container;
};

// "MPEG4_MAC" has a codec but no container, so an export naming it is refused.
const FormatRow kFormats[] = {
    {"H264RAW", "H264RAW", "mp4"},   {"H265RAW", "H265RAW", "mp4"},
    {"MJPEGRAW", "MJPEGRAW", "avi"}, {"MJPEG", "mjpeg", "mjpeg"},
    {"MPEG4", "mpeg4", "avi"},       {"MPEG4_AVI", "mpeg4", "avi"},
    {"MPEG4_MP4", "mpeg4", "mp4"},   {"MPEG4_MAC", "mpeg4", ""},
    {"H264_AVI", "h264", "avi"},     {"H264_MP4", "h264", "mp4"},
    {"H265_AVI", "h265", "avi"},     {"H265_MP4", "h265", "mp4"},
};

const FormatRow *find_format(const QString &format)
{
    for (const FormatRow &row : kFormats) {
        if (format == QLatin1String(row.name))
            return &row;
    }
    // Both lookups turn this null into an empty QString.
    return nullptr;
}

} // namespace

QString VideoFormat::get_codec(const QString &format)
{
    const FormatRow *row = find_format(format);
    return row ? QString::fromLatin1(row->codec) : QString();
}

QString VideoFormat::get_container(const QString &format)
{
    const FormatRow *row = find_format(format);
    return row ? QString::fromLatin1(row->container) : QString();
}

QString generate_export_hash()
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    tag.reserve(6);
    // 62 counts the letters and digits alone; sizeof(kAlphabet) is 63, and using it would let the
    // terminating zero into a tag.
    for (int i = 0; i < 6; ++i)
        tag.append(QLatin1Char(kAlphabet[QRandomGenerator64::global()->QRandomGenerator::generate() % 62]));
    return tag;
}
