import QtQuick
import FormulaClip.Elevation
import FormulaClip.Home

// The application frame: theme, title and the home page view. A plain window
// of plain items: Qt Quick Controls' types (the Material style among them)
// are read only for the screen with a clip, after the first frame.
Window {
    id: window
    objectName: "appWindow"

    // The system's light/dark and text settings, from the platform layer.
    required property QtObject appearance

    // The theme in force. It trails appearance.dark by one grab of the old
    // frame, which the cross-fade below needs.
    property bool darkTheme
    Component.onCompleted: darkTheme = appearance.dark

    // True once the first frame is on the screen: set at the event loop's
    // next turn, not inside the signal that the frame was swapped.
    property bool firstFrameShown: false
    function markFirstFrameShown() { firstFrameShown = true }
    Connections {
        target: window
        enabled: !window.firstFrameShown
        function onFrameSwapped() { Qt.callLater(window.markFirstFrameShown) }
    }

    width: 800
    height: 600
    minimumWidth: 360
    minimumHeight: 360
    visible: true
    title: "Formula Clip"
    color: MaterialStyle.background(darkTheme)

    // What the theme change grabs: the frame, and over it the picture of a
    // change still fading, so a new change starts from what is on screen.
    Item {
        id: stage
        anchors.fill: parent

        // The window's background, drawn as an item only for the grab, which
        // would otherwise leave it out: at other times the window's own
        // background colour shows, one draw fewer in every frame.
        Rectangle {
            id: frame
            objectName: "frame"
            anchors.fill: parent
            color: window.grabbing ? MaterialStyle.background(window.darkTheme) : "transparent"

            HomePageWidget {
                anchors.fill: parent
                appearance: window.appearance
                dark: window.darkTheme
                firstFrameShown: window.firstFrameShown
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

    // The frame's host for transient message bars (SnackBarHost), above the
    // home view. Made once the first frame is up, and only then read: no
    // message can come before the first press.
    Loader {
        id: messageHost
        anchors.fill: parent
    }
    onFirstFrameShownChanged: {
        // Where our QML modules are compiled into the program.
        messageHost.setSource("qrc:/qt/qml/FormulaClip/Snackbar/SnackBarHost.qml",
                              { objectName: "snackBarHost", dark: window.darkTheme })
    }
    Binding {
        target: messageHost.item
        property: "dark"
        value: window.darkTheme
        when: messageHost.item !== null
    }

    NumberAnimation {
        id: fadeOut
        objectName: "themeFade"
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
