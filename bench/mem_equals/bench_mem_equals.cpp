// memEquals against the C library's memcmp (the comparison runs on the
// user-interface thread over a whole encoded image for every clip).
//
// Sizes: 64 KiB (a small clip, in cache) and 8 MiB (a large screen clip, beyond L2).
// Cases: equal buffers (the whole length is read) and a difference early on (how fast
// the comparison stops).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "mem_equals/mem_equals.h"

namespace {

struct Buffers {
    std::vector<std::byte> first;
    std::vector<std::byte> second;
};

// Two distinct buffers with equal contents, or with one byte changed at `differenceAt`.
Buffers makeBuffers(std::size_t size, std::size_t differenceAt)
{
    Buffers b{std::vector<std::byte>(size), std::vector<std::byte>(size)};
    for (std::size_t i = 0; i < size; ++i)
        b.first[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
    b.second = b.first;
    if (differenceAt < size)
        b.second[differenceAt] ^= std::byte{0xff};
    return b;
}

constexpr std::size_t kNoDifference = static_cast<std::size_t>(-1);

void runMemEquals(benchmark::State &state, std::size_t differenceAt)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const Buffers b = makeBuffers(size, differenceAt);
    const std::span<const std::byte> first(b.first);
    const std::span<const std::byte> second(b.second);
    for (auto _ : state) {
        bool equal = formulaclip::memEquals(first, second);
        benchmark::DoNotOptimize(equal);
        benchmark::ClobberMemory();
    }
    const std::size_t read = differenceAt < size ? differenceAt + 1 : size;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read));
}

void runMemcmp(benchmark::State &state, std::size_t differenceAt)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const Buffers b = makeBuffers(size, differenceAt);
    for (auto _ : state) {
        bool equal = std::memcmp(b.first.data(), b.second.data(), size) == 0;
        benchmark::DoNotOptimize(equal);
        benchmark::ClobberMemory();
    }
    const std::size_t read = differenceAt < size ? differenceAt + 1 : size;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read));
}

void BM_memEquals_equal(benchmark::State &state) { runMemEquals(state, kNoDifference); }
void BM_memcmp_equal(benchmark::State &state) { runMemcmp(state, kNoDifference); }
// A difference in the second cache line: what a new clip usually looks like (PNG
// headers agree, the image data differs at once).
void BM_memEquals_earlyDifference(benchmark::State &state) { runMemEquals(state, 100); }
void BM_memcmp_earlyDifference(benchmark::State &state) { runMemcmp(state, 100); }

} // namespace

BENCHMARK(BM_memEquals_equal)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_memcmp_equal)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_memEquals_earlyDifference)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_memcmp_earlyDifference)->Arg(64 << 10)->Arg(8 << 20);

BENCHMARK_MAIN();
