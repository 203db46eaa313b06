import QtQuick
import QtQuick.Controls.Basic

// A tab button of the side panel; `checked` marks the current tab.
AbstractButton {
    id: control
    property url iconSource
    property color borderColor: "white"
    property color backgroundColor: "transparent"
    property bool noBackground: false

    implicitWidth: 48
    implicitHeight: 48
    padding: 15
    hoverEnabled: true

    background: Rectangle {
        visible: !control.noBackground
        radius: 10
        border.width: 1
        border.color: control.borderColor
        color: (control.checked || control.hovered) ? "#3E3E3E" : control.backgroundColor
    }

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 18
            height: 18
            sourceSize: Qt.size(18, 18)
            source: control.iconSource
        }
    }
}
