/*
 * Builds the recorded-video page and takes it down again. The constructor makes one QML engine,
 * the video tile, the back end and its helper objects, publishes them by name, and only then loads
 * the two views whose QML looks those names up. Pictures run from the reader through a frame gate
 * to the tile, while the side panel's open and closed states come back as a signal that resizes
 * the splitter. The destructor cuts the picture path first, then deletes the views, and the
 * objects they refer to after them.
 */
#include "player/zt_player_qmlpresentation.h"

#include "core/debug_log.h"
#include "media/canvas.h"
#include "media/canvas_framegate.h"
#include "player/appinfo.h"
#include "player/previewpopup.h"
#include "player/zavevariinferfacecontroller.h"
#include "player/ztfolderdialogcontroller.h"
#include "recordings/playback/ztstreamreadandcontrol.h"

#include <QDebug>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a function of its own and cannot be expanded inside a namespace, so it
// sits in a plain function at global scope.
static void init_player_qrc()
{
    Q_INIT_RESOURCE(player);
}

void init_player_resources()
{
    init_player_qrc();
}

ZT_Player_qmlpresentation::ZT_Player_qmlpresentation(QWidget *parent) : QWidget(parent)
{
    // Has to come before the views load, since both their sources and the import path are qrc
    // addresses.
    init_player_resources();
    setStyleSheet(QStringLiteral("background-color:black"));

    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/qml/Zavevari/"));
    // One log line per fault, through the handler below only.
    m_engine->setOutputWarningsToStandardError(false);
    connect(m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &error : warnings)
            qWarning().noquote() << "[QML][warning]" << error.toString();
    });

    m_canvas = new Canvas(this);
    m_canvas->setStream_start(false);
    m_canvas->set_zoom(true);
    m_canvas->set_player_mode();
    m_canvas->set_fullscreen_enable(false);
    m_canvas->set_aspect_ratio(true);

    m_controller = new ZAVevariInferfaceController(this);
    m_preview_popup = new PreviewPopup();
    m_app_info = new AppInfo(this);
    m_folder_dialog_controller = new ZTFolderDialogController();

    m_controller->set_canvas(m_canvas);
    // Both lambdas hold the gate by shared pointer and capture nothing of the page, so the gate
    // lives as long as either connection does.
    if (ZTStreamReadAndControl *reader = m_controller->reader()) {
        auto gate = std::make_shared<CanvasFrameGate>(m_canvas);
        m_frame_gate = gate;
        // A direct connection runs the lambda on the thread that emits, within the signal call.
        // The connection handles are kept because the reader is the context object, so a
        // disconnect naming this page as receiver would not find them.
        m_frame_connection = connect(
            reader, &ZTStreamReadAndControl::set_display_frame, reader,
            [gate](uint8_t *frame, int linesize, int width, int height, QString timestamp,
                   QString overlay, bool unwrapped, int frameId, double fps, bool keyframe,
                   AVBufferRef *held) {
                gate->hand_picture(frame, linesize, width, height, timestamp, overlay, unwrapped,
                                   frameId, fps, keyframe, held);
            },
            Qt::DirectConnection);
        m_release_connection = connect(
            reader, &ZTStreamReadAndControl::release_display_buf, reader,
            [gate](AVBufferRef *buf) { gate->hand_buffer(buf); }, Qt::DirectConnection);
    }

    // The same back end goes by two names, videoController and videoWidget; a change of object has
    // to reach both.
    QQmlContext *root = m_engine->rootContext();
    root->setContextProperty(QStringLiteral("videoController"), m_controller);
    root->setContextProperty(QStringLiteral("videoWidget"), m_controller);
    root->setContextProperty(QStringLiteral("previewPopup"), m_preview_popup);
    root->setContextProperty(QStringLiteral("ZTFolderDialogController"),
                             m_folder_dialog_controller);
    root->setContextProperty(QStringLiteral("AppInfo"), m_app_info);

    m_timeline_view =
        createQuickView(QUrl(QStringLiteral("qrc:/qml/Zavevari/PlayerOrvane/TimelineView.qml")),
                        {{QStringLiteral("videoController"), m_controller}});
    m_timeline_view->setMinimumHeight(kTimelineHeight);
    m_timeline_view->setMaximumHeight(kTimelineHeight);

    m_side_view =
        createQuickView(QUrl(QStringLiteral("qrc:/qml/Zavevari/PlayerOrvane/SidePanel.qml")),
                        {{QStringLiteral("videoController"), m_controller},
                         {QStringLiteral("previewPopup"), m_preview_popup}});
    m_side_view->rootContext()->setContextProperty(QStringLiteral("mainWindow"), this);
    // The signal is declared in QML and has no C++ member pointer, hence the string form. The root
    // object is null when the panel failed to load, and then the splitter keeps its opening
    // widths.
    if (QQuickItem *panel = m_side_view->rootObject())
        connect(panel, SIGNAL(panelStateChanged(bool)), this, SLOT(onPanelStateChanged(bool)));

    auto *area = new QWidget(this);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    // The tile takes all the spare height; the timeline has equal minimum and maximum heights and
    // never stretches.
    areaLayout->addWidget(m_canvas, 1);
    areaLayout->addWidget(m_timeline_view, 0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->insertWidget(0, m_side_view);
    m_splitter->insertWidget(1, area);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // With the handle disabled the user cannot drag the border, so the widths change only through
    // onPanelStateChanged.
    m_splitter->handle(1)->setEnabled(false);
    // 350 for the panel plus 900 for the video area makes 1250, the same total as kUnshownWidth.
    m_splitter->setSizes({kSideOpenWidth, 900});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_splitter);
}

