#pragma once
// The row filters, zlib levels and strategies that the clip's PNG encoder
// was chosen among, to measure it against them. Filters None, Paeth and
// ByRow use the encoder's own strip writer; the others libpng's writer.

#include <QByteArray>

class QImage;

namespace formulaclip::bench {

struct PngCompression {
    // PNG row filters (palette pictures are never filtered: their indices
    // are not quantities a difference would make smaller). Adaptive is
    // libpng's own choice among all five for each row; ByRow picks None or
    // Paeth for each row from what the row holds.
    enum class Filter { None, Sub, Up, Average, Paeth, Adaptive, ByRow };
    // zlib's strategies of the same names.
    enum class Strategy { Default, Filtered, Rle };

    Filter filter = Filter::ByRow;
    int level = 4;
    Strategy strategy = Strategy::Default;
    // The strip writer's filters only: each strip deflated whole by
    // libdeflate at its own level (1 to 12), as the encoder does, instead of
    // a row at a time by zlib.
    bool libdeflate = false;
};

// The picture as encodePng gives it, with its rows filtered and deflated as
// `compression` says. Throws PngEncodingError.
QByteArray encodePngVariant(const QImage &image, const PngCompression &compression);

} // namespace formulaclip::bench
