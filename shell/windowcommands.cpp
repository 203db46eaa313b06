/*
 * Carries out the commands of a main window and keeps its toolbar in step with the current tab.
 * The window, its tabs and its views are reached through a WindowCommandsHost, while the code here
 * decides what to do and in which order. A tab change goes through adjustLocation, which rebuilds
 * the toolbar; the new actions then call back into the slots. Each rebuild starts with
 * begin_rebuild, which disposes of what the previous one recorded in m_rebuildObjects. Modal
 * dialogs share run_modal, and answers that come later check that their objects still exist.
 */
#include "shell/windowcommands.h"

#include "core/computer_id.h"
#include "core/debug_log.h"
#include "core/dialog_answers.h"
#include "core/externalpincode.h"
#include "core/externalshortcuts.h"
#include "core/externalurls.h"
#include "core/http_singleton.h"
#include "core/masking.h"
#include "core/settings.h"
#include "shell/maintoolbar.h"
#include "shell/userworkspace_utility.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QToolBar>
#include <QToolButton>

namespace {

// The static lives inside the function, so it is built on first use, and the returned reference
// lets the setter and run_modal work on the same object. It is shared by all windows of the
// process.
std::function<void(QDialog *)> &dialog_observer()
{
    static std::function<void(QDialog *)> observer;
    return observer;
}

// Message boxes and the PIN prompt open through here. The observer receives the dialog fully set
// up but before its event loop starts, and the call returns once the dialog has been answered.
int run_modal(QDialog &dialog)
{
    dialog.setModal(true);
    if (dialog_observer())
        dialog_observer()(&dialog);
    return dialog_answers::answer_now(&dialog);
}

// Blocks until the operator closes the box, so whatever the caller does next waits for that click.
void information_box(const QString &text, const QString &informative)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(text);
    box.setInformativeText(informative);
    box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    run_modal(box);
}

// Gives the text of the action that raised the current signal. The URL and shortcut slots use that
// text as their argument. A sender that is null or not an action gives an empty string.
QString sender_text(QObject *sender)
{
    auto *action = qobject_cast<QAction *>(sender);
    return action ? action->text() : QString();
}

// A proxy value for the log, without the user name and password it may carry.
QString proxy_for_log(const char *variable)
{
    // A value holding user:pw@proxy:3128 is logged with proxy:3128 and no login. fromUserInput is
    // used because proxy variables are often written without a scheme. A value that cannot be
    // parsed is replaced by stars, since a password in it could not be located and cut out.
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        return value;
    QUrl url = QUrl::fromUserInput(value);
    if (!url.isValid())
        return QStringLiteral("***");
    url.setUserInfo(QString());
    return url.toString();
}

// Takes the address bar away and tells the views how much room it gave back.
void remove_url_bar(WindowCommandsHost &host, QLineEdit *line)
{
    // The bar is kept in a local before the host is told that the line is gone, and its height is
    // read before it leaves the window. The null line given to the host is what lets load_toolbar
    // open a new bar later. Without a bar, the height announced is 0.
    QToolBar *bar = host.navigation_toolbar();
    line->deleteLater();
    host.set_navigation_toolbar(bar, nullptr);
    const int height = bar ? bar->height() : 0;
    if (bar)
        host.window()->removeToolBar(bar);
    host.emit_show_url(false, height);
}

} // namespace

QString DeviceViewValues::server_text() const
{
    return proto + QStringLiteral("://") + address + QLatin1Char(':') + port;
}

// The host is kept as a plain pointer and is not owned. The methods use it without a null test, so
// it must be valid and outlive this object.
WindowCommands::WindowCommands(WindowCommandsHost *host, QObject *parent)
    : QObject(parent), m_host(host)
{
}

WindowCommands::~WindowCommands()
{
    if (m_workspaceUtility)
        m_workspaceUtility->deleteLater();
    // The strip and its configuration belong to this window: they go with it, without calling
    // back into a half-destroyed object.
    for (CameraStripHandle *handle : {m_strip.data(), m_stripConfig.data()}) {
        if (!handle)
            continue;
        // Removes the connections from the handle to this object, lambdas included, before
        // deleting it. Otherwise a closed signal sent during the deletion could run
        // bandeau_closed, which would schedule a second deletion or even build a new strip.
        handle->disconnect(this);
        delete handle;
    }
}

// Replaces the previous observer for the whole process. An empty function switches observation
// off, because run_modal tests it before calling.
void WindowCommands::set_dialog_observer(std::function<void(QDialog *)> observer)
{
    dialog_observer() = std::move(observer);
}

// Creates the toolbar on the first call and returns the same one afterwards. Rebuilds empty and
// refill it, so the mouse press connection is made just once.
QWidget *WindowCommands::create_main_toolbar()
{
    if (!m_toolbar) {
        m_toolbar = new MainToolbar(m_host->window());
        connect(m_toolbar, &MainToolbar::signalMousePressEvent, this,
                [this](QMouseEvent *event) { catch_tabwidget_mousepressevent(event); });
    }
    return m_toolbar;
}

// Recognises a tool tab by its label, with a case-sensitive search for part of the text. Changing
// the label of such a tab therefore changes which toolbar adjustLocation builds for it.
bool WindowCommands::is_tool_tab(int index) const
{
    const QString label = m_host->tab_label(index);
    return label.contains(kDownloadsLabel) || label.contains(kPlayerLabel) ||
           label.contains(QStringLiteral("TRANSMISSION"));
}

