#pragma once

#include "platform/region_capture.h"

#include <QDBusConnection>

#include <chrono>

namespace formulaclip {

// Clips through the desktop portal (org.freedesktop.portal.Screenshot in
// interactive mode): the desktop shows its own selection tool, which also
// works where our overlay cannot, as on Wayland.
class PortalRegionCapture : public RegionCapture {
public:
    explicit PortalRegionCapture(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) override;

    // Whether a portal on this bus offers screenshots. Asks once, and gives up
    // after the bound, so a hung portal does not hold up the choice.
    static QCoro::Task<bool> isAvailable(QDBusConnection bus,
                                         std::chrono::milliseconds bound = std::chrono::milliseconds(1500));

    // The object path of the Request a portal creates for a call with this
    // handle_token from the connection with this unique name.
    static QString requestPath(const QString &uniqueName, const QString &token);

private:
    QDBusConnection m_bus;
};

} // namespace formulaclip
