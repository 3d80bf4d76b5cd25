#pragma once
// Our PNG writer: the rows filtered and deflated in strips, side by side.

#include "png/png_encoder.h"
#include "png/png_header.h"

namespace formulaclip {

// How the strip writer filters rows and deflates them. The defaults are what
// encodePng uses; the others exist to be measured against them.
struct PngStripOptions {
    // Palette pictures are never filtered: their indices are not quantities
    // a difference would make smaller. ByRow picks None or Paeth for each row
    // from what the row holds.
    enum class Filter { None, Paeth, ByRow };

    Filter filter = Filter::ByRow;
    int level = 4;
    int zlibStrategy = 0; // Z_DEFAULT_STRATEGY
};

// The PNG file of the header and its rows. Throws PngEncodingError.
QByteArray writePngInStrips(const PngHeader &header, const PngRowFill &fill, const PngStripOptions &options = {});

} // namespace formulaclip
