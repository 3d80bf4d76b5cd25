#include "linux_region_capture.h"

#include "portal_region_capture.h"
#include "x11_region_capture.h"

#include <QGuiApplication>

namespace formulaclip {

LinuxRegionCapture::LinuxRegionCapture(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QCoro::Task<std::optional<CaptureResult>> LinuxRegionCapture::captureRegion(QString imagePath)
{
    // Asked at every capture rather than once at start: a portal can start
    // (or stop) while the application runs.
    if (co_await PortalRegionCapture::isAvailable(m_bus)) {
        PortalRegionCapture portal(m_bus);
        co_return co_await portal.captureRegion(imagePath);
    }
    // Elsewhere (Wayland without a portal, offscreen) a window of ours can
    // neither see nor cover the other applications' windows.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        X11RegionCapture overlay;
        co_return co_await overlay.captureRegion(imagePath);
    }
    throw NotImplementedError("no screen capture method is available on this desktop: no desktop portal "
                              "offers screenshots, and the display is not X11");
}

} // namespace formulaclip
