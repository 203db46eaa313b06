import QtQuick
import "components"

// The day's alarm cards; the side panel hands it the controller. A card seeks to its alarm,
// its arrow opens the full picture.
Rectangle {
    id: alarmsPanel
    property var videoWidget: null
    readonly property alias count: alarmModel.count

    color: "#1a1a1a"
    radius: 10

    // "YYYY-MM-DD" and "HH:MM:SS" cut from a 14-digit text, or "Invalid".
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
    // A local file as a URL; an absolute Linux path must not gain a fourth slash.
    function fileUrl(path) {
        var p = String(path)
        var parts = p.split("/")
        for (var i = 0; i < parts.length; ++i)
            parts[i] = encodeURIComponent(parts[i])
        return (p.charAt(0) === "/" ? "file://" : "file:///") + parts.join("/")
    }
    function filled(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }
    function loadAlarms() {
        if (!videoWidget || typeof videoWidget.day_alarm_list_string !== "function") {
            console.warn("[AlarmsPanel] videoWidget non valide")
            return
        }
        alarmModel.clear()
        var list = videoWidget.day_alarm_list_string()
        if (!list)
            return
        for (var i = 0; i < list.length; ++i) {
            var a = list[i]
            if (!filled(a.datetime) || !filled(a.thumbnail))
                continue
            alarmModel.append({ timestamp: String(a.datetime), type: String(a.type || ""),
                                severity: String(a.severity || ""),
                                imagePath: String(a.image || ""),
                                thumbnailPath: String(a.thumbnail), cameraId: String(a.cameraId || "") })
        }
        console.log("[AlarmsPanel] " + alarmModel.count + " alarmes")
    }

    Connections {
        target: alarmsPanel.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { alarmsPanel.loadAlarms() }
    }
    Connections {
        target: AppState
        function onCurrentAlarmsChanged() { alarmsPanel.loadAlarms() }
    }

    ListModel { id: alarmModel }

    Item {
        anchors.fill: parent
        anchors.margins: 10
        Rectangle { id: line; width: parent.width; height: 1; color: "#444444" }
        ListView {
            id: list
            objectName: "alarmList"
            anchors.top: line.bottom
            anchors.topMargin: 15
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            spacing: 12
            model: alarmModel
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                objectName: "alarmCard"
                width: list.width - 8
                height: width * 9 / 16
                radius: 12
                clip: true
                color: "#000000"
                property string timestamp: model.timestamp
                Image {
                    objectName: "alarmPicture"
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: true
                    sourceSize.width: parent.width
                    sourceSize.height: parent.height
                    source: alarmsPanel.fileUrl(model.thumbnailPath)
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: alarmsPanel.videoWidget.set_ztstream_reader_read_timestamp(model.timestamp)
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 32
                    color: Qt.rgba(0x33 / 255, 0x33 / 255, 0x33 / 255, 0.8)
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text { objectName: "alarmDate"; text: alarmsPanel.dateText(model.timestamp); color: "white"; font.pixelSize: 14 }
                        Text { objectName: "alarmTime"; text: alarmsPanel.timeText(model.timestamp); color: "white"; font.pixelSize: 14 }
                    }
                    Rectangle {
                        objectName: "alarmArrow"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.4)
                        Text { anchors.centerIn: parent; text: "↓"; color: "white"; font.pixelSize: 16 }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: alarmsPanel.videoWidget.open_alarm_popup(model.imagePath)
                        }
                    }
                }
            }
        }
        ListScrollBar {
            objectName: "alarmScrollBar"
            list: list
            anchors.right: parent.right
            anchors.top: list.top
            anchors.bottom: list.bottom
        }
    }
}
