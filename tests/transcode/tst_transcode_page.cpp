/*
 * Drives the transcoding page and its dialogs, file rows and explorer with files in a temporary
 * folder, and reads the outcome from the page's own widgets and lists. init() sets the
 * configuration file, the USB setting and the source of removable volumes to a known state before
 * a test builds its page. Calls that open a modal dialog return once it is closed, so a
 * ModalAnswerer must exist before the call. Its callback copies what the dialog shows into local
 * variables, then ticks and clicks; the checks follow after the dialog has gone.
 */
#include "core/http_singleton.h"
#include "platform/removable_drives.h"
#include "tests/app/external_configuration_file.h"
#include "tests/support/widget_suite.h"
#include "tests/transcode/transcode_page_support.h"
#include "transcode/zt_drop_enable.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_presentation.h"
#include "transcode/zt_transcode_presentation_model.h"
#include "transcode/zt_transmitter.h"
#include "transcode/ztdialog_date.h"
#include "transcode/ztfile_dialog.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>

using page_test::ModalAnswerer;
using page_test::write_file;
using page_test::write_recording;

namespace {

// Given to test files as their modification time. It differs from the dates in the file names, so
// a result tells which of the two was used.
const QDateTime kModified(QDate(2021, 6, 7), QTime(8, 9, 10));

// The path goes through the singleton's user folder, and serverChoiceFollowsConfiguration() writes
// the file there before it builds a page.
QString config_path()
{
    return Http_singleton::instance()->get_user_folder() + QStringLiteral("/ztconfiguration.bin");
}

// One day line of a dialog as the operator sees it.
struct DayLine
{
    QString day;
    QStringList cameras;
    // Times of day as HHmmss, in the form read_line() gives them.
    QString first;
    QString last;
    // The day as yyyyMMdd, for example 20240305, or empty when the line has no recordings.
    QString period_date;
};

// Copies the values out of the widgets so that they can still be compared once the dialog has been
// closed.
DayLine read_line(const ZTDialog_date *entry)
{
    DayLine line;
    line.day = entry->m_day_checkbox->text();
    for (int i = 0; i < entry->m_camera_combobox->count(); ++i)
        line.cameras << entry->m_camera_combobox->itemText(i);
    line.first = entry->m_first_time_edit->time().toString(QStringLiteral("HHmmss"));
    line.last = entry->m_last_time_edit->time().toString(QStringLiteral("HHmmss"));
    line.period_date = entry->m_period_date;
    return line;
}

// Rejects the dialog when the wanted button is missing. The modal call then still returns, and the
// test fails on its checks instead of hanging.
void click_dialog_button(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    auto *box = dialog->findChild<QDialogButtonBox *>();
    if (box && box->button(which))
        box->button(which)->click();
    else
        dialog->reject();
}

// A row keeps the path of its file as windowFilePath; the paths come back in the order of the
// page's list.
QStringList row_paths(const ZT_Transcode_presentation &page)
{
    QStringList paths;
    for (const ZTFile_presentation_widget *row : page.p_ztfile_presentation_list)
        paths << row->windowFilePath();
    return paths;
}

} // namespace

// A function ending in _data supplies the rows for the function of the same name. init() and
// cleanup() run around each row, so each row has its own temporary folder.
class TranscodePageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formHasItsNamesTextsAndLimits();
    void serverChoiceFollowsConfiguration_data();
    void serverChoiceFollowsConfiguration();
    void dropTargetEmitsEveryLine_data();
    void dropTargetEmitsEveryLine();
    void droppedTextAddsLocalFiles_data();
    void droppedTextAddsLocalFiles();
    void fileRowTakesItsDate_data();
    void fileRowTakesItsDate();
    void seekReadersTakeValidLines_data();
    void seekReadersTakeValidLines();
    void periodRowShowsCameraAndPeriod_data();
    void periodRowShowsCameraAndPeriod();
    void removalAsksFirstAndClearingDoesNot();
    void folderScanOffersDays_data();
    void folderScanOffersDays();
    void cameraChoiceRecomputesThePeriod();
    void sameDayNameInTwoPlacesMixesBoth();
    void folderWithoutDaysOffersVideosAndPictures();
    void folderWithNothingOpensNoDialog();
    void dayListingTakesPairsOnly();
    void explorerHidesIndexesThumbnailsAndOthers();
    void usbOnlyShowsRemovableVolumesOnly();
    void doubleClickAddsFilesOnly();
    void errorBoxShowsTextsAndFreesTheButton_data();
    void errorBoxShowsTextsAndFreesTheButton();
    void alreadyQueuedTest_data();
    void alreadyQueuedTest();
    void closeKeepsListsAndSkipsMissingThreads();
    void addingAndClearingManyTimesKeepsObjectsFlat();

private:
    // Owned by the test: created in init() and deleted in cleanup(), which also removes the folder
    // from disk.
    QTemporaryDir *m_dir = nullptr;
    QString m_root;
};

// Tests build their pages after this, so a page meets no configured server, no USB restriction and
// no removable volume unless the test sets one up.
void TranscodePageTest::init()
{
    m_dir = new QTemporaryDir;
    m_root = m_dir->path();
    QFile::remove(config_path());
    Http_singleton::instance()->set_display_only_usb_device_in_transmission(false);
    ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
}

void TranscodePageTest::cleanup()
{
    QFile::remove(config_path());
    Http_singleton::instance()->set_display_only_usb_device_in_transmission(false);
    // Drops the source a test may have installed, so that the next test does not see that test's
    // volumes.
    ZT_Transcode_presentation::set_removable_roots_source({});
    delete m_dir;
    m_dir = nullptr;
}

