#include "mem_equals/mem_equals.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// SSE2 is part of every x86-64 processor, AVX2 of most made since 2013: the
// latter is asked for at run time. Elsewhere the words go one by one.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FORMULACLIP_MEM_EQUALS_X86 1
#else
#define FORMULACLIP_MEM_EQUALS_X86 0
#endif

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

#if FORMULACLIP_MEM_EQUALS_X86
// The first `blocks` blocks of 64 bytes (eight words) of a and b, one test a
// block: the index of the first word of the first block that differs, or
// 8 * blocks when all are equal. The block that differs is read whole; no
// block after it is read.
std::size_t equalBlocksSse2(const std::byte *a, const std::byte *b, std::size_t blocks) noexcept
{
    for (std::size_t k = 0; k < blocks; ++k) {
        const auto *pa = reinterpret_cast<const __m128i *>(a + 64 * k);
        const auto *pb = reinterpret_cast<const __m128i *>(b + 64 * k);
        const __m128i same01 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(pa), _mm_loadu_si128(pb)),
                                             _mm_cmpeq_epi8(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1)));
        const __m128i same23 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2)),
                                             _mm_cmpeq_epi8(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3)));
        if (_mm_movemask_epi8(_mm_and_si128(same01, same23)) != 0xffff)
            return 8 * k;
    }
    return 8 * blocks;
}

__attribute__((target("avx2")))
std::size_t equalBlocksAvx2(const std::byte *a, const std::byte *b, std::size_t blocks) noexcept
{
    for (std::size_t k = 0; k < blocks; ++k) {
        const auto *pa = reinterpret_cast<const __m256i *>(a + 64 * k);
        const auto *pb = reinterpret_cast<const __m256i *>(b + 64 * k);
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb)),
                                              _mm256_cmpeq_epi8(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1)));
        if (_mm256_movemask_epi8(same) != -1)
            return 8 * k;
    }
    return 8 * blocks;
}

// FORMULACLIP_MEM_EQUALS_SSE2=1 keeps to SSE2 on a processor with AVX2, so
// that the tests run both ways on one machine.
bool useAvx2() noexcept
{
    const char *sse2Only = std::getenv("FORMULACLIP_MEM_EQUALS_SSE2");
    return __builtin_cpu_supports("avx2") && !(sse2Only && std::strcmp(sse2Only, "1") == 0);
}

std::size_t equalBlocks(const std::byte *a, const std::byte *b, std::size_t blocks) noexcept
{
    static const bool avx2 = useAvx2();
    return avx2 ? equalBlocksAvx2(a, b, blocks) : equalBlocksSse2(a, b, blocks);
}
#endif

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

    // Step 4: whole 8-byte words, stopping at the first pair that differs.
    // On x86-64 the words go eight at a time, as vectors: one test per 64
    // bytes, and the words of the block that differs are then taken one by
    // one. Nothing past that block is read, and nothing outside the
    // sequences. On 8 MiB buffers (bench/mem_equals, -O2, a shared 2-core VM)
    // four single-word tests per turn gave 0.75-1.0x memcmp's throughput,
    // depending on the host, and 0.5x on buffers in cache.
    const std::size_t words = n / 8;
    std::size_t i = 0;
#if FORMULACLIP_MEM_EQUALS_X86
    i = equalBlocks(a, b, words / 8);
#endif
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
