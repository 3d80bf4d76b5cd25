#pragma once
// Plain C++, no Windows headers: the pictures the clipboard holds as CF_DIB
// and CF_DIBV5, read into pixels. Tested on any system.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace formulaclip::win32 {

// Straight (not premultiplied) 0xAARRGGBB pixels, the top row first: the
// layout of QImage::Format_ARGB32.
struct DibPicture {
    int width = 0;
    int height = 0;
    // Whether the alpha bytes mean anything; if not, they are 0xff.
    bool hasAlpha = false;
    std::vector<std::uint32_t> pixels;
};

// A packed DIB that cannot be read: cut short, malformed, or in a form a
// screen clip does not take (palettes, compression, 16 bits a pixel).
class DibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The picture of a packed DIB as the clipboard holds it: a BITMAPINFOHEADER,
// BITMAPV4HEADER or BITMAPV5HEADER, the three colour masks after a plain
// header with BI_BITFIELDS, then the rows, bottom-up unless the height is
// negative. Reads 24 and 32 bits a pixel, BI_RGB or BI_BITFIELDS with 8-bit
// masks. Never reads past `size`. Throws DibError.
DibPicture readDib(const unsigned char *bytes, std::size_t size);

} // namespace formulaclip::win32