QQuickWidget *
ZT_Player_qmlpresentation::createQuickView(const QUrl &source,
                                           const QList<QPair<QString, QObject *>> &properties)
{
    auto *view = new QQuickWidget(m_engine, this);
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setClearColor(Qt::transparent);
    view->setAttribute(Qt::WA_OpaquePaintEvent, false);
    view->setAttribute(Qt::WA_TranslucentBackground, false);
    // The engine is shared, so rootContext() is the engine's own root context and a name set for
    // one view is visible to the other as well. Names are set before setSource because the
    // bindings look them up while loading.
    for (const auto &property : properties)
        view->rootContext()->setContextProperty(property.first, property.second);
    view->setSource(source);
    // A qrc source loads within setSource, so the status is already final here. A failed view is
    // logged and still returned, never null, but its rootObject() is null.
    if (view->status() == QQuickWidget::Error) {
        const QList<QQmlError> errors = view->errors();
        for (const QQmlError &error : errors)
            qWarning().noquote() << "[QML] Error loading" << source.toString() << ":"
                                 << error.toString();
    }
    return view;
}

void ZT_Player_qmlpresentation::onPanelStateChanged(bool isOpen)
{
    if (!m_side_view || !m_splitter)
        return;
    // For a page 1400 wide, an open panel asks for 350 and 1050, a closed one for 100 and 1300.
    const int total = width() > 0 ? width() : kUnshownWidth;
    const int side = isOpen ? kSideOpenWidth : kSideClosedWidth;
    m_splitter->setSizes({side, total - side});
}

ZT_Player_qmlpresentation::~ZT_Player_qmlpresentation()
{
    debug_log("[INFO] Zavevari Presentation :: destroy");
    // The panel could still emit while it is being destroyed, and the slot would then work on a
    // page half taken down.
    if (m_side_view && m_side_view->rootObject())
        disconnect(m_side_view->rootObject(), nullptr, this, nullptr);
    // No picture may reach the tile once it starts to go; what is queued is released unshown.
    disconnect(m_frame_connection);
    disconnect(m_release_connection);
    // Disconnecting does not wait for a lambda already running on another thread, so the gate
    // itself must let go of the tile before the tile is deleted.
    if (m_frame_gate)
        m_frame_gate->detach();

    // The QML objects go before anything they reference.
    for (QQuickWidget **view : {&m_timeline_view, &m_side_view}) {
        // Walks the addresses of the members so that each one is reset to null too. The empty
        // source destroys the QML tree while its view still exists.
        if (*view) {
            (*view)->setSource(QUrl());
            delete *view;
            *view = nullptr;
        }
    }
    // The back end outlives the tile by a few lines and must not keep a pointer to it.
    if (m_controller)
        m_controller->set_canvas(nullptr);
    delete m_canvas;
    m_canvas = nullptr;
    // This object and the preview popup were created without a parent, so nothing else here
    // deletes them. The others are children of the page; deleting a child early takes it off the
    // parent's list, so it is not deleted twice.
    delete m_folder_dialog_controller;
    m_folder_dialog_controller = nullptr;
    delete m_preview_popup;
    m_preview_popup = nullptr;
    delete m_app_info;
    m_app_info = nullptr;
    delete m_controller;
    m_controller = nullptr;
    // Last, because the views ran on this engine and its root context refers to the objects
    // deleted above.
    delete m_engine;
    m_engine = nullptr;
}
