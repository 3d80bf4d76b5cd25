#include "mem_equals.h"

#include <cstdint>
#include <cstring>

namespace formulaclip {

namespace {

// One 64-bit word from any address. memcpy instead of a pointer cast: the window can
// start at any byte, and a misaligned or type-punned load would be undefined
// behaviour. Compilers turn this memcpy into a single unaligned load.
inline std::uint64_t loadWord(const std::byte *p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

bool memEquals(std::span<const std::byte> first,
               std::optional<std::span<const std::byte>> second) noexcept
{
    // Step 1: no second sequence.
    if (!second)
        return false;

    const std::size_t n = first.size();
    const std::byte *a = first.data();
    const std::byte *b = second->data();

    // Step 2: the same sequence object, i.e. the same bytes at the same place.
    if (a == b && n == second->size())
        return true;
    // Step 3: different lengths settle it without reading.
    if (n != second->size())
        return false;

    // Step 4: whole 8-byte words, stopping at the first pair that differs. Four words
    // per turn of the loop, each with its own test, so that nothing past the first
    // differing word is read. On 8 MiB buffers (bench/mem_equals, -O2, a shared
    // 2-core VM) a plain one-word loop gave 0.82-1.0x memcmp's throughput, depending
    // on load, and four words per turn 0.90-1.0x. Or-ing the four differences into
    // one test was no faster, and would read past the first difference.
    const std::size_t words = n / 8;
    std::size_t i = 0;
    for (; i + 4 <= words; i += 4) {
        const std::byte *pa = a + 8 * i;
        const std::byte *pb = b + 8 * i;
        if (loadWord(pa) != loadWord(pb))
            return false;
        if (loadWord(pa + 8) != loadWord(pb + 8))
            return false;
        if (loadWord(pa + 16) != loadWord(pb + 16))
            return false;
        if (loadWord(pa + 24) != loadWord(pb + 24))
            return false;
    }
    for (; i < words; ++i) {
        if (loadWord(a + 8 * i) != loadWord(b + 8 * i))
            return false;
    }

    // Step 5: the tail of 0 to 7 bytes.
    for (std::size_t j = 8 * words; j < n; ++j) {
        if (a[j] != b[j])
            return false;
    }

    // Step 6.
    return true;
}

} // namespace formulaclip
