import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Snackbar

// The frame as the application sets it up: the scope around the content, the host above it,
// and a floating button that keeps clear of the bar.
Window {
    id: window
    property bool dark: false

    width: 480
    height: 360
    visible: true
    title: "Snackbar test"
    color: dark ? "#303030" : "#FAFAFA"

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
            Material.theme: window.dark ? Material.Dark : Material.Light
            Material.accent: Material.Blue
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            anchors.bottomMargin: 16 + lift
            onClicked: ++clicks
        }
    }

    SnackBarHost {
        objectName: "snackBarHost"
        anchors.fill: parent
        dark: window.dark
    }
}
