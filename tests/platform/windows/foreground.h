#pragma once
// Bringing a window of ours to the front under Wine (or Windows), for the
// checks of the capture's in-front test and for the stand-in clipping tool.

#include <windows.h>

namespace formulaclip::test {

inline void pumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Shows the window and waits, pumping messages, until it is the foreground
// window (two seconds at most).
inline bool bringToFront(HWND window)
{
    ShowWindow(window, SW_SHOWNORMAL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        SetForegroundWindow(window);
        pumpMessages();
        if (GetForegroundWindow() == window)
            return true;
        Sleep(20);
    }
    return false;
}

} // namespace formulaclip::test
