import QtQuick
import FormulaClip.Elevation
import FormulaClip.Snackbar // our own C++ types are not implicitly visible here in Qt 6.4

// Material 2's fixed snackbar: one bar at a time, full width along the bottom edge of the
// host, which is meant to fill the window above its content. A plain item, not a Popup: a
// Popup whose y is animated logs binding loops in Qt 6.4.
SnackBarHostBase {
    id: host

    // The window's theme.
    property bool dark

    // "idle", "entering", "shown", "leaving" or "dragging".
    readonly property string phase: internal.phase
    // Material 2 keeps a bar to two lines; LaTeX runs long, so we allow a few more.
    property int maximumLineCount: 3

    bar: barItem

    onCurrentChanged: {
        if (host.hasCurrent)
            internal.enter(internal.enterDuration)
    }

    QtObject {
        id: internal

        readonly property int enterDuration: 250
        readonly property int leaveDuration: 250
        // A drag past half the bar's height, or a downward flick, dismisses.
        readonly property real dismissShare: 0.5
        readonly property real dismissVelocity: 600 // px/s

        property string phase: "idle"
        property real releaseVelocity: 0

        // Material 2 inverts the bar against the theme: the container is on-surface at 80 %
        // over the surface, the text is the opposite theme's high-emphasis (87 %) text.
        readonly property color surface: MaterialStyle.background(host.dark)
        // Material's on-surface colour (QML takes names starting with "on" for handlers).
        readonly property color ink: MaterialStyle.onSurface(host.dark)
        property color container: Qt.tint(surface, Qt.rgba(ink.r, ink.g, ink.b, 0.8))
        property color content: Qt.rgba(1 - ink.r, 1 - ink.g, 1 - ink.b, 0.87)

        // The frame cross-fades a change of theme over 200 ms, but only what lies in its own
        // grab; the bar lies above it, outside the grab, so it fades alongside by itself.
        Behavior on container {
            ColorAnimation { duration: 200; easing.type: Easing.Linear }
        }
        Behavior on content {
            ColorAnimation { duration: 200; easing.type: Easing.Linear }
        }

        function stopAll() {
            enterAnimation.stop()
            stayAnimation.stop()
            leaveAnimation.stop()
        }

        function enter(duration) {
            stopAll()
            phase = "entering"
            enterAnimation.duration = duration
            enterAnimation.start()
        }

        function settle() {
            phase = "shown"
            stayAnimation.start()
        }

        function leave(duration) {
            stopAll()
            phase = "leaving"
            leaveAnimation.duration = duration
            leaveAnimation.start()
        }

        function finish() {
            barItem.reveal = 0
            phase = "idle"
            host.finishCurrent()
        }

        function beginDrag() {
            stopAll()
            releaseVelocity = 0
            phase = "dragging"
        }

        function endDrag() {
            // Fold the drag into reveal so the bar carries on from where the finger left it.
            const shown = Math.max(0, barItem.reveal - barItem.dragOffset / barItem.height)
            const dismissed = barItem.dragOffset > barItem.height * dismissShare
                    || releaseVelocity > dismissVelocity
            barItem.reveal = shown
            barItem.dragOffset = 0
            if (dismissed)
                leave(Math.round(leaveDuration * shown))
            else
                enter(Math.round(enterDuration * (1 - shown)))
        }
    }

    Item {
        id: barItem
        objectName: "snackBar"

        // 0: just below the bottom edge, 1: fully shown. The drag adds its own offset on top.
        property real reveal: 0
        property real dragOffset: 0

        width: host.width
        // Not implicitHeight: with a fixed line height, Text's implicit height comes out a
        // pixel short of its lines in Qt 6.4.
        height: Math.max(48, label.contentHeight + 28)
        y: host.height - reveal * height + dragOffset
        visible: host.hasCurrent

        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.current.plainText

        ElevatedSurface {
            id: sheet
            anchors.fill: parent
            color: internal.container
            radius: 2
            elevation: 6

            // A bar takes the clicks on it, as a Material surface does, instead
            // of letting them through to what lies beneath.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                cursorShape: Qt.ArrowCursor
            }

            Text {
                id: label
                objectName: "snackBarText"

                // Material 2's padding: 16 px at the sides, 14 above and below.
                x: 16
                y: 14
                width: sheet.width - 32
                height: sheet.height - 28
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                // Material 2 body 2: Roboto 14 px, 0.25 px tracking, 20 px lines.
                font.family: "Roboto"
                font.pixelSize: 14
                font.letterSpacing: 0.25
                lineHeight: 20
                lineHeightMode: Text.FixedHeight
                color: internal.content
                // Text ignores elide and maximumLineCount for rich text, so the content is
                // cut to fit before it gets here.
                text: host.hasCurrent ? host.current.richTextFitting(font, width, host.maximumLineCount) : ""
            }
        }

        // On the bar itself, so that the padding answers too.
        DragHandler {
            id: dragHandler
            objectName: "snackBarDragHandler"
            target: null
            xAxis.enabled: false
            onActiveChanged: active ? internal.beginDrag() : internal.endDrag()
            onTranslationChanged: {
                if (!active)
                    return
                barItem.dragOffset = Math.max(0, translation.y)
                internal.releaseVelocity = centroid.velocity.y
            }
        }
    }

    NumberAnimation {
        id: enterAnimation
        target: barItem
        property: "reveal"
        to: 1
        easing.type: Easing.OutCubic // decelerates into place
        onFinished: internal.settle()
    }

    PauseAnimation {
        id: stayAnimation
        duration: host.current.duration
        onFinished: internal.leave(internal.leaveDuration)
    }

    NumberAnimation {
        id: leaveAnimation
        target: barItem
        property: "reveal"
        to: 0
        easing.type: Easing.InCubic // accelerates away
        onFinished: internal.finish()
    }
}
