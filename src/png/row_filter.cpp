#include "png/row_filter.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The bits set in a 16-bit mask. std::popcount is a call into libgcc where the
// build may not assume the POPCNT instruction (baseline x86-64), once per
// sixteen bytes of every row.
int bitsSet(unsigned mask)
{
    mask -= (mask >> 1) & 0x5555u;
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0f0fu;
    return int((mask + (mask >> 8)) & 0x1fu);
}
#endif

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

// How many bytes step from the same byte of the pixel to their left by a
// little but not by nothing. Every pixel hasRamps counts has such a byte of
// its own, so a row with fewer than `needed` of them has no ramps: most rows
// of text and flat areas are turned away here, sixteen bytes at a time,
// before the pixel-by-pixel count.
int smallByteSteps(const unsigned char *row, std::size_t bytes, std::size_t bytesPerPixel)
{
    int count = 0;
    std::size_t i = bytesPerPixel;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi8(char(smallStep));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - bytesPerPixel));
        const __m128i step = _mm_or_si128(_mm_subs_epu8(here, left), _mm_subs_epu8(left, here));
        const __m128i small = _mm_cmpeq_epi8(_mm_min_epu8(step, limit), step);
        const __m128i none = _mm_cmpeq_epi8(step, zero);
        count += bitsSet(unsigned(_mm_movemask_epi8(_mm_andnot_si128(none, small))));
    }
#endif
    for (; i < bytes; ++i) {
        const int step = std::abs(int(row[i]) - int(row[i - bytesPerPixel]));
        count += step != 0 && step <= smallStep;
    }
    return count;
}
} // namespace

bool isRampRow(const unsigned char *row, int width, int bytesPerPixel, int bytesPerSample)
{
    const int needed = std::max(8, width / 10);
    if (width < 2)
        return false;
    // A row of one colour (a document's margins and blank lines) has no
    // steps at all; a row of text, few small ones.
    if (smallByteSteps(row, std::size_t(width) * std::size_t(bytesPerPixel), std::size_t(bytesPerPixel)) < needed)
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
