import QtQuick
import QtQuick.Controls.Material
import FormulaClip.Elevation
import FormulaClip.Formula
import FormulaClip.Home

// The home screen with a clip: two halves of equal height, the clip above,
// the outcome below (the busy indicator, the formula, the plain text or the
// failure). The frame draws without Qt Quick Controls; here Material's own
// controls (imported by themselves, whatever style the environment names)
// take the frame's theme and palette. Their font and locale are the
// application's, which the frame sets.
Pane {
    id: halves

    required property HomePage page
    // The system's text settings (SystemAppearance), which the formula follows.
    required property QtObject appearance
    // The frame's theme.
    property bool dark

    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
    padding: 0
    // The frame draws the background.
    background: null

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
            readonly property size incomingSize: halves.page.imageSize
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
            readonly property string incomingSource: !halves.page.hasImage ? ""
                : !incomingSized ? halves.page.imageSource
                : halves.page.imageSource + "/" + Math.max(1, Math.ceil(incomingSize.width * decodeFactor))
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
                    color: halves.dark ? "#424242" : "#FFFFFF"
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
            visible: halves.page.state === HomePage.Busy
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
                visible: halves.page.state === HomePage.Formula
                anchors.fill: parent
                latex: visible ? halves.page.latex : ""
                color: MaterialStyle.onSurface(halves.dark)
                // A screen reader reads the formula as the LaTeX it shows.
                Accessible.role: Accessible.Graphic
                Accessible.name: halves.page.latex
                fontPixelSize: halves.font.pixelSize
                textScaleFactor: halves.appearance ? halves.appearance.textScaleFactor : 1
                bold: halves.appearance ? halves.appearance.boldText : false
            }

            // Both texts take the whole box and centre their lines in it. A text
            // longer than the box holds ends with an ellipsis at its lower edge
            // instead of running over the clip and out of the window, and only the
            // lines that fit are laid out: wrapped whole, a mebibyte without a
            // space held the thread for a minute.
            Label {
                objectName: "plainText"
                visible: halves.page.state === HomePage.PlainText
                anchors.fill: parent
                text: visible ? halves.page.ocrText : ""
                font: MaterialStyle.titleLarge
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
            }

            Label {
                objectName: "failureText"
                readonly property bool failed: halves.page.state === HomePage.Failure
                visible: failed || halves.page.state === HomePage.NothingFound
                anchors.fill: parent
                text: failed ? halves.page.errorMessage : "Couldn't find formulas"
                font: MaterialStyle.headlineMedium
                color: MaterialStyle.error(halves.dark)
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
            }
        }
    }
}
