#pragma once
// The road suites' shared pieces: the form and the button as the operator uses them, and what a
// recorder stand-in received, minute by minute and code by code.
#include "tests/transcode/fake_recorder.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/zt_transmitter.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>

namespace road_test {

using namespace fake_recorder;

inline constexpr int kRoadWaitMs = 120000;

inline const QString kCode = QStringLiteral("RoadCode77");

// SHA-256 of the file's content as 32 raw bytes; an empty array means that it could not be opened.
inline QByteArray sha_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Has ffprobe decode the first video stream and print only the number of frames read. -1 means it
// did not finish in time or did not start; output that is not a number gives 0.
inline int ffprobe_frames(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (!probe.waitForFinished(120000))
        return -1;
    return probe.readAllStandardOutput().trimmed().toInt();
}

// Frames in every accepted minute, by the "Timestamp" lines of the inner streams.
inline int uploaded_frames(const Recorder &recorder)
{
    // An upload counts whatever the recorder answered, so a minute that was refused and sent again
    // is counted twice. The line break in the pattern ties a match to the start of a line.
    int frames = 0;
    for (const RecordedRequest &request : recorder.uploads()) {
        QList<FormPart> parts;
        if (!split_form(request.body, ZT_Transmitter::kBoundary, &parts) || parts.isEmpty())
            return -1;
        frames += int(parts.first().value.count("\nTimestamp: "));
    }
    return frames;
}

// Frames the recorder received per minute ("datetime" of each post), over every upload.
inline QMap<QString, int> frames_by_minute(const Recorder &recorder)
{
    // Posts of the same minute add up: two of 750 frames give 1500 under one "datetime". One
    // malformed upload empties the whole result, so a partial count is not mistaken for a full
    // one.
    QMap<QString, int> frames;
    for (const RecordedRequest &request : recorder.uploads()) {
        QList<FormPart> parts;
        if (!split_form(request.body, ZT_Transmitter::kBoundary, &parts) || parts.isEmpty())
            return {};
        frames[QString::fromLatin1(form_fields(parts).value("datetime"))] +=
            int(parts.first().value.count("\nTimestamp: "));
    }
    return frames;
}

// The minutes of every upload, sorted.
inline QStringList uploaded_minutes(const Recorder &recorder)
{
    // A minute posted twice is listed twice, which lets a comparison with the expected list reveal
    // a repeat. Uploads that do not split are left out here, while the frame counts report them.
    QStringList minutes;
    for (const RecordedRequest &request : recorder.uploads()) {
        QList<FormPart> parts;
        if (split_form(request.body, ZT_Transmitter::kBoundary, &parts))
            minutes << QString::fromLatin1(form_fields(parts).value("datetime"));
    }
    minutes.sort();
    return minutes;
}

// The minutes of every upload sent with the transmission code key, sorted.
inline QStringList uploaded_minutes(const Recorder &recorder, const QByteArray &key)
{
    QStringList minutes;
    for (const RecordedRequest &request : recorder.uploads()) {
        QList<FormPart> parts;
        if (split_form(request.body, ZT_Transmitter::kBoundary, &parts) &&
            form_fields(parts).value("key") == key)
            minutes << QString::fromLatin1(form_fields(parts).value("datetime"));
    }
    minutes.sort();
    return minutes;
}

// Frames of the uploads sent with key, or -1 when one is not well formed.
inline int uploaded_frames(const Recorder &recorder, const QByteArray &key)
{
    // The form is checked before its key, so a malformed upload sent with another code also gives
    // -1.
    int frames = 0;
    for (const RecordedRequest &request : recorder.uploads()) {
        QList<FormPart> parts;
        if (!split_form(request.body, ZT_Transmitter::kBoundary, &parts) || parts.isEmpty())
            return -1;
        if (form_fields(parts).value("key") == key)
            frames += int(parts.first().value.count("\nTimestamp: "));
    }
    return frames;
}

// Writes a test pattern at 25 frames a second, so 60 seconds make 1500 frames. An existing file is
// kept as it is, whatever its length: use a different path for each duration.
inline bool make_clip(const QString &path, int seconds)
{
    if (QFile::exists(path))
        return true;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=320x240:rate=25"), QStringLiteral("-t"),
                  QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// Idle means that no source is shown and that neither waiting list holds a name.
inline bool is_idle(const ZT_Transcode_presentation &page)
{
    return page.p_ztfile_presentation_list.isEmpty() && page.p_filename_waiting_list.isEmpty() &&
           page.p_ztvideo_filename_waiting_list.isEmpty();
}

// The server box is made editable first, because a fixed list would ignore an address it does not
// contain.
inline void fill_form(ZT_Transcode_presentation &page, const Recorder &recorder,
                      const QString &code = kCode)
{
    page.ui_comboBox_serveurs->setEditable(true);
    page.ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1"));
    page.txt_port->setText(recorder.port());
    page.txt_transmit_code->setText(code);
}

inline QString pair_folder(const Recorder &recorder)
{
    return transmission_folder() + QStringLiteral("/127.0.0.1_") + recorder.port() +
           QLatin1Char('_') + kCode;
}

// Pairs left in any per-server folder of the recorder (the form keeps 8 characters of the
// code, the log the whole code).
inline QStringList pairs_left(const Recorder &recorder)
{
    // Collects bare file names, without their folder; an empty list means that no pair file is
    // left.
    QStringList left;
    const QDir root(transmission_folder());
    const QStringList folders =
        root.entryList({QStringLiteral("127.0.0.1_") + recorder.port() + QStringLiteral("_*")},
                       QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders)
        left +=
            QDir(root.filePath(folder))
                .entryList({QStringLiteral("*.ztvideo"), QStringLiteral("*.ztseek")}, QDir::Files);
    return left;
}

// The operator's press on the button with source dated 2026-12-26 09:00:00.
inline bool send_source(ZT_Transcode_presentation &page, const Recorder &recorder,
                        const QString &source, const QString &code = kCode)
{
    // True says only that the button was pressed; the transfer goes on afterwards. The page must
    // be empty beforehand, since a second source in the list makes this return false.
    fill_form(page, recorder, code);
    page.insert_into_transmit_list(source);
    if (page.p_ztfile_presentation_list.size() != 1)
        return false;
    QDateTimeEdit *edit = page.p_ztfile_presentation_list.first()->get_datetime_edit();
    if (!edit)
        return false;
    edit->setDateTime(QDateTime(QDate(2026, 12, 26), QTime(9, 0, 0)));
    page.pushButton_videoTranscode->click();
    return true;
}

} // namespace road_test
