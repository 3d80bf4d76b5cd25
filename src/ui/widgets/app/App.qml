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

    Pane {
        id: frame
        objectName: "frame"
        anchors.fill: parent
        padding: 0

        HomePageWidget {
            anchors.fill: parent
        }
    }

    // The frame's host for transient message bars, above the home view.
    SnackBarHost {
        objectName: "snackBarHost"
        parent: Overlay.overlay
        anchors.fill: parent
    }

    // A 200 ms linear change of theme. Animating colours one by one would
    // leave derived colours (shadows, ripples, disabled tints) jumping, so
    // the old frame is grabbed, laid on top, the theme switched beneath it,
    // and the grab faded out.
    Image {
        id: previousFrame
        objectName: "themeTransition"
        anchors.fill: parent
        visible: opacity > 0
        opacity: 0
        cache: false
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
    onSystemDarkChanged: {
        if (systemDark === darkTheme)
            return
        if (!window.visible || frame.width <= 0 || frame.height <= 0) {
            darkTheme = systemDark
            return
        }
        const target = systemDark
        const grabbed = frame.grabToImage(function(result) {
            previousFrame.source = result.url
            previousFrame.opacity = 1
            window.darkTheme = target
            fadeOut.restart()
        })
        if (!grabbed)
            darkTheme = systemDark
    }
}
