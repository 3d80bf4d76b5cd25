#include "bench/capture/png_variants.h"

#include "png/png_encoder.h"
#include "png/png_header.h"
#include "png/png_strips.h"

#include <QImage>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace formulaclip::bench {

namespace {

// Where libpng's errors and output go. Plain data: libpng leaves through
// longjmp, which must skip no destructor.
struct PngSink {
    QByteArray *bytes = nullptr;
    char error[160] = {};
};

[[noreturn]] void failPng(png_structp png, png_const_charp message)
{
    auto *sink = static_cast<PngSink *>(png_get_error_ptr(png));
    qstrncpy(sink->error, message, sizeof sink->error);
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

void appendPngBytes(png_structp png, png_bytep data, size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    bool appended = true;
    try {
        sink->bytes->append(reinterpret_cast<const char *>(data), qsizetype(length));
    } catch (...) {
        appended = false;
    }
    // Outside the handler: png_error leaves by longjmp.
    if (!appended)
        png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

int libpngFilter(PngCompression::Filter filter)
{
    switch (filter) {
    case PngCompression::Filter::None:
        return PNG_FILTER_NONE;
    case PngCompression::Filter::Sub:
        return PNG_FILTER_SUB;
    case PngCompression::Filter::Up:
        return PNG_FILTER_UP;
    case PngCompression::Filter::Average:
        return PNG_FILTER_AVG;
    case PngCompression::Filter::Paeth:
        return PNG_FILTER_PAETH;
    case PngCompression::Filter::Adaptive:
        return PNG_ALL_FILTERS;
    case PngCompression::Filter::ByRow:
        return PNG_FILTER_PAETH;
    }
    return PNG_FILTER_NONE;
}

int zlibStrategy(PngCompression::Strategy strategy)
{
    switch (strategy) {
    case PngCompression::Strategy::Default:
        return Z_DEFAULT_STRATEGY;
    case PngCompression::Strategy::Filtered:
        return Z_FILTERED;
    case PngCompression::Strategy::Rle:
        return Z_RLE;
    }
    return Z_DEFAULT_STRATEGY;
}

// The libpng calls, between setjmp and any longjmp of libpng's. Every object
// with a destructor lives in the caller; `row` holds one row of the file.
bool writePng(png_structp png, png_infop info, const PngHeader &header, const png_color *palette,
              const PngCompression &compression, const PngRowFill &fill, png_byte *row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(header.width), png_uint_32(header.height), header.bitDepth,
                 int(header.colourType), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (header.colourType == PngColourType::Palette) {
        png_set_PLTE(png, info, palette, header.paletteSize);
        if (header.translucentEntries > 0)
            png_set_tRNS(png, info, header.paletteAlpha.data(), header.translucentEntries, nullptr);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, libpngFilter(compression.filter));
    }
    png_set_compression_level(png, compression.level);
    png_set_compression_strategy(png, zlibStrategy(compression.strategy));
    // Fewer, larger IDAT chunks and calls into zlib.
    png_set_compression_buffer_size(png, 64 * 1024);
    png_write_info(png, info);
    for (int y = 0; y < header.height; ++y) {
        fill(y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

// ---- libpng's writer, for its other row filters ----

PngStripOptions stripOptions(const PngCompression &compression)
{
    const auto filter = compression.filter == PngCompression::Filter::None    ? PngStripOptions::Filter::None
                        : compression.filter == PngCompression::Filter::Paeth ? PngStripOptions::Filter::Paeth
                                                                              : PngStripOptions::Filter::ByRow;
    PngStripOptions options;
    options.filter = filter;
    options.level = compression.level;
    options.zlibStrategy = zlibStrategy(compression.strategy);
    options.deflater = compression.libdeflate ? PngStripOptions::Deflater::Libdeflate : PngStripOptions::Deflater::Zlib;
    return options;
}

QByteArray deflateWithLibpng(const PngHeader &header, const PngCompression &compression, const PngRowFill &fill)
{
    QByteArray bytes;
    PngSink sink{&bytes};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, failPng, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw PngEncodingError("the clipped picture could not be encoded as PNG: out of memory");
    }
    png_set_write_fn(png, &sink, appendPngBytes, flushNothing);
    std::vector<png_byte> row(size_t(header.width) * size_t(header.channels) * size_t(header.bitDepth) / 8 + 8);
    std::vector<png_color> palette;
    for (int i = 0; i < header.paletteSize; ++i) {
        const PngColour &colour = header.palette[size_t(i)];
        palette.push_back({colour.red, colour.green, colour.blue});
    }
    const bool written = writePng(png, info, header, palette.data(), compression, fill, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) {
        throw PngEncodingError(std::string("the clipped picture could not be encoded as PNG: ") + sink.error);
    }
    return bytes;
}

QByteArray deflateImage(const PngHeader &header, const PngCompression &compression, const PngRowFill &fill)
{
    switch (compression.filter) {
    case PngCompression::Filter::None:
    case PngCompression::Filter::Paeth:
    case PngCompression::Filter::ByRow:
        return writePngInStrips(header, fill, stripOptions(compression));
    default:
        return deflateWithLibpng(header, compression, fill);
    }
}

} // namespace

QByteArray encodePngVariant(const QImage &image, const PngCompression &compression)
{
    return encodePng(image, [&compression](const PngHeader &header, const PngRowFill &fill) {
        return deflateImage(header, compression, fill);
    });
}

} // namespace formulaclip::bench
