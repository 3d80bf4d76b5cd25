#include "platform/windows/win32_theme.h"

#include <windows.h>

#include <cwchar>

namespace formulaclip::win32 {

bool appsUseDarkTheme()
{
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0;
}

double textScaleFactor()
{
    DWORD percent = 100;
    DWORD size = sizeof(percent);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility",
                                        L"TextScaleFactor", RRF_RT_REG_DWORD, nullptr, &percent, &size);
    if (status != ERROR_SUCCESS || percent < 100 || percent > 225)
        return 1.0;
    return percent / 100.0;
}

bool isThemeChangeMessage(unsigned int message, const void *lParamText)
{
    if (message != WM_SETTINGCHANGE || lParamText == nullptr)
        return false;
    return std::wcscmp(static_cast<const wchar_t *>(lParamText), L"ImmersiveColorSet") == 0;
}

Appearance currentAppearance()
{
    return {appsUseDarkTheme(), textScaleFactor()};
}

Appearance appearanceAfterMessage(const Appearance &shown, unsigned int message, const void *lParamText)
{
    if (message != WM_SETTINGCHANGE)
        return shown;
    return {isThemeChangeMessage(message, lParamText) ? appsUseDarkTheme() : shown.dark, textScaleFactor()};
}

} // namespace formulaclip::win32
