#include "png/row_filter.h"

#include <algorithm>
#include <cstdlib>

namespace formulaclip::png {

namespace {
int paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
} // namespace

bool isRampRow(const unsigned char *row, int width, int bytesPerPixel, int bytesPerSample)
{
    constexpr int smallStep = 8;
    const int needed = std::max(8, width / 10);
    int ramps = 0;
    for (int x = 1; x < width; ++x) {
        const unsigned char *pixel = row + x * bytesPerPixel;
        bool same = true;
        bool small = true;
        for (int i = 0; i < bytesPerPixel; i += bytesPerSample) {
            const int step = int(pixel[i]) - int(pixel[i - bytesPerPixel]);
            same = same && step == 0;
            small = small && step >= -smallStep && step <= smallStep;
        }
        if (small && !same && ++ramps >= needed)
            return true;
    }
    return false;
}

void filterRow(const unsigned char *row, const unsigned char *above, std::size_t rowBytes, int bytesPerPixel, bool paeth,
               unsigned char *out)
{
    if (!paeth) {
        out[0] = 0;
        std::copy(row, row + rowBytes, out + 1);
        return;
    }
    out[0] = 4;
    const std::size_t step = std::size_t(bytesPerPixel);
    for (std::size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= step ? above[i - step] : 0;
        out[1 + i] = static_cast<unsigned char>(row[i] - paethPredictor(a, b, c));
    }
}

} // namespace formulaclip::png
