import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import Qt.labs.platform
import "components"

// Left column of the player: home, alarm and marker tabs over a shared camera selector; it
// folds to a strip of tab buttons.
Rectangle {
    id: sidePanel
    objectName: "sidePanel"
    color: "#1E1E1E"
    clip: true

    property bool panelOpen: true
    property var _videoWidget: null
    property alias camerasModel: camerasModel
    property alias currentTab: tabBar.currentIndex
    property alias cameraSelector: cameraSelector
    signal panelStateChanged(bool isOpen)

    readonly property string iconFolder: "qrc:/qml/Zavevari/resources/icons/"

    Behavior on width {
        NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
    }

    ListModel { id: camerasModel }

    // Holds the current tab only; the visible buttons are drawn below.
    TabBar {
        id: tabBar
        visible: false
        TabButton {}
        TabButton {}
        TabButton {}
    }

    function selectTab(index) {
        tabBar.currentIndex = index
        if (!panelOpen) {
            panelOpen = true
            panelStateChanged(true)
        }
    }
    function fold() {
        tabBar.currentIndex = 0
        panelOpen = false
        panelStateChanged(false)
    }

    onPanelOpenChanged: {
        if (!panelOpen)
            return
        // Every tab button redraws its state.
        var index = tabBar.currentIndex
        tabBar.currentIndex = -1
        Qt.callLater(function () { tabBar.currentIndex = index })
    }

    Component.onCompleted: {
        if (typeof videoWidget !== "undefined" && videoWidget) {
            _videoWidget = videoWidget
            alarmsPanel.videoWidget = videoWidget
            markersPanel.videoWidget = videoWidget
        } else {
            console.error("[SidePanel] videoWidget global INEXISTANT dans ce contexte !")
        }
    }

    SeparatorOrvane {
        vertical: true
        anchors.right: parent.right
        y: 15
        width: 1
        height: parent.height * 0.8
        borderColor: "#A0A0A0"
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        clip: true

        // Open: the navigation row.
        Item {
            id: navigation
            visible: sidePanel.panelOpen
            width: parent.width
            height: 60

            Row {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                ButtonTab {
                    objectName: "homeTabButton"
                    iconSource: sidePanel.iconFolder + "home.svg"
                    checked: tabBar.currentIndex === 0
                    borderColor: checked ? "white" : "transparent"
                    onClicked: sidePanel.selectTab(0)
                }
                ButtonTab {
                    objectName: "alarmTabButton"
                    iconSource: sidePanel.iconFolder + "alarm.svg"
                    checked: tabBar.currentIndex === 1
                    borderColor: checked ? "white" : "transparent"
                    onClicked: sidePanel.selectTab(1)
                }
                ButtonTab {
                    objectName: "markerTabButton"
                    iconSource: sidePanel.iconFolder + "mark.svg"
                    checked: tabBar.currentIndex === 2
                    borderColor: checked ? "white" : "transparent"
                    onClicked: sidePanel.selectTab(2)
                }
            }

            Button {
                id: foldButton
                objectName: "foldButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                hoverEnabled: true
                onClicked: sidePanel.fold()
                background: Rectangle {
                    radius: 10
                    color: foldButton.pressed ? "#CCCCCC"
                                              : (foldButton.hovered ? "#3E3E3E" : "transparent")
                }
                contentItem: Item {
                    Image {
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        sourceSize: Qt.size(30, 30)
                        source: sidePanel.iconFolder + "minimize.svg"
                    }
                }
            }
        }

        // Folded: the three tab buttons in a column.
        Column {
            id: foldedColumn
            objectName: "foldedColumn"
            visible: !sidePanel.panelOpen
            opacity: visible ? 1.0 : 0.0
            anchors.centerIn: parent
            spacing: 40
            Behavior on opacity { NumberAnimation { duration: 200 } }
            ButtonTab {
                objectName: "homeTabButtonFolded"
                iconSource: sidePanel.iconFolder + "home.svg"
                onClicked: sidePanel.selectTab(0)
            }
            ButtonTab {
                objectName: "alarmTabButtonFolded"
                iconSource: sidePanel.iconFolder + "alarm.svg"
                onClicked: sidePanel.selectTab(1)
            }
            ButtonTab {
                objectName: "markerTabButtonFolded"
                iconSource: sidePanel.iconFolder + "mark.svg"
                onClicked: sidePanel.selectTab(2)
            }
        }

        Item {
            id: tabContainer
            objectName: "tabContainer"
            visible: sidePanel.panelOpen
            opacity: visible ? 1.0 : 0.0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            anchors.top: navigation.bottom
            anchors.topMargin: 30
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 10
            anchors.rightMargin: 10

            // Rounded at the top corners only.
            Rectangle {
                anchors.fill: parent
                color: "#1A1A1A"
                radius: 10
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(parent.height / 2, 10)
                color: "#1A1A1A"
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 10

                ButtonCamera {
                    id: cameraSelector
                    objectName: "cameraSelector"
                    Layout.fillWidth: true
                    Layout.leftMargin: 19
                    Layout.rightMargin: 19
                    Layout.topMargin: 19
                    color: "transparent"
                    radius: 8
                    model: camerasModel
                    onCameraChanged: function (index) {
                        if (index < 0 || camerasModel.count === 0 || !sidePanel._videoWidget)
                            return
                        var camera = camerasModel.get(index).camera
                        console.log("[SidePanel] camera selected " + camera)
                        sidePanel._videoWidget.set_selected_camera(camera)
                    }
                }

                StackLayout {
                    id: stack
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    currentIndex: Math.max(0, tabBar.currentIndex)

                    HomePanel {
                        id: homePanel
                        objectName: "homePanel"
                        camerasModel: camerasModel
                        cameraSelector: cameraSelector
                    }
                    AlarmsPanel {
                        id: alarmsPanel
                        objectName: "alarmsPanel"
                    }
                    MarkersPanel {
                        id: markersPanel
                        objectName: "markersPanel"
                    }
                }
            }
        }
    }
}
