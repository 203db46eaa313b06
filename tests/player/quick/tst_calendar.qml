import QtQuick
import QtTest
import PlayerOrvane 1.0

Item {
    id: top
    width: 400
    height: 400

    Component {
        id: calendarComponent
        CustomCalendar {}
    }

    SignalSpy {
        id: selectedSpy
        signalName: "dateSelected"
    }

    TestCase {
        name: "CustomCalendar"
        when: windowShown

        property var calendar: null

        function init() {
            calendar = createTemporaryObject(calendarComponent, top)
            selectedSpy.clear()
            selectedSpy.target = calendar
            calendar.forceActiveFocus()
        }
        // A new month rebuilds the cells; the old ones go at the next turn.
        function setDays(value) {
            calendar.availableDates = value
            wait(1)
        }
        function key(d) {
            return calendar.dayKey(d)
        }
        function cell(day) {
            return findChild(calendar, "day_" + day)
        }
        function keys() {
            return Object.keys(calendar.availableSet).sort()
        }

        function test_emptyListKeepsTodayAndOffersNothing() {
            var today = new Date()
            compare(calendar.monthKey(calendar.currentMonth), calendar.monthKey(today))
            compare(calendar.currentMonth.getDate(), 1)
            verify(!findChild(calendar, "previousMonthButton").enabled)
            verify(!findChild(calendar, "nextMonthButton").enabled)
            compare(cell(1).border.width, 0)
            mouseClick(cell(1))
            compare(selectedSpy.count, 0)
            compare(calendar.selectedDate, null)
        }

        function test_dayListForms_data() {
            return [
                { tag: "array", value: ["2025-05-01", "2025-05-02"] },
                { tag: "comma text", value: "2025-05-01, 2025-05-02" },
                { tag: "semicolons and blanks", value: "2025-05-01; 2025-05-02" },
                { tag: "json array", value: "[\"2025-05-01\",\"2025-05-02\"]" },
                { tag: "slashes and one digit", value: "2025/5/1,2025/05/2" },
                { tag: "dates", value: [new Date(2025, 4, 1), new Date(2025, 4, 2, 13, 30)] },
                { tag: "set", value: { "2025-05-01": true, "2025-05-02": true } },
            ]
        }
        function test_dayListForms(data) {
            setDays(data.value)
            compare(keys(), ["2025-05-01", "2025-05-02"])
            compare(calendar.availableMonths, ["2025-05"])
            compare(calendar.monthKey(calendar.currentMonth), "2025-05")
        }

        function test_singleJsonStringAndUnreadableItems() {
            setDays("\"2025-06-03\"")
            compare(keys(), ["2025-06-03"])
            setDays(["not a day", "2025-06-04"])
            compare(keys(), ["2025-06-04", "not a day"])
            compare(calendar.availableMonths, ["2025-06", "not a d"])
        }

        function test_pagesOnlyThroughMonthsWithRecordings() {
            setDays(["2025-05-02", "2025-03-30"])
            compare(calendar.monthKey(calendar.currentMonth), "2025-03")
            var previous = findChild(calendar, "previousMonthButton")
            var next = findChild(calendar, "nextMonthButton")
            verify(!previous.enabled)
            verify(next.enabled)
            mouseClick(next)
            compare(calendar.monthKey(calendar.currentMonth), "2025-05")
            verify(previous.enabled)
            verify(!next.enabled)
            mouseClick(next)
            compare(calendar.monthKey(calendar.currentMonth), "2025-05")
            mouseClick(previous)
            compare(calendar.monthKey(calendar.currentMonth), "2025-03")
            // A month shown that has no recordings allows neither arrow.
            calendar.currentMonth = new Date(2025, 3, 1)
            wait(1)
            verify(!previous.enabled)
            verify(!next.enabled)
            compare(findChild(calendar, "monthTitle").color, Qt.color("#9e9e9e"))
        }

        function test_tapsOnlyAvailableDays() {
            setDays(["2025-03-30", "2025-03-31"])
            mouseClick(cell(29))
            compare(selectedSpy.count, 0)
            verify(cell(30).border.width === 1)
            compare(cell(29).border.width, 0)
            mouseClick(cell(30))
            compare(selectedSpy.count, 1)
            compare(key(selectedSpy.signalArguments[0][0]), "2025-03-30")
            compare(key(calendar.selectedDate), "2025-03-30")
            compare(cell(30).color, Qt.color("#2196F3"))
            compare(cell(30).border.width, 0)
            // Disabled while a camera list is pending.
            calendar.enabled = false
            mouseClick(cell(31))
            compare(selectedSpy.count, 1)
            compare(key(calendar.selectedDate), "2025-03-30")
            verify(!findChild(calendar, "nextMonthButton").enabled)
            compare(findChild(calendar, "monthTitle").color, Qt.color("#9e9e9e"))
        }

        function test_keyboardMovesWithinAvailableMonths() {
            setDays(["2025-05-01", "2025-05-02", "2025-06-10"])
            mouseClick(cell(2))
            compare(selectedSpy.count, 1)
            keyClick(Qt.Key_Right)
            compare(key(calendar.selectedDate), "2025-05-03")
            compare(selectedSpy.count, 1)
            // An unavailable day of an available month can be chosen with Return.
            keyClick(Qt.Key_Return)
            compare(selectedSpy.count, 2)
            compare(key(selectedSpy.signalArguments[1][0]), "2025-05-03")
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            compare(key(calendar.selectedDate), "2025-05-01")
            // April has no recordings.
            keyClick(Qt.Key_Left)
            compare(key(calendar.selectedDate), "2025-05-01")
            keyClick(Qt.Key_Up)
            compare(key(calendar.selectedDate), "2025-05-01")
            for (var i = 0; i < 5; ++i)
                keyClick(Qt.Key_Down)
            compare(key(calendar.selectedDate), "2025-06-05")
            compare(calendar.monthKey(calendar.currentMonth), "2025-06")
            keyClick(Qt.Key_Space)
            compare(selectedSpy.count, 3)
            compare(key(selectedSpy.signalArguments[2][0]), "2025-06-05")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(key(calendar.selectedDate), "2025-06-26")
            keyClick(Qt.Key_Down)
            compare(key(calendar.selectedDate), "2025-06-26")
        }

        function test_frenchHeaderAndGrid() {
            setDays(["2025-03-30"])
            compare(findChild(calendar, "monthTitle").text, "Mars 2025")
            var names = []
            for (var i = 0; i < 7; ++i)
                names.push(findChild(calendar, "weekday_" + i).text)
            compare(names.join(""), "LMMJVSD")
            // 1 March 2025 is a Saturday: five blanks before it in a week from Monday.
            compare(calendar.leadingBlanks, 5)
            compare(calendar.cellCount, 42)
            compare(calendar.width, 280)
            compare(calendar.cellSize, 34)
            compare(calendar.height, 2 * 8 + 36 + 18 + 2 * 6 + 6 * 34 + 5 * 4)
            setDays(["2025-02-03"])
            compare(findChild(calendar, "monthTitle").text, "Février 2025")
            compare(calendar.leadingBlanks, 5)
            compare(calendar.cellCount, 35)
            compare(calendar.height, 2 * 8 + 36 + 18 + 2 * 6 + 5 * 34 + 4 * 4)
            calendar.compact = false
            compare(calendar.width, 360)
        }
    }
}
