/*
 * Builds the widget tree of the transcode page as three side-by-side columns: a file tree, the
 * file list with its transmission settings, and the transcode and transmit progress areas.
 * setupUi() creates the pieces through small helpers and keeps the pointers in members. The object
 * names passed to the helpers are also what the id selectors in the style sheets match, so names
 * and sheets have to change together. setupUi() ends with retranslateUi(), which sets the visible
 * texts and needs the widgets to exist. Ownership follows Qt parenting, so nothing is deleted
 * here.
 */
#include "transcode/ui_zt_transcode_presentation.h"

#include "transcode/zt_drop_enable.h"

#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QStyle>

namespace {

// Set on the page and inherited by its descendants. The message box and Yes/OK rules put black
// text on white, so that dialogs parented under the page do not take the dark background meant for
// plain widgets.
const char kPageStyle[] =
    "QWidget { background-color: #333333; }"
    "QMessageBox, QMessageBox QLabel, QMessageBox QPushButton, QPushButton#Yes, QPushButton#OK "
    "{ background-color: #fff; color: #000; }";

// Columns, boxes, header bars, icons, buttons, fields, progress bars and the tree.
const char kColumnStyle[] =
    "QWidget { color: #fff; font-size: 14px; font-family: \"Public Sans\"; "
    "background: transparent; border: none; }"
    "QWidget#widget, QWidget#widget_2, QWidget#widget_3, QWidget#widget_5, QWidget#widget_6 "
    "{ background-color: rgba(0,0,0,0.5); border: none; border-radius: 5px; }"
    "QWidget#widget_4, QWidget#widget_7, QWidget#widget_8, QWidget#widget_9, QWidget#widget_10 "
    "{ font-size: 16px; font-weight: 500; color: #fff; background-color: rgba(255,255,255,0.2); "
    "border-bottom: 2px solid rgba(255,255,255,0.1); border-radius: 5px; }"
    "QLabel#label_9, QLabel#label_5, QLabel#label_8, QLabel#label_10, QLabel#label_11 "
    "{ min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px; padding: 5px; "
    "background-color: #fff; border-radius: 15px; margin-right: 5px; }"
    "QLabel#label, QLabel#lbl_title_informations, QLabel#label_2, QLabel#label_title_transcode, "
    "QLabel#label_title_transmission { background: transparent; padding: 5px; margin-right: 5px; }"
    "QPushButton { font-weight: 400; font-size: 14px; text-align: center; color: #fff; "
    "background-color: #656565; border-radius: 3px; padding: 2px 5px; margin: 0px 9px 9px 9px; "
    "height: 22px; }"
    "QPushButton:hover { background-color: #787878; }"
    "QComboBox, QLineEdit { height: 25px; color: #fff; background-color: rgba(255,255,255,0.05); "
    "border: 1px solid rgba(255,255,255,0.5); border-radius: 4px; }"
    "QComboBox QAbstractItemView { border: 2px solid darkgray; background-color: gray; }"
    "QWidget#widget_5 QProgressBar, QWidget#widget_6 QProgressBar { border: 1px solid grey; "
    "border-radius: 5px; text-align: center; color: #fff; font-size: 14px; "
    "background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px; }"
    "QWidget#widget_5 QProgressBar::chunk, QWidget#widget_6 QProgressBar::chunk "
    "{ background-color: #282828; width: 20px; }"
    "QTreeView { background: transparent; border: none; show-decoration-selected: 0; }"
    "QTreeView::item { color: #fff; border: 1px solid transparent; }"
    "QTreeView::item:hover { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0 #e7effd, stop: 1 #cbdaf1); border: 1px solid #bfcde4; }"
    "QTreeView::item:selected { border: 1px solid #567dbc; }"
    "QTreeView::item:selected:active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0 #6ea1f1, stop: 1 #567dbc); }"
    "QTreeView::item:selected:!active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0 #6b9be8, stop: 1 #577fbf); }"
    "QTreeView::branch:has-children:!has-siblings:closed, "
    "QTreeView::branch:closed:has-children:has-siblings { border-image: none; "
    "image: url(:/imgs/branch-closed.png); }"
    "QTreeView::branch:open:has-children:!has-siblings, "
    "QTreeView::branch:open:has-children:has-siblings { border-image: none; "
    "image: url(:/imgs/branch-open.png); }";

// The parent owns the new widget. A name that no longer agrees with the style sheets raises no
// error; the widget just loses its box or header look.
QWidget *make_widget(QWidget *parent, const char *name)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// With an owner, the layout is installed on that widget at once; a widget accepts only one layout,
// so call this once per widget. Without an owner, the layout has no parent until addLayout() hands
// it to another layout.
template <typename Layout> Layout *make_layout(QWidget *owner, const char *name)
{
    auto *layout = owner ? new Layout(owner) : new Layout();
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
}

// Shorthand for rows and columns that will be nested in another layout: the null owner selects the
// parentless branch of the overload above.
template <typename Layout> Layout *make_layout(const char *name)
{
    return make_layout<Layout>(nullptr, name);
}

QLabel *make_label(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Fixed in both directions, so the title beside it gets the remaining header width. The column
// sheet pins the content to 16 px and adds 5 px of padding per side, which makes 16 + 5 + 5 = 26
// px, plus a 5 px margin on the right.
QLabel *make_icon(QWidget *parent, const char *name)
{
    QLabel *icon = make_label(parent, name);
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    return icon;
}

QLabel *make_title(QWidget *parent, const char *name)
{
    QLabel *title = make_label(parent, name);
    // Works on a copy of the label's current font, so only the weight changes and the family and
    // size are kept.
    QFont font = title->font();
    font.setWeight(QFont::Normal);
    title->setFont(font);
    title->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    return title;
}

// The height is fixed for each button, and the caller chooses how the width behaves: Expanding for
// the start button that fills its row, Minimum for the clear button, Fixed for the stop and pause
// buttons that share a row with a spacer.
QPushButton *make_button(QWidget *parent, const char *name, QSizePolicy::Policy horizontal)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setSizePolicy(horizontal, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setWeight(QFont::Normal);
    button->setFont(font);
    return button;
}

QWidget *make_header(QWidget *parent, const char *name)
{
    QWidget *header = make_widget(parent, name);
    // The policy is completed as a value and then set in one go, because sizePolicy() returns a
    // copy and changing that copy would not affect the widget.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setVerticalStretch(1);
    header->setSizePolicy(policy);
    // Whatever the layout offers, the bar stays between 10 and 50 px high, so the scroll areas and
    // settings below it get the rest of the box.
    header->setMinimumHeight(10);
    header->setMaximumHeight(50);
    return header;
}

QHBoxLayout *header_layout(QWidget *header, const char *name)
{
    auto *layout = make_layout<QHBoxLayout>(header, name);
    layout->setSpacing(0);
    // The style's left margin is used on both sides to keep the bar symmetrical. It is read from
    // the header's own style, so the header must exist before its layout is made.
    const int side = header->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    layout->setContentsMargins(side, 5, side, 0);
    return layout;
}

// The stretch sets the column's share of the row. With the values 2, 2 and 3 used in setupUi(),
// 1400 px of width would be split into about 400, 400 and 600 px, as long as size hints and
// minimum sizes do not get in the way.
QWidget *make_column(QWidget *parent, const char *name, int stretch)
{
    QWidget *column = make_widget(parent, name);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(stretch);
    column->setSizePolicy(policy);
    return column;
}

// The style passed in is a list of declarations without a selector, so it also applies to the
// area's descendants. The caller still has to create the contents widget and hand it over with
// setWidget().
QScrollArea *make_scroll_area(QWidget *parent, const char *name, const char *style)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setStyleSheet(QString::fromLatin1(style));
    // Lets the area resize its contents widget to the viewport, so a geometry set on the contents
    // in setupUi() is only a starting size.
    area->setWidgetResizable(true);
    return area;
}

// Returns the block and writes its layout through the pointer argument, which must not be null.
// The caller fills that layout and adds the block to the enclosing one; until then the block has a
// parent but no managed position.
QWidget *settings_block(QWidget *parent, const char *name, QVBoxLayout **layout,
                        const char *layoutName)
{
    QWidget *block = make_widget(parent, name);
    *layout = make_layout<QVBoxLayout>(block, layoutName);
    (*layout)->setContentsMargins(10, 15, 10, 10);
    return block;
}

} // namespace

