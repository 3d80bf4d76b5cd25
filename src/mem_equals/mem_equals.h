#pragma once
// memEquals: byte-for-byte equality of two byte sequences.

#include <cstddef>
#include <optional>
#include <span>

namespace formulaclip {

// True when `second` is present and holds the same bytes as `first`, in the same order.
//
// - `first` is always present (the new clip); `second` may be none (std::nullopt: no
//   image stored yet), which always gives false, also for an empty `first`.
// - A span may be a window into a larger buffer starting at any byte; only the bytes
//   of the window are compared, whatever their alignment.
// - "The same sequence" is the same data pointer with the same
//   size: that gives true without reading a byte. Different sizes give false without
//   reading a byte.
// - Otherwise the bytes are compared eight at a time as 64-bit words, then the tail of
//   at most 7 bytes one by one; the comparison stops at the first pair that differs.
//
// Callers with a std::vector<std::byte>, std::array or another span pass it directly;
// callers holding char or unsigned char data use std::as_bytes(std::span(...)).
[[nodiscard]] bool memEquals(std::span<const std::byte> first,
                             std::optional<std::span<const std::byte>> second) noexcept;

} // namespace formulaclip
