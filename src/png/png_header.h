#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace formulaclip {

// The colour types of the PNG format, numbered as in the file.
enum class PngColourType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, RgbAlpha = 6 };

struct PngColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// The IHDR, PLTE and tRNS of the file, and the shape of one row of it.
struct PngHeader {
    int width = 0;
    int height = 0;
    PngColourType colourType = PngColourType::Rgb;
    int bitDepth = 8;
    int channels = 3;
    std::array<PngColour, 256> palette{};
    std::array<std::uint8_t, 256> paletteAlpha{};
    int paletteSize = 0;
    int translucentEntries = 0;

    std::size_t rowBytes() const
    {
        return (std::size_t(width) * std::size_t(channels) * std::size_t(bitDepth) + 7) / 8;
    }
};

} // namespace formulaclip
