/*
 * Builds the main connection page (a form on top, a scrolling column of favourites tables, a
 * toolbar below) and checks a favourite's server before asking for a connection. ensureUiBuilt
 * creates the widgets once, rebuild_list_blocks makes one block per list, and reload_tables then
 * fills the tables and fixes their heights, so a rebuild has to be followed by a reload. A
 * favourite runs through start_attempt and probe to post or errorsignal, while the form's triggers
 * go through connect_url; successes meet in emit_connection. One ConnectionTest object and the
 * attempt fields serve whichever attempt was started last, and m_pageWidth decides the column
 * count.
 */
#include "connection/mainconnectionwidget.h"

#include "connection/connectiontest.h"
#include "connection/dropablescrollarea.h"
#include "connection/favorisitemdelegate.h"
#include "connection/favorismodel.h"
#include "connection/favorissnapshot.h"
#include "connection/favoristableview.h"
#include "connection/globalfavoritesmanagement.h"
#include "connection/serveurconnectionwidget.h"
#include "connection/titledropwidget.h"
#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Probed first; kApiPath is the second try, made by checkZtapictrlConnect when this path reports a
// connection error.
const QString kServerCheckPath = QStringLiteral("/bin/ztservercheck.php");
const QString kApiPath = QStringLiteral("/cgi-bin/ztapictrl");
constexpr int kProbeTimeoutMs = 15000;
// Waiting time after the last resize before the tables are laid out again, so that dragging a
// window edge does not reload them at every step.
constexpr int kRelayoutDelayMs = 30;
// Used both as the header section sizes of the tables and in the column and row arithmetic. The
// two uses have to agree, or tiles would be cut off or leave gaps.
constexpr int kTileWidth = 260;
constexpr int kTileHeight = 100;
constexpr int kFormHeight = 125;

// Keys of the dynamic properties that build_list_block writes on a view and reload_tables reads
// back to find the block and title around it.
const char kGroupWidgetProperty[] = "groupWidget";
const char kTitleWidgetProperty[] = "titleWidget";

// For log lines: the query is cut off first, so its parameters do not reach the log, and what
// remains still goes through mask_secrets.
QString without_query(const QString &url)
{
    return mask_secrets(QUrl(url).adjusted(QUrl::RemoveQuery).toString());
}

// The line argument is the favourites line colour, inserted as the background so that the combo
// box matches the wide toolbar buttons.
QString combo_style(const QString &line)
{
    return QStringLiteral("QComboBox { border-image:#b4b4b4; background:") + line +
           QStringLiteral("; border-style:solid; border-width:0px; border-radius:0px; "
                          "color:black; font:bold 14px; margin:2px; margin-left:10px; "
                          "line-height:35px; text-align:center; text-decoration:none; "
                          "width:200px; height:35px; }QComboBox QAbstractItemView { border:2px "
                          "solid darkgray; background-color:white; }QComboBox:items { "
                          "color:black; background:white; }QListView { color:black; "
                          "background:white; }");
}

const QString kSmallButtonStyle =
    QStringLiteral("QPushButton { border-image:#b4b4b4; border-style:solid; border-width:1px; "
                   "}QPushButton:hover { background-color:#cccccc; }QToolTip { border:1px solid "
                   "silver; background-color:white; color:black; }");

// Table background, selection and hover are transparent, which lets the colour of the surrounding
// block show through and leaves the look of a tile to the delegate. The vertical bar's 16px
// margins make room for its 15px arrow buttons.
QString view_style()
{
    return QStringLiteral(
               " QScrollBar:vertical { border: 1px solid #b6b6b6; background: #111111;  width: "
               "15px; margin: 16px 0 16px 0; border-radius: 4px; }") +
           QStringLiteral(" QScrollBar::handle:vertical { border: 1px solid #838383; background: "
                          "#b6b6b6; min-height: 20px; border-radius: 3px; padding: 1px; }") +
           QStringLiteral(" QScrollBar::add-line:vertical { border: 1px solid #b6b6b6; "
                          "background: #222222; height: 15px; subcontrol-position: bottom; "
                          "subcontrol-origin: margin; border-radius: 2px; }") +
           QStringLiteral(" QScrollBar::sub-line:vertical { border: 1px solid #b6b6b6; "
                          "background: #222222; height: 15px; subcontrol-position: top; "
                          "subcontrol-origin: margin; border-radius: 2px; }") +
           QStringLiteral(" QScrollBar::down-arrow:vertical { image: "
                          "url(:/imgs/arrow_down2.png);}") +
           QStringLiteral(" QScrollBar::up-arrow:vertical { image: url(:/imgs/arrow_up2.png);}") +
           QStringLiteral(" QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { "
                          "background: none; }") +
           QStringLiteral(" QScrollBar:horizontal { border: 2px solid #b6b6b6; background: "
                          "#191919;  height: 15px; margin: 22px 0 22px 0; border-radius: 7px; }") +
           QStringLiteral(" QScrollBar::handle:horizontal {border: 1px solid #838383; "
                          "background: #e3964e; min-width: 20px ;min-height: 10px; "
                          "border-radius: 3px; padding: 1px; }") +
           QStringLiteral(" QScrollBar::add-line:horizontal { border: 1px solid #b6b6b6; "
                          "background: #000000; width: 20px; subcontrol-position: right; "
                          "subcontrol-origin: margin; border-radius: 7px; }") +
           QStringLiteral(" QScrollBar::sub-line:horizontal { border: 1px solid #b6b6b6; "
                          "background: #000000; width: 20px; subcontrol-position: left; "
                          "subcontrol-origin: margin; border-radius: 7px; }") +
           QStringLiteral(" QScrollBar::left-arrow:horizontal, QScrollBar::right-arrow:horizontal "
                          "{ border: 1px solid grey; width:3px; height:3px; background: grey; "
                          "border-radius: 7px; }") +
           QStringLiteral(" QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { "
                          "background: none; }") +
           QStringLiteral(" QTableView { background-color:") + QStringLiteral("rgba(0, 0, 0, 0)") +
           QStringLiteral("; selection-background-color:transparent; }") +
           QStringLiteral(" QToolTip { border: 1px solid silver; background-color:white; color: "
                          "black; }") +
           QStringLiteral(" QTableView::item:hover { background-color: transparent; }");
}

} // namespace

