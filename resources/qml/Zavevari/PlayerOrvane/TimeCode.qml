import QtQuick

// The playback position as "HH:mm:ss", following the controller's time signal.
Rectangle {
    id: timeCode
    objectName: "timeCode"
    property var controller: (typeof videoWidget !== "undefined") ? videoWidget : null
    property real position: 0
    readonly property string text: format(position)

    width: 120
    height: 40
    color: "transparent"

    // A count past the day's end reads as the same day's time.
    function format(ms) {
        var t = Number(ms)
        if (!(t >= 0))
            t = 0
        t = t % 86400000
        var seconds = Math.floor(t / 1000)
        var h = Math.min(23, Math.floor(seconds / 3600))
        var m = Math.floor((seconds % 3600) / 60)
        var s = seconds % 60
        function pad(n) { return (n < 10 ? "0" : "") + n }
        return pad(h) + ":" + pad(m) + ":" + pad(s)
    }

    Connections {
        target: timeCode.controller
        ignoreUnknownSignals: true
        function onTimeChanged() {
            timeCode.position = Number(timeCode.controller.get_current_read_time_is_ms())
        }
    }

    Text {
        objectName: "timeCodeText"
        anchors.centerIn: parent
        text: timeCode.text
        color: "white"
        font.pixelSize: 16
        font.bold: true
    }
}
