import QtQuick

// The thin scroll bar of the side lists: a track along the right edge, shown only when the
// list is taller than its view; the thumb drags, the wheel over the track steps 60 pixels.
Rectangle {
    id: track
    property var list: null
    readonly property bool needed: list !== null && list.contentHeight > list.height

    width: 6
    radius: 3
    color: "#2a2a2a"
    opacity: needed ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    function scrollTo(contentY) {
        if (!list)
            return
        var most = Math.max(0, list.contentHeight - list.height)
        list.contentY = Math.max(0, Math.min(most, contentY))
    }

    Rectangle {
        id: thumb
        objectName: "scrollThumb"
        width: parent.width
        radius: 3
        height: track.list ? Math.max(40, track.height * track.list.visibleArea.heightRatio) : 40
        y: track.list ? Math.max(0, Math.min(track.height - height,
                                             track.list.visibleArea.yPosition * track.height)) : 0
        color: thumbArea.containsMouse || thumbArea.pressed ? "#aaaaaa" : "#777777"
        opacity: thumbArea.containsMouse || thumbArea.pressed ? 0.9 : 0.5
        Behavior on y { enabled: !thumbArea.pressed; NumberAnimation { duration: 80 } }
    }
    MouseArea {
        id: thumbArea
        anchors.fill: parent
        hoverEnabled: true
        property real grab: 0
        onPressed: function (mouse) { grab = mouse.y - thumb.y }
        onPositionChanged: function (mouse) {
            if (!pressed || !track.list)
                return
            track.scrollTo((mouse.y - grab) / track.height * track.list.contentHeight)
        }
        onWheel: function (wheel) {
            if (!track.list)
                return
            track.scrollTo(track.list.contentY - (wheel.angleDelta.y / 120) * 60)
        }
    }
}
