/*
 * Runs the page on which an operator gathers files and recorded days for transcoding and sending.
 * Paths come from double-clicked tree files or dropped URLs and meet in insert_into_transmit_list,
 * which lists a file directly but scans a folder first and asks in a dialog what to take from it.
 * An accepted item becomes a row in p_ztfile_presentation_list; a plain file is also kept in
 * p_selected_file_list, which serves the duplicate test and the count in the title, so adding and
 * deleting must keep the two lists in step. The name filters must be filled before the tree or a
 * scan uses them. Closing the page only asks the running threads to stop, while the destructor
 * releases the queues.
 */
#include "transcode/zt_transcode_presentation.h"

#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/externalserverlist.h"
#include "platform/removable_drives.h"
#include "transcode/zt_drop_enable.h"
#include "transcode/zt_transcode.h"
#include "transcode/zt_transcode_log.h"
#include "transcode/zt_transcode_presentation_model.h"
#include "transcode/zt_transmitter.h"
#include "transcode/ztdialog_date.h"
#include "transcode/ztfile_dialog.h"
#include "transcode/ztfile_presentation_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QHeaderView>
#include <QLockFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTime>
#include <QTimeEdit>
#include <QUrl>

namespace {

constexpr int kHeaderIconSize = 20;

// Holds the replacement for the platform's drive lookup. The function-local static is built on
// first use, and the returned reference lets the setter assign to it; an empty function means that
// no replacement is set.
std::function<QStringList()> &roots_source()
{
    static std::function<QStringList()> source;
    return source;
}

bool is_day_name(const QString &text)
{
    // Most names have no dash or no leading digit; the format parser is slow for each row.
    if (text.isEmpty() || !text.at(0).isDigit() || !text.contains(QLatin1Char('-')))
        return false;
    // The parser also checks the calendar: "2024-02-29" is a day name, while "2023-02-29" and
    // "12-clip.mp4" get past the quick test above and fail here.
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Accepts the name of a time folder inside a day folder: "083000" passes, while "240000" and
// "8h30" give an invalid QTime and are refused.
bool is_time_name(const QString &name)
{
    return QTime::fromString(name, QStringLiteral("HHmmss")).isValid();
}

// Avoids a doubled slash when the folder already ends in one: "/" and "media" give "/media", and
// "/data" and "media" give "/data/media".
QString join_path(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The name patterns as the directory listing reads them: wildcards, any case. A "*.ext" pattern
// is a suffix test, which the walk of a large tree makes often.
class NameMatcher
{
public:
    // Sorts the patterns once so that matching stays cheap. For "*.mp4" the rest ".mp4" holds no
    // further wildcard and becomes a suffix; "*.mp?" or "clip*" needs a regular expression, which
    // wildcardToRegularExpression anchors so that it must fit the whole name.
    explicit NameMatcher(const QStringList &patterns)
    {
        for (const QString &pattern : patterns) {
            const QString rest = pattern.mid(1);
            if (pattern.startsWith(QLatin1Char('*')) && !rest.contains(QLatin1Char('*')) &&
                !rest.contains(QLatin1Char('?')) && !rest.contains(QLatin1Char('[')))
                m_suffixes.append(rest);
            else
                m_expressions.append(
                    QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                       QRegularExpression::CaseInsensitiveOption));
        }
    }

    // Tries the cheap suffixes before the expressions. With no patterns at all nothing matches,
    // unlike a QDir listing, where an empty filter list lets each name through.
    bool matches(const QString &name) const
    {
        for (const QString &suffix : m_suffixes) {
            if (name.endsWith(suffix, Qt::CaseInsensitive))
                return true;
        }
        for (const QRegularExpression &expression : m_expressions) {
            if (expression.match(name).hasMatch())
                return true;
        }
        return false;
    }

private:
    QStringList m_suffixes;
    QList<QRegularExpression> m_expressions;
};

// The override cursor for the span of a blocking scan.
class WaitCursor
{
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to a scope covers early returns, and copying is deleted because a copy would restore a
    // second time.
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

// Replaces where removable_roots gets its list; an empty function brings the platform lookup back.
// The constructor reads the roots while it builds the tree, so a replacement has to be set before
// the page is created to reach that tree.
void ZT_Transcode_presentation::set_removable_roots_source(std::function<QStringList()> source)
{
    roots_source() = std::move(source);
}

QStringList ZT_Transcode_presentation::removable_roots()
{
    if (roots_source())
        return roots_source()();
    return platform::removable_drive_roots(true);
}

// The order matters: setupUi creates the widgets that the later steps touch, and the resources
// must be registered before set_header_icons loads its pictures. take_holder_lock comes before
// check_app_log, so p_holder is already set when the log is checked.
ZT_Transcode_presentation::ZT_Transcode_presentation(QWidget *parent) : QWidget(parent)
{
    // The page's pictures live in this library.
    Q_INIT_RESOURCE(transcode);
    setupUi(this);
    init_treeview();
    take_holder_lock();
    check_app_log();
    fill_name_filters();

    for (QScrollArea *area :
         {ui_scrollArea_transcode, ui_scrollArea_transmit, ui_scrollArea_send_filelist}) {
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setWidgetResizable(true);
    }
    // The rows go straight into the scrolled content widget.
    ui_scrollAreaWidgetContents_send_filelist->setLayout(layout_send_filelist);
    verticalLayoutWidget->hide();
    layout_send_filelist->setSpacing(0);
    layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui_scrollAreaWidgetContents_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist->setContentsMargins(0, 0, 0, 0);

    connect(ui_clear_list_button, &QPushButton::clicked, this,
            &ZT_Transcode_presentation::clear_ztfile_presentation);
    setObjectName(QStringLiteral("ZT_Transcode_presentation"));
    fill_server_combo();
    fill_profile_combos();
    set_header_icons();
}

// The proxy model is created without a parent, whereas the source model is a child of the page.
// Deleting the proxy here removes it before the QObject base destroys the source model it reads
// from.
ZT_Transcode_presentation::~ZT_Transcode_presentation()
{
    release_queues();
    // The models are the page's; the threads are not (the queues made them without parent).
    delete p_treeproxy_model;
}

// Gets the page its own holder name in p_holder and the lock that marks this holder as alive.
// Without a lock the page still opens and only an error is logged. The page is the context object
// of the connection, so a release signalled after the page has gone calls nothing.
void ZT_Transcode_presentation::take_holder_lock()
{
    p_holder_lock = ZT_Holder_locks::take(&p_holder);
    if (!p_holder_lock)
        debug_log(QStringLiteral("[ERROR] ZTTranscode display :: no page lock in ") +
                  transmission_folder());
    // A page let go in this run (its last minute answered after its tab closed): its work is
    // taken up here at once, not at the next start.
    if (ZT_Holder_locks *locks = ZT_Holder_locks::instance())
        connect(locks, &ZT_Holder_locks::released, this, [this] { take_up_released_work(); });
}

// Fills only the lists that are still empty, so it can be called again without duplicating
// patterns or replacing lists that were already set. init_treeview calls it first because the tree
// needs the patterns before the constructor reaches its own call.
void ZT_Transcode_presentation::fill_name_filters()
{
    if (p_video_name_filters.isEmpty())
        p_video_name_filters = {QStringLiteral("*.mov"), QStringLiteral("*.mp4"),
                                QStringLiteral("*.m4a"), QStringLiteral("*.mkv"),
                                QStringLiteral("*.3gp"), QStringLiteral("*.3g2"),
                                QStringLiteral("*.mj2"), QStringLiteral("*.avi")};
    if (p_ztvideo_name_filters.isEmpty())
        p_ztvideo_name_filters = {QStringLiteral("*.ztvideo")};
    if (p_image_name_filters.isEmpty())
        p_image_name_filters = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                QStringLiteral("*.tiff"), QStringLiteral("*.png"),
                                QStringLiteral("*.tif")};
}

// Joins the three lists into the one filter set used by both the tree and the get_files_from_*
// listings, so a pattern added to a list takes effect in both.
QStringList ZT_Transcode_presentation::all_name_filters() const
{
    return p_video_name_filters + p_ztvideo_name_filters + p_image_name_filters;
}

// Stacks the models as file system model, then sorting proxy, then view. Indexes that the view
// hands to the slots therefore belong to the proxy and must be mapped to the source before the
// file system model can read them.
void ZT_Transcode_presentation::init_treeview()
{
    debug_log("[INFO] ZTTranscode display :: init_treeview");
    p_file_system_model = new Zt_transcode_presentation_model(this);
    p_treeproxy_model = new Zt_transcode_presentation_treeproxy_model(removable_roots());
    fill_name_filters();
    p_file_system_model->setNameFilters(all_name_filters());
    // With false, files that fit no pattern are left out of the tree; the default would show them
    // greyed out. Folders are not subject to the name filters, so they stay available for
    // browsing.
    p_file_system_model->setNameFilterDisables(false);

    p_treeproxy_model->setFilterKeyColumn(0);
    p_treeproxy_model->setDynamicSortFilter(true);
    p_treeproxy_model->setSourceModel(p_file_system_model);

    treeView->setModel(p_treeproxy_model);
    // Columns 1 to 3 of a file system model are size, type and modification date; only the name in
    // column 0 stays visible, and sorting uses it too.
    treeView->hideColumn(1);
    treeView->hideColumn(2);
    treeView->hideColumn(3);
    treeView->setSortingEnabled(true);
    treeView->sortByColumn(0, Qt::AscendingOrder);
    treeView->resizeColumnToContents(0);
    treeView->header()->hide();
    treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeView->setDragEnabled(true);

    connect(treeView, &QTreeView::clicked, this, &ZT_Transcode_presentation::tree_clicked);
    connect(treeView, &QTreeView::doubleClicked, this,
            &ZT_Transcode_presentation::tree_doubleclicked);
    connect(treeView, &QTreeView::clicked, this, &ZT_Transcode_presentation::tree_entered);
    connect(treeView, &QTreeView::expanded, this, &ZT_Transcode_presentation::tree_entered);

    p_file_system_model->setRootPath(QStringLiteral("/"));

    connect(pushButton_videoTranscode, &QPushButton::clicked, this,
            &ZT_Transcode_presentation::transcode_test_connection);
    connect(button_pause_transmit, &QPushButton::clicked, this,
            &ZT_Transcode_presentation::pause_transmit);
    connect(button_stop_transcode, &QPushButton::clicked, this,
            &ZT_Transcode_presentation::stop_transcode);
    connect(button_stop_transmit, &QPushButton::clicked, this,
            &ZT_Transcode_presentation::stop_transmit);
    // A vertical bar that is always shown keeps the usable width the same whether the list is
    // short or long, and the resizable setting lets the content widget follow the size of its
    // area.
    connect(send_files_list_widget, &ZT_drop_enable::drop_event, this,
            &ZT_Transcode_presentation::get_drop_event);
    button_pause_transmit->hide();
}

// Offers the known servers by name. With an empty list it returns early and leaves the combo box
// and the port field as setupUi made them; otherwise the combo box becomes a fixed choice and the
// port field with its label is hidden.
void ZT_Transcode_presentation::fill_server_combo()
{
    const ExternalServerList servers;
    externalserver_list = servers.server_list();
    if (externalserver_list.isEmpty())
        return;
    debug_log("[INFO] ZTTranscode display :: externalserver_list not empty");
    for (const ExternalServer *server : std::as_const(externalserver_list)) {
        if (!server)
            continue;
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: server     ") + server->get_name());
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: address    ") +
                  server->get_address());
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: port       ") + server->get_port());
        ui_comboBox_serveurs->addItem(server->get_name());
    }
    ui_comboBox_serveurs->setEditable(false);
    txt_port->hide();
    label_7->hide();
}

// Clearing first keeps a repeated call from doubling the entries. The two combo boxes do not share
// their numbering: index 1 is HIGH for videos but MEDIUM for images, and index 0 keeps the
// original quality in both.
void ZT_Transcode_presentation::fill_profile_combos()
{
    ui_comboBox_profils_video->clear();
    ui_comboBox_profils_video->addItems(
        {QStringLiteral("Qualité originale"), QStringLiteral("HIGH (1920x1080)"),
         QStringLiteral("MEDIUM (1280x960)"), QStringLiteral("LOW (640x480)")});
    ui_comboBox_profils_video->setCurrentIndex(0);
    ui_comboBox_profils_image->clear();
    ui_comboBox_profils_image->addItems(
        {QStringLiteral("Qualité originale"), QStringLiteral("MEDIUM (1280x960)")});
    ui_comboBox_profils_image->setCurrentIndex(0);
}

// Fits the pictures into a square of kHeaderIconSize pixels without distorting them: a 64x32
// picture becomes 20x10.
void ZT_Transcode_presentation::set_header_icons()
{
    const QList<QPair<QLabel *, QString>> icons = {
        {label_9, QStringLiteral(":/imgs/004-document.png")},
        {label_5, QStringLiteral(":/imgs/001-file.png")},
        {label_8, QStringLiteral(":/imgs/003-info.png")},
        {label_10, QStringLiteral(":/imgs/002-video.png")},
        {label_11, QStringLiteral(":/imgs/001-up-arrow.png")}};
    for (const auto &icon : icons)
        icon.first->setPixmap(QPixmap(icon.second)
                                  .scaled(kHeaderIconSize, kHeaderIconSize, Qt::KeepAspectRatio,
                                          Qt::FastTransformation));
}

// Asks the threads to stop and returns without waiting for them or emptying the lists. A waiting
// path with no running thread gives a null pointer from value() and is skipped. QWidget::close is
// not virtual, so a call through a QWidget pointer does not come here.
void ZT_Transcode_presentation::close()
{
    debug_log("[INFO] ZTTranscode display ::close");
    for (const QString &path : std::as_const(p_filename_waiting_list)) {
        if (ZT_Transcode *thread = p_transcode_threads.value(path))
            thread->stop();
    }
    // A minute whose body the recorder already holds waits for its answer, which is recorded.
    for (const QString &path : std::as_const(p_ztvideo_filename_waiting_list)) {
        if (ZT_Transmitter *transmitter = p_transmitters.value(path))
            transmitter->stop_after_answer();
    }
}

void ZT_Transcode_presentation::display_error_message(QString message, QString filename)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: display error :: message : ") +
              message);
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: display error :: filename : ") +
              filename);
    // The name is the operator's and the message may be a recorder's: neither is markup.
    QMessageBox box(QMessageBox::Warning, tr("Erreur"), message);
    box.setTextFormat(Qt::PlainText);
    if (!filename.isEmpty()) {
        // The line breaks between name and message need rich text, so both parts are escaped
        // first: a file called "a<b>.mp4" is shown with its brackets instead of turning the rest
        // bold. Without a file name the message stays plain text.
        box.setTextFormat(Qt::RichText);
        box.setText(QStringLiteral("Fichier : ") + filename.toHtmlEscaped() +
                    QStringLiteral("<br><br>") + message.toHtmlEscaped());
    }
    // The page may go while the box is open.
    QPointer<ZT_Transcode_presentation> self(this);
    dialog_answers::answer_now(&box);
    if (!self)
        return;
    // Puts the send button back into its ready state once the message has been answered. This
    // touches members, so it must stay behind the test that the page still exists.
    pushButton_videoTranscode->setEnabled(true);
    pushButton_videoTranscode->setText(QStringLiteral("Transmission des données"));
    pushButton_videoTranscode->setStyleSheet(QStringLiteral("color: #fff;"));
}