// Takes the page size if it is already known; with zero or negative values m_central keeps its own
// size, and relayout measures that later.
MainConnectionWidget::MainConnectionWidget(int width, int height, QObject *parent)
    : ConnectionPage(parent), m_test(new ConnectionTest()), m_relayoutTimer(new QTimer(this)),
      m_pageWidth(width), m_pageHeight(height)
{
    // Parenting to the page gives ConnectionTest the page's lifetime, so it needs no delete in the
    // destructor.
    m_test->setParent(this);
    m_test->set_allow_ssl_warning_save(true);
    m_central = new QWidget();
    m_central->setObjectName(QStringLiteral("central"));
    m_central->setAcceptDrops(true);
    m_central->setContextMenuPolicy(Qt::CustomContextMenu);
    if (width > 0 && height > 0)
        m_central->resize(width, height);

    m_relayoutTimer->setSingleShot(true);
    connect(m_relayoutTimer, &QTimer::timeout, this,
            &MainConnectionWidget::reload_tables_favoris);
    // The size -1, -1 means "keep the stored one", and true asks for the list blocks to be built
    // now or, if the widget has no usable width yet, on the next turn of the event loop.
    ensureUiBuilt(-1, -1, true);
    // ensureUiBuilt creates the blocks but does not set the table heights. This reload is queued
    // after any relayout that ensureUiBuilt deferred, so it finds the blocks in place.
    QTimer::singleShot(0, this, &MainConnectionWidget::reload_tables_favoris);
}

// Once m_central has a parent, that parent owns it and deleting it here as well would be wrong;
// the first test covers the case where it is already gone.
MainConnectionWidget::~MainConnectionWidget()
{
    // The window that took the page's widgets deletes them with its first tab.
    if (m_central && !m_central->parent())
        delete m_central.data();
}

// Subtracts 20 pixels, divides by the tile width and rounds down, with at least one column. A
// width of 1000 gives 980 / 260 = 3; a width of 200 gives 0, raised to 1, which also protects the
// callers that divide by the result.
int MainConnectionWidget::columns_for_width(int width)
{
    return std::max(1, std::max(width - 20, 1) / kTileWidth);
}

// Skips views that were deleted since they were recorded, so the returned pointers are non-null at
// the time of the call. A later rebuild schedules these views for deletion, so the list should not
// be kept.
QList<FavorisTableView *> MainConnectionWidget::list_views() const
{
    QList<FavorisTableView *> views;
    for (const QPointer<FavorisTableView> &view : m_views) {
        if (view)
            views.append(view);
    }
    return views;
}

// Stores the new size at once but delays the costly part. Each call restarts the single-shot
// timer, so a burst of resizes ends in one reload_tables_favoris, which reads the last
// m_pageWidth.
void MainConnectionWidget::set_page_size(QSize size)
{
    ensureUiBuilt(-1, -1, false);
    m_pageWidth = size.width();
    m_pageHeight = size.height();
    m_relayoutTimer->start(kRelayoutDelayMs);
    if (m_central) {
        m_central->updateGeometry();
        if (m_centralLayout)
            m_centralLayout->invalidate();
    }
}

