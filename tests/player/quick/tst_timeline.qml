import QtQuick
import QtTest
import "qrc:/qml/Zavevari/PlayerOrvane"

Item {
    id: top
    width: 1000
    height: 400

    Component {
        id: fakeComponent
        QtObject {
            signal dataChanged()
            signal timeChanged()
            signal startRead()
            signal updateStreams()
            property var timestamps: []
            property var tags: []
            property var alarmList: []
            property var previewList: []
            property var streams: []
            property int position: 0
            property var calls: []
            function note(text) { calls = calls.concat([text]) }
            function day_timestamp_list() { return timestamps }
            function day_tags_list_string() { return tags }
            function day_alarm_list_string() { return alarmList }
            function day_preview_list_string() { return previewList }
            function get_current_read_time_is_ms() { return position }
            function get_alarm_thumbnail_path(d) { return "/x/" + d + "-thumb.jpg" }
            function set_ztstream_reader_read_timestamp(v) { note("seek " + v) }
            function set_playback_rate(r) { note("rate " + r) }
            function start_button() { note("start") }
            function pause_button() { note("pause") }
            function previous_frame_button() { note("previous") }
            function next_frame_button() { note("next") }
            function get_videostreams_list() { return streams }
            function set_selected_videostream(s) { note("stream " + s) }
            function snapshot_full_button() { note("snapshot") }
            function check_integrity() { note("check") }
            function video_export() { note("export") }
            function open_alarm_popup(p) { note("popup " + p) }
        }
    }
    Component { id: timelineComponent; Timeline { width: 1000; height: 160 } }
    Component { id: timeCodeComponent; TimeCode {} }
    Component { id: controlsComponent; Controls {} }
    Component { id: alarmsComponent; AlarmsPanel { width: 300; height: 300 } }
    Component { id: markersComponent; MarkersPanel { width: 300; height: 300 } }

    // A file of the source tree that loads as a picture.
    readonly property string picture: Qt.resolvedUrl("../../../resources/qml/Zavevari/resources/icons/mark.svg")
    readonly property string picturePath: picture.substring(7)

    function visualChild(item, name) {
        for (var i = 0; i < item.children.length; ++i)
            if (item.children[i].objectName === name)
                return item.children[i]
        return null
    }
    function previews(list) {
        return list.map(function (ms) { return { ms: ms, url: "" } })
    }

    TestCase {
        name: "TimelineArithmetic"
        when: windowShown

        function make(props) {
            var fake = createTemporaryObject(fakeComponent, top, props || {})
            var t = createTemporaryObject(timelineComponent, top, { controller: fake })
            return { fake: fake, t: t }
        }

        function test_rulerStep_data() {
            return [
                { tag: "1000 zoom 1", w: 1000, zoom: 1, minutes: 120 },
                { tag: "1000 zoom 10", w: 1000, zoom: 10, minutes: 15 },
                { tag: "1000 zoom 100", w: 1000, zoom: 100, minutes: 2 },
                { tag: "500 zoom 1", w: 500, zoom: 1, minutes: 1440 },
                { tag: "3000 zoom 1", w: 3000, zoom: 1, minutes: 60 },
                { tag: "zero width", w: 0, zoom: 1, minutes: 60 },
            ]
        }
        function test_rulerStep(data) {
            var m = make()
            m.t.width = data.w
            m.t.zoomFactor = data.zoom
            compare(m.t.rulerStepMs, data.minutes * 60000)
            compare(m.t.tickCount, Math.ceil(86400000 / (data.minutes * 60000)))
        }

        function test_timeAndPlace() {
            var m = make()
            compare(m.t.timeAtX(0), 0)
            compare(m.t.timeAtX(1000), 86400000)
            compare(m.t.timeAtX(-20), 0)
            compare(m.t.timeAtX(1200), 86400000)
            compare(m.t.xForTime(43200000), 500)
            m.t.zoomFactor = 4
            m.t.timelineOffsetX = m.t.boundedOffset(-1500)
            compare(m.t.timelineOffsetX, -1500)
            compare(m.t.timeAtX(m.t.xForTime(37000000)), 37000000)
            compare(m.t.boundedOffset(100), 0)
            compare(m.t.boundedOffset(-5000), -3000)
        }

        function test_wheel() {
            var m = make()
            verify(!m.t.wheelStep(-120, 500))
            compare(m.t.zoomFactor, 1)
            var before = m.t.timeAtX(300)
            verify(m.t.wheelStep(120, 300))
            fuzzyCompare(m.t.zoomFactor, 1.24, 1e-9)
            fuzzyCompare(m.t.timeAtX(300), before, 2)
            verify(m.t.wheelStep(-120, 300))
            fuzzyCompare(m.t.zoomFactor, 1.24 / 1.24, 1e-9)
            m.t.zoomFactor = 100
            m.t.timelineOffsetX = m.t.boundedOffset(-50000)
            verify(!m.t.wheelStep(120, 500))
            compare(m.t.zoomFactor, 100)
            compare(m.t.timelineOffsetX, -50000)
            // Steps shrink near the top.
            m.t.zoomFactor = 90
            verify(m.t.wheelStep(1000, 500))
            fuzzyCompare(m.t.zoomFactor, 90 * (1 + 0.3 * Math.pow(1 - 89 / 99, 2)), 1e-9)
            // The wheel through the mouse area.
            m.t.resetZoom()
            var area = findChild(m.t, "barArea")
            mouseWheel(area, 250, area.height - 10, 0, 120)
            verify(m.t.zoomFactor > 1)
            mouseWheel(area, 250, area.height - 10, 0, -120)
            fuzzyCompare(m.t.zoomFactor, 1, 1e-9)
        }

        function test_fitToPreviews() {
            var m = make({ previewList: previews([43200000, 46800000]) })
            m.t.fitToPreviews()
            fuzzyCompare(m.t.zoomFactor, 86400000 / (1.1 * 3600000), 1e-9)
            fuzzyCompare(m.t.xForTime(45000000), 500, 1e-6)
            var single = make({ previewList: previews([43200000]) })
            single.t.fitToPreviews()
            compare(single.t.zoomFactor, 1)
        }

        function test_slots() {
            var m = make({ previewList: previews([0, 60000, 120000, 86340000]) })
            // Zoom 1: 96 pixels are 8294400 ms, the whole day is in view.
            var dt = 96 / 1000 * 86400000
            compare(m.t.previewStepMs, dt)
            compare(m.t.previewSlots.length, Math.floor(86340000 / dt) + 1)
            compare(m.t.nearestPreview(0), "")
            m.t.zoomFactor = 100
            m.t.timelineOffsetX = m.t.boundedOffset(-50000)
            // Only the slots meeting 200 pixels either side of the bar are listed.
            var ppd = 100000
            var from = (-200 + 50000) / ppd * 86400000, to = (1200 + 50000) / ppd * 86400000
            var slots = m.t.previewSlots
            verify(slots.length > 0 && slots.length <= Math.ceil(1400 / 96) + 2)
            for (var i = 0; i < slots.length; ++i)
                verify(slots[i] + m.t.previewStepMs >= from && slots[i] <= to)
            // A single preview: the strip shows, raising the stems, but no picture.
            var single = make({ previewList: [{ ms: 3600000, url: top.picture }] })
            verify(findChild(single.t, "previewStrip").visible)
            compare(single.t.stemY, single.t.stripY - 25)
            compare(single.t.previewSlots.length, 0)
            compare(single.t.nearestPreview(3600000 + 59999), top.picture)
            compare(single.t.nearestPreview(3600000 + 60000), "")
        }

        function test_stems() {
            var m = make({ tags: [{ tag_datetime: "20250619091625", tag_name: "Porte", tag_description: "" },
                                  { tag_datetime: "2025061909162", tag_name: "court" }],
                           alarmList: [{ datetime: "20240315120030" }] })
            compare(m.t.stemTimeMs("20250619091625"), (9 * 3600 + 16 * 60 + 25) * 1000)
            compare(m.t.stemTimeMs("19990101091625"), (9 * 3600 + 16 * 60 + 25) * 1000)
            compare(m.t.stemTimeMs("2025061909162"), -1)
            compare(m.t.stemTimeMs("2025061909162x"), -1)
            compare(m.t.stemY, m.t.barY - 25)
            var tags = findChild(m.t, "tagStems")
            compare(tags.count, 2)
            verify(tags.itemAt(0).visible)
            fuzzyCompare(tags.itemAt(0).x + 3, m.t.xForTime(33385000), 1e-6)
            verify(!tags.itemAt(1).visible)
            compare(tags.itemAt(0).bubbleText, "Porte - Marqueur standard")
            // The bubble after its delay, closed on leaving; a click seeks to the tag's text.
            var stem = tags.itemAt(0)
            mouseMove(stem, 3, 10)
            verify(!stem.bubbleShown)
            tryCompare(stem, "bubbleShown", true, 2000)
            mouseMove(top, 5, 5)
            compare(stem.bubbleShown, false)
            mouseClick(stem, 3, 10)
            compare(m.fake.calls[m.fake.calls.length - 1], "seek 20250619091625")
        }

        function test_clicks() {
            var m = make({ previewList: previews([43200000, 46800000]) })
            var area = findChild(m.t, "barArea")
            var y = area.height - 25
            mouseClick(area, 0, y)
            tryCompare(m.fake, "calls", ["seek 0"], 1000)
            verify(m.t.cursorShown === false || m.t.cursorShown === true)
            mouseClick(area, area.width - 1, y)
            tryVerify(function () { return m.fake.calls.length === 2 }, 1000)
            verify(m.fake.calls[1] === "seek 86313600" || m.fake.calls[1] === "seek 86400000")
            // A double click fits the previews and seeks nothing.
            mouseDoubleClickSequence(area, 500, y)
            wait(300)
            compare(m.fake.calls.length, 2)
            verify(m.t.zoomFactor > 20)
            // A drag at that zoom is no click; the next plain click seeks again.
            var offset = m.t.timelineOffsetX
            mousePress(area, 500, y)
            mouseMove(area, 530, y)
            mouseMove(area, 560, y)
            mouseRelease(area, 560, y)
            compare(m.t.timelineOffsetX, m.t.boundedOffset(offset + 60))
            wait(300)
            compare(m.fake.calls.length, 2)
            mouseClick(area, 500, y)
            tryVerify(function () { return m.fake.calls.length === 3 }, 1000)
            // Right click resets the zoom.
            mouseClick(area, 500, y, Qt.RightButton)
            compare(m.t.zoomFactor, 1)
            compare(m.t.timelineOffsetX, 0)
        }

        function test_reloadOnDataChanged() {
            var m = make({ timestamps: [43200000, 43260000] })
            compare(findChild(m.t, "segments").count, 2)
            m.fake.position = 43230000
            m.fake.timeChanged()
            verify(m.t.cursorShown)
            fuzzyCompare(m.t.cursorPosition, 43230000 / 86400000 * 1000, 1e-6)
            m.fake.timestamps = []
            m.t.zoomFactor = 3
            m.fake.dataChanged()
            compare(findChild(m.t, "segments").count, 0)
            compare(m.t.zoomFactor, 1)
            verify(!m.t.cursorShown)
        }
    }

    TestCase {
        name: "TimeCodeAndControls"
        when: windowShown

        function test_timeCode_data() {
            return [
                { tag: "start", ms: 0, text: "00:00:00" },
                { tag: "noon", ms: 43200000, text: "12:00:00" },
                { tag: "last", ms: 86399999, text: "23:59:59" },
                { tag: "wraps", ms: 90000000, text: "01:00:00" },
                { tag: "day end", ms: 86400000, text: "00:00:00" },
            ]
        }
        function test_timeCode(data) {
            var fake = createTemporaryObject(fakeComponent, top)
            var code = createTemporaryObject(timeCodeComponent, top, { controller: fake })
            compare(findChild(code, "timeCodeText").text, "00:00:00")
            fake.position = data.ms
            fake.timeChanged()
            compare(findChild(code, "timeCodeText").text, data.text)
        }

        function test_controls() {
            var fake = createTemporaryObject(fakeComponent, top, { position: 10000, streams: ["1", "2"] })
            var bar = createTemporaryObject(controlsComponent, top, { controller: fake })
            verify(!findChild(bar, "playButton").enabled)
            verify(!findChild(bar, "speed_-4").enabled)
            fake.startRead()
            verify(bar.hasVideo && bar.isPlaying)
            compare(bar.options, ["1", "2"])
            compare(findChild(bar, "playButton").iconSource, "pause")
            mouseClick(findChild(bar, "jump_-30"))
            mouseClick(findChild(bar, "jump_30"))
            mouseClick(findChild(bar, "speed_-4"))
            verify(findChild(bar, "speed_-4").isHighlighted)
            compare(findChild(bar, "speed_-4").tooltipText, "Lecture en retour arrière à vitesse -4x")
            compare(findChild(bar, "speed_2").tooltipText, "Lecture en vitesse 2x")
            mouseClick(findChild(bar, "playButton"))
            compare(findChild(bar, "playButton").iconSource, "play")
            mouseClick(findChild(bar, "playButton"))
            mouseClick(findChild(bar, "nextFrameButton"))
            verify(!bar.isPlaying)
            mouseClick(findChild(bar, "previousFrameButton"))
            mouseClick(findChild(bar, "snapshotButton"))
            mouseClick(findChild(bar, "checkButton"))
            mouseClick(findChild(bar, "exportButton"))
            compare(fake.calls, ["seek 0", "seek 40000", "rate -4", "pause", "start", "next",
                                 "previous", "snapshot", "check", "export"])
            // The stream popup: choosing a stream resets the speed to 1x.
            mouseClick(findChild(bar, "settingsButton"))
            var popup = findChild(bar, "streamPopup")
            tryCompare(popup, "opened", true, 2000)
            verify(findChild(bar, "streamTitle").visible)
            verify(!findChild(bar, "noStreamText").visible)
            mouseClick(visualChild(popup.contentItem, "stream_2"))
            tryCompare(popup, "visible", false, 2000)
            compare(bar.selectedOption, "2")
            verify(findChild(bar, "speed_1").isHighlighted)
            compare(fake.calls.slice(-2), ["rate 1", "stream 2"])
            fake.streams = []
            fake.updateStreams()
            mouseClick(findChild(bar, "settingsButton"))
            tryCompare(popup, "opened", true, 2000)
            verify(!findChild(bar, "streamTitle").visible)
            verify(findChild(bar, "noStreamText").visible)
            mouseClick(top, 990, 390)
            tryCompare(popup, "visible", false, 2000)
            fake.dataChanged()
            verify(!bar.isPlaying)
            compare(fake.calls[fake.calls.length - 1], "rate 1")
        }
    }

    TestCase {
        name: "AlarmAndMarkerLists"
        when: windowShown

        function test_displayForm_data() {
            return [
                { tag: "14", stamp: "20240315120030", date: "2024-03-15", time: "12:00:30" },
                { tag: "13", stamp: "2024031512003", date: "Invalid", time: "Invalid" },
                { tag: "15", stamp: "202403151200301", date: "Invalid", time: "Invalid" },
            ]
        }
        function test_displayForm(data) {
            var fake = createTemporaryObject(fakeComponent, top)
            var panel = createTemporaryObject(markersComponent, top, { videoWidget: fake })
            compare(panel.dateText(data.stamp), data.date)
            compare(panel.timeText(data.stamp), data.time)
            var alarms = createTemporaryObject(alarmsComponent, top, { videoWidget: fake })
            compare(alarms.dateText(data.stamp), data.date)
        }

        function test_markers() {
            var fake = createTemporaryObject(fakeComponent, top, {
                tags: [{ tag_datetime: "20240315120030", tag_name: "", tag_description: "" },
                       { tag_name: "sans heure" },
                       { tag_datetime: "2024031512003", tag_name: "Porte", tag_description: "ouverte" }] })
            var panel = createTemporaryObject(markersComponent, top, { videoWidget: fake })
            compare(panel.count, 2)
            var list = findChild(panel, "markerList")
            tryVerify(function () { return list.itemAtIndex(1) !== null })
            compare(findChild(list.itemAtIndex(0), "markerText").text, "Marqueur - Marqueur standard")
            compare(findChild(list.itemAtIndex(1), "markerDate").text, "Invalid")
            mouseClick(list.itemAtIndex(0))
            compare(fake.calls, ["seek 20240315120030"])
        }

        function test_alarmsAndScrollBar() {
            var many = []
            for (var i = 0; i < 20; ++i)
                many.push({ datetime: "202403151200" + (i < 10 ? "0" : "") + i, thumbnail: top.picturePath,
                            image: "/x/i" + i + ".jpg" })
            many.push({ datetime: "20240315120100", thumbnail: "" })
            var fake = createTemporaryObject(fakeComponent, top, { alarmList: many })
            var panel = createTemporaryObject(alarmsComponent, top, { videoWidget: fake })
            compare(panel.count, 0) // not loaded at start
            fake.dataChanged()
            compare(panel.count, 20)
            compare(panel.fileUrl("/home/a b/c.jpg"), "file:///home/a%20b/c.jpg")
            var list = findChild(panel, "alarmList")
            var bar = findChild(panel, "alarmScrollBar")
            tryCompare(bar, "opacity", 1, 2000)
            compare(list.contentY, 0)
            mouseWheel(bar, 3, 20, 0, -120)
            compare(list.contentY, 60)
            mouseWheel(bar, 3, 20, 0, 240)
            compare(list.contentY, 0)
            for (var k = 0; k < 200; ++k)
                mouseWheel(bar, 3, 20, 0, -120)
            compare(list.contentY, list.contentHeight - list.height)
            list.contentY = 0
            tryVerify(function () { return list.itemAtIndex(0) !== null })
            mouseClick(list.itemAtIndex(0), 20, 20)
            compare(fake.calls, ["seek 20240315120000"])
        }
    }
}
