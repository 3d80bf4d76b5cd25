#pragma once
// Plain Win32, no Qt: compiled and checked with mingw-w64 on Linux.

namespace formulaclip::win32 {

// True when the user chose the dark app mode (AppsUseLightTheme = 0 under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize). A
// missing value means light, as in Windows versions without dark mode.
bool appsUseDarkTheme();

// The "Make text bigger" setting of Windows' accessibility options as a
// factor (TextScaleFactor, 100 to 225 percent, under
// HKCU\Software\Microsoft\Accessibility); 1 when it was never set.
double textScaleFactor();

// True for the broadcast Windows sends when the app mode or the accent
// changes: WM_SETTINGCHANGE with the text "ImmersiveColorSet".
bool isThemeChangeMessage(unsigned int message, const void *lParamText);

// What the window follows of the user's settings.
struct Appearance {
    bool dark = false;
    double textScaleFactor = 1.0;
    bool operator==(const Appearance &) const = default;
};

// Both settings as the registry holds them now.
Appearance currentAppearance();

// The appearance after a window procedure received this message. Any
// WM_SETTINGCHANGE reads the text size again, since Windows announces that
// one without always naming an area; only the "ImmersiveColorSet" one reads
// the app mode again. Other messages leave the appearance as shown.
Appearance appearanceAfterMessage(const Appearance &shown, unsigned int message, const void *lParamText);

} // namespace formulaclip::win32
