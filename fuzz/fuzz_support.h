#pragma once
// Helpers the fuzz targets share: how a finding ends the run, and the UTF-8 check that
// every text meant for the screen has to pass.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace formulaclip::fuzz {

// Prints what broke and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] inline void finding(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "FINDING: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). The JSON
// writer's own check serves as a second, independent implementation next to ours.
inline bool isValidUtf8(std::string_view text)
{
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::type_error &) {
        return false;
    }
}

} // namespace formulaclip::fuzz
