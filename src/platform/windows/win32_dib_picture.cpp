#include "platform/windows/win32_dib_picture.h"

#include <cstring>
#include <limits>
#include <string>

namespace formulaclip::win32 {

namespace {

// The header fields, at their offsets in BITMAPINFOHEADER and BITMAPV4HEADER
// (whose first 40 bytes are a BITMAPINFOHEADER; V5 extends V4).
constexpr std::size_t infoHeaderSize = 40;
constexpr std::size_t v4HeaderSize = 108;
constexpr std::uint32_t biRgb = 0;
constexpr std::uint32_t biBitfields = 3;

std::uint32_t little32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

std::uint16_t little16(const unsigned char *bytes)
{
    return std::uint16_t(bytes[0] | bytes[1] << 8);
}

// A mask of 8 contiguous bits, as its shift; -1 for any other mask.
int byteShift(std::uint32_t mask)
{
    for (int shift = 0; shift <= 24; shift += 8) {
        if (mask == 0xffu << shift)
            return shift;
    }
    return -1;
}

} // namespace

DibPicture readDib(const unsigned char *bytes, std::size_t size)
{
    if (size < infoHeaderSize)
        throw DibError("the picture is cut short in its header");
    const std::uint32_t headerSize = little32(bytes);
    if (headerSize < infoHeaderSize || headerSize > size)
        throw DibError("the picture's header has an unknown size (" + std::to_string(headerSize) + " bytes)");
    const auto width = std::int32_t(little32(bytes + 4));
    const auto signedHeight = std::int32_t(little32(bytes + 8));
    const std::uint16_t bitCount = little16(bytes + 14);
    const std::uint32_t compression = little32(bytes + 16);
    const std::uint32_t usedColours = little32(bytes + 32);

    // Screens are far smaller; anything larger is a damaged header.
    constexpr std::int32_t largestSide = 1 << 15;
    if (width <= 0 || width > largestSide || signedHeight == 0 || signedHeight < -largestSide
        || signedHeight > largestSide) {
        throw DibError("the picture has no sensible size (" + std::to_string(width) + " by "
                       + std::to_string(signedHeight) + ")");
    }
    const bool topDown = signedHeight < 0;
    const int height = topDown ? -signedHeight : signedHeight;
    if (bitCount != 24 && bitCount != 32)
        throw DibError("the picture has " + std::to_string(bitCount) + " bits a pixel; only 24 and 32 are read");
    if (compression != biRgb && !(compression == biBitfields && bitCount == 32))
        throw DibError("the picture is compressed (type " + std::to_string(compression) + ")");

    // Where the masks are: in a V4 or V5 header, or right after a plain one.
    std::size_t pixelsStart = headerSize;
    std::uint32_t redMask = 0x00ff0000u;
    std::uint32_t greenMask = 0x0000ff00u;
    std::uint32_t blueMask = 0x000000ffu;
    std::uint32_t alphaMask = 0;
    if (headerSize >= v4HeaderSize) {
        if (compression == biBitfields) {
            redMask = little32(bytes + 40);
            greenMask = little32(bytes + 44);
            blueMask = little32(bytes + 48);
        }
        // With BI_RGB a later header still says whether the fourth byte is
        // alpha.
        alphaMask = bitCount == 32 ? little32(bytes + 52) : 0;
    } else if (compression == biBitfields) {
        if (size - pixelsStart < 12)
            throw DibError("the picture is cut short in its colour masks");
        redMask = little32(bytes + pixelsStart);
        greenMask = little32(bytes + pixelsStart + 4);
        blueMask = little32(bytes + pixelsStart + 8);
        pixelsStart += 12;
    }
    // A colour table is allowed even where no palette is used; it is skipped.
    if (usedColours > 256)
        throw DibError("the picture's colour table is too long");
    pixelsStart += std::size_t(usedColours) * 4;

    const int redShift = byteShift(redMask);
    const int greenShift = byteShift(greenMask);
    const int blueShift = byteShift(blueMask);
    const int alphaShift = alphaMask ? byteShift(alphaMask) : 0;
    if (redShift < 0 || greenShift < 0 || blueShift < 0 || alphaShift < 0)
        throw DibError("the picture's colour masks are not whole bytes");

    // Rows are padded to four bytes.
    const std::size_t bytesPerPixel = bitCount / 8;
    const std::size_t stride = (std::size_t(width) * bytesPerPixel + 3) & ~std::size_t(3);
    if (pixelsStart > size || (size - pixelsStart) / stride < std::size_t(height))
        throw DibError("the picture is cut short in its pixels");

    DibPicture picture;
    picture.width = width;
    picture.height = height;
    picture.hasAlpha = alphaMask != 0;
    picture.pixels.resize(std::size_t(width) * std::size_t(height));
    std::uint32_t alphaSeen = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = bytes + pixelsStart + stride * std::size_t(topDown ? y : height - 1 - y);
        std::uint32_t *out = picture.pixels.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const unsigned char *pixel = row + std::size_t(x) * bytesPerPixel;
            const std::uint32_t value = bitCount == 32 ? little32(pixel)
                                                       : std::uint32_t(pixel[0]) | std::uint32_t(pixel[1]) << 8
                                                           | std::uint32_t(pixel[2]) << 16;
            const std::uint32_t alpha = picture.hasAlpha ? (value >> alphaShift) & 0xff : 0xff;
            alphaSeen |= alpha;
            out[x] = alpha << 24 | ((value >> redShift) & 0xff) << 16 | ((value >> greenShift) & 0xff) << 8
                | ((value >> blueShift) & 0xff);
        }
    }
    // Programs that copy pictures without alpha often still name an alpha
    // mask and leave every alpha byte 0: a clip that is wholly transparent is
    // meant to be opaque.
    if (picture.hasAlpha && alphaSeen == 0) {
        picture.hasAlpha = false;
        for (std::uint32_t &pixel : picture.pixels)
            pixel |= 0xff000000u;
    }
    return picture;
}

} // namespace formulaclip::win32
