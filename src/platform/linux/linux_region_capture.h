#pragma once

#include "platform/region_capture.h"

#include <QDBusConnection>

namespace formulaclip {

// The region capture on Linux, choosing at each capture: the desktop portal
// when one offers screenshots, else our own selection on X11, else none.
class LinuxRegionCapture : public RegionCapture {
public:
    explicit LinuxRegionCapture(QDBusConnection bus = QDBusConnection::sessionBus());

    // Throws NotImplementedError when this desktop offers no way to clip.
    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) override;

private:
    QDBusConnection m_bus;
};

} // namespace formulaclip
