#pragma once
// Plain Win32, no Qt: compiled and checked with mingw-w64 on Linux. The
// in-front decision is plain C++ in this header, so it is tested on any
// system; the functions declared below it call Windows.

#include <string>
#include <vector>

namespace formulaclip::win32 {

// The text that opens the system's clipping overlay in rectangle mode.
inline constexpr const wchar_t *screenClippingUri = L"ms-screenclip://?clippingMode=Rectangle";

// Whether a process with these loaded modules is the system's screen-clipping
// tool: one module path contains "ScreenClippingHost.exe", or else
// "SnippingTool.exe". Plain, case-sensitive substring tests, as Windows
// reports the paths with the files' own spelling.
inline bool isClippingToolProcess(const std::vector<std::wstring> &modulePaths)
{
    for (const wchar_t *name : {L"ScreenClippingHost.exe", L"SnippingTool.exe"}) {
        for (const std::wstring &path : modulePaths) {
            if (path.find(name) != std::wstring::npos)
                return true;
        }
    }
    return false;
}

// The file paths of the modules loaded in the process that owns the
// foreground window. Empty when there is no foreground window, or when its
// process cannot be opened for querying or its modules cannot be listed.
std::vector<std::wstring> foregroundProcessModulePaths();

// The clipping tool is in front. Does not wait; releases every handle it
// opens.
bool isClippingToolInFront();

// Opens screenClippingUri with the shell's "open" verb, no owner window,
// shown normally. The shell's result says nothing useful about the overlay,
// so there is none.
void openScreenClipping();

// Sets the clipboard to the empty text. Gives 0, or the Windows error code
// (as when another program holds the clipboard open).
unsigned long setClipboardToEmptyText();

} // namespace formulaclip::win32
