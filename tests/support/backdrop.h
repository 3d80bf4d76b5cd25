#pragma once
// Backdrop: what the suite puts on the root window for the user to clip: a
// sheet of paper with a line of text, three formulas and a colour figure,
// beside the place where the application's window opens. Every clip's pixels
// are therefore known in advance.

#include <QImage>
#include <QRect>
#include <QSize>

namespace formulaclip::e2e {

class Backdrop {
public:
    // Paints the picture for a screen of `size` (at least 1280×800).
    explicit Backdrop(const QSize &size);

    const QImage &picture() const { return m_picture; }
    // The pixels a rectangle of the screen holds.
    QImage pixelsOf(const QRect &area) const { return m_picture.copy(area); }

    // Rectangles to drag, in screen pixels. Odd sizes on purpose: a clip that
    // is a pixel short or scaled by the device-pixel ratio does not match.
    QRect headingLine() const { return m_heading; }
    QRect quadraticFormula() const { return m_quadratic; }
    QRect eulerIdentity() const { return m_euler; }
    QRect integral() const { return m_integral; }
    QRect colourFigure() const { return m_figure; }

private:
    QImage m_picture;
    QRect m_heading;
    QRect m_quadratic;
    QRect m_euler;
    QRect m_integral;
    QRect m_figure;
};

} // namespace formulaclip::e2e
