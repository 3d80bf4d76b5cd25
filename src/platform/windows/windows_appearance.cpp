#include "platform/windows/windows_appearance.h"

#include "platform/windows/win32_theme.h"

#include <QCoreApplication>

#include <windows.h>

namespace formulaclip {

WindowsAppearance::WindowsAppearance(QObject *parent)
    : SystemAppearance(parent)
{
    const win32::Appearance now = win32::currentAppearance();
    setDark(now.dark);
    setTextSettings(now.textScaleFactor, false);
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
    // Which setting a WM_SETTINGCHANGE re-reads is decided (and tested under
    // Wine) in the plain Win32 part.
    if (msg->message != WM_SETTINGCHANGE)
        return false;
    const win32::Appearance next = win32::appearanceAfterMessage(
        {isDark(), textScaleFactor()}, msg->message, reinterpret_cast<const void *>(msg->lParam));
    setDark(next.dark);
    setTextSettings(next.textScaleFactor, isBoldText());
    return false;
}

} // namespace formulaclip
