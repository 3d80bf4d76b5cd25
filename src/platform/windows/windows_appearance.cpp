#include "windows_appearance.h"

#include "win32_theme.h"

#include <QCoreApplication>

#include <windows.h>

namespace formulaclip {

WindowsAppearance::WindowsAppearance(QObject *parent)
    : SystemAppearance(parent)
{
    setDark(win32::appsUseDarkTheme());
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
    if (win32::isThemeChangeMessage(msg->message, reinterpret_cast<const void *>(msg->lParam)))
        setDark(win32::appsUseDarkTheme());
    return false;
}

} // namespace formulaclip
