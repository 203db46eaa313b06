/*
 * Shows one picture in its own window and lets the user save it once. Both constructors build the
 * window and menu first, then set the suggested file name, then show the picture, because building
 * clears the name and showing the picture uses it as the window's file path. An alarm picture is
 * remembered by its source path and saved as a copy of that file; a snapshot exists only in memory
 * and is encoded when saved. Dialogs may outlive the window, so guarded pointers are checked after
 * each one.
 */
#include "player/alarmviewer.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>

namespace {

void info(const QString &text)
{
    debug_log(QStringLiteral("[INFO] AlarmViewer :: ") + text);
}

} // namespace

// Outside any namespace, as the resource macro wants.
static void init_resources()
{
    Q_INIT_RESOURCE(playerimages);
}

// Each forbidden character becomes one underscore, then trailing spaces and dots are cut:
// "2024-01-31 10:15:00.250.jpg" gives "2024-01-31 10_15_00.250.jpg", and "..." leaves nothing and
// gives the fallback.
QString AlarmViewer::clean_name(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString cleaned = name;
    cleaned.replace(forbidden, QStringLiteral("_"));
    while (cleaned.endsWith(QLatin1Char(' ')) || cleaned.endsWith(QLatin1Char('.')))
        cleaned.chop(1);
    return cleaned.isEmpty() ? QStringLiteral("fichier") : cleaned;
}

// For the camera "Front Door", "3_17_20240131_101500-thumb.jpg" gives
// "FrontDoor_17_2024-01-31_101500.jpg". With three parts, "3_20240131_101500.jpg", there is no
// second number to keep and the result is "FrontDoor_2024-01-31_101500.jpg". With fewer than three
// parts only the camera name and an underscore remain.
QString AlarmViewer::alarm_name(const QString &pictureName, const QString &cameraName)
{
    const QStringList parts = pictureName.split(QLatin1Char('_'));
    QString name;
    if (parts.isEmpty())
        return name;
    name = QString(cameraName).remove(QLatin1Char(' ')) + QLatin1Char('_');
    // A text that is no date yields an empty string, so the name then has two underscores in a
    // row.
    const auto day = [](const QString &text) {
        return QDate::fromString(text, QStringLiteral("yyyyMMdd"))
            .toString(QStringLiteral("yyyy-MM-dd"));
    };
    if (parts.size() == 4) {
        name += parts[1] + QLatin1Char('_') + day(parts[2]) + QLatin1Char('_') +
                QString(parts[3]).remove(QStringLiteral("-thumb"));
    } else if (parts.size() >= 3) {
        name +=
            day(parts[1]) + QLatin1Char('_') + QString(parts[2]).remove(QStringLiteral("-thumb"));
    }
    return name;
}

AlarmViewer::AlarmViewer(const QImage &picture, const QString &name)
{
    setAttribute(Qt::WA_DeleteOnClose);
    const QString cleaned = clean_name(name);
    info(QStringLiteral("load image ") + cleaned);
    build_window();
    m_suggested_name = cleaned;
    // Kept because save() has no file to copy when the source path is empty.
    m_picture = picture;
    set_image(picture, cleaned);
}

AlarmViewer::AlarmViewer(ZAVevariListItem item)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The list may hand over the thumbnail's path; without "-thumb" it names the full picture,
    // which is then both shown and copied by save().
    const QString imagePath = QString(item.picture_path).remove(QStringLiteral("-thumb"));
    item.spare_text = imagePath;
    info(QStringLiteral("filename ") + imagePath);
    info(QStringLiteral("vignette ") + item.picture_name);
    m_source_path = imagePath;
    build_window();
    m_suggested_name = alarm_name(item.picture_name, item.camera_name);
    set_image(QImage(imagePath), imagePath);
}

void AlarmViewer::build_window()
{
    // Must run before build_menu(), which loads its icon from these resources.
    init_resources();
    m_label = new QLabel(this);
    m_label->setBackgroundRole(QPalette::Base);
    // With the size policy ignored and scaled contents, the label follows the scroll area's
    // viewport and stretches the picture, rather than forcing scroll bars at its full size.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_label->setScaledContents(true);
    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setWidget(m_label);
    m_scroll->setWidgetResizable(true);
    setCentralWidget(m_scroll);
    build_menu();
    m_suggested_name.clear();
}

