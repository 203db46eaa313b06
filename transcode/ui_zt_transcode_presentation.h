/*
 * Holds the pointers through which the page reaches its widgets, layouts and spacers, and declares
 * the two calls that work on them. Each pointer starts null, so setupUi has to come first, with
 * the page as its argument; by uic convention it creates the tree, and retranslateUi puts the
 * texts on it. The class has no destructor and frees nothing: widgets belong to their Qt parents,
 * so the pointers dangle once the page is destroyed.
 */
#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

// A forward declaration is enough for a pointer member and keeps the drop header out of the files
// that include this one. Code that connects to drop_event or passes the pointer as a QWidget needs
// the full class from transcode/zt_drop_enable.h.
class ZT_drop_enable;

// The widget tree of the transcode and transmit page, written the way uic writes a form: one
// pointer per widget, layout and spacer, named by its object name.
class Ui_ZT_Transcode_presentation
{
public:
    QHBoxLayout *_2 = nullptr;
    QHBoxLayout *horizontalLayout_4 = nullptr;

    // Column 1: the explorer.
    QWidget *widget = nullptr;
    // The numbers in the names tell neither order nor place: verticalLayout_2 belongs to column 2,
    // while verticalLayout belongs to column 3.
    QVBoxLayout *verticalLayout_9 = nullptr;
    QWidget *widget_8 = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QLabel *label_9 = nullptr;
    QLabel *label = nullptr;
    QTreeView *treeView = nullptr;

    // Column 2: the file list and the transmission settings.
    QWidget *widget_file_informations = nullptr;
    QVBoxLayout *verticalLayout_6 = nullptr;
    QWidget *widget_3 = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QWidget *widget_4 = nullptr;
    QHBoxLayout *horizontalLayout_9 = nullptr;
    QLabel *label_5 = nullptr;
    QLabel *lbl_title_informations = nullptr;
    ZT_drop_enable *send_files_list_widget = nullptr;
    QVBoxLayout *verticalLayout_13 = nullptr;
    QScrollArea *ui_scrollArea_send_filelist = nullptr;
    QWidget *ui_scrollAreaWidgetContents_send_filelist = nullptr;
    QWidget *verticalLayoutWidget = nullptr;
    QVBoxLayout *layout_send_filelist = nullptr;
    // A spacer is a QLayoutItem, not a QObject, so it has no parent and is freed by the layout
    // that holds it. clear_queue_rows puts spacers back instead of deleting them, so a stored
    // pointer to one stays valid after the clearing.
    QSpacerItem *verticalSpacer = nullptr;
    QLabel *lbl_note_info_dragdrop = nullptr;
    QHBoxLayout *horizontalLayout_6 = nullptr;
    QPushButton *ui_clear_list_button = nullptr;
    QWidget *widget_2 = nullptr;
    QVBoxLayout *verticalLayout_11 = nullptr;
    QWidget *widget_7 = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label_8 = nullptr;
    QLabel *label_2 = nullptr;
    QWidget *widget_18 = nullptr;
    QVBoxLayout *verticalLayout_14 = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *label_12 = nullptr;
    QComboBox *ui_comboBox_profils_video = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QLabel *label_13 = nullptr;
    QComboBox *ui_comboBox_profils_image = nullptr;
    QWidget *widget_19 = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QLabel *label_3 = nullptr;
    QHBoxLayout *horizontalLayout_19 = nullptr;
    QComboBox *ui_comboBox_serveurs = nullptr;
    QLabel *label_7 = nullptr;
    QLineEdit *txt_port = nullptr;
    QWidget *widget_20 = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QLabel *label_4 = nullptr;
    QLineEdit *txt_transmit_code = nullptr;
    QWidget *widget_warning_message = nullptr;
    QHBoxLayout *horizontalLayout_18 = nullptr;
    QLabel *label_warning_message = nullptr;
    QHBoxLayout *horizontalLayout_15 = nullptr;
    QPushButton *pushButton_videoTranscode = nullptr;

    // Column 3: transcodings and transmissions.
    QWidget *widget_transcode_transmit = nullptr;
    QVBoxLayout *verticalLayout_10 = nullptr;
    QWidget *widget_5 = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *widget_9 = nullptr;
    QHBoxLayout *horizontalLayout_10 = nullptr;
    QLabel *label_10 = nullptr;
    QLabel *label_title_transcode = nullptr;
    QScrollArea *ui_scrollArea_transcode = nullptr;
    QWidget *ui_scrollAreaWidgetContents_transcode = nullptr;
    QVBoxLayout *verticalLayout_8 = nullptr;
    // add_queue_row looks for a trailing spacer only in the layout it is given; one in an
    // enclosing layout does not count.
    QVBoxLayout *layout_progress_transcode = nullptr;
    QSpacerItem *verticalSpacer_2 = nullptr;
    QHBoxLayout *horizontalLayout_11 = nullptr;
    QPushButton *button_stop_transcode = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QWidget *widget_6 = nullptr;
    QVBoxLayout *verticalLayout_12 = nullptr;
    QWidget *widget_10 = nullptr;
    QHBoxLayout *horizontalLayout_13 = nullptr;
    QLabel *label_11 = nullptr;
    QLabel *label_title_transmission = nullptr;
    QScrollArea *ui_scrollArea_transmit = nullptr;
    QWidget *ui_scrollAreaWidgetContents_transmit = nullptr;
    QVBoxLayout *verticalLayout_7 = nullptr;
    QVBoxLayout *layout_progress_transmit = nullptr;
    QSpacerItem *verticalSpacer_3 = nullptr;
    QHBoxLayout *horizontalLayout_12 = nullptr;
    QPushButton *button_stop_transmit = nullptr;
    QSpacerItem *horizontalSpacer_2 = nullptr;
    QPushButton *button_pause_transmit = nullptr;

    void setupUi(QWidget *ZT_Transcode_presentation);
    void retranslateUi(QWidget *ZT_Transcode_presentation);
};

namespace Ui {
// Adds nothing to its base; the namespace lets a page class carry the same name without a clash.
class ZT_Transcode_presentation : public Ui_ZT_Transcode_presentation
{
};
} // namespace Ui
