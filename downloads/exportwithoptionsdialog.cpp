/*
 * Lets the user choose a destination folder and tick packages to go with an export, and returns
 * both through exportChoice. The package list comes from a loader run on a pool thread: onStart
 * launches it, onLoaderFinished builds the check boxes and optionsBecameReady frees the chooser's
 * button. m_ready and m_loading keep a second load from starting. Confirming goes from the
 * embedded chooser through onFolderAccepted to accept, which collects the ticked rows. The loader
 * has to be set before the event loop reaches onStart, or the list stays empty.
 */
#include "downloads/exportwithoptionsdialog.h"

#include "core/dialog_answers.h"

#include "core/debug_log.h"
#include "core/http_singleton.h"
#include "platform/removable_drives.h"
#include "shell/homesidebardelegate.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const char *const kLastDirKey = "export/lastDir";
const char *const kGeometryKey = "export/geometry";
constexpr int kMinimumAreaHeight = 140;
constexpr double kAreaHeightShare = 0.45;

// Display order of the system groups.
const QStringList &group_order()
{
    // These names have to equal those osGroupFor and runningOsGroup return. Groups are looked up
    // by exact text, so a changed spelling here would lose its section.
    static const QStringList order = {QStringLiteral("Windows"), QStringLiteral("MacOS"),
                                      QStringLiteral("Linux"),   QStringLiteral("Android"),
                                      QStringLiteral("iOS"),     QStringLiteral("Autre")};
    return order;
}

bool is_download_row(const QObject *object)
{
    // The property is set in buildOptionRows only. A widget without it yields an invalid variant,
    // hence false, which tells package rows from the dialog's other check box.
    return object->property("isDownload").toBool();
}

} // namespace

ExportWithOptionsDialog::ExportWithOptionsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Exporter — Choisir un dossier et des options"));
    setModal(true);
    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(12, 12, 12, 12);
    main->setSpacing(10);

    m_folderChooser = new QFileDialog(this, QString(), QString(), QString());
    // A native dialog has no widgets to embed, to search for the button or to give a sidebar
    // delegate, so Qt's own one is required. The Qt::Widget flag below then makes it a plain child
    // instead of a window.
    m_folderChooser->setOption(QFileDialog::DontUseNativeDialog, true);
    m_folderChooser->setWindowFlags(Qt::Widget);
    m_folderChooser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_folderChooser->setFileMode(QFileDialog::Directory);
    m_folderChooser->setOption(QFileDialog::ShowDirsOnly, true);
    m_folderChooser->setAcceptMode(QFileDialog::AcceptOpen);
    m_folderChooser->setLabelText(QFileDialog::Accept, tr("Choisir ce dossier"));
    m_folderChooser->setLabelText(QFileDialog::Reject, tr("Annuler"));
    if (auto *box = m_folderChooser->findChild<QDialogButtonBox *>()) {
        // The standard button is Open or Save depending on the Qt dialog's setup. It may also not
        // be found, which is why each use of m_chooseButton tests for null.
        m_chooseButton = box->button(QDialogButtonBox::Open);
        if (!m_chooseButton)
            m_chooseButton = box->button(QDialogButtonBox::Save);
    }
    if (m_chooseButton) {
        m_chooseButton->setEnabled(false);
        // Disabling alone does not last, because the file dialog enables its button again as the
        // selection changes. The filter undoes that until the list is in.
        m_chooseButton->installEventFilter(this);
    }

    QSettings settings;
    QString start = settings.value(QLatin1String(kLastDirKey)).toString();
    if (start.isEmpty())
        start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A remembered folder that is gone, such as one on an unplugged drive, leads straight to the
    // home folder; the download folder is tried only when nothing was remembered.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    m_folderChooser->setDirectory(start);

    setup_sidebar();

    auto *optionsRow = new QHBoxLayout();
    m_optionsButton = new QToolButton(this);
    m_optionsButton->setText(tr("Options…"));
    m_optionsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_optionsButton->setCheckable(true);
    m_optionsButton->setChecked(false);
    m_optionsButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    optionsRow->addWidget(m_optionsButton);
    optionsRow->addStretch();

    m_optionsGroup = new QGroupBox(tr("Logiciel d'exploitation"), this);
    auto *groupLayout = new QVBoxLayout(m_optionsGroup);
    groupLayout->setContentsMargins(10, 10, 10, 10);
    groupLayout->setSpacing(8);
    m_optionsArea = new QScrollArea(m_optionsGroup);
    m_optionsArea->setWidgetResizable(true);
    m_optionsContent = new QWidget(m_optionsArea);
    m_optionsLayout = new QVBoxLayout(m_optionsContent);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsLayout->setSpacing(6);
    m_loadingLabel = new QLabel(tr("Chargement des options…"), m_optionsContent);
    m_loadingLabel->hide();
    m_optionsLayout->addWidget(m_loadingLabel);
    // This stretch has to remain the last layout item: buildOptionRows inserts its widgets just
    // before it.
    m_optionsLayout->addStretch();
    m_optionsArea->setWidget(m_optionsContent);
    groupLayout->addWidget(m_optionsArea);
    m_optionsGroup->hide();

    m_integrateBox = new QCheckBox(tr("Intégration du logiciel d’exploitation"), this);
    m_integrateBox->setChecked(false);
    m_integrateBox->setEnabled(false);

    main->addWidget(m_folderChooser, 1);
    main->addWidget(m_integrateBox);
    main->addLayout(optionsRow);
    main->addWidget(m_optionsGroup, 0);
    setMinimumSize(800, 520);
    m_optionsButton->setEnabled(false);

    connect(m_integrateBox, &QCheckBox::toggled, this,
            &ExportWithOptionsDialog::onIntegrateOsToggled);
    // Delayed to the event loop so that the caller can still set the loader after construction.
    QTimer::singleShot(0, this, &ExportWithOptionsDialog::onStart);
    connect(m_optionsButton, &QToolButton::toggled, this,
            &ExportWithOptionsDialog::onOptionsExpanded);
    connect(m_folderChooser, &QFileDialog::accepted, this,
            &ExportWithOptionsDialog::onFolderAccepted);
    connect(m_folderChooser, &QFileDialog::rejected, this, &ExportWithOptionsDialog::reject);
    connect(this, &QDialog::finished, this, [this] {
        // An accept that still waits for the loader reads this and gives up once the dialog is
        // closed.
        m_finished = true;
        QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    });
    // The flag of the signal is ignored on purpose here: with an empty list a folder can still be
    // chosen and exported to.
    connect(this, &ExportWithOptionsDialog::optionsBecameReady, this, [this] {
        if (m_chooseButton)
            m_chooseButton->setEnabled(true);
    });
    restoreGeometry(settings.value(QLatin1String(kGeometryKey)).toByteArray());
}

