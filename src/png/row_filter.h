#pragma once
// The PNG row filters the strip writer uses: None, or Paeth where a row is a
// ramp.

#include <cstddef>

namespace formulaclip::png {

// Whether a row of the file is better predicted than stored as it is. Text
// and flat colour, most of a screen, deflate best unfiltered: a glyph repeats
// byte for byte along the text, and a prediction from the row above would
// wipe that out. Ramps, shading and photographs do not repeat; there the
// Paeth predictor leaves small numbers that deflate well. A row counts as a
// ramp when a tenth of its pixels step from their left neighbour by a little
// (at most 8 in every channel, judged on the high bytes of 16-bit samples).
// On the sample clips of bench/capture this comes within a tenth of the best
// single filter for each clip, where each single filter is far off on some:
// None on shading (eight times larger), Paeth on text (a quarter larger).
bool isRampRow(const unsigned char *row, int width, int bytesPerPixel, int bytesPerSample);

// One row of the file as stored: its filter type, then the filtered bytes.
// `above` is the unfiltered row above, or nullptr for the first row.
void filterRow(const unsigned char *row, const unsigned char *above, std::size_t rowBytes, int bytesPerPixel, bool paeth,
               unsigned char *out);

} // namespace formulaclip::png
