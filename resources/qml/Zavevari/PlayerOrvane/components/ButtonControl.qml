import QtQuick
import QtQuick.Controls.Basic

// A square push button with an icon of the module, or a short label without one.
Button {
    id: control
    property string iconSource: ""
    property int iconSize: 20
    property bool isHighlighted: false
    property string labelText: ""
    property string tooltipText: ""

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        border.width: 1
        border.color: "grey"
        color: control.isHighlighted ? "grey"
                                     : (control.hovered ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15)
                                                        : "transparent")
        opacity: control.pressed ? 0.7 : 1.0
    }

    contentItem: Item {
        Image {
            objectName: "buttonIcon"
            anchors.centerIn: parent
            visible: control.iconSource !== ""
            width: control.iconSize
            height: control.iconSize
            sourceSize: Qt.size(control.iconSize, control.iconSize)
            source: control.iconSource !== ""
                    ? "qrc:/qml/Zavevari/resources/icons/" + control.iconSource + ".svg" : ""
            opacity: control.enabled ? 1.0 : 0.5
        }
        Text {
            objectName: "buttonLabel"
            anchors.centerIn: parent
            visible: control.iconSource === ""
            text: control.labelText
            font.pixelSize: 11
            font.bold: true
            color: control.enabled ? "white" : "grey"
        }
    }

    ToolTip.visible: hovered && tooltipText !== ""
    ToolTip.delay: 500
    ToolTip.timeout: 2000
    ToolTip.text: tooltipText
}
