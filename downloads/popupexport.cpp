/*
 * Lets an operator export one camera's stretch of a day, encoded to a video file or copied raw.
 * The constructor parses the time stamp, reads the remembered folder and builds the form, whose
 * changes rebuild the output name and gate the export button. An export runs from doExport into
 * launchExport, which settles the camera, fills m_camera_files, finds the first and last file
 * through fileForTime and sets up a worker. An encoder leaves with its download row, while a raw
 * copy reports back through this dialog, which has to outlive the copy to relay its signals.
 */
#include "downloads/popupexport.h"

#include "core/dialog_answers.h"

#include "core/debug_log.h"
#include "downloads/encodeitem_presentation.h"
#include "downloads/exportcodec.h"
#include "downloads/ff_export.h"
#include "downloads/rawexport.h"
#include "platform/color_scheme.h"
#include "recordings/ztfile.h"
#include "shell/mainwindow.h"
#include "shell/shell_services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("ZAVevari Popup Export :: ");
const QString kIcons = QStringLiteral(":/qml/Zavevari/resources/icons/");
constexpr int kMinWidth = 420;
constexpr int kMaxWidth = 2280;
constexpr int kWidthMargin = 240;

void info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] ") + kPrefix + text);
}

void error_log(const QString &text)
{
    debug_log(QStringLiteral("[ERROR] ") + kPrefix + text);
}

// Builds the sheet for one theme. The light theme leaves the extra text colour and the icon suffix
// empty, so the same template yields arrow_up.svg in light and arrow_up_white.svg in dark.
QString style_sheet(bool light)
{
    const QString background = light ? QStringLiteral("#f7f7f7") : QStringLiteral("#2b2b2b");
    const QString text = light ? QString() : QStringLiteral(" color: white;");
    const QString label = light ? QStringLiteral("#333") : QStringLiteral("white");
    const QString field =
        light ? QStringLiteral("color: black; background: #fff; border: 1px solid #ccc;")
              : QStringLiteral("color: white; background: #3a3a3a; border: 1px solid #555;");
    const QString white = light ? QString() : QStringLiteral("_white");
    const QString popup = light ? QStringLiteral("color: black; background: #ffffff;")
                                : QStringLiteral("color: white; background: #2b2b2b;");
    // The seven values go in through one arg call, in the order %1 to %7. Markers %2, %5 and %6
    // occur several times and each occurrence is filled, so a new value belongs at the end of the
    // list.
    return QStringLiteral(
               "* { font-family: \"Segoe UI\", \"Helvetica Neue\", sans-serif; font-size: 11pt; }\n"
               "QWidget { background: %1;%2 }\n"
               "QLabel { color: %3; }\n"
               "QLineEdit, QComboBox, QTimeEdit { %4 border-radius: 4px; padding: 4px 6px; }\n"
               "QLineEdit:focus, QComboBox:focus, QTimeEdit:focus { border: 1px solid #5e9ed6; }\n"
               "QTimeEdit::up-button { subcontrol-position: top right; width: 20px; padding: 2px; "
               "}\n"
               "QTimeEdit::down-button { subcontrol-position: bottom right; width: 20px; padding: "
               "2px; }\n"
               "QTimeEdit::up-arrow { image: url(%5arrow_up%6.svg); width: 12px; height: 12px; }\n"
               "QTimeEdit::down-arrow { image: url(%5arrow_down%6.svg); width: 12px; height: 12px; "
               "}\n"
               "QCheckBox { spacing: 6px;%2 }\n"
               "QCheckBox::indicator { width: 18px; height: 18px; }\n"
               "QCheckBox::indicator:unchecked { image: url(%5checkbox_unchecked%6.svg); }\n"
               "QCheckBox::indicator:checked { image: url(%5checkbox_checked%6.svg); }\n"
               "QComboBox QAbstractItemView { %7 selection-color: white; "
               "selection-background-color: #5e9ed6; }\n"
               "QPushButton { background: #5e9ed6; color: white; border: none; padding: 6px 14px; "
               "border-radius: 4px; }\n"
               "QPushButton:hover { background: #4b8cc7; }\n"
               "QPushButton:pressed { background: #417bb2; }\n"
               "QToolButton { border: none; background: transparent; }\n")
        .arg(background, text, label, field, kIcons, white, popup);
}