// Call this once on a page that has no layout yet, because _2 is installed on it here. Each widget
// gets an explicit parent when it is created, so it already belongs to the page's tree before the
// layouts are joined at the end.
void Ui_ZT_Transcode_presentation::setupUi(QWidget *page)
{
    // A name that the caller set beforehand is kept.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("ZT_Transcode_presentation"));
    page->setWindowModality(Qt::NonModal);
    page->resize(1471, 901);
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    page->setAutoFillBackground(false);
    page->setStyleSheet(QString::fromLatin1(kPageStyle));

    _2 = make_layout<QHBoxLayout>(page, "_2");
    _2->setSpacing(5);
    _2->setContentsMargins(9, 9, 9, 9);
    horizontalLayout_4 = make_layout<QHBoxLayout>("horizontalLayout_4");
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setSizeConstraint(QLayout::SetNoConstraint);
    // These two style metrics are read once and reused: the vertical one above and below the row
    // of columns, the right one as the right margin of columns 2 and 3.
    const int vertical = page->style()->pixelMetric(QStyle::PM_LayoutTopMargin);
    horizontalLayout_4->setContentsMargins(0, vertical, 0, vertical);
    const int right = page->style()->pixelMetric(QStyle::PM_LayoutRightMargin);

    // Column 1.
    widget = make_column(page, "widget", 2);
    // A sheet set on a widget wins over one inherited from its parent, so the transparent
    // background here replaces the page's #333333 inside the column. This column is itself a box,
    // as its name is in the sheet's first id list; in the other two columns the boxes are the
    // children widget_3, widget_2, widget_5 and widget_6.
    widget->setStyleSheet(QString::fromLatin1(kColumnStyle));
    verticalLayout_9 = make_layout<QVBoxLayout>(widget, "verticalLayout_9");
    verticalLayout_9->setContentsMargins(0, 0, 0, 5);
    widget_8 = make_header(widget, "widget_8");
    horizontalLayout_3 = header_layout(widget_8, "horizontalLayout_3");
    label_9 = make_icon(widget_8, "label_9");
    horizontalLayout_3->addWidget(label_9);
    label = make_title(widget_8, "label");
    horizontalLayout_3->addWidget(label);
    verticalLayout_9->addWidget(widget_8);
    treeView = new QTreeView(widget);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The cursor is set on the viewport because that child widget, not the tree view around it,
    // lies under the mouse over the rows.
    treeView->viewport()->setCursor(QCursor(Qt::OpenHandCursor));
    treeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    treeView->setIndentation(10);
    // The header belongs to the view and exists without a model, so it can be hidden already. No
    // model is set during setup, and the tree stays empty until one is assigned.
    treeView->header()->setVisible(false);
    verticalLayout_9->addWidget(treeView);
    horizontalLayout_4->addWidget(widget);

    // Column 2.
    widget_file_informations = make_column(page, "widget_file_informations", 2);
    widget_file_informations->setMinimumSize(QSize(0, 0));
    // 16777215 is Qt's QWIDGETSIZE_MAX, the default maximum. Together with the zero minimum it
    // leaves the column free of size limits, so its width comes from the stretch.
    widget_file_informations->setMaximumSize(QSize(16777215, 16777215));
    widget_file_informations->setStyleSheet(QString::fromLatin1(kColumnStyle));
    verticalLayout_6 = make_layout<QVBoxLayout>(widget_file_informations, "verticalLayout_6");
    verticalLayout_6->setSpacing(15);
    verticalLayout_6->setContentsMargins(9, 0, right, 0);

    widget_3 = make_widget(widget_file_informations, "widget_3");
    verticalLayout_2 = make_layout<QVBoxLayout>(widget_3, "verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(0, 0, 0, 2);
    widget_4 = make_header(widget_3, "widget_4");
    horizontalLayout_9 = header_layout(widget_4, "horizontalLayout_9");
    label_5 = make_icon(widget_4, "label_5");
    horizontalLayout_9->addWidget(label_5);
    lbl_title_informations = make_title(widget_4, "lbl_title_informations");
    horizontalLayout_9->addWidget(lbl_title_informations);
    verticalLayout_2->addWidget(widget_4);

    send_files_list_widget = new ZT_drop_enable(widget_3);
    send_files_list_widget->setObjectName(QStringLiteral("send_files_list_widget"));
    send_files_list_widget->setStyleSheet(
        QStringLiteral("QToolTip {background-color:black; color:black;}"));
    // With no margins and no spacing, the scroll area covers the whole of send_files_list_widget,
    // which also carries the tooltip set in retranslateUi().
    verticalLayout_13 = make_layout<QVBoxLayout>(send_files_list_widget, "verticalLayout_13");
    verticalLayout_13->setSpacing(0);
    verticalLayout_13->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist =
        make_scroll_area(send_files_list_widget, "ui_scrollArea_send_filelist",
                         "border:1px; border-color: #FFFFFF;");
    ui_scrollArea_send_filelist->setStatusTip(QString());
    ui_scrollAreaWidgetContents_send_filelist =
        make_widget(ui_scrollArea_send_filelist, "ui_scrollAreaWidgetContents_send_filelist");
    // Equal minimum and maximum fix the width at 369 px, so the resizable scroll area can change
    // only the height of these contents.
    ui_scrollAreaWidgetContents_send_filelist->setMinimumWidth(369);
    ui_scrollAreaWidgetContents_send_filelist->setMaximumWidth(369);
    verticalLayoutWidget =
        make_widget(ui_scrollAreaWidgetContents_send_filelist, "verticalLayoutWidget");
    // The contents widget has no layout, so this inner widget is placed by hand. Its width repeats
    // the 369 px fixed above, and the two values have to change together.
    verticalLayoutWidget->setGeometry(QRect(0, 0, 369, 200));
    layout_send_filelist = make_layout<QVBoxLayout>(verticalLayoutWidget, "layout_send_filelist");
    // Ties the minimum and maximum size of verticalLayoutWidget to those of its layout, so the
    // widget grows past its initial 200 px once the rows need more height.
    layout_send_filelist->setSizeConstraint(QLayout::SetMinAndMaxSize);
    layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes up the spare height. Rows inserted before it stay packed at the
    // top, while a row simply appended would land below it, at the bottom.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_send_filelist->addItem(verticalSpacer);
    ui_scrollArea_send_filelist->setWidget(ui_scrollAreaWidgetContents_send_filelist);
    verticalLayout_13->addWidget(ui_scrollArea_send_filelist);
    verticalLayout_2->addWidget(send_files_list_widget);

    lbl_note_info_dragdrop = make_label(widget_3, "lbl_note_info_dragdrop");
    QFont italic = lbl_note_info_dragdrop->font();
    italic.setItalic(true);
    lbl_note_info_dragdrop->setFont(italic);
    lbl_note_info_dragdrop->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    lbl_note_info_dragdrop->setIndent(6);
    verticalLayout_2->addWidget(lbl_note_info_dragdrop);
    // This row has no widget of its own, so the button takes the surrounding box as its parent.
    // The other button rows below follow the same pattern.
    horizontalLayout_6 = make_layout<QHBoxLayout>("horizontalLayout_6");
    ui_clear_list_button = make_button(widget_3, "ui_clear_list_button", QSizePolicy::Minimum);
    horizontalLayout_6->addWidget(ui_clear_list_button);
    verticalLayout_2->addLayout(horizontalLayout_6);
    verticalLayout_6->addWidget(widget_3);

    widget_2 = make_widget(widget_file_informations, "widget_2");
    verticalLayout_11 = make_layout<QVBoxLayout>(widget_2, "verticalLayout_11");
    verticalLayout_11->setContentsMargins(0, 0, 0, 2);
    widget_7 = make_header(widget_2, "widget_7");
    horizontalLayout = header_layout(widget_7, "horizontalLayout");
    label_8 = make_icon(widget_7, "label_8");
    horizontalLayout->addWidget(label_8);
    label_2 = make_title(widget_7, "label_2");
    horizontalLayout->addWidget(label_2);
    verticalLayout_11->addWidget(widget_7);

    // Three blocks with equal margins follow: profiles, destination and transmission code.
    // settings_block() fills in the layout member before it returns, so the next lines can use it.
    widget_18 = settings_block(widget_2, "widget_18", &verticalLayout_14, "verticalLayout_14");
    horizontalLayout_2 = make_layout<QHBoxLayout>("horizontalLayout_2");
    label_12 = make_label(widget_18, "label_12");
    horizontalLayout_2->addWidget(label_12);
    // Both profile boxes leave setup without items, so their current index is -1 until entries are
    // added.
    ui_comboBox_profils_video = new QComboBox(widget_18);
    ui_comboBox_profils_video->setObjectName(QStringLiteral("ui_comboBox_profils_video"));
    horizontalLayout_2->addWidget(ui_comboBox_profils_video);
    verticalLayout_14->addLayout(horizontalLayout_2);
    horizontalLayout_5 = make_layout<QHBoxLayout>("horizontalLayout_5");
    label_13 = make_label(widget_18, "label_13");
    horizontalLayout_5->addWidget(label_13);
    ui_comboBox_profils_image = new QComboBox(widget_18);
    ui_comboBox_profils_image->setObjectName(QStringLiteral("ui_comboBox_profils_image"));
    horizontalLayout_5->addWidget(ui_comboBox_profils_image);
    verticalLayout_14->addLayout(horizontalLayout_5);
    verticalLayout_11->addWidget(widget_18);

    widget_19 = settings_block(widget_2, "widget_19", &verticalLayout_3, "verticalLayout_3");
    label_3 = make_label(widget_19, "label_3");
    verticalLayout_3->addWidget(label_3);
    horizontalLayout_19 = make_layout<QHBoxLayout>("horizontalLayout_19");
    ui_comboBox_serveurs = new QComboBox(widget_19);
    ui_comboBox_serveurs->setObjectName(QStringLiteral("ui_comboBox_serveurs"));
    // A destination that is not in the list can be typed in, so the current text need not match
    // the item at the current index.
    ui_comboBox_serveurs->setEditable(true);
    horizontalLayout_19->addWidget(ui_comboBox_serveurs);
    label_7 = make_label(widget_19, "label_7");
    // The separator keeps its own width and the port field is fixed as well, which leaves the
    // remaining width of the row to the server box.
    label_7->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    horizontalLayout_19->addWidget(label_7);
    txt_port = new QLineEdit(widget_19);
    txt_port->setObjectName(QStringLiteral("txt_port"));
    txt_port->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    txt_port->setInputMask(QString());
    txt_port->setStatusTip(QString());
    horizontalLayout_19->addWidget(txt_port);
    verticalLayout_3->addLayout(horizontalLayout_19);
    verticalLayout_11->addWidget(widget_19);

    widget_20 = settings_block(widget_2, "widget_20", &verticalLayout_4, "verticalLayout_4");
    label_4 = make_label(widget_20, "label_4");
    verticalLayout_4->addWidget(label_4);
    txt_transmit_code = new QLineEdit(widget_20);
    txt_transmit_code->setObjectName(QStringLiteral("txt_transmit_code"));
    txt_transmit_code->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Longer input is cut off: "ABCDEFGHIJ" ends up as "ABCDEFGH". Only the upper bound is
    // enforced, so shorter and empty codes are still possible.
    txt_transmit_code->setMaxLength(8);
    verticalLayout_4->addWidget(txt_transmit_code);
    verticalLayout_11->addWidget(widget_20);

    // The warning has a container of its own, so it can be shown or hidden as a unit without
    // touching the settings around it.
    widget_warning_message = make_widget(widget_2, "widget_warning_message");
    widget_warning_message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_18 = make_layout<QHBoxLayout>(widget_warning_message, "horizontalLayout_18");
    label_warning_message = make_label(widget_warning_message, "label_warning_message");
    label_warning_message->setLineWidth(1);
    label_warning_message->setMidLineWidth(0);
    label_warning_message->setTextFormat(Qt::AutoText);
    // Without wrapping, the long sentence set in retranslateUi() would have to fit on one line and
    // would force the whole column to that width.
    label_warning_message->setWordWrap(true);
    horizontalLayout_18->addWidget(label_warning_message);
    verticalLayout_11->addWidget(widget_warning_message);

    horizontalLayout_15 = make_layout<QHBoxLayout>("horizontalLayout_15");
    horizontalLayout_15->setSpacing(0);
    pushButton_videoTranscode =
        make_button(widget_2, "pushButton_videoTranscode", QSizePolicy::Expanding);
    horizontalLayout_15->addWidget(pushButton_videoTranscode);
    verticalLayout_11->addLayout(horizontalLayout_15);
    verticalLayout_6->addWidget(widget_2);
    horizontalLayout_4->addWidget(widget_file_informations);

    // Column 3.
    widget_transcode_transmit = make_column(page, "widget_transcode_transmit", 3);
    widget_transcode_transmit->setStyleSheet(QString::fromLatin1(kColumnStyle));
    verticalLayout_10 = make_layout<QVBoxLayout>(widget_transcode_transmit, "verticalLayout_10");
    verticalLayout_10->setSpacing(15);
    verticalLayout_10->setContentsMargins(9, 0, right, 0);

    // The sheet's progress bar rules match only descendants of widget_5 and widget_6, so bars have
    // to be placed inside these boxes to get the page's look.
    widget_5 = make_widget(widget_transcode_transmit, "widget_5");
    verticalLayout = make_layout<QVBoxLayout>(widget_5, "verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(0, 0, 0, 2);
    widget_9 = make_header(widget_5, "widget_9");
    horizontalLayout_10 = header_layout(widget_9, "horizontalLayout_10");
    label_10 = make_icon(widget_9, "label_10");
    horizontalLayout_10->addWidget(label_10);
    label_title_transcode = make_title(widget_9, "label_title_transcode");
    horizontalLayout_10->addWidget(label_title_transcode);
    verticalLayout->addWidget(widget_9);
    ui_scrollArea_transcode = make_scroll_area(widget_5, "ui_scrollArea_transcode", "border:0px;");
    ui_scrollAreaWidgetContents_transcode =
        make_widget(ui_scrollArea_transcode, "ui_scrollAreaWidgetContents_transcode");
    ui_scrollAreaWidgetContents_transcode->setGeometry(QRect(0, 0, 601, 300));
    // Unlike the send list, these contents have a layout, so what is inside follows the width of
    // the viewport. Progress rows belong in the nested layout_progress_transcode, not directly in
    // this one.
    verticalLayout_8 =
        make_layout<QVBoxLayout>(ui_scrollAreaWidgetContents_transcode, "verticalLayout_8");
    layout_progress_transcode = make_layout<QVBoxLayout>("layout_progress_transcode");
    layout_progress_transcode->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // Plays the same part as the spacer in the send list: rows have to be inserted before it to
    // stay at the top.
    verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_progress_transcode->addItem(verticalSpacer_2);
    verticalLayout_8->addLayout(layout_progress_transcode);
    // The contents widget has its layout by now, which QScrollArea expects before setWidget(); the
    // area then takes ownership of the contents.
    ui_scrollArea_transcode->setWidget(ui_scrollAreaWidgetContents_transcode);
    verticalLayout->addWidget(ui_scrollArea_transcode);
    horizontalLayout_11 = make_layout<QHBoxLayout>("horizontalLayout_11");
    button_stop_transcode = make_button(widget_5, "button_stop_transcode", QSizePolicy::Fixed);
    horizontalLayout_11->addWidget(button_stop_transcode);
    // Absorbs the rest of the row, which keeps the fixed-width stop button at the left edge.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_11->addItem(horizontalSpacer);
    verticalLayout->addLayout(horizontalLayout_11);
    verticalLayout_10->addWidget(widget_5);

    // Mirrors the transcode box above with its own members, so a change to the structure of one
    // box usually has to be repeated in the other.
    widget_6 = make_widget(widget_transcode_transmit, "widget_6");
    verticalLayout_12 = make_layout<QVBoxLayout>(widget_6, "verticalLayout_12");
    verticalLayout_12->setContentsMargins(0, 0, 0, 2);
    widget_10 = make_header(widget_6, "widget_10");
    horizontalLayout_13 = header_layout(widget_10, "horizontalLayout_13");
    label_11 = make_icon(widget_10, "label_11");
    horizontalLayout_13->addWidget(label_11);
    label_title_transmission = make_title(widget_10, "label_title_transmission");
    horizontalLayout_13->addWidget(label_title_transmission);
    verticalLayout_12->addWidget(widget_10);
    ui_scrollArea_transmit = make_scroll_area(widget_6, "ui_scrollArea_transmit", "border: 0px;");
    ui_scrollAreaWidgetContents_transmit =
        make_widget(ui_scrollArea_transmit, "ui_scrollAreaWidgetContents_transmit");
    ui_scrollAreaWidgetContents_transmit->setGeometry(QRect(0, 0, 601, 300));
    verticalLayout_7 =
        make_layout<QVBoxLayout>(ui_scrollAreaWidgetContents_transmit, "verticalLayout_7");
    layout_progress_transmit = make_layout<QVBoxLayout>("layout_progress_transmit");
    layout_progress_transmit->setSizeConstraint(QLayout::SetMinAndMaxSize);
    verticalSpacer_3 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_progress_transmit->addItem(verticalSpacer_3);
    verticalLayout_7->addLayout(layout_progress_transmit);
    ui_scrollArea_transmit->setWidget(ui_scrollAreaWidgetContents_transmit);
    verticalLayout_12->addWidget(ui_scrollArea_transmit);
    horizontalLayout_12 = make_layout<QHBoxLayout>("horizontalLayout_12");
    button_stop_transmit = make_button(widget_6, "button_stop_transmit", QSizePolicy::Fixed);
    horizontalLayout_12->addWidget(button_stop_transmit);
    // Placed between two fixed-width buttons, this spacer pushes stop to the left edge and pause
    // to the right edge.
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_12->addItem(horizontalSpacer_2);
    button_pause_transmit = make_button(widget_6, "button_pause_transmit", QSizePolicy::Fixed);
    horizontalLayout_12->addWidget(button_pause_transmit);
    verticalLayout_12->addLayout(horizontalLayout_12);
    verticalLayout_10->addWidget(widget_6);
    horizontalLayout_4->addWidget(widget_transcode_transmit);

    // Gives the finished row to the page's layout, which takes ownership of it and from then on
    // sizes the three columns with the page.
    _2->addLayout(horizontalLayout_4);

    // Has to come last, because retranslateUi() uses the widget members without checking them for
    // null.
    retranslateUi(page);
}

// Changes texts only and creates nothing, so it can run again after a language change, provided
// that setupUi() has run before.
void Ui_ZT_Transcode_presentation::retranslateUi(QWidget *page)
{
    // The context string and the source text together form the lookup key, so editing either one
    // detaches existing translations. When no translation is found, translate() returns the source
    // text, which is why the page then shows French. The source is read as UTF-8, so the accented
    // letters depend on this file's encoding.
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("ZT_Transcode_presentation", text);
    };
    page->setWindowTitle(tr("Form"));
    // The icon labels receive plain text here. setText() discards a label's previous content, so a
    // pixmap set on one of them after setup has to be set again whenever this method is called
    // again.
    label_9->setText(tr("Img"));
    label->setText(tr("Explorateur de fichiers"));
    label_5->setText(tr("Img"));
    lbl_title_informations->setText(tr("Liste des fichiers"));
    send_files_list_widget->setToolTip(tr("Glisser & Déposer ici les fichiers à transmettre"));
    lbl_note_info_dragdrop->setText(
        tr("Note : Glisser / déposer les fichiers à transmettre dans la liste"));
    ui_clear_list_button->setText(tr("Vider la liste"));
    label_8->setText(tr("img"));
    label_2->setText(tr("Informations de transmission"));
    label_12->setText(tr("Video"));
    label_13->setText(tr("Image"));
    label_3->setText(tr("Serveur de destination"));
    label_7->setText(tr(":"));
    txt_port->setToolTip(tr("Port"));
    txt_port->setPlaceholderText(tr("Port"));
    label_4->setText(tr("Code de transmission"));
    // The two literals are joined into one source text. The space at the end of the first keeps
    // the words apart, and a translation has to match the whole sentence.
    label_warning_message->setText(
        tr("Attention : un code de transmission doit être associé à une seule source caméra "
           "(même résolution et encodage vidéo)"));
    pushButton_videoTranscode->setText(tr("Transmission des données"));
    label_10->setText(tr("Img"));
    label_title_transcode->setText(tr("Transcodages"));
    button_stop_transcode->setText(tr("Annuler et supprimer les transcodages"));
    label_11->setText(tr("Img"));
    label_title_transmission->setText(tr("Transmissions"));
    button_stop_transmit->setText(tr("Annuler et supprimer les transmissions"));
    button_pause_transmit->setText(tr("Mettre en pause"));
}