// Can be called repeatedly: each part is created only if its pointer is still null, while colours,
// the background and the groups combo are renewed on each full pass. Width and height count only
// when both are at least 1.
void MainConnectionWidget::ensureUiBuilt(int width, int height, bool relayout_flag)
{
    debug_log(QStringLiteral("[INFO] Main connection page :: ensureUiBuilt ") +
              QString::number(width) + QLatin1Char('x') + QString::number(height));
    bool size_changed = false;
    if (width >= 1 && height >= 1) {
        size_changed = width != m_pageWidth || height != m_pageHeight;
        m_pageWidth = width;
        m_pageHeight = height;
    }
    if (!m_central)
        return;

    // A widget can hold just one layout, so an existing vertical one is adopted instead of adding
    // a second. With another kind of layout the method gives up, leaving the form, scroll area and
    // toolbar uncreated; this is one reason other methods test those pointers for null.
    if (!m_centralLayout) {
        QLayout *existing = m_central->layout();
        if (auto *vertical = qobject_cast<QVBoxLayout *>(existing)) {
            m_centralLayout = vertical;
        } else if (existing) {
            debug_log(QStringLiteral("[ERROR] centralWidget already has a non-VBox layout (%1). "
                                     "Refusing to delete it. Fix caller/constructor invariants.")
                          .arg(QString::fromLatin1(existing->metaObject()->className())));
            return;
        } else {
            auto *layout = new QVBoxLayout(m_central);
            layout->setSpacing(0);
            layout->setContentsMargins(0, 0, 0, 0);
            m_centralLayout = layout;
        }
    }

    Http_singleton *state = Http_singleton::instance();
    const QString background = state->get_background_color();
    // The object name must match the #central selector below. Without that selector the background
    // colour and logo would be applied to the child widgets too.
    m_central->setObjectName(QStringLiteral("central"));
    m_central->setAcceptDrops(true);
    m_central->setStyleSheet(QStringLiteral("QWidget#central{background:") + background +
                             QStringLiteral(" url(") + state->get_external_path() +
                             QStringLiteral("external/logo.png); background-repeat: no-repeat; "
                                            "background-position: center; }"));

    if (!m_form) {
        m_form = new ServeurConnectionWidget(m_central);
        ServeurConnectionWidget *form = m_form;
        // trigger and connect_url are both overloaded, so qOverload has to name the exact argument
        // list on each side. The four pairs cover a connection with or without separate URL
        // parameters, and with or without the VPN domain and application protection values.
        connect(form, qOverload<QString, QString, bool>(&ServeurConnectionWidget::trigger), this,
                qOverload<QString, QString, bool>(&MainConnectionWidget::connect_url));
        connect(form,
                qOverload<QString, QString, bool, QString, bool>(&ServeurConnectionWidget::trigger),
                this,
                qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connect_url));
        connect(form, qOverload<QString, QString, QString, bool>(&ServeurConnectionWidget::trigger),
                this, qOverload<QString, QString, QString, bool>(&MainConnectionWidget::connect_url));
        connect(form,
                qOverload<QString, QString, QString, bool, QString, bool>(
                    &ServeurConnectionWidget::trigger),
                this,
                qOverload<QString, QString, QString, bool, QString, bool>(
                    &MainConnectionWidget::connect_url));
        connect(form, &ServeurConnectionWidget::beginConnect, this,
                &MainConnectionWidget::_begin_connect);
        connect(form, &ServeurConnectionWidget::stopConnect, this,
                &MainConnectionWidget::_stop_connect);
        form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        form->setFixedHeight(kFormHeight);
    }

    if (!m_scrollArea) {
        m_scrollArea = new DropableScrollArea(m_central);
        m_scrollArea->set_page(this);
        m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Lets the container follow the width of the viewport; otherwise the blocks would stay at
        // their own size when the page grows.
        m_scrollArea->setWidgetResizable(true);
        m_scrollArea->setAcceptDrops(true);
        m_scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_scrollArea->setMinimumHeight(0);
        m_scrollArea->setStyleSheet(QStringLiteral("background-color:transparent; border:0px;"));
        connect(m_scrollArea, &DropableScrollArea::change_favoris_group, this,
                &MainConnectionWidget::change_favoris_group);
    }

    if (!m_listsContainer) {
        m_listsContainer = new QWidget();
        m_listsContainer->setStyleSheet(QStringLiteral(
            "QWidget { background-color:transparent; border:0px; border-image: transparent;}"));
        auto *lists = new QVBoxLayout(m_listsContainer);
        // Keeps the blocks packed at the top when they are shorter than the viewport, instead of
        // spreading them over its height.
        lists->setAlignment(Qt::AlignTop);
        lists->setSpacing(10);
        lists->setContentsMargins(0, 0, 0, 0);
        m_listsLayout = lists;
        // setWidget hands the container to the scroll area, which is why it was created without a
        // parent.
        m_scrollArea->setWidget(m_listsContainer);
    }

    if (!m_toolbar)
        build_toolbar();

    // The order here is the order on screen. Only the scroll area has a stretch factor, so it
    // takes the height left between the fixed-height form and toolbar.
    const QList<std::pair<QWidget *, int>> parts = {
        {m_form, 0}, {m_scrollArea, 1}, {m_toolbar, 0}};
    for (const auto &[widget, stretch] : parts) {
        if (widget->parentWidget() != m_central)
            widget->setParent(m_central);
        // The index test keeps a repeated call from adding a widget to the layout a second time.
        if (m_centralLayout->indexOf(widget) < 0)
            m_centralLayout->addWidget(widget, stretch);
    }

    // Has to come after build_toolbar, since it returns at once while the combo box or the groups
    // manager is null.
    refresh_global_groups_combo();

    if (m_pageWidth < 1)
        m_pageWidth = std::max({m_central->width(), 1});
    m_form->setFrameGeometry(0, 0, m_pageWidth, kFormHeight);

    // A width of 1 or less means that the widget has not been laid out, and measuring it now would
    // give a single column. The zero timer lets pending layout work run first. Without the flag,
    // blocks are rebuilt only if the size passed in differs from the stored one.
    if (relayout_flag) {
        if (m_central->width() <= 1)
            QTimer::singleShot(0, this, &MainConnectionWidget::relayout);
        else
            relayout();
    } else if (size_changed) {
        relayout();
    }
}

// The measured size of m_central, where positive, replaces the stored one, even a size just passed
// to ensureUiBuilt. The width must be settled before the rebuild because the column count is
// computed from it.
void MainConnectionWidget::relayout()
{
    QWidget *measured = m_central;
    if (measured) {
        if (measured->width() > 0)
            m_pageWidth = measured->width();
        if (measured->height() > 0)
            m_pageHeight = measured->height();
    }
    rebuild_list_blocks();
    if (m_form)
        m_form->setFrameGeometry(0, 0, m_pageWidth, kFormHeight);
}