// Turns "HHmmss" into a number that sorts like the time: "093015" becomes 93015, which is below
// 101500. Text that is no number gives 0.
int hhmmss_number(const QString &text)
{
    return text.toInt();
}

} // namespace

// Returns a reference to one function-local static, so the test setter and launchExport work on
// the same sink. While nothing is set it tests false and the main window is used.
PopupExport::RowSink &PopupExport::row_sink()
{
    static RowSink sink;
    return sink;
}

// Outside any namespace, as the resource macro wants.
static void init_export_icons()
{
    Q_INIT_RESOURCE(exporticons);
}

PopupExport::PopupExport(QList<QFileInfo> files, int cameraId, QString videoStream,
                         QStringList unused, QString recordingFolder, QString timestamp)
    : m_files(std::move(files)), m_camera_id(cameraId), m_video_stream(std::move(videoStream)),
      m_recording_folder(std::move(recordingFolder))
{
    Q_UNUSED(unused);
    init_export_icons();
    info(QStringLiteral("Popup Export :: ") + timestamp);
    // Two spellings are accepted, differing only in the mark before the milliseconds:
    // "10:20:30:123" is tried first, then "10:20:30.123".
    m_timestamp = QDateTime::fromString(timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
    if (!m_timestamp.isValid()) {
        info(QStringLiteral("Timestamp not valid. Try another format"));
        m_timestamp = QDateTime::fromString(timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    if (m_timestamp.isValid()) {
        info(QStringLiteral("export timestamp :: ") + timestamp);
    } else {
        info(QStringLiteral("Timestamp not valid."));
        // With neither spelling readable the form still opens, on the current date and time.
        m_timestamp = QDateTime::currentDateTime();
    }
    {
        QSettings settings(m_settings_organization, m_settings_application);
        m_last_folder = settings.value(QStringLiteral("export/lastDir")).toString();
    }
    // Has to come last: the form is filled from m_timestamp, m_last_folder, m_files and
    // m_camera_id.
    set_layout();
}

PopupExport::~PopupExport()
{
    // The encoder worker belongs to its download row, which releases it when it ends. A raw
    // copy cannot stop and is never waited for here: it goes by its own finished.
    if (m_raw)
        disconnect(m_raw, nullptr, this, nullptr);
    if (m_error)
        m_error->deleteLater();
}

void PopupExport::closeall()
{
    info(QStringLiteral("closeall"));
}

void PopupExport::set_layout()
{
    info(QStringLiteral("Set Layout"));
    info(QStringLiteral("Selected camera ") + QString::number(m_camera_id));
    m_light = platform::apps_use_light_theme();
    // One style for every dialog: a widget does not own the style it is given.
    static QStyle *const fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (fusion)
        setStyle(fusion);
    // The palette is set only for the dark theme; the light one keeps the palette it has and
    // relies on the style sheet.
    if (!m_light) {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(QStringLiteral("#2b2b2b")));
        dark.setColor(QPalette::Base, QColor(QStringLiteral("#3a3a3a")));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(QStringLiteral("#444")));
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Highlight, QColor(QStringLiteral("#5e9ed6")));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        setPalette(dark);
    }
    setStyleSheet(style_sheet(m_light));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(24, 8, 24, 16);
    auto *title = new QLabel(tr("Exportation d'une séquence vidéo"), this);
    title->setMinimumHeight(24);
    QFont font = title->font();
    font.setPointSize(14);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *formWidget = new QWidget(this);
    auto *form = new QFormLayout(formWidget);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(formWidget);
    const QSizePolicy grow(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_camera_box = new QComboBox(formWidget);
    m_camera_box->setSizePolicy(grow);
    // Runs before the signals are connected, so filling the box does not rebuild a file name whose
    // fields do not exist yet. Without files the box stays empty with index -1, a case
    // launchExport tests for.
    if (!m_files.isEmpty())
        cameraNames();
    form->addRow(tr("Caméra"), m_camera_box);

    m_date_label =
        new QLabel(m_timestamp.date().toString(QStringLiteral("yyyy-MM-dd")), formWidget);
    form->addRow(tr("Date"), m_date_label);
    m_start_edit = new QTimeEdit(m_timestamp.time(), formWidget);
    m_start_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_start_edit->setSizePolicy(grow);
    form->addRow(tr("Début"), m_start_edit);
    // Proposes one minute. QTime wraps at midnight, so a start of 23:59:30 gives an end of
    // 00:00:30, which counts as earlier and leaves the export button disabled until a time is
    // changed.
    m_end_edit = new QTimeEdit(m_timestamp.time().addSecs(60), formWidget);
    m_end_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_end_edit->setSizePolicy(grow);
    form->addRow(tr("Fin"), m_end_edit);

    auto *nameRow = new QWidget(formWidget);
    auto *nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    m_file_name_edit = new QLineEdit(nameRow);
    m_file_name_edit->setSizePolicy(grow);
    // The format box does not exist yet, so this first name has no codec part;
    // updateExportFilename replaces it once the form is complete.
    m_file_name_edit->setText(
        QStringLiteral("%1/%2_%3_%4")
            .arg(export_folder(), QString(m_camera_box->currentText()).remove(QLatin1Char(' ')),
                 m_date_label->text(), m_start_edit->time().toString(QStringLiteral("HHmmss"))));
    m_folder_button = new QToolButton(nameRow);
    m_folder_button->setIcon(QIcon(
        kIcons + (m_light ? QStringLiteral("folder.svg") : QStringLiteral("folder_white.svg"))));
    m_folder_button->setIconSize(QSize(20, 20));
    m_folder_button->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
    m_folder_button->setToolTip(tr("Choisir un répertoire"));
    m_folder_button->setAutoRaise(true);
    m_folder_button->setCursor(Qt::PointingHandCursor);
    nameLayout->addWidget(m_file_name_edit);
    nameLayout->addWidget(m_folder_button);
    form->addRow(tr("Nom du fichier"), nameRow);

    m_format_box = new QComboBox(formWidget);
    m_format_box->setSizePolicy(grow);
    // The visible text is also the key handed to export_codec_for, so a changed label must be
    // changed there as well.
    m_format_box->addItems({QStringLiteral("H.264 (.mp4)"), QStringLiteral("H.265 (.mp4)"),
                            QStringLiteral("MJPEG (.avi)"), QStringLiteral("VP9 (.webm)"),
                            QStringLiteral("RAW (orvane format)")});
    m_format_box->setCurrentIndex(0);
    form->addRow(tr("Format vidéo"), m_format_box);

    m_overlay_box = new QCheckBox(tr("Incruster date et heure"), formWidget);
    m_overlay_box->setChecked(true);
    form->addRow(m_overlay_box);
    m_overlay_size_box = new QComboBox(formWidget);
    m_overlay_size_box->setSizePolicy(grow);
    // launchExport looks for these exact words to choose the overlay size, so they are not passed
    // through tr.
    m_overlay_size_box->addItems({QStringLiteral("Petit"), QStringLiteral("Moyen"),
                                  QStringLiteral("Grand"), QStringLiteral("XL")});
    m_overlay_size_box->setCurrentIndex(1);
    form->addRow(tr("Taille de l'incrustation"), m_overlay_size_box);

    auto *buttonRow = new QWidget(formWidget);
    auto *buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch();
    m_export_button = new QPushButton(QStringLiteral("Exporter"), buttonRow);
    m_export_button->setFixedWidth(120);
    buttonLayout->addWidget(m_export_button);
    form->addRow(new QLabel(QString(), formWidget), buttonRow);

    // Connected only after every widget exists, because the slots read several of them at once. A
    // new start time, camera or format rebuilds the whole name and replaces what was typed by
    // hand.
    connect(m_start_edit, &QTimeEdit::timeChanged, this, &PopupExport::startTimeChanged);
    connect(m_folder_button, &QToolButton::clicked, this, &PopupExport::change_export_path);
    connect(m_export_button, &QPushButton::clicked, this, &PopupExport::doExport);
    connect(m_camera_box, &QComboBox::currentTextChanged, this, &PopupExport::updateExportFilename);
    connect(m_format_box, &QComboBox::currentIndexChanged, this,
            &PopupExport::updateExportFilename);
    connect(m_start_edit, &QTimeEdit::timeChanged, this, [this] { updateExportButton(); });
    connect(m_end_edit, &QTimeEdit::timeChanged, this, [this] { updateExportButton(); });

    // The name comes before the width, which is measured from it, and adjustSize comes after both.
    updateExportButton();
    updateExportFilename();
    adjustPopupWidthToFilename();
    adjustSize();
}

// Fills the camera box with one entry per distinct name found among the files and stores a camera
// number as each entry's data. The table is kept in m_camera_names, where launchExport looks names
// up again and which it shares with the encoder.
void PopupExport::cameraNames()
{
    m_camera_names = std::make_shared<QHash<int, QString>>(
        ZTFile::hash_cameras_list(m_recording_folder, QHash<int, QString>()));
    const QHash<int, QString> &table = *m_camera_names;
    QStringList names;
    for (const QFileInfo &file : std::as_const(m_files)) {
        // The camera number is the part of the file name before the first underscore. split gives
        // at least one part even for an empty name, so first() has an element to return.
        const QString id = file.fileName().split(QLatin1Char('_')).first();
        if (id.isEmpty())
            continue;
        // A file starting with "3_" shows the table's name for 3, or "CAMERA 3" when the table has
        // none.
        const QString name = !table.isEmpty() && table.contains(id.toInt())
                                 ? table.value(id.toInt())
                                 : QStringLiteral("CAMERA ") + id;
        if (!names.contains(name))
            names.append(name);
    }
    // Table keys in ascending order, so that the first entry of a name is the same every run.
    QList<int> ids = table.keys();
    std::sort(ids.begin(), ids.end());
    // Goes back from name to number. Two cameras sharing a name make one entry, which carries the
    // lower number.
    for (const QString &name : std::as_const(names)) {
        int data = -1;
        bool found = false;
        for (int id : std::as_const(ids)) {
            if (table.value(id) == name) {
                data = id;
                found = true;
                break;
            }
        }
        // "CAMERA " is seven characters long, so "CAMERA 12" leaves "12" and the entry's data
        // becomes 12.
        if (!found && name.startsWith(QLatin1String("CAMERA ")))
            data = name.mid(7).toInt();
        m_camera_box->addItem(name, data);
    }
    // Preselects the camera the dialog was opened for; if no entry carries its number, the first
    // one stays selected.
    for (int i = 0; i < m_camera_box->count(); ++i) {
        if (m_camera_box->itemData(i).toInt() == m_camera_id) {
            m_camera_box->setCurrentIndex(i);
            break;
        }
    }
}

// Falls back in steps: the folder last chosen, then the first documents folder, then the home
// directory.
QString PopupExport::export_folder() const
{
    if (!m_last_folder.isEmpty())
        return m_last_folder;
    const QStringList documents =
        QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && !documents.first().isEmpty())
        return documents.first();
    return QDir::homePath();
}

