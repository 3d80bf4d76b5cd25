#pragma once

#include <QImage>
#include <QMargins>
#include <QSize>

namespace formulaclip {

// One of the shadows a raised surface casts: offset downwards, blurred and
// grown (or shrunk) by the spread, in logical pixels.
struct ShadowLayer {
    qreal offsetY = 0;
    qreal blur = 0;
    qreal spread = 0;
    qreal alpha = 0;
};

// Material's three shadows (key light's umbra and penumbra, ambient light)
// for a surface raised by `elevation` dp; the nearest level at or below it.
struct ElevationShadows {
    ShadowLayer umbra, penumbra, ambient;
};
ElevationShadows elevationShadows(qreal elevation);

// The shadows of a rounded rectangle as a nine-patch picture, in device
// pixels: the shape lies `margin` pixels inside each edge, and the picture
// stretches along its one middle row and column. Along an axis where the
// shape is shorter than its straight middle would be, the picture is drawn
// for the shape's own length and does not stretch there.
struct ShadowPicture {
    QImage image; // black, premultiplied alpha
    int margin = 0;
    QMargins border;
};
ShadowPicture shadowPicture(qreal elevation, qreal radius, QSize shapeSize, qreal devicePixelRatio);
// The shape's size that picture is drawn for: the same for every shape whose
// sides are at least as long as the straight middle.
QSize shadowShapeSize(qreal elevation, qreal radius, QSize shapeSize, qreal devicePixelRatio);

} // namespace formulaclip
