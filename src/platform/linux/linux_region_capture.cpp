#include "platform/linux/linux_region_capture.h"

#include "platform/capture_image_file.h"
#include "platform/linux/portal_region_capture.h"
#include "platform/linux/x11_region_capture.h"

#include <QGuiApplication>

namespace formulaclip {

LinuxRegionCapture::LinuxRegionCapture(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QCoro::Task<std::optional<CaptureResult>> LinuxRegionCapture::captureRegion(QString imagePath)
{
    // Elsewhere (Wayland without a portal, offscreen) a window of ours can
    // neither see nor cover the other applications' windows.
    const bool onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // Asked at every capture rather than once at start: a portal can start
    // (or stop) while the application runs.
    if (co_await PortalRegionCapture::isAvailable(m_bus)) {
        PortalRegionCapture portal(m_bus);
        if (!onX11)
            co_return co_await portal.captureRegion(imagePath);
        // Some portals offer the interface on X11 and then fail every request
        // (no screenshot backend, or one that refuses an unsandboxed caller
        // with response 2). A cancel comes back as no clip and is final; a
        // failure hands over to our own overlay, which works on any X server.
        try {
            co_return co_await portal.captureRegion(imagePath);
        } catch (const CaptureError &failure) {
            qInfo("The desktop portal could not take the screenshot (%s); selecting on screen instead",
                  failure.what());
        }
    }
    if (onX11) {
        X11RegionCapture overlay;
        co_return co_await overlay.captureRegion(imagePath);
    }
    throw NotImplementedError("no screen capture method is available on this desktop: no desktop portal "
                              "offers screenshots, and the display is not X11");
}

} // namespace formulaclip
