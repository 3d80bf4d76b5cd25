#pragma once
// The known picture that the stand-in clipping tool (screen_clipping_host.cpp)
// puts on the clipboard and tst_win32.cpp expects back, and the packed DIBs
// it is put there as.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace formulaclip::test {

// An odd width, so that 24-bit rows need padding to four bytes.
constexpr int clipWidth = 7;
constexpr int clipHeight = 5;

// Straight 0xAARRGGBB, top row first; every pixel different, every alpha
// from fully transparent to opaque among them.
inline std::uint32_t clipPixel(int x, int y)
{
    const auto red = std::uint32_t(x * 37 + y * 11) & 0xff;
    const auto green = std::uint32_t(x * 5 + y * 53 + 7) & 0xff;
    const auto blue = std::uint32_t(255 - x * 29 - y * 3) & 0xff;
    const auto alpha = std::uint32_t((x + y * clipWidth) * 255 / (clipWidth * clipHeight - 1));
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// The forms the tool can put the picture in, as named on its command line.
struct DibForm {
    const char *name;
    unsigned format; // CF_DIB (8) or CF_DIBV5 (17)
    bool hasAlpha;   // whether the picture keeps its alpha
};

inline const std::vector<DibForm> &dibForms()
{
    static const std::vector<DibForm> forms{
        {"dib32", 8, false},           // BITMAPINFOHEADER, BI_RGB, bottom-up; the fourth byte is not alpha
        {"dib32-topdown", 8, false},   // the same, the top row first (negative height)
        {"dib24", 8, false},           // three bytes a pixel, rows padded
        {"dib-bitfields", 8, false},   // BI_BITFIELDS, the masks after the header, red in the low byte
        {"dibv5-alpha", 17, true},     // BITMAPV5HEADER, BI_BITFIELDS with an alpha mask
        {"dibv5-opaque", 17, false},   // BITMAPV5HEADER, BI_RGB, no alpha mask
        {"dibv5-zero-alpha", 17, false}, // an alpha mask, every alpha byte 0: meant opaque
    };
    return forms;
}

namespace detail {
inline void put32(std::vector<unsigned char> &out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}
inline void put16(std::vector<unsigned char> &out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<unsigned char>(value);
    out[at + 1] = static_cast<unsigned char>(value >> 8);
}
} // namespace detail

// The packed DIB of the known picture in the named form; empty for an
// unknown name.
inline std::vector<unsigned char> clipDib(const std::string &form)
{
    using detail::put16;
    using detail::put32;
    const bool v5 = form.rfind("dibv5", 0) == 0;
    const bool bitfields = form == "dib-bitfields" || form == "dibv5-alpha" || form == "dibv5-zero-alpha";
    const bool topDown = form == "dib32-topdown";
    const int bitCount = form == "dib24" ? 24 : 32;
    if (!v5 && form != "dib32" && form != "dib32-topdown" && form != "dib24" && form != "dib-bitfields")
        return {};

    const std::size_t headerSize = v5 ? 124 : 40;
    const std::size_t masks = !v5 && bitfields ? 12 : 0;
    const std::size_t stride = (std::size_t(clipWidth) * std::size_t(bitCount / 8) + 3) & ~std::size_t(3);
    std::vector<unsigned char> dib(headerSize + masks + stride * clipHeight, 0);
    put32(dib, 0, std::uint32_t(headerSize));
    put32(dib, 4, std::uint32_t(clipWidth));
    put32(dib, 8, std::uint32_t(topDown ? -clipHeight : clipHeight));
    put16(dib, 12, 1);
    put16(dib, 14, std::uint16_t(bitCount));
    put32(dib, 16, bitfields ? 3 : 0);
    put32(dib, 20, std::uint32_t(stride * clipHeight));
    // Red in the low byte: a reader that ignores the masks swaps red and blue.
    const bool redLow = form == "dib-bitfields";
    const std::uint32_t redMask = redLow ? 0x000000ffu : 0x00ff0000u;
    const std::uint32_t blueMask = redLow ? 0x00ff0000u : 0x000000ffu;
    const std::uint32_t alphaMask = form == "dibv5-alpha" || form == "dibv5-zero-alpha" ? 0xff000000u : 0;
    if (v5) {
        put32(dib, 40, redMask);
        put32(dib, 44, 0x0000ff00u);
        put32(dib, 48, blueMask);
        put32(dib, 52, alphaMask);
        put32(dib, 56, 0x73524742u); // LCS_sRGB
        put32(dib, 108, 4);          // LCS_GM_IMAGES
    } else if (bitfields) {
        put32(dib, 40, redMask);
        put32(dib, 44, 0x0000ff00u);
        put32(dib, 48, blueMask);
    }
    for (int y = 0; y < clipHeight; ++y) {
        const std::size_t row = headerSize + masks + stride * std::size_t(topDown ? y : clipHeight - 1 - y);
        for (int x = 0; x < clipWidth; ++x) {
            const std::uint32_t pixel = clipPixel(x, y);
            const std::uint32_t red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
            std::uint32_t alpha = pixel >> 24;
            if (form == "dibv5-zero-alpha")
                alpha = 0;
            if (bitCount == 24) {
                const std::size_t at = row + std::size_t(x) * 3;
                dib[at] = static_cast<unsigned char>(blue);
                dib[at + 1] = static_cast<unsigned char>(green);
                dib[at + 2] = static_cast<unsigned char>(red);
                continue;
            }
            const std::uint32_t value = (redLow ? red | blue << 16 : red << 16 | blue) | green << 8 | alpha << 24;
            put32(dib, row + std::size_t(x) * 4, value);
        }
    }
    return dib;
}

} // namespace formulaclip::test