// Fixes the names, texts, limits and proportions of the page's widgets. A changed label or a
// renamed widget shows up here first.
void TranscodePageTest::formHasItsNamesTextsAndLimits()
{
    ZT_Transcode_presentation page;
    QCOMPARE(page.objectName(), QStringLiteral("ZT_Transcode_presentation"));
    const QStringList names = {"treeView",
                               "send_files_list_widget",
                               "ui_scrollArea_send_filelist",
                               "layout_send_filelist",
                               "ui_clear_list_button",
                               "ui_comboBox_profils_video",
                               "ui_comboBox_profils_image",
                               "ui_comboBox_serveurs",
                               "txt_port",
                               "txt_transmit_code",
                               "pushButton_videoTranscode",
                               "layout_progress_transcode",
                               "layout_progress_transmit",
                               "button_stop_transcode",
                               "button_stop_transmit",
                               "button_pause_transmit",
                               "lbl_title_informations",
                               "label_warning_message"};
    // The name is passed as the failure message, since the loop would otherwise not tell which
    // widget is missing.
    for (const QString &name : names)
        QVERIFY2(page.findChild<QObject *>(name), qPrintable(name));
    // The list area must be the drop-aware class and not a plain widget, because it emits the
    // signal through which dropped files arrive.
    QVERIFY(qobject_cast<ZT_drop_enable *>(page.send_files_list_widget));

    QCOMPARE(page.lbl_title_informations->text(), QStringLiteral("Liste des fichiers"));
    QCOMPARE(page.pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    QCOMPARE(page.ui_clear_list_button->text(), QStringLiteral("Vider la liste"));
    QCOMPARE(page.button_stop_transcode->text(),
             QStringLiteral("Annuler et supprimer les transcodages"));
    QCOMPARE(page.button_stop_transmit->text(),
             QStringLiteral("Annuler et supprimer les transmissions"));
    QCOMPARE(page.send_files_list_widget->toolTip(),
             QStringLiteral("Glisser & Déposer ici les fichiers à transmettre"));
    QCOMPARE(page.txt_port->placeholderText(), QStringLiteral("Port"));
    QCOMPARE(page.label_title_transcode->text(), QStringLiteral("Transcodages"));
    QCOMPARE(page.label_title_transmission->text(), QStringLiteral("Transmissions"));

    // Nine digits are typed and eight remain, which shows the length limit of the transmission
    // code.
    page.txt_transmit_code->setFocus();
    QTest::keyClicks(page.txt_transmit_code, QStringLiteral("123456789"));
    QCOMPARE(page.txt_transmit_code->text(), QStringLiteral("12345678"));

    // The three columns share the width 2:2:3, leaving the largest part to the transcoding and
    // transmission column.
    QCOMPARE(page.widget->sizePolicy().horizontalStretch(), 2);
    QCOMPARE(page.widget_file_informations->sizePolicy().horizontalStretch(), 2);
    QCOMPARE(page.widget_transcode_transmit->sizePolicy().horizontalStretch(), 3);

    QStringList video;
    for (int i = 0; i < page.ui_comboBox_profils_video->count(); ++i)
        video << page.ui_comboBox_profils_video->itemText(i);
    QCOMPARE(video, QStringList({"Qualité originale", "HIGH (1920x1080)", "MEDIUM (1280x960)",
                                 "LOW (640x480)"}));
    QCOMPARE(page.ui_comboBox_profils_image->count(), 2);
    QCOMPARE(page.ui_comboBox_profils_image->itemText(1), QStringLiteral("MEDIUM (1280x960)"));
    QCOMPARE(page.ui_comboBox_profils_video->currentIndex(), 0);

    // isHidden() is used because this page is never shown: isVisible() would be false for the
    // other widgets too.
    QVERIFY(page.button_pause_transmit->isHidden());
    for (QLabel *icon : {page.label_9, page.label_5, page.label_8, page.label_10, page.label_11})
        QCOMPARE(icon->pixmap().size(), QSize(20, 20));
    QCOMPARE(page.p_video_name_filters.size(), 8);
    QCOMPARE(page.p_image_name_filters.size(), 5);
    QCOMPARE(page.p_ztvideo_name_filters, QStringList({"*.ztvideo"}));

    // The bare form, before the page fills it.
    QWidget bare;
    // Sets up the designer form on a plain widget. The server box is editable and both tested
    // boxes are empty here, so the profiles seen above were added by the page class.
    Ui::ZT_Transcode_presentation form;
    form.setupUi(&bare);
    QCOMPARE(form.ui_comboBox_serveurs->count(), 0);
    QVERIFY(form.ui_comboBox_serveurs->isEditable());
    QCOMPARE(form.ui_comboBox_profils_video->count(), 0);
}

// An empty json value means that no configuration file is written at all, which must look the same
// as a file with an empty server list.
void TranscodePageTest::serverChoiceFollowsConfiguration_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no file") << QByteArray() << QStringList();
    QTest::newRow("no server") << QByteArray(R"({"ztserverlist":[]})") << QStringList();
    QTest::newRow("three servers")
        << QByteArray(R"({"ztserverlist":[{"name":"Nord","address":"192.0.2.1","port":"443"},)"
                      R"({"name":"Sud","address":"192.0.2.2","port":"8443"},)"
                      R"({"name":"Est","address":"192.0.2.3","port":"9443"}]})")
        << QStringList({"Nord", "Sud", "Est"});
}

void TranscodePageTest::serverChoiceFollowsConfiguration()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, names);
    if (!json.isEmpty()) {
        QDir().mkpath(QFileInfo(config_path()).absolutePath());
        // The file must be in place before the page is built below, since the test gives the page
        // no later signal to read it again.
        QVERIFY(write_configuration(config_path(), json));
    }
    ZT_Transcode_presentation page;
    // isVisible() is true just for widgets whose parents are shown, so the checks on the port
    // field need a shown page.
    page.show();
    QStringList shown;
    for (int i = 0; i < page.ui_comboBox_serveurs->count(); ++i)
        shown << page.ui_comboBox_serveurs->itemText(i);
    QCOMPARE(shown, names);
    QCOMPARE(page.externalserver_list.size(), names.size());
    // Without configured servers the operator types a server and a port. With some, the box offers
    // the configured names, typing is off and the port field with its label disappears.
    QCOMPARE(page.ui_comboBox_serveurs->isEditable(), names.isEmpty());
    QCOMPARE(page.txt_port->isVisible(), names.isEmpty());
    QCOMPARE(page.label_7->isVisible(), names.isEmpty());
}

// The drop target splits the text at line feeds and judges nothing. Empty pieces, carriage returns
// and text without a URL are passed on for the page to deal with.
void TranscodePageTest::dropTargetEmitsEveryLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("one url") << "file:///a/b.mp4" << QStringList({"file:///a/b.mp4"});
    QTest::newRow("two urls") << "file:///a.mp4\nfile:///b.mp4"
                              << QStringList({"file:///a.mp4", "file:///b.mp4"});
    // The text after the last line feed is empty but still emitted, so two URLs give three
    // signals.
    QTest::newRow("trailing line feed") << "file:///a.mp4\nfile:///b.mp4\n"
                                        << QStringList({"file:///a.mp4", "file:///b.mp4", ""});
    // The split is at LF, so the CR stays at the end of each piece.
    QTest::newRow("crlf") << "file:///a.mp4\r\nfile:///b.mp4\r\n"
                          << QStringList({"file:///a.mp4\r", "file:///b.mp4\r", ""});
    QTest::newRow("no url") << "hello" << QStringList({"hello"});
}

void TranscodePageTest::dropTargetEmitsEveryLine()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    ZT_drop_enable target;
    target.show();
    QVERIFY(target.acceptDrops());
    QSignalSpy spy(&target, &ZT_drop_enable::drop_event);
    QMimeData mime;
    mime.setText(text);
    // The drop goes to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    QVERIFY(drop.isAccepted());
    // One signal per piece is expected, in the order of the text.
    QStringList got;
    for (const QList<QVariant> &call : spy)
        got << call.at(0).toString();
    QCOMPARE(got, pieces);
}

void TranscodePageTest::droppedTextAddsLocalFiles_data()
{
    QTest::addColumn<QStringList>("files"); // written under the root
    QTest::addColumn<QString>("text");      // %1 = the root as a URL path
    QTest::addColumn<QStringList>("rows");  // paths under the root
    QTest::addColumn<QString>("heading");
    QTest::newRow("two urls") << QStringList({"a.mp4", "b.png"})
                              << "file://%1/a.mp4\nfile://%1/b.png\n"
                              << QStringList({"a.mp4", "b.png"})
                              << "Listes de fichiers ( 2 sélectionnés )";
    // The drop target leaves a CR on each piece, so the page itself has to strip it before it
    // looks for the file.
    QTest::newRow("crlf") << QStringList({"a.mp4", "b.png"})
                          << "file://%1/a.mp4\r\nfile://%1/b.png\r\n"
                          << QStringList({"a.mp4", "b.png"})
                          << "Listes de fichiers ( 2 sélectionnés )";
    // The path is percent-encoded UTF-8: %C3%A9 is é and %20 a space. The row must carry the
    // decoded name.
    QTest::newRow("percent-encoded")
        << QStringList({"Vidéos/clip 1.mp4"}) << "file://%1/Vid%C3%A9os/clip%201.mp4"
        << QStringList({"Vidéos/clip 1.mp4"}) << "Listes de fichiers ( 1 sélectionnés )";
    // The second drop of a path already listed adds neither a row nor a count.
    QTest::newRow("same file twice")
        << QStringList({"a.mp4"}) << "file://%1/a.mp4\nfile://%1/a.mp4" << QStringList({"a.mp4"})
        << "Listes de fichiers ( 1 sélectionnés )";
    QTest::newRow("no url") << QStringList({"a.mp4"}) << "%1/a.mp4" << QStringList()
                            << "Listes de fichiers";
}

