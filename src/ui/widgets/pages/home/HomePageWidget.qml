import QtQuick
import FormulaClip.Elevation
import FormulaClip.Home
import FormulaClip.Snackbar

// The home page view: the scope that owns the page state, around the one
// screen of the application.
Item {
    id: homePageWidget

    // The system's text settings (SystemAppearance), which the formula follows.
    required property QtObject appearance
    // The theme in force: the frame's, which trails the system's setting by
    // its cross-fade.
    required property bool dark
    // True once the window's first frame is up.
    required property bool firstFrameShown

    // Two scopes around the screen: the outer one owns the listener that
    // turns posted messages into bars, the inner one the page state, which
    // it lends to the screen, its only dependent.
    SnackBarScopeProvider {
        objectName: "snackBarScopeProvider"
        anchors.fill: parent

        HomePageScope {
            id: homeScope
            objectName: "homePageScope"
            anchors.fill: parent

            Scaffold {
                anchors.fill: parent
                scope: homeScope
                appearance: homePageWidget.appearance
                dark: homePageWidget.dark
                firstFrameShown: homePageWidget.firstFrameShown
                focus: true
            }
        }
    }

    // The screen body. Private to this file. Until the first clip it is the
    // prompt and the round button, drawn from plain Qt Quick items so that
    // the window's first frame waits for nothing else.
    component Scaffold: FocusScope {
        id: scaffold
        objectName: "scaffold"

        required property HomePageScope scope
        readonly property HomePage page: scope.page
        required property QtObject appearance
        required property bool dark
        required property bool firstFrameShown

        // The no-clip prompt.
        Text {
            objectName: "prompt"
            visible: !scaffold.page.hasImage
            anchors.centerIn: parent
            width: parent.width
            padding: 36
            text: scaffold.page.prompt
            font: MaterialStyle.headlineMedium
            color: MaterialStyle.foreground(scaffold.dark)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        // With a clip: the clip above, the outcome below, in Material controls.
        // They are made once the first frame is up, between frames, while QML's
        // loader thread reads their types (a first clip that comes sooner,
        // which only a test can bring, waits for them as well).
        Loader {
            id: halves
            anchors.fill: parent
            visible: scaffold.page.hasImage
            asynchronous: true
            readonly property bool wanted: scaffold.page.hasImage || scaffold.firstFrameShown
            onWantedChanged: {
                if (wanted && status === Loader.Null)
                    setSource("ClipAndOutcome.qml", { page: scaffold.page, appearance: scaffold.appearance,
                                                      dark: scaffold.dark })
            }
        }
        Binding {
            target: halves.item
            property: "dark"
            value: scaffold.dark
            when: halves.item !== null
        }

        FloatingActionButton {
            id: fab
            objectName: "captureButton"
            dark: scaffold.dark
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 16
            // Like Material's fixed snackbar, a bar pushes the button up.
            anchors.bottomMargin: 16 + SnackBarHostBase.occupiedHeight
            // The screen's one action: reachable with Tab and holding the focus
            // from the start, so Space or Enter takes a screenshot at once.
            focus: true
            Accessible.name: "Take a screenshot"
            Accessible.description: "Drag a rectangle over a formula to get its LaTeX"
            onClicked: scaffold.page.snap()
        }
    }
}
