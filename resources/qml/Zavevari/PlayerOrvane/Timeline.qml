import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.platform

// The selected camera's day on a 24-hour bar: recorded minutes, tag and alarm stems, the
// preview strip and the playback cursor. Times are milliseconds since midnight of the day.
Item {
    id: timeline
    objectName: "timeline"

    property var controller: (typeof videoWidget !== "undefined") ? videoWidget : null
    property var popup: (typeof previewPopup !== "undefined") ? previewPopup : null

    readonly property real dayMs: 86400000
    readonly property real minSpacingPx: 80
    readonly property real dragThreshold: 5
    readonly property int pictureWidth: 96
    readonly property int stripHeight: 96
    readonly property int stemHeight: 25

    property real zoomFactor: 1.0
    property real timelineOffsetX: 0
    property var videoSegments: []
    property var markers: []
    property var alarms: []
    property var previews: []
    property real currentPosition: 0
    property real cursorPosition: 0
    property bool cursorShown: false

    property bool dragging: false
    property real lastMouseX: 0
    property bool dragMoved: false
    property real pendingClickMs: 0
    property bool doubleClicked: false

    readonly property real barWidth: width
    readonly property real pixelsPerDay: barWidth * zoomFactor
    readonly property real rulerStepMs: rulerStep(barWidth, zoomFactor)
    readonly property int tickCount: Math.ceil(dayMs / rulerStepMs)
    readonly property bool hasPreviews: previews.length > 0
    readonly property real previewStepMs: pixelsPerDay > 0 ? pictureWidth / pixelsPerDay * dayMs
                                                           : 60000
    readonly property real leftEdgeMs: (-200 - timelineOffsetX) / (pixelsPerDay > 0 ? pixelsPerDay : 1) * dayMs
    readonly property real rightEdgeMs: (barWidth + 200 - timelineOffsetX)
                                        / (pixelsPerDay > 0 ? pixelsPerDay : 1) * dayMs
    readonly property real firstPreviewMs: hasPreviews ? Number(previews[0].ms) : 0
    readonly property real lastPreviewMs: hasPreviews ? Number(previews[previews.length - 1].ms) : 0
    readonly property var previewSlots: slotList(firstPreviewMs, lastPreviewMs, previewStepMs,
                                                 leftEdgeMs, rightEdgeMs, hasPreviews)

    // Places from the bottom: ruler, bar, strip, stems.
    readonly property real barY: height - 30
    readonly property real stripY: barY - 5 - stripHeight
    readonly property real stemY: (hasPreviews ? stripY : barY) - stemHeight

    // ---- arithmetic ----
    function rulerStep(w, zoom) {
        var ppd = w * zoom
        if (!(ppd > 0))
            return 3600000
        var wanted = minSpacingPx / ppd * dayMs
        var steps = [1, 2, 5, 10, 15, 30, 60, 120, 1440]
        for (var i = 0; i < steps.length; ++i)
            if (steps[i] * 60000 >= wanted)
                return steps[i] * 60000
        return dayMs
    }
    function xForTime(t) {
        return t / dayMs * barWidth * zoomFactor + timelineOffsetX
    }
    function timeAtX(x) {
        var ppd = barWidth * zoomFactor
        if (!(ppd > 0))
            return 0
        var rel = Math.max(0, Math.min(1, (x - timelineOffsetX) / ppd))
        return Math.floor(rel * dayMs)
    }
    function boundedOffset(offset) {
        var least = barWidth - barWidth * zoomFactor
        return Math.max(least, Math.min(0, offset))
    }
    function updateCursor() {
        cursorPosition = xForTime(currentPosition)
    }
    function resetZoom() {
        zoomFactor = 1.0
        timelineOffsetX = boundedOffset(barWidth / 2 - dayMs / 2 / dayMs * barWidth)
        updateCursor()
    }
    function wheelStep(delta, pointerX) {
        var zoomIn = delta > 0
        if ((zoomIn && zoomFactor >= 100) || (!zoomIn && zoomFactor <= 1))
            return false
        var f = 1 + Math.min(Math.abs(delta) / 500, 0.3)
        var next
        if (zoomIn) {
            var n = (zoomFactor - 1) / 99
            next = zoomFactor * (1 + (f - 1) * (1 - n) * (1 - n))
        } else {
            next = zoomFactor / f
        }
        next = Math.max(1, Math.min(100, next))
        if (Math.abs(next - zoomFactor) < 0.0001)
            return false
        var rel = barWidth * zoomFactor > 0
                ? Math.max(0, Math.min(1, (pointerX - timelineOffsetX) / (barWidth * zoomFactor))) : 0
        zoomFactor = next
        timelineOffsetX = boundedOffset(pointerX - rel * barWidth * zoomFactor)
        updateCursor()
        return true
    }
    function fitToPreviews() {
        if (previews.length < 1)
            return
        var s = Number(previews[0].ms)
        var e = Number(previews[previews.length - 1].ms)
        if (e <= s)
            return
        zoomFactor = Math.max(1, Math.min(100, dayMs / (1.1 * (e - s))))
        var middle = (s + e) / 2
        timelineOffsetX = boundedOffset(barWidth / 2 - middle / dayMs * barWidth * zoomFactor)
        updateCursor()
    }
    function slotList(first, last, dt, from, to, any) {
        var slots = []
        if (!any || !(dt > 0))
            return slots
        var start = first
        if (from - dt > first)
            start = first + Math.floor((from - dt - first) / dt) * dt
        // The last preview time closes the run: a single preview lists no slot.
        for (var slot = start; slot < last; slot += dt) {
            if (slot > to)
                break
            if (slot + dt >= from)
                slots.push(slot)
        }
        return slots
    }
    function nearestPreview(slot) {
        var best = -1
        var bestGap = 60000
        for (var i = 0; i < previews.length; ++i) {
            var gap = Math.abs(Number(previews[i].ms) - slot)
            if (gap < bestGap) {
                bestGap = gap
                best = i
            }
        }
        return best < 0 ? "" : String(previews[best].url)
    }
    // The time of day of a 14-digit "yyyyMMddHHmmss" text, or -1.
    function stemTimeMs(text) {
        var s = String(text === undefined || text === null ? "" : text)
        if (!/^[0-9]{14}$/.test(s))
            return -1
        var h = Number(s.substring(8, 10)), m = Number(s.substring(10, 12)),
            sec = Number(s.substring(12, 14))
        if (h > 23 || m > 59 || sec > 59)
            return -1
        return ((h * 60 + m) * 60 + sec) * 1000
    }
    function hhmm(t) {
        var minutes = Math.floor(t / 60000)
        var h = Math.floor(minutes / 60) % 24, m = minutes % 60
        return (h < 10 ? "0" : "") + h + ":" + (m < 10 ? "0" : "") + m
    }
    function hhmmss(t) {
        var s = Math.floor(t / 1000)
        var sec = s % 60
        return hhmm(t) + ":" + (sec < 10 ? "0" : "") + sec
    }

    // ---- loading ----
    function toList(list) {
        var result = []
        if (list)
            for (var i = 0; i < list.length; ++i)
                result.push(list[i])
        return result
    }
    function checkStems(list, key, kind) {
        for (var i = 0; i < list.length; ++i)
            if (stemTimeMs(list[i][key]) < 0)
                console.log("[Timeline] " + kind + " ignoré, heure invalide : " + list[i][key])
    }
    function loadData(fromSignal) {
        if (fromSignal)
            videoSegments = []
        resetZoom()
        if (!controller) {
            console.log("[Timeline] videoWidget absent du contexte")
            return
        }
        try {
            var starts = toList(controller.day_timestamp_list())
            var segments = []
            for (var i = 0; i < starts.length; ++i)
                segments.push({ start: Number(starts[i]), end: Number(starts[i]) + 60000 })
            videoSegments = segments
        } catch (e) {
            videoSegments = []
            console.log("[Timeline] Erreur de chargement des segments : " + e)
        }
        try {
            var tags = toList(controller.day_tags_list_string())
            checkStems(tags, "tag_datetime", "Marqueur")
            markers = tags
        } catch (e2) {
            console.log("[Timeline] Erreur de chargement des marqueurs : " + e2)
        }
        try {
            var found = toList(controller.day_alarm_list_string())
            checkStems(found, "datetime", "Alarme")
            alarms = found
        } catch (e3) {
            console.log("[Timeline] Erreur de chargement des alarmes : " + e3)
        }
        try {
            previews = toList(controller.day_preview_list_string())
        } catch (e4) {
            console.log("[Timeline] Erreur de chargement des aperçus : " + e4)
        }
        console.log("[Timeline] " + videoSegments.length + " segments, " + markers.length
                    + " marqueurs, " + alarms.length + " alarmes, " + previews.length + " aperçus")
        if (fromSignal) {
            currentPosition = 0
            cursorShown = false
            updateCursor()
        }
    }
    function seek(value) {
        if (controller)
            controller.set_ztstream_reader_read_timestamp(value)
    }

    onCurrentPositionChanged: {
        cursorShown = true
        updateCursor()
    }
    onZoomFactorChanged: updateCursor()
    onTimelineOffsetXChanged: updateCursor()
    onWidthChanged: {
        timelineOffsetX = boundedOffset(barWidth / 2 - currentPosition / dayMs * barWidth * zoomFactor)
        updateCursor()
    }
    Component.onCompleted: loadData(false)

    Connections {
        target: timeline.controller
        ignoreUnknownSignals: true
        function onDataChanged() { timeline.loadData(true) }
        function onTimeChanged() {
            var ms = Number(timeline.controller.get_current_read_time_is_ms())
            if (ms === timeline.currentPosition) {
                timeline.cursorShown = true
                timeline.updateCursor()
            }
            timeline.currentPosition = ms
        }
    }

    Timer {
        id: clickTimer
        interval: 200
        repeat: false
        onTriggered: {
            if (timeline.doubleClicked)
                return
            if (timeline.dragMoved) {
                console.log("[Timeline] Clic ignoré (drag détecté)")
                return
            }
            console.log("[Timeline] Clic à " + timeline.pendingClickMs + " ms")
            timeline.seek(timeline.pendingClickMs)
            timeline.cursorShown = true
            timeline.updateCursor()
        }
    }

    // ---- look ----
    Item {
        id: strip
        objectName: "previewStrip"
        x: 0
        y: timeline.stripY
        width: timeline.width
        height: timeline.stripHeight
        clip: true
        visible: timeline.hasPreviews
        Repeater {
            id: slotRepeater
            objectName: "previewSlots"
            model: timeline.previewSlots
            delegate: Item {
                objectName: "previewSlot"
                x: timeline.xForTime(modelData)
                width: timeline.pictureWidth
                height: timeline.stripHeight
                Image {
                    id: picture
                    objectName: "previewImage"
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    sourceSize.width: timeline.pictureWidth
                    source: timeline.nearestPreview(modelData)
                    opacity: status === Image.Ready ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                }
            }
        }
    }

    Rectangle {
        id: bar
        objectName: "timelineBar"
        x: 0
        y: timeline.barY
        width: timeline.width
        height: 10
        color: "#484848"
        border.width: 1
        border.color: "#D9D9D9"
        radius: 10
        Item {
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            Repeater {
                objectName: "segments"
                model: timeline.videoSegments
                delegate: Rectangle {
                    objectName: "segment"
                    x: timeline.xForTime(modelData.start) - 2
                    width: Math.max(1, timeline.xForTime(modelData.end) - timeline.xForTime(modelData.start))
                    height: parent.height
                    color: "#B81414"
                }
            }
        }
    }

    Item {
        id: ruler
        objectName: "ruler"
        y: timeline.barY + 10
        width: timeline.width
        height: 20
        clip: true
        Repeater {
            objectName: "ticks"
            model: timeline.tickCount
            delegate: Item {
                objectName: "tick"
                property real ms: index * timeline.rulerStepMs
                x: timeline.xForTime(ms)
                visible: x >= -40 && x <= timeline.width + 40
                Rectangle { width: 1; height: 10; color: "#AAAAAA" }
                Text {
                    objectName: "tickText"
                    y: 10
                    x: -width / 2
                    text: timeline.hhmm(parent.ms)
                    font.pixelSize: 10
                    color: "#CCCCCC"
                }
            }
        }
    }

    // Drawn before the stems so that they take the pointer over it.
    MouseArea {
        id: barArea
        objectName: "barArea"
        x: 0
        y: timeline.stripY - 25
        width: timeline.width
        height: timeline.height - y
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: timeline.dragging ? Qt.ClosedHandCursor : Qt.PointingHandCursor
        property real hoverX: 0
        property bool hovering: false

        onPressed: function (mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            timeline.dragMoved = false
            timeline.doubleClicked = false
            if (timeline.zoomFactor > 1) {
                timeline.dragging = true
                timeline.lastMouseX = mouse.x
            }
        }
        onPositionChanged: function (mouse) {
            hoverX = mouse.x
            if (!timeline.dragging)
                return
            var dx = mouse.x - timeline.lastMouseX
            if (Math.abs(dx) > timeline.dragThreshold)
                timeline.dragMoved = true
            timeline.timelineOffsetX = timeline.boundedOffset(timeline.timelineOffsetX + dx)
            timeline.lastMouseX = mouse.x
            timeline.updateCursor()
        }
        onReleased: function (mouse) {
            if (mouse.button === Qt.LeftButton)
                timeline.dragging = false
        }
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton) {
                timeline.resetZoom()
                return
            }
            timeline.pendingClickMs = timeline.timeAtX(mouse.x)
            clickTimer.restart()
        }
        onDoubleClicked: function (mouse) {
            if (mouse.button !== Qt.LeftButton)
                return
            timeline.doubleClicked = true
            clickTimer.stop()
            timeline.fitToPreviews()
        }
        onWheel: function (wheel) {
            timeline.wheelStep(wheel.angleDelta.y, wheel.x)
        }
        onEntered: hovering = true
        onExited: hovering = false

        Text {
            objectName: "hoverText"
            visible: barArea.hovering
            text: timeline.hhmmss(timeline.timeAtX(barArea.hoverX))
            color: "white"
            font.pixelSize: 12
            x: barArea.hoverX - width / 2
            anchors.bottom: parent.bottom
        }
    }

    Repeater {
        objectName: "alarmStems"
        model: timeline.alarms
        delegate: Rectangle {
            objectName: "alarmStem"
            property real ms: timeline.stemTimeMs(modelData.datetime)
            visible: ms >= 0
            x: timeline.xForTime(ms) - 3
            y: timeline.stemY
            width: 6
            height: timeline.stemHeight
            color: "#f9EE00"
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: {
                    if (!timeline.popup || !timeline.controller)
                        return
                    var path = timeline.controller.get_alarm_thumbnail_path(String(modelData.datetime))
                    var global = mapToGlobal(mouseX, mouseY)
                    timeline.popup.showAtGlobal(Math.round(global.x), Math.round(global.y), path,
                                                String(modelData.datetime))
                }
                onExited: {
                    if (timeline.popup)
                        timeline.popup.hidePopup()
                }
                onClicked: timeline.seek(String(modelData.datetime))
            }
        }
    }

    Repeater {
        objectName: "tagStems"
        model: timeline.markers
        delegate: Rectangle {
            id: tagStem
            objectName: "tagStem"
            property real ms: timeline.stemTimeMs(modelData.tag_datetime)
            property bool bubbleShown: false
            property string bubbleText: String(modelData.tag_name === undefined ? "" : modelData.tag_name)
                                        + " - "
                                        + ((modelData.tag_description === undefined
                                            || String(modelData.tag_description) === "")
                                           ? "Marqueur standard" : String(modelData.tag_description))
            visible: ms >= 0
            x: timeline.xForTime(ms) - 3
            y: timeline.stemY
            z: 1
            width: 6
            height: timeline.stemHeight
            color: "#00FF00"
            Timer {
                id: bubbleTimer
                interval: 400
                onTriggered: tagStem.bubbleShown = true
            }
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: bubbleTimer.restart()
                onExited: {
                    bubbleTimer.stop()
                    tagStem.bubbleShown = false
                }
                onClicked: timeline.seek(String(modelData.tag_datetime))
            }
            Item {
                objectName: "tagBubble"
                visible: tagStem.bubbleShown
                property alias text: bubbleLabel.text
                x: tagStem.width / 2 - width / 2
                y: tagStem.height
                width: bubbleBox.width
                height: 12 + bubbleBox.height
                Canvas {
                    width: 12
                    height: 12
                    x: parent.width / 2 - 6
                    opacity: 0.7
                    onPaint: {
                        var g = getContext("2d")
                        g.fillStyle = Qt.rgba(80 / 255, 79 / 255, 81 / 255, 1)
                        g.beginPath()
                        g.moveTo(6, 0)
                        g.lineTo(12, 12)
                        g.lineTo(0, 12)
                        g.closePath()
                        g.fill()
                    }
                }
                Rectangle {
                    id: bubbleBox
                    y: 12
                    width: bubbleLabel.implicitWidth + 20
                    height: bubbleLabel.implicitHeight + 20
                    radius: 8
                    color: Qt.rgba(80 / 255, 79 / 255, 81 / 255, 0.7)
                    Text {
                        id: bubbleLabel
                        objectName: "tagBubbleText"
                        anchors.centerIn: parent
                        text: tagStem.bubbleText
                        color: "white"
                        font.family: "Arial"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }

    Rectangle {
        id: cursor
        objectName: "playCursor"
        width: 3
        color: "#21F3F3"
        x: timeline.cursorPosition - 1.5
        y: timeline.hasPreviews ? timeline.stripY : timeline.barY
        height: timeline.barY + 20 - y
        z: 2
        visible: timeline.cursorShown && timeline.cursorPosition >= timeline.timelineOffsetX
                 && timeline.cursorPosition <= timeline.timelineOffsetX + timeline.pixelsPerDay
    }
}