// Leaves the path, query and fragment for the address line, so the scheme, login, host and port
// are not shown. A page at /live with the query id=3 shows "/live?id=3". resolve_location turns
// such text back into a full URL.
QString WindowCommands::location_text(const QUrl &view_url)
{
    return view_url.adjusted(QUrl::RemoveScheme | QUrl::RemoveAuthority).toString();
}

std::optional<QUrl> WindowCommands::resolve_location(const QUrl &view_url, const QString &text)
{
    // The base is the bare root of the current device: scheme, host and port, without a login.
    // Blank text leads back to this root.
    const QUrl base = view_url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                        QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (!text.isEmpty() && text.contains(QStringLiteral("chrome://")))
        return QUrl::fromUserInput(text);
    if (text.trimmed().isEmpty())
        return base;
    // Text is resolved from the root and not from the current page: with the page /a/b open,
    // "live" leads to /live. A full address typed here replaces the base, so the result is
    // compared with it on scheme, host and port, and a difference gives nullopt.
    const QUrl target = base.resolved(QUrl(text.trimmed(), QUrl::TolerantMode));
    if (!target.isValid() || target.scheme() != base.scheme() || target.host() != base.host() ||
        target.port() != base.port())
        return std::nullopt;
    return target;
}

// ---------------------------------------------------------------------------------------------
// Main toolbar

void WindowCommands::begin_rebuild()
{
    // The first step of each rebuild. Clearing the toolbar takes the actions off it without
    // deleting them, as they belong to the window. What a rebuild creates must therefore be
    // recorded in m_rebuildObjects, or it would pile up on the window with each tab change.
    create_main_toolbar();
    m_toolbar->clear();
    // The previous content goes later: the rebuild may run from one of its actions' signals.
    for (const QPointer<QObject> &object : std::as_const(m_rebuildObjects)) {
        // The entries are guarded pointers, so an object already deleted elsewhere reads as null
        // and is skipped.
        if (object)
            object->deleteLater();
    }
    m_rebuildObjects.clear();
}

// Creates a toolbar button for a slot without arguments, and records it for the next rebuild.
// Slots that need to know which button was pressed read the action's text through sender().
QAction *WindowCommands::add_action(const QString &icon, const QString &text,
                                    void (WindowCommands::*slot)())
{
    auto *action = new QAction(QIcon(icon), text, m_host->window());
    m_toolbar->addAction(action);
    connect(action, &QAction::triggered, this, slot);
    m_rebuildObjects << action;
    return action;
}

// Brings the address line, the toolbar and the search bar in line with the current tab. Index 0 is
// the connection page. It and the tool tabs get a short toolbar, other tabs get the page toolbar,
// and in kiosk mode each tab gets the page toolbar.
void WindowCommands::adjustLocation()
{
    debug_log("[INFO] Main Window :: adjustLocation");
    const int current = m_host->current_index();
    if (current == 0)
        m_host->hand_size_to_connection_page();

    if (QLineEdit *line = m_host->url_line()) {
        // Three cases: a tab with a view shows its location, the connection page or a tool tab
        // without a view loses the bar, and another tab without a view keeps the bar with an empty
        // line.
        if (const auto view = m_host->active_view()) {
            line->setText(location_text(view->url));
        } else if (current == 0 || is_tool_tab(current)) {
            remove_url_bar(*m_host, line);
        } else {
            line->clear();
        }
    }

    if (Http_singleton::instance()->is_kiosk()) {
        on_menuAlt_triggered();
        return;
    }
    // The rest of the function is for the connection page and the tool tabs. The page toolbar
    // keeps an open search bar, while the short one closes it at the end.
    if (current != 0 && !is_tool_tab(current)) {
        on_menuAlt_triggered();
        return;
    }

    begin_rebuild();
    add_shortcut_actions(false);
    m_rebuildObjects << m_toolbar->addSeparator();
    add_action(QStringLiteral(":/imgs/icones_bandeau/video-player.svg"),
               QStringLiteral("Lecteur vidéo"), &WindowCommands::display_zavevari_new_version);
    // The network scanner is offered on the connection page alone. Its action is built by hand
    // since it calls the host directly and has no slot here for add_action to connect.
    if (current == 0) {
        auto *scan = new QAction(QIcon(QStringLiteral(":/imgs/icones_bandeau/searchengin.svg")),
                                 QStringLiteral("Scanner réseau"), m_host->window());
        m_toolbar->addAction(scan);
        connect(scan, &QAction::triggered, this, [this] { m_host->setup_scanner(); });
        m_rebuildObjects << scan;
    }
    add_renderer_menu();
    add_proxy_action();
    if (m_host->search_line())
        remove_search_toolbar(false);
}

// Closes the search bar. With clear_highlight the end of the search is announced as a search for
// an empty text, as if the operator had erased it; otherwise the host is asked to clear the
// searched text in its views. The host's line is set to null so that the next request opens a new
// bar.
void WindowCommands::remove_search_toolbar(bool clear_highlight)
{
    if (clear_highlight)
        m_host->emit_search_text(QString());
    else
        m_host->clear_find_text_in_views();
    QToolBar *bar = m_host->search_toolbar();
    if (QLineEdit *line = m_host->search_line())
        line->deleteLater();
    m_host->set_search_toolbar(bar, nullptr);
    if (bar)
        m_host->window()->removeToolBar(bar);
}

