// The Win32 parts of the platform layer, run on Windows or under Wine
// (scripts/check-windows-sources.sh builds this with mingw-w64 and runs it
// under Wine): the temporary folder lookup, the theme settings and their
// refresh on WM_SETTINGCHANGE, emptying the clipboard, the in-front test with
// a stand-in clipping tool, the whole clipping sequence through ms-screenclip:
// with a stand-in ScreenClippingHost.exe (screen_clipping_host.cpp, beside
// this program and registered for the scheme by the script), and the icon and
// version resources that the executable is built with (linked into this
// program too).
//
//   tst_win32.exe      runs every check; the exit code is the number that failed
//
// Not run here: the Qt side of the capture (the picture made a QImage, the
// PNG encoded and written on a pool thread).
//
// Needs a desktop for the top-level windows (under Wine: an X display).
// Settings are written into a scratch key that stands in for
// HKEY_CURRENT_USER in this process only, never into the user's own.

#include "platform/windows/win32_capture.h"
#include "platform/windows/win32_dib_picture.h"
#include "platform/windows/win32_temp_path.h"
#include "platform/windows/win32_theme.h"
#include "tests/platform/windows/clip_pictures.h"
#include "tests/platform/windows/foreground.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef FORMULACLIP_VERSION
#error "build with the version the resource script is compiled with (FORMULACLIP_VERSION=1.2.3)"
#endif
#define VERSION_TEXT_(x) #x
// The second level lets the preprocessor replace FORMULACLIP_VERSION by its value before # quotes
// it. With 1.2.3 the result is "1.2.3"; VERSION_TEXT_ used directly would give the macro's name.
#define VERSION_TEXT(x) VERSION_TEXT_(x)

using namespace formulaclip::win32;
using namespace formulaclip::test;

