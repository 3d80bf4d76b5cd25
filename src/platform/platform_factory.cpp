// The one place that chooses implementations by operating system.
#include "platform/platform.h"

#if defined(Q_OS_WIN)
#include "platform/windows/windows_appearance.h"
#include "platform/windows/windows_region_capture.h"
#include "platform/windows/windows_temporary_directory.h"
#elif defined(Q_OS_LINUX)
#include "platform/linux/linux_region_capture.h"
#include "platform/linux/portal_appearance.h"
#include "platform/linux/private_temporary_directory.h"
#include "platform/linux/x11_graphics.h"
#endif

namespace formulaclip {

void registerPlatformFacilities()
{
    registerGuarded("temporary-directory lookup", [] {
#if defined(Q_OS_WIN)
        Platform::setTemporaryDirectory(std::make_unique<WindowsTemporaryDirectory>());
#elif defined(Q_OS_LINUX)
        Platform::setTemporaryDirectory(std::make_unique<PrivateTemporaryDirectory>());
#else
        throw NotImplementedError("no temporary-directory lookup for this system");
#endif
    });
    registerGuarded("screen-region capture", [] {
#if defined(Q_OS_WIN)
        Platform::setRegionCapture(std::make_unique<WindowsRegionCapture>());
#elif defined(Q_OS_LINUX)
        Platform::setRegionCapture(std::make_unique<LinuxRegionCapture>());
#else
        throw NotImplementedError("no screen-region capture for this system");
#endif
    });
}

bool hasGraphicsHardware()
{
#if defined(Q_OS_LINUX)
    // Wayland and the rest: Qt's own choice stands.
    return x11ServerAcceleratesGraphics().value_or(true);
#else
    // Direct3D falls back to its own software device (WARP) by itself.
    return true;
#endif
}

SystemAppearance *createSystemAppearance(QObject *owner)
{
#if defined(Q_OS_WIN)
    return new WindowsAppearance(owner);
#elif defined(Q_OS_LINUX)
    return new PortalAppearance(owner);
#else
    // Light, with the default text settings.
    return new SystemAppearance(owner);
#endif
}

} // namespace formulaclip
