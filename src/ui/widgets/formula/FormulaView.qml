import QtQuick
import QtQuick.Controls.Material
import FormulaClip.Elevation
import FormulaClip.Formula

// A typeset TeX formula fitted into the view: display style, one uniform
// factor, centred. When the formula cannot be typeset, the typesetter's
// message takes its place as selectable text, fitted the same way.
Item {
    id: view

    property string latex
    // The formula's colour: the theme's on-surface colour.
    property color color: styleProbe.color
    // The default text style's size at this place, before textScaleFactor.
    property real fontPixelSize: styleProbe.fontInfo.pixelSize
    property real textScaleFactor: 1
    // The platform's bold-text setting.
    property bool bold: false

    readonly property int status: picture.status
    readonly property string message: picture.message

    implicitWidth: picture.status === FormulaPicture.Failed ? messageText.implicitWidth : picture.implicitWidth
    implicitHeight: picture.status === FormulaPicture.Failed ? messageText.implicitHeight : picture.implicitHeight

    // Carries the default text style and foreground of the theme at this place,
    // which the failure text uses instead of the formula's colour.
    Label {
        id: styleProbe
        visible: false
    }

    FormulaPicture {
        id: picture
        objectName: "formulaPicture"
        anchors.fill: parent
        visible: status !== FormulaPicture.Failed
        latex: view.latex
        color: view.color
        fontPixelSize: view.fontPixelSize * view.textScaleFactor
        bold: view.bold
    }

    TextEdit {
        id: messageText
        objectName: "formulaMessage"
        // The context menu is made on the first right click: few messages are
        // ever right-clicked, and a Material menu costs the start-up a few
        // milliseconds.
        property Menu contextMenu: null
        visible: picture.status === FormulaPicture.Failed
        text: visible ? picture.message : ""
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        // Reached with Tab, selected with the keyboard's own keys (Shift with
        // the arrows, Ctrl+A) and copied with Ctrl+C; the menu key opens the
        // same menu a right click does.
        activeFocusOnTab: true
        selectByKeyboard: true
        Keys.onPressed: (event) => {
            const menu = event.key === Qt.Key_Menu
                         || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
            if (menu)
                messageText.openContextMenu()
            // Every other key goes on to the text's own handling (selection, copy).
            event.accepted = menu
        }
        persistentSelection: contextMenu !== null && contextMenu.visible
        // Lines break only where the message has line breaks; the whole text is
        // then scaled into the box, so it is drawn from outlines to stay sharp.
        wrapMode: TextEdit.NoWrap
        renderType: TextEdit.QtRendering
        font.family: styleProbe.font.family
        font.pixelSize: view.fontPixelSize * view.textScaleFactor
        font.weight: view.bold ? Font.Bold : styleProbe.font.weight
        color: styleProbe.color
        selectionColor: view.Material.accentColor
        selectedTextColor: view.Material.primaryHighlightedTextColor

        width: implicitWidth
        height: implicitHeight
        x: (view.width - width) / 2
        y: (view.height - height) / 2
        scale: width > 0 && height > 0 ? Math.min(view.width / width, view.height / height) : 1

        function openContextMenu() {
            if (!contextMenu)
                contextMenu = contextMenuComponent.createObject(messageText)
            contextMenu.popup()
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: messageText.openContextMenu()
        }

        Component {
            id: contextMenuComponent
            Menu {
                id: contextMenu
                objectName: "formulaMessageMenu"
                // Material's menu, with a shadow every renderer draws.
                background: ElevatedSurface {
                    implicitWidth: 200
                    implicitHeight: contextMenu.Material.menuItemHeight
                    radius: 3
                    color: contextMenu.Material.dialogColor
                    elevation: 8
                }
                MenuItem {
                    text: qsTr("Copy")
                    enabled: messageText.selectedText.length > 0
                    onTriggered: messageText.copy()
                }
                MenuItem {
                    text: qsTr("Select All")
                    onTriggered: messageText.selectAll()
                }
            }
        }
    }
}
