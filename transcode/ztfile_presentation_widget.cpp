/*
 * Builds one row of a list in one of two forms, a file with an editable date-time or a camera with
 * a fixed period. A file's starting date comes from the first usable entry of its seek index or
 * from digits in its name, and its last-modified time stands in when neither gives a valid stamp.
 * Both constructors create the name label and a middle widget, then call finish_row, which adds
 * the delete button and the layout. Deletion is only signalled: after a confirmation the row emits
 * its absolute path and touches nothing on disk.
 */
#include "transcode/ztfile_presentation_widget.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "transcode/seek_timestamp.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// Each margin is the middle widget's fixed width plus 100 for the rest of the row: 150 + 100 here,
// 220 + 100 for a period. A change to a middle width needs the same change to its margin.
constexpr int kNameMarginFile = 250;
constexpr int kNameMarginPeriod = 320;
constexpr int kDateTimeWidth = 150;
constexpr int kPeriodWidth = 220;
constexpr qint64 kSeekLineBytes = 512;

const char kDateTimeStyle[] =
    "QDateTimeEdit {   width: 150px;   height: 25px;   padding: .25rem .5rem;   line-height: "
    "1.5px;   color: #fff;   background-color: rgba(255,255,255,0.05);   background-clip: "
    "padding-box;   border: 1px solid rgba(255,255,255,0.5);   border-radius: "
    ".25rem;}QDateTimeEdit::up-button {    image: url(:/imgs/arrow_up_white.png);}"
    "QDateTimeEdit::down-button {    image: url(:/imgs/arrow_down_white.png);}";

const char kDeleteStyle[] =
    "QPushButton {   border: 0px solid #8f8f91;   border-radius: 6px;   margin-top: 8px;   "
    "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,                               "
    "    stop: 0 #f6f7fa, stop: 1 #dadbde);   min-width: 10px;   max-width: 10px;}";

// Seventeen digits, down to the millisecond. A stamp in whole seconds has to be padded with "000"
// before it is parsed with this format.
const QString kStampFormat = QStringLiteral("yyyyMMddHHmmsszzz");

} // namespace

// This form leaves the period label null and the camera and timestamp texts empty, so users of
// those getters must know which form of row they hold.
ZTFile_presentation_widget::ZTFile_presentation_widget(const QFileInfo &file, int width)
    : m_fileinfo(file)
{
    debug_log(QStringLiteral("[INFO] ZTFile Presentation :: width()  ") + QString::number(width));
    debug_log(QStringLiteral("[INFO] ZTFile Presentation :: filename_width  ") +
              QString::number(width - kNameMarginFile));
    m_name_label = new QLabel(file.fileName(), this);
    // A list narrower than the margin (a page not laid out yet) gives no negative size.
    m_name_label->setMinimumWidth(qMax(0, width - kNameMarginFile));
    m_name_label->setMaximumWidth(qMax(0, width - kNameMarginFile));

    m_datetime_edit = new QDateTimeEdit(this);
    m_datetime_edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    m_datetime_edit->setMinimumWidth(kDateTimeWidth);
    m_datetime_edit->setMaximumWidth(kDateTimeWidth);
    m_datetime_edit->setStyleSheet(QString::fromLatin1(kDateTimeStyle));

    QString text;
    // The order matters: a .ztvideo file is dated from its index alone, even when its name has
    // underscores and digits.
    if (file.fileName().contains(QLatin1String(".ztvideo"))) {
        debug_log(QStringLiteral("[INFO] ZTFile Presentation :: ztvideo filename  ") +
                  file.filePath());
        QString seek_path = file.filePath();
        seek_path.replace(QLatin1String("ztvideo"), QLatin1String("ztseek"));
        const ZTFrame frame = get_seek_first_frame(seek_path);
        // An offset of -1 means no usable entry was found. The text then stays empty and the
        // last-modified time is used below.
        if (frame.get_offset() != -1)
            text = frame.get_timestamp();
    } else if (file.fileName().contains(QLatin1Char('_'))) {
        text = datetime_text_from_name();
    }

    if (text.isEmpty()) {
        m_datetime_edit->setDateTime(file.lastModified());
    } else {
        const QDateTime stamp = QDateTime::fromString(text, kStampFormat);
        if (stamp.isValid()) {
            debug_log(
                QStringLiteral("[INFO] ZTFile Presentation :: check datetime :: set new datetime "
                               "for JPEG ") +
                text);
            m_datetime_edit->setDateTime(stamp);
        } else {
            debug_log(QStringLiteral("[ERROR] ZTFile Presentation :: check datetime :: ") + text +
                      QStringLiteral(" not valid"));
            // A name that does not read is dated as an undated one, never by the field's default.
            m_datetime_edit->setDateTime(file.lastModified());
        }
    }
    finish_row(m_datetime_edit);
}