ExportWithOptionsDialog::~ExportWithOptionsDialog()
{
    // The button is a child and is deleted only later, by the base class, when this object can no
    // longer filter its events. The rows are children as well, so clearing the lists below only
    // drops pointers.
    if (m_chooseButton)
        m_chooseButton->removeEventFilter(this);
    m_loader = nullptr;
    m_rows.clear();
    m_downloads.clear();
    m_options.clear();
}

void ExportWithOptionsDialog::setup_sidebar()
{
    // The ready drives, then the home folder, in place of the chooser's own entries.
    const QList<QUrl> urls = populateSidebar(platform::removable_drive_roots(false));
    m_folderChooser->setSidebarUrls(urls);
    // The view is looked up with the URLs the chooser now holds, so they have to be set first.
    if (QAbstractItemView *view =
            findSidebarView(m_folderChooser, m_folderChooser->sidebarUrls())) {
        view->setIconSize(QSize(18, 18));
        if (auto *list = qobject_cast<QListView *>(view))
            list->setUniformItemSizes(true);
        // setItemDelegate does not take ownership; the view as parent is what deletes the
        // delegate.
        view->setItemDelegate(new HomeSidebarDelegate(view));
    } else {
        debug_log("[WARN] EXPORT DIALOG :: sidebar view not found for delegate");
    }
}

void ExportWithOptionsDialog::setOptionsLoader(OptionsLoader loader)
{
    // The function will run on a pool thread and must not touch widgets. Each load takes its own
    // copy, so setting another loader does not affect a load already under way.
    m_loader = std::move(loader);
}

ExportWithOptionsDialog::ExportChoice ExportWithOptionsDialog::exportChoice() const
{
    // Complete only after accept: the folder is stored by onFolderAccepted, the two lists by
    // collectSelection.
    return ExportChoice{m_folder, m_options, m_downloads};
}

bool ExportWithOptionsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The call below raises another EnabledChange, but by then the button is disabled and the
    // condition fails, so the filter does not loop.
    if (watched == m_chooseButton && event->type() == QEvent::EnabledChange && !m_ready &&
        m_chooseButton->isEnabled())
        m_chooseButton->setEnabled(false);
    return QDialog::eventFilter(watched, event);
}

