/*
 * Builds a dialog that asks what to take from a folder's contents. When recordings and day folders
 * are both given, each existing folder gets a ZTDialog_date row; otherwise there is at most one
 * box for videos and one for pictures. A row's cameras come from the file names, its start time
 * from the first matching name and its end from the index beside the last matching video. Choosing
 * another camera runs the same period computation again on the dialog's own list of recordings,
 * which is taken to be in time order.
 */
#include "transcode/ztfile_dialog.h"

#include "core/debug_log.h"
#include "transcode/seek_timestamp.h"
#include "transcode/ztdialog_date.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

constexpr int kDialogSize = 200;
// Upper limit of one read; a longer line arrives in pieces, each parsed as a line of its own.
constexpr qint64 kSeekLineBytes = 512;

// Fields count from 0 and a missing one gives an empty string: in "cam_20240131_101500.ztvideo"
// field 0 is "cam" and field 2 is "101500.ztvideo".
QString name_field(const QString &name, int field)
{
    return name.section(QLatin1Char('_'), field, field);
}

// A recording of this camera on this day (the day matched anywhere in its path).
bool belongs(const QFileInfo &file, const QString &camera, const QString &day_name)
{
    // An empty day name switches the day filter off.
    if (!day_name.isEmpty() && !file.absoluteFilePath().contains(day_name))
        return false;
    const QString name = file.fileName();
    // The camera must match the whole first field, so "cam1" does not pick up files of "cam10".
    return name.contains(QLatin1String(".ztvideo")) && name_field(name, 0) == camera;
}

} // namespace

// There is no parent widget, so the creator owns the dialog. The recordings are kept as a member
// because the camera slot needs them after construction.
ZTFile_dialog::ZTFile_dialog(const QList<QFileInfo> &videos, const QList<QFileInfo> &pictures,
                             const QList<QFileInfo> &recordings,
                             const QList<QFileInfo> &day_folders)
    : QDialog(nullptr), fileinfo_list_from_zt_dir(recordings)
{
    resize(kDialogSize, kDialogSize);
    // Only the width is capped; the height can still grow with the number of rows.
    setMaximumWidth(kDialogSize);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Plusieurs fichiers présent dans le dossier."), this));
    layout->addWidget(new QLabel(tr("Souhaitez-vous les placer dans la file ?"), this));

    if (!recordings.isEmpty() && !day_folders.isEmpty()) {
        for (const QFileInfo &folder : day_folders) {
            debug_log(QStringLiteral("[INFO] ZTFile dialog :: contruct :: ztdir          ") +
                      folder.absoluteFilePath());
            debug_log(QStringLiteral(
                          "[INFO] ZTFile dialog :: contruct :: fileinfo_list_from_zt_dir size ") +
                      QString::number(recordings.size()));
            // A vanished folder gets no row, so m_dialog_date_list can be shorter than day_folders
            // and the two must not be matched by index.
            if (!folder.exists())
                continue;
            auto *entry = new ZTDialog_date(this);
            const QString name = folder.fileName();
            // This text is also data: the camera slot reads it back as the day filter, so it must
            // stay the bare folder name.
            entry->m_day_checkbox->setText(name);
            get_cameras_information_from_ztfiles(recordings, entry->m_camera_combobox, name);
            layout->addWidget(entry);
            m_dialog_date_list.append(entry);
            // Connected after the list is filled, because adding the first camera already changes
            // the current text. The period is then computed once, just below, instead of through
            // the slot as well.
            connect(entry, &ZTDialog_date::camera_text_changed, this,
                    &ZTFile_dialog::combobox_camera_text_changed);
            entry->m_period_date =
                set_duration_from_ztfiles(recordings, entry->m_camera_combobox->currentText(),
                                          entry->m_first_time_edit, entry->m_last_time_edit, name);
        }
    } else {
        // In this branch a box exists only for a non-empty list, and in the day branch neither
        // does, so both pointers must be tested before use.
        if (!videos.isEmpty()) {
            m_videos_checkbox =
                new QCheckBox(QString::number(videos.size()) + QStringLiteral(" vidéos"), this);
            m_videos_checkbox->setChecked(true);
            layout->addWidget(m_videos_checkbox);
        }
        if (!pictures.isEmpty()) {
            m_images_checkbox =
                new QCheckBox(QString::number(pictures.size()) + QStringLiteral(" images"), this);
            m_images_checkbox->setChecked(true);
            layout->addWidget(m_images_checkbox);
        }
    }

    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons->button(QDialogButtonBox::No), &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ZTFile_dialog::combobox_camera_text_changed(const QString &text)
{
    // The sender tells which row changed; a direct call has no sender and does nothing.
    auto *entry = qobject_cast<ZTDialog_date *>(sender());
    if (!entry)
        return;
    debug_log(QStringLiteral("[INFO] ZTFile dialog :: combobox_camera_text_changed ") + text);
    entry->m_period_date = set_duration_from_ztfiles(
        fileinfo_list_from_zt_dir, entry->m_camera_combobox->currentText(),
        entry->m_first_time_edit, entry->m_last_time_edit, entry->m_day_checkbox->text());
}

// Lists each camera once, in the order the files first show it, and replaces whatever the combo
// box held.
void ZTFile_dialog::get_cameras_information_from_ztfiles(const QList<QFileInfo> &files,
                                                         QComboBox *combo, const QString &day_name)
{
    debug_log("[INFO] ZTFile dialog ::get_cameras_information_from_ztfiles");
    QStringList cameras;
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        debug_log(QStringLiteral(
                      "[INFO] ZTFile dialog ::get_cameras_information_from_ztfiles :: filename ") +
                  path);
        if (!day_name.isEmpty() && !path.contains(day_name))
            continue;
        const QString name = file.fileName();
        // Without an underscore, field 0 would be the whole file name and would show up as a
        // camera.
        if (!name.contains(QLatin1Char('_')))
            continue;
        const QString camera = name_field(name, 0);
        if (!cameras.contains(camera))
            cameras.append(camera);
    }
    if (combo->count() > 0)
        combo->clear();
    combo->addItems(cameras);
}