// Called once, from ensureUiBuilt. The favourites line colour is read here, so a later change of
// that colour does not restyle an existing toolbar.
void MainConnectionWidget::build_toolbar()
{
    const QString line = Http_singleton::instance()->get_favorite_line_color();
    m_toolbar = new QWidget(m_central);
    m_toolbarLayout = new QHBoxLayout(m_toolbar);
    m_toolbar->setStyleSheet(QStringLiteral("background:#1B1B1B"));
    m_toolbar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_toolbar->setFixedHeight(60);

    const QString wide = QStringLiteral("QPushButton { border-image:#b4b4b4; background:") + line +
                         QStringLiteral("; border-style:solid; border-width:0px; border-radius:0px; "
                                        "color:black; font:bold 14px; margin:2px; "
                                        "margin-left:10px; line-height:35px; text-align:center; "
                                        "text-decoration:none; width:200px; height:35px; "
                                        "}QPushButton:hover { background-color:#cccccc; }");
    // Pairs each label and icon with a slot of this class, so one loop can create the buttons. The
    // labels hold accented characters, hence fromUtf8 in the loop.
    const struct {
        const char *text;
        const char *icon;
        void (MainConnectionWidget::*slot)();
    } wide_buttons[] = {
        {"Créer une liste...", ":/imgs/plus.png", &MainConnectionWidget::create_new_group},
        {"Exporter les favoris", ":/imgs/upload.png", &MainConnectionWidget::favoris_export},
        {"Importer les favoris", ":/imgs/download.png", &MainConnectionWidget::favoris_import},
    };
    for (const auto &item : wide_buttons) {
        auto *button = new QPushButton(QIcon(QString::fromUtf8(item.icon)),
                                       QString::fromUtf8(item.text), m_toolbar);
        button->setMaximumWidth(200);
        button->setMinimumHeight(35);
        button->setMaximumHeight(35);
        button->setStyleSheet(wide);
        connect(button, &QPushButton::clicked, this, item.slot);
        m_toolbarLayout->addWidget(button, 0);
    }

    m_groupsCombo = new QComboBox(m_toolbar);
    m_groupsCombo->setMaximumWidth(200);
    m_groupsCombo->setMinimumHeight(35);
    m_groupsCombo->setMaximumHeight(35);
    m_groupsCombo->setStyleSheet(combo_style(line));
    // With stretch 1 and right alignment the combo takes the free space of the row, which pushes
    // it and the two small buttons after it to the right edge.
    m_toolbarLayout->addWidget(m_groupsCombo, 1, Qt::AlignRight);

    // Must precede the two buttons below and the combo refresh, since they use m_groupsManager as
    // the receiver of their connections.
    groups_manager();

    auto *add = new QPushButton(QIcon(QStringLiteral(":/imgs/SVG/add.svg")), QString(), m_toolbar);
    add->setToolTip(QStringLiteral("Créer un nouveau groupe"));
    add->setFixedSize(35, 35);
    add->setStyleSheet(kSmallButtonStyle);
    connect(add, &QPushButton::clicked, m_groupsManager,
            &GlobalFavoritesManagement::create_new_group);
    m_toolbarLayout->addWidget(add, 0, Qt::AlignRight);

    auto *remove =
        new QPushButton(QIcon(QStringLiteral(":/imgs/SVG/delete.svg")), QString(), m_toolbar);
    remove->setToolTip(QStringLiteral("Supprimer le groupe"));
    remove->setFixedSize(35, 35);
    remove->setStyleSheet(kSmallButtonStyle);
    connect(remove, &QPushButton::clicked, m_groupsManager,
            &GlobalFavoritesManagement::remove_current_group);
    m_toolbarLayout->addWidget(remove, 0, Qt::AlignRight);
}

// Refills the combo from the settings. The change signal is cut during the refill because clear,
// addItems and setCurrentIndex change the current text, and set_selected_group would take those
// steps for choices made by the user.
void MainConnectionWidget::refresh_global_groups_combo()
{
    if (!m_groupsCombo || !m_groupsManager)
        return;
    disconnect(m_groupsCombo, &QComboBox::currentTextChanged, m_groupsManager,
               &GlobalFavoritesManagement::set_selected_group);
    m_groupsCombo->clear();
    QString current;
    QStringList names;
    {
        Settings settings;
        current = settings.get_global_favorites_current_groupname();
        names = settings.get_global_favorites_groupnames();
    }
    debug_log(QStringLiteral("[INFO] Main connection page :: refreshGlobalFavoritesCombo :: item "
                             "selected ") +
              current);
    m_groupsCombo->addItems(names);
    // An empty stored name selects the first entry. For a name that is not in the list findText
    // returns -1, which leaves the combo without a selection until the fallback at the end acts.
    if (current.isEmpty())
        m_groupsCombo->setCurrentIndex(0);
    else
        m_groupsCombo->setCurrentIndex(m_groupsCombo->findText(current, Qt::MatchExactly |
                                                                            Qt::MatchCaseSensitive));
    connect(m_groupsCombo, &QComboBox::currentTextChanged, m_groupsManager,
            &GlobalFavoritesManagement::set_selected_group);
    // A current group that no longer exists falls back to the default one.
    if (!current.isEmpty() && !names.contains(current))
        m_groupsManager->set_selected_group(QString());
}

// Discards the blocks and creates them anew, the unnamed default list first and then the named
// ones in settings order. Returns the snapshot it used so that the caller can pass it to
// reload_tables without a second read; the result is empty if the lists area does not exist.
FavorisSnapshot MainConnectionWidget::rebuild_list_blocks()
{
    if (!m_listsLayout || !m_listsContainer)
        return {};
    // Cleared first, so that reload_tables and list_views no longer reach views that are about to
    // be deleted.
    m_views.clear();
    while (QLayoutItem *item = m_listsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deferred deletion keeps the old block alive until control returns to the event loop,
            // so a rebuild reached from a signal of one of its own buttons does not destroy the
            // sender. It is hidden at once because it would otherwise stay visible until then.
            widget->deleteLater();
        }
        // takeAt passes the layout item to the caller, and deleting the item does not delete its
        // widget, so both need their own clean-up.
        delete item;
    }
    if (m_pageWidth < 1) {
        const int width = m_central ? m_central->width() : 0;
        if (width > 0)
            m_pageWidth = width;
    }
    QStringList names;
    {
        Settings settings;
        names = settings.get_favoris_group_names();
    }
    // Read once for all blocks, so their counts and members come from the same reading. The
    // default list is not among the names; it is looked up with an empty name.
    const FavorisSnapshot snapshot = FavorisSnapshot::read(names);
    build_list_block(QString(), snapshot);
    for (const QString &name : std::as_const(names))
        build_list_block(name, snapshot);
    m_listsContainer->adjustSize();
    if (m_scrollArea && m_scrollArea->widget())
        m_scrollArea->widget()->updateGeometry();
    return snapshot;
}