// Joins folder, camera, date, start and codec. "CAMERA 3" on 2024-05-01 at 10:20:30 gives
// "CAMERA3_2024-05-01_102030_" followed by the codec's short name and extension. Nothing is put
// between those two, so a dot must come with the extension.
QString PopupExport::defaultExportFilename(const QString &folder) const
{
    const ExportCodec codec = export_codec_for(m_format_box->currentText());
    return QStringLiteral("%1/%2_%3_%4_%5%6")
        .arg(folder, QString(m_camera_box->currentText()).remove(QLatin1Char(' ')),
             m_date_label->text(), m_start_edit->time().toString(QStringLiteral("HHmmss")),
             codec.short_name, codec.extension);
}

// Makes a typed or chosen path agree with the selected format. It can be applied to its own
// result, as happens when a name from the folder dialog reaches launchExport, because an old codec
// suffix is cut before the new one is added.
QString PopupExport::normalizeExportFilename(const QString &path) const
{
    const ExportCodec codec = export_codec_for(m_format_box->currentText());
    const QFileInfo info(path);
    QString folder = info.absolutePath();
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    // Only the text after the last dot is dropped, so "gate.north.mp4" keeps "gate.north".
    QString base = info.completeBaseName();
    // Cuts one suffix at most, in either case: "clip_h264" becomes "clip", and "clip_RAW_H264"
    // becomes "clip_RAW". A codec whose short name is absent from this list would pile up on
    // repeated calls.
    for (const char *suffix : {"H264", "H265", "MJPEG", "VP9", "AV1", "RAW"}) {
        const QString cut = QStringLiteral("_") + QLatin1String(suffix);
        if (base.endsWith(cut, Qt::CaseInsensitive)) {
            base.chop(cut.size());
            break;
        }
    }
    return folder + QLatin1Char('/') + base + QLatin1Char('_') + codec.short_name + codec.extension;
}

