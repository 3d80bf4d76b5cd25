#pragma once
// What the encoder learns of a picture's pixels before it picks the PNG
// colour type.

#include <QImage>
#include <QRgb>

#include <array>
#include <cstdint>

namespace formulaclip::png {

// Up to 256 distinct colours, each with its palette index: an open-addressed
// table, a quarter full at most, so a look-up rarely probes twice.
class ColourTable {
public:
    static constexpr int capacity = 256;

    ColourTable() { m_index.fill(-1); }

    // Adds the colour; false when it would be one more than the capacity.
    bool add(QRgb colour)
    {
        const int slot = find(colour);
        if (m_index[slot] >= 0)
            return true;
        if (m_count == capacity)
            return false;
        m_key[slot] = colour;
        m_index[slot] = std::int16_t(m_count);
        m_colours[m_count++] = colour;
        return true;
    }

    int size() const { return m_count; }
    QRgb colour(int index) const { return m_colours[index]; }
    // Only for colours that were added.
    int indexOf(QRgb colour) const { return m_index[find(colour)]; }

    // Puts the translucent colours first, so that the transparency chunk,
    // which may stop after the last translucent entry, stays short. Gives
    // how many there are.
    int moveTranslucentFirst()
    {
        std::array<std::int16_t, capacity> newIndex{};
        std::array<QRgb, capacity> ordered{};
        int next = 0;
        for (const bool translucent : {true, false}) {
            for (int i = 0; i < m_count; ++i) {
                if ((qAlpha(m_colours[i]) != 255) == translucent) {
                    newIndex[i] = std::int16_t(next);
                    ordered[next++] = m_colours[i];
                }
            }
        }
        for (std::int16_t &index : m_index) {
            if (index >= 0)
                index = newIndex[index];
        }
        m_colours = ordered;
        int translucent = 0;
        while (translucent < m_count && qAlpha(m_colours[translucent]) != 255)
            ++translucent;
        return translucent;
    }

private:
    static constexpr int tableSize = 4 * capacity;

    int find(QRgb colour) const
    {
        // Fibonacci hashing: the top bits of the product mix every byte.
        int slot = int((colour * 2654435761u) >> 22);
        while (m_index[slot] >= 0 && m_key[slot] != colour)
            slot = (slot + 1) & (tableSize - 1);
        return slot;
    }

    std::array<QRgb, tableSize> m_key{};
    std::array<std::int16_t, tableSize> m_index{};
    std::array<QRgb, capacity> m_colours{};
    int m_count = 0;
};

// What the encoder needs to know of the pixels to pick the colour type.
struct Survey {
    bool gray = true;
    bool opaque = true;
    bool fewColours = true; // at most ColourTable::capacity
    ColourTable colours;
};

// One pass over a picture in Format_RGB32 or Format_ARGB32. Runs of one
// colour, the bulk of any screen clip, cost a comparison a pixel.
Survey survey(const QImage &image);

// The same for a picture of 16 bits a channel (Format_RGBA64 or
// Format_RGBX64), and whether each channel is an 8-bit value widened
// (v × 257), which 8 bits hold exactly.
struct DeepSurvey {
    bool gray = true;
    bool opaque = true;
    bool eightBit = true;
};

DeepSurvey surveyDeep(const QImage &image);

// Formats with more than 8 bits in a channel, which 8-bit PNG would round.
bool isDeep(QImage::Format format);

} // namespace formulaclip::png