// Scans forward for the start and backward for the end, so it relies on files running from oldest
// to newest. The start needs only a file name, while the end and the returned date need a readable
// index. With no match the fields stay as they are and the date is empty.
QString ZTFile_dialog::set_duration_from_ztfiles(const QList<QFileInfo> &files,
                                                 const QString &camera, QTimeEdit *first_edit,
                                                 QTimeEdit *last_edit, const QString &day_name)
{
    debug_log(
        QStringLiteral(
            "[INFO] ZTFile dialog ::set_duration_from_ztfiles : fileinfos_list size         ") +
        QString::number(files.size()));
    QString first;
    for (const QFileInfo &file : files) {
        debug_log(
            QStringLiteral(
                "[INFO] ZTFile dialog ::set_duration_from_ztfiles : check filename          ") +
            file.fileName());
        if (belongs(file, camera, day_name)) {
            // Cutting at the dot drops the extension: "101500.ztvideo" becomes "101500".
            first = name_field(file.fileName(), 2).section(QLatin1Char('.'), 0, 0);
            break;
        }
    }

    QString last;
    QString date;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QFileInfo &file = files.at(i);
        if (!belongs(file, camera, day_name))
            continue;
        QString seek_path = file.absoluteFilePath();
        // The index path is the video path with each "ztvideo" replaced, in folder names as well
        // as in the extension.
        seek_path.replace(QLatin1String("ztvideo"), QLatin1String("ztseek"));
        const QDateTime stamp = QDateTime::fromString(
            get_seek_last_frame(seek_path).get_timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"));
        // A last stamp of "20240131101559250" gives "101559" and "20240131". An index without a
        // usable entry leaves both empty, and the loop falls back to the recording before it.
        last = stamp.isValid() ? stamp.toString(QStringLiteral("HHmmss")) : QString();
        date = stamp.isValid() ? stamp.toString(QStringLiteral("yyyyMMdd")) : QString();
        if (!last.isEmpty())
            break;
    }
    debug_log(QStringLiteral(
                  "[INFO] ZTFile dialog ::set_duration_from_ztfiles : first timestamp         ") +
              first);
    debug_log(QStringLiteral(
                  "[INFO] ZTFile dialog ::set_duration_from_ztfiles : last timestamp          ") +
              last);
    const QTime first_time = QTime::fromString(first, QStringLiteral("HHmmss"));
    // An empty or malformed time is not valid, so the field keeps the value it already shows.
    if (first_time.isValid())
        first_edit->setTime(first_time);
    const QTime last_time = QTime::fromString(last, QStringLiteral("HHmmss"));
    if (last_time.isValid())
        last_edit->setTime(last_time);
    return date;
}

// Reads the index from the start, since a frame's offset is the sum of the lengths before it, and
// overwrites the result at each valid entry so that the last one remains. A failed open is marked
// by length and offset -1.
ZTFrame ZTFile_dialog::get_seek_last_frame(const QString &seek_path)
{
    ZTFrame result;
    QFile file(seek_path);
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral(
                      "[ERROR] ZTFile dialog :: get_seek_last_frame :: Error Opening Seek File ") +
                  seek_path);
        result.set_length(-1);
        result.set_offset(-1);
        return result;
    }
    debug_log(QStringLiteral("[INFO] ZTFile dialog :: get_seek_last_frame:: Read Seek file :") +
              seek_path);
    qint64 offset = 0;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine(kSeekLineBytes);
        // A failed read returns nothing without reaching the end of the file; leaving here avoids
        // an endless loop.
        if (raw.isEmpty())
            break;
        QString line = QString::fromLatin1(raw);
        // The last line may lack its newline, so it is removed only when present.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char(':'));
        // The length is the sixth field; blank or cut lines have fewer and are skipped, while
        // extra fields are ignored.
        if (fields.size() < 6)
            continue;
        const int length = fields.at(5).toInt();
        const QString &stamp = fields.at(0);
        // A rejected entry leaves both the running offset and the result untouched.
        if (length == -1 || stamp.isEmpty() || fields.at(1).isEmpty() || fields.at(2).isEmpty() ||
            fields.at(3).isEmpty() || fields.at(4).isEmpty() || !is_seek_timestamp(stamp))
            continue;
        ZTFrame frame;
        frame.set_timestamp(stamp);
        frame.set_stream_id(fields.at(1));
        frame.set_content_type(fields.at(2));
        frame.set_frame_size(fields.at(3));
        frame.set_keyframe(fields.at(4));
        frame.set_length(length);
        // Each frame lies after the valid ones before it.
        frame.set_offset(int(offset));
        // Added only after the frame has taken its own start: lengths 1000, 500 and 700 give
        // offsets 0, 1000 and 1500.
        offset += length;
        result = frame;
    }
    return result;
}