void PopupExport::change_export_path()
{
    const QString start = defaultExportFilename(export_folder());
    // The export may end, and this popup go, while the operator chooses: the answer is read in
    // `finished`, for a popup still there.
    const QFileInfo proposed(start);
    auto *dialog = new QFileDialog(this, tr("Choix du chemin d'export"), proposed.absolutePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(proposed.fileName());
    // value(0) gives an empty string when nothing is selected, and use_export_path leaves the name
    // alone for that.
    dialog_answers::ask(dialog, this, [this, dialog](int result) {
        if (result == QDialog::Accepted)
            use_export_path(dialog->selectedFiles().value(0));
    });
}

// Stores the folder both in memory, where export_folder picks it up for the next default name, and
// in the settings, where the next dialog's constructor reads it.
void PopupExport::use_export_path(const QString &chosen)
{
    if (!chosen.isEmpty()) {
        const QString normalized = normalizeExportFilename(chosen);
        m_file_name_edit->setText(normalized);
        const QString folder = QFileInfo(normalized).absolutePath();
        if (!folder.isEmpty()) {
            m_last_folder = folder;
            QSettings settings(m_settings_organization, m_settings_application);
            settings.setValue(QStringLiteral("export/lastDir"), folder);
        }
    }
    adjustPopupWidthToFilename();
}

void PopupExport::startTimeChanged(QTime time)
{
    Q_UNUSED(time);
    updateExportFilename();
}

void PopupExport::updateExportFilename()
{
    // Guards against a call while the form is still being built, before the name field exists.
    if (!m_file_name_edit)
        return;
    m_file_name_edit->setText(defaultExportFilename(export_folder()));
}

// Fits the dialog to the name, within limits: a text of 600 pixels gives 840, one of 100 would
// give 340 and is raised to 420, and one of 2100 would give 2340 and is cut to 2280.
void PopupExport::adjustPopupWidthToFilename()
{
    const QFontMetrics metrics(m_file_name_edit->font());
    const int width = std::clamp(metrics.horizontalAdvance(m_file_name_edit->text()) + kWidthMargin,
                                 kMinWidth, kMaxWidth);
    setMinimumWidth(width);
    resize(width, height());
}

// Allows an export only when the end lies after the start; equal times give 0 and disable the
// button. launchExport checks the same conditions again because it can be called without the
// button.
void PopupExport::updateExportButton()
{
    const QTime start = m_start_edit->time();
    const QTime end = m_end_edit->time();
    m_export_button->setEnabled(start.isValid() && end.isValid() && start.msecsTo(end) > 0);
}

void PopupExport::getvalueChanged(int value)
{
    emit valueChanged(value);
}

void PopupExport::getendingsignal()
{
    // Cleared before the signal goes out, so a listener asking raw_export_running() already gets
    // false.
    m_raw_running = false;
    emit endingsignal();
}

// Reads the whole file and keeps the text before the first colon of the last line that has some:
// "20240501102030123:4096" gives "20240501102030123". Lines without a colon, or starting with one,
// are passed over. A file that cannot be opened, or has no such line, gives an empty string.
QString PopupExport::lastSeekTimestamp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        debug_log(QStringLiteral("Decoder :: Error Opening Seek File ") + path);
        return QString();
    }
    QTextStream stream(&file);
    QString last;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            last = line.left(colon).trimmed();
    }
    return last;
}

