#pragma once

#include <QByteArray>

#include <functional>
#include <stdexcept>
#include <stop_token>

class QImage;

namespace formulaclip {

struct PngHeader;
using PngRowFill = std::function<void(int y, unsigned char *row)>;

// A picture that could not be encoded: it is empty, memory ran out, or zlib
// failed.
class PngEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An encoding given up because its caller asked it to stop.
class PngEncodingStopped : public PngEncodingError {
public:
    using PngEncodingError::PngEncodingError;
};

// The picture as PNG bytes, pixel for pixel, in the smallest PNG colour type
// that holds it exactly: grey, palette, RGB or RGBA, at 16 bits a channel
// only when the picture has that depth. The rows are filtered and deflated
// in strips side by side (png_strips.h). The same bytes on every system and
// machine. Safe to call from any thread. Throws PngEncodingError.
QByteArray encodePng(const QImage &image);

// The same, given up between strips once `stop` is requested: throws
// PngEncodingStopped then.
QByteArray encodePng(const QImage &image, std::stop_token stop);

// Writes a PNG file from its header and its rows.
using PngWriter = std::function<QByteArray(const PngHeader &header, const PngRowFill &fill)>;

// The same choice of colour type, with the file written by `writer`: how
// other filters and writers are measured against ours (bench/capture).
QByteArray encodePng(const QImage &image, const PngWriter &writer);

} // namespace formulaclip