bool ZT_Transcode_presentation::check_file_already_in_list(const QString &filename)
{
    debug_log(QStringLiteral(
                  "[INFO] ZTTranscode display :: check_file_already_in_list :: filename     :: ") +
              filename);
    // A day folder is never reported as listed, so the same day can be taken again, for instance
    // with another camera or period.
    if (is_day_name(filename))
        return false;
    for (const QString &path : std::as_const(p_filename_waiting_list)) {
        if (path.contains(filename))
            return true;
    }
    for (const QString &path : std::as_const(p_ztvideo_filename_waiting_list)) {
        if (path.contains(filename))
            return true;
    }
    return false;
}

void ZT_Transcode_presentation::tree_entered(QModelIndex index)
{
    Q_UNUSED(index);
}

void ZT_Transcode_presentation::tree_clicked(QModelIndex index)
{
    Q_UNUSED(index);
}

// Only files are added this way. A double click on a folder ends here and leaves the view to
// expand or collapse it, without starting a scan.
void ZT_Transcode_presentation::tree_doubleclicked(QModelIndex index)
{
    if (!index.isValid() || !p_file_system_model || !p_treeproxy_model)
        return;
    // The index comes from the proxy; passed unmapped to the file system model it would not refer
    // to a row of that model.
    const QFileInfo info = p_file_system_model->fileInfo(p_treeproxy_model->mapToSource(index));
    if (!info.isFile())
        return;
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: Tree double clicked filename ::  ") +
              info.absoluteFilePath());
    insert_into_transmit_list(info.absoluteFilePath());
}

