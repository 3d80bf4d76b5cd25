#include "platform/windows/win32_capture.h"

#include <algorithm>
#include <new>

// After the standard headers, which <windows.h>'s min and max macros would
// break in some libraries (libstdc++'s; MSVC's are written to survive them).
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2 // the K32 names, exported by kernel32 itself since Windows 7
#endif
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

namespace formulaclip::win32 {

namespace {
class ProcessHandle {
public:
    explicit ProcessHandle(HANDLE handle) : m_handle(handle) {}
    ~ProcessHandle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The clipboard only keeps data set by an owner window: after
// OpenClipboard(nullptr), EmptyClipboard leaves no owner and SetClipboardData
// fails. A message-only window is owner for the moment of the change.
class MessageWindow {
public:
    MessageWindow()
        : m_window(CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr))
    {
    }
    ~MessageWindow()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;
    HWND get() const { return m_window; }

private:
    HWND m_window;
};

std::vector<HMODULE> listModules(HANDLE process)
{
    std::vector<HMODULE> modules(128);
    // Modules can be loaded between two calls; a few tries with the size the
    // last one asked for are enough, after that the first ones listed are.
    for (int attempt = 0;; ++attempt) {
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        DWORD needed = 0;
        if (!K32EnumProcessModules(process, modules.data(), bytes, &needed))
            return {};
        if (needed <= bytes || attempt == 3) {
            // In parentheses: the Windows SDK's <windows.h> defines min as a
            // macro unless NOMINMAX is defined.
            modules.resize((std::min)(needed, bytes) / sizeof(HMODULE));
            return modules;
        }
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
}
} // namespace

std::vector<std::wstring> foregroundProcessModulePaths()
{
    HWND window = GetForegroundWindow();
    if (!window)
        return {};
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0)
        return {};
    const ProcessHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process.get())
        return {};

    std::vector<std::wstring> paths;
    // Long paths (\\?\ prefixed) can exceed MAX_PATH.
    std::wstring buffer(32768, L'\0');
    for (HMODULE module : listModules(process.get())) {
        const DWORD length = K32GetModuleFileNameExW(process.get(), module, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        if (length > 0)
            paths.emplace_back(buffer.data(), length);
    }
    return paths;
}

bool isClippingToolInFront()
{
    return isClippingToolProcess(foregroundProcessModulePaths());
}

unsigned long openScreenClipping()
{
    // The result is an HINSTANCE only for old programs' sake: above 32 is
    // success, anything else an error number.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", screenClippingUri, nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32 ? 0 : static_cast<unsigned long>(result == 0 ? ERROR_OUTOFMEMORY : result);
}

unsigned long setClipboardToEmptyText()
{
    const MessageWindow owner;
    if (!owner.get())
        return GetLastError();
    if (!OpenClipboard(owner.get()))
        return GetLastError();

    unsigned long error = 0;
    if (!EmptyClipboard()) {
        error = GetLastError();
    } else {
        HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof(wchar_t));
        auto *characters = text ? static_cast<wchar_t *>(GlobalLock(text)) : nullptr;
        if (!characters) {
            error = GetLastError();
        } else {
            characters[0] = L'\0';
            GlobalUnlock(text);
            // On success the clipboard owns the memory.
            if (SetClipboardData(CF_UNICODETEXT, text))
                text = nullptr;
            else
                error = GetLastError();
        }
        if (text)
            GlobalFree(text);
    }
    CloseClipboard();
    return error;
}

bool clipboardHoldsPicture()
{
    return IsClipboardFormatAvailable(CF_DIBV5) || IsClipboardFormatAvailable(CF_DIB) ||
           IsClipboardFormatAvailable(CF_BITMAP);
}

// Whether `dib` holds at least a whole header of the size it names. Cheap:
// the pixels are read off the user-interface thread, later.
bool holdsDibHeader(const std::vector<unsigned char> &dib)
{
    constexpr std::size_t infoHeaderSize = 40; // BITMAPINFOHEADER, the smallest a DIB has
    if (dib.size() < infoHeaderSize)
        return false;
    const std::size_t headerSize = std::size_t(dib[0]) | std::size_t(dib[1]) << 8 | std::size_t(dib[2]) << 16
                                   | std::size_t(dib[3]) << 24;
    return headerSize >= infoHeaderSize && headerSize <= dib.size();
}