void ExportWithOptionsDialog::startLoadingOptions()
{
    // The function does not check for a running load itself; callers test m_ready and m_loading
    // first.
    m_ready = false;
    m_loading = true;
    m_loadingLabel->show();
    if (m_chooseButton)
        m_chooseButton->setEnabled(false);
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<QList<SelectedDownload>>(this);
        // Connected before setFuture, so that even a loader that ends at once is reported.
        // onLoaderFinished drops the watcher, and each load makes a new one.
        connect(m_watcher, &QFutureWatcherBase::finished, this,
                &ExportWithOptionsDialog::onLoaderFinished);
    }
    // The loader gets a copy: it may outlive the dialog on its pool thread.
    const OptionsLoader loader = m_loader;
    m_watcher->setFuture(QtConcurrent::run([loader]() -> QList<SelectedDownload> {
        return loader ? loader() : QList<SelectedDownload>();
    }));
}

void ExportWithOptionsDialog::onLoaderFinished()
{
    QList<SelectedDownload> list;
    // A loader that ended without a result, for instance by an exception, counts as an empty list;
    // result() must not be called then.
    if (m_watcher && m_watcher->future().resultCount() > 0)
        list = m_watcher->result();
    m_loading = false;
    m_loadingLabel->hide();
    // The order matters. setOptionsAvailable ticks the integration box, and its handler preselects
    // a row only if the rows exist and m_ready is set. The signal comes after that, because a
    // waiting accept goes on from it and reads the ticks.
    buildOptionRows(list);
    m_ready = true;
    setOptionsAvailable(!list.isEmpty());
    emit optionsBecameReady(!list.isEmpty());
    // Needed when the box was ticked already: setChecked then emits no toggled signal and the new
    // rows would stay unticked.
    if (m_integrateBox->isChecked())
        preselectOsOption();
    if (m_watcher) {
        // This slot runs inside the watcher's own signal, so the watcher may only be deleted
        // later.
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    fitOptionsArea();
    // Fitted a second time from the event loop, when the layout has taken in the new rows and
    // their size hints are final.
    QTimer::singleShot(0, this, &ExportWithOptionsDialog::fitOptionsArea);
}

void ExportWithOptionsDialog::buildOptionRows(const QList<SelectedDownload> &list)
{
    // deleteLater leaves the old rows as children until the event loop turns; m_rows is what tells
    // the current ones apart.
    for (QAbstractButton *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    for (QWidget *decoration : std::as_const(m_rowDecorations))
        decoration->deleteLater();
    m_rowDecorations.clear();

    const auto insert = [this](QWidget *widget) {
        // With the loading label and the stretch alone the count is 2, so the first widget goes to
        // index 1, between them.
        m_optionsLayout->insertWidget(m_optionsLayout->count() - 1, widget);
    };
    if (list.isEmpty()) {
        auto *label = new QLabel(tr("Aucune URL de téléchargement disponible."), m_optionsContent);
        insert(label);
        m_rowDecorations << label;
        return;
    }
    const auto add_row = [this, &insert](const SelectedDownload &option, const QString &group) {
        auto *row = new QCheckBox(displayNameFor(option.name), m_optionsContent);
        // The label shows a shortened name, so the full data travels in properties, which
        // preselectOsOption and collectSelection read back.
        row->setProperty("url", option.url);
        row->setProperty("name", option.name);
        row->setProperty("arch", option.arch);
        row->setProperty("sha256", option.sha256);
        row->setProperty("os", group);
        row->setProperty("isDownload", true);
        row->setProperty("lts", ltsNumber(option.name));
        insert(row);
        m_rows << row;
    };

    QHash<QString, QList<SelectedDownload>> groups;
    for (const SelectedDownload &option : list)
        groups[osGroupFor(option)] << option;
    bool anyKnown = false;
    for (const QString &group : group_order())
        anyKnown = anyKnown || groups.contains(group);
    // When no group has a known name, the rows appear in the loader's order, without headings or
    // lines.
    if (!anyKnown) {
        for (const SelectedDownload &option : list)
            add_row(option, osGroupFor(option));
    } else {
        bool first = true;
        for (const QString &group : group_order()) {
            if (!groups.contains(group))
                continue;
            if (!first) {
                auto *line = new QFrame(m_optionsContent);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                insert(line);
                m_rowDecorations << line;
            }
            first = false;
            auto *heading = new QLabel(group, m_optionsContent);
            QFont font = heading->font();
            font.setWeight(QFont::Bold);
            heading->setFont(font);
            insert(heading);
            m_rowDecorations << heading;
            QList<SelectedDownload> options = groups.value(group);
            // Architecture first, then name, both without regard to case: an "arm64" package
            // called "Zeta" comes before an "x64" one called "Beta". Equal entries keep the
            // loader's order.
            std::stable_sort(options.begin(), options.end(),
                             [](const SelectedDownload &a, const SelectedDownload &b) {
                                 const int byArch = a.arch.compare(b.arch, Qt::CaseInsensitive);
                                 if (byArch != 0)
                                     return byArch < 0;
                                 return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                             });
            for (const SelectedDownload &option : std::as_const(options))
                add_row(option, group);
        }
    }
    fitOptionsArea();
    QTimer::singleShot(0, this, &ExportWithOptionsDialog::fitOptionsArea);
}

QString ExportWithOptionsDialog::osGroupFor(const SelectedDownload &option)
{
    // A system given by the loader is taken as it stands; the guess from name, architecture and
    // URL is only for entries without one.
    if (!option.os.trimmed().isEmpty())
        return option.os;
    const QString text =
        (option.name + QLatin1Char(' ') + option.arch + QLatin1Char(' ') + option.url.toString())
            .toLower();
    // The words are searched as plain substrings in lower-case text, so they have to be lower
    // case. "win" alone would not do for Windows, as it also occurs in "darwin".
    static const QList<QPair<QString, QStringList>> keywords = {
        {QStringLiteral("Windows"),
         {QStringLiteral("windows"), QStringLiteral(".exe"), QStringLiteral(".msi")}},
        {QStringLiteral("MacOS"),
         {QStringLiteral("mac"), QStringLiteral("macos"), QStringLiteral("darwin"),
          QStringLiteral("osx"), QStringLiteral(".dmg"), QStringLiteral(".pkg")}},
        {QStringLiteral("Linux"),
         {QStringLiteral("linux"), QStringLiteral(".appimage"), QStringLiteral(".deb"),
          QStringLiteral(".rpm"), QStringLiteral(".tar.gz"), QStringLiteral(".tar.xz"),
          QStringLiteral("glibc"), QStringLiteral("musl")}},
        {QStringLiteral("Android"), {QStringLiteral("android"), QStringLiteral(".apk")}},
        {QStringLiteral("iOS"),
         {QStringLiteral("ios"), QStringLiteral("iphone"), QStringLiteral(".ipa")}},
    };
    // The first group in table order with a matching word wins: "setup_windows.pkg" is Windows
    // although ".pkg" belongs to MacOS.
    for (const auto &group : keywords)
        for (const QString &word : group.second)
            if (text.contains(word))
                return group.first;
    return QStringLiteral("Autre");
}

int ExportWithOptionsDialog::ltsNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d{2})LTS"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    // "app_24lts" gives 24. Without a match the result is -1, which preselectOsOption does not
    // take as a target.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString ExportWithOptionsDialog::runningOsGroup()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("MacOS");
#else
    return QStringLiteral("Linux");
#endif
}

