#include "platform/linux/x11_region_capture.h"

#include "platform/capture_image_file.h"
#include "platform/linux/screen_selection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace formulaclip {

QCoro::Task<std::optional<CaptureResult>> X11RegionCapture::captureRegion(QString imagePath)
{
    auto selection = std::make_unique<ScreenSelection>();
    selection->start();
    // The user's own selection: no time limit.
    if (!selection->isFinished())
        co_await qCoro(selection.get(), &ScreenSelection::finished);
    const QImage clip = selection->clip();
    if (clip.isNull())
        co_return std::nullopt;

    // A whole screen takes tens of milliseconds to encode; the event loop
    // keeps turning meanwhile, and takes the overlays down as soon as the
    // encoding has started. The worker reads its own copy of the clip, which
    // shares the pixels with `clip` (and those with the frozen screen):
    // nobody writes them any more, and QImage counts its sharers atomically.
    // The future is named: GCC 12 destroys a temporary of a co_await
    // expression twice, and the lambda's copies with it.
    const QFuture<CaptureOutcome> saving = QtConcurrent::run([clip, imagePath] {
        return CaptureOutcome::of([&] {
            const QByteArray png = encodePng(clip);
            writeFileAtomically(imagePath, png);
            return png;
        });
    });
    selection.reset();
    const CaptureOutcome outcome = co_await saving;
    co_return CaptureResult{outcome.bytes()};
}

} // namespace formulaclip
