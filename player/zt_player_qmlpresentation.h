#pragma once

#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QUrl>
#include <QWidget>

#include <memory>

class AppInfo;
class Canvas;
class CanvasFrameGate;
class PreviewPopup;
class QObject;
class QQmlEngine;
class QQuickWidget;
class QSplitter;
class ZAVevariInferfaceController;
class ZTFolderDialogController;

// Registers the compiled-in "PlayerOrvane" module ("qrc:/qml/Zavevari/"); the page does it
// itself, other users of the module (tests) call it before loading it.
void init_player_resources();

// The recorded-video player page: the side panel view, the video tile above the timeline view,
// the player back end and the small objects the QML reaches by name. GUI thread only.
class ZT_Player_qmlpresentation : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTimelineHeight = 250;
    static constexpr int kSideOpenWidth = 350;
    static constexpr int kSideClosedWidth = 100;
    static constexpr int kUnshownWidth = 1250;

    explicit ZT_Player_qmlpresentation(QWidget *parent = nullptr);
    ~ZT_Player_qmlpresentation() override;

    QQmlEngine *engine() const { return m_engine; }
    QQuickWidget *timeline_view() const { return m_timeline_view; }
    QQuickWidget *side_view() const { return m_side_view; }
    QSplitter *splitter() const { return m_splitter; }
    Canvas *canvas() const { return m_canvas; }
    ZAVevariInferfaceController *controller() const { return m_controller; }
    PreviewPopup *preview_popup() const { return m_preview_popup; }
    AppInfo *app_info() const { return m_app_info; }

public slots:
    void onPanelStateChanged(bool isOpen);

private:
    QQuickWidget *createQuickView(const QUrl &source,
                                  const QList<QPair<QString, QObject *>> &properties);

    QQmlEngine *m_engine = nullptr;
    QQuickWidget *m_timeline_view = nullptr;
    QQuickWidget *m_side_view = nullptr;
    QSplitter *m_splitter = nullptr;
    Canvas *m_canvas = nullptr;
    ZAVevariInferfaceController *m_controller = nullptr;
    PreviewPopup *m_preview_popup = nullptr;
    AppInfo *m_app_info = nullptr;
    ZTFolderDialogController *m_folder_dialog_controller = nullptr;

    // The reader's pictures reach the tile queued through the gate, each with a buffer
    // reference of its own; a picture still queued when the tile goes is released unshown.
    std::shared_ptr<CanvasFrameGate> m_frame_gate;
    QMetaObject::Connection m_frame_connection;
    QMetaObject::Connection m_release_connection;
};
