#pragma once
// Plain Win32, no Qt: compiled and checked with mingw-w64 on Linux.

namespace formulaclip::win32 {

// True when the user chose the dark app mode (AppsUseLightTheme = 0 under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize). A
// missing value means light, as in Windows versions without dark mode.
bool appsUseDarkTheme();

// True for the broadcast Windows sends when the app mode or the accent
// changes: WM_SETTINGCHANGE with the text "ImmersiveColorSet".
bool isThemeChangeMessage(unsigned int message, const void *lParamText);

} // namespace formulaclip::win32