// Creates one list: a title row, a table with its model and delegate, and the coloured block
// around them. An empty list_name stands for the default list, which has no visible title. The
// height is left to reload_tables.
void MainConnectionWidget::build_list_block(const QString &list_name,
                                            const FavorisSnapshot &snapshot)
{
    Http_singleton *state = Http_singleton::instance();
    const QString background = state->get_background_color();
    const QString line = state->get_favorite_line_color();
    const bool is_default = list_name.isEmpty();

    QString color;
    int count = snapshot.count(list_name);
    {
        Settings settings;
        if (is_default) {
            color = background;
        } else {
            color = settings.get_favoris_group_color(settings.get_favoris_group_number(list_name));
            if (color.isEmpty())
                color = background;
        }
    }
    // An empty named list still gets one row, so there is a table area to drop a favourite on. An
    // empty default list starts here with a grid of zero columns and rows.
    if (!is_default && count < 1)
        count = 1;
    int columns = 0;
    int rows = 0;
    if (count >= 1) {
        columns = std::max(1, (m_pageWidth - 20) / kTileWidth);
        // Division rounded up: 7 favourites on a page 1000 wide give 3 columns and (7 + 2) / 3 = 3
        // rows, the last one partly filled.
        rows = (count + columns - 1) / columns;
    }

    auto *block = new QWidget(m_listsContainer);
    block->setProperty("groupName", list_name);
    auto *block_layout = new QVBoxLayout(block);

    auto *view = new FavorisTableView(this, block);
    view->set_group_name(list_name);
    // One Fusion style is created on first use and shared by the tables. setStyle does not take
    // ownership, so the page is made its parent; it must outlive every view that uses it.
    if (!m_viewStyle) {
        m_viewStyle = QStyleFactory::create(QStringLiteral("Fusion"));
        if (m_viewStyle)
            m_viewStyle->setParent(this);
    }
    if (m_viewStyle)
        view->setStyle(m_viewStyle);
    view->setStyleSheet(view_style());
    view->setToolTip(QString());
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed header sections of tile size make each cell exactly one tile, and the height computed
    // in reload_tables relies on this default section size.
    view->horizontalHeader()->setDefaultSectionSize(kTileWidth);
    view->verticalHeader()->setDefaultSectionSize(kTileHeight);

    auto *model = new FavorisModel(view);
    model->set_grid_size(columns, rows);
    model->reload(list_name, snapshot.members(list_name));
    view->setModel(model);
    connect(view, &FavorisTableView::change_favoris_group, this,
            &MainConnectionWidget::change_favoris_group);

    auto *delegate = new FavorisItemDelegate(model, view);
    // A view does not take ownership of its item delegate, so the parent is set by hand to have
    // the delegate deleted along with the view.
    delegate->setParent(view);
    connect(delegate, &FavorisItemDelegate::connect, this, &MainConnectionWidget::connectFavoris);
    connect(delegate, &FavorisItemDelegate::option_menu, this,
            &MainConnectionWidget::customMenuRequested);
    view->setItemDelegate(delegate);
    m_views.append(view);

    auto *title = new TitleDropWidget(this, list_name, block);
    connect(title, &TitleDropWidget::dropOnTitle, this, &MainConnectionWidget::drop_on_title);
    auto *title_layout = new QHBoxLayout(title);
    auto *label = new QLabel(list_name, title);
    label->setMaximumHeight(30);
    label->setStyleSheet(QString());
    // The label covers part of the title bar; letting mouse events pass through it means that they
    // reach the title widget below.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Qt reads eight digits as #AARRGGBB. A short colour such as #1B1B1B becomes #001B1B1B, the
    // same colour with zero opacity; a value of 8 characters or more is left as it is.
    if (color.size() < 8) {
        color.remove(QLatin1Char('#'));
        color.prepend(QStringLiteral("#00"));
    }
    // After the #00 prefix the next two digits are red, so a colour with full red gets black text:
    // #FFAA00 becomes #00FFAA00 and matches. Others, such as #001B1B1B, get white text.
    const QString text_color =
        (color.contains(QLatin1String("#00FF")) || color.contains(QLatin1String("#00ff")))
            ? QStringLiteral("#000000")
            : QStringLiteral("#FFFFFF");
    const QString title_style =
        QStringLiteral("QWidget { background-color:") + color +
        QStringLiteral("; border:0px; border-image: transparent; color:") + text_color +
        QStringLiteral("; font: 23px; }") + QStringLiteral("QPushButton { background-color:") +
        color + QStringLiteral("; color:") + text_color + QStringLiteral("; border:0px solid ") +
        text_color + QStringLiteral("; border-image: transparent; font: 12px; }");
    label->setStyleSheet(title_style);
    title->setStyleSheet(title_style);

    // The default list's title stays hidden and outside the layout, but the object still exists,
    // because its maximum height enters the block height in reload_tables.
    if (is_default) {
        label->setGeometry(0, 0, 0, 0);
        title->hide();
    } else {
        title_layout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
        const struct {
            const char *icon;
            const char *tip;
            void (MainConnectionWidget::*slot)();
        } title_buttons[] = {
            {":/imgs/delete.png", "Supprimer la liste", &MainConnectionWidget::delete_group},
            {":/imgs/color-solid.png", "Coloriser la liste", &MainConnectionWidget::color_group},
            {":/imgs/upload_white.png", "Exporter la liste", &MainConnectionWidget::export_group},
        };
        for (const auto &item : title_buttons) {
            auto *button = new QPushButton(QIcon(QString::fromUtf8(item.icon)), QString(), title);
            // The clicked slots take no argument, so the name of the list travels with the button
            // as its object name.
            button->setObjectName(list_name);
            button->setToolTip(QString::fromUtf8(item.tip));
            button->setStyleSheet(
                QStringLiteral("QPushButton:hover        { background-color: #33cccccc;}"));
            connect(button, &QPushButton::clicked, this, item.slot);
            title_layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
        }
        title_layout->addStretch(1);
        block_layout->addWidget(title);
    }
    // The label is limited to 30 pixels, so a title is at most 50 high. Equal minimum and maximum
    // pin the height, and reload_tables reads the maximum as the title's share of the block.
    const int title_height = label->height() + 20;
    title->setMinimumHeight(title_height);
    title->setMaximumHeight(title_height);

    // Stored as QPointer, so reload_tables reads null rather than a dangling address if the block
    // or title has been deleted.
    view->setProperty(kGroupWidgetProperty, QVariant::fromValue(QPointer<QWidget>(block)));
    view->setProperty(kTitleWidgetProperty, QVariant::fromValue(QPointer<QWidget>(title)));
    block_layout->addWidget(view);

    QString block_color = color;
    // Raises the opacity byte from 00 to 33, which is 51 of 255 or 20 percent: #001B1B1B becomes
    // #331B1B1B. The block thus shows a faint tint while the title's own background stays
    // transparent.
    block_color.replace(QStringLiteral("#00"), QStringLiteral("#33"));
    block->setStyleSheet(QStringLiteral("QWidget { background-color:") + block_color +
                         QStringLiteral("; border: 0px solid #FFFFFF; color:") + line +
                         QStringLiteral("; font: bold 15px;}"));
    m_listsLayout->addWidget(block);
}