unsigned long readClipboardDib(std::vector<unsigned char> &dib)
{
    dib.clear();
    if (!OpenClipboard(nullptr)) {
        const unsigned long error = GetLastError();
        return error ? error : ERROR_ACCESS_DENIED;
    }
    // The formats come in the order they were put, the ones the system makes
    // from them after: the first DIB is the program's own, with its alpha as
    // the program meant it.
    UINT chosen = 0;
    for (UINT format = EnumClipboardFormats(0); format != 0 && chosen == 0; format = EnumClipboardFormats(format)) {
        if (format == CF_DIBV5 || format == CF_DIB)
            chosen = format;
    }
    unsigned long error = 0;
    if (chosen != 0) {
        HANDLE data = GetClipboardData(chosen);
        const auto *bytes = data ? static_cast<const unsigned char *>(GlobalLock(data)) : nullptr;
        if (!bytes) {
            error = GetLastError();
            if (error == 0)
                error = ERROR_INVALID_DATA;
        } else {
            try {
                dib.assign(bytes, bytes + GlobalSize(data));
            } catch (const std::bad_alloc &) {
                error = ERROR_OUTOFMEMORY;
            }
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return error;
}

std::optional<std::chrono::milliseconds> ScreenClipping::retryClipboard(unsigned long error, const char *what)
{
    if (++m_tries < m_timing.clipboardTries)
        return m_timing.clipboardRetryDelay;
    throw ScreenClippingError(std::string("could not ") + what + " the clipboard: Windows error " +
                              std::to_string(error));
}

std::optional<std::chrono::milliseconds> ScreenClipping::step()
{
    using Clock = std::chrono::steady_clock;
    switch (m_stage) {
    case Stage::Emptying: {
        // Emptied before every clip, also one the user then cancels: a
        // picture left from before would otherwise pass for the new clip.
        if (const unsigned long error = setClipboardToEmptyText())
            return retryClipboard(error, "empty");
        m_tries = 0;
        if (const unsigned long error = openScreenClipping()) {
            throw ScreenClippingError("could not open the screen-clipping overlay (ms-screenclip:): shell error " +
                                      std::to_string(error));
        }
        m_stage = Stage::Appearing;
        m_since = Clock::now();
        return m_timing.pollInterval;
    }
    case Stage::Appearing:
        if (isClippingToolInFront()) {
            m_stage = Stage::InFront;
            m_seen = true;
            m_awayLooks = 0;
            m_since = Clock::now();
            return m_timing.pollInterval;
        }
        // A picture already: the tool came and went between two looks.
        if (!clipboardHoldsPicture() && Clock::now() - m_since < m_timing.appearLimit)
            return m_timing.pollInterval;
        m_stage = Stage::Reading;
        return std::chrono::milliseconds(0);
    case Stage::InFront:
        // Gone only when it is away on two looks in a row: the front window
        // can change for a moment while the tool shows or hides a window.
        m_awayLooks = isClippingToolInFront() ? 0 : m_awayLooks + 1;
        if (m_awayLooks < 2) {
            if (m_timing.inFrontLimit && Clock::now() - m_since >= *m_timing.inFrontLimit)
                throw ScreenClippingError("the clipping tool stayed in front beyond the time allowed");
            return m_timing.pollInterval;
        }
        m_stage = Stage::Reading;
        [[fallthrough]];
    case Stage::Reading:
        if (const unsigned long error = readClipboardDib(m_dib))
            return retryClipboard(error, "read");
        // A picture that was gone when read, before the tool was ever seen
        // (the desktop's clipboard sync can show one for a moment): the
        // tool may still come.
        if (m_dib.empty() && !m_seen && Clock::now() - m_since < m_timing.appearLimit) {
            m_stage = Stage::Appearing;
            return m_timing.pollInterval;
        }
        // Nothing yet, or less than a header, from a tool that was in front:
        // the picture may still be on its way. A tool can leave the front
        // before its picture is on the clipboard (Wine 8's clipboard showed
        // it a moment late here). Read again a few times; a tool that left
        // nothing is a cancel, and a picture that stays short is the
        // caller's failure to report.
        if ((m_seen || !m_dib.empty()) && !holdsDibHeader(m_dib) && ++m_lateReads < m_timing.clipboardTries)
            return m_timing.clipboardRetryDelay;
        m_stage = Stage::Done;
        return std::nullopt;
    case Stage::Done:
        break;
    }
    return std::nullopt;
}

} // namespace formulaclip::win32
