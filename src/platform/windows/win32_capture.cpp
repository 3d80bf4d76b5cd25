#include "win32_capture.h"

#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2 // the K32 names, exported by kernel32 itself since Windows 7
#endif
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <algorithm>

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
            modules.resize(std::min(needed, bytes) / sizeof(HMODULE));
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

void openScreenClipping()
{
    ShellExecuteW(nullptr, L"open", screenClippingUri, nullptr, nullptr, SW_SHOWNORMAL);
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

} // namespace formulaclip::win32
