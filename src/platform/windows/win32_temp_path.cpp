#include "win32_temp_path.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace formulaclip::win32 {

std::wstring withoutTrailingBackslash(std::wstring path)
{
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

TempPathResult userTempPath()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH)
        return {{}, length == 0 ? GetLastError() : static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER)};
    TempPathResult result{withoutTrailingBackslash(std::wstring(buffer, length)), 0};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(result.path), error);
    if (error)
        result.error = static_cast<unsigned long>(error.value());
    return result;
}

} // namespace formulaclip::win32