void ZT_Transcode_presentation::get_drop_event(QString event_text)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: get drop event value ") + event_text);
    QString piece = event_text;
    if (piece.endsWith(QLatin1Char('\r')))
        piece.chop(1);
    const qsizetype at = piece.indexOf(QLatin1String("file://"));
    if (at >= 0) {
        // A URL: its local file, percent-encodings resolved, an absolute path kept absolute.
        const QString path = QUrl(piece.mid(at).trimmed(), QUrl::TolerantMode).toLocalFile();
        if (path.isEmpty())
            debug_log(QStringLiteral(
                          "[WARN] ZTTranscode display :: get drop event :: not a local file :: ") +
                      piece);
        else
            insert_into_transmit_list(path);
    }
    lbl_title_informations->setText(p_selected_file_list.isEmpty()
                                        ? QStringLiteral("Listes de fichiers")
                                        : QStringLiteral("Listes de fichiers ( ") +
                                              QString::number(p_selected_file_list.size()) +
                                              QStringLiteral(" sélectionnés )"));
}

// Keeps the spacer as the last item, so that it takes the free height and the rows stay packed at
// the top. removeItem does not delete the spacer, which is why it can be added again. addWidget
// also gives the row its parent, and with it an owner.
void ZT_Transcode_presentation::place_row(ZTFile_presentation_widget *row)
{
    row->setMaximumWidth(ui_scrollArea_send_filelist->width());
    layout_send_filelist->removeItem(verticalSpacer);
    layout_send_filelist->addWidget(row, 0, Qt::AlignTop);
    layout_send_filelist->addItem(verticalSpacer);
}

