import QtQuick
import QtQuick.Controls.Basic
import "components"

// The playback control bar: speeds both ways, jumps, frame steps, play and pause, the stream
// choice, snapshot, integrity check and export. Every button is one call of the controller.
Item {
    id: controls
    objectName: "controls"
    property var controller: (typeof videoWidget !== "undefined") ? videoWidget : null

    property bool isPlaying: false
    property bool hasVideo: false
    readonly property var speeds: [-8, -4, -2, -1, 1, 2, 4, 8]
    property int selectedSpeedIndex: 4
    property var options: []
    property string selectedOption: "1"

    implicitWidth: row.implicitWidth
    implicitHeight: 60
    width: implicitWidth
    height: 60

    function toList(list) {
        var result = []
        if (list)
            for (var i = 0; i < list.length; ++i)
                result.push(String(list[i]))
        return result
    }
    function chooseSpeed(index) {
        selectedSpeedIndex = index
        console.log("[Controls] Vitesse " + speeds[index] + "x")
        if (controller)
            controller.set_playback_rate(speeds[index])
        isPlaying = true
    }
    function togglePlay() {
        if (!hasVideo || !controller)
            return
        if (isPlaying) {
            controller.pause_button()
            isPlaying = false
        } else {
            controller.start_button()
            isPlaying = true
        }
    }
    function jump(seconds) {
        if (!controller)
            return
        var position = Number(controller.get_current_read_time_is_ms()) + seconds * 1000
        if (position < 0)
            position = 0
        console.log("[Controls] Saut de " + seconds + " s vers " + position + " ms")
        controller.set_ztstream_reader_read_timestamp(position)
        isPlaying = true
    }
    function step(forward) {
        if (!controller)
            return
        if (forward)
            controller.next_frame_button()
        else
            controller.previous_frame_button()
        isPlaying = false
    }
    function chooseStream(identifier) {
        selectedOption = String(identifier)
        streamPopup.close()
        chooseSpeed(4)
        console.log("[Controls] Flux vidéo " + identifier)
        if (controller)
            controller.set_selected_videostream(Number(identifier))
    }
    function openStreamPopup() {
        streamPopup.lastHeight = -1
        streamPopup.visible = true
        heightWatch.start()
    }

    Connections {
        target: controls.controller
        ignoreUnknownSignals: true
        function onStartRead() {
            controls.isPlaying = true
            controls.hasVideo = true
            controls.options = controls.toList(controls.controller.get_videostreams_list())
        }
        function onUpdateStreams() {
            controls.options = controls.toList(controls.controller.get_videostreams_list())
        }
        function onDataChanged() {
            controls.hasVideo = true
            controls.chooseSpeed(4)
            controls.isPlaying = false
        }
    }

    // The popup's height settles once its column is laid out; it opens when two readings agree.
    Timer {
        id: heightWatch
        interval: 10
        repeat: true
        onTriggered: {
            if (streamPopup.height === streamPopup.lastHeight) {
                stop()
                var corner = settingsButton.mapToItem(controls, settingsButton.width,
                                                      settingsButton.height)
                streamPopup.x = corner.x
                streamPopup.bottomEdge = corner.y
                streamPopup.open()
            } else {
                streamPopup.lastHeight = streamPopup.height
            }
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10

        Column {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: 2
                delegate: Row {
                    property int rowIndex: index
                    spacing: 5
                    Repeater {
                        model: 4
                        delegate: ButtonControl {
                            property int speedIndex: rowIndex * 4 + index
                            property int speed: controls.speeds[speedIndex]
                            objectName: "speed_" + speed
                            width: 40
                            height: 20
                            enabled: controls.hasVideo
                            labelText: speed + "x"
                            isHighlighted: controls.selectedSpeedIndex === speedIndex
                            tooltipText: speed < 0 ? "Lecture en retour arrière à vitesse " + speed + "x"
                                                   : "Lecture en vitesse " + speed + "x"
                            onClicked: controls.chooseSpeed(speedIndex)
                        }
                    }
                }
            }
        }
        Item { width: 40; height: 1 }
        Row {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: [{ icon: "minus-30", tip: "Reculer de 30 secondes", s: -30 },
                        { icon: "minus-10", tip: "Reculer de 10 secondes", s: -10 },
                        { icon: "minus-5", tip: "Reculer de 5 secondes", s: -5 }]
                delegate: ButtonControl {
                    objectName: "jump_" + modelData.s
                    enabled: controls.hasVideo
                    iconSource: modelData.icon
                    tooltipText: modelData.tip
                    onClicked: controls.jump(modelData.s)
                }
            }
        }
        Row {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            ButtonControl {
                objectName: "previousFrameButton"
                enabled: controls.hasVideo
                iconSource: "step_backward"
                tooltipText: "Image précédente"
                onClicked: controls.step(false)
            }
            ButtonControl {
                objectName: "playButton"
                enabled: controls.hasVideo
                iconSource: controls.isPlaying ? "pause" : "play"
                onClicked: controls.togglePlay()
            }
            ButtonControl {
                objectName: "nextFrameButton"
                enabled: controls.hasVideo
                iconSource: "step_forward"
                tooltipText: "Image suivante"
                onClicked: controls.step(true)
            }
        }
        Row {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: [{ icon: "more-5", tip: "Avancer de 5 secondes", s: 5 },
                        { icon: "more-10", tip: "Avancer de 10 secondes", s: 10 },
                        { icon: "more-30", tip: "Avancer de 30 secondes", s: 30 }]
                delegate: ButtonControl {
                    objectName: "jump_" + modelData.s
                    enabled: controls.hasVideo
                    iconSource: modelData.icon
                    tooltipText: modelData.tip
                    onClicked: controls.jump(modelData.s)
                }
            }
        }
        Item { width: 40; height: 1 }
        Row {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            ButtonControl {
                id: settingsButton
                objectName: "settingsButton"
                enabled: controls.hasVideo
                iconSource: "settings"
                tooltipText: "Paramêtres"
                onClicked: controls.openStreamPopup()
            }
            ButtonControl {
                objectName: "snapshotButton"
                enabled: controls.hasVideo
                iconSource: "screenshot"
                tooltipText: "Capture"
                onClicked: if (controls.controller) controls.controller.snapshot_full_button()
            }
        }
        Item { width: 20; height: 1 }
        Row {
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter
            ButtonControl {
                objectName: "checkButton"
                enabled: controls.hasVideo
                iconSource: "check"
                tooltipText: "Vérification de l'intégrité des données vidéo"
                onClicked: if (controls.controller) controls.controller.check_integrity()
            }
            ButtonControl {
                objectName: "exportButton"
                enabled: controls.hasVideo
                iconSource: "export"
                tooltipText: "Exportation vidéo"
                onClicked: if (controls.controller) controls.controller.video_export()
            }
        }
    }

    Popup {
        id: streamPopup
        objectName: "streamPopup"
        property real lastHeight: -1
        // The column may still grow after the height settled (its rows are laid out when the
        // scene is next drawn): the bottom edge stays where it was put.
        property real bottomEdge: 0
        y: bottomEdge - height
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        padding: 10
        background: Rectangle { color: "white"; radius: 4 }
        contentItem: Column {
            spacing: 4
            Text {
                objectName: "streamTitle"
                visible: controls.options.length > 0
                text: "Choix du flux vidéo"
                font.bold: true
            }
            Text {
                objectName: "noStreamText"
                visible: controls.options.length === 0
                text: "Aucun flux vidéo disponible"
                color: "grey"
                font.italic: true
            }
            Repeater {
                model: controls.options
                delegate: RadioButton {
                    objectName: "stream_" + modelData
                    text: "Vidéo " + modelData
                    checked: modelData === controls.selectedOption
                    onClicked: controls.chooseStream(modelData)
                }
            }
        }
    }
}