void TranscodePageTest::droppedTextAddsLocalFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QFETCH(QString, heading);
    // The files are created before the drop, at the places the URLs name.
    for (const QString &file : files)
        QVERIFY(write_file(m_root + QLatin1Char('/') + file));
    ZT_Transcode_presentation page;
    page.show();
    QMimeData mime;
    mime.setText(text.arg(QString::fromUtf8(QUrl::fromLocalFile(m_root).toEncoded().mid(7))));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.send_files_list_widget, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.send_files_list_widget, &drop);
    QStringList expected;
    for (const QString &row : rows)
        expected << m_root + QLatin1Char('/') + row;
    QCOMPARE(row_paths(page), expected);
    // The rows and the list of selected files must stay in step for ordinary files.
    QCOMPARE(page.p_selected_file_list.size(), rows.size());
    QCOMPARE(page.lbl_title_informations->text(), heading);
    // The spacer stays last.
    QCOMPARE(page.layout_send_filelist->itemAt(page.layout_send_filelist->count() - 1),
             static_cast<QLayoutItem *>(page.verticalSpacer));
}

// The date comes from the file name where that reads as one, for a recording from its index, and
// otherwise from the modification time. The rows walk through the name patterns and then the
// fallbacks.
void TranscodePageTest::fileRowTakesItsDate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("seek"); // written beside a .ztvideo; "-" for none
    QTest::addColumn<QDateTime>("expected");
    const QDateTime named(QDate(2024, 3, 1), QTime(10, 11, 12));
    // The date and the time are the third and fourth fields: 20240301 and 101112 give 2024-03-01
    // 10:11:12.
    QTest::newRow("four fields") << "12_3_20240301_101112.jpg" << QByteArray("-") << named;
    QTest::newRow("four fields tif") << "12_3_20240301_101112.tif" << QByteArray("-") << named;
    QTest::newRow("four fields tiff") << "12_3_20240301_101112.tiff" << QByteArray("-") << named;
    // One field of 14 digits holds the date and the time together.
    QTest::newRow("date-time field") << "snap_20240301101112_x.png" << QByteArray("-") << named;
    QTest::newRow("three fields") << "cam_20240301_101112.jpeg" << QByteArray("-") << named;
    // Begins with a valid date and time, but without an underscore there are no fields to read, so
    // the modification time is used.
    QTest::newRow("no underscore") << "20240301101112345.jpg" << QByteArray("-") << kModified;
    // A name that does not read is dated as an undated one, never by the editor's default.
    QTest::newRow("undated name") << "a_b_c.jpg" << QByteArray("-") << kModified;
    const QDateTime phone(QDate(2024, 5, 3), QTime(10, 15, 30));
    QTest::newRow("phone video") << "VID_20240503_101530.mp4" << QByteArray("-") << phone;
    // Nine digits in the time field add milliseconds: 101530123 is 10:15:30.123.
    QTest::newRow("phone video, milliseconds")
        << "PXL_20240503_101530123.mp4" << QByteArray("-")
        << QDateTime(QDate(2024, 5, 3), QTime(10, 15, 30, 123));
    QTest::newRow("camera video") << "cam1_20240503_101530.avi" << QByteArray("-") << phone;
    // "touch" makes the test set the modification time to the expected value, so the date must
    // follow the file and cannot be a constant.
    QTest::newRow("undatable video, touched") << "clip_final_v2.mp4" << QByteArray("touch")
                                              << QDateTime(QDate(2023, 11, 20), QTime(8, 30, 5));
    QTest::newRow("video without fields") << "holiday.mp4" << QByteArray("-") << kModified;
    // The 250 milliseconds occur in the index alone, which shows that the date is not taken from
    // the name.
    QTest::newRow("recording") << "1_20240305_100000.ztvideo"
                               << QByteArray("20240305100000250:video1:frame/h264:64x48:1:100\n")
                               << QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 250));
    // The first three lines are passed over: one has no fields, one has a timestamp of four digits
    // and one has an empty stream name. The fourth line gives 10:00:02.
    QTest::newRow("recording after bad lines")
        << "1_20240305_100000.ztvideo"
        << QByteArray("garbage\n2024:video1:frame/h264:64x48:1:5\n"
                      "20240305100001000::frame/h264:64x48:1:5\n"
                      "20240305100002000:video1:frame/h264:64x48:0:7\n")
        << QDateTime(QDate(2024, 3, 5), QTime(10, 0, 2));
    // An empty index, or none in the next row, leads to the modification time even though the
    // recording's name holds a date.
    QTest::newRow("recording, empty index")
        << "1_20240305_100000.ztvideo" << QByteArray() << kModified;
    QTest::newRow("recording, no index")
        << "1_20240305_100000.ztvideo" << QByteArray("-") << kModified;
}

void TranscodePageTest::fileRowTakesItsDate()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, seek);
    QFETCH(QDateTime, expected);
    const QString path = m_root + QLatin1Char('/') + name;
    QVERIFY(write_file(path));
    {
        // The block closes the file before its time is changed again or read.
        QFile file(path);
        // Qt sets file times through an open file. This must follow the writing of the file, which
        // would renew the modification time.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(kModified, QFileDevice::FileModificationTime));
    }
    if (seek == "touch") {
        QProcess touch;
        touch.start(
            QStringLiteral("touch"),
            {QStringLiteral("-d"), expected.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), path});
        QVERIFY(touch.waitForFinished(20000) && touch.exitCode() == 0);
    } else if (seek != "-") {
        // The index lies beside the recording under the same name with ztseek for ztvideo. An
        // empty seek value still writes a file, of zero bytes, while "-" writes none.
        QString seek_path = path;
        seek_path.replace(QStringLiteral("ztvideo"), QStringLiteral("ztseek"));
        QVERIFY(write_file(seek_path, seek));
    }
    // Built last, because the row settles its date while it is being constructed.
    ZTFile_presentation_widget row(QFileInfo(path), 400);
    QVERIFY(row.get_datetime_edit());
    QCOMPARE(row.get_datetime_edit()->dateTime(), expected);
    QCOMPARE(row.windowFilePath(), path);
    QCOMPARE(row.get_name_label()->text(), name);
    // A file row allows its name 150 pixels, while a camera row allows 80.
    QCOMPARE(row.get_name_label()->maximumWidth(), 150);
    // An empty camera id marks a row made from a file and not from a recorded period.
    QVERIFY(row.get_camera_id().isEmpty());
}

