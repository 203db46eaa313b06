import QtQuick

// A labelled action button: icon, divider, text.
Rectangle {
    id: root
    property string text: "Texte par défaut"
    property string iconSource: ""
    property bool showDivider: true
    signal clicked()

    implicitWidth: 220
    implicitHeight: 48
    color: "#121212"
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
            visible: root.iconSource !== ""
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: root.iconSource !== ""
                        ? "qrc:/qml/Zavevari/resources/icons/" + root.iconSource + ".svg" : ""
            }
        }
        SeparatorOrvane {
            visible: root.showDivider
            vertical: true
            width: 1
            height: 30
            borderColor: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "buttonText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - x)
            text: root.text
            color: "white"
            font.pixelSize: 14
            elide: Text.ElideRight
            maximumLineCount: 1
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
        onReleased: root.color = containsMouse ? root.hoverFill : "transparent"
        onClicked: root.clicked()
    }
}
