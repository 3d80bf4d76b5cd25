#include "png/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace formulaclip::png {

namespace {

// Bits in the order deflate packs them: each byte from its lowest bit,
// through a 64-bit buffer. A read past the end marks the reader broken.
class BitReader {
public:
    BitReader(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    // The next `count` bits (at most 32) without taking them; zeros past the end.
    unsigned peek(int count)
    {
        if (m_count < count)
            refill();
        return unsigned(m_buffer & ((std::uint64_t(1) << count) - 1));
    }

    void consume(int count)
    {
        if (count > m_count) {
            m_broken = true;
            m_buffer = 0;
            m_count = 0;
            return;
        }
        m_buffer = count < 64 ? m_buffer >> count : 0;
        m_count -= count;
        m_at += std::size_t(count);
    }

    unsigned bits(int count)
    {
        const unsigned value = peek(count);
        consume(count);
        return value;
    }

    void toByte() { consume(int((8 - m_at % 8) % 8)); }

    // After toByte(): whole bytes, partly from the buffer.
    void skipBytes(std::size_t count)
    {
        const std::size_t buffered = std::size_t(m_count) / 8;
        if (count <= buffered) {
            consume(int(count * 8));
            return;
        }
        const std::size_t rest = count - buffered;
        if (rest > m_size - m_next) {
            m_broken = true;
            return;
        }
        m_next += rest;
        m_at += count * 8;
        m_buffer = 0;
        m_count = 0;
    }

    std::size_t at() const { return m_at; }
    bool broken() const { return m_broken; }

private:
    // At least 56 bits in the buffer, or all that is left.
    void refill()
    {
        if (m_size - m_next >= 8) {
            // Eight bytes, lowest first: one load where the machine is little-endian.
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word |= std::uint64_t(m_data[m_next + std::size_t(i)]) << (8 * i);
            m_buffer |= word << m_count;
            m_next += std::size_t(63 - m_count) / 8;
            m_count |= 56;
            return;
        }
        while (m_count <= 56 && m_next < m_size) {
            m_buffer |= std::uint64_t(m_data[m_next++]) << m_count;
            m_count += 8;
        }
    }

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_next = 0; // the next byte to go into the buffer
    std::uint64_t m_buffer = 0;
    int m_count = 0;        // bits in the buffer
    std::size_t m_at = 0;   // bits taken
    bool m_broken = false;
};

constexpr int maxCodeBits = 15;

// A canonical Huffman code. Codes of up to tableBits bits are looked up in
// one step, longer ones read a bit at a time from the counts of each length
// and the symbols in code order.
struct HuffmanCode {
    static constexpr int tableBits = 11;
    // The symbol << 4 | the code's length, for every value of the next
    // tableBits bits that begins with a short code; 0 where a longer one does.
    std::array<std::uint16_t, 1 << tableBits> table{};
    std::array<std::uint16_t, maxCodeBits + 1> counts{};
    std::array<std::uint16_t, 288> symbols{};

    // False for lengths no encoder could have written (over-subscribed).
    // An incomplete code is allowed, as zlib allows it.
    bool build(const std::uint8_t *lengths, int count)
    {
        counts.fill(0);
        for (int i = 0; i < count; ++i)
            ++counts[lengths[i]];
        counts[0] = 0;
        int left = 1;
        for (int length = 1; length <= maxCodeBits; ++length) {
            left = left * 2 - counts[length];
            if (left < 0)
                return false;
        }
        std::array<std::uint16_t, maxCodeBits + 2> offsets{};
        std::array<unsigned, maxCodeBits + 1> nextCode{};
        unsigned code = 0;
        for (int length = 1; length <= maxCodeBits; ++length) {
            offsets[length + 1] = std::uint16_t(offsets[length] + counts[length]);
            code = (code + counts[length - 1]) << 1;
            nextCode[length] = code;
        }
        table.fill(0);
        for (int i = 0; i < count; ++i) {
            const int length = lengths[i];
            if (length == 0)
                continue;
            symbols[offsets[length]++] = std::uint16_t(i);
            const unsigned canonical = nextCode[length]++;
            if (length > tableBits)
                continue;
            // Deflate sends a code from its highest bit; the reader sees it reversed.
            unsigned reversed = 0;
            for (int bit = 0; bit < length; ++bit)
                reversed |= ((canonical >> bit) & 1u) << (length - 1 - bit);
            for (unsigned at = reversed; at < table.size(); at += 1u << length)
                table[at] = std::uint16_t(i << 4 | length);
        }
        return true;
    }

