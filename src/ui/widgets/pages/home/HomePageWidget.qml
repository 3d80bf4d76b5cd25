import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Elevation
import FormulaClip.Formula
import FormulaClip.Home
import FormulaClip.Snackbar

// The home page view: the scope that owns the page state, around the one
// screen of the application.
Item {
    id: homePageWidget

    // The system's text settings (SystemAppearance), which the formula follows.
    required property QtObject appearance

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
                focus: true
            }
        }
    }

    // The screen body. Private to this file.
    component Scaffold: Page {
        id: scaffold
        objectName: "scaffold"

        required property HomePageScope scope
        readonly property HomePage page: scope.page

        // Material 2 has these in its type scale; Qt's Material style lacks
        // a type scale, so the two styles the screen uses are spelt out.
        readonly property font headlineMedium: Qt.font({ family: font.family, pixelSize: 34,
                                                         weight: Font.Normal, letterSpacing: 0.25 })
        readonly property font titleLarge: Qt.font({ family: font.family, pixelSize: 20,
                                                     weight: Font.Medium, letterSpacing: 0.15 })
        required property QtObject appearance
        readonly property color errorColor: MaterialColors.error(Material.theme)

        // The no-clip prompt.
        Label {
            objectName: "prompt"
            visible: scaffold.page.state === HomePage.NoClip
            anchors.centerIn: parent
            width: parent.width
            padding: 36
            text: "Click on the button below to take a screenshot"
            font: scaffold.headlineMedium
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        // With a clip: two halves of equal height, the clip above, the outcome below.
        // Made with the first clip: until then the screen is the prompt and the
        // button, and the window's start does not build what it cannot show.
        Loader {
            anchors.fill: parent
            active: scaffold.page.hasImage
            sourceComponent: halvesComponent
        }

        Component {
            id: halvesComponent

            Item {
                id: halves
                anchors.fill: parent

                Item {
                    id: upperHalf
                    objectName: "upperHalf"
                    width: parent.width
                    height: parent.height / 2

                    Item {
                        id: clipBox
                        anchors.fill: parent
                        anchors.leftMargin: 32
                        anchors.topMargin: 32
                        anchors.rightMargin: 32
                        anchors.bottomMargin: 16

                        // Card and image are fitted as one unit: the card's outer
                        // margin stays inside the box, and the picture keeps the
                        // clip's exact shape at whatever factor fits.
                        readonly property real cardMargin: 4
                        // The size in pixels of the clip on show.
                        property size shownSize
                        readonly property real fit: clipImage.status === Image.Ready
                                                    && shownSize.width > 0 && shownSize.height > 0
                                                    ? Math.max(0, Math.min((width - 2 * cardMargin) / shownSize.width,
                                                                           (height - 2 * cardMargin) / shownSize.height))
                                                    : 0

                        // A whole-screen clip would otherwise be held, and drawn from, at
                        // its full size. It is decoded no larger than the largest card this
                        // window can show on its screen (the window as large as the screen),
                        // and never enlarged: resizing the window needs no new decode, and no
                        // card covers more pixels than it is drawn from, unless the clip
                        // itself has fewer.
                        readonly property size incomingSize: scaffold.page.imageSize
                        readonly property bool incomingSized: incomingSize.width > 0 && incomingSize.height > 0
                        //
                        // Qt Quick's software renderer draws pictures without mipmaps: a
                        // clip drawn at a fraction of the size it is held at loses its thin
                        // strokes. There it is decoded at the card's own size instead, in
                        // steps of √2, so that resizing decodes again only now and then and
                        // a card is never drawn from more than √2 times its width or height.
                        readonly property bool drawsWithoutMipmaps: GraphicsInfo.api === GraphicsInfo.Software
                        readonly property real decodeFactor: {
                            if (!incomingSized)
                                return 1
                            const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
                            const widest = (Screen.width - 64 - 2 * cardMargin) * ratio
                            const tallest = (Screen.height / 2 - 48 - 2 * cardMargin) * ratio
                            if (widest <= 0 || tallest <= 0)
                                return 1
                            const screenFactor = Math.min(1, widest / incomingSize.width, tallest / incomingSize.height)
                            const cardFactor = Math.min((width - 2 * cardMargin) / incomingSize.width,
                                                        (height - 2 * cardMargin) / incomingSize.height) * ratio
                            if (!drawsWithoutMipmaps || !(cardFactor > 0))
                                return screenFactor
                            return Math.min(screenFactor, Math.pow(Math.SQRT2, Math.ceil(2 * Math.log2(cardFactor) - 1e-9)))
                        }
                        readonly property string incomingSource: !scaffold.page.hasImage ? ""
                            : !incomingSized ? scaffold.page.imageSource
                            : scaffold.page.imageSource + "/" + Math.max(1, Math.ceil(incomingSize.width * decodeFactor))
                              + "x" + Math.max(1, Math.ceil(incomingSize.height * decodeFactor))

                        // Decodes each new clip off the UI thread; never shown itself.
                        Image {
                            id: incomingClip
                            visible: false
                            source: clipBox.incomingSource
                            asynchronous: true
                            onStatusChanged: {
                                if (status === Image.Ready) {
                                    clipBox.shownSize = clipBox.incomingSized ? clipBox.incomingSize
                                                                              : Qt.size(implicitWidth, implicitHeight)
                                    clipImage.source = source
                                }
                            }
                        }

                        Pane {
                            id: clipCard
                            objectName: "clipCard"
                            anchors.centerIn: parent
                            width: clipBox.shownSize.width * clipBox.fit
                            height: clipBox.shownSize.height * clipBox.fit
                            visible: clipBox.fit > 0
                            padding: 0
                            background: ElevatedSurface {
                                color: clipCard.Material.theme === Material.Dark ? "#424242" : "#FFFFFF"
                                radius: 2
                                elevation: 8
                            }

                            Image {
                                id: clipImage
                                objectName: "clipImage"
                                anchors.fill: parent
                                // Takes each clip only once it is decoded (from the
                                // cache, at once), so the card keeps the last clip
                                // instead of collapsing while the next one decodes.
                                asynchronous: false
                                smooth: true
                                mipmap: true
                                fillMode: Image.Stretch
                            }
                        }
                    }
                }

                Item {
                    id: lowerHalf
                    objectName: "lowerHalf"
                    y: parent.height / 2
                    width: parent.width
                    height: parent.height - y

                    BusyIndicator {
                        objectName: "busyIndicator"
                        anchors.centerIn: parent
                        running: visible
                        visible: scaffold.page.state === HomePage.Busy
                    }

                    Item {
                        id: outcomeBox
                        anchors.fill: parent
                        anchors.leftMargin: 32
                        anchors.topMargin: 16
                        anchors.rightMargin: 32
                        anchors.bottomMargin: 32

                        FormulaView {
                            objectName: "formula"
                            visible: scaffold.page.state === HomePage.Formula
                            anchors.fill: parent
                            latex: visible ? scaffold.page.latex : ""
                            color: MaterialColors.onSurface(scaffold.Material.theme)
                            // A screen reader reads the formula as the LaTeX it shows.
                            Accessible.role: Accessible.Graphic
                            Accessible.name: scaffold.page.latex
                            fontPixelSize: scaffold.font.pixelSize
                            textScaleFactor: scaffold.appearance ? scaffold.appearance.textScaleFactor : 1
                            bold: scaffold.appearance ? scaffold.appearance.boldText : false
                        }

                        // Both texts take the whole box and centre their lines in it. A text
                        // longer than the box holds ends with an ellipsis at its lower edge
                        // instead of running over the clip and out of the window, and only the
                        // lines that fit are laid out: wrapped whole, a mebibyte without a
                        // space held the thread for a minute.
                        Label {
                            objectName: "plainText"
                            visible: scaffold.page.state === HomePage.PlainText
                            anchors.fill: parent
                            text: visible ? scaffold.page.ocrText : ""
                            font: scaffold.titleLarge
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                        }

                        Label {
                            objectName: "failureText"
                            readonly property bool failed: scaffold.page.state === HomePage.Failure
                            visible: failed || scaffold.page.state === HomePage.NothingFound
                            anchors.fill: parent
                            text: failed ? scaffold.page.errorMessage : "Couldn't find formulas"
                            font: scaffold.headlineMedium
                            color: scaffold.errorColor
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                        }
                    }
                }
            }
        }

        RoundButton {
            id: fab
            objectName: "captureButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 16
            // Like Material's fixed snackbar, a bar pushes the button up.
            anchors.bottomMargin: 16 + SnackBarHost.occupiedHeight
            width: 56
            height: 56
            topInset: 0
            bottomInset: 0
            leftInset: 0
            rightInset: 0
            highlighted: true
            icon.source: "add.svg"
            icon.width: 24
            icon.height: 24
            icon.color: Material.theme === Material.Dark ? "#DE000000" : "#FFFFFF"
            // The screen's one action: reachable with Tab and holding the focus
            // from the start, so Space or Enter takes a screenshot at once.
            focusPolicy: Qt.StrongFocus
            focus: true
            Accessible.name: "Take a screenshot"
            Accessible.description: "Drag a rectangle over a formula to get its LaTeX"
            onClicked: scaffold.page.snap()
            // A screen reader's "press" (Qt 6.4's buttons do nothing on it by themselves).
            Accessible.onPressAction: fab.clicked()
            // Qt's buttons take Space; desktop users expect Enter too.
            Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) fab.clicked() }
            Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) fab.clicked() }
            // With nothing else to reach, Tab leaves the focus where it is and Qt
            // keeps the reason it came with (none from the keyboard at start),
            // so the focus would stay invisible: Tab itself makes it shown.
            Keys.onTabPressed: (event) => {
                fab.focusReason = Qt.TabFocusReason
                event.accepted = false
            }
            Keys.onBacktabPressed: (event) => {
                fab.focusReason = Qt.BacktabFocusReason
                event.accepted = false
            }

            // Material's button, with a shadow every renderer draws.
            background: ElevatedSurface {
                radius: width / 2
                color: fab.enabled ? fab.Material.highlightedButtonColor : fab.Material.buttonDisabledColor
                // Material 2's floating action button: raised to 8 when hovered
                // or focused, to 12 while pressed.
                elevation: !fab.enabled ? 0 : fab.down ? 12 : fab.hovered || fab.visualFocus ? 8 : 6

                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    visible: fab.enabled && (fab.hovered || fab.visualFocus)
                    color: fab.Material.rippleColor
                }
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    visible: fab.down
                    color: fab.Material.rippleColor
                }
            }
        }
    }
}
