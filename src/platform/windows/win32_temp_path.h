#pragma once
// Plain Win32, no Qt: compiled and checked with mingw-w64 on Linux.

#include <string>

namespace formulaclip::win32 {

struct TempPathResult {
    std::wstring path;      // without the trailing backslash
    unsigned long error = 0; // the Windows error code when the lookup or the folder's creation failed
};

// The user's temporary folder as GetTempPathW reports it, created with its
// missing parents when it does not exist. A drive's root comes without its
// backslash too ("C:").
TempPathResult userTempPath();

// Drops one trailing backslash, as the capture path is built with "/math.png".
std::wstring withoutTrailingBackslash(std::wstring path);

} // namespace formulaclip::win32