// Builds the page toolbar, from left to right in the order of the calls. Kiosk mode leaves out the
// camera strip, both download entries, the new window, the workspace, the player and the proxy
// switch.
void WindowCommands::on_menuAlt_triggered()
{
    debug_log("[INFO] Main Window :: Display Toolbar");
    const bool kiosk = Http_singleton::instance()->is_kiosk();
    begin_rebuild();
    add_action(QStringLiteral(":/imgs/icones_bandeau/back-arrow.svg"),
               QStringLiteral("Retour arrière"), &WindowCommands::back_tab);
    add_action(QStringLiteral(":/imgs/icones_bandeau/search.svg"),
               QStringLiteral("Recherche dans la page"), &WindowCommands::display_search_toolbar);
    add_action(QStringLiteral(":/imgs/icones_bandeau/link.svg"), QStringLiteral("Afficher l'url"),
               &WindowCommands::load_toolbar);
    if (!kiosk) {
        // The action is remembered because a right click on it opens the strip configuration,
        // which catch_tabwidget_mousepressevent detects by comparing pointers.
        m_stripAction = add_action(QStringLiteral(":/imgs/icones_bandeau/tab.svg"),
                                   QStringLiteral("Bandeau (clic droit pour configurer)"),
                                   &WindowCommands::on_action_bandeau_display_triggered);
        add_action(QStringLiteral(":/imgs/icones_bandeau/download-manager.svg"),
                   QStringLiteral("Gestionnaire de téléchargements"),
                   &WindowCommands::slotDownloadManager);
        auto *archive =
            new QAction(QIcon(QStringLiteral(":/imgs/icones_bandeau/archive-manager.svg")),
                        QStringLiteral("Gestionnaire d'archivage"), m_host->window());
        m_toolbar->addAction(archive);
        // The call without arguments selects the overload that opens the downloads tab with no new
        // rows.
        connect(archive, &QAction::triggered, this, [this] { display_download_details(); });
        m_rebuildObjects << archive;
        add_action(QStringLiteral(":/imgs/icones_bandeau/clone-windows.svg"),
                   QStringLiteral("Nouvelle fenêtre"), &WindowCommands::clone_tab);
    }
    m_favoriteAction = add_action(QStringLiteral(":/imgs/icones_bandeau/favoris.svg"),
                                  QStringLiteral("Enregistrer en favoris"),
                                  &WindowCommands::check_register_favorite);
    add_external_links();
    add_shortcut_actions(true);
    m_rebuildObjects << m_toolbar->addSeparator();
    // A kiosk toolbar ends with the renderer menu; nothing added below this return is offered
    // there.
    if (kiosk) {
        add_renderer_menu();
        return;
    }
    add_action(QStringLiteral(":/imgs/icones_bandeau/screen_save.svg"),
               QStringLiteral("Sauvegarder l'espace de travail"),
               &WindowCommands::save_userworkspace);
    m_rebuildObjects << m_toolbar->addSeparator();
    add_action(QStringLiteral(":/imgs/icones_bandeau/video-player.svg"),
               QStringLiteral("Lecteur vidéo"), &WindowCommands::display_zavevari_new_version);
    add_renderer_menu();
    add_proxy_action();
}

// Adds one button with a menu of the configured links. A null or empty list adds nothing, so there
// is no button with an empty menu.
void WindowCommands::add_external_links()
{
    const ExternalUrls urls;
    if (!urls.urls() || urls.urls()->isEmpty())
        return;
    auto *menu = new QMenu(m_host->window());
    // The entries belong to the menu and go with it, so recording the menu is enough. The button's
    // action does not own its menu, which is why both are recorded.
    m_rebuildObjects << menu;
    for (const QString &url : *urls.urls()) {
        // The URL is the text of the entry, and open_external_url reads it back from there.
        // Showing a friendlier text would break the link.
        QAction *entry =
            menu->addAction(QIcon(QStringLiteral(":/imgs/icones_bandeau/hyperlink.svg")), url);
        connect(entry, &QAction::triggered, this, &WindowCommands::open_external_url);
    }
    auto *links = new QAction(QIcon(QStringLiteral(":/imgs/more.png")),
                              QStringLiteral("Liens externes"), m_host->window());
    links->setMenu(menu);
    m_toolbar->addAction(links);
    m_rebuildObjects << links;
    if (auto *button = qobject_cast<QToolButton *>(m_toolbar->widgetForAction(links))) {
        // In this mode only the arrow opens the menu. Connecting the action to showMenu makes a
        // click on the rest of the button open it as well.
        button->setPopupMode(QToolButton::MenuButtonPopup);
        connect(links, &QAction::triggered, button, &QToolButton::showMenu);
    }
}

// The name of a shortcut is both its label and the key by which open_external_shortcut finds it
// again. The separator is added after the test for an empty list, so a toolbar without shortcuts
// gets no stray line.
void WindowCommands::add_shortcut_actions(bool separator_first)
{
    ExternalShortcuts reader;
    const QList<Shortcut *> shortcuts = reader.get_shortcuts();
    if (shortcuts.isEmpty())
        return;
    if (separator_first)
        m_rebuildObjects << m_toolbar->addSeparator();
    for (const Shortcut *shortcut : shortcuts) {
        debug_log(QStringLiteral("[INFO] Main Window :: custom shortcut :: ") +
                  shortcut->get_icon() + QStringLiteral(" : ") + shortcut->get_name() +
                  QStringLiteral(" : ") + mask_secrets(shortcut->get_url()) +
                  QStringLiteral(" : ") + shortcut->get_type() + QStringLiteral(" : ") +
                  shortcut->get_software());
        add_action(shortcut->get_icon(), shortcut->get_name(),
                   &WindowCommands::open_external_shortcut);
    }
}