// This form leaves m_datetime_edit null. The two stamps are kept as the strings received, and the
// parsed dates serve only the label.
ZTFile_presentation_widget::ZTFile_presentation_widget(const QFileInfo &folder,
                                                       const QString &camera_id,
                                                       const QString &first, const QString &last,
                                                       int width)
    : m_fileinfo(folder), m_first_timestamp(first), m_last_timestamp(last), m_camera_id(camera_id)
{
    m_name_label = new QLabel(QStringLiteral("Camera ") + camera_id, this);
    m_name_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_name_label->setMinimumWidth(qMax(0, width - kNameMarginPeriod));
    m_name_label->setMaximumWidth(qMax(0, width - kNameMarginPeriod));
    debug_log(QStringLiteral("[INFO] ZTFile Presentation :: m_first_timestamp : ") + first);

    const QString format = QStringLiteral("yyyyMMddHHmmss");
    // Stamps 20240503101530 and 20240503114500 show as "[ 2024-05-03 / 10:15:30-11:45:00 ]". The
    // day is taken from the start only, and a stamp that does not parse leaves its part blank.
    const QDateTime start = QDateTime::fromString(first, format);
    const QDateTime end = QDateTime::fromString(last, format);
    m_period_label = new QLabel(
        QStringLiteral("[ ") + start.toString(QStringLiteral("yyyy-MM-dd")) +
            QStringLiteral(" / ") + start.toString(QStringLiteral("HH:mm:ss")) +
            QStringLiteral("-") + end.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" ]"),
        this);
    m_period_label->setMinimumWidth(kPeriodWidth);
    m_period_label->setMaximumWidth(kPeriodWidth);
    finish_row(m_period_label);
}

// Returns a candidate for kStampFormat, or an empty string when the name has no suitable parts.
// The split date and time are joined unchecked, so the caller must validate the result.
QString ZTFile_presentation_widget::datetime_text_from_name() const
{
    // Without its own extension, whatever it is: "VID_20240503_101530.mp4" reads as a picture does.
    QString name = m_fileinfo.fileName();
    // A dot in first position is not taken as the start of an extension, which would leave an
    // empty name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    const QStringList parts = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    QString text;
    for (const QString &part : parts) {
        debug_log(QStringLiteral("[INFO] ZTFile Presentation :: check datetime in value ") + part);
        // Handles date and time in a single part: "cam_20240503101530.jpg" gives
        // 20240503101530000. If several parts qualify, the last one wins.
        if (QDateTime::fromString(part, QStringLiteral("yyyyMMddHHmmss")).isValid())
            text = part + QStringLiteral("000");
    }
    // Handles date and time in separate parts. Three are needed because the first is taken as a
    // prefix, so "20240503_101530.jpg" yields nothing here.
    if (text.isEmpty() && parts.size() >= 3) {
        // With exactly four parts the prefix takes two of them, so date and time are the third and
        // fourth; otherwise they are the second and third.
        const QString date = parts.size() == 4 ? parts.at(2) : parts.at(1);
        QString time = parts.size() == 4 ? parts.at(3) : parts.at(2);
        // Six digits are whole seconds, so 101530 becomes 101530000. Seven characters or more are
        // taken to include the milliseconds already.
        if (time.size() < 7)
            time += QStringLiteral("000");
        text = date + time;
        debug_log(QStringLiteral("[INFO] ZTFile Presentation :: check datetime ") + text);
    }
    return text;
}

