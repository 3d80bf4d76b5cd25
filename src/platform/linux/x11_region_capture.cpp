#include "x11_region_capture.h"

#include "capture_image_file.h"
#include "screen_selection.h"

#include <QCoro/QCoroSignal>

namespace formulaclip {

QCoro::Task<std::optional<CaptureResult>> X11RegionCapture::captureRegion(QString imagePath)
{
    ScreenSelection selection;
    selection.start();
    // The user's own selection: no time limit.
    if (!selection.isFinished())
        co_await qCoro(&selection, &ScreenSelection::finished);
    if (selection.clip().isNull())
        co_return std::nullopt;

    const QByteArray png = encodePng(selection.clip());
    writeFileAtomically(imagePath, png);
    co_return CaptureResult{png};
}

} // namespace formulaclip
