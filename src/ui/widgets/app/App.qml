import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Home
import FormulaClip.Snackbar

// The application frame: theme, locale, title and the home page view.
ApplicationWindow {
    id: window
    objectName: "appWindow"

    // The system's light/dark and text settings, from the platform layer.
    required property QtObject appearance

    // The theme in force. It trails appearance.dark by one grab of the old
    // frame, which the cross-fade below needs.
    property bool darkTheme
    Component.onCompleted: darkTheme = appearance.dark

    width: 800
    height: 600
    minimumWidth: 360
    minimumHeight: 360
    visible: true
    title: "Formula Clip"
    locale: Qt.locale("en_US")
    font.family: "Roboto"

    Material.theme: darkTheme ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    // What the theme change grabs: the frame, and over it the picture of a
    // change still fading, so a new change starts from what is on screen.
    Item {
        id: stage
        anchors.fill: parent

        Pane {
            id: frame
            objectName: "frame"
            anchors.fill: parent
            padding: 0
            // A pane is a focus scope: the page's button can only hold the
            // focus while its pane does.
            focus: true

            HomePageWidget {
                anchors.fill: parent
                appearance: window.appearance
            }
        }

        // A 200 ms linear change of theme. Animating colours one by one would
        // leave derived colours (shadows, ripples, disabled tints) jumping, so
        // what is on screen is grabbed, laid on top, the theme switched
        // beneath it, and the grab faded out.
        Image {
            id: previousFrame
            objectName: "themeTransition"
            anchors.fill: parent
            visible: opacity > 0
            opacity: 0
            cache: false
        }
    }

    // The frame's host for transient message bars, above the home view.
    SnackBarHost {
        objectName: "snackBarHost"
        parent: Overlay.overlay
        anchors.fill: parent
    }

    NumberAnimation {
        id: fadeOut
        target: previousFrame
        property: "opacity"
        from: 1
        to: 0
        duration: 200
        easing.type: Easing.Linear
        onFinished: previousFrame.source = ""
    }


    property bool systemDark: appearance.dark
    onSystemDarkChanged: followSystem()

    // A grab is on its way. Its arrival applies the setting of that moment,
    // however often the setting changed meanwhile, so the window always ends
    // in the system's theme (a setting that flipped back needs no fade).
    property bool grabbing: false

    function followSystem() {
        if (grabbing || systemDark === darkTheme)
            return
        if (!window.visible || stage.width <= 0 || stage.height <= 0) {
            switchAtOnce()
            return
        }
        grabbing = true
        grabBound.restart()
        const started = stage.grabToImage(function(result) {
            if (!window.grabbing)
                return // too late: the bound switched already
            window.grabbing = false
            grabBound.stop()
            if (window.systemDark === window.darkTheme)
                return
            previousFrame.source = result.url
            previousFrame.opacity = 1
            window.darkTheme = window.systemDark
            fadeOut.restart()
        })
        if (!started) {
            grabbing = false
            grabBound.stop()
            switchAtOnce()
        }
    }

    function switchAtOnce() {
        fadeOut.stop()
        previousFrame.opacity = 0
        previousFrame.source = ""
        darkTheme = systemDark
    }

    // A grab is made with the next frame; a window that draws no frame (hidden
    // or minimised on some desktops) never delivers it, and must still change.
    Timer {
        id: grabBound
        interval: 250
        onTriggered: {
            window.grabbing = false
            window.switchAtOnce()
        }
    }
}
