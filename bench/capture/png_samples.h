#pragma once
// Pictures like the clips users take: formulas and text as screens draw
// them (antialiased in grey, or in the coloured fringes of subpixel
// rendering), whole screens with a photo or a page of text, and the
// end-to-end suite's backdrop. Drawn in code, so every run measures the same
// pixels. Needs a QGuiApplication for the fonts.

#include <QImage>
#include <QString>

#include <vector>

namespace formulaclip::bench {

struct PngSample {
    QString name;
    QImage image;
};

std::vector<PngSample> pngSamples();

} // namespace formulaclip::bench