// Records the file in both lists and shows its row. It does not look for duplicates, so callers
// must test p_selected_file_list first.
void ZT_Transcode_presentation::add_file_row(const QFileInfo &file)
{
    p_selected_file_list.append(file);
    auto *row = new ZTFile_presentation_widget(file, ui_scrollArea_send_filelist->width());
    connect(row, &ZTFile_presentation_widget::delete_ztfile_presentation, this,
            &ZT_Transcode_presentation::delete_ztfile_presentation);
    p_ztfile_presentation_list.append(row);
    place_row(row);
}

// Handles a path that is not a folder at once, and a folder in three steps: scan, dialog, rows.
// What the dialog returns decides whether the folder gives single files or whole days, not both.
void ZT_Transcode_presentation::insert_into_transmit_list(QString path)
{
    debug_log(
        QStringLiteral(
            "[INFO] ZTTranscode display :: insert into transmit list :: fileinfo file_path ") +
        path);
    const QFileInfo info(path);
    debug_log(QStringLiteral(
                  "[INFO] ZTTranscode display :: insert into transmit list :: fileinfo path ") +
              info.absoluteFilePath());
    debug_log(
        QStringLiteral("[INFO] ZTTranscode display :: insert into transmit list :: is file ") +
        QString::number(info.isFile() ? 1 : 0));
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: insert into transmit list :: is dir ") +
              QString::number(info.isDir() ? 1 : 0));

    if (!info.isDir()) {
        if (!p_selected_file_list.contains(info)) {
            add_file_row(info);
            return;
        }
        for (int i = 0; i < layout_send_filelist->count(); ++i) {
            QWidget *row = layout_send_filelist->itemAt(i)->widget();
            if (!row)
                continue;
            debug_log(
                "[INFO] ZTTranscode display :: insert into transmit list :: object is widget");
            if (row->windowFilePath() == info.absoluteFilePath())
                debug_log("[INFO] ZTTranscode display :: insert into transmit list :: file existe, "
                          "can delete");
        }
        return;
    }

    QList<QFileInfo> videos;
    QList<QFileInfo> pictures;
    QList<QFileInfo> recordings;
    QList<QFileInfo> day_folders;
    {
        // The inner block ends the wait cursor before the dialog opens; otherwise the operator
        // would have to answer under a busy cursor.
        const WaitCursor wait;
        scan_folder(info.absoluteFilePath(), &videos, &pictures, &recordings, &day_folders);
    }
    // A folder with nothing to offer adds no row and opens no dialog.
    if (videos.isEmpty() && pictures.isEmpty() && recordings.isEmpty() && day_folders.isEmpty())
        return;

    ZTFile_dialog dialog(videos, pictures, recordings, day_folders);
    // The page can be destroyed while the dialog is open. The answer is fetched first and self is
    // tested after it, before a member is touched again.
    QPointer<ZT_Transcode_presentation> self(this);
    if (dialog_answers::answer_now(&dialog) != QDialog::Accepted || !self)
        return;

    const WaitCursor wait;
    // If the dialog has either of these checkboxes, the answer is about single files and the
    // return below skips the day entries. Each pointer is tested because one can be null while the
    // other is set.
    if (dialog.m_videos_checkbox || dialog.m_images_checkbox) {
        QList<QFileInfo> chosen;
        if (dialog.m_videos_checkbox && dialog.m_videos_checkbox->isChecked())
            chosen += videos;
        if (dialog.m_images_checkbox && dialog.m_images_checkbox->isChecked())
            chosen += pictures;
        for (const QFileInfo &file : std::as_const(chosen)) {
            // The folder may hold files that were listed earlier, by themselves or from a previous
            // scan; they keep their one row.
            if (!p_selected_file_list.contains(file))
                add_file_row(file);
        }
        return;
    }
    const int width = ui_scrollArea_send_filelist->width();
    // Pairs a dialog entry with its day folder through the name: the checkbox text must equal the
    // folder name, and the box must be checked.
    for (const ZTDialog_date *entry : std::as_const(dialog.m_dialog_date_list)) {
        for (const QFileInfo &folder : std::as_const(day_folders)) {
            if (folder.fileName() != entry->m_day_checkbox->text() ||
                !entry->m_day_checkbox->isChecked())
                continue;
            // Without separators the time can be joined straight to the period date, so 08:05:00
            // is appended as "080500" to both the start and the end of the period.
            const QString format = QStringLiteral("HHmmss");
            auto *row = new ZTFile_presentation_widget(
                folder, entry->m_camera_combobox->currentText(),
                entry->m_period_date + entry->m_first_time_edit->time().toString(format),
                entry->m_period_date + entry->m_last_time_edit->time().toString(format), width);
            connect(row, &ZTFile_presentation_widget::delete_ztfile_presentation, this,
                    &ZT_Transcode_presentation::delete_ztfile_presentation);
            // A day row goes into this list but not into p_selected_file_list, so the count in the
            // title covers single files only. No duplicate test is made either, so one day can
            // have several rows.
            p_ztfile_presentation_list.append(row);
            place_row(row);
        }
    }
}