void ExportWithOptionsDialog::setOptionsAvailable(bool on)
{
    m_optionsAvailable = on;
    m_integrateBox->setEnabled(on);
    // If this changes the box, its toggled signal runs onIntegrateOsToggled at once, which
    // preselects a row or unticks them.
    m_integrateBox->setChecked(on);
    // The panel is closed before its button is disabled; afterwards the user could not close it
    // any more.
    if (!on && m_optionsButton->isChecked())
        m_optionsButton->setChecked(false);
    m_optionsButton->setEnabled(on);
}

void ExportWithOptionsDialog::onOptionsExpanded(bool expanded)
{
    if (expanded && !m_ready && !m_loading)
        startLoadingOptions();
    m_optionsGroup->setVisible(expanded);
    m_optionsButton->setIcon(
        style()->standardIcon(expanded ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    if (expanded) {
        fitOptionsArea();
        QTimer::singleShot(0, this, &ExportWithOptionsDialog::fitOptionsArea);
    }
}

void ExportWithOptionsDialog::onStart()
{
    if (!m_ready && !m_loading)
        startLoadingOptions();
    // At a dialog height of 520 the share is 234 pixels, so content of 400 gets 234 and scrolls,
    // while content of 100 gets just 100.
    if (m_ready)
        preselectOsOption();
}

void ExportWithOptionsDialog::onIntegrateOsToggled(bool on)
{
    if (on) {
        if (!m_ready && !m_loading)
            startLoadingOptions();
        // While the list is still loading nothing is ticked here; onLoaderFinished does it when
        // the rows exist.
        if (m_ready)
            preselectOsOption();
        return;
    }
    // This unticks but does not lock the rows: one ticked by hand afterwards is still collected by
    // accept.
    for (QAbstractButton *row : std::as_const(m_rows))
        if (is_download_row(row))
            row->setChecked(false);
}

void ExportWithOptionsDialog::preselectOsOption()
{
    const QString target = runningOsGroup();
    // The number comes from the running program's own version text, so the package of the same LTS
    // line is preferred.
    const int targetLts = ltsNumber(Http_singleton::instance()->get_app_version());
    QCheckBox *groupMatch = nullptr;
    QCheckBox *firstRow = nullptr;
    const QList<QCheckBox *> boxes = findChildren<QCheckBox *>();
    for (QCheckBox *box : boxes) {
        // Rows of an earlier list may still be children while they wait for deletion, hence the
        // second test.
        if (!is_download_row(box) || !m_rows.contains(box))
            continue;
        const bool inGroup =
            box->property("os").toString().compare(target, Qt::CaseInsensitive) == 0;
        // Three steps of preference: a row with the same system and LTS number ends the search at
        // once, otherwise the first row of the system is taken, otherwise the first row at all.
        // Rows are only ticked here, so ticks made by hand stay.
        if (targetLts > 0 && inGroup && box->property("lts").toInt() == targetLts) {
            box->setChecked(true);
            debug_log(QStringLiteral("[INFO] EXPORT DIALOG :: preselect OS option :: check perfect "
                                     "match :: ") +
                      box->property("name").toString());
            return;
        }
        if (!firstRow)
            firstRow = box;
        if (!groupMatch && inGroup)
            groupMatch = box;
    }
    if (groupMatch) {
        groupMatch->setChecked(true);
        debug_log(QStringLiteral("[INFO] EXPORT DIALOG :: preselect OS option :: check only match "
                                 ":: ") +
                  groupMatch->property("name").toString());
    } else if (firstRow) {
        firstRow->setChecked(true);
    }
}

QString ExportWithOptionsDialog::displayNameFor(const QString &name)
{
    // Example: "my-app_2.4.1_24LTS_linux_x64.deb" loses its suffix and splits into my, app, 2.4.1,
    // 24LTS, linux and x64. The parts before the version become "MY APP", the system and
    // architecture are dropped, and the label reads "MY APP 2.4.1 24LTS".
    const QFileInfo info(name);
    QString base = info.completeBaseName();
    if (base.isEmpty())
        base = info.fileName();
    if (base.isEmpty())
        return name;
    QString dashed = base;
    dashed.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = dashed.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // The whole part has to match: "2.4.1" does, and so does "2.4.1.DEV" followed by twelve
    // digits, but "v2.4.1" does not.
    static const QRegularExpression versionPattern(
        QStringLiteral("^(?:\\d+\\.\\d+\\.\\d+(?:\\.DEV\\d{12})?)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ltsPattern(QStringLiteral("^\\d{2}LTS$"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QStringList skipped = {
        QStringLiteral("MACOS"),  QStringLiteral("WINDOWS"),  QStringLiteral("WINSETUP"),
        QStringLiteral("UNIX"),   QStringLiteral("LINUX"),    QStringLiteral("X64"),
        QStringLiteral("X86_64"), QStringLiteral("AMD64"),    QStringLiteral("64BITS"),
        QStringLiteral("SETUP"),  QStringLiteral("INSTALLER")};
    int versionIndex = -1;
    for (int i = 0; i < int(parts.size()); ++i) {
        if (versionPattern.match(parts.at(i)).hasMatch()) {
            versionIndex = i;
            break;
        }
    }
    // Without a version there is no point to split at, so the base name is shown with its dashes
    // and underscores.
    if (versionIndex < 0)
        return base;
    const QString product = parts.mid(0, versionIndex).join(QLatin1Char(' ')).trimmed().toUpper();
    QString lts;
    bool standalone = false;
    bool launcher = false;
    for (int i = versionIndex + 1; i < int(parts.size()); ++i) {
        const QString part = parts.at(i).toUpper();
        if (skipped.contains(part))
            continue;
        if (lts.isEmpty() && ltsPattern.match(part).hasMatch())
            lts = part;
        else if (part == QLatin1String("STANDALONE"))
            standalone = true;
        else if (part == QLatin1String("LAUNCHER"))
            launcher = true;
    }
    QString result;
    if (!product.isEmpty())
        result = product + QLatin1Char(' ');
    result += parts.at(versionIndex);
    if (!lts.isEmpty())
        result += QLatin1Char(' ') + lts;
    if (standalone)
        result += QStringLiteral(" STANDALONE");
    if (launcher)
        result += QStringLiteral(" LAUNCHER");
    return result.isEmpty() ? base : result;
}

void ExportWithOptionsDialog::warn(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, tr("Téléchargement"), text, QMessageBox::Ok, this);
    dialog_answers::ask(box, box, nullptr);
}

void ExportWithOptionsDialog::accept()
{
    if (m_integrateBox->isChecked()) {
        if (!m_ready) {
            // No loop waits here: the view that owns the dialog may go meanwhile. The
            // confirmation goes on when the loader answers, unless the dialog was closed.
            if (!m_acceptWaiting) {
                // Set while a confirmation waits, so that a second one does not connect again and
                // accept twice.
                m_acceptWaiting = true;
                connect(
                    this, &ExportWithOptionsDialog::optionsBecameReady, this,
                    [this](bool ok) {
                        m_acceptWaiting = false;
                        if (m_finished)
                            return;
                        if (!ok || !m_ready) {
                            warn(tr("Impossible de récupérer la liste des logiciels."));
                            return;
                        }
                        // Starts over with m_ready now set, so this pass goes on to the ticked
                        // rows. The connection ends after one signal, and a later load does not
                        // confirm by itself.
                        accept();
                    },
                    Qt::SingleShotConnection);
            }
            if (!m_loading)
                startLoadingOptions();
            return;
        }
        bool anyTicked = false;
        for (QAbstractButton *row : std::as_const(m_rows))
            anyTicked = anyTicked || (is_download_row(row) && row->isChecked());
        // A ticked integration box promises at least one package, so the preferred one is chosen
        // for a user who ticked none.
        if (!anyTicked)
            preselectOsOption();
        collectSelection();
        if (m_downloads.isEmpty() && m_options.isEmpty()) {
            warn(tr("Aucun logiciel n’a pu être sélectionné."));
            return;
        }
    } else {
        collectSelection();
    }
    QDialog::accept();
}

void ExportWithOptionsDialog::collectSelection()
{
    // accept can run again after a warning, so the lists are rebuilt from nothing instead of
    // growing.
    m_options.clear();
    m_downloads.clear();
    for (QAbstractButton *row : std::as_const(m_rows)) {
        if (!row->isChecked())
            continue;
        const QUrl url = row->property("url").toUrl();
        // An entry without a usable URL cannot be downloaded and is passed on by its label only.
        if (url.isValid()) {
            m_downloads << SelectedDownload{
                url, row->property("name").toString(), row->property("arch").toString(),
                row->property("sha256").toString(), row->property("os").toString()};
        } else {
            m_options << row->text();
        }
    }
}

void ExportWithOptionsDialog::onFolderAccepted()
{
    // The embedded chooser hides itself when it accepts; the dialog may stay open.
    m_folderChooser->setVisible(true);
    // value(0) gives an empty string for an empty selection, where at(0) would be out of range.
    const QString path = m_folderChooser->selectedFiles().value(0);
    if (path.trimmed().isEmpty())
        return;
    m_folder = QDir::cleanPath(path);
    // Stored before accept, so the folder is remembered even when the confirmation then waits or
    // ends in a warning.
    QSettings().setValue(QLatin1String(kLastDirKey), m_folder);
    accept();
}

void ExportWithOptionsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The height limit of the options area depends on the dialog's height, so each resize computes
    // it again.
    fitOptionsArea();
}

void ExportWithOptionsDialog::fitOptionsArea()
{
    if (!m_optionsGroup || !m_optionsArea || !m_optionsGroup->isVisible())
        return;
    m_optionsContent->adjustSize();
    const int cap = std::max(kMinimumAreaHeight, int(height() * kAreaHeightShare));
    const int wanted = std::min(m_optionsContent->sizeHint().height(), cap);
    // Acting only on a change keeps the repeated calls, from resizes and timers, from laying the
    // dialog out again for nothing.
    if (wanted != m_optionsArea->height()) {
        m_optionsArea->setFixedHeight(wanted);
        m_optionsArea->updateGeometry();
        m_optionsGroup->updateGeometry();
        if (layout())
            layout()->activate();
    }
}
