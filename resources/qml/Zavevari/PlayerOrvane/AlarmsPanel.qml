import QtQuick

// The day's alarm cards; the side panel hands it the controller.
Item {
    id: alarmsPanel
    property var videoWidget: null
}