// Searches m_camera_files, which launchExport must have filled and which must run in ascending
// start time. Each file covers the time from its own start up to, but not including, the start of
// the next. With files ending in _100000 and _101500, "101000" finds the first and "101500" the
// second.
QString PopupExport::fileForTime(const QString &time, bool isBegin) const
{
    const int t = hhmmss_number(time);
    for (int i = 0; i < m_camera_files.size(); ++i) {
        const QString base = m_camera_files[i].completeBaseName();
        const int g = base.section(QLatin1Char('_'), -1).toInt();
        if (i + 1 < m_camera_files.size()) {
            const int n =
                m_camera_files[i + 1].completeBaseName().section(QLatin1Char('_'), -1).toInt();
            if (t >= g && t < n)
                return base;
            continue;
        }
        // The last file has no successor to bound it, so its end is taken from the seek file
        // beside it, whose name swaps the eight characters of ".ztvideo" for ".ztseek".
        QString seek = m_camera_files[i].filePath();
        if (seek.endsWith(QLatin1String(".ztvideo")))
            seek = seek.left(seek.size() - 8) + QStringLiteral(".ztseek");
        const QDateTime last =
            QDateTime::fromString(lastSeekTimestamp(seek), QStringLiteral("yyyyMMddHHmmsszzz"));
        // Without a readable last time the bound is -1, which no start time can be below, so a
        // start is not found in this file.
        const int e = last.isValid() ? last.time().toString(QStringLiteral("HHmmss")).toInt() : -1;
        // A start must lie inside the recorded part, but an end takes the last file regardless, so
        // an export asked to run past the recording stops with its last file. launchExport looks
        // up the start first, so an end arrives here only after a start was found.
        if ((t >= g && t < e) || !isBegin)
            return base;
    }
    return QString();
}

