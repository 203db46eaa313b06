import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

// The camera selector: a button-shaped combo box over a list model with the role "camera".
Rectangle {
    id: root
    property alias model: combo.model
    property alias currentIndex: combo.currentIndex
    property alias count: combo.count
    property alias displayText: combo.displayText
    property string placeholderText: "Aucune caméra"
    property alias combo: combo
    signal cameraChanged(int index)

    implicitWidth: 220
    implicitHeight: 48
    color: "transparent"
    border.width: 1
    border.color: "grey"
    radius: 10

    readonly property color hoverFill: Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15)
    readonly property color pressFill: Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.25)

    Row {
        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        spacing: 15

        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: "qrc:/qml/Zavevari/resources/icons/camera.svg"
            }
        }
        SeparatorOrvane {
            vertical: true
            width: 1
            height: 30
            borderColor: "grey"
            anchors.verticalCenter: parent.verticalCenter
        }
        ComboBox {
            id: combo
            objectName: "cameraCombo"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - x)
            height: root.height - 2
            textRole: "camera"
            enabled: count > 0
            onCurrentIndexChanged: root.cameraChanged(currentIndex)

            background: Item {}
            indicator: Item {}
            contentItem: Text {
                objectName: "cameraText"
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.pixelSize: 14
                text: combo.count > 0 ? combo.displayText : root.placeholderText
                color: combo.count > 0 ? (area.containsMouse ? "white" : "#dddddd") : "grey"
            }

            delegate: ItemDelegate {
                width: root.width - 2
                height: 48
                highlighted: combo.highlightedIndex === index
                background: Rectangle { color: "#1A1A1A" }
                contentItem: Row {
                    spacing: 15
                    leftPadding: 15
                    Item {
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        Image {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            sourceSize: Qt.size(18, 18)
                            source: "qrc:/qml/Zavevari/resources/icons/camera.svg"
                        }
                    }
                    SeparatorOrvane {
                        vertical: true
                        width: 1
                        height: 30
                        borderColor: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: model.camera
                        font.pixelSize: 14
                        color: highlighted ? "#ffffff" : "#dddddd"
                    }
                }
            }

            popup: Popup {
                parent: root
                y: root.height
                x: 0
                width: root.width
                padding: 1
                // A press on the button itself is its own toggle.
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                implicitHeight: Math.min(contentItem.implicitHeight + 2,
                                         Math.min(Screen.height / 2, 8 * 48) + 2)
                contentItem: ListView {
                    clip: true
                    implicitHeight: contentHeight
                    model: combo.popup.visible ? combo.delegateModel : null
                    currentIndex: combo.highlightedIndex
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollBar.AsNeeded
                        width: 6
                        contentItem: Rectangle {
                            implicitWidth: 6
                            radius: 3
                            color: "white"
                            opacity: (parent.hovered || parent.pressed) ? 1.0 : 0.3
                            Behavior on opacity { NumberAnimation { duration: 200 } }
                        }
                        background: Rectangle { color: "#333333" }
                    }
                }
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        color: "black"
                        radius: 5
                        border.width: 1
                        border.color: "white"
                    }
                    // Covers the top edge, so the list seems to hang from the button.
                    Rectangle {
                        anchors.top: parent.top
                        anchors.left: parent.left
                        anchors.right: parent.right
                        height: 5
                        color: "black"
                    }
                }
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: root.color = root.hoverFill
        onExited: root.color = "transparent"
        onPressed: root.color = root.pressFill
        onReleased: {
            root.color = containsMouse ? root.hoverFill : "transparent"
            if (!combo.enabled)
                return
            if (combo.popup.visible)
                combo.popup.close()
            else
                combo.popup.open()
        }
    }
}
