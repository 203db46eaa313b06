// The main toolbar per tab kind, the navigation and search bars, the renderer and proxy choices,
// favourite registration behind the PIN, tool tabs, download resumption, the strip's right click
// and the configured shortcuts.
#include "core/buildsettings.h"
#include "core/computer_id.h"
#include "core/http_singleton.h"
#include "core/settings.h"
#include "core/stringscrambler.h"
#include "shell/maintoolbar.h"
#include "shell/windowcommands.h"
#include "tests/shell/recorded_log.h"
#include "tests/support/test_env.h"
#include "tests/support/test_http_server.h"
#include "tests/support/widget_suite.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

// Qt's object hooks (what object inspectors use): every QObject made and destroyed passes here.
extern quintptr Q_DECL_IMPORT qtHookData[];

namespace {

// Slots in Qt's hook table. Each holds a function's address as an integer, and Qt calls it with
// the QObject concerned.
constexpr int kHookAddQObject = 3;
constexpr int kHookRemoveQObject = 4;
// Atomic because Qt calls the hooks on whichever thread makes or destroys the object.
QAtomicInt g_live_objects;

// Counts the live QObjects between its making and its end.
class ObjectCounter
{
public:
    // Objects that are already alive are not counted in, yet their later destruction still lowers
    // the counter. A single reading therefore means little; compare two readings taken under the
    // same counter.
    ObjectCounter()
    {
        qtHookData[kHookAddQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[kHookRemoveQObject] = reinterpret_cast<quintptr>(&removed);
    }
    ~ObjectCounter()
    {
        // Qt skips a slot that holds zero, so counting stops here.
        qtHookData[kHookAddQObject] = 0;
        qtHookData[kHookRemoveQObject] = 0;
    }
    static int live()
    {
        // deleteLater() merely posts an event. Delivering those events first keeps objects that
        // have been given up from being counted as live.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return g_live_objects.loadRelaxed();
    }

private:
    // Static because the hook table stores plain function addresses, with no object to call them
    // on.
    static void added(QObject *) { g_live_objects.ref(); }
    static void removed(QObject *) { g_live_objects.deref(); }
};

// Serves both as the camera strip and as its configuration window. It has no window of its own:
// has_window() reports a flag, which closing leaves unchanged.
class FakeStrip : public CameraStripHandle
{
public:
    bool window = true;
    int closes = 0;
    bool has_window() const override { return window; }
    void close_window() override
    {
        ++closes;
        // Emitted before close_window() returns, so a directly connected slot runs inside the
        // caller's own call.
        emit bandeau_closed();
    }
};

// Answers the commands from plain fields that a test sets, and records what they ask for in lists
// and counters. Tests declare it before the WindowCommands that uses it, so the commands are
// destroyed first and do not outlive their host.
class FakeHost : public WindowCommandsHost
{
public:
    // First member, hence destroyed last. Bars parented to it go with it, and it is the context
    // that cancels a pending page answer.
    QMainWindow main;
    // Index 0 is the connection page. Later entries are appended, and a device tab's position here
    // is also its key in the views map: after one add_device_tab() both say 1.
    QStringList labels{QStringLiteral("Connexion")};
    int current = 0;
    // Sparse on purpose: a tab without an entry is one that has no device view, and active_view()
    // then returns nullopt.
    QMap<int, DeviceViewValues> views;
    QList<QUrl> loaded;
    // Each entry is the shown flag with the height shift sent along with it.
    QList<QPair<bool, int>> show_url;
    QStringList searches;
    int clears = 0;
    // The four bar pointers turn null once the widget is deleted, which is how tests see that a
    // bar has really gone and was not just hidden.
    QPointer<QToolBar> nav;
    QPointer<QLineEdit> navLine;
    QPointer<QToolBar> search;
    QPointer<QLineEdit> searchLine;
    QList<QUrl> newTabs;
    QList<ToolTab> opened;
    QList<ToolTab> madeCurrent;
    int appended = 0;
    bool firstShowTaken = false;
    QList<DownloadFileRecord> running;
    // Stays at -1 until a resumption is asked for, so that case differs from a resumed total of 0.
    qint64 resumedTotal = -1;
    QString resumedFolder;
    QList<FavoriteRegistration> registrations;
    int manualPopups = 0;
    QVariant pageValue;
    int strips = 0;
    int configs = 0;
    QList<QPair<QUrl, QString>> cameras;