void PopupExport::doExport()
{
    // Created on the first export and reused. It is connected before launchExport runs, because
    // that call emits its error codes directly.
    if (!m_error) {
        m_error = new export_error(this);
        connect(this, &PopupExport::error, m_error, &export_error::error_parse);
    }
    if (!launchExport())
        debug_log(QStringLiteral("[INFO] ZAVevari Popup Export ::Export error "));
}

// Checks the times, settles the camera, picks the files and hands them to a worker. Codes are -1
// for a bad start or no file holding it, -2 for the same at the end, -13 for an end not after the
// start and -3 for no main window. True means the export was handed over, not that it finished.
bool PopupExport::launchExport()
{
    debug_log(QStringLiteral("[INFO] ") + kPrefix + QStringLiteral("do export"));
    // The field can be edited by hand, so the name is brought into line with the selected format
    // once more before it is used.
    m_file_name_edit->setText(normalizeExportFilename(m_file_name_edit->text()));
    const QTime startTime = m_start_edit->time();
    const QTime endTime = m_end_edit->time();
    if (!startTime.isValid()) {
        error_log(QStringLiteral("begin export time INVALID."));
        emit error(-1);
        return false;
    }
    if (!endTime.isValid()) {
        error_log(QStringLiteral("end export time INVALID."));
        emit error(-2);
        return false;
    }
    if (startTime.msecsTo(endTime) <= 0) {
        error_log(QStringLiteral("begin time after end time"));
        emit error(-13);
        return false;
    }
    const QString start = startTime.toString(QStringLiteral("HHmmss"));
    const QString end = endTime.toString(QStringLiteral("HHmmss"));

    int camera = m_camera_box->currentData().toInt();
    if (m_camera_box->currentIndex() < 0)
        camera = -1;
    // The entry's data gave no usable number, so the displayed name is looked up in the table,
    // lowest number first, and after that read as "CAMERA 7", giving 7.
    if (camera < 1) {
        const QString text = m_camera_box->currentText();
        if (m_camera_names && !m_camera_names->isEmpty()) {
            camera = -1;
            QList<int> ids = m_camera_names->keys();
            std::sort(ids.begin(), ids.end());
            for (int id : std::as_const(ids)) {
                if (m_camera_names->value(id) == text) {
                    camera = id;
                    break;
                }
            }
        }
        if (camera == -1 && text.contains(QLatin1String("CAMERA")))
            camera = QString(text).remove(QStringLiteral("CAMERA ")).toInt();
    }
    m_camera_id = camera;

    m_camera_files.clear();
    for (const QFileInfo &file : std::as_const(m_files)) {
        const QString head = file.fileName().split(QLatin1Char('_')).first();
        // With the camera still undecided, the first file with a name decides it, and the files
        // after it are matched against that number.
        if (m_camera_id == -1 && !file.fileName().isEmpty())
            m_camera_id = head.toInt();
        if (head.toInt() == m_camera_id)
            m_camera_files.append(file);
    }

    const QString beginFile = fileForTime(start, true);
    if (beginFile.isEmpty()) {
        debug_log(QStringLiteral("[INFO] ZAVevari Popup Export ::begin file empty"));
        emit error(-1);
        return false;
    }
    const QString endFile = fileForTime(end, false);
    if (endFile.isEmpty()) {
        debug_log(QStringLiteral("[INFO] ZAVevari Popup Export ::end file empty"));
        emit error(-2);
        return false;
    }
    // Collects the unbroken run from the begin file to the end file, both included. When they are
    // the same file, the list holds just that one.
    QStringList selected;
    bool collecting = false;
    for (const QFileInfo &file : std::as_const(m_camera_files)) {
        if (file.completeBaseName() == beginFile)
            collecting = true;
        if (collecting)
            selected.append(file.absoluteFilePath());
        if (collecting && file.completeBaseName() == endFile)
            break;
    }

    debug_log(QStringLiteral("[INFO] ZAVevari Popup Export ::Create Exporter"));
    const ExportCodec codec = export_codec_for(m_format_box->currentText());
    const QFileInfo output(m_file_name_edit->text());
    QDir().mkpath(output.absolutePath());
    // The two branches keep different things in m_output: the full file path for an encoded
    // export, only the folder for a raw one.
    if (codec.encoder != QLatin1String("raw")) {
        m_output = output.absoluteFilePath();
        const QString size = m_overlay_size_box->currentText();
        QString sizeWord;
        if (size.contains(QLatin1String("Petit")))
            sizeWord = QStringLiteral("small");
        else if (size.contains(QLatin1String("Moyen")))
            sizeWord = QStringLiteral("normal");
        else if (size.contains(QLatin1String("Grand")))
            sizeWord = QStringLiteral("large");
        else if (size.contains(QLatin1String("XL")))
            sizeWord = QStringLiteral("extralarge");
        auto *worker = new ff_export();
        m_encoder = worker;
        // The worker is fully set up before the row receives it. It is not started here; it leaves
        // with the row.
        worker->set_files(selected);
        worker->set_start_time(start);
        worker->set_end_time(end);
        worker->set_camera_names(m_camera_names);
        worker->set_video_stream(m_video_stream);
        worker->set_output(m_output, codec.encoder, 2048, m_overlay_box->isChecked(), sizeWord);
        // The row owns the worker from here; no parent, the download window keeps the row.
        auto *row = new EncodeItem_Presentation(nullptr, m_output);
        row->set_type(QStringLiteral("zavevari"));
        row->set_worker(worker);
        if (row_sink()) {
            row_sink()(row);
        } else {
            MainWindow *window =
                shell_services().main_window ? shell_services().main_window() : nullptr;
            if (!window) {
                debug_log(QStringLiteral("[WARN] ") + kPrefix +
                          QStringLiteral("no main window, export not started"));
                // The row already owns the worker, so deleting the row is the only cleanup on this
                // path.
                delete row;
                emit error(-3);
                return false;
            }
            window->display_download_details(QList<Presentation_Interface *>{row});
        }
        hide();
        return true;
    }
    info(QStringLiteral("raw exportation"));
    m_output = output.absolutePath();
    m_raw = new RawExport();
    m_raw->set_output_info(output);
    m_raw->set_files(selected);
    // Connected before the thread starts, so that not even a very short copy can end unheard.
    connect(m_raw, &RawExport::valueChanged, this, &PopupExport::getvalueChanged);
    // A copy that failed is told before the end; the opener reports it instead of success.
    connect(m_raw, &RawExport::error, this, [this](int code) {
        if (m_raw_error == 0)
            m_raw_error = code;
    });
    connect(m_raw, &RawExport::endingsignal, this, &PopupExport::getendingsignal);
    // The thread object deletes itself once it has ended, and m_raw, a QPointer, then turns null,
    // which the destructor tests.
    connect(m_raw, &QThread::finished, m_raw, &QObject::deleteLater);
    m_raw_running = true;
    m_raw->start(QThread::InheritPriority);
    // Hidden, not destroyed: the copy's progress, error and end still arrive through this object.
    hide();
    return true;
}
