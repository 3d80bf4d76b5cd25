#pragma once

#include "tex/tex_result.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>

namespace formulaclip {

// Turns a typeset formula into pixels with Qt Svg: the text colour and the
// bold-text setting are applied here, so the same SVG serves every theme.
class FormulaRenderer {
public:
    // Stroke added around every outline for the bold-text setting, in
    // thousandths of an em: thick enough to read as bold, and a stroke widens
    // glyphs in place instead of moving them.
    static constexpr qreal boldStroke = 30;

    // The part of the SVG's plane that the picture shows: the viewBox, grown by
    // half the bold stroke so that the thickened edges are not cut off.
    static QRectF drawnBox(const TexResult &result, bool bold);

    // The SVG document with currentColor replaced and the bold stroke added.
    static QByteArray styledSvg(const TexResult &result, const QColor &color, bool bold);

    // The formula drawn as large as an image of pixelSize holds it, in its own
    // proportions and centred. Recent pictures are kept, keyed by everything
    // that changes them. User-interface thread only.
    static QImage render(const TexResult &result, const QColor &color, bool bold, QSize pixelSize);
};

} // namespace formulaclip
