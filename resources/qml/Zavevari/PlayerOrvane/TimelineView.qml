import QtQuick
import QtQuick.Layouts

// The area under the video: the day bar, then the time code and the control bar in one row.
Rectangle {
    id: timelineView
    objectName: "timelineView"
    color: "#1E1E1E"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 5
        spacing: 0

        Timeline {
            id: timeline
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            TimeCode {
                id: timeCode
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }
            Controls {
                id: controls
                anchors.centerIn: parent
            }
        }
    }
}
