import QtQuick

// The area under the video: the day bar, the time code and the control bar.
Rectangle {
    id: timelineView
    objectName: "timelineView"
    color: "#121212"
}
