#pragma once
// Hashes with the same value on every platform, in every build and run
// (std::hash and qHash are neither), so the records' hashes can be compared
// between builds and quoted in test output.

#include <cstdint>
#include <string_view>

namespace formulaclip {

// FNV-1a, 64 bits.
constexpr std::uint64_t stableTextHash(std::string_view text) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

// SplitMix64's finaliser: spreads every bit of the integer over the hash.
constexpr std::uint64_t stableIntegerHash(std::int64_t value) noexcept
{
    auto x = static_cast<std::uint64_t>(value);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

} // namespace formulaclip
