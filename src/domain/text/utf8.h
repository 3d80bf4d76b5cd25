#pragma once
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. One reading of it for every place that checks or repairs text.

#include <cstddef>
#include <string>
#include <string_view>

namespace formulaclip {

// The sequence that starts at text[at] (at < text.size()): a well-formed
// character of `length` bytes, or an ill-formed maximal subpart of `length`
// bytes (at least one), the unit Unicode replaces by one U+FFFD.
struct Utf8Sequence {
    std::size_t length = 0;
    bool wellFormed = false;
};
Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at) noexcept;

// Offset of the first byte that breaks strict UTF-8, or std::string_view::npos
// when the whole text is well formed.
std::size_t firstInvalidUtf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal
// subpart.
std::string toValidUtf8(std::string_view text);

} // namespace formulaclip