// Videos and pictures are searched through the whole tree, but recordings only in a fixed layout:
// a day folder, a time folder, then the file, as in "2024-03-07/083000/x.ztvideo". The day folders
// must be collected before the last loop, which finds the recordings through them. The results are
// appended, so the caller passes empty lists.
void ZT_Transcode_presentation::scan_folder(const QString &folder, QList<QFileInfo> *videos,
                                            QList<QFileInfo> *pictures,
                                            QList<QFileInfo> *recordings,
                                            QList<QFileInfo> *day_folders)
{
    // One walk feeds both lists, each in the order the walk yields its entries.
    const NameMatcher video_matcher(p_video_name_filters);
    const NameMatcher image_matcher(p_image_name_filters);
    // Without the FollowSymlinks flag the walk does not enter linked folders, so a link back to a
    // parent cannot make it run in circles.
    QDirIterator walk(folder, QDir::AllEntries | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QString name = walk.fileName();
        if (video_matcher.matches(name))
            videos->append(walk.fileInfo());
        if (image_matcher.matches(name))
            pictures->append(walk.fileInfo());
    }

    const QDir top(folder);
    const QStringList children =
        top.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Day folders are looked for one level down only. The folder itself is tested after this loop,
    // so dropping a single day works like dropping the folder that contains it.
    for (const QString &name : children) {
        const QFileInfo child(join_path(folder, name));
        if (child.isDir() && is_day_name(name))
            day_folders->append(child);
    }
    if (is_day_name(QFileInfo(folder).fileName()))
        day_folders->append(QFileInfo(folder));
    for (const QFileInfo &day : std::as_const(*day_folders))
        debug_log(QStringLiteral("[INFO] ZTTranscode display :: insert into transmit list :: "
                                 "directory only append ") +
                  day.filePath());

    for (const QFileInfo &day : std::as_const(*day_folders)) {
        const QString day_path = day.filePath();
        const QStringList times =
            QDir(day_path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &time : times) {
            if (!is_time_name(time))
                continue;
            const QString time_path = join_path(day_path, time);
            // The names alone, sorted as the directory listing sorts by name.
            QStringList names;
            // The iterator returns names in no fixed order, hence the sort below. It would let all
            // files through if the filter list were empty, so fill_name_filters must have run.
            QDirIterator entries(time_path, p_ztvideo_name_filters, QDir::Files);
            while (entries.hasNext()) {
                entries.next();
                names.append(entries.fileName());
            }
            names.sort(Qt::CaseSensitive);
            for (const QString &name : std::as_const(names))
                recordings->append(QFileInfo(join_path(time_path, name)));
        }
    }
}