void WindowCommands::add_renderer_menu()
{
    m_rendererAction = toolbar::add_renderer_menu(
        m_toolbar, m_host->window(), [this](const QString &text) { set_hardware_decode(text); });
    // The menu is recorded beside its action because deleting an action does not delete the menu
    // set on it.
    m_rebuildObjects << m_rendererAction.data() << m_rendererAction->menu();
}

// The label and icon show the setting that is active in the process now. The icon depends on that
// state, so the action is created without one and receives it afterwards.
void WindowCommands::add_proxy_action()
{
    const bool system = QNetworkProxyFactory::usesSystemConfiguration();
    m_proxyAction =
        add_action(QString(), toolbar::proxy_text(system), &WindowCommands::set_network_proxy);
    m_proxyAction->setIcon(toolbar::proxy_icon(system));
}

// Saves the choice and refreshes the button, then tells the operator that it takes effect after a
// restart. The icon is asked for again after the save. The button may be gone by then, hence the
// test.
void WindowCommands::set_hardware_decode(const QString &value)
{
    debug_log(QStringLiteral("[INFO] Main Window :: set hardware decoder :: current "
                             "configuration : ") +
              QString::number(Http_singleton::instance()->is_gpu_decode() ? 1 : 0));
    debug_log(QStringLiteral("[INFO] Main Window :: set hardware decoder :: selected "
                             "configuration : ") +
              value);
    Settings().set_hardware_decoder(value);
    if (m_rendererAction) {
        m_rendererAction->setText(toolbar::kRendererActionText);
        m_rendererAction->setIcon(toolbar::renderer_icon());
    }
    information_box(QStringLiteral("Information"),
                    QStringLiteral("Veuillez redémarrer l'application pour prendre en compte la "
                                   "modification"));
}

// Flips the system proxy setting: if it was in use it is switched off, and the reverse. The new
// state is applied to the process at once, stored in the settings and shown on the button. The two
// environment variables are logged because they can influence the system configuration on some
// platforms.
void WindowCommands::set_network_proxy()
{
    const bool was = QNetworkProxyFactory::usesSystemConfiguration();
    const bool now = !was;
    debug_log(QStringLiteral("[INFO] Main Window :: set_network_proxy :: use system "
                             "configuration : ") +
              QString::number(now ? 1 : 0));
    QNetworkProxyFactory::setUseSystemConfiguration(now);
    Settings().set_use_system_proxy(now);
    if (m_proxyAction) {
        m_proxyAction->setText(toolbar::proxy_text(now));
        m_proxyAction->setIcon(toolbar::proxy_icon(now));
    }
    debug_log(QStringLiteral("[INFO] Main Window :: set_network_proxy :: http_proxy : ") +
              proxy_for_log("http_proxy"));
    debug_log(QStringLiteral("[INFO] Main Window :: set_network_proxy :: https_proxy : ") +
              proxy_for_log("https_proxy"));
}