// An index line has six fields separated by colons: a timestamp of 17 digits down to the
// millisecond, the stream, the format, the picture size, a flag and a number. Lines that do not
// fit are skipped.
void TranscodePageTest::seekReadersTakeValidLines_data()
{
    QTest::addColumn<QByteArray>("seek");
    QTest::addColumn<QString>("first"); // empty: none
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("lastOffset");
    const QByteArray a = "20240305100000000:video1:frame/h264:64x48:1:10\n";
    const QByteArray b = "20240305100001500:video1:frame/h264:64x48:0:20\n";
    const QByteArray c = "20240305100002000:video1:frame/h264:64x48:0:30";
    QTest::newRow("three lines, last without line feed") << a + b + c << "20240305100000000"
                                                         << "20240305100002000" << 30;
    // Eight lines are written and seven are refused for one defect each, apart from the two good
    // ones b and a. These are taken in file order, not sorted by time, so the first timestamp is
    // later than the last.
    QTest::newRow("bad lines skipped")
        << QByteArray("2024030510000000:video1:frame/h264:64x48:1:5\n"  // 16 digits
                      "20241305100000000:video1:frame/h264:64x48:1:5\n" // month 13
                      "2024030510000000x:video1:frame/h264:64x48:1:5\n"
                      " 20240305100000000:video1:frame/h264:64x48:1:5\n"
                      "20240305100000000:video1:frame/h264:64x48:1\n" // five fields
                      "20240305100000000:video1:frame/h264::1:5\n") + // empty size
               b +
               a + QByteArray("20240305100009000:video1:frame/h264:64x48:1:-1\n")
        << "20240305100001500"
        << "20240305100000000" << 20;
    // The middle line carries 600 digits. It must be skipped as a whole, so that its remainder is
    // not read as a line and b after it is still found.
    QTest::newRow("a line longer than the buffer")
        << a + "20240305100003000:video1:frame/h264:64x48:0:" + QByteArray(600, '7') + "\n" + b
        << "20240305100000000"
        << "20240305100001500" << 10;
    // An empty index has neither a first nor a last frame.
    QTest::newRow("empty") << QByteArray() << QString() << QString() << 0;
}

void TranscodePageTest::seekReadersTakeValidLines()
{
    QFETCH(QByteArray, seek);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, lastOffset);
    const QString path = m_root + QStringLiteral("/1_20240305_100000.ztseek");
    QVERIFY(write_file(path, seek));
    const ZTFrame head = ZTFile_presentation_widget::get_seek_first_frame(path);
    QCOMPARE(head.get_timestamp(), first);
    // Without a valid line the frame has offset -1 and an empty timestamp, which is how a caller
    // recognises that nothing was found.
    QCOMPARE(head.get_offset(), first.isEmpty() ? -1 : 0);
    const ZTFrame tail = ZTFile_dialog::get_seek_last_frame(path);
    QCOMPARE(tail.get_timestamp(), last);
    if (!last.isEmpty()) {
        QCOMPARE(tail.get_offset(), lastOffset);
        QCOMPARE(tail.get_stream_id(), QStringLiteral("video1"));
    }
    // A missing file gives the same result as one without valid lines.
    const ZTFrame none = ZTFile_dialog::get_seek_last_frame(m_root + QStringLiteral("/none"));
    QCOMPARE(none.get_offset(), -1);
    QVERIFY(none.get_timestamp().isEmpty());
}

void TranscodePageTest::periodRowShowsCameraAndPeriod_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("period");
    QTest::newRow("valid") << "20240305100000"
                           << "20240305105959"
                           << "[ 2024-03-05 / 10:00:00-10:59:59 ]";
    // A day line without recordings has no date, so the row receives times of six digits alone.
    // These do not read as timestamps, and the period stays blank between its brackets.
    QTest::newRow("no period date") << "100000"
                                    << "105959"
                                    << "[  / - ]";
}

void TranscodePageTest::periodRowShowsCameraAndPeriod()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, period);
    // This constructor makes the row for one camera's period; the path is the folder and not a
    // single file.
    ZTFile_presentation_widget row(QFileInfo(m_root), QStringLiteral("3"), first, last, 400);
    QCOMPARE(row.get_name_label()->text(), QStringLiteral("Camera 3"));
    QCOMPARE(row.get_name_label()->maximumWidth(), 80);
    QCOMPARE(row.get_period_label()->text(), period);
    // The period is fixed by the recordings, so the row has no date editor. Code that handles rows
    // has to expect a null pointer here.
    QVERIFY(!row.get_datetime_edit());
    QCOMPARE(row.get_camera_id(), QStringLiteral("3"));
    QCOMPARE(row.get_first_timestamp(), first);
    QCOMPARE(row.windowFilePath(), QFileInfo(m_root).absoluteFilePath());
}

// Removing a single row asks for confirmation, while clearing the list does not. Both must keep
// the rows, the selected files and the heading in agreement.
void TranscodePageTest::removalAsksFirstAndClearingDoesNot()
{
    ZT_Transcode_presentation page;
    for (const char *name : {"a.mp4", "b.mp4", "c.jpg"}) {
        QVERIFY(write_file(m_root + QLatin1Char('/') + QLatin1String(name)));
        page.insert_into_transmit_list(m_root + QLatin1Char('/') + QLatin1String(name));
    }
    QCOMPARE(page.p_ztfile_presentation_list.size(), 3);
    // The guarded pointer turns null when the row is destroyed, so the destruction can be observed
    // further down without touching a deleted object.
    QPointer<ZTFile_presentation_widget> first = page.p_ztfile_presentation_list.first();

    QString title;
    QString text;
    // Makes a callback that records the box's texts and presses the button with the given label.
    // The label is captured by value because the parameter ends with this call, before the
    // callback runs.
    auto answer = [&](const QString &button) {
        return [&, button](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button)
                    b->click();
        };
    };
    {
        ModalAnswerer answerer(answer(QStringLiteral("Non")));
        first->findChild<QPushButton *>()->click();
    }
    QCOMPARE(title, QStringLiteral("Attention"));
    QCOMPARE(text, QStringLiteral("Confirmer la suppression ?"));
    // Answering "Non" leaves the three rows in place.
    QCOMPARE(page.p_ztfile_presentation_list.size(), 3);
    {
        ModalAnswerer answerer(answer(QStringLiteral("Oui")));
        first->findChild<QPushButton *>()->click();
    }
    QCOMPARE(page.p_ztfile_presentation_list.size(), 2);
    QCOMPARE(page.p_selected_file_list.size(), 2);
    QCOMPARE(page.lbl_title_informations->text(),
             QStringLiteral("Liste des fichiers ( 2 sélectionnés )"));
    // The row leaves the lists at once, but the object itself may go later through the event loop,
    // so the test waits for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);

    // Period rows are not counted; two of one folder go together.
    auto *one = new ZTFile_presentation_widget(QFileInfo(m_root), "1", "", "", 300);
    auto *two = new ZTFile_presentation_widget(QFileInfo(m_root), "2", "", "", 300);
    for (ZTFile_presentation_widget *row : {one, two}) {
        page.p_ztfile_presentation_list.append(row);
        // Inserted at the front so that the spacer keeps its place at the end of the layout.
        page.layout_send_filelist->insertWidget(0, row);
    }
    // Removal goes by path, so one call takes both period rows: four rows become two.
    page.delete_ztfile_presentation(QFileInfo(m_root).absoluteFilePath());
    QCOMPARE(page.p_ztfile_presentation_list.size(), 2);

    // A deletion of a path without row only rewrites the heading.
    page.delete_ztfile_presentation(QStringLiteral("/nowhere"));
    QCOMPARE(page.p_ztfile_presentation_list.size(), 2);

    {
        // No dialog is expected. Should one open, it is closed and counted, so the check on seen()
        // fails instead of the test hanging.
        ModalAnswerer answerer([](QWidget *modal) { modal->close(); });
        page.ui_clear_list_button->click();
        QCOMPARE(answerer.seen(), 0);
    }
    QVERIFY(page.p_ztfile_presentation_list.isEmpty());
    QVERIFY(page.p_selected_file_list.isEmpty());
    QCOMPARE(page.lbl_title_informations->text(), QStringLiteral("Liste des fichiers"));
}

