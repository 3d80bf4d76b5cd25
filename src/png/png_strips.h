#pragma once
// Our PNG writer: the rows filtered and deflated in strips, side by side.

#include "png/png_encoder.h"
#include "png/png_header.h"

#include <stop_token>

namespace formulaclip {

// How the strip writer filters rows and deflates them. The defaults are what
// encodePng uses; the others exist to be measured against them.
struct PngStripOptions {
    // Palette pictures are never filtered: their indices are not quantities
    // a difference would make smaller. ByRow picks None or Paeth for each row
    // from what the row holds.
    enum class Filter { None, Paeth, ByRow };

    // Libdeflate: each strip's filtered rows deflated whole by libdeflate,
    // then joined into one stream. Zlib: each strip deflated a row at a time
    // by zlib, primed with the end of the one before. On the sample clips of
    // bench/capture, libdeflate at level 5 gives files a thirtieth smaller
    // than zlib at level 4 in a fifth less time (within a hundredth of the
    // size on the two where it is larger).
    enum class Deflater { Libdeflate, Zlib };

    Filter filter = Filter::ByRow;
    // libdeflate's levels run from 1 to 12, zlib's from 1 to 9.
    int level = 5;
    int zlibStrategy = 0; // Z_DEFAULT_STRATEGY, zlib only
    Deflater deflater = Deflater::Libdeflate;
    // Asked to stop, the writer takes no further strip and throws
    // PngEncodingStopped once the strips under way are done.
    std::stop_token stop;
};

// The PNG file of the header and its rows. Throws PngEncodingError, or
// PngEncodingStopped when options.stop was requested before the end.
QByteArray writePngInStrips(const PngHeader &header, const PngRowFill &fill, const PngStripOptions &options = {});

} // namespace formulaclip
