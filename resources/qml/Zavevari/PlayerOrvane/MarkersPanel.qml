import QtQuick
import "components"

// The day's marker rows; the side panel hands it the controller. A row seeks to its marker.
Rectangle {
    id: markersPanel
    property var videoWidget: null
    readonly property alias count: markerModel.count

    color: "#1A1A1A"
    radius: 10

    function dateText(stamp) {
        var s = String(stamp)
        return s.length === 14 ? s.substring(0, 4) + "-" + s.substring(4, 6) + "-" + s.substring(6, 8)
                               : "Invalid"
    }
    function timeText(stamp) {
        var s = String(stamp)
        return s.length === 14 ? s.substring(8, 10) + ":" + s.substring(10, 12) + ":" + s.substring(12, 14)
                               : "Invalid"
    }
    function filled(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }
    function loadMarkers() {
        if (!videoWidget || typeof videoWidget.day_tags_list_string !== "function") {
            console.warn("[MarkersPanel] videoWidget non valide")
            return
        }
        markerModel.clear()
        var list = videoWidget.day_tags_list_string()
        if (!list)
            return
        for (var i = 0; i < list.length; ++i) {
            var t = list[i]
            if (!filled(t.tag_datetime))
                continue
            markerModel.append({ timestamp: String(t.tag_datetime),
                                 label: filled(t.tag_name) ? String(t.tag_name) : "Marqueur",
                                 description: filled(t.tag_description) ? String(t.tag_description)
                                                                        : "Marqueur standard",
                                 videoPath: filled(t.videoPath) ? String(t.videoPath) : "" })
        }
        console.log("[MarkersPanel] " + markerModel.count + " marqueurs")
    }

    // The side panel hands the controller over after start; that is the load "at start".
    onVideoWidgetChanged: loadMarkers()
    Connections {
        target: markersPanel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { markersPanel.loadMarkers() }
    }

    ListModel { id: markerModel }

    Item {
        anchors.fill: parent
        anchors.margins: 10
        Rectangle { id: line; width: parent.width; height: 1; color: "#444444" }
        ListView {
            id: list
            objectName: "markerList"
            anchors.top: line.bottom
            anchors.topMargin: 15
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            spacing: 0
            model: markerModel
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                objectName: "markerRow"
                width: list.width - 8
                height: 120
                property string timestamp: model.timestamp
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: markersPanel.videoWidget.set_ztstream_reader_read_timestamp(model.timestamp)
                }
                Column {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Rectangle {
                        width: 175
                        height: 32
                        color: "#4848484D"
                        border.width: 1
                        border.color: "#D9D9D9"
                        radius: 10
                        Row {
                            anchors.centerIn: parent
                            spacing: 24
                            Text { objectName: "markerDate"; text: markersPanel.dateText(model.timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                            Text { objectName: "markerTime"; text: markersPanel.timeText(model.timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                        }
                    }
                    Row {
                        height: 40
                        spacing: 10
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 23
                            height: 15
                            sourceSize: Qt.size(23, 15)
                            source: "qrc:/qml/Zavevari/resources/icons/mark.svg"
                        }
                        Text {
                            objectName: "markerText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: list.width - 8 - 10 - 23 - 10 - 10
                            text: model.label + " - " + model.description
                            color: "white"
                            font.pixelSize: 12
                            font.family: "Inter"
                            elide: Text.ElideRight
                        }
                    }
                }
                SeparatorOrvane {
                    anchors.bottom: parent.bottom
                    opacity: 0.5
                    visible: index < markerModel.count - 1
                }
            }
        }
        ListScrollBar {
            objectName: "markerScrollBar"
            list: list
            anchors.right: parent.right
            anchors.top: list.top
            anchors.bottom: list.bottom
        }
    }
}