namespace {

// ---- checks -----------------------------------------------------------------

int failures = 0;
// Printed at the end next to the failures, so that a run which stopped early in some test shows up
// as a smaller number.
int passes = 0;

std::string utf8(const std::wstring &text)
{
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted or written, and an empty text gives size 0 and an empty result.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

std::string describe(bool value) { return value ? "true" : "false"; }
// The overload that a DWORD takes, which is why expected error and exit codes are written 0UL
// further down.
std::string describe(unsigned long value) { return std::to_string(value); }
std::string describe(int value) { return std::to_string(value); }
std::string describe(double value) { return std::to_string(value); }
std::string describe(const std::wstring &value) { return '"' + utf8(value) + '"'; }
std::string describe(const std::vector<int> &values)
{
    std::string text;
    for (int value : values)
        text += (text.empty() ? "" : " ") + std::to_string(value);
    return '[' + text + ']';
}
std::string describe(const Appearance &value)
{
    return std::string("{dark ") + describe(value.dark) + ", text scale " + describe(value.textScaleFactor) + "}";
}

// Counts one result and returns either way, so a caller that cannot go on after a failure has to
// test the condition again itself. The detail is built by the caller even when the check passes.
void check(bool passed, const std::string &what, const std::string &detail = {})
{
    if (passed) {
        ++passes;
        return;
    }
    ++failures;
    std::fprintf(stderr, "FAIL: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

// Needs a describe() overload for both types, declared above this point: for the types compared
// here, argument-dependent lookup does not search this unnamed namespace, so a later overload
// would not be found.
template <typename Actual, typename Expected>
void checkEqual(const std::string &what, const Actual &actual, const Expected &expected)
{
    check(actual == expected, what, "got " + describe(actual) + ", expected " + describe(Expected(expected)));
}

// ---- small helpers ----------------------------------------------------------

std::wstring ownPath()
{
    // Room for the longest path the wide functions handle, 32767 characters and a null. The call
    // returns the length without the null, and resize cuts the buffer to it.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring widened(const std::string &ascii) { return {ascii.begin(), ascii.end()}; }

bool isDirectory(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so without the first
    // comparison a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool sameFile(const std::wstring &a, const std::wstring &b)
{
    // Compares the names without regard to case, as Windows treats file names, and independently
    // of the locale. It does not open the files, so a short and a long name of one file count as
    // different.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Owns one kernel handle and closes it at the end of the scope. A null handle is allowed and left
// alone; copying is off because two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Owns one window. Windows lets only the creating thread destroy a window, so an object of this
// class must begin and end on the same thread. A failed creation leaves get() null, which callers
// test.
class Window {
public:
    Window(const wchar_t *className, DWORD style, HWND parent)
        : m_window(CreateWindowExW(0, className, L"win32 test", style, 0, 0, 200, 100, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr))
    {
    }
    ~Window()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
    HWND get() const { return m_window; }

private:
    HWND m_window;
};

// ---- temporary folder -------------------------------------------------------

class ScopedVariable {
public:
    explicit ScopedVariable(const wchar_t *name) : m_name(name)
    {
        std::wstring value(32768, L'\0');
        // A return of 0 can mean an empty variable as well as a missing one; the last error tells
        // them apart.
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        m_wasSet = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        m_value = value.substr(0, length);
    }
    // Passing null removes the variable, so one that was not set before is missing again
    // afterwards instead of being left with the test's value.
    ~ScopedVariable() { SetEnvironmentVariableW(m_name, m_wasSet ? m_value.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;
    void set(const std::wstring &value) { SetEnvironmentVariableW(m_name, value.c_str()); }

private:
    // The pointer is kept, not the text, and is used again in the destructor, so the name must
    // outlive the object. A string literal does.
    const wchar_t *m_name;
    std::wstring m_value;
    bool m_wasSet = false;
};

void testTempPath()
{
    // Taken before TMP is changed below, as the comparison with GetTempPathW needs both to see the
    // same environment.
    const TempPathResult plain = userTempPath();
    wchar_t reported[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, reported);
    checkEqual("temp path: no error", plain.error, 0UL);
    // GetTempPathW always ends its answer with a backslash.
    checkEqual("temp path: GetTempPathW's answer without its backslash", plain.path,
               std::wstring(reported, length > 0 ? length - 1 : 0));
    check(isDirectory(plain.path), "temp path: is a folder", describe(plain.path));

    // TMP is the first variable GetTempPathW reads.
    const std::wstring base = plain.path + L"\\formula-clip-win32-test-" + std::to_wstring(GetCurrentProcessId());
    // The process id in the name keeps runs at the same time apart. "existing" and "file" are the
    // fixtures for the cases below, while "new" is left out on purpose so that userTempPath() has
    // to create it.
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW((base + L"\\existing").c_str(), nullptr);
    {
        // The braces close the file before the cases run. It then only serves as an obstacle: no
        // folder can be made at its path or below it.
        const Handle file(CreateFileW((base + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        check(file.get() != INVALID_HANDLE_VALUE, "temp path: fixture file created");
    }

    struct Case {
        const char *name;
        std::wstring tmp;
        std::wstring path; // empty: an error is expected
    };
    // The expected path never ends with a backslash, not even for a drive's root: "C:\" comes back
    // as "C:", so that a caller can append a backslash and a name.
    const Case cases[] = {
        {"TMP names a folder", base + L"\\existing", base + L"\\existing"},
        {"TMP ends with a backslash", base + L"\\existing\\", base + L"\\existing"},
        {"TMP is a drive's root", L"C:\\", L"C:"},
        {"missing folders are created with their parents", base + L"\\new\\a\\b", base + L"\\new\\a\\b"},
        {"TMP names a file", base + L"\\file", {}},
        {"TMP lies below a file", base + L"\\file\\below", {}},
    };
    {
        // Lives for the cases only, so TMP has its earlier value again before the clean-up and
        // before later tests ask for the temporary folder.
        ScopedVariable tmp(L"TMP");
        for (const Case &c : cases) {
            const std::string name = std::string("temp path, ") + c.name;
            tmp.set(c.tmp);
            const TempPathResult result = userTempPath();
            if (c.path.empty()) {
                // Only the error counts here; the path that comes with it is shown in the message
                // but not judged.
                check(result.error != 0, name + ": an error is reported",
                      "path " + describe(result.path) + " with no error");
            } else {
                checkEqual(name + ": error", result.error, 0UL);
                checkEqual(name + ": path", result.path, c.path);
                check(isDirectory(c.path), name + ": the folder exists", describe(c.path));
            }
        }
    }
    // A clean-up that fails leaves files behind but does not count as a failed check. The
    // error_code overload keeps it from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(base), ignored);
}

// ---- theme ------------------------------------------------------------------

const wchar_t *const personalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Like the key above, relative to HKEY_CURRENT_USER and below Software, the one subtree that
// ScratchCurrentUser::clear() removes. A key outside Software would carry its values over into the
// next case.
const wchar_t *const accessibilityKey = L"Software\\Microsoft\\Accessibility";
const wchar_t *const scratchParent = L"Software\\Formula Clip win32 test";

// Points HKEY_CURRENT_USER of this process at an empty scratch key while it
// lives; deletes the scratch key afterwards.
class ScratchCurrentUser {
public:
    ScratchCurrentUser()
    {
        m_name = std::wstring(scratchParent) + L"\\" + std::to_wstring(GetCurrentProcessId());
        HKEY key = nullptr;
        // Opened while HKEY_CURRENT_USER still means the user's own key, so the scratch key lies
        // below that; from the override on, the same name leads into the scratch key.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, m_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            m_active = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~ScratchCurrentUser()
    {
        // Has to come first. With the override still in force, m_name would be looked up inside
        // the scratch key itself and nothing would be deleted.
        if (m_active)
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_name.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, scratchParent); // only when no other run uses it
    }
    ScratchCurrentUser(const ScratchCurrentUser &) = delete;
    ScratchCurrentUser &operator=(const ScratchCurrentUser &) = delete;
    // Must be true before clear() or storeAll() is called: without the override, clear() would
    // delete the Software tree of the user's own key.
    bool isActive() const { return m_active; }

    // Empties the stand-in key.
    void clear() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software"); }

private:
    std::wstring m_name;
    bool m_active = false;
};

// One value to be written before a case, with its registry type kept apart from its bytes so that
// the cases can pair the right bytes with the wrong type.
struct RegistryValue {
    const wchar_t *key;
    const wchar_t *name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> bytesOf(const void *data, size_t size)
{
    const auto *begin = static_cast<const BYTE *>(data);
    return {begin, begin + size};
}
std::vector<BYTE> dword(DWORD value) { return bytesOf(&value, sizeof value); }
std::vector<BYTE> qword(ULONGLONG value) { return bytesOf(&value, sizeof value); }
// Registry strings are stored with their terminating null. The text "0" thus takes two wide
// characters, four bytes, the same size as a DWORD, so that only the type tells the two apart.
std::vector<BYTE> text(const std::wstring &value)
{
    return bytesOf(value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

bool store(const RegistryValue &value)
{
    HKEY key = nullptr;
    // Creates missing parent keys as well, so a case can start from an empty registry and name the
    // full path of its key.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, value.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool stored = RegSetValueExW(key, value.name, 0, value.type, value.data.data(),
                                       static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

bool storeAll(ScratchCurrentUser &user, const std::vector<RegistryValue> &values)
{
    // Each case starts from an empty key, so a value left by the one before cannot decide it. With
    // no values to store the result is true, which is what "no Personalize key" and "never set"
    // rely on.
    user.clear();
    return std::all_of(values.begin(), values.end(), store);
}

void testThemeSettings(ScratchCurrentUser &user)
{
    struct DarkCase {
        const char *name;
        std::vector<RegistryValue> values;
        bool dark;
    };
    const wchar_t *const apps = L"AppsUseLightTheme";
    // Dark only for a DWORD 0 in AppsUseLightTheme. The binary case holds the very bytes of that
    // DWORD, and the system's own mode is a different value name; both must still read as light.
    const DarkCase darkCases[] = {
        {"apps light theme 0", {{personalizeKey, apps, REG_DWORD, dword(0)}}, true},
        {"apps light theme 1", {{personalizeKey, apps, REG_DWORD, dword(1)}}, false},
        {"apps light theme 2", {{personalizeKey, apps, REG_DWORD, dword(2)}}, false},
        {"only the system's mode is dark", {{personalizeKey, L"SystemUsesLightTheme", REG_DWORD, dword(0)}}, false},
        {"no Personalize key", {}, false},
        {"text \"0\"", {{personalizeKey, apps, REG_SZ, text(L"0")}}, false},
        {"64-bit 0", {{personalizeKey, apps, REG_QWORD, qword(0)}}, false},
        {"four zero bytes", {{personalizeKey, apps, REG_BINARY, std::vector<BYTE>(4, 0)}}, false},
    };
    for (const DarkCase &c : darkCases) {
        const std::string name = std::string("dark mode, ") + c.name;
        check(storeAll(user, c.values), name + ": registry set up");
        checkEqual(name, appsUseDarkTheme(), c.dark);
    }

    struct ScaleCase {
        const char *name;
        std::vector<RegistryValue> values;
        double factor;
    };
    const wchar_t *const scale = L"TextScaleFactor";
    // The stored number is a percentage: 150 gives 1.5. Values from 100 to 225 count, and outside
    // them the factor falls back to 1.0 instead of being clamped, so 226 does not give 2.25. The
    // expected factors are exact in binary, which lets checkEqual compare with ==.
    const ScaleCase scaleCases[] = {
        {"never set", {}, 1.0},
        {"100 %", {{accessibilityKey, scale, REG_DWORD, dword(100)}}, 1.0},
        {"150 %", {{accessibilityKey, scale, REG_DWORD, dword(150)}}, 1.5},
        {"225 %, the largest", {{accessibilityKey, scale, REG_DWORD, dword(225)}}, 2.25},
        {"99 %, below the range", {{accessibilityKey, scale, REG_DWORD, dword(99)}}, 1.0},
        {"226 %, above the range", {{accessibilityKey, scale, REG_DWORD, dword(226)}}, 1.0},
        {"text \"150\"", {{accessibilityKey, scale, REG_SZ, text(L"150")}}, 1.0},
    };
    for (const ScaleCase &c : scaleCases) {
        const std::string name = std::string("text scale, ") + c.name;
        check(storeAll(user, c.values), name + ": registry set up");
        checkEqual(name, textScaleFactor(), c.factor);
    }
}

// What a window of the program shows, as its window procedure keeps it.
Appearance shownAppearance;

LRESULT CALLBACK appearanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Runs for every message the window gets, those of its creation included. lParam is a string
    // only for some messages, so it goes on as an untyped pointer together with the message that
    // tells how to read it.
    shownAppearance = appearanceAfterMessage(shownAppearance, message, reinterpret_cast<const void *>(lParam));
    // The default procedure's answer is needed too: a window whose procedure returns 0 for
    // WM_NCCREATE is never created.
    return DefWindowProcW(window, message, wParam, lParam);
}

void testSettingChange(ScratchCurrentUser &user)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = appearanceWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FormulaClipAppearanceTest";
    RegisterClassW(&windowClass);
    // Top-level, as broadcasts reach only top-level windows.
    const Window window(windowClass.lpszClassName, WS_OVERLAPPEDWINDOW, nullptr);
    check(window.get() != nullptr, "setting change: window created (is there a display?)");
    if (!window.get())
        return;

    check(storeAll(user, {{personalizeKey, L"AppsUseLightTheme", REG_DWORD, dword(0)},
                          {accessibilityKey, L"TextScaleFactor", REG_DWORD, dword(150)}}),
          "setting change: registry set up");
    // Differs from the registry in both fields, so each case shows which of the two was read
    // again.
    const Appearance before{false, 1.0};
    checkEqual("setting change: read at start", currentAppearance(), Appearance{true, 1.5});

    struct Case {
        const char *name;
        UINT message;
        const wchar_t *area;
        bool broadcast;
        Appearance after;
    };
    // From {light, 1.0} with dark and 150 % in the registry: ImmersiveColorSet updates both
    // fields, any other area or none updates only the text scale, giving {light, 1.5}, and another
    // message changes nothing even with the right area name.
    const Case cases[] = {
        {"app mode or accent changed", WM_SETTINGCHANGE, L"ImmersiveColorSet", false, {true, 1.5}},
        {"broadcast to every top-level window", WM_SETTINGCHANGE, L"ImmersiveColorSet", true, {true, 1.5}},
        {"another area", WM_SETTINGCHANGE, L"Environment", false, {false, 1.5}},
        {"no area named", WM_SETTINGCHANGE, nullptr, false, {false, 1.5}},
        {"another message", WM_SYSCOLORCHANGE, L"ImmersiveColorSet", false, before},
    };
    for (const Case &c : cases) {
        // Put back for each case, as the window procedure keeps its result from one message to the
        // next.
        shownAppearance = before;
        const auto lParam = reinterpret_cast<LPARAM>(c.area);
        // Both calls return after this window's procedure has run, since the window belongs to the
        // calling thread, so the result can be read at once. The broadcast also reaches other
        // programs' windows, and the time limit keeps one that hangs from stopping the test.
        if (c.broadcast)
            SendMessageTimeoutW(HWND_BROADCAST, c.message, 0, lParam, SMTO_ABORTIFHUNG, 5000, nullptr);
        else
            SendMessageW(window.get(), c.message, 0, lParam);
        checkEqual(std::string("setting change, ") + c.name, shownAppearance, c.after);
    }
}

void testTheme()
{
    // Shared by both theme tests and gone when this function returns, so the later tests see the
    // user's own registry again.
    ScratchCurrentUser user;
    check(user.isActive(), "theme: scratch registry key in place of HKEY_CURRENT_USER");
    if (!user.isActive())
        return;
    testThemeSettings(user);
    testSettingChange(user);
}

// ---- clipboard ----------------------------------------------------------------

// Puts a text and a picture on the clipboard, as an earlier copy and an
// earlier clip would have left them.
bool fillClipboard()
{
    const Window owner(L"STATIC", 0, HWND_MESSAGE);
    if (!owner.get() || !OpenClipboard(owner.get()))
        return false;
    // Makes the window the clipboard's owner as well as clearing it; without an owner
    // SetClipboardData fails.
    EmptyClipboard();
    const std::wstring earlier = L"earlier text";
    HGLOBAL textMemory = GlobalAlloc(GMEM_MOVEABLE, (earlier.size() + 1) * sizeof(wchar_t));
    std::copy_n(earlier.c_str(), earlier.size() + 1, static_cast<wchar_t *>(GlobalLock(textMemory)));
    GlobalUnlock(textMemory);
    // On success the memory belongs to the system, so it is not freed here. The data is there in
    // full, not promised for later, and so stays after the owner window is destroyed.
    const bool textSet = SetClipboardData(CF_UNICODETEXT, textMemory) != nullptr;

    HGLOBAL pictureMemory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + 4);
    auto *header = static_cast<BITMAPINFOHEADER *>(GlobalLock(pictureMemory));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = 1;
    header->biHeight = 1;
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    GlobalUnlock(pictureMemory);
    const bool pictureSet = SetClipboardData(CF_DIB, pictureMemory) != nullptr;
    CloseClipboard();
    return textSet && pictureSet;
}

struct ClipboardContent {
    bool hasText = false;
    std::wstring text;
    bool hasPicture = false;
};

ClipboardContent readClipboard()
{
    ClipboardContent content;
    // A clipboard that cannot be opened reads like an empty one. "No picture" therefore means
    // something only together with a check that the text was found.
    if (!OpenClipboard(nullptr))
        return content;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        content.hasText = true;
        content.text = static_cast<const wchar_t *>(GlobalLock(data));
        GlobalUnlock(data);
    }
    // Windows converts between these three formats on request, so a picture left in one of them
    // would still be offered to other programs.
    content.hasPicture = IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_BITMAP) ||
                         IsClipboardFormatAvailable(CF_DIBV5);
    CloseClipboard();
    return content;
}

// Holds the clipboard open from another thread, as a clipboard manager does
// for a moment, until it is destroyed.
class ClipboardHolder {
public:
    // Holds it until destroyed, or for releaseAfter milliseconds.
    explicit ClipboardHolder(DWORD releaseAfter = 10000)
        : m_releaseAfter(releaseAfter), m_opened(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_thread(CreateThread(nullptr, 0, &ClipboardHolder::run, this, 0, nullptr))
    {
        // Returns once the thread has tried to open the clipboard, so isHolding() is settled when
        // the constructor ends. It tells whether the opening worked, and stays true after a timed
        // release.
        WaitForSingleObject(m_opened.get(), 10000);
    }
    ~ClipboardHolder()
    {
        // Ends the thread's wait early if it still holds on. The wait that follows sees to it that
        // the clipboard is closed, and that the thread no longer uses this object, before the
        // members go.
        SetEvent(m_release.get());
        WaitForSingleObject(m_thread.get(), 10000);
    }
    ClipboardHolder(const ClipboardHolder &) = delete;
    ClipboardHolder &operator=(const ClipboardHolder &) = delete;
    bool isHolding() const { return m_holding; }

private:
    static DWORD WINAPI run(void *self)
    {
        auto *holder = static_cast<ClipboardHolder *>(self);
        // The window and the clipboard both belong to this thread: the thread that opened the
        // clipboard has to close it, and DestroyWindow works only here.
        const Window owner(L"STATIC", 0, HWND_MESSAGE);
        holder->m_holding = owner.get() && OpenClipboard(owner.get());
        SetEvent(holder->m_opened.get());
        // Ends on the event or after releaseAfter milliseconds, whichever is first. The timed end
        // lets the holder give way while the main thread is busy in the clipping sequence.
        WaitForSingleObject(holder->m_release.get(), holder->m_releaseAfter);
        if (holder->m_holding)
            CloseClipboard();
        return 0;
    }

    DWORD m_releaseAfter;
    Handle m_opened;
    Handle m_release;
    bool m_holding = false;
    // Declared last, so it is initialised last: the new thread uses the events and m_holding at
    // once, and a later initialiser would overwrite what it had set.
    Handle m_thread;
};

void testClipboard()
{
    check(fillClipboard(), "clipboard: earlier text and picture put on it");
    checkEqual("clipboard emptied: no error", setClipboardToEmptyText(), 0UL);
    // An empty text is not the same as an empty clipboard: the text format must be present with no
    // characters in it, and the earlier picture must be gone.
    const ClipboardContent emptied = readClipboard();
    check(emptied.hasText, "clipboard emptied: holds a text");
    checkEqual("clipboard emptied: the empty text", emptied.text, std::wstring());
    check(!emptied.hasPicture, "clipboard emptied: no picture is left");

    check(fillClipboard(), "clipboard: earlier text and picture put on it again");
    {
        // The braces let go of the clipboard before readClipboard() opens it; otherwise the
        // earlier text could not be read back.
        const ClipboardHolder holder;
        check(holder.isHolding(), "clipboard: held open by another thread");
        check(setClipboardToEmptyText() != 0, "clipboard held open by another thread: an error is reported");
    }
    const ClipboardContent kept = readClipboard();
    checkEqual("clipboard held open by another thread: the earlier text is kept", kept.text,
               std::wstring(L"earlier text"));
}

// ---- clipping tool in front -----------------------------------------------------

// The stand-in for another program: this executable under another name,
// started with this argument, shows a window in front until told to quit.
const wchar_t *const standInArgument = L"--stand-in-window";

int runStandIn(const wchar_t *readyEventName, const wchar_t *quitEventName)
{
    // The child opens events that the parent has already created, asking only for what it needs:
    // the right to set the one and to wait for the other. Codes 2 and 3 reach the parent as the
    // exit code.
    const Handle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEventName));
    const Handle quit(OpenEventW(SYNCHRONIZE, FALSE, quitEventName));
    if (!ready.get() || !quit.get())
        return 2;
    const Window window(L"STATIC", WS_OVERLAPPEDWINDOW, nullptr);
    if (!window.get() || !bringToFront(window.get()))
        return 3;
    SetEvent(ready.get());
    HANDLE quitHandle = quit.get();
    // With one handle, WAIT_OBJECT_0 + 1 means that messages are waiting; they are handled and the
    // wait starts anew. The quit event ends the loop, and so do 20 seconds with neither, so a
    // child whose parent has died does not stay.
    while (MsgWaitForMultipleObjects(1, &quitHandle, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        pumpMessages();
    return 0;
}

bool listed(const std::vector<std::wstring> &paths, const std::wstring &path)
{
    return std::any_of(paths.begin(), paths.end(), [&](const std::wstring &p) { return sameFile(p, path); });
}

void testInFront()
{
    const std::wstring self = ownPath();
    {
        const Window window(L"STATIC", WS_OVERLAPPEDWINDOW, nullptr);
        check(window.get() && bringToFront(window.get()), "in front: own window brought to the front");
        // The modules of whichever process owns the foreground window, here this one, so its own
        // executable has to be among them. The same question is put to the copies below.
        const std::vector<std::wstring> modules = foregroundProcessModulePaths();
        check(listed(modules, self), "in front, own window: this program's file is listed",
              std::to_string(modules.size()) + " modules listed");
        check(!isClippingToolInFront(), "in front, own window: not the clipping tool");
    }

    const TempPathResult temp = userTempPath();
    const std::wstring folder = temp.path + L"\\formula-clip-stand-ins-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);

    struct Case {
        const wchar_t *fileName;
        bool isClippingTool;
    };
    // The program is told by its whole file name. The third name is close to the first and must
    // still be refused. All three files are copies of this executable, so nothing but the name
    // differs.
    const Case cases[] = {
        {L"ScreenClippingHost.exe", true},
        {L"SnippingTool.exe", true},
        {L"ScreenClipping.exe", false},
    };
    for (const Case &c : cases) {
        const std::string name = "in front, " + utf8(c.fileName);
        const std::wstring program = folder + L"\\" + c.fileName;
        if (!CopyFileW(self.c_str(), program.c_str(), FALSE)) {
            check(false, name + ": stand-in copied", "Windows error " + describe(GetLastError()));
            // Passes over this name only. Whatever was copied is removed with the folder at the
            // end.
            continue;
        }
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + c.fileName;
        const std::wstring readyName = L"formula-clip-test-ready-" + tag;
        const std::wstring quitName = L"formula-clip-test-quit-" + tag;
        // Created before the child starts, as the child only opens them. They are manual-reset
        // events, so a signal stays until it is seen, even when it comes before the wait.
        const Handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
        const Handle quit(CreateEventW(nullptr, TRUE, FALSE, quitName.c_str()));

        // The program is quoted because a temporary path may hold spaces; the other three parts
        // have none. That makes four arguments, the count wmain tests for. CreateProcessW may
        // write to this text, hence the changeable string.
        std::wstring commandLine =
            L"\"" + program + L"\" " + standInArgument + L" " + readyName + L" " + quitName;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            check(false, name + ": stand-in started", "Windows error " + describe(GetLastError()));
            continue;
        }
        const Handle processHandle(process.hProcess);
        const Handle threadHandle(process.hThread);
        // Waiting for the process too ends the wait at once when the child fails before its window
        // is up. If both are signalled, the lower index is reported, so ready wins.
        const HANDLE waitFor[] = {ready.get(), process.hProcess};
        const bool inFront = WaitForMultipleObjects(2, waitFor, FALSE, 20000) == WAIT_OBJECT_0;
        check(inFront, name + ": stand-in window in front");
        if (inFront) {
            const std::vector<std::wstring> modules = foregroundProcessModulePaths();
            check(listed(modules, program), name + ": the stand-in's file is listed",
                  std::to_string(modules.size()) + " modules listed");
            checkEqual(name + ": taken for the clipping tool", isClippingToolInFront(), c.isClippingTool);
        }
        // Set even when the window never came to the front, so that a child still running can
        // leave in the ordinary way.
        SetEvent(quit.get());
        DWORD exitCode = STILL_ACTIVE;
        // A child that had to be stopped gives exit code 1, or still 259 (STILL_ACTIVE) if it has
        // not quite ended, so the check for 0 fails in both cases.
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 1);
        GetExitCodeProcess(process.hProcess, &exitCode);
        checkEqual(name + ": stand-in exit code", exitCode, 0UL);
    }
    std::error_code ignored;
    // Comes after the children have ended, because Windows does not delete the file of a running
    // program.
    std::filesystem::remove_all(std::filesystem::path(folder), ignored);
}

// ---- the clipping sequence --------------------------------------------------

// The stand-in clipping tool and its case and report files, beside this
// program.
std::wstring besideSelf(const wchar_t *name)
{
    const std::wstring self = ownPath();
    // Keeps the last separator, so the name can follow directly. Without a separator, npos + 1
    // wraps round to 0 and the name alone is left.
    return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

std::string fileText(const std::wstring &path)
{
    std::string text;
    if (FILE *file = _wfopen(path.c_str(), L"rb")) {
        char buffer[256];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, read);
        std::fclose(file);
    }
    return text;
}

bool fileExists(const std::wstring &path)
{
    // True for a folder as well as for a file.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring registeredHandler()
{
    std::wstring command(32768, L'\0');
    DWORD bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    // Reads the key's default value, and only if it is a plain string. Any failure gives an empty
    // text, in which the tool's path is then not found.
    if (RegGetValueW(HKEY_CLASSES_ROOT, L"ms-screenclip\\shell\\open\\command", nullptr, RRF_RT_REG_SZ, nullptr,
                     command.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // The size is in bytes and includes the terminating null: a command of 10 characters gives 22
    // bytes, 11 characters after the division, and 10 once the null is dropped.
    command.resize(bytes / sizeof(wchar_t));
    while (!command.empty() && command.back() == L'\0')
        command.pop_back();
    return command;
}

struct ClippingRun {
    std::string error; // empty when the sequence ended without one
    std::vector<unsigned char> dib;
    long long milliseconds = 0;
};

// The sequence as the capture runs it, with Sleep for the waits. Every wait
// is bounded: the tool must leave the front within 20 s.
ClippingRun runClipping()
{
    ScreenClipping::Timing timing;
    timing.inFrontLimit = std::chrono::seconds(20);
    ScreenClipping clipping(timing);
    ClippingRun run;
    const auto start = std::chrono::steady_clock::now();
    try {
        // Each call does one step and returns the time to wait before the next, or nothing once
        // the sequence is over. Only then is the picture taken; after an error the dib stays
        // empty.
        while (const auto wait = clipping.step())
            Sleep(static_cast<DWORD>(wait->count()));
        run.dib = clipping.takeDib();
    } catch (const ScreenClippingError &error) {
        run.error = error.what();
    }
    run.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string describe(const DibPicture &picture)
{
    return std::to_string(picture.width) + "x" + std::to_string(picture.height) +
           (picture.hasAlpha ? " with alpha" : " opaque");
}

// The pixels of the known picture as they come back from a form with or
// without alpha.
std::vector<std::uint32_t> knownPixels(bool hasAlpha)
{
    std::vector<std::uint32_t> pixels;
    // Row by row from the top, the order in which readDib's pixels are compared. For an opaque
    // form the alpha is filled in: pixel (0, 0) is 0x000007ff and is expected back as 0xff0007ff.
    for (int y = 0; y < clipHeight; ++y) {
        for (int x = 0; x < clipWidth; ++x)
            pixels.push_back(clipPixel(x, y) | (hasAlpha ? 0u : 0xff000000u));
    }
    return pixels;
}

void testScreenClipping()
{
    const std::wstring tool = besideSelf(L"ScreenClippingHost.exe");
    const std::wstring handler = registeredHandler();
    check(fileExists(tool), "clipping: the stand-in tool is beside this program", describe(tool));
    // The path inside the command, whatever its quotes and arguments.
    check(handler.find(tool) != std::wstring::npos, "clipping: the stand-in opens ms-screenclip:",
          "registered: " + describe(handler));
    if (!fileExists(tool) || handler.find(tool) == std::wstring::npos)
        return;
    const std::wstring caseFile = besideSelf(L"ScreenClippingHost.case");
    const std::wstring reportFile = besideSelf(L"ScreenClippingHost.report");

    struct Case {
        std::string name;
        std::string form;     // clip_pictures.h, or "none"
        int delay = 0;        // before the tool shows
        int hold = 0;         // the tool keeps the clipboard open after it left
        int heldAtStart = 0;  // another program holds the clipboard as the clip starts
    };
    // Every form once, then the special timings and the tool that copies nothing. The fields left
    // out of the short entries are 0 by their default values.
    std::vector<Case> cases;
    for (const formulaclip::test::DibForm &form : formulaclip::test::dibForms())
        cases.push_back({std::string("picture as ") + form.name, form.name});
    cases.push_back({"the tool leaves nothing", "none"});
    cases.push_back({"the tool is slow to appear", "dibv5-alpha", 2500});
    cases.push_back({"the tool holds the clipboard a moment after it left", "dib32", 0, 300});
    // The last field is the time held at the start; the tool's own delay and hold stay 0. The
    // holder lets go after 300 ms, and the sequence is expected to get past that without an error.
    cases.push_back({"another program holds the clipboard as the clip starts", "dib24", 0, 0, 300});

    for (const Case &c : cases) {
        const std::string name = "clipping, " + c.name;
        check(fillClipboard(), name + ": earlier text and picture put on the clipboard");
        // Without this, the report of the case before would pass for this one's when the tool is
        // not opened at all.
        DeleteFileW(reportFile.c_str());
        if (FILE *file = _wfopen(caseFile.c_str(), L"wb")) {
            // Form, delay and hold in the order in which the tool scans them. The file is closed
            // before the sequence starts, so the tool finds the line complete.
            std::fprintf(file, "%s %d %d\n", c.form.c_str(), c.delay, c.hold);
            std::fclose(file);
        }
        ClippingRun run;
        {
            // Made for one case only, hence the pointer. It begins to hold before the sequence
            // starts, and the block ends after it, so the holder's thread is finished before the
            // results are judged.
            std::unique_ptr<ClipboardHolder> holder;
            if (c.heldAtStart > 0) {
                holder = std::make_unique<ClipboardHolder>(static_cast<DWORD>(c.heldAtStart));
                check(holder->isHolding(), name + ": the clipboard is held");
            }
            run = runClipping();
        }
        check(run.error.empty(), name + ": the sequence ends without an error", run.error);
        // Gone, or going: the tool deletes its case file last.
        bool gone = false;
        // Looks every 20 ms, for about ten seconds at most. The next case writes a file of the
        // same name, and a tool still on its way out would delete that one.
        for (int waited = 0; waited < 10000 && !(gone = !fileExists(caseFile)); waited += 20)
            Sleep(20);
        check(gone, name + ": the stand-in tool has left");
        checkEqual(name + ": the tool was opened for a rectangle", widened(fileText(reportFile)),
                   std::wstring(screenClippingUri));

        if (c.form == "none") {
            // The 1x1 picture put there at the start of the case must not be handed on as a clip
            // when the tool copies nothing.
            check(run.dib.empty(), name + ": no clip, and not the earlier picture",
                  std::to_string(run.dib.size()) + " bytes of picture");
            continue;
        }
        bool hasAlpha = false;
        // The expected alpha comes from the table of forms. For dibv5-zero-alpha it is false
        // although the header has an alpha mask, as a picture whose alpha bytes are all 0 counts
        // as opaque.
        for (const formulaclip::test::DibForm &form : formulaclip::test::dibForms()) {
            if (c.form == form.name)
                hasAlpha = form.hasAlpha;
        }
        try {
            // A picture that cannot be read is thrown as a DibError; it is caught here and counted
            // as one failure, so the other forms are still tried.
            const DibPicture picture = readDib(run.dib.data(), run.dib.size());
            // describe() uses only size and alpha, so the pixels can stay empty; the text is for
            // example "7x5 with alpha".
            const std::string expected =
                describe(DibPicture{formulaclip::test::clipWidth, formulaclip::test::clipHeight, hasAlpha, {}});
            check(describe(picture) == expected, name + ": the picture's size and alpha",
                  "got " + describe(picture) + ", expected " + expected);
            // Compares the number of pixels as well as their values, so a missing or extra row
            // fails too.
            check(picture.pixels == knownPixels(hasAlpha), name + ": exactly the tool's pixels come back");
        } catch (const DibError &error) {
            check(false, name + ": the picture is read", error.what());
        }
        // A sequence that gave up before the tool's window appeared would end sooner than the
        // delay of 2500 ms.
        if (c.delay > 0)
            check(run.milliseconds >= c.delay, name + ": the sequence waited for it",
                  std::to_string(run.milliseconds) + " ms");
    }
    // The tool deletes its case file itself; this covers a last case in which it never ran.
    DeleteFileW(caseFile.c_str());
    DeleteFileW(reportFile.c_str());
}

// ---- resources ------------------------------------------------------------------

#pragma pack(push, 2)
struct IconGroupEntry {
    // One byte cannot hold 256, so icon files write 0 for it; testIcon() turns it back.
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    // The number of the RT_ICON resource that holds the picture. It ends the entry at 14 bytes;
    // without the packing to two bytes the entry would be padded to 16, and those after the first
    // would be read from the wrong place.
    WORD id;
};
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    // Number of entries that follow the six bytes of this header.
    WORD count;
};
#pragma pack(pop)

// Resource types are small numbers passed in place of a string pointer. The W form gives the wide
// pointer type that FindResourceW takes, whether or not UNICODE is defined.
const wchar_t *const iconType = MAKEINTRESOURCEW(3);       // RT_ICON
const wchar_t *const iconGroupType = MAKEINTRESOURCEW(14); // RT_GROUP_ICON

std::vector<BYTE> resource(const wchar_t *name, const wchar_t *type)
{
    // A null module means the running executable. A resource that is not there gives an empty
    // result, as the callers expect.
    HRSRC found = FindResourceW(nullptr, name, type);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    if (!loaded)
        return {};
    // The locked memory is part of the loaded program and needs no release; the bytes are copied
    // out of it.
    return bytesOf(LockResource(loaded), SizeofResource(nullptr, found));
}

void testIcon()
{
    const std::vector<BYTE> group = resource(L"IDI_ICON1", iconGroupType);
    check(group.size() >= sizeof(IconGroupHeader), "icon: IDI_ICON1 group present");
    if (group.size() < sizeof(IconGroupHeader))
        return;
    const auto *header = reinterpret_cast<const IconGroupHeader *>(group.data());
    const auto *entries = reinterpret_cast<const IconGroupEntry *>(group.data() + sizeof(IconGroupHeader));
    // The count comes from the data itself, so the size is checked against it before any entry is
    // read. Six pictures need 6 + 6 * 14 = 90 bytes.
    const bool complete = group.size() >= sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry);
    check(complete, "icon: group directory complete");
    if (!complete)
        return;

    std::vector<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
        const int size = entries[i].width == 0 ? 256 : entries[i].width;
        // Noted before the picture is loaded, so a picture that fails to decode is reported once
        // by name and does not also upset the list of sizes.
        sizes.push_back(size);
        const std::string name = "icon, " + std::to_string(size) + " pixels";
        std::vector<BYTE> picture = resource(MAKEINTRESOURCEW(entries[i].id), iconType);
        check(!picture.empty(), name + ": picture present");
        if (picture.empty())
            continue;
        // Windows' own decoder, as the shell and the window frame use it.
        HICON icon = CreateIconFromResourceEx(picture.data(), static_cast<DWORD>(picture.size()), TRUE,
                                              0x00030000, 0, 0, LR_DEFAULTCOLOR);
        check(icon != nullptr, name + ": decodes");
        if (!icon)
            continue;
        ICONINFO info{};
        // Starts as zeros, so if the icon's data cannot be read the width and height checks fail
        // instead of comparing chance values.
        BITMAP bitmap{};
        if (GetIconInfo(icon, &info)) {
            // An icon without colours has no colour bitmap, and its mask is measured instead.
            // GetIconInfo hands out copies of the bitmaps, which the caller has to delete.
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
            if (info.hbmColor)
                DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        checkEqual(name + ": decoded width", static_cast<int>(bitmap.bmWidth), size);
        checkEqual(name + ": decoded height", static_cast<int>(bitmap.bmHeight), size);
        DestroyIcon(icon);
    }
    // Sorted, so the order of the pictures in the group does not matter, while a missing, extra or
    // doubled size still fails.
    std::sort(sizes.begin(), sizes.end());
    checkEqual("icon: sizes", sizes, std::vector<int>{16, 24, 32, 48, 64, 256});
}

std::wstring versionText(const std::vector<BYTE> &info, const wchar_t *language, const wchar_t *name)
{
    void *value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    // The value found points into info and is copied below. A missing entry becomes a visible text
    // that matches none of the expected values.
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || !value)
        return L"(missing)";
    std::wstring text(static_cast<const wchar_t *>(value), length);
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}


std::wstring dotted(DWORD high, DWORD low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

void testVersion()
{
    const std::wstring self = ownPath();
    DWORD ignored = 0;
    // A program without version information gives size 0 and so an empty buffer, which fails the
    // check below and ends the test.
    std::vector<BYTE> info(GetFileVersionInfoSizeW(self.c_str(), &ignored));
    check(!info.empty() && GetFileVersionInfoW(self.c_str(), 0, static_cast<DWORD>(info.size()), info.data()),
          "version: information present");
    if (info.empty())
        return;

    // Will point into info, so info has to stay alive and unchanged while it is used.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    check(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed,
          "version: numbers present");
    const std::wstring version = widened(VERSION_TEXT(FORMULACLIP_VERSION));
    if (fixed) {
        checkEqual("version: file version numbers",
                   dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), version + L".0");
        checkEqual("version: product version numbers",
                   dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), version + L".0");
        // The cast picks the unsigned long overload of describe() for the expected value, to match
        // the DWORD beside it.
        checkEqual("version: an application", fixed->dwFileType, static_cast<unsigned long>(VFT_APP));
    }

    struct Case {
        const wchar_t *name;
        std::wstring value;
    };
    const Case cases[] = {
        {L"ProductName", L"Formula Clip"},
        {L"FileDescription", L"Formula Clip"},
        {L"ProductVersion", version},
        {L"FileVersion", version},
        {L"OriginalFilename", L"formula-clip.exe"},
    };
    // The block name gives language 0409 and code page 04B0 in hexadecimal. The texts are looked
    // up under that block only, so a resource script that names another one would make them all
    // "(missing)".
    for (const Case &c : cases)
        checkEqual("version: " + utf8(c.name), versionText(info, L"040904B0", c.name), c.value);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Tested before anything else: a copy started by testInFront() must show its window and leave.
    // If it ran the checks, it would start copies of its own.
    if (argc == 4 && std::wstring(argv[1]) == standInArgument)
        return runStandIn(argv[2], argv[3]);

    testTempPath();
    testTheme();
    testClipboard();
    testInFront();
    testScreenClipping();
    testIcon();
    testVersion();
    std::printf("checks: %d passed, %d failed\n", passes, failures);
    // 0 only when no check failed, which lets a calling script use the exit code alone.
    return failures;
}