// Needs m_name_label to be set already, and must run once per row since it installs the layout.
void ZTFile_presentation_widget::finish_row(QWidget *middle)
{
    m_delete_button = new QPushButton(this);
    m_delete_button->setIcon(QIcon(QStringLiteral(":/imgs/close-black-solid.png")));
    m_delete_button->setStyleSheet(QString::fromLatin1(kDeleteStyle));
    connect(m_delete_button, &QPushButton::clicked, this,
            &ZTFile_presentation_widget::delete_current);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_name_label, 0, 0);
    grid->addWidget(middle, 0, 1);
    grid->addWidget(m_delete_button, 0, 2);
    grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setWindowFilePath(m_fileinfo.absoluteFilePath());
}

// Scans the index line by line and returns the first entry that passes every check, skipping the
// others.
ZTFrame ZTFile_presentation_widget::get_seek_first_frame(const QString &seek_path)
{
    debug_log(QStringLiteral("[INFO] ZTFile Presentation :: Open Seek File ") + seek_path);
    ZTFrame empty;
    empty.set_length(-1);
    empty.set_offset(-1);
    QFile file(seek_path);
    if (!file.open(QIODevice::ReadOnly)) {
        debug_log(QStringLiteral("[ERROR] ZTFile Presentation :: Error Opening Seek File ") +
                  seek_path);
        return empty;
    }
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine(kSeekLineBytes);
        // An empty read before the end of the file means a read error; stopping here keeps the
        // loop from running forever.
        if (raw.isEmpty())
            break;
        QString line = QString::fromLatin1(raw);
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char(':'));
        // Fields 0 to 5 are read below, so a shorter line must be dropped first.
        if (fields.size() < 6)
            continue;
        const int length = fields.at(5).toInt();
        const QString &stamp = fields.at(0);
        if (length == -1 || stamp.isEmpty() || !is_seek_timestamp(stamp))
            continue;
        bool complete = true;
        // Fields 0 and 5 were checked above; these are the four in between.
        for (int i = 1; i <= 4; ++i)
            complete = complete && !fields.at(i).isEmpty();
        if (!complete)
            continue;
        ZTFrame frame;
        frame.set_timestamp(stamp);
        frame.set_stream_id(fields.at(1));
        frame.set_content_type(fields.at(2));
        frame.set_frame_size(fields.at(3));
        frame.set_keyframe(fields.at(4));
        frame.set_length(length);
        // Zero marks the entry as found for callers that test for -1; it is not the line's
        // position in the index.
        frame.set_offset(0);
        debug_log(QStringLiteral("[INFO] ZTFile Presentation :: return frame timestamp ") + stamp);
        return frame;
    }
    return empty;
}

void ZTFile_presentation_widget::delete_current()
{
    debug_log("[INFO] ZTFile Presentation :: clicked delete_current");
    // The box has no parent, so it outlives the row if the row is destroyed meanwhile, and its
    // buttons can still be compared afterwards.
    QMessageBox box(QMessageBox::Warning, tr("Attention"), tr("Confirmer la suppression ?"));
    QPushButton *yes = box.addButton(tr("Oui"), QMessageBox::ActionRole);
    box.addButton(tr("Non"), QMessageBox::ActionRole);
    // The row may go while the operator answers: the answer is for a row still there.
    QPointer<ZTFile_presentation_widget> self(this);
    dialog_answers::answer_now(&box);
    // A box closed without an answer keeps the row, as "Non" does.
    if (self && box.clickedButton() == yes)
        emit delete_ztfile_presentation(m_fileinfo.absoluteFilePath());
}
