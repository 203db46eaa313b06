import QtQuick

// The day's marker rows; the side panel hands it the controller.
Item {
    id: markersPanel
    property var videoWidget: null
}
