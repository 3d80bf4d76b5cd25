#include "platform/windows/win32_temp_path.h"

#include <windows.h>

namespace formulaclip::win32 {

namespace {
bool isDirectory(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and its missing parents; gives 0 or the Windows error
// code of the step that failed. Works on the path with its trailing
// backslash, so that a drive's root reads "C:\" (with the backslash dropped,
// "C:" would name the current folder on drive C).
unsigned long createDirectories(const std::wstring &path)
{
    if (isDirectory(path))
        return 0;
    // The parent keeps its own trailing backslash.
    if (path.size() > 2) {
        const size_t separator = path.find_last_of(L'\\', path.size() - 2);
        if (separator != std::wstring::npos && separator > 0) {
            if (const unsigned long error = createDirectories(path.substr(0, separator + 1)))
                return error;
        }
    }
    if (CreateDirectoryW(path.c_str(), nullptr))
        return 0;
    const DWORD error = GetLastError();
    // Another program may have made it in the meantime.
    return error == ERROR_ALREADY_EXISTS && isDirectory(path) ? 0 : error;
}
} // namespace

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
    // GetTempPathW ends the path with a backslash; the folder need not exist.
    std::wstring reported(buffer, length);
    if (reported.back() != L'\\')
        reported.push_back(L'\\');
    const unsigned long error = createDirectories(reported);
    return {withoutTrailingBackslash(reported), error};
}

} // namespace formulaclip::win32