// Gives three answers: -1 for an empty path, 1 when the folder itself holds no recording and 0
// when it does. Subfolders are not searched, and a folder that does not exist lists nothing and so
// gives 1.
int ZT_Transcode_presentation::is_directory_without_ztvideo(const QString &folder)
{
    if (folder.isEmpty())
        return -1;
    return QDir(folder).entryList({QStringLiteral("*.ztvideo")}).isEmpty() ? 1 : 0;
}

// Accepts a day folder whose recordings sit in time folders as well as a folder that holds them
// directly. The test against 0 also sends the -1 of an empty path to the subfolder search, which
// returns an empty list for it.
QList<QFileInfo> ZT_Transcode_presentation::get_day_fileinfos_list(const QString &folder)
{
    if (is_directory_without_ztvideo(folder) != 0)
        return get_files_from_subdirectories(folder);
    return get_files_from_directory(folder);
}

QList<QFileInfo> ZT_Transcode_presentation::get_files_from_directory(const QString &folder)
{
    QList<QFileInfo> result;
    if (folder.isEmpty())
        return result;
    const QDir dir(folder);
    const QStringList names = dir.entryList(
        all_name_filters(), QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        // For "a.ztvideo" this looks for "a.ztseek" beside it. A name such as "photo.jpg" is not
        // changed by the replacement, so the test finds the file itself and keeps it.
        QString seek = name;
        seek.replace(QLatin1String("ztvideo"), QLatin1String("ztseek"));
        // A recording without its index stays out.
        if (QFileInfo::exists(folder + QLatin1Char('/') + seek))
            result.append(QFileInfo(dir, name));
    }
    return result;
}

