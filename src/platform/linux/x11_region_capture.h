#pragma once

#include "platform/region_capture.h"

namespace formulaclip {

// Clips with our own rectangle selection over a frozen picture of every
// screen, for X11 desktops without a screenshot portal. Leaves the
// clipboard alone.
class X11RegionCapture : public RegionCapture {
public:
    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) override;
};

} // namespace formulaclip