// Form without arguments for the timers, which cannot pass a snapshot; the favourites are then
// read afresh.
void MainConnectionWidget::reload_tables_favoris()
{
    reload_tables(nullptr);
}

// Fills the existing tables and sets their heights without creating or removing blocks. A snapshot
// passed in must cover the lists that have a view; null means read one now.
void MainConnectionWidget::reload_tables(const FavorisSnapshot *given)
{
    // A call that arrives while a reload is still running is dropped, since it would change the
    // views and layouts the outer loop is working on.
    if (m_reloadGuard)
        return;
    m_reloadGuard = true;
    ++m_tableReloads;
    // Drops entries whose view has been deleted; a null QPointer compares equal to the empty one
    // given here.
    m_views.removeAll(QPointer<FavorisTableView>());
    const int columns = columns_for_width(m_pageWidth);
    QStringList names;
    for (const QPointer<FavorisTableView> &view : std::as_const(m_views)) {
        if (view && !view->group_name().isEmpty())
            names.append(view->group_name());
    }
    // Just read by a rebuild of the blocks, or read now.
    const FavorisSnapshot snapshot = given ? *given : FavorisSnapshot::read(names);
    for (const QPointer<FavorisTableView> &view : std::as_const(m_views)) {
        if (!view)
            continue;
        auto *model = qobject_cast<FavorisModel *>(view->model());
        if (!model)
            continue;
        QWidget *block = view->property(kGroupWidgetProperty).value<QPointer<QWidget>>();
        QWidget *title = view->property(kTitleWidgetProperty).value<QPointer<QWidget>>();
        const int count = snapshot.count(model->get_group_name());
        // Every table keeps at least one row, the default list included, so an empty list does not
        // shrink to nothing.
        const int rows = count < 1 ? 1 : (count + columns - 1) / columns;
        model->set_grid_size(columns, rows);
        model->reload(model->get_group_name(), snapshot.members(model->get_group_name()));
        // The table gets the full height of its rows, so scrolling is left to the outer area: 3
        // rows of 100 pixels give 300 plus the frame on both sides. isHidden tells whether the
        // header was hidden explicitly, so the result is right even before the page is shown.
        int height = rows * view->verticalHeader()->defaultSectionSize() + 2 * view->frameWidth();
        if (!view->horizontalHeader()->isHidden())
            height += view->horizontalHeader()->height();
        view->setFixedHeight(height);
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        if (block) {
            block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            // Leaves room for the title and 20 pixels of spacing around the table. The height is
            // fixed because the lists layout would otherwise be free to stretch or squeeze the
            // block.
            block->setFixedHeight(height + (title ? title->maximumHeight() : 0) + 20);
            block->updateGeometry();
        }
        // The model has just been reloaded, so a key remembered from an earlier drag must not
        // carry over.
        view->set_dragged_key(QString());
    }
    // Applies the new heights immediately rather than when the next layout event is handled.
    if (m_listsLayout) {
        m_listsLayout->invalidate();
        m_listsLayout->activate();
    }
    m_reloadGuard = false;
}

// Enough when favourites changed inside existing lists. A list that was added, removed or
// recoloured needs full_reload, which recreates the blocks.
void MainConnectionWidget::reloadFavoris()
{
    debug_log("[INFO] Main connection page :: reloadFavoris");
    reload_tables_favoris();
    refresh_global_groups_combo();
}

