#pragma once
// Plain Win32, no Qt: compiled with mingw-w64 on Linux and run under Wine
// (tests/platform/windows). The in-front decision is plain C++ in this
// header, so it is tested on any system; the rest calls Windows.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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
// shown normally. Gives 0, or the shell's error (2 to 32: no handler for the
// scheme, out of memory) when it could not start one. A started handler may
// still fail to show the overlay; the shell cannot tell.
unsigned long openScreenClipping();

// Sets the clipboard to the empty text. Gives 0, or the Windows error code
// (as when another program holds the clipboard open).
unsigned long setClipboardToEmptyText();

// The clipboard holds a picture (CF_DIB, CF_DIBV5 or CF_BITMAP). Does not open
// the clipboard.
bool clipboardHoldsPicture();

// The picture on the clipboard as the bytes of a packed DIB (win32_dib_picture.h
// reads them): CF_DIBV5 or CF_DIB, whichever the program that put it there
// gave first (the system makes the other from it), or nothing when the
// clipboard holds no picture. Gives 0, or the Windows error code (as when
// another program holds the clipboard open).
unsigned long readClipboardDib(std::vector<unsigned char> &dib);

// A clipping sequence that could not go on: the clipboard stayed held, no
// program opens ms-screenclip:, a bound of the Timing ran out.
class ScreenClippingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The clip through the system's clipping tool, step by step: empty the
// clipboard, open the overlay in rectangle mode, wait for the tool to come to
// the front and then while it is in front, read the picture it left on the
// clipboard. Nothing here waits: step() says how long the caller waits before
// the next step (a timer on the user-interface thread, Sleep in a test), so
// the same sequence runs in the application and under Wine.
class ScreenClipping {
public:
    struct Timing {
        // Clipboard managers hold the clipboard open for a moment; a short
        // series of tries rides that out.
        int clipboardTries = 10;
        std::chrono::milliseconds clipboardRetryDelay{50};
        // How often the front window is looked at.
        std::chrono::milliseconds pollInterval{100};
        // The overlay takes a moment to come to the front after the shell
        // started it, longer when its package starts cold. A tool that has
        // not come by then is taken to have left, and the clipboard is read.
        std::chrono::milliseconds appearLimit{10000};
        // None for the user's own clipping; tests bound it.
        std::optional<std::chrono::milliseconds> inFrontLimit;
    };

    ScreenClipping() : ScreenClipping(Timing{}) {}
    explicit ScreenClipping(const Timing &timing) : m_timing(timing) {}

    // Takes the next step. Gives how long to wait before the next call, or
    // nothing once the sequence has ended. Throws ScreenClippingError.
    std::optional<std::chrono::milliseconds> step();

    // After the end: the packed DIB the tool left on the clipboard, or
    // nothing when it left none (the user cancelled).
    std::vector<unsigned char> takeDib() { return std::move(m_dib); }

private:
    enum class Stage { Emptying, Appearing, InFront, Reading, Done };

    std::optional<std::chrono::milliseconds> retryClipboard(unsigned long error, const char *what);

    Timing m_timing;
    Stage m_stage = Stage::Emptying;
    int m_tries = 0;
    bool m_seen = false;  // the tool has been in front
    int m_awayLooks = 0;  // looks in a row that found it away from the front
    int m_lateReads = 0;  // reads after the tool left that found no whole picture yet
    std::chrono::steady_clock::time_point m_since;
    std::vector<unsigned char> m_dib;
};

} // namespace formulaclip::win32
