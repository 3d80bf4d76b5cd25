#include "platform/linux/x11_region_capture.h"

#include "platform/capture_image_file.h"
#include "platform/clip_encoding_ahead.h"
#include "platform/linux/screen_selection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <memory>

namespace formulaclip {

QCoro::Task<std::optional<CaptureResult>> X11RegionCapture::captureRegion(QString imagePath)
{
    auto selection = std::make_unique<ScreenSelection>();
    ClipEncodingAhead ahead([selection = selection.get()](const QRect &area) { return selection->clipOf(area); });
    QObject::connect(selection.get(), &ScreenSelection::selectionChanged, &ahead, &ClipEncodingAhead::follow);
    // This coroutine resumes a turn of the event loop after the end.
    QObject::connect(selection.get(), &ScreenSelection::finished, &ahead, &ClipEncodingAhead::end);
    selection->start();
    // The user's own selection: no time limit.
    if (!selection->isFinished())
        co_await qCoro(selection.get(), &ScreenSelection::finished);
    const QImage clip = selection->clip();
    if (clip.isNull())
        co_return std::nullopt;

    // The event loop keeps turning while the clip is encoded (made ahead, or
    // now: tens of milliseconds for a whole screen) and written, and takes
    // the overlays down meanwhile. The future is named: GCC 12 destroys a
    // temporary of a co_await expression twice, and the lambda's copies with
    // it.
    const QFuture<CaptureOutcome> saving = ahead.png(selection->clipArea(), clip)
        .then(QtFuture::Launch::Async, [imagePath](const CaptureOutcome &encoded) {
            return CaptureOutcome::of([&] {
                const QByteArray png = encoded.bytes();
                writeFileAtomically(imagePath, png);
                return png;
            });
        });
    selection.reset();
    const CaptureOutcome outcome = co_await saving;
    co_return CaptureResult{outcome.bytes()};
}

} // namespace formulaclip