// Rebuild first, then reload with the same snapshot: the settings are read once for both steps,
// and the new tables get their heights before control returns to the event loop.
void MainConnectionWidget::full_reload()
{
    const FavorisSnapshot snapshot = rebuild_list_blocks();
    debug_log("[INFO] Main connection page :: reloadFavoris");
    reload_tables(&snapshot);
    refresh_global_groups_combo();
}

// Same as full_reload, but first creates any part of the page that does not exist yet and renews
// the background, so it also suits a change of colours.
void MainConnectionWidget::refreshUi()
{
    ensureUiBuilt(-1, -1, false);
    const FavorisSnapshot snapshot = rebuild_list_blocks();
    reload_tables(&snapshot);
    refresh_global_groups_combo();
}

// Toggles the parameters field. isHidden reflects the field's own flag, so the toggle works even
// while the form itself is not on screen, where isVisible would be false.
void MainConnectionWidget::display_hidden_textbox()
{
    if (!m_form)
        return;
    QLineEdit *params = m_form->ui().paramsLine;
    params->setVisible(params->isHidden());
}

// --- connecting ----------------------------------------------------------------------------

void MainConnectionWidget::connectFavoris(QModelIndex index, FavorisModel *model)
{
    if (!model)
        return;
    const QString url = model->get_url(index);
    // The selection is recorded before the URL test, so it follows the click even when the
    // favourite has no URL and no attempt starts.
    m_selectedKey = model->get_key(index);
    m_selectedPosition = model->get_position(index);
    if (url.isEmpty()) {
        debug_log("[WARN] Main connection page :: connect favoris :: favoris url is null");
        return;
    }
    debug_log(QStringLiteral("[INFO] Main connection page :: connect favoris ") +
              without_query(url));
    FavorisEntry entry;
    {
        Settings settings;
        entry = settings.get_favoris(m_selectedKey);
    }
    if (m_form)
        m_form->set_status_text(QStringLiteral("Connexion en cours ..."));
    const QString base = url.left(std::max<qsizetype>(url.lastIndexOf(QLatin1Char('/')), 0));
    start_attempt(url, base.contains(QLatin1String("https")), m_selectedKey,
                  entry.ssl_expiration_date, entry.ssl_fingerprint);
}

// Starts the first favourite, in the order of the stored ids, that has a non-blank URL and whose
// auto_connect contains "true". It does not change the selected key; the favourite's id goes to
// start_attempt instead.
void MainConnectionWidget::auto_connect_favoris()
{
    if (!m_form || !m_test)
        return;
    FavorisEntry chosen;
    bool found = false;
    {
        Settings settings;
        for (const QString &key : settings.get_favoris_ids()) {
            const FavorisEntry entry = settings.get_favoris(key);
            if (!entry.url.trimmed().isEmpty() &&
                entry.auto_connect.contains(QLatin1String("true"))) {
                chosen = entry;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        debug_log("[WARN] auto connect favoris :: none found");
        return;
    }
    m_form->set_status_text(QStringLiteral("Connexion en cours ..."));
    const QString url = chosen.url.trimmed();
    const bool https =
        QUrl(url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    start_attempt(url, https, chosen.id, chosen.ssl_expiration_date.trimmed(),
                  chosen.ssl_fingerprint.trimmed());
}

// The empty key means that an accepted certificate is not saved, and the empty expiry and
// fingerprint clear whatever a previous attempt had left in m_test.
void MainConnectionWidget::checkConnect(QString serveur, bool isHttps)
{
    // From the window (scanner rows): an attempt for no favourite.
    start_attempt(serveur, isHttps, QString(), QString(), QString());
}

// Resets what belongs to one attempt and then probes. Every new attempt must enter here; the
// repetition after a secure connection failure calls probe directly, as a reset would clear
// m_sslRepeated and allow endless repeats.
void MainConnectionWidget::start_attempt(const QString &url, bool isHttps,
                                         const QString &favourite_key, const QString &expiry,
                                         const QString &fingerprint)
{
    m_attemptKey = favourite_key;
    m_sslRepeated = false;
    m_pendingFingerprint.clear();
    m_test->set_use_builtin_ca(false);
    // Both halves of a saved acceptance or none, so another server's expiry never passes.
    m_test->set_ssl_expiration_date(expiry);
    m_test->set_ssl_fingerprint(fingerprint);
    probe(url, isHttps);
}

void MainConnectionWidget::probe(const QString &serveur, bool isHttps)
{
    const QUrl parsed(serveur);
    const QString server = parsed.scheme() + QStringLiteral("://") + parsed.authority();
    debug_log(QStringLiteral("[INFO] Main connection page :: checkConnect url :: ") +
              mask_secrets(server));

    // A previous attempt may have reached the second stage, which ties connectError to
    // errorsignal. Left in place, the failure of the first path would show an error while the
    // second path is still being tried.
    disconnect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
               qOverload<>(&MainConnectionWidget::errorsignal));
    // probe runs again for each attempt and repetition on the same object. Without unique
    // connections the slots would pile up and one success would call post several times.
    const auto unique = Qt::UniqueConnection;
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
            &MainConnectionWidget::checkZtapictrlConnect, unique);
    connect(m_test, &ConnectionTest::ssl_error, this, &MainConnectionWidget::on_ssl_error, unique);
    // A timeout ends the attempt at once; only the three-argument connectError leads on to the
    // second path.
    connect(m_test, &ConnectionTest::connectTimeout, this,
            qOverload<>(&MainConnectionWidget::errorsignal), unique);
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::isConnected), this,
            qOverload<QString, QString, bool>(&MainConnectionWidget::post), unique);
    connect(m_test, qOverload<QString, QString, bool, QString, bool>(&ConnectionTest::isConnected),
            this, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::post),
            unique);
    connect(m_test, qOverload<QString>(&ConnectionTest::connectError), this,
            qOverload<QString>(&MainConnectionWidget::errorsignal), unique);
    connect(m_test, &ConnectionTest::register_ssl_warning, this,
            &MainConnectionWidget::do_register_ssl_warning, unique);
    connect(m_test, &ConnectionTest::register_ssl_fingerprint, this,
            &MainConnectionWidget::do_register_ssl_fingerprint, unique);

    m_test->set_urls(server, serveur);
    m_test->urlExists(server, kServerCheckPath, kProbeTimeoutMs, isHttps);
}

