pragma Singleton
import QtQuick

// State the panels share: the chosen export folder and the selected day's alarm maps.
QtObject {
    property string currentFolder: ""
    property var currentAlarms: []
}