    QMainWindow *window() const override { return const_cast<QMainWindow *>(&main); }
    int current_index() const override { return current; }
    // value() gives an empty string for an index out of range, where at() would assert.
    QString tab_label(int index) const override { return labels.value(index); }
    std::optional<DeviceViewValues> active_view() const override
    {
        if (views.contains(current))
            return views.value(current);
        return std::nullopt;
    }
    void load_in_active_view(const QUrl &url) override { loaded << url; }
    // A failed comparison leaves this function without calling the callback, so a wrong script
    // shows up as a failure here and as a missing result in the test.
    void run_in_active_view(const QString &script,
                            const std::function<void(const QVariant &)> &done) override
    {
        QCOMPARE(script, QStringLiteral("ztuserjsondata"));
        // Copied now: changing pageValue after the call does not alter an answer already on its
        // way.
        const QVariant value = pageValue;
        // The answer arrives from the event loop and not during the call, as it does with a real
        // page. Tests that depend on it have to wait.
        QTimer::singleShot(0, &main, [done, value] { done(value); });
    }
    void clear_find_text_in_views() override { ++clears; }
    void hand_size_to_connection_page() override {}
    void emit_show_url(bool shown, int shift) override { show_url << qMakePair(shown, shift); }
    void emit_search_text(const QString &text) override { searches << "text:" + text; }
    void emit_search_next_text(const QString &text) override { searches << "next:" + text; }
    void emit_search_previous_text(const QString &text) override { searches << "previous:" + text; }
    QToolBar *navigation_toolbar() const override { return nav; }
    QLineEdit *url_line() const override { return navLine; }
    void set_navigation_toolbar(QToolBar *toolbar, QLineEdit *line) override
    {
        nav = toolbar;
        navLine = line;
    }
    QToolBar *search_toolbar() const override { return search; }
    QLineEdit *search_line() const override { return searchLine; }
    void set_search_toolbar(QToolBar *toolbar, QLineEdit *line) override
    {
        search = toolbar;
        searchLine = line;
    }
    void open_url_in_new_tab(const QUrl &url) override { newTabs << url; }
    void clone_tab_in_new_window() override {}
    void previous_page() override {}
    void open_camera_from_bandeau(const QUrl &url, const QString &key) override
    {
        cameras << qMakePair(url, key);
    }
    // Reads the record kept by open_tool_tab(), so a tool tab exists from the moment the commands
    // first open it.
    bool has_tool_tab(ToolTab kind) const override { return opened.contains(kind); }
    void open_tool_tab(ToolTab kind, const QList<Presentation_Interface *> &,
                       DownloadMultiItems_Presentation *) override
    {
        opened << kind;
    }
    void append_download_rows(const QList<Presentation_Interface *> &,
                              DownloadMultiItems_Presentation *) override
    {
        // Counts calls, not rows: two rows handed over together add 1.
        ++appended;
    }
    void make_tool_tab_current(ToolTab kind) override { madeCurrent << kind; }
    QMap<const Presentation_Interface *, QString> rowNames;
    QString download_row_name(const Presentation_Interface *row) const override
    {
        return rowNames.value(row);
    }
    // Returns the old value while setting the flag: false on the first call, true from then on.
    // The flag sits in the host, so a second WindowCommands on the same host finds it already set.
    bool take_first_show() override { return std::exchange(firstShowTaken, true); }

    void start_favorite_registration(const FavoriteRegistration &r) override { registrations << r; }
    void show_manual_favorite_popup() override { ++manualPopups; }
    QList<DownloadFileRecord> downloading_files() override { return running; }
    DownloadMultiItems_Presentation *make_resumed_downloads(const QList<DownloadFileRecord> &,
                                                            const QString &folder,
                                                            qint64 total) override
    {
        resumedFolder = folder;
        resumedTotal = total;
        // Stands for the row; the commands only hand it on.
        return reinterpret_cast<DownloadMultiItems_Presentation *>(&resumedTotal);
    }
    CameraStripHandle *make_camera_strip(const DeviceViewValues &) override
    {
        ++strips;
        // Made without a parent, so the receiver has to delete it.
        return new FakeStrip;
    }
    QPointer<CameraStripHandle> lastConfiguration;
    CameraStripHandle *make_strip_configuration(const DeviceViewValues &) override
    {
        ++configs;
        // Kept in a QPointer to observe the object's end; this does not own it.
        lastConfiguration = new FakeStrip;
        return lastConfiguration;
    }

