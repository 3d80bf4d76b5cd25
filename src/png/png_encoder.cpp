#include "png/png_encoder.h"

#include "png/colour_survey.h"
#include "png/png_header.h"
#include "png/png_strips.h"

#include <QImage>
#include <QRgba64>

#include <cstdint>

namespace formulaclip {

namespace {

using png::ColourTable;

int paletteBitDepth(int colours)
{
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// A picture in Format_RGB32 or Format_ARGB32.
QByteArray encode8(const QImage &image, const PngWriter &writer)
{
    png::Survey found = png::survey(image);
    PngHeader header;
    header.width = image.width();
    header.height = image.height();
    const QRgb alphaMask = image.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    const int width = header.width;

    // A few colours pack several pixels in a byte, which beats anything a
    // row filter does; 8-bit grey beats an 8-bit palette, since its values
    // are quantities that the filters can predict.
    const bool packedPalette = found.fewColours && found.colours.size() <= 16;
    if (!packedPalette && found.gray && found.opaque) {
        header.colourType = PngColourType::Grey;
        header.channels = 1;
        return writer(header, [&image, width](int y, unsigned char *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = std::uint8_t(qBlue(line[x]));
        });
    }
    if (found.fewColours) {
        ColourTable &colours = found.colours;
        header.colourType = PngColourType::Palette;
        header.channels = 1;
        header.bitDepth = paletteBitDepth(colours.size());
        header.translucentEntries = colours.moveTranslucentFirst();
        header.paletteSize = colours.size();
        for (int i = 0; i < colours.size(); ++i) {
            const QRgb colour = colours.colour(i);
            header.palette[size_t(i)] = {std::uint8_t(qRed(colour)), std::uint8_t(qGreen(colour)), std::uint8_t(qBlue(colour))};
            header.paletteAlpha[size_t(i)] = std::uint8_t(qAlpha(colour));
        }
        const int depth = header.bitDepth;
        return writer(header, [&image, &colours, alphaMask, width, depth](int y, unsigned char *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            const int perByte = 8 / depth;
            QRgb previous = ~(line[0] | alphaMask);
            int index = 0;
            unsigned packed = 0;
            for (int x = 0; x < width; ++x) {
                const QRgb colour = line[x] | alphaMask;
                if (colour != previous) {
                    previous = colour;
                    index = colours.indexOf(colour);
                }
                packed = (packed << depth) | unsigned(index);
                if ((x + 1) % perByte == 0) {
                    row[x / perByte] = std::uint8_t(packed);
                    packed = 0;
                }
            }
            // The last byte's unused low bits are zero.
            if (const int rest = width % perByte)
                row[width / perByte] = std::uint8_t(packed << (depth * (perByte - rest)));
        });
    }
    if (found.opaque) {
        header.colourType = PngColourType::Rgb;
        header.channels = 3;
        return writer(header, [&image, width](int y, unsigned char *row) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x, row += 3) {
                row[0] = std::uint8_t(qRed(line[x]));
                row[1] = std::uint8_t(qGreen(line[x]));
                row[2] = std::uint8_t(qBlue(line[x]));
            }
        });
    }
    header.colourType = PngColourType::RgbAlpha;
    header.channels = 4;
    return writer(header, [&image, width](int y, unsigned char *row) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x, row += 4) {
            row[0] = std::uint8_t(qRed(line[x]));
            row[1] = std::uint8_t(qGreen(line[x]));
            row[2] = std::uint8_t(qBlue(line[x]));
            row[3] = std::uint8_t(qAlpha(line[x]));
        }
    });
}

// A picture with more than 8 bits in a channel. 16-bit PNG only when the
// values need it: a deep format often holds 8-bit pixels.
QByteArray encodeDeep(const QImage &image, const PngWriter &writer)
{
    const bool alpha = image.hasAlphaChannel();
    const QImage wide = image.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    const png::DeepSurvey found = png::surveyDeep(wide);
    // v × 257 narrows back to v exactly.
    if (found.eightBit)
        return encode8(wide.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32), writer);

    PngHeader header;
    header.width = wide.width();
    header.height = wide.height();
    header.bitDepth = 16;
    const bool gray = found.gray && found.opaque;
    header.colourType = gray ? PngColourType::Grey : found.opaque ? PngColourType::Rgb : PngColourType::RgbAlpha;
    header.channels = gray ? 1 : found.opaque ? 3 : 4;
    const int width = header.width;
    const int channels = header.channels;
    return writer(header, [&wide, width, channels](int y, unsigned char *row) {
        const auto *line = reinterpret_cast<const QRgba64 *>(wide.constScanLine(y));
        // PNG stores 16-bit samples most significant byte first.
        const auto put = [&row](quint16 value) {
            *row++ = std::uint8_t(value >> 8);
            *row++ = std::uint8_t(value & 0xff);
        };
        for (int x = 0; x < width; ++x) {
            const QRgba64 colour = line[x];
            if (channels == 1) {
                put(colour.red());
                continue;
            }
            put(colour.red());
            put(colour.green());
            put(colour.blue());
            if (channels == 4)
                put(colour.alpha());
        }
    });
}

} // namespace

QByteArray encodePng(const QImage &image)
{
    return encodePng(image, std::stop_token());
}

QByteArray encodePng(const QImage &image, std::stop_token stop)
{
    if (stop.stop_requested())
        throw PngEncodingStopped("the encoding of the picture was stopped");
    PngStripOptions options;
    options.stop = std::move(stop);
    return encodePng(image, [&options](const PngHeader &header, const PngRowFill &fill) {
        return writePngInStrips(header, fill, options);
    });
}

QByteArray encodePng(const QImage &image, const PngWriter &writer)
{
    if (image.isNull())
        throw PngEncodingError("the clipped picture is empty and cannot be encoded as PNG");
    if (png::isDeep(image.format()))
        return encodeDeep(image, writer);
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return encode8(image, writer);
    // Premultiplied pixels are stored as the straight colours they stand for.
    const QImage straight =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (straight.isNull())
        throw PngEncodingError("the clipped picture could not be converted for PNG: out of memory");
    return encode8(straight, writer);
}

} // namespace formulaclip