void WindowCommands::catch_tabwidget_mousepressevent(QMouseEvent *event)
{
    debug_log("[INFO] Main Window :: catch tabwidget mouse press event");
    if (!event || event->button() != Qt::RightButton || !m_toolbar)
        return;
    QAction *action = m_toolbar->actionAt(event->position().toPoint());
    // The null test matters: a press beside the buttons gives a null action, which would equal
    // m_stripAction when no strip button exists, and the configuration would open from empty
    // space.
    if (action && action == m_stripAction) {
        debug_log("[INFO] Main Window :: catch tabwidget mouse press event :: display bandeau "
                  "configuration");
        on_action_bandeau_config_triggered();
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation and search bars

void WindowCommands::load_toolbar()
{
    // The command works as a switch: an address line that is already there is removed, otherwise a
    // new bar is built.
    if (QLineEdit *line = m_host->url_line()) {
        remove_url_bar(*m_host, line);
        return;
    }
    QMainWindow *window = m_host->window();
    auto *line = new QLineEdit(window);
    line->setSizePolicy(QSizePolicy::Expanding, line->sizePolicy().verticalPolicy());
    if (const auto view = m_host->active_view())
        line->setText(location_text(view->url));
    connect(line, &QLineEdit::returnPressed, this, &WindowCommands::changeLocation);
    QToolBar *bar = window->addToolBar(tr("Navigation"));
    bar->setMovable(false);
    bar->addWidget(line);
    // The host learns of the bar and line before the size is announced, so code that reacts to the
    // announcement can already find them.
    m_host->set_navigation_toolbar(bar, line);
    // The shift is the bar's laid-out height, not the size of a bar never laid out.
    if (window->layout())
        window->layout()->activate();
    m_host->emit_show_url(true, bar->height() - 1);
}

// Runs when Enter is pressed in the address line. Without a line or an active view nothing
// happens. After a refusal the page and the typed text stay as they are, so the operator can
// correct it.
void WindowCommands::changeLocation()
{
    QLineEdit *line = m_host->url_line();
    const auto view = m_host->active_view();
    if (!line || !view)
        return;
    const QString text = line->text();
    debug_log(QStringLiteral("[INFO] Main Window :: changeLocation :: ") + mask_secrets(text));
    const std::optional<QUrl> target = resolve_location(view->url, text);
    if (!target) {
        // The URL line edits the page of the current device only.
        debug_log(QStringLiteral("[WARN] Main Window :: changeLocation :: address refused, it "
                                 "leaves the device :: ") +
                  mask_secrets(text));
        return;
    }
    m_host->load_in_active_view(*target);
}

void WindowCommands::display_search_toolbar()
{
    QMainWindow *window = m_host->window();
    // The connection page has no text to search, so there the command can close a bar left open
    // but does not open one.
    if (m_host->current_index() == 0) {
        if (m_host->search_line()) {
            QToolBar *bar = m_host->search_toolbar();
            m_host->search_line()->deleteLater();
            m_host->set_search_toolbar(bar, nullptr);
            if (bar)
                window->removeToolBar(bar);
        }
        return;
    }
    // On other tabs the command is a switch, and closing the bar this way also ends the search by
    // sending an empty text.
    if (m_host->search_line()) {
        remove_search_toolbar(true);
        return;
    }
    auto *line = new QLineEdit(window);
    line->setFixedWidth(150);
    line->setFocusPolicy(Qt::ClickFocus);
    QToolBar *bar = window->addToolBar(tr("Recherche"));
    bar->setMovable(false);
    bar->setFocusPolicy(Qt::NoFocus);
    // The bar was created in the default area at the top; adding it again with an area moves it to
    // the bottom of the window.
    window->addToolBar(Qt::BottomToolBarArea, bar);
    bar->addWidget(line);
    auto *previous = new QPushButton(QIcon(QStringLiteral(":/imgs/br_up.png")), QString(), bar);
    previous->setToolTip(QStringLiteral("Occurence précédente"));
    auto *next = new QPushButton(QIcon(QStringLiteral(":/imgs/br_down.png")), QString(), bar);
    next->setToolTip(QStringLiteral("Occurence suivante"));
    bar->addWidget(previous);
    bar->addWidget(next);
    // textEdited reports typing and not changes made by code, so setting the line's text from a
    // program would not start a search. Enter and the second button both go to the next match.
    connect(line, &QLineEdit::textEdited, this, &WindowCommands::search_text);
    connect(line, &QLineEdit::returnPressed, this, &WindowCommands::search_next_text);
    connect(previous, &QPushButton::clicked, this, &WindowCommands::search_previous_text);
    connect(next, &QPushButton::clicked, this, &WindowCommands::search_next_text);
    m_host->set_search_toolbar(bar, line);
}

void WindowCommands::search_text(const QString &text)
{
    m_host->emit_search_text(text);
}

// The text is read at the moment of the click. If the bar has been closed meanwhile there is no
// line, and the call does nothing.
void WindowCommands::search_next_text()
{
    if (QLineEdit *line = m_host->search_line())
        m_host->emit_search_next_text(line->text());
}

void WindowCommands::search_previous_text()
{
    if (QLineEdit *line = m_host->search_line())
        m_host->emit_search_previous_text(line->text());
}

// ---------------------------------------------------------------------------------------------
// Favourites

void WindowCommands::ask_pin_then(PinPurpose purpose)
{
    // With no PIN configured the command goes on at once. Otherwise the prompt opens, and
    // check_pin_code continues from its signal while run_modal is still waiting. Cancelling sends
    // no value, so nothing is continued.
    const QString pin = ExternalPincode().get_pincode();
    if (pin.isEmpty()) {
        debug_log("[INFO] Main Window :: check_register_favorite  : no pin code");
        continue_after_pin(purpose);
        return;
    }
    // The signal carries just the typed text, so the purpose is kept here for check_pin_code. It
    // must be set before the prompt runs.
    m_pinPurpose = purpose;
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Message de securité."));
    dialog.setLabelText(QStringLiteral("Entrez le code pour confirmer l'ajout d'un favoris."));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    connect(&dialog, &QInputDialog::textValueSelected, this, &WindowCommands::check_pin_code);
    run_modal(dialog);
}

void WindowCommands::continue_after_pin(PinPurpose purpose)
{
    if (purpose == PinPurpose::ManualFavourite)
        m_host->show_manual_favorite_popup();
    else
        register_favorite();
}

void WindowCommands::check_register_favorite()
{
    ask_pin_then(PinPurpose::RegisterPage);
}

void WindowCommands::check_pin_code(const QString &pin)
{
    // The PIN is read again instead of being kept from the prompt. If it has been removed from the
    // configuration meanwhile, the command ends here without registering anything.
    const QString expected = ExternalPincode().get_pincode();
    if (expected.isEmpty())
        return;
    if (pin == expected) {
        continue_after_pin(m_pinPurpose);
        return;
    }
    // A wrong code ends the command. There is no second try in the same prompt; the operator has
    // to start again from the toolbar.
    debug_log("[INFO] Main Window :: check_pin_code :: pin code NOT VALID");
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Erreur"));
    box.setText(QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."));
    box.setStandardButtons(QMessageBox::Ok);
    run_modal(box);
}

// Chooses how the favourite will log in, in a fixed order: a login and password given by the page,
// then the view's session key with its own login, then none. A page value that is not a JSON
// object yields two empty texts and so moves on to the next way.
FavoriteRegistration WindowCommands::favorite_registration(const DeviceViewValues &view,
                                                           const QVariant &page_value)
{
    FavoriteRegistration registration;
    registration.view = view;
    const QJsonObject object = QJsonDocument::fromJson(page_value.toString().toUtf8()).object();
    registration.user_login = object.value(QStringLiteral("user_login")).toString();
    registration.user_pass64 = object.value(QStringLiteral("user_pass64")).toString();
    // Both values are needed. With a login but no password from the page, and a session key and
    // login in the view, the result is SessionAutoKey, while registration.user_login still holds
    // the page's login.
    if (!registration.user_login.isEmpty() && !registration.user_pass64.isEmpty())
        registration.way = FavoriteRegistration::Way::PageCredentials;
    else if (!view.session_auto_key.isEmpty() && !view.user_login.isEmpty())
        registration.way = FavoriteRegistration::Way::SessionAutoKey;
    else
        registration.way = FavoriteRegistration::Way::NoCredentials;
    return registration;
}

void WindowCommands::register_favorite()
{
    if (!m_host->active_view())
        return;
    // The page's answer may come after this object is gone. The lambda therefore holds a guarded
    // pointer, not this, and tests it before anything else.
    QPointer<WindowCommands> self(this);
    m_host->run_in_active_view(QStringLiteral("ztuserjsondata"), [self](const QVariant &value) {
        if (!self)
            return;
        // The page that is current when the answer arrives.
        const auto view = self->m_host->active_view();
        if (!view)
            return;
        debug_log(QStringLiteral("[INFO] Main Window :: ip value     :: ") + view->address);
        debug_log("[INFO] Main Window :: session value     :: ***");
        // A favourite needs the full server address, so a view with any of the three parts missing
        // is dropped silently.
        if (view->proto.isEmpty() || view->address.isEmpty() || view->port.isEmpty())
            return;
        const FavoriteRegistration registration = favorite_registration(*view, value);
        debug_log(QStringLiteral("[INFO] Main Window :: g_user_login value     :: ") +
                  registration.user_login);
        self->m_host->start_favorite_registration(registration);
    });
}

void WindowCommands::register_manual_favoris()
{
    debug_log("[INFO] Main Window :: register_manual_favoris");
    // The manual dialog stores a favourite too: the same PIN guards it.
    ask_pin_then(PinPurpose::ManualFavourite);
}

// ---------------------------------------------------------------------------------------------
// Tool tabs and downloads

void WindowCommands::display_download_details(DownloadMultiItems_Presentation *row)
{
    debug_log("[INFO] Main Window :: display_download_details :: multi items version");
    using ToolTab = WindowCommandsHost::ToolTab;
    // With a downloads tab open, the row joins its list and the tab comes to the front before the
    // message, which blocks. Otherwise the tab is opened with the row already in it, and no
    // message is needed.
    if (m_host->has_tool_tab(ToolTab::Downloads)) {
        m_host->append_download_rows({}, row);
        m_host->make_tool_tab_current(ToolTab::Downloads);
        information_box(QStringLiteral("Téléchargement ajouté"),
                        QStringLiteral("Nouveau téléchargement ajouté à la liste"));
        return;
    }
    m_host->open_tool_tab(ToolTab::Downloads, {}, row);
}

void WindowCommands::display_download_details(const QList<Presentation_Interface *> &rows)
{
    debug_log("[INFO] Main Window :: display_download_details for download encode items");
    using ToolTab = WindowCommandsHost::ToolTab;
    if (m_host->has_tool_tab(ToolTab::Downloads)) {
        for (const Presentation_Interface *row : rows)
            debug_log(QStringLiteral("[INFO] Main Window :: display_download_details :: "
                                     "item->get_filename() + ") +
                      m_host->download_row_name(row));
        m_host->append_download_rows(rows, nullptr);
        // An empty list adds nothing to an open downloads tab and does not bring it forward.
        // Without such a tab, the call below opens one even for an empty list, which is how the
        // archive button uses it.
        if (!rows.isEmpty())
            m_host->make_tool_tab_current(ToolTab::Downloads);
        return;
    }
    m_host->open_tool_tab(ToolTab::Downloads, rows, nullptr);
}

void WindowCommands::display_download_details()
{
    display_download_details(QList<Presentation_Interface *>());
}

void WindowCommands::display_raw_download()
{
    debug_log("[INFO] Main Window :: display_raw_download");
}

void WindowCommands::slotDownloadManager()
{
    m_host->show_download_manager();
}

void WindowCommands::display_zt_transcode()
{
    debug_log("[INFO] Main Window :: display_zt_transcode");
    // At most one transcode tab is opened from here. If there is one already, the command leaves
    // it where it is and does not make it current.
    if (m_host->has_tool_tab(WindowCommandsHost::ToolTab::Transcode))
        return;
    m_host->open_tool_tab(WindowCommandsHost::ToolTab::Transcode, {}, nullptr);
}

void WindowCommands::display_zavevari_new_version()
{
    debug_log("[INFO] Main Window :: display ztplayer new version");
    // As for the transcode tab, a second request changes nothing while a player tab exists.
    if (m_host->has_tool_tab(WindowCommandsHost::ToolTab::Player))
        return;
    m_host->open_tool_tab(WindowCommandsHost::ToolTab::Player, {}, nullptr);
}

void WindowCommands::showEvent(QShowEvent *)
{
    // Resumes interrupted downloads. A true answer from the host ends the call before any record
    // is read; otherwise the unfinished files are gathered into one row for the downloads tab.
    if (m_host->take_first_show())
        return;
    const QList<DownloadFileRecord> records = m_host->downloading_files();
    if (records.isEmpty())
        return;
    qint64 sum = 0;
    // Adds up the expected sizes. Sizes of "1000", "" and "abc" give 1000: the empty one is
    // skipped and the unreadable one counts as 0. A total of 0 is still passed on and is just not
    // logged.
    for (const DownloadFileRecord &record : records) {
        if (!record.file_size().isEmpty())
            sum += record.file_size().toLongLong(); // no number: 0; files may pass 2 GiB
    }
    information_box(QStringLiteral("Téléchargements détectés"),
                    QStringLiteral("Reprise automatique des téléchargements"));
    if (sum > 0)
        debug_log(QStringLiteral("[INFO] Main Window :: set full datasize ") +
                  QString::number(sum));
    // The path of the first record stands for the whole group; reading it relies on the test for
    // an empty list above. This runs after the information box is closed. A null row means there
    // is nothing to show.
    DownloadMultiItems_Presentation *row =
        m_host->make_resumed_downloads(records, records.first().archive_path(), sum);
    if (row)
        display_download_details(row);
}

// ---------------------------------------------------------------------------------------------
// Camera strip

void WindowCommands::on_action_bandeau_display_triggered()
{
    debug_log("[INFO] Main Window :: Event bandeau display");
    if (m_strip) {
        debug_log("[INFO] Main Window :: Event bandeau display :: close bandeau");
        // With a strip already open, the button replaces it. The closed signal is moved from the
        // plain handler to the one that restarts, so closing the window leads to a new strip for
        // the view that is active then. The unique connection keeps a second press before the
        // closing from starting two.
        disconnect(m_strip, &CameraStripHandle::bandeau_closed, this,
                   &WindowCommands::bandeau_closed);
        connect(m_strip, &CameraStripHandle::bandeau_closed, this,
                &WindowCommands::bandeau_closed_and_restart, Qt::UniqueConnection);
        if (m_strip->has_window()) {
            m_strip->close_window();
        } else {
            // Without a window there is nothing to close and no closed signal to wait for, so the
            // handle is dropped here and no new strip is started by this press.
            m_strip->deleteLater();
            m_strip = nullptr;
        }
        return;
    }
    const auto view = m_host->active_view();
    if (!view)
        return;
    debug_log(QStringLiteral("[INFO] Main Window :: Event bandeau display :: create bandeau :: ") +
              view->server_text());
    m_strip = m_host->make_camera_strip(*view);
    if (!m_strip)
        return;
    connect(m_strip, &CameraStripHandle::bandeau_display_camera, this,
            [this](const QString &url, const QString &key) { bandeau_display_camera(url, key); });
    // While this connection is in place, a strip closed by the operator simply goes away; only the
    // button's path above swaps it for the restarting handler.
    connect(m_strip, &CameraStripHandle::bandeau_closed, this, &WindowCommands::bandeau_closed);
}

// Called from a signal of the strip itself, so the strip is deleted later and not under its own
// feet. The pointer is cleared at once, which makes the next press of the button create a new one.
void WindowCommands::bandeau_closed()
{
    debug_log("[INFO] Main Window :: Event bandeau display closed");
    if (m_strip)
        m_strip->deleteLater();
    m_strip = nullptr;
}

void WindowCommands::bandeau_closed_and_restart()
{
    // The order matters: the pointer has to be null first, or the display function would take the
    // closing branch again instead of building a strip.
    bandeau_closed();
    on_action_bandeau_display_triggered();
}

void WindowCommands::bandeau_display_camera(const QString &url, const QString &key)
{
    m_host->open_camera_from_bandeau(QUrl(url), key);
}

void WindowCommands::on_action_bandeau_config_triggered()
{
    debug_log("[INFO] Main Window :: event bandeau configuration");
    const auto view = m_host->active_view();
    // One configuration at a time: a further right click is ignored until the open one is closed.
    // Without an active view there is no device to configure.
    if (m_stripConfig || !view)
        return;
    debug_log(QStringLiteral("[INFO] Main Window :: event bandeau configuration :: create "
                             "configuration :: ") +
              view->server_text());
    m_stripConfig = m_host->make_strip_configuration(*view);
    if (m_stripConfig)
        connect(m_stripConfig, &CameraStripHandle::closed, this,
                &WindowCommands::bandeau_configuration_closed);
}

void WindowCommands::bandeau_configuration_closed()
{
    // Deleted later because the call comes from the object's own signal. Clearing the pointer
    // allows the configuration to be opened again.
    if (m_stripConfig)
        m_stripConfig->deleteLater();
    m_stripConfig = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Workspace, analysis, report, links, shortcuts, history

void WindowCommands::save_userworkspace()
{
    // Saves the workspace of the active device under this computer's id. The raw machine id is
    // used for the log alone; what is stored is the id from computer_id, together with a readable
    // "system - host name" text.
    const QString uuid = QString::fromUtf8(QSysInfo::machineUniqueId());
    debug_log(QStringLiteral("[INFO] Main Window :: save_userworkspace + ") + uuid);
    const QString computer =
        QSysInfo::prettyProductName() + QStringLiteral(" - ") + QSysInfo::machineHostName();
    debug_log(
        QStringLiteral("[INFO] Main Window :: save_userworkspace -- user_uuid         :: + ") +
        uuid);
    debug_log(QStringLiteral("[INFO] Main Window :: save_userworkspace -- computer         :: + ") +
              computer);
    // The core's id, with its fallback for systems without a machine id: the restore compares
    // the same one.
    const QString id = computer_id();
    debug_log(
        QStringLiteral("[INFO] Main Window :: save_userworkspace -- user_id_md5       :: + ") + id);
    if (m_workspaceUtility)
        m_workspaceUtility->deleteLater();
    // Cleared before the view is tested, so a call without an active view does not leave a pointer
    // to a helper that is about to be deleted. The new helper is kept as a member and released by
    // the next save or by the destructor.
    m_workspaceUtility = nullptr;
    const auto view = m_host->active_view();
    if (!view)
        return;
    m_workspaceUtility = new UserWorkspace_utility(view->proto, view->address, view->port);
    m_workspaceUtility->save_user_workspace(view->session_id, id, computer);
}

void WindowCommands::analyse_current_tab()
{
    debug_log("[INFO] Main Window :: set analyse on current tab");
    if (!m_host->active_view())
        return;
    // The host switches the tool on or off and reports the new state, and the tab icon follows
    // that answer: the record icon when the tool is there, an empty path when it is not.
    const bool has_tool = m_host->toggle_analysis_tool();
    m_host->set_active_tab_icon(has_tool ? QStringLiteral(":/imgs/icones_bandeau/record.svg")
                                         : QString());
}

void WindowCommands::send_ztlog()
{
    debug_log("[INFO] Main Window :: send_ztlog");
    m_host->open_log_report();
}

void WindowCommands::open_external_url()
{
    // sender() is meaningful only while a signal is being handled, so this slot must be reached
    // through the action. The variant that takes the text can be called directly.
    open_external_url_text(sender_text(sender()));
}

void WindowCommands::open_external_url_text(const QString &url)
{
    debug_log(QStringLiteral("[INFO] Main Window :: open_external_url :: ") + mask_secrets(url));
    m_host->open_url_in_new_tab(QUrl(url));
}

void WindowCommands::open_external_shortcut()
{
    open_external_shortcut_text(sender_text(sender()));
}

// Opens the shortcuts with this name, in the manner their type asks for. The types are tested in
// order, by part of the text and with regard to case, and the first match decides. "browser-tab"
// holds both words and opens a tab. A type that matches nothing is passed over without a message.
void WindowCommands::open_external_shortcut_text(const QString &name)
{
    debug_log(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: ") + name);
    ExternalShortcuts reader;
    // The list is read again at each click, so a change to the configuration counts even before
    // the toolbar is rebuilt. The loop does not stop at the first match: two shortcuts with the
    // same name are both opened.
    for (const Shortcut *shortcut : reader.get_shortcuts()) {
        if (shortcut->get_name() != name)
            continue;
        const QString type = shortcut->get_type();
        const QString url = shortcut->get_url();
        if (type.contains(QStringLiteral("tab")) || type.contains(QStringLiteral("onglet"))) {
            m_host->open_url_in_new_tab(QUrl(url));
        } else if (type.contains(QStringLiteral("browser")) ||
                   type.contains(QStringLiteral("navigateur"))) {
            QDesktopServices::openUrl(QUrl(url));
        } else if (type.contains(QStringLiteral("iexplorer")) ||
                   type.contains(QStringLiteral("internet-explorer"))) {
#ifdef Q_OS_WIN
            QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                                              "CurrentVersion\\App Paths\\IEXPLORE.EXE"),
                               QSettings::NativeFormat);
            // The App Paths key keeps the program's full path in its unnamed value, which
            // QSettings calls "Default". The URL is passed as a separate argument.
            QProcess::startDetached(registry.value(QStringLiteral("Default")).toString(), {url});
#else
            debug_log(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: type not "
                                     "available on this system :: ") +
                      type);
#endif
        } else if (type.contains(QStringLiteral("safari"))) {
#ifdef Q_OS_MACOS
            debug_log(QStringLiteral("[INFO] Main Window :: open safari :: ") + mask_secrets(url));
            // The macOS open command starts the application named after -a and hands it the URL,
            // each as its own argument.
            QProcess::startDetached(
                QStringLiteral("/usr/bin/open"),
                {QStringLiteral("-a"),
                 QStringLiteral("/Applications/Safari.app/Contents/MacOS/Safari"), url});
#else
            debug_log(QStringLiteral("[INFO] Main Window :: open_external_shortcut :: type not "
                                     "available on this system :: ") +
                      type);
#endif
        } else if (type.contains(QStringLiteral("soft")) ||
                   type.contains(QStringLiteral("logiciel"))) {
            const QString program = shortcut->get_software();
            // A program shortcut without a program is skipped, and the search goes on with the
            // next one of that name.
            if (program.isEmpty())
                continue;
            // Started directly, no shell: the URL is one argument whatever it holds.
            if (!QProcess::startDetached(program, {url})) {
                debug_log(QStringLiteral("[ERROR] Main Window :: open_external_shortcut :: "
                                         "cannot start :: ") +
                          program);
                // Reached when the program could not be started at all; what it does after a
                // successful start is not followed. The box blocks, so a further shortcut of the
                // same name waits until it is closed.
                QMessageBox box;
                box.setIcon(QMessageBox::Warning);
                box.setText(QStringLiteral("Erreur"));
                box.setInformativeText(QStringLiteral("Impossible de démarrer le programme ") +
                                       program);
                box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
                run_modal(box);
            }
        }
    }
}

void WindowCommands::back_tab()
{
    m_host->previous_page();
}

void WindowCommands::clone_tab()
{
    m_host->clone_tab_in_new_window();
}
