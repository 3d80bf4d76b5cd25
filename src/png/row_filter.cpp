#include "png/row_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

constexpr int smallStep = 8;

// Whether at least `needed` pixels step from their left neighbour by a
// little in every sample (the high byte of a 16-bit one). Every row of a clip
// is judged, and this is most of the encoder's own work: for 8-bit samples
// the pixel's size is given to the compiler (FixedBytesPerPixel), 0 leaves
// it to the arguments.
template <int FixedBytesPerPixel>
bool hasRamps(const unsigned char *row, int width, int bytesPerPixel, int bytesPerSample, int needed)
{
    const int pixelBytes = FixedBytesPerPixel != 0 ? FixedBytesPerPixel : bytesPerPixel;
    const int sampleBytes = FixedBytesPerPixel != 0 ? 1 : bytesPerSample;
    int ramps = 0;
    for (int x = 1; x < width; ++x) {
        const unsigned char *pixel = row + x * pixelBytes;
        bool same = true;
        bool small = true;
        for (int i = 0; i < pixelBytes; i += sampleBytes) {
            const int step = int(pixel[i]) - int(pixel[i - pixelBytes]);
            same &= step == 0;
            small &= step >= -smallStep && step <= smallStep;
        }
        ramps += small && !same;
        if (ramps >= needed)
            return true;
    }
    return false;
}
} // namespace

bool isRampRow(const unsigned char *row, int width, int bytesPerPixel, int bytesPerSample)
{
    const int needed = std::max(8, width / 10);
    if (width < 2)
        return false;
    // A row of one colour (a document's margins and blank lines) has no
    // steps at all.
    if (std::memcmp(row, row + bytesPerPixel, std::size_t(width - 1) * std::size_t(bytesPerPixel)) == 0)
        return false;
    if (bytesPerSample == 1) {
        switch (bytesPerPixel) {
        case 1:
            return hasRamps<1>(row, width, 1, 1, needed);
        case 2:
            return hasRamps<2>(row, width, 2, 1, needed);
        case 3:
            return hasRamps<3>(row, width, 3, 1, needed);
        case 4:
            return hasRamps<4>(row, width, 4, 1, needed);
        default:
            break;
        }
    }
    return hasRamps<0>(row, width, bytesPerPixel, bytesPerSample, needed);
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