    // The next symbol, or -1 for a bit pattern that is no code.
    int decode(BitReader &in) const
    {
        if (const unsigned entry = table[in.peek(tableBits)]) {
            in.consume(int(entry & 15));
            return in.broken() ? -1 : int(entry >> 4);
        }
        int code = 0;  // the bits read so far
        int first = 0; // the first code of this length
        int index = 0; // where this length's symbols start
        for (int length = 1; length <= maxCodeBits; ++length) {
            code |= int(in.bits(1));
            if (in.broken())
                return -1;
            const int count = counts[length];
            if (code - first < count)
                return symbols[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// Extra bits after length symbols 257..285 and distance symbols 0..29.
constexpr std::array<std::uint8_t, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Follows one block's symbols to its end-of-block code.
bool skipSymbols(BitReader &in, const HuffmanCode &lengths, const HuffmanCode &distances)
{
    for (;;) {
        const int symbol = lengths.decode(in);
        if (symbol < 0 || in.broken())
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        if (symbol > 285)
            return false;
        in.bits(lengthExtra[std::size_t(symbol - 257)]);
        const int distance = distances.decode(in);
        if (distance < 0 || distance > 29)
            return false;
        in.bits(distanceExtra[std::size_t(distance)]);
    }
}

bool fixedCodes(HuffmanCode &lengths, HuffmanCode &distances)
{
    std::array<std::uint8_t, 288> lengthBits{};
    for (int i = 0; i < 288; ++i)
        lengthBits[std::size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 30> distanceBits{};
    distanceBits.fill(5);
    return lengths.build(lengthBits.data(), 288) && distances.build(distanceBits.data(), 30);
}

bool dynamicCodes(BitReader &in, HuffmanCode &lengths, HuffmanCode &distances)
{
    const int lengthCount = int(in.bits(5)) + 257;
    const int distanceCount = int(in.bits(5)) + 1;
    const int codeLengthCount = int(in.bits(4)) + 4;
    if (lengthCount > 286 || distanceCount > 30)
        return false;
    static constexpr std::array<std::uint8_t, 19> order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> codeLengthBits{};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengthBits[order[std::size_t(i)]] = std::uint8_t(in.bits(3));
    HuffmanCode codeLengths;
    if (in.broken() || !codeLengths.build(codeLengthBits.data(), 19))
        return false;

    std::array<std::uint8_t, 286 + 30> bits{};
    for (int i = 0; i < lengthCount + distanceCount;) {
        const int symbol = codeLengths.decode(in);
        if (symbol < 0 || in.broken())
            return false;
        if (symbol < 16) {
            bits[std::size_t(i++)] = std::uint8_t(symbol);
            continue;
        }
        int repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = bits[std::size_t(i - 1)];
            repeat = 3 + int(in.bits(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.bits(3));
        } else {
            repeat = 11 + int(in.bits(7));
        }
        if (i + repeat > lengthCount + distanceCount)
            return false;
        while (repeat-- > 0)
            bits[std::size_t(i++)] = value;
    }
    // A block that cannot end is no block.
    if (bits[256] == 0)
        return false;
    return lengths.build(bits.data(), lengthCount) && distances.build(bits.data() + lengthCount, distanceCount);
}

} // namespace

std::optional<DeflateEnds> findDeflateEnds(const unsigned char *data, std::size_t size)
{
    BitReader in(data, size);
    HuffmanCode lengths;
    HuffmanCode distances;
    for (;;) {
        const std::size_t blockStart = in.at();
        const bool final = in.bits(1) != 0;
        const unsigned type = in.bits(2);
        bool ok = false;
        if (type == 0) {
            in.toByte();
            const unsigned length = in.bits(16);
            const unsigned complement = in.bits(16);
            ok = length == (~complement & 0xffffu);
            if (ok)
                in.skipBytes(length);
        } else if (type == 1) {
            ok = fixedCodes(lengths, distances) && skipSymbols(in, lengths, distances);
        } else if (type == 2) {
            ok = dynamicCodes(in, lengths, distances) && skipSymbols(in, lengths, distances);
        }
        if (!ok || in.broken())
            return std::nullopt;
        if (final)
            return DeflateEnds{blockStart, in.at()};
    }
}

} // namespace formulaclip::png
