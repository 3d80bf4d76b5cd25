#include "domain/text/utf8.h"

namespace formulaclip {

Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at) noexcept
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {1, true};
    // Continuation bytes needed, and the allowed range of the first one (which
    // excludes overlong forms, surrogates and code points above U+10FFFF).
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return {1, false};
    }
    std::size_t end = at + 1;
    for (std::size_t k = 0; k < need && end < text.size(); ++k, ++end) {
        const auto next = static_cast<unsigned char>(text[end]);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xbf;
    }
    return {end - at, end - at == need + 1};
}

std::size_t firstInvalidUtf8(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (!sequence.wellFormed)
            return i;
        i += sequence.length;
    }
    return std::string_view::npos;
}

std::string toValidUtf8(std::string_view text)
{
    constexpr std::string_view kReplacement = "\xef\xbf\xbd";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (sequence.wellFormed)
            out += text.substr(i, sequence.length);
        else
            out += kReplacement;
        i += sequence.length;
    }
    return out;
}

} // namespace formulaclip
