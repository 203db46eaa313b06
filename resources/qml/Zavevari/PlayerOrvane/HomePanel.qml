import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt.labs.platform
import "components"

// Folder, day and index of the player: the calendar, the index rebuild with its status and the
// folder button. It reaches the controller through the "videoWidget" context property.
Rectangle {
    id: homePanel
    color: "#1A1A1A"

    property string selectedDate: ""
    property string selectedCamera: ""
    property var availableDates: []
    property bool indexing: false
    property string buttonText: "Aucun dossier sélectionné"
    property var camerasModel: null
    property var cameraSelector: null

    readonly property var controller: (typeof videoWidget !== "undefined") ? videoWidget : null
    readonly property var appInfo: (typeof AppInfo !== "undefined") ? AppInfo : null
    readonly property var folderDialog: (typeof ZTFolderDialogController !== "undefined")
                                        ? ZTFolderDialogController : null

    function displayName(path) {
        if (!path || path === "")
            return "Aucun dossier sélectionné"
        return "/" + path.substring(path.lastIndexOf("/") + 1)
    }
    function dayText(d) {
        function pad(n) { return (n < 10 ? "0" : "") + n }
        return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate())
    }
    function parseDay(text) {
        var parts = text.split("-")
        return new Date(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2]))
    }
    function toArray(list) {
        var result = []
        if (list)
            for (var i = 0; i < list.length; ++i)
                result.push(String(list[i]))
        return result
    }
    function clearCameras() {
        if (camerasModel)
            camerasModel.clear()
    }

    function selectFolder(path) {
        console.log("[HomePanel] select folder " + path)
        buttonText = displayName(path)
        AppState.currentFolder = path
        availableDates = toArray(controller.get_available_days(path))
        calendar.availableDates = JSON.stringify(availableDates)
        var date = controller.selected_date()
        if (date && date !== "") {
            selectedDate = date
            var day = parseDay(date)
            calendar.selectedDate = day
            calendar.currentMonth = new Date(day.getFullYear(), day.getMonth(), 1)
            loadCameras()
        } else {
            selectedDate = ""
            selectedCamera = ""
            clearCameras()
            // No folder left to rebuild: the button would only wait for an answer.
            regenerateButton.enabled = false
            buttonText = "Aucun dossier sélectionné"
        }
        AppState.currentAlarms = []
    }

    function openFolder() {
        if (!folderDialog) {
            console.error("[HomePanel] ZTFolderDialogController absent")
            return
        }
        selectFolder(folderDialog.openFolderDialog())
    }

    function loadCameras() {
        if (selectedDate === "") {
            console.log("[HomePanel] loadCameras: aucune date sélectionnée")
            return
        }
        selectedCamera = controller.selected_camera()
        clearCameras()
        regenerateButton.enabled = false
        calendar.enabled = false
        console.log("[HomePanel] loadCameras " + selectedDate)
        controller.get_cameras_for_date_async(selectedDate)
    }

    function onCameraSelected(camera) {
        selectedCamera = camera
        controller.set_selected_camera(camera)
        AppState.currentAlarms = controller.day_alarm_list_string()
    }

    function startStatus() {
        resultText.hideNow()
        statusText.blinking = true
    }
    function stopStatus(success) {
        statusText.blinking = false
        regenerateButton.enabled = true
        calendar.enabled = true
        resultText.showResult(success)
    }

    Connections {
        target: homePanel.controller
        function onCamerasForDateReady(cameras) {
            var names = homePanel.toArray(cameras)
            homePanel.clearCameras()
            if (names.length === 0) {
                AppState.currentAlarms = []
                calendar.enabled = true
                return
            }
            for (var i = 0; i < names.length; ++i)
                homePanel.camerasModel.append({ "camera": names[i] })
            var row = names.indexOf(homePanel.selectedCamera)
            if (row < 0) {
                if (homePanel.selectedCamera !== "")
                    console.warn("[HomePanel] Caméra \"" + homePanel.selectedCamera
                                 + "\" non trouvée. Sélection de la première caméra par défaut.")
                row = 0
            }
            if (homePanel.cameraSelector)
                homePanel.cameraSelector.currentIndex = row
            homePanel.onCameraSelected(names[row])
            regenerateButton.enabled = true
            calendar.enabled = true
        }
        function onCamerasForDateError(message) {
            console.warn("[HomePanel] " + message)
            homePanel.clearCameras()
            regenerateButton.enabled = false
            AppState.currentAlarms = []
            calendar.enabled = true
        }
        function onStartIndexGeneration() {
            statusText.blinking = true
            homePanel.indexing = true
        }
        function onIndexGenerated() {
            homePanel.loadCameras()
            homePanel.stopStatus(true)
            homePanel.indexing = false
        }
        function onIndexFailed() {
            homePanel.stopStatus(false)
            homePanel.indexing = false
        }
    }

    Component.onCompleted: {
        if (!controller) {
            console.error("[HomePanel] videoWidget absent du contexte")
            return
        }
        if (AppState.currentFolder !== "" || !appInfo)
            return
        if (controller.is_orvane_directory(appInfo.appDir))
            selectFolder(appInfo.appDir)
        else if (controller.is_orvane_directory(appInfo.parentOrvaneDir))
            selectFolder(appInfo.parentOrvaneDir)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CustomCalendar {
            id: calendar
            objectName: "calendar"
            compact: true
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.preferredHeight: implicitHeight
            onDateSelected: function (d) {
                homePanel.selectedDate = homePanel.dayText(d)
                homePanel.controller.set_selected_date(homePanel.selectedDate)
                homePanel.loadCameras()
            }
        }

        Item { Layout.preferredHeight: 8 }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10

            ButtonControl {
                id: regenerateButton
                objectName: "regenerateButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                iconSource: "refresh"
                tooltipText: "Re-générer l’indexation des fichiers"
                labelText: "Re-générer l’index"
                enabled: false
                onClicked: {
                    homePanel.startStatus()
                    homePanel.controller.regenerate_index()
                    regenerateButton.enabled = false
                    calendar.enabled = false
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 24

                Text {
                    id: statusText
                    objectName: "indexStatusText"
                    property bool blinking: false
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Indexation en cours..."
                    color: "white"
                    font.bold: true
                    opacity: 0
                    onBlinkingChanged: {
                        if (blinking) {
                            fadeOut.stop()
                            blink.restart()
                        } else {
                            blink.stop()
                            fadeOut.restart()
                        }
                    }
                    SequentialAnimation {
                        id: blink
                        loops: Animation.Infinite
                        NumberAnimation { target: statusText; property: "opacity"; from: 0; to: 1; duration: 1000 }
                        NumberAnimation { target: statusText; property: "opacity"; from: 1; to: 0; duration: 1000 }
                    }
                    NumberAnimation {
                        id: fadeOut
                        target: statusText
                        property: "opacity"
                        to: 0
                        duration: 800
                    }
                }

                Text {
                    id: resultText
                    objectName: "indexResultText"
                    property bool success: true
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    visible: false
                    color: success ? "white" : "red"
                    font.bold: true
                    text: success ? "Indexation terminée" : "Échec de l’indexation"
                    function showResult(ok) {
                        resultFade.stop()
                        success = ok
                        opacity = 1
                        visible = true
                        resultTimer.restart()
                    }
                    function hideNow() {
                        resultTimer.stop()
                        resultFade.stop()
                        visible = false
                        opacity = 1
                    }
                    Timer {
                        id: resultTimer
                        interval: 5000
                        onTriggered: resultFade.restart()
                    }
                    SequentialAnimation {
                        id: resultFade
                        NumberAnimation { target: resultText; property: "opacity"; to: 0; duration: 800 }
                        ScriptAction {
                            script: {
                                resultText.visible = false
                                resultText.opacity = 1
                            }
                        }
                    }
                }
            }
        }

        Item { Layout.preferredHeight: 15 }

        ButtonOrvane {
            id: folderButton
            objectName: "folderButton"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.preferredHeight: 48
            iconSource: "folder_white"
            text: homePanel.buttonText
            onClicked: homePanel.openFolder()
        }

        Item { Layout.fillHeight: true }
    }

    // Blocks the panel while an index is rebuilt.
    MouseArea {
        objectName: "indexingBlocker"
        anchors.fill: parent
        z: 100
        visible: homePanel.indexing
        enabled: homePanel.indexing
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.BusyCursor
        onWheel: function (wheel) { wheel.accepted = true }
    }
}
