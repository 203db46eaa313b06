import QtQuick
import QtTest
import "qrc:/qml/Zavevari/PlayerOrvane/components"

Item {
    id: top
    width: 400
    height: 400

    Component { id: controlComponent; ButtonControl {} }
    Component { id: cameraComponent; ButtonCamera {} }
    Component { id: orvaneComponent; ButtonOrvane {} }
    Component { id: tabComponent; ButtonTab {} }
    Component { id: separatorComponent; SeparatorOrvane {} }
    Component {
        id: modelComponent
        ListModel {
            ListElement { camera: "Entrée" }
            ListElement { camera: "Quai" }
        }
    }

    SignalSpy { id: spy }

    TestCase {
        name: "SharedComponents"
        when: windowShown

        function test_controlShowsTheIconOverTheLabel() {
            var both = createTemporaryObject(controlComponent, top,
                                             { iconSource: "refresh", labelText: "Re-générer" })
            compare(both.width, 40)
            compare(both.height, 40)
            verify(findChild(both, "buttonIcon").visible)
            verify(!findChild(both, "buttonLabel").visible)
            tryCompare(findChild(both, "buttonIcon"), "status", Image.Ready)
            var label = createTemporaryObject(controlComponent, top, { labelText: "x8" })
            verify(findChild(label, "buttonLabel").visible)
            verify(!findChild(label, "buttonIcon").visible)
            label.enabled = false
            compare(findChild(label, "buttonLabel").color, Qt.color("grey"))
        }

        function test_everyIconLoads_data() {
            var names = ["home", "alarm", "mark", "minimize", "camera", "folder_white", "refresh",
                         "minus-30", "minus-10", "minus-5", "step_backward", "play", "pause",
                         "step_forward", "more-5", "more-10", "more-30", "settings", "screenshot",
                         "check", "export"]
            return names.map(function (n) { return { tag: n, name: n } })
        }
        function test_everyIconLoads(data) {
            var button = createTemporaryObject(controlComponent, top, { iconSource: data.name })
            tryCompare(findChild(button, "buttonIcon"), "status", Image.Ready)
        }

        function test_cameraSelectorWithoutCameras() {
            var selector = createTemporaryObject(cameraComponent, top)
            compare(selector.width, 220)
            compare(selector.height, 48)
            verify(!findChild(selector, "cameraCombo").enabled)
            compare(findChild(selector, "cameraText").text, "Aucune caméra")
            compare(findChild(selector, "cameraText").color, Qt.color("grey"))
            mouseClick(selector)
            verify(!selector.combo.popup.visible)
        }

        function test_cameraSelectorWithCameras() {
            var model = createTemporaryObject(modelComponent, top)
            var selector = createTemporaryObject(cameraComponent, top, { model: model })
            spy.target = selector
            spy.signalName = "cameraChanged"
            spy.clear()
            verify(findChild(selector, "cameraCombo").enabled)
            compare(selector.count, 2)
            compare(findChild(selector, "cameraText").text, "Entrée")
            selector.currentIndex = 1
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], 1)
            compare(findChild(selector, "cameraText").text, "Quai")
            mouseClick(selector)
            tryCompare(selector.combo.popup, "visible", true)
            mouseClick(selector)
            tryCompare(selector.combo.popup, "visible", false)
        }

        function test_orvaneButtonClicks() {
            var button = createTemporaryObject(orvaneComponent, top)
            compare(findChild(button, "buttonText").text, "Texte par défaut")
            spy.target = button
            spy.signalName = "clicked"
            spy.clear()
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_tabLooks() {
            var tab = createTemporaryObject(tabComponent, top)
            compare(tab.width, 48)
            compare(tab.padding, 15)
            compare(tab.background.color, Qt.color("transparent"))
            tab.checked = true
            compare(tab.background.color, Qt.color("#3E3E3E"))
            tab.noBackground = true
            verify(!tab.background.visible)
        }

        function test_separatorSizes() {
            var line = createTemporaryObject(separatorComponent, top)
            compare(line.width, 400)
            compare(line.height, 1)
            var upright = createTemporaryObject(separatorComponent, top, { vertical: true })
            compare(upright.width, 1)
            compare(upright.height, 400)
        }
    }
}
