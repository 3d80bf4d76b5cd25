import QtQuick
import FormulaClip.Elevation

// A raised surface: a (rounded) rectangle that casts the shadow of its
// elevation, in density-independent pixels as Material counts them.
Rectangle {
    id: surface

    property real elevation: 0

    ElevationShadow {
        anchors.fill: parent
        // Below the surface itself, not only below its content.
        z: -1
        elevation: surface.elevation
        radius: surface.radius
    }
}