// Folders named like 2024-03-05 are found when one of them is dropped itself or when the folder
// directly above is. Each gets a line in the dialog, and checked lines become rows.
void TranscodePageTest::folderScanOffersDays_data()
{
    QTest::addColumn<QString>("dropped");     // under the root
    QTest::addColumn<QStringList>("checked"); // day names to check
    QTest::addColumn<QStringList>("days");    // the dialog's day lines
    QTest::addColumn<QStringList>("rows");    // "camera first last" of each row made
    QTest::newRow("the day itself")
        << "export/2024-03-05" << QStringList({"2024-03-05"}) << QStringList({"2024-03-05"})
        << QStringList({"1 20240305100000 20240305110100"});
    QTest::newRow("the folder above")
        << "export" << QStringList({"2024-03-05", "2024-03-06"})
        << QStringList({"2024-03-05", "2024-03-06", "2024-03-07"})
        << QStringList({"1 20240305100000 20240305110100", "1 20240306080000 20240306080100"});
    // The dialog is accepted but no day is checked, so it closes without making a row.
    QTest::newRow("unchecked days give nothing")
        << "export" << QStringList() << QStringList({"2024-03-05", "2024-03-06", "2024-03-07"})
        << QStringList();
    // The day is offered although it holds no recordings. The two spaces stand for a row without a
    // camera, which the test function compares in its own way.
    QTest::newRow("a day without recordings")
        << "export" << QStringList({"2024-03-07"})
        << QStringList({"2024-03-05", "2024-03-06", "2024-03-07"}) << QStringList({"  "});
}

void TranscodePageTest::folderScanOffersDays()
{
    QFETCH(QString, dropped);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, days);
    QFETCH(QStringList, rows);
    const QString exportRoot = m_root + QStringLiteral("/export");
    // Day 5: camera 1 from 10:00 and 11:00 (its last index is empty, so the end comes from
    // the one before... that is the 11:00 one here, whose index is good), camera 2 at 12:00.
    QVERIFY(!write_recording(exportRoot, 1, QDateTime(QDate(2024, 3, 5), QTime(10, 0))).isEmpty());
    QVERIFY(!write_recording(exportRoot, 1, QDateTime(QDate(2024, 3, 5), QTime(11, 0))).isEmpty());
    // The newest recording of camera 1 gets an empty index below. The end of the period then falls
    // back to the recording of 11:00, giving 110100 and nothing near 11:30.
    const QString late =
        write_recording(exportRoot, 1, QDateTime(QDate(2024, 3, 5), QTime(11, 30)));
    QVERIFY(write_file(recording_seek_path(late), QByteArray()));
    QVERIFY(!write_recording(exportRoot, 2, QDateTime(QDate(2024, 3, 5), QTime(12, 0))).isEmpty());
    QVERIFY(!write_recording(exportRoot, 1, QDateTime(QDate(2024, 3, 6), QTime(8, 0))).isEmpty());
    // A time folder without recordings still makes its parent a day, with no cameras and no date.
    QDir().mkpath(exportRoot + QStringLiteral("/2024-03-07/090000"));
    // Ordinary videos next to the days are not offered, nor alarm pictures.
    QVERIFY(write_file(exportRoot + QStringLiteral("/clip.mp4")));
    QVERIFY(write_file(exportRoot + QStringLiteral("/2024-03-05/100000/1_alarm.jpg")));

    ZT_Transcode_presentation page;
    QList<DayLine> lines;
    // Stays false unless the dialog shows a box for videos or for pictures, which it must not do
    // once days were found.
    bool boxes = false;
    {
        // The dialog's widgets have to be read and ticked here, before the button closes it.
        ModalAnswerer answerer([&](QWidget *modal) {
            auto *dialog = qobject_cast<ZTFile_dialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            boxes = dialog->m_videos_checkbox || dialog->m_images_checkbox;
            for (ZTDialog_date *entry : dialog->m_dialog_date_list) {
                lines << read_line(entry);
                // Sets each box either way, so the result does not depend on which days the dialog
                // had checked to begin with.
                entry->m_day_checkbox->setChecked(checked.contains(entry->m_day_checkbox->text()));
            }
            click_dialog_button(dialog, QDialogButtonBox::Yes);
        });
        page.insert_into_transmit_list(m_root + QLatin1Char('/') + dropped);
        QCOMPARE(answerer.seen(), 1);
    }
    QVERIFY(!boxes);
    QStringList shown;
    for (const DayLine &line : lines)
        shown << line.day;
    QCOMPARE(shown, days);
    // In each data row the first line is 5 March. Its times are those of camera 1, the one
    // selected at first, although camera 2 recorded later, at 12:00.
    QCOMPARE(lines.first().cameras, QStringList({"1", "2"}));
    QCOMPARE(lines.first().first, QStringLiteral("100000"));
    QCOMPARE(lines.first().last, QStringLiteral("110100"));
    QCOMPARE(lines.first().period_date, QStringLiteral("20240305"));
    // The third line is 7 March, which has neither cameras nor a date.
    if (lines.size() == 3) {
        QVERIFY(lines.at(2).cameras.isEmpty());
        QVERIFY(lines.at(2).period_date.isEmpty());
    }

    QStringList made;
    // Writes a row as camera, first and last timestamp, in the form used by the "rows" column.
    for (const ZTFile_presentation_widget *row : page.p_ztfile_presentation_list)
        made << row->get_camera_id() + QLatin1Char(' ') + row->get_first_timestamp() +
                    QLatin1Char(' ') + row->get_last_timestamp();
    // Without a date the timestamps are just the initial times 000000, and the camera before them
    // is empty.
    if (rows == QStringList({"  "})) {
        // A day without cameras keeps its fields at their initial value.
        QCOMPARE(made, QStringList({" 000000 000000"}));
    } else {
        QCOMPARE(made, rows);
    }
    // Rows for periods are not counted among the selected files, unlike rows for single files.
    QVERIFY(page.p_selected_file_list.isEmpty());
}