// Goes one level deep and applies the same index test as get_files_from_directory. The result is
// grouped by subfolder and sorted by name within each, so time folders 083000 and 091500 give
// their files in order of time.
QList<QFileInfo> ZT_Transcode_presentation::get_files_from_subdirectories(const QString &folder)
{
    QList<QFileInfo> result;
    if (folder.isEmpty())
        return result;
    const QStringList children =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotDot, QDir::Name | QDir::IgnoreCase);
    const QStringList filters = all_name_filters();
    // cleanPath removes the dot, so the folder's own files get paths such as "/data/x.ztvideo" and
    // not "/data/./x.ztvideo".
    for (const QString &name : children) {
        // "." brings in the folder's own files.
        const QString child = QDir::cleanPath(folder + QLatin1Char('/') + name);
        const QDir child_dir(child);
        if (!child_dir.exists())
            continue;
        const QStringList entries =
            child_dir.entryList(filters, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries) {
            QString seek = entry;
            seek.replace(QLatin1String("ztvideo"), QLatin1String("ztseek"));
            if (QFileInfo::exists(child + QLatin1Char('/') + seek))
                result.append(QFileInfo(child + QLatin1Char('/') + entry));
        }
    }
    return result;
}

void ZT_Transcode_presentation::delete_ztfile_presentation(QString path)
{
    debug_log(QStringLiteral("[INFO] ZTTranscode display :: delete_ztfile_presentation :: ") +
              path);
    // Going backwards keeps removeAt from shifting rows that are still to be visited. The loop
    // does not stop at the first hit, so a day listed twice under one path loses both rows.
    for (qsizetype i = p_ztfile_presentation_list.size() - 1; i >= 0; --i) {
        ZTFile_presentation_widget *row = p_ztfile_presentation_list.at(i);
        if (row->windowFilePath() != path)
            continue;
        layout_send_filelist->removeWidget(row);
        row->hide();
        // The call can come from a signal of this very row, so deleting it at once would destroy
        // an object whose code is still running. It is hidden and taken out of the layout now, and
        // deleted when control returns to the event loop.
        row->deleteLater();
        p_ztfile_presentation_list.removeAt(i);
        // A day row has no entry here; indexOf then gives -1 and nothing is removed.
        const qsizetype selected = p_selected_file_list.indexOf(QFileInfo(path));
        if (selected >= 0)
            p_selected_file_list.removeAt(selected);
    }
    lbl_title_informations->setText(p_selected_file_list.isEmpty()
                                        ? QStringLiteral("Liste des fichiers")
                                        : QStringLiteral("Liste des fichiers ( ") +
                                              QString::number(p_selected_file_list.size()) +
                                              QStringLiteral(" sélectionnés )"));
}

void ZT_Transcode_presentation::clear_ztfile_presentation()
{
    // Iterates over a copy because delete_ztfile_presentation shrinks the member list. When two
    // rows share a path, the first call removes both, yet the second pointer can still be read,
    // since deleteLater has not destroyed the row; that call then finds no match.
    const QList<ZTFile_presentation_widget *> rows = p_ztfile_presentation_list;
    for (ZTFile_presentation_widget *row : rows)
        delete_ztfile_presentation(row->get_fileinfo().absoluteFilePath());
}
