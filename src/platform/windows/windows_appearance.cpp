#include "windows_appearance.h"

#include "win32_theme.h"

#include <QCoreApplication>

#include <windows.h>

namespace formulaclip {

WindowsAppearance::WindowsAppearance(QObject *parent)
    : SystemAppearance(parent)
{
    setDark(win32::appsUseDarkTheme());
    setTextSettings(win32::textScaleFactor(), false);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowsAppearance::~WindowsAppearance()
{
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool WindowsAppearance::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const MSG *>(message);
    // The text size is announced with a plain WM_SETTINGCHANGE, not always
    // with a named area, so both settings are read again on any of them.
    if (msg->message == WM_SETTINGCHANGE) {
        if (win32::isThemeChangeMessage(msg->message, reinterpret_cast<const void *>(msg->lParam)))
            setDark(win32::appsUseDarkTheme());
        setTextSettings(win32::textScaleFactor(), isBoldText());
    }
    return false;
}

} // namespace formulaclip
