import QtQuick
import QtQuick.Controls.Basic

// Month calendar that offers only the days with recordings and pages only through the months
// that have some.
Rectangle {
    id: root
    objectName: "customCalendar"

    property bool compact: true
    property date currentMonth: firstOfMonth(new Date())
    property var selectedDate: null
    property var availableDates: []
    property string localeName: "fr_FR"
    signal dateSelected(date d)

    readonly property var calendarLocale: Qt.locale(localeName)
    property var availableSet: ({})
    property var availableMonths: []

    readonly property int shownYear: currentMonth.getFullYear()
    readonly property int shownMonth: currentMonth.getMonth()
    readonly property string shownMonthKey: monthKey(currentMonth)
    readonly property int daysInMonth: new Date(shownYear, shownMonth + 1, 0).getDate()
    readonly property int leadingBlanks:
        (((new Date(shownYear, shownMonth, 1).getDay() - calendarLocale.firstDayOfWeek) % 7) + 7) % 7
    readonly property int cellCount: Math.ceil((leadingBlanks + daysInMonth) / 7) * 7
    readonly property int weeks: cellCount / 7
    readonly property int monthIndex: availableMonths.indexOf(shownMonthKey)
    readonly property bool canGoPrevious: enabled && monthIndex > 0
    readonly property bool canGoNext: enabled && monthIndex >= 0 && monthIndex < availableMonths.length - 1

    readonly property int columnSpacing: 4
    readonly property int headerFont: compact ? 14 : 16
    readonly property int weekdayFont: compact ? 10 : 12
    readonly property int dayFont: compact ? 12 : 15
    readonly property int spacing: compact ? 6 : 10
    readonly property int margin: compact ? 8 : 12
    readonly property int headerHeight: compact ? 36 : 44
    readonly property int weekdayHeight: compact ? 18 : 22
    readonly property int cellSize: Math.floor((width - 2 * margin - 6 * columnSpacing) / 7)

    implicitWidth: compact ? 280 : 360
    implicitHeight: 2 * margin + headerHeight + weekdayHeight + 2 * spacing + weeks * cellSize
                    + (weeks - 1) * columnSpacing
    color: "#121212"
    radius: 10
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    function firstOfMonth(d) {
        return new Date(d.getFullYear(), d.getMonth(), 1)
    }
    function pad(n) {
        return (n < 10 ? "0" : "") + n
    }
    function dayKey(d) {
        return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate())
    }
    function monthKey(d) {
        return d.getFullYear() + "-" + pad(d.getMonth() + 1)
    }
    function normalise(item) {
        if (item instanceof Date)
            return dayKey(item)
        var text = String(item).trim()
        var parts = text.match(/^(\d{4})[-\/](\d{1,2})[-\/](\d{1,2})$/)
        if (parts)
            return dayKey(new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])))
        var parsed = new Date(text)
        if (!isNaN(parsed.getTime()))
            return dayKey(parsed)
        return text
    }
    function items(value) {
        if (value === null || value === undefined)
            return []
        if (typeof value === "string") {
            var text = value.trim()
            if (text === "")
                return []
            if (text.charAt(0) === "[" || text.charAt(0) === "\"") {
                try {
                    var json = JSON.parse(text)
                    if (Array.isArray(json))
                        return json
                    if (typeof json === "string")
                        return [json]
                } catch (e) {
                }
            }
            return text.split(/[,;\s]+/).filter(function (s) { return s.length > 0 })
        }
        if (value instanceof Date)
            return [value]
        if (typeof value.length === "number") {
            var list = []
            for (var i = 0; i < value.length; ++i)
                list.push(value[i])
            return list
        }
        if (value instanceof Set)
            return Array.from(value)
        if (typeof value === "object")
            return Object.keys(value)
        return [value]
    }
    function isAvailable(d) {
        return availableSet[dayKey(d)] === true
    }
    function isSelected(d) {
        return selectedDate !== null && selectedDate !== undefined
               && dayKey(new Date(selectedDate)) === dayKey(d)
    }
    function rebuild() {
        var set = {}
        var months = []
        var list = items(availableDates)
        for (var i = 0; i < list.length; ++i) {
            var key = normalise(list[i])
            set[key] = true
            if (key.length >= 7) {
                var month = key.substring(0, 7)
                if (months.indexOf(month) < 0)
                    months.push(month)
            }
        }
        months.sort()
        availableSet = set
        availableMonths = months
        if (months.length > 0 && months.indexOf(shownMonthKey) < 0) {
            var first = months[0].split("-")
            currentMonth = new Date(Number(first[0]), Number(first[1]) - 1, 1)
        }
    }
    function goToMonth(offset) {
        var target = monthIndex + offset
        if (monthIndex < 0 || target < 0 || target >= availableMonths.length)
            return
        var parts = availableMonths[target].split("-")
        currentMonth = new Date(Number(parts[0]), Number(parts[1]) - 1, 1)
    }
    function moveSelection(days) {
        if (!enabled || selectedDate === null || selectedDate === undefined)
            return
        var from = new Date(selectedDate)
        var target = new Date(from.getFullYear(), from.getMonth(), from.getDate() + days)
        if (availableMonths.indexOf(monthKey(target)) < 0)
            return
        selectedDate = target
        currentMonth = firstOfMonth(target)
    }
    function titleText() {
        var text = currentMonth.toLocaleDateString(calendarLocale, "MMMM yyyy")
        return text.charAt(0).toUpperCase() + text.slice(1)
    }

    onAvailableDatesChanged: rebuild()
    Component.onCompleted: rebuild()

    Column {
        anchors.fill: parent
        anchors.margins: root.margin
        spacing: root.spacing

        Item {
            width: parent.width
            height: root.headerHeight

            Button {
                id: previousButton
                objectName: "previousMonthButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: root.headerHeight - 8
                height: width
                text: "‹"
                enabled: root.canGoPrevious
                onClicked: root.goToMonth(-1)
                background: Rectangle {
                    radius: 6
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.1)
                    color: previousButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                                                  : (previousButton.hovered ? Qt.rgba(1, 1, 1, 0.1)
                                                                            : "transparent")
                }
                contentItem: Text {
                    text: previousButton.text
                    color: previousButton.enabled ? "white" : "#9e9e9e"
                    opacity: previousButton.enabled ? 1.0 : 0.3
                    font.pixelSize: root.headerFont
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Text {
                objectName: "monthTitle"
                anchors.centerIn: parent
                text: root.titleText()
                font.bold: true
                font.pixelSize: root.headerFont
                color: (!root.enabled || (!root.canGoPrevious && !root.canGoNext)) ? "#9e9e9e"
                                                                                  : "white"
            }
            Button {
                id: nextButton
                objectName: "nextMonthButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: root.headerHeight - 8
                height: width
                text: "›"
                enabled: root.canGoNext
                onClicked: root.goToMonth(1)
                background: Rectangle {
                    radius: 6
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.1)
                    color: nextButton.pressed ? Qt.rgba(1, 1, 1, 0.18)
                                              : (nextButton.hovered ? Qt.rgba(1, 1, 1, 0.1)
                                                                    : "transparent")
                }
                contentItem: Text {
                    text: nextButton.text
                    color: nextButton.enabled ? "white" : "#9e9e9e"
                    opacity: nextButton.enabled ? 1.0 : 0.3
                    font.pixelSize: root.headerFont
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Row {
            objectName: "weekdayRow"
            height: root.weekdayHeight
            spacing: root.columnSpacing
            Repeater {
                model: 7
                Text {
                    objectName: "weekday_" + index
                    width: root.cellSize
                    height: root.weekdayHeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: root.weekdayFont
                    color: root.enabled ? "white" : "#9e9e9e"
                    text: root.calendarLocale.standaloneDayName(
                              (root.calendarLocale.firstDayOfWeek + index) % 7,
                              Locale.NarrowFormat).toUpperCase()
                }
            }
        }

        Grid {
            id: grid
            objectName: "dayGrid"
            columns: 7
            columnSpacing: root.columnSpacing
            rowSpacing: root.columnSpacing
            focus: true

            Keys.onPressed: function (event) {
                if (!root.enabled || root.selectedDate === null || root.selectedDate === undefined)
                    return
                switch (event.key) {
                case Qt.Key_Left: root.moveSelection(-1); event.accepted = true; break
                case Qt.Key_Right: root.moveSelection(1); event.accepted = true; break
                case Qt.Key_Up: root.moveSelection(-7); event.accepted = true; break
                case Qt.Key_Down: root.moveSelection(7); event.accepted = true; break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                case Qt.Key_Space:
                    root.dateSelected(new Date(root.selectedDate))
                    event.accepted = true
                    break
                }
            }

            Repeater {
                model: root.cellCount
                Rectangle {
                    id: cell
                    readonly property int day: index - root.leadingBlanks + 1
                    readonly property bool blank: day < 1 || day > root.daysInMonth
                    readonly property var cellDate: new Date(root.shownYear, root.shownMonth, day)
                    readonly property bool available: !blank && root.availableSet
                                                      && root.isAvailable(cellDate)
                    readonly property bool selected: !blank && root.isSelected(cellDate)
                    objectName: blank ? "" : "day_" + day
                    width: root.cellSize
                    height: root.cellSize
                    radius: 10
                    color: selected ? "#2196F3"
                                    : ((available && root.enabled && hover.containsMouse)
                                       ? Qt.rgba(1, 1, 1, 0.1) : "transparent")
                    border.width: available && !selected ? 1 : 0
                    border.color: Qt.rgba(1, 1, 1, 0.1)

                    Text {
                        anchors.centerIn: parent
                        visible: !cell.blank
                        text: cell.day
                        font.pixelSize: root.dayFont
                        font.bold: cell.selected
                        color: !root.enabled ? "#9e9e9e" : (cell.available ? "white" : "#8a8a8a")
                    }
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: !cell.blank
                        onClicked: {
                            if (!root.enabled || !cell.available)
                                return
                            grid.forceActiveFocus()
                            root.selectedDate = cell.cellDate
                            root.dateSelected(cell.cellDate)
                        }
                    }
                }
            }
        }
    }
}
