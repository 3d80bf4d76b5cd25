// A stand-in for Windows' clipping tool, built with mingw-w64 as
// ScreenClippingHost.exe and opened by tst_win32.exe under Wine through the
// ms-screenclip: scheme, as the system opens its own. It comes to the front
// as the overlay does, stays a moment, puts the known picture of
// clip_pictures.h on the clipboard (or nothing) and leaves.
//
//   ScreenClippingHost.exe URI
//
// What it does is read from ScreenClippingHost.case beside it, which the
// test writes before each case: one line "FORM DELAY HOLD",
//
//   FORM    a form of clip_pictures.h (dib32, dibv5-alpha, ...), or "none"
//   DELAY   milliseconds before its window shows (a tool slow to start)
//   HOLD    milliseconds it keeps the clipboard open after it has left the
//           front, as a clipboard manager may
//
// First thing it writes the URI it was given to ScreenClippingHost.report
// beside it; last thing it deletes the .case file, which tells the test it
// is gone. Exit code 0, or the step that failed.
#include "tests/platform/windows/clip_pictures.h"
#include "tests/platform/windows/foreground.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace formulaclip::test;

namespace {

// Pumps messages for the time given, as a window in front does.
void stay(DWORD milliseconds)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        pumpMessages();
    }
}

std::string narrow(const wchar_t *text)
{
    std::string bytes;
    for (; *text; ++text)
        bytes += *text < 128 ? static_cast<char>(*text) : '?';
    return bytes;
}

// The stand-in's work; the caller deletes the .case file whatever comes of it.
int run(const std::wstring &base, const wchar_t *uri)
{
    char form[64] = {};
    unsigned long delay = 0;
    unsigned long hold = 0;
    FILE *cases = _wfopen((base + L".case").c_str(), L"rb");
    const bool read = cases && std::fscanf(cases, "%63s %lu %lu", form, &delay, &hold) == 3;
    if (cases)
        std::fclose(cases);
    if (!read)
        return 2;
    FILE *report = _wfopen((base + L".report").c_str(), L"wb");
    if (!report)
        return 2;
    std::fputs(narrow(uri).c_str(), report);
    std::fclose(report);

    Sleep(static_cast<DWORD>(delay));
    HWND window = CreateWindowExW(0, L"STATIC", L"Screen clipping stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window || !bringToFront(window))
        return 3;
    // The user drags a rectangle.
    stay(400);

    // The clipboard's owner, which outlives the overlay's window.
    HWND owner = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    bool open = false;
    if (std::string(form) != "none") {
        const std::vector<unsigned char> dib = clipDib(form);
        unsigned format = 0;
        for (const DibForm &known : dibForms()) {
            if (std::string(form) == known.name)
                format = known.format;
        }
        if (dib.empty() || format == 0 || !owner || !OpenClipboard(owner))
            return 4;
        open = true;
        EmptyClipboard();
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size());
        auto *bytes = memory ? static_cast<unsigned char *>(GlobalLock(memory)) : nullptr;
        if (!bytes)
            return 5;
        std::memcpy(bytes, dib.data(), dib.size());
        GlobalUnlock(memory);
        if (!SetClipboardData(format, memory))
            return 6;
        if (hold == 0) {
            CloseClipboard();
            open = false;
        }
    }

    DestroyWindow(window);
    pumpMessages();
    if (open) {
        stay(static_cast<DWORD>(hold));
        CloseClipboard();
    }
    stay(100);
    if (owner)
        DestroyWindow(owner);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::wstring base(32768, L'\0');
    base.resize(GetModuleFileNameW(nullptr, base.data(), static_cast<DWORD>(base.size())));
    if (argc != 2 || base.size() < 4)
        return 1;
    base.resize(base.size() - 4); // ".exe"
    const int status = run(base, argv[1]);
    DeleteFileW((base + L".case").c_str());
    return status;
}