void AlarmViewer::build_menu()
{
    m_file_menu = menuBar()->addMenu(tr("&Fichier"));
    QAction *action = m_file_menu->addAction(QIcon(QStringLiteral(":/imgs/save36.png")),
                                             QStringLiteral("Enregistrer"));
    action->setToolTip(QStringLiteral("Enregistrer l'alarme"));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, &AlarmViewer::save);
}

bool AlarmViewer::set_image(const QImage &picture, const QString &text)
{
    if (picture.isNull()) {
        // The message box is a child of this window, so if the window is deleted while the box is
        // open both pointers become null; the delete is then harmless and no member may be
        // touched.
        QPointer<AlarmViewer> self(this);
        QPointer<QMessageBox> box = new QMessageBox(
            QMessageBox::Information, QGuiApplication::applicationDisplayName(),
            tr("Cannot load %1.").arg(QDir::toNativeSeparators(text)), QMessageBox::Ok, this);
        dialog_answers::answer_now(box);
        delete box;
        if (!self)
            return false;
        setWindowFilePath(QString());
        m_label->setPixmap(QPixmap());
        m_label->adjustSize();
        return false;
    }
    m_label->setPixmap(QPixmap::fromImage(picture));
    m_label->adjustSize();
    setGeometry(0, 0, m_label->width(), m_label->height());
    resize(m_label->size());
    setWindowFilePath(m_suggested_name);
    const QRect available = QGuiApplication::primaryScreen()
                                ? QGuiApplication::primaryScreen()->availableGeometry()
                                : QRect();
    info(QStringLiteral("width ") + QString::number(m_label->width()) + QStringLiteral(" > ") +
         QString::number(available.width()));
    info(QStringLiteral("height ") + QString::number(m_label->height()) + QStringLiteral(" > ") +
         QString::number(available.height()));
    // The window is halved once, rounding up, when either side exceeds the screen: 2560 by 1440 on
    // a 1920 by 1040 area opens at 1280 by 720. Without a screen the area is 0 by 0, so it is
    // halved too.
    if (available.width() < m_label->width() || available.height() < m_label->height())
        resize((m_label->width() + 1) / 2, (m_label->height() + 1) / 2);
    return true;
}

void AlarmViewer::fitToWindow()
{
    m_scroll->setWidgetResizable(true);
    update();
}

void AlarmViewer::save()
{
    info(QStringLiteral("register name ") + m_suggested_name);
    QString folder = QDir::homePath() + QStringLiteral("/Downloads/");
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath() + QStringLiteral("/Téléchargements/");
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath() + QStringLiteral("/");
    // The widget dialog, the same on every desktop; an existing file is refused below, with
    // the error box, rather than offered for replacement.
    QPointer<AlarmViewer> self(this);
    QPointer<QFileDialog> dialog =
        new QFileDialog(this, tr("Enregistrer sous ..."), folder, tr("jpg (*.jpg)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(m_suggested_name);
    // The dialog pointer is tested after the answer, since the dialog may have been deleted while
    // it was open.
    const bool chosen = dialog_answers::answer_now(dialog) == QDialog::Accepted && dialog;
    const QString path = chosen ? dialog->selectedFiles().value(0) : QString();
    delete dialog;
    if (!self || path.isEmpty())
        return;
    bool ok = false;
    // Copying keeps the alarm file's bytes as they are. The snapshot branch has to test for an
    // existing file itself, because QImage::save would overwrite it.
    if (!m_source_path.isEmpty())
        ok = QFile::copy(m_source_path, path); // never over an existing file
    else
        ok = !QFileInfo::exists(path) && m_picture.save(path);
    QPointer<QMessageBox> box =
        ok ? new QMessageBox(QMessageBox::Information, QStringLiteral("Information"),
                             QStringLiteral("Fichier enregistré avec succés."), QMessageBox::Ok,
                             this)
           : new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"),
                             QStringLiteral("Erreur lors de l'enregistrement du fichier"),
                             QMessageBox::Ok, this);
    dialog_answers::answer_now(box);
    delete box;
    // The window closes after a failed save as well as a successful one; only a cancelled dialog
    // leaves it open.
    if (self)
        close();
}
