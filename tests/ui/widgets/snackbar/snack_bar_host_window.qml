import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Snackbar

// The frame as the application sets it up: the host in the overlay layer, the scope around
// the content, and a floating button that keeps clear of the bar.
ApplicationWindow {
    property bool dark: false

    width: 480
    height: 360
    visible: true
    title: "Snackbar test"
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    SnackBarScopeProvider {
        objectName: "scopeProvider"
        anchors.fill: parent

        RoundButton {
            objectName: "floatingButton"
            readonly property real lift: SnackBarHost.occupiedHeight
            property int clicks: 0

            width: 56
            height: 56
            highlighted: true
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            anchors.bottomMargin: 16 + lift
            onClicked: ++clicks
        }
    }

    SnackBarHost {
        objectName: "snackBarHost"
        parent: Overlay.overlay
        anchors.fill: parent
    }
}
