import QtQuick

// The playback control bar under the day bar.
Item {
    id: controls
    implicitHeight: 48
}