    void add_device_tab(const QString &url)
    {
        // The label must be appended before the view is stored, since the view's key is taken from
        // the new size of the list.
        labels << QStringLiteral("Device");
        DeviceViewValues v;
        v.url = QUrl(url);
        v.proto = v.url.scheme();
        v.address = v.url.host();
        v.port = QString::number(v.url.port(443));
        v.session_id = QStringLiteral("SESS");
        views.insert(int(labels.size() - 1), v);
    }
};

// Writes separators as "|", so one string list checks the texts, the order and the grouping of a
// toolbar together.
QStringList action_texts(const QToolBar *bar)
{
    QStringList texts;
    for (const QAction *action : bar->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

// Answers the next modal dialogs: a text for an input dialog, a click on the first button of a
// box; records what they showed.
struct DialogAnswer
{
    // Null and empty differ: a null text cancels the input dialog, while an empty one is entered
    // and accepted.
    QString pin;
    QStringList seen; // "title|text|informative"
    explicit DialogAnswer(const QString &p = QString()) : pin(p)
    {
        WindowCommands::set_dialog_observer([this](QDialog *dialog) {
            QPointer<QDialog> guard(dialog);
            if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
                // An input dialog has no informative text, so its echo mode number takes the third
                // place and lets a test check that typing is hidden.
                seen << input->windowTitle() + "|" + input->labelText() + "|" +
                            QString::number(input->textEchoMode());
            } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                seen << box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
            }
            // Leaves the answer to the event loop, so that it comes while the modal dialog is
            // waiting and not before. With the dialog as context, the timer dies if the dialog
            // does.
            QTimer::singleShot(0, dialog, [this, guard] {
                if (!guard)
                    return;
                if (auto *input = qobject_cast<QInputDialog *>(guard.data())) {
                    if (pin.isNull()) {
                        input->reject();
                        return;
                    }
                    input->setTextValue(pin);
                    input->accept();
                } else if (auto *box = qobject_cast<QMessageBox *>(guard.data())) {
                    box->buttons().first()->click();
                }
            });
        });
    }
    // The observer captures this object, so it has to be removed before the object goes.
    ~DialogAnswer() { WindowCommands::set_dialog_observer({}); }
};

// Makes missing folders first. QVERIFY leaves this helper alone: if opening fails the test is
// marked as failed, but the caller carries on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void write_pin(const QString &pin)
{
    // An empty PIN removes the file, which stands for an installation without a PIN. Removing a
    // file that is not there does no harm.
    if (pin.isEmpty()) {
        QFile::remove(QStringLiteral("external/pin.conf"));
        return;
    }
    // Stored scrambled with the external key, one line ending in a newline. The tests write it
    // with the same class and key that ext.conf uses.
    const QString line =
        StringScrambler(buildsettings::scrambler_key_external()).encrypt_to_string(pin);
    write_file(QStringLiteral("external/pin.conf"), line.toUtf8() + "\n");
}

} // namespace

// Drives WindowCommands against FakeHost and reads the outcome from the host's records. Tests
// change the tab by setting the host's current index and then calling adjustLocation(), as the
// host itself tells nobody of the change. Kiosk mode, the proxy choice and the settings belong to
// the process, not to a test object, so a test sets what it depends on or puts back what it
// changed.
class MainToolbarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as variants and needs this pointer type registered;
        // the right click test spies on a signal that carries one.
        qRegisterMetaType<QMouseEvent *>();
        const QString home = kestrova_test::isolate_home();
        // The configuration paths in these tests are relative, so the process has to stand in the
        // isolated home before the first file is written.
        QVERIFY(QDir::setCurrent(home)); // "external/" and the settings file live here
    }

    // Runs after each data row as well as after each plain test, so no row starts with kiosk mode,
    // shortcuts, links or a PIN left by the one before.
    void cleanup()
    {
        Http_singleton::instance()->set_kiosk(false);
        QFile::remove(QStringLiteral("external/shortcuts.conf"));
        QFile::remove(QStringLiteral("external/ext.conf"));
        write_pin(QString());
    }

    void actionListFollowsTabKindAndKioskMode_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<QStringList>("texts");
        const QString renderer = toolbar::kRendererActionText;
        // The label depends on the proxy state of the process, so it is computed from that state
        // instead of being written out.
        const QString proxy = toolbar::proxy_text(QNetworkProxyFactory::usesSystemConfiguration());
        QTest::newRow("connection tab")
            << 0 << false << QStringList{"|", "Lecteur vidéo", "Scanner réseau", renderer, proxy};
        // Index 2 is the player tab that the test adds after the device tab. It differs from the
        // connection page by lacking the network scan.
        QTest::newRow("tool tab") << 2 << false
                                  << QStringList{"|", "Lecteur vidéo", renderer, proxy};
        const QStringList device{"Retour arrière",
                                 "Recherche dans la page",
                                 "Afficher l'url",
                                 "Bandeau (clic droit pour configurer)",
                                 "Gestionnaire de téléchargements",
                                 "Gestionnaire d'archivage",
                                 "Nouvelle fenêtre",
                                 "Enregistrer en favoris",
                                 "|",
                                 "Sauvegarder l'espace de travail",
                                 "|",
                                 "Lecteur vidéo",
                                 renderer,
                                 proxy};
        QTest::newRow("device tab") << 1 << false << device;
        const QStringList kiosk{"Retour arrière",
                                "Recherche dans la page",
                                "Afficher l'url",
                                "Enregistrer en favoris",
                                "|",
                                renderer};
        // Kiosk mode overrides the tab kind: the connection and device tabs expect the same short
        // list, with no player, download or proxy entry.
        QTest::newRow("kiosk connection tab") << 0 << true << kiosk;
        QTest::newRow("kiosk device tab") << 1 << true << kiosk;
    }

    void actionListFollowsTabKindAndKioskMode()
    {
        QFETCH(int, tab);
        QFETCH(bool, kiosk);
        QFETCH(QStringList, texts);
        // Set before the commands exist, so that they see the mode from the start.
        Http_singleton::instance()->set_kiosk(kiosk);
        FakeHost host;
        host.add_device_tab("https://dev:8443/main.php");
        // Adds a label but no view, making tab 2 a tool tab: tab 0 is the connection page and tab
        // 1 the device.
        host.labels << WindowCommands::kPlayerLabel;
        host.current = tab;
        WindowCommands commands(&host);
        commands.adjustLocation();
        QCOMPARE(action_texts(commands.toolbar()), texts);
        // A rebuild replaces the content; it never adds to it.
        commands.adjustLocation();
        QCOMPARE(action_texts(commands.toolbar()), texts);
    }

    void linksAndShortcutsJoinTheDeviceToolbar()
    {
        write_file("external/shortcuts.conf",
                   "{\"shortcuts_list\":[{\"name\":\"Plan\",\"icon\":\"plan.png\","
                   "\"url\":\"https://x/\",\"type\":\"tab\"}]}");
        const StringScrambler scrambler(buildsettings::scrambler_key_external());
        // One scrambled link on each line; the last line has no newline and must still be read.
        write_file("external/ext.conf", scrambler.encrypt_to_string("https://a/").toUtf8() + "\n" +
                                            scrambler.encrypt_to_string("https://b/").toUtf8());
        FakeHost host;
        host.add_device_tab("https://dev/main.php");
        host.current = 1;
        WindowCommands commands(&host);
        commands.adjustLocation();
        const QStringList texts = action_texts(commands.toolbar());
        const int favourite = int(texts.indexOf("Enregistrer en favoris"));
        // The slice pins the positions used below: counted from the favourite action, the links
        // menu is at +1, a separator at +2 and the shortcut at +3.
        QCOMPARE(texts.mid(favourite, 5),
                 (QStringList{"Enregistrer en favoris", "Liens externes", "|", "Plan", "|"}));
        QAction *links = commands.toolbar()->actions().at(favourite + 1);
        QStringList entries;
        for (QAction *entry : links->menu()->actions())
            entries << entry->text();
        QCOMPARE(entries, (QStringList{"https://a/", "https://b/"}));
        // Triggers the second entry, to show that each entry opens its own link and not the first
        // or last one read.
        links->menu()->actions().at(1)->trigger();
        QCOMPARE(host.newTabs, QList<QUrl>{QUrl("https://b/")});
        commands.toolbar()->actions().at(favourite + 3)->trigger();
        QCOMPARE(host.newTabs.last(), QUrl("https://x/"));
    }

    // Guards against toolbar rebuilds that leave actions, menus or buttons behind. Such leaks
    // would not show in the toolbar's content, only in the number of live objects.
    void toolbarRebuildsAndShortcutClicksKeepObjectCountFlat()
    {
        write_file(
            "external/shortcuts.conf",
            "{\"shortcuts_list\":[{\"name\":\"Plan\",\"url\":\"https://x/\",\"type\":\"tab\"},"
            "{\"name\":\"Doc\",\"url\":\"https://y/\",\"type\":\"tab\"},"
            "{\"name\":\"IE\",\"url\":\"https://z/\",\"type\":\"iexplorer\"}]}");
        FakeHost host;
        host.add_device_tab("https://dev/main.php");
        host.current = 1;
        WindowCommands commands(&host);
        const ObjectCounter counter;
        commands.adjustLocation();
        // Looks the action up by text at each click, because a rebuild replaces the actions and a
        // kept pointer could dangle.
        const auto click = [&commands](const QString &text) {
            for (QAction *action : commands.toolbar()->actions()) {
                if (action->text() == text)
                    action->trigger();
            }
        };
        // One rebuild and one click come before the baseline, so objects made once at first use
        // are not mistaken for a leak.
        click(QStringLiteral("Plan"));
        const int before = ObjectCounter::live();
        for (int round = 0; round < 1000; ++round) {
            commands.adjustLocation();
            // Holds for rounds 0, 10, up to 990, which makes 100 clicks; with the earlier one on
            // "Plan" the host sees 101 new tabs.
            if (round % 10 == 0)
                click(QStringLiteral("Doc"));
        }
        QCOMPARE(host.newTabs.size(), 101);
        QCOMPARE(ObjectCounter::live(), before);
    }

    // Letter case does not matter, OpenGL wins when both words are present, and an empty or
    // unknown value checks the automatic entry.
    void rendererMenuChecksStoredChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("checked");
        QTest::newRow("capitals") << "OPENGL"
                                  << "OpenGL";
        QTest::newRow("both words") << "software opengl"
                                    << "OpenGL";
        QTest::newRow("software") << "Software"
                                  << "Software";
        QTest::newRow("empty") << ""
                               << "Automatique (système)";
        QTest::newRow("other") << "d3d11"
                               << "Automatique (système)";
    }

    void rendererMenuChecksStoredChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, checked);
        // Stored before the toolbar is built, because the check marks are read from the menu that
        // this build makes.
        Settings().set_hardware_decoder(stored);
        FakeHost host;
        WindowCommands commands(&host);
        commands.adjustLocation();
        QMenu *menu = commands.renderer_action()->menu();
        QStringList on;
        for (QAction *entry : menu->actions()) {
            if (entry->isChecked())
                on << entry->text();
        }
        // Comparing the whole list also fails when two entries are checked or none is.
        QCOMPARE(on, QStringList{checked});
        auto *button = qobject_cast<QToolButton *>(
            commands.toolbar()->widgetForAction(commands.renderer_action()));
        QVERIFY(button);
        // With InstantPopup a plain click on the button opens the menu; the action has nothing
        // else to do.
        QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
    }

    void rendererChoiceIsStoredWithRestartMessage()
    {
        FakeHost host;
        WindowCommands commands(&host);
        commands.adjustLocation();
        // Has to exist before the trigger: the message box is modal and would otherwise wait for a
        // click.
        DialogAnswer answer;
        commands.renderer_action()->menu()->actions().at(2)->trigger(); // "Software"
        QCOMPARE(Settings().get_hardware_decoder(), QStringLiteral("Software"));
        // The leading bar means that the box has an empty window title.
        QCOMPARE(answer.seen,
                 QStringList{QString::fromUtf8("|Information|Veuillez redémarrer l'application "
                                               "pour prendre en compte la modification")});
        // The choice must not rename the action, whose text stays the general one.
        QCOMPARE(commands.renderer_action()->text(), toolbar::kRendererActionText);
    }

    // Switches a setting of the whole process. The second click is part of the test and also gives
    // later tests the state they would have had.
    void proxyActionTogglesAndReturnsAfterTwoClicks()
    {
        const bool first = QNetworkProxyFactory::usesSystemConfiguration();
        FakeHost host;
        WindowCommands commands(&host);
        commands.adjustLocation();
        QAction *proxy = commands.proxy_action();
        QCOMPARE(proxy->text(), toolbar::proxy_text(first));
        proxy->trigger();
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), !first);
        QCOMPARE(Settings().is_use_system_proxy(), !first);
        // The label names what the next click will do, not the present state: if the proxy was on
        // at first, it is now off and the text offers to turn it on.
        QCOMPARE(proxy->text(), first ? QStringLiteral("Activer le proxy système")
                                      : QStringLiteral("Desactiver le proxy système"));
        proxy->trigger();
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), first);
        QCOMPARE(proxy->text(), toolbar::proxy_text(first));
    }

    void urlLineEditsThePathOnTheSameDevice_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("loaded"); // empty: refused
        QTest::newRow("path") << "/config/index.php"
                              << "https://dev:8443/config/index.php";
        QTest::newRow("relative") << "live.php?cam=2"
                                  << "https://dev:8443/live.php?cam=2";
        // Clearing the line drops path, query and fragment together and loads the bare device
        // address.
        QTest::newRow("empty") << ""
                               << "https://dev:8443";
        QTest::newRow("other host") << "https://evil.example/x"
                                    << "";
        // Looks like a path, but under URL rules two leading slashes introduce a host, so this
        // names another device.
        QTest::newRow("network path") << "//evil.example/x"
                                      << "";
        QTest::newRow("other scheme") << "http://dev:8443/x"
                                      << "";
        QTest::newRow("other port") << "https://dev:9443/x"
                                    << "";
        QTest::newRow("same device") << "https://dev:8443/y"
                                     << "https://dev:8443/y";
        // The one accepted row that leaves the device: a browser page, loaded exactly as typed.
        QTest::newRow("chrome page") << "chrome://gpu"
                                     << "chrome://gpu";
    }

    void urlLineEditsThePathOnTheSameDevice()
    {
        QFETCH(QString, typed);
        QFETCH(QString, loaded);
        FakeHost host;
        host.add_device_tab("https://dev:8443/main.php?a=1#x");
        host.current = 1;
        WindowCommands commands(&host);
        commands.load_toolbar();
        QVERIFY(host.navLine);
        // Scheme, host and port are left out of the line, while the query and the fragment are
        // kept.
        QCOMPARE(host.navLine->text(), QStringLiteral("/main.php?a=1#x"));
        host.navLine->setText(typed);
        QTest::keyClick(host.navLine, Qt::Key_Return);
        // A refused address must cause no load at all, not even a reload of the present page.
        if (loaded.isEmpty())
            QVERIFY(host.loaded.isEmpty());
        else
            QCOMPARE(host.loaded, QList<QUrl>{QUrl(loaded)});
    }

    void navigationBarGoesWhenLeavingDeviceTabs()
    {
        FakeHost host;
        host.add_device_tab("https://dev:8443/main.php");
        host.add_device_tab("https://dev:8443/other.php?q=1");
        host.current = 1;
        // Shown before the bar is made, so that the heights compared below come from a visible
        // window.
        host.main.show();
        WindowCommands commands(&host);
        commands.load_toolbar();
        QVERIFY(host.show_url.size() == 1 && host.show_url.first().first);
        // Saved now because the bar no longer exists when the last comparison needs its height.
        const int height = host.nav->height();
        // Showing the bar reports its height less 1, while hiding it reports the full height.
        QCOMPARE(host.show_url.first().second, height - 1);

        host.current = 2;
        commands.adjustLocation();
        // Going from one device tab to another keeps the bar and refreshes its text, so no second
        // show signal is sent.
        QCOMPARE(host.navLine->text(), QStringLiteral("/other.php?q=1"));
        QCOMPARE(host.show_url.size(), 1);

        host.current = 0;
        commands.adjustLocation();
        // A null pointer proves that the bar was deleted and not merely hidden.
        QVERIFY(!host.navLine);
        QCOMPARE(host.show_url.size(), 2);
        QCOMPARE(host.show_url.last(), qMakePair(false, height));
    }

    // The same call opens the bar and, when it is already open, closes it.
    void searchBarRelaysTextAndClearsOnClose()
    {
        FakeHost host;
        host.add_device_tab("https://dev/main.php");
        host.current = 1;
        WindowCommands commands(&host);
        commands.display_search_toolbar();
        QVERIFY(host.searchLine);
        QCOMPARE(host.main.toolBarArea(host.search), Qt::BottomToolBarArea);
        QTest::keyClicks(host.searchLine, "cam");
        QTest::keyClick(host.searchLine, Qt::Key_Return);
        QCOMPARE(host.searches.last(), QStringLiteral("next:cam"));
        // Each key sends the text so far: "text:c", "text:ca" and "text:cam" take indexes 0 to 2,
        // and Return adds "next:cam" after them.
        QCOMPARE(host.searches.at(2), QStringLiteral("text:cam"));
        commands.display_search_toolbar();
        QVERIFY(!host.searchLine);
        // Closing sends an empty search text, which takes the highlighting off the page.
        QCOMPARE(host.searches.last(), QStringLiteral("text:"));

        // Building the tool toolbar takes the search bar away and clears every page.
        commands.display_search_toolbar();
        host.current = 0;
        commands.adjustLocation();
        QVERIFY(!host.searchLine);
        QCOMPARE(host.clears, 1);
    }

    void favouriteRegistrationAsksPinWhenConfigured_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("registered");
        QTest::addColumn<QStringList>("dialogs");
        // The last part is the echo mode that DialogAnswer records, so the row also demands that
        // the PIN is not shown while typed.
        const QString ask = QString::fromUtf8("Message de securité.|Entrez le code pour confirmer "
                                              "l'ajout d'un favoris.|") +
                            QString::number(QLineEdit::Password);
        const QString wrong =
            "Erreur|Code PIN incorrect. Veuillez contacter votre administrateur.|";
        QTest::newRow("no pin") << ""
                                << "" << 1 << QStringList{};
        QTest::newRow("right pin") << "4711"
                                   << "4711" << 1 << QStringList{ask};
        // A wrong PIN brings a second dialog with the error; a cancelled one ends quietly after
        // the first.
        QTest::newRow("wrong pin") << "4711"
                                   << "4712" << 0 << QStringList{ask, wrong};
        // QString() is null and makes DialogAnswer reject the dialog. An empty literal here would
        // enter an empty PIN instead.
        QTest::newRow("cancelled") << "4711" << QString() << 0 << QStringList{ask};
    }

    void favouriteRegistrationAsksPinWhenConfigured()
    {
        QFETCH(QString, pin);
        QFETCH(QString, typed);
        QFETCH(int, registered);
        QFETCH(QStringList, dialogs);
        write_pin(pin);
        // Both ways of adding a favourite have to pass the same PIN check, so each row runs
        // through the two of them with a fresh host.
        for (bool manual : {false, true}) {
            FakeHost host;
            host.add_device_tab("https://dev/main.php");
            host.current = 1;
            WindowCommands commands(&host);
            DialogAnswer answer(typed);
            if (manual) {
                commands.register_manual_favoris();
                // Compared without waiting: the manual way does not ask the page for anything.
                QCOMPARE(host.manualPopups, registered);
            } else {
                commands.adjustLocation();
                commands.favorite_action()->trigger();
                // The action first asks the page for its credentials, and that answer comes
                // through the event loop. When 0 is expected this passes at once, hence the
                // further wait.
                QTRY_COMPARE_WITH_TIMEOUT(int(host.registrations.size()), registered, 2000);
                QTest::qWait(20); // a late registration would show up here
                QCOMPARE(int(host.registrations.size()), registered);
            }
            QCOMPARE(answer.seen, dialogs);
        }
    }

    // Login and password from the page win even when an automatic key exists. A login without a
    // password is not enough and falls back to the key, and without a key there are no
    // credentials.
    void registrationWayFollowsPageValue_data()
    {
        QTest::addColumn<QVariant>("page");
        QTest::addColumn<QString>("autoKey");
        QTest::addColumn<int>("way");
        using Way = FavoriteRegistration::Way;
        QTest::newRow("page credentials")
            << QVariant("{\"user_login\":\"op\",\"user_pass64\":\"cGFzcw==\"}") << "AK"
            << int(Way::PageCredentials);
        QTest::newRow("auto key") << QVariant("{\"user_login\":\"op\"}") << "AK"
                                  << int(Way::SessionAutoKey);
        // An invalid variant is what the page gives when the script's variable does not exist.
        QTest::newRow("undefined global") << QVariant() << "" << int(Way::NoCredentials);
        // Valid JSON, but an array has no named fields and must be treated like a missing value.
        QTest::newRow("not an object") << QVariant("[1,2]") << "" << int(Way::NoCredentials);
    }

    void registrationWayFollowsPageValue()
    {
        QFETCH(QVariant, page);
        QFETCH(QString, autoKey);
        QFETCH(int, way);
        DeviceViewValues view;
        view.session_auto_key = autoKey;
        // Set in every row, to show that a login known from the view alone does not count as
        // credentials.
        view.user_login = QStringLiteral("viewer");
        QCOMPARE(int(WindowCommands::favorite_registration(view, page).way), way);
    }

    void toolTabsOpenAtMostOnceEach()
    {
        FakeHost host;
        WindowCommands commands(&host);
        for (int i = 0; i < 2; ++i) {
            commands.display_zavevari_new_version();
            commands.display_zt_transcode();
        }
        using T = WindowCommandsHost::ToolTab;
        // Two rounds of two requests leave just one opening of each kind, in the order of the
        // first requests.
        QCOMPARE(host.opened, (QList<T>{T::Player, T::Transcode}));
        QVERIFY(host.madeCurrent.isEmpty()); // the second request does not switch to it

        // Installed before the downloads calls so that any box they raised would be recorded, and
        // answered instead of blocking the test.
        DialogAnswer answer;
        commands.display_download_details();
        commands.display_download_details(); // exists, empty list: current tab unchanged
        QCOMPARE(host.opened.count(T::Downloads), 1);
        QVERIFY(host.madeCurrent.isEmpty());
        QVERIFY(answer.seen.isEmpty());
    }

    void rowsForExistingDownloadsTabAreLoggedByName()
    {
        FakeHost host;
        WindowCommands commands(&host);
        commands.display_download_details();
        // Their addresses serve as distinct tokens that are not null. Nothing may look behind
        // them, which is why the names come from the host's table.
        int a = 0, b = 0; // stand for two rows; the commands only hand them on
        const auto *rowA = reinterpret_cast<Presentation_Interface *>(&a);
        const auto *rowB = reinterpret_cast<Presentation_Interface *>(&b);
        host.rowNames = {{rowA, QStringLiteral("cam1.mp4")}, {rowB, QStringLiteral("cam2.mp4")}};
        // Recording starts after the tab was opened, so the lines searched come from the call that
        // hands over the rows.
        RecordedLog logged;
        commands.display_download_details(
            QList<Presentation_Interface *>{const_cast<Presentation_Interface *>(rowA),
                                            const_cast<Presentation_Interface *>(rowB)});
        logged.stop();
        const QString prefix = QStringLiteral(
            "[INFO] Main Window :: display_download_details :: item->get_filename() + ");
        QStringList named;
        for (const QString &line : std::as_const(logged.lines())) {
            for (const QString &name : {QStringLiteral("cam1.mp4"), QStringLiteral("cam2.mp4")}) {
                if (line.contains(prefix + name))
                    named << name;
            }
        }
        // Names are collected in the order of the log lines, so this checks one entry for each row
        // as well as their order.
        QCOMPARE(named, (QStringList{"cam1.mp4", "cam2.mp4"}));
        // Both rows travel in a single call to the host.
        QCOMPARE(host.appended, 1);
        // Unlike a request with an empty list, one that brings rows switches to the downloads tab.
        QCOMPARE(host.madeCurrent,
                 QList<WindowCommandsHost::ToolTab>{WindowCommandsHost::ToolTab::Downloads});
    }

    void resumesRunningDownloadsAtFirstShowOnly()
    {
        FakeHost host;
        DownloadFileRecord a, b, c;
        a.set_file_size("100");
        a.set_archive_path("/tmp/dl");
        // Not a number, so it counts as 0: 100 + 0 + 23 gives the total of 123.
        b.set_file_size("abc");
        c.set_file_size("23");
        host.running = {a, b, c};
        WindowCommands commands(&host);
        DialogAnswer answer;
        // Called directly with a null event, so the handler must not look into it.
        commands.showEvent(nullptr);
        QCOMPARE(answer.seen,
                 QStringList{QString::fromUtf8("|Téléchargements détectés|Reprise automatique des "
                                               "téléchargements")});
        QCOMPARE(host.resumedTotal, qint64(123));
        // Only the first record names a folder, and that one is used for the whole resumption.
        QCOMPARE(host.resumedFolder, QStringLiteral("/tmp/dl"));
        QCOMPARE(host.opened,
                 QList<WindowCommandsHost::ToolTab>{WindowCommandsHost::ToolTab::Downloads});

        // A second window of the process does not look at the log.
        WindowCommands second(&host);
        second.showEvent(nullptr);
        // The count is still 1: the second window neither announced nor resumed anything.
        QCOMPARE(answer.seen.size(), 1);

        // A row handed over while the downloads tab exists is announced.
        commands.display_download_details(
            reinterpret_cast<DownloadMultiItems_Presentation *>(&host));
        QCOMPARE(answer.seen.last(),
                 QString::fromUtf8("|Téléchargement ajouté|Nouveau téléchargement ajouté à la "
                                   "liste"));
        QCOMPARE(host.appended, 1);
    }

    void stripAndConfigurationGoWithTheWindowCommands()
    {
        FakeHost host;
        host.add_device_tab("https://dev/main.php");
        host.current = 1;
        // Both pointers live outside the inner block so that they can be read after the commands
        // have been destroyed.
        QPointer<CameraStripHandle> strip;
        QPointer<CameraStripHandle> configuration;
        {
            WindowCommands commands(&host);
            commands.on_action_bandeau_display_triggered();
            commands.on_action_bandeau_config_triggered();
            strip = commands.camera_strip();
            QVERIFY(strip);
            QCOMPARE(host.configs, 1);
            configuration = host.lastConfiguration;
            QVERIFY(configuration);
        }
        // The fakes have no parent, so nothing but the commands could have deleted them.
        QVERIFY(!strip);
        QVERIFY(!configuration);
    }

    void rightClickOnStripActionOpensItsConfiguration()
    {
        FakeHost host;
        host.add_device_tab("https://dev/main.php");
        host.current = 1;
        host.main.resize(2400, 300); // every action on the bar, none in its overflow menu
        host.main.show();
        WindowCommands commands(&host);
        QToolBar *bar = qobject_cast<QToolBar *>(commands.create_main_toolbar());
        // The bar has to be in the shown window for its buttons to be laid out and reached by real
        // mouse clicks.
        host.main.addToolBar(bar);
        commands.adjustLocation();
        QVERIFY(QTest::qWaitForWindowExposed(&host.main));

        QSignalSpy presses(commands.toolbar(), &MainToolbar::signalMousePressEvent);
        QWidget *favourite = bar->widgetForAction(commands.favorite_action());
        QTest::mouseClick(favourite, Qt::RightButton);
        QCOMPARE(presses.size(), 1);
        // The toolbar reports the press on any button, but only the strip's own button may open
        // the configuration.
        QCOMPARE(host.configs, 0);
        QWidget *strip = bar->widgetForAction(commands.strip_action());
        QTest::mouseClick(strip, Qt::RightButton);
        QCOMPARE(host.configs, 1);
        // The right click must not trigger the action itself, which would open the strip too.
        QCOMPARE(host.strips, 0);

        // Left click opens the strip; again while its window is shown: closed and restarted.
        commands.strip_action()->trigger();
        QCOMPARE(host.strips, 1);
        QPointer<CameraStripHandle> first = commands.camera_strip();
        commands.strip_action()->trigger();
        QCOMPARE(host.strips, 2);
        // The new strip must exist and differ from the first. If the first was deleted its pointer
        // is null, and the comparison still holds.
        QVERIFY(commands.camera_strip() && commands.camera_strip() != first.data());
        // Sent from the second strip, to show that the connection to the host was made again for
        // the replacement.
        emit commands.camera_strip()->bandeau_display_camera("https://cam/x", "K");
        QCOMPARE(host.cameras.size(), 1);
    }

    void workspaceSavePostsWithTheCoreComputerId()
    {
        TestHttpServer server;
        server.route("/config/bin/ztworkspace-json.php", TestReply::json("{\"ztreturncode\":0}"));
        QVERIFY(server.listen());
        FakeHost host;
        // The device address is the test server's own, so the save request arrives there.
        host.add_device_tab(server.url("/main.php").toString());
        WindowCommands commands(&host);
        QStringList boxes;
        UserWorkspace_utility::set_box_observer([&boxes](QMessageBox *box) {
            boxes << box->informativeText();
            // Accepted through the event loop, after the observer has returned and the box is
            // waiting.
            QTimer::singleShot(0, box, [box] { box->accept(); });
        });

        commands.save_userworkspace(); // the connection page is current: nothing is saved
        host.current = 1;
        commands.save_userworkspace();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        // The observer refers to the local list, so it must be gone before that list is.
        UserWorkspace_utility::set_box_observer({});
        // Two saves were asked for but one request arrived, which confirms that the first sent
        // nothing.
        QCOMPARE(server.requestCount(), 1);
        const QList<QByteArray> fields = server.lastRequest().body.split('&');
        // SESS is the session that add_device_tab() gives its view. The positions matter here: the
        // computer id is expected in the third field.
        QCOMPARE(fields.value(0), QByteArray("key=SESS"));
        QCOMPARE(fields.value(2), "app_uuid=" + computer_id().toLatin1());
        QCOMPARE(boxes.first(), QString::fromUtf8("Espace de travail enregistré."));
    }

    void softShortcutStartsProgramWithUrlAsOneArgument()
    {
        const QString out = QDir::current().absoluteFilePath("args.txt");
        const QString script = QDir::current().absoluteFilePath("record-args.sh");
        // Writes the number of arguments and then the first of them, each on its own line. The
        // test can so tell one whole argument from several pieces.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + out.toUtf8() + "\n");
        // Without the execute permission the script could not be started as a program.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Holds a space, a semicolon and a command substitution. A shell would split or run these,
        // while a direct start passes them on unchanged.
        const QString url = "https://dev/a b;touch pwned&x=$(id)";
        write_file(
            "external/shortcuts.conf",
            QJsonDocument(
                QJsonObject{
                    {"shortcuts_list",
                     QJsonArray{QJsonObject{{"name", "Outil"},
                                            {"url", url},
                                            {"type", "logiciel"},
                                            {"software", script}},
                                QJsonObject{{"name", "Absent"},
                                            {"url", url},
                                            {"type", "soft"},
                                            {"software", "/nonexistent/prog"}},
                                QJsonObject{{"name", "IE"}, {"url", url}, {"type", "iexplorer"}}}}})
                .toJson());
        FakeHost host;
        WindowCommands commands(&host);
        DialogAnswer answer;
        // Looked up by name without a toolbar having been built, so the call has to read the
        // configuration on its own account.
        commands.open_external_shortcut_text("Outil");
        // Gives an empty string until the file can be opened, so it can be polled while the
        // program is still starting.
        const auto written = [&out] {
            QFile file(out);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The program runs on its own after the call returns, so its output has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(written().endsWith('\n'), 5000);
        QCOMPARE(written(), "1\n" + url + "\n");
        // A shell would have made this file in the current folder.
        QVERIFY(!QFile::exists("pwned"));
        QVERIFY(answer.seen.isEmpty());

        commands.open_external_shortcut_text("Absent");
        QCOMPARE(answer.seen.size(), 1);
        // A program that cannot be started is reported once, and the message names its path.
        QVERIFY(answer.seen.first().contains("/nonexistent/prog"));

        commands.open_external_shortcut_text("IE"); // not on this system: nothing happens
        QCOMPARE(answer.seen.size(), 1);
        // None of the three shortcuts may fall back to opening its address in a tab.
        QVERIFY(host.newTabs.isEmpty());
    }
};

int main(int argc, char **argv)
{
    return kestrova_test::run_widget_suite<MainToolbarTest>(argc, argv);
}

#include "tst_maintoolbar.moc"