// Choosing another camera replaces both times by that camera's period, even over a time the
// operator has just typed.
void TranscodePageTest::cameraChoiceRecomputesThePeriod()
{
    const QString root = m_root + QStringLiteral("/2024-03-05");
    write_recording(m_root, 1, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    write_recording(m_root, 2, QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
    // The index of camera 2's recording of 13:00 is removed below, so this recording cannot supply
    // an end time.
    const QString missing = write_recording(m_root, 2, QDateTime(QDate(2024, 3, 5), QTime(13, 0)));
    QVERIFY(QFile::remove(recording_seek_path(missing)));

    ZT_Transcode_presentation page;
    DayLine before;
    DayLine after;
    {
        ModalAnswerer answerer([&](QWidget *modal) {
            auto *dialog = qobject_cast<ZTFile_dialog *>(modal);
            if (!dialog || dialog->m_dialog_date_list.size() != 1) {
                modal->close();
                return;
            }
            ZTDialog_date *entry = dialog->m_dialog_date_list.first();
            // A time that no recording has, so that it is plain whether the change of camera
            // overwrites it.
            entry->m_first_time_edit->setTime(QTime(1, 2, 3));
            before = read_line(entry);
            // Index 1 is the second camera in the box. The times are read again straight away, as
            // the change takes effect within this call.
            entry->m_camera_combobox->setCurrentIndex(1);
            after = read_line(entry);
            entry->m_day_checkbox->setChecked(true);
            click_dialog_button(dialog, QDialogButtonBox::Yes);
        });
        page.insert_into_transmit_list(root);
    }
    QCOMPARE(before.first, QStringLiteral("010203"));
    // Camera 2's newest index is missing: its end comes from the recording before.
    QCOMPARE(after.first, QStringLiteral("120000"));
    QCOMPARE(after.last, QStringLiteral("120100"));
    QCOMPARE(page.p_ztfile_presentation_list.size(), 1);
    QCOMPARE(page.p_ztfile_presentation_list.first()->get_camera_id(), QStringLiteral("2"));
    QCOMPARE(page.p_ztfile_presentation_list.first()->get_first_timestamp(),
             QStringLiteral("20240305120000"));
}

void TranscodePageTest::sameDayNameInTwoPlacesMixesBoth()
{
    // An export day holding a second export of the same day inside it.
    const QString outer = m_root + QStringLiteral("/2024-03-05");
    write_recording(m_root, 1, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    // Written below the day folder itself, which gives 2024-03-05 inside 2024-03-05, with camera 4
    // in the inner one.
    write_recording(outer, 4, QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    ZT_Transcode_presentation page;
    QList<DayLine> lines;
    {
        ModalAnswerer answerer([&](QWidget *modal) {
            auto *dialog = qobject_cast<ZTFile_dialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            for (ZTDialog_date *entry : dialog->m_dialog_date_list) {
                lines << read_line(entry);
                entry->m_day_checkbox->setChecked(true);
            }
            click_dialog_button(dialog, QDialogButtonBox::Yes);
        });
        page.insert_into_transmit_list(outer);
    }
    // Both lines bear the same day name and offer the cameras of both places, 1 and 4. Checking
    // both lines gives four rows, where two separate days would give two.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).cameras, lines.at(1).cameras);
    QCOMPARE(lines.at(0).cameras.size(), 2);
    QCOMPARE(page.p_ztfile_presentation_list.size(), 4);
}

void TranscodePageTest::folderWithoutDaysOffersVideosAndPictures()
{
    // Two levels above the days: no day folder is found.
    const QString top = m_root + QStringLiteral("/top");
    // The day lies at top/export/2024-03-05, one level deeper than in folderScanOffersDays(), so
    // no day line is made for it.
    write_recording(top + QStringLiteral("/export"), 1, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    QVERIFY(
        write_file(top + QStringLiteral("/export/2024-03-05/100000/1_alarm_20240305_100001.jpg")));
    // The upper-case suffix must be recognised like the lower-case one.
    QVERIFY(write_file(top + QStringLiteral("/a.MP4")));
    QVERIFY(write_file(top + QStringLiteral("/sub/b.avi")));
    QVERIFY(write_file(top + QStringLiteral("/sub/c.png")));
    QVERIFY(write_file(top + QStringLiteral("/sub/notes.txt")));

    ZT_Transcode_presentation page;
    // Lists one video beforehand, so that the later scan of the folder meets a file that is
    // already there.
    page.insert_into_transmit_list(top + QStringLiteral("/a.MP4"));
    QCOMPARE(page.p_ztfile_presentation_list.size(), 1);
    QString videos;
    QString images;
    {
        ModalAnswerer answerer([&](QWidget *modal) {
            auto *dialog = qobject_cast<ZTFile_dialog *>(modal);
            // The pointers are null when the dialog has no such box, so both are checked before
            // their texts are read.
            if (!dialog || !dialog->m_videos_checkbox || !dialog->m_images_checkbox) {
                modal->close();
                return;
            }
            videos = dialog->m_videos_checkbox->text();
            images = dialog->m_images_checkbox->text();
            QVERIFY(dialog->m_dialog_date_list.isEmpty());
            click_dialog_button(dialog, QDialogButtonBox::Yes);
        });
        page.insert_into_transmit_list(top);
    }
    // The videos are a.MP4 and b.avi; the recording is not counted among them. The pictures are
    // c.png and the alarm picture inside the day folder.
    QCOMPARE(videos, QStringLiteral("2 vidéos"));
    QCOMPARE(images, QStringLiteral("2 images"));
    // The video already listed is not added twice.
    QCOMPARE(page.p_ztfile_presentation_list.size(), 4);
    // One video was listed before, and the scan adds the other video and two pictures, which makes
    // four.
    QCOMPARE(page.p_selected_file_list.size(), 4);

    // Refusing adds nothing.
    ZT_Transcode_presentation other;
    {
        ModalAnswerer answerer([](QWidget *modal) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                click_dialog_button(dialog, QDialogButtonBox::No);
        });
        // Uses a fresh page, so that an empty list afterwards shows that refusing added nothing.
        other.insert_into_transmit_list(top);
        QCOMPARE(answerer.seen(), 1);
    }
    QVERIFY(other.p_ztfile_presentation_list.isEmpty());
}

void TranscodePageTest::folderWithNothingOpensNoDialog()
{
    // Nested folders and a text file hold nothing that could be sent.
    QDir().mkpath(m_root + QStringLiteral("/empty/deeper"));
    QVERIFY(write_file(m_root + QStringLiteral("/empty/notes.txt")));
    // Recordings directly in a day folder are not offered.
    QVERIFY(write_file(m_root + QStringLiteral("/flat/1_20240305_100000.ztvideo")));
    ZT_Transcode_presentation page;
    // No dialog is expected for either folder. The callback closes one that does open, and seen()
    // then reveals it.
    ModalAnswerer answerer([](QWidget *modal) {
        if (auto *dialog = qobject_cast<ZTFile_dialog *>(modal)) {
            QVERIFY(dialog->m_dialog_date_list.isEmpty());
            dialog->reject();
        } else {
            modal->close();
        }
    });
    page.insert_into_transmit_list(m_root + QStringLiteral("/empty"));
    QCOMPARE(answerer.seen(), 0);
    page.insert_into_transmit_list(m_root + QStringLiteral("/flat"));
    QCOMPARE(answerer.seen(), 0);
    QVERIFY(page.p_ztfile_presentation_list.isEmpty());
    // A scan must not leave a busy cursor behind when it ends without a dialog.
    QVERIFY(!QApplication::overrideCursor());

    // A path that does not exist is taken as a file: one row with the initial date-time.
    page.insert_into_transmit_list(m_root + QStringLiteral("/gone.mp4"));
    QCOMPARE(page.p_ztfile_presentation_list.size(), 1);
}

void TranscodePageTest::dayListingTakesPairsOnly()
{
    const QString day = m_root + QStringLiteral("/2024-03-05");
    write_recording(m_root, 1, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    write_recording(m_root, 2, QDateTime(QDate(2024, 3, 5), QTime(11, 0)));
    // This recording loses its index below. It then has no pair and must be missing from the
    // listing.
    const QString lone = write_recording(m_root, 3, QDateTime(QDate(2024, 3, 5), QTime(11, 0)));
    QVERIFY(QFile::remove(recording_seek_path(lone)));
    QVERIFY(write_file(day + QStringLiteral("/110000/snap.jpg")));
    QVERIFY(write_file(day + QStringLiteral("/notes.txt")));

    ZT_Transcode_presentation page;
    // Three results are possible: -1 for an empty path, 1 for a folder without recordings directly
    // inside it and 0 for one that has some. The day folder gives 1 because its recordings lie in
    // the time folders.
    QCOMPARE(page.is_directory_without_ztvideo(QString()), -1);
    QCOMPARE(page.is_directory_without_ztvideo(day), 1);
    QCOMPARE(page.is_directory_without_ztvideo(day + QStringLiteral("/110000")), 0);
    QVERIFY(page.get_day_fileinfos_list(QString()).isEmpty());

    // The listing of a day looks into its time folders: recordings with an index and pictures are
    // named, while index files and notes.txt in the day folder itself are left out.
    QStringList names;
    for (const QFileInfo &info : page.get_day_fileinfos_list(day))
        names << info.absoluteFilePath().mid(day.size() + 1);
    QCOMPARE(names, QStringList({"100000/1_20240305_100000.ztvideo",
                                 "110000/2_20240305_110000.ztvideo", "110000/snap.jpg"}));
    names.clear();
    // Given a time folder instead of a day, the function lists that folder's own files.
    for (const QFileInfo &info : page.get_day_fileinfos_list(day + QStringLiteral("/110000")))
        names << info.fileName();
    QCOMPARE(names, QStringList({"2_20240305_110000.ztvideo", "snap.jpg"}));
}

void TranscodePageTest::explorerHidesIndexesThumbnailsAndOthers()
{
    // Hidden must be the index x.ztseek, the thumbnail cam-thumb.jpg and notes.txt. PHOTO2.JPG
    // checks that suffixes match in either case.
    const QStringList files = {"x.ztvideo", "x.ztseek",   "cam-thumb.jpg", "clip.mov",
                               "photo.png", "PHOTO2.JPG", "notes.txt"};
    for (const QString &file : files)
        QVERIFY(write_file(m_root + QLatin1Char('/') + file));
    QDir().mkpath(m_root + QStringLiteral("/folder"));
    ZT_Transcode_presentation page;
    // An index of the file system model cannot be used on the tree's proxy directly; it has to be
    // mapped first.
    const QModelIndex source = page.p_file_system_model->index(m_root);
    QVERIFY(source.isValid());
    QVERIFY(page.p_treeproxy_model->mapFromSource(source).isValid());
    // As the tree does when the folder is expanded.
    page.p_file_system_model->fetchMore(source);
    const QStringList expected = {"clip.mov", "folder", "photo.png", "PHOTO2.JPG", "x.ztvideo"};
    // Lists what the operator would see below the folder, by the names the proxy gives out.
    const auto names = [&] {
        // Mapped again each time: the proxy's indexes move while the folder loads.
        const QModelIndex shown =
            page.p_treeproxy_model->mapFromSource(page.p_file_system_model->index(m_root));
        QStringList shown_names;
        for (int i = 0; i < page.p_treeproxy_model->rowCount(shown); ++i)
            shown_names << page.p_treeproxy_model->index(i, 0, shown).data().toString();
        // The proxy's own order is not tested here, so the names are sorted to match the expected
        // list.
        shown_names.sort(Qt::CaseInsensitive);
        return shown_names;
    };
    // QFileSystemModel reads folders in the background, so the names are collected again until
    // they fit or ten seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(names(), expected, 10000);
}

void TranscodePageTest::usbOnlyShowsRemovableVolumesOnly()
{
    // Volumes classified by the platform layer over a fake /sys tree.
    const QString sys = m_root + QStringLiteral("/sys");
    // The flag belongs to the whole disk and not to its partitions. sdb and sdc are marked
    // removable, sda is not.
    QVERIFY(write_file(sys + QStringLiteral("/block/sdb/removable"), "1\n"));
    QVERIFY(write_file(sys + QStringLiteral("/block/sdc/removable"), "1\n"));
    QVERIFY(write_file(sys + QStringLiteral("/block/sda/removable"), "0\n"));
    // A partition's folder lies inside that of its disk, which is how /dev/sdb1 can be traced to
    // the flag of sdb.
    for (const char *partition : {"sdb/sdb1", "sdc/sdc1", "sda/sda2"})
        QVERIFY(QDir().mkpath(sys + QStringLiteral("/block/") + QLatin1String(partition)));
    const QString mounts = m_root + QStringLiteral("/mnt");
    // usbF2 is an ordinary folder whose name begins like the volume usbF. A comparison of leading
    // text alone would wrongly show it.
    for (const char *name : {"usbE", "usbF", "usbF2", "fixed"})
        QDir().mkpath(mounts + QLatin1Char('/') + QLatin1String(name));
    QVERIFY(write_file(mounts + QStringLiteral("/usbE/clip.mp4")));
    // Each volume is given as mount point, device and file system type. /mnt/fixed lies on the
    // disk that is not removable.
    const QList<platform::MountedVolume> volumes = {
        {mounts + QStringLiteral("/usbE"), QStringLiteral("/dev/sdb1"), QStringLiteral("vfat")},
        {mounts + QStringLiteral("/usbF"), QStringLiteral("/dev/sdc1"), QStringLiteral("exfat")},
        {mounts + QStringLiteral("/fixed"), QStringLiteral("/dev/sda2"), QStringLiteral("ext4")}};
    // The lambda keeps copies of the volumes and of the path, since it stays installed until it is
    // replaced. It has to be set before the page is built.
    ZT_Transcode_presentation::set_removable_roots_source(
        [volumes, sys] { return platform::drive_roots(volumes, true, sys); });
    Http_singleton::instance()->set_display_only_usb_device_in_transmission(true);

    ZT_Transcode_presentation page;
    QCOMPARE(page.p_treeproxy_model->removable_drives.size(), 2);
    // A path counts as shown when the proxy has an index for it; one that is filtered out maps to
    // an invalid index.
    const auto shown = [&](const QString &path) {
        return page.p_treeproxy_model->mapFromSource(page.p_file_system_model->index(path))
            .isValid();
    };
    // Asking for the index makes the model load the folders on the way to the file, which the next
    // line waits for.
    page.p_file_system_model->index(mounts + QStringLiteral("/usbE/clip.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(mounts + QStringLiteral("/usbE/clip.mp4")), 10000);
    // The folders above a volume must stay visible, as the tree could not lead to the volume
    // without them.
    QVERIFY(shown(QStringLiteral("/")));
    QVERIFY(shown(mounts));
    QVERIFY(shown(mounts + QStringLiteral("/usbE")));
    QVERIFY(shown(mounts + QStringLiteral("/usbF")));
    // Neither the folder with the similar name, nor the fixed volume, nor a folder beside the
    // mounts may appear.
    QVERIFY(!shown(mounts + QStringLiteral("/usbF2")));
    QVERIFY(!shown(mounts + QStringLiteral("/fixed")));
    QVERIFY(!shown(sys));

    // Without a removable volume the explorer shows nothing.
    ZT_Transcode_presentation::set_removable_roots_source([] { return QStringList(); });
    ZT_Transcode_presentation bare;
    bare.p_file_system_model->index(m_root);
    // Zero rows at the top level: with no volumes even the root folder is gone.
    QCOMPARE(bare.p_treeproxy_model->rowCount(), 0);
}

void TranscodePageTest::doubleClickAddsFilesOnly()
{
    QVERIFY(write_file(m_root + QStringLiteral("/clip.mov")));
    // The folder contains a day, so dropping it would open the dialog. A double click must not.
    QDir().mkpath(m_root + QStringLiteral("/folder/2024-03-05"));
    ZT_Transcode_presentation page;
    const auto proxy_index = [&](const QString &path) {
        return page.p_treeproxy_model->mapFromSource(page.p_file_system_model->index(path));
    };
    page.p_file_system_model->index(m_root + QStringLiteral("/clip.mov"));
    // The proxy has no index for the file until the model has loaded it.
    QTRY_VERIFY_WITH_TIMEOUT(proxy_index(m_root + QStringLiteral("/clip.mov")).isValid(), 10000);
    ModalAnswerer answerer([](QWidget *modal) { modal->close(); });
    // A folder and an invalid index are both ignored, without a row and without a dialog.
    page.tree_doubleclicked(proxy_index(m_root + QStringLiteral("/folder")));
    page.tree_doubleclicked(QModelIndex());
    QVERIFY(page.p_ztfile_presentation_list.isEmpty());
    page.tree_doubleclicked(proxy_index(m_root + QStringLiteral("/clip.mov")));
    QCOMPARE(row_paths(page), QStringList({m_root + QStringLiteral("/clip.mov")}));
    QCOMPARE(answerer.seen(), 0);
    // A double click does not rewrite the heading.
    QCOMPARE(page.lbl_title_informations->text(), QStringLiteral("Liste des fichiers"));
}

// With a file name the box shows rich text joined by <br>, so the name and the message have to be
// escaped. Without one the message is shown as plain text and stays as it is.
void TranscodePageTest::errorBoxShowsTextsAndFreesTheButton_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("text");
    QTest::newRow("message only") << "Serveur injoignable" << QString() << "Serveur injoignable";
    QTest::newRow("with a file") << "Code refusé"
                                 << "/v/a.mp4"
                                 << "Fichier : /v/a.mp4<br><br>Code refusé";
    // Angle brackets are legal in file names. Unescaped, <b> would vanish from the text and turn
    // what follows bold.
    QTest::newRow("file name is not markup") << "Code refusé"
                                             << "/v/<b>.mp4"
                                             << "Fichier : /v/&lt;b&gt;.mp4<br><br>Code refusé";
    // The message can contain a code that came from the recorder, so it is escaped just like the
    // file name.
    QTest::newRow("recorder's code is not markup")
        << "<i>ERR_NEW</i>"
        << "/v/a.mp4"
        << "Fichier : /v/a.mp4<br><br>&lt;i&gt;ERR_NEW&lt;/i&gt;";
    QTest::newRow("message only is plain text")
        << "<i>ERR_NEW</i>" << QString() << "<i>ERR_NEW</i>";
}

void TranscodePageTest::errorBoxShowsTextsAndFreesTheButton()
{
    QFETCH(QString, message);
    QFETCH(QString, filename);
    QFETCH(QString, text);
    ZT_Transcode_presentation page;
    // Puts the button into the state it has while a connection test is running;
    // display_error_message() must bring it back.
    page.pushButton_videoTranscode->setEnabled(false);
    page.pushButton_videoTranscode->setText(QStringLiteral("Test en cours..."));
    QString title;
    QString shown;
    int buttons = 0;
    bool plain = false;
    // Starts as true so that the check below fails if the callback never ran.
    bool enabledWhileShown = true;
    {
        ModalAnswerer answerer([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            title = box->windowTitle();
            shown = box->text();
            plain = box->textFormat() == Qt::PlainText;
            buttons = int(box->buttons().size());
            // Read while the box is open: the button has to stay disabled until the operator has
            // closed the message.
            enabledWhileShown = page.pushButton_videoTranscode->isEnabled();
            box->buttons().first()->click();
        });
        page.display_error_message(message, filename);
    }
    QCOMPARE(title, QStringLiteral("Erreur"));
    QCOMPARE(shown, text);
    // Without a file the message is shown as it stands, markup included.
    QCOMPARE(plain, filename.isEmpty());
    QCOMPARE(buttons, 1);
    QVERIFY(!enabledWhileShown);
    QVERIFY(page.pushButton_videoTranscode->isEnabled());
    QCOMPARE(page.pushButton_videoTranscode->text(), QStringLiteral("Transmission des données"));
    QCOMPARE(page.pushButton_videoTranscode->styleSheet(), QStringLiteral("color: #fff;"));
}

// A name counts as queued when it equals the file name at the end of a path in either waiting
// list, with case respected.
void TranscodePageTest::alreadyQueuedTest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("queued");
    // 2024-03-01 is a folder in both queued paths but the file name of neither.
    QTest::newRow("day name") << "2024-03-01" << false;
    QTest::newRow("transcode queue") << "clip.mp4" << true;
    QTest::newRow("transmit queue") << "1_20240301_100000.ztvideo" << true;
    QTest::newRow("case differs") << "CLIP.mp4" << false;
    QTest::newRow("not queued") << "other.mp4" << false;
}

void TranscodePageTest::alreadyQueuedTest()
{
    QFETCH(QString, name);
    QFETCH(bool, queued);
    ZT_Transcode_presentation page;
    // One path for each of the two queues; both contain the day folder that must not match.
    page.p_filename_waiting_list << QStringLiteral("/v/2024-03-01/clip.mp4");
    page.p_ztvideo_filename_waiting_list
        << QStringLiteral("/t/2024-03-01/100000/1_20240301_100000.ztvideo");
    QCOMPARE(page.check_file_already_in_list(name), queued);
}

void TranscodePageTest::closeKeepsListsAndSkipsMissingThreads()
{
    // One transcoding and two transmissions queued, one more of each without its thread.
    QVERIFY(write_file(m_root + QStringLiteral("/a.mp4")));
    ZT_Transcode_presentation page;
    // b.mp4 and 3.ztvideo get no entry in the thread tables, so closing the page must cope with a
    // queued name that has no thread.
    const QStringList transcodes = {m_root + QStringLiteral("/a.mp4"), "/v/b.mp4"};
    const QStringList transmits = {"/t/1.ztvideo", "/t/2.ztvideo", "/t/3.ztvideo"};
    page.p_filename_waiting_list = transcodes;
    page.p_ztvideo_filename_waiting_list = transmits;
    // The objects live on the stack and belong to the test, while the page's tables hold just
    // their addresses.
    ZT_Transcode transcoder;
    ZT_Transmitter first;
    ZT_Transmitter second;
    page.p_transcode_threads.insert(transcodes.first(), &transcoder);
    page.p_transmitters.insert(transmits.at(0), &first);
    page.p_transmitters.insert(transmits.at(1), &second);
    // Records whether stopping the transcoding reports a finished minute, which would be wrong for
    // work that was broken off.
    QSignalSpy transcoded(&transcoder, &ZT_Transcode::minute_finished);
    page.close();
    // The queues and the tables are unchanged after closing: the names are kept and no entry is
    // taken out.
    QCOMPARE(page.p_filename_waiting_list, transcodes);
    QCOMPARE(page.p_ztvideo_filename_waiting_list, transmits);
    QCOMPARE(page.p_transcode_threads.size(), 1);
    QCOMPARE(page.p_transmitters.size(), 2);
    QVERIFY(!first.is_running());
    QVERIFY(!second.is_running());
    // Stopping must not delete the source file.
    QVERIFY(QFileInfo::exists(transcodes.first()));
    // The stopped transmitters' queued halts run without anything left to end.
    QCoreApplication::processEvents();
    QCOMPARE(transcoded.size(), 0);
    // The page releases what its tables hold; these threads are the test's.
    page.p_transcode_threads.clear();
    page.p_transmitters.clear();
}

// Fills and clears the list 40 times with the same five files and counts the page's child objects.
// A row, label or layout item object left over in a round would raise the count.
void TranscodePageTest::addingAndClearingManyTimesKeepsObjectsFlat()
{
    for (int i = 0; i < 5; ++i)
        QVERIFY(write_file(m_root + QStringLiteral("/clip%1.mp4").arg(i)));
    ZT_Transcode_presentation page;
    const auto count_rows = [&] {
        return page.findChildren<ZTFile_presentation_widget *>().size();
    };
    int baseline = -1;
    for (int round = 0; round < 40; ++round) {
        // Passes the URLs straight to the slot that the drop target's signal leads to, without
        // building drag events.
        for (int i = 0; i < 5; ++i)
            page.get_drop_event(
                QUrl::fromLocalFile(m_root + QStringLiteral("/clip%1.mp4").arg(i)).toString());
        QCOMPARE(page.p_ztfile_presentation_list.size(), 5);
        page.clear_ztfile_presentation();
        // Outside a running event loop, objects given to deleteLater() stay alive until this event
        // type is sent explicitly. Without the line the rows would still be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The reference is taken after the first round and not before it, so that objects the page
        // creates once on first use do not count as growth.
        if (baseline < 0)
            baseline = int(page.findChildren<QObject *>().size());
        QCOMPARE(count_rows(), 0);
        QCOMPARE(int(page.findChildren<QObject *>().size()), baseline);
    }
}

// Hands over to the shared runner for widget tests in place of Qt's own main macro.
int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<TranscodePageTest>(argc, argv);
}

#include "tst_transcode_page.moc"
