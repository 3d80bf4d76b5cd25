#pragma once

#include "platform/region_capture.h"

namespace formulaclip {

// Clips with the system's own screen-clipping tool: empties the clipboard,
// opens the clipping overlay in rectangle mode, waits while the tool is in
// front, then takes the image the tool left on the clipboard.
class WindowsRegionCapture : public RegionCapture {
public:
    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) override;
};

} // namespace formulaclip