// The flag is set before probing again, so a failure reported during the new probe already counts
// as the second. m_test keeps its current settings for the repetition.
void MainConnectionWidget::on_ssl_error(QString url, bool isHttps)
{
    // One repetition lets the built-in authority and the prompt act; a second failure ends it.
    if (m_sslRepeated) {
        debug_log(QStringLiteral("[WARN] Main connection page :: checkConnect :: secure "
                                 "connection failed again :: ") +
                  without_query(url));
        errorsignal(QStringLiteral("Echec de connexion sécurisée"));
        return;
    }
    m_sslRepeated = true;
    probe(url, isHttps);
}

// Second and last stage. connectError is moved from this slot to errorsignal before the request
// starts; otherwise a second failure would come back here and probe the same path without end.
void MainConnectionWidget::checkZtapictrlConnect(QString serveur, QString url_autoconnect,
                                                 bool isHttps)
{
    disconnect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
               &MainConnectionWidget::checkZtapictrlConnect);
    m_test->set_urls(serveur, url_autoconnect);
    connect(m_test, qOverload<QString, QString, bool>(&ConnectionTest::connectError), this,
            qOverload<>(&MainConnectionWidget::errorsignal), Qt::UniqueConnection);
    m_test->urlExists(serveur, kApiPath, kProbeTimeoutMs, isHttps);
}

// Picks the signal overload by the VPN domain. With an empty domain the short form is sent, and
// app_protection is not passed on.
void MainConnectionWidget::emit_connection(const QString &url_server,
                                           const QString &url_connection, bool is_vpn,
                                           const QString &vpn_domain, bool app_protection)
{
    if (vpn_domain.isEmpty())
        emit connection(url_server, url_connection, is_vpn);
    else
        emit connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::post(QString url_server, QString url_connection, bool is_vpn)
{
    post(url_server, url_connection, is_vpn, QString(), false);
}

// End of a successful check: removes an error left by an earlier attempt, then announces the
// connection. The shorter overload comes here with an empty domain.
void MainConnectionWidget::post(QString url_server, QString url_connection, bool is_vpn,
                                QString vpn_domain, bool app_protection)
{
    debug_log(QStringLiteral("[INFO] Main connection page :: post :: ") + mask_secrets(url_server));
    if (m_form)
        m_form->clear_error_text();
    emit_connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::errorsignal()
{
    errorsignal(QStringLiteral("Connexion impossible."));
}

// Common end of a failed attempt: shows the text in the form, if there is one, and emits
// stopConnect so that listeners learn that the attempt is over.
void MainConnectionWidget::errorsignal(QString text)
{
    if (m_form)
        m_form->set_error_text(text);
    emit stopConnect();
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection, bool is_vpn)
{
    connect_url(url_server, url_connection, is_vpn, QString(), false);
}

// Used by the form's triggers, so no probe is made here. Only the server address is logged, not
// the connection URL.
void MainConnectionWidget::connect_url(QString url_server, QString url_connection, bool is_vpn,
                                       QString vpn_domain, bool app_protection)
{
    debug_log(QStringLiteral("[INFO] Main connection page :: connect_url :: ") +
              mask_secrets(url_server));
    emit_connection(url_server, url_connection, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection,
                                       QString url_params, bool is_vpn)
{
    connect_url(url_server, url_connection, url_params, is_vpn, QString(), false);
}

void MainConnectionWidget::connect_url(QString url_server, QString url_connection,
                                       QString url_params, bool is_vpn, QString vpn_domain,
                                       bool app_protection)
{
    debug_log(QStringLiteral("[INFO] Main connection page :: connect_url :: ") +
              mask_secrets(url_server));
    // The parameters text follows the URL as the operator typed it.
    emit_connection(url_server, url_connection + url_params, is_vpn, vpn_domain, app_protection);
}

void MainConnectionWidget::_begin_connect()
{
    debug_log("[INFO] Main connection page ::_begin_connect");
    emit beginConnect();
}

void MainConnectionWidget::_stop_connect()
{
    emit stopConnect();
}

// Only holds the value. do_register_ssl_warning writes it along with the expiry date, so this
// signal has to arrive first.
void MainConnectionWidget::do_register_ssl_fingerprint(QString sha256)
{
    m_pendingFingerprint = sha256;
}

void MainConnectionWidget::do_register_ssl_warning(QString expiration_datetime)
{
    // Saved for the favourite the attempt was started for, never for another one.
    if (m_attemptKey.isEmpty()) {
        debug_log("[INFO] Main connection page :: do register ssl warning :: selected favoris is "
                  "null");
        m_pendingFingerprint.clear();
        return;
    }
    // Expiry and fingerprint are saved together under the same key, since start_attempt later
    // gives them back as a pair. The pending value is then cleared so that it cannot be stored
    // with a later acceptance.
    Settings settings;
    settings.set_favoris_ssl_expiration_date(m_attemptKey, expiration_datetime);
    settings.set_favoris_ssl_fingerprint(m_attemptKey, m_pendingFingerprint);
    m_pendingFingerprint.clear();
}
