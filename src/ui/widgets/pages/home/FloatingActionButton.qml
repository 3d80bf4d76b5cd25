import QtQuick
import FormulaClip.Elevation
import FormulaClip.Home

// Material 2's floating action button with the add icon, in the accent
// colour: 56 px round, raised to 6, to 8 while hovered or focused from the
// keyboard, to 12 while pressed, with a shadow every renderer draws.
ButtonBase {
    id: fab

    property bool dark

    implicitWidth: 56
    implicitHeight: 56

    Accessible.role: Accessible.Button
    Accessible.focusable: true
    // A screen reader's "press" (a plain item does nothing on it by itself).
    Accessible.onPressAction: fab.click()

    ElevatedSurface {
        id: surface
        anchors.fill: parent
        radius: width / 2
        color: fab.enabled ? MaterialStyle.accent(fab.dark) : MaterialStyle.disabledButton(fab.dark)
        elevation: !fab.enabled ? 0 : fab.down ? 12 : fab.hovered || fab.visualFocus ? 8 : 6

        // The state layers: one for hover and keyboard focus, one more while pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: fab.enabled && (fab.hovered || fab.visualFocus)
            color: MaterialStyle.ripple(fab.dark)
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: fab.down
            color: MaterialStyle.ripple(fab.dark)
        }
    }

    // Material's "add" icon, 24 px: a bar 14 px long and 2 px thick each way,
    // drawn as three pieces that do not overlap, so that a translucent ink
    // (87 % black on the dark theme's accent) is even where the bars cross.
    Item {
        anchors.centerIn: parent
        width: 24
        height: 24

        readonly property color ink: MaterialStyle.onAccent(fab.dark)

        Rectangle {
            x: 5
            y: 11
            width: 14
            height: 2
            color: parent.ink
        }
        Rectangle {
            x: 11
            y: 5
            width: 2
            height: 6
            color: parent.ink
        }
        Rectangle {
            x: 11
            y: 13
            width: 2
            height: 6
            color: parent.ink
        }
    }
}
