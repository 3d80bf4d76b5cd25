#pragma once

#include <QtGlobal>

#include <chrono>

namespace formulaclip::bench {

// The steady clock (CLOCK_MONOTONIC on Linux) in nanoseconds: one time line
// shared by the launcher, the probe and the loopback service.
inline qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace formulaclip::bench
