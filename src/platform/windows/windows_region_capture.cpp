#include "platform/windows/windows_region_capture.h"

#include "platform/capture_image_file.h"
#include "platform/windows/win32_capture.h"
#include "platform/windows/win32_dib_picture.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace formulaclip {

namespace {
// The clipboard's picture as our PNG. Runs on a pool thread: a whole screen
// takes tens of milliseconds to read and encode.
QByteArray savePicture(const std::vector<unsigned char> &dib, const QString &imagePath)
{
    win32::DibPicture picture;
    try {
        picture = win32::readDib(dib.data(), dib.size());
    } catch (const win32::DibError &error) {
        throw CaptureError(QStringLiteral("the clipping tool's picture could not be read: %1")
                               .arg(QString::fromStdString(error.what())));
    }
    // Straight 0xAARRGGBB, as Format_ARGB32 lays it out; the image only
    // borrows the pixels, which outlive it.
    const QImage image(reinterpret_cast<const uchar *>(picture.pixels.data()), picture.width, picture.height,
                       qsizetype(picture.width) * 4,
                       picture.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QByteArray png = encodePng(image);
    // Always written, so the file at the path is this clip and never one
    // left from an earlier run.
    writeFileAtomically(imagePath, png);
    // Decoded once more as the screen will decode them: bytes that do not
    // decode are no clip to show or send.
    if (QImage::fromData(png, "PNG").isNull())
        throw CaptureError(QStringLiteral("the clipped picture could not be decoded"));
    return png;
}
} // namespace

QCoro::Task<std::optional<CaptureResult>> WindowsRegionCapture::captureRegion(QString imagePath)
{
    // The sequence is plain Win32 (win32_capture.h); here it only waits, on
    // timers, so the event loop keeps turning. The user's own clipping: no
    // time limit.
    win32::ScreenClipping clipping;
    try {
        while (const auto wait = clipping.step())
            co_await QCoro::sleepFor(*wait);
    } catch (const win32::ScreenClippingError &error) {
        throw CaptureError(QString::fromStdString(error.what()));
    }

    // No picture: the user cancelled, or the tool left nothing.
    std::vector<unsigned char> dib = clipping.takeDib();
    if (dib.empty())
        co_return std::nullopt;

    // The future is named: GCC 12 destroys a temporary of a co_await
    // expression twice, and the lambda's copies with it.
    const QFuture<CaptureOutcome> saving = QtConcurrent::run([dib = std::move(dib), imagePath] {
        return CaptureOutcome::of([&] { return savePicture(dib, imagePath); });
    });
    const CaptureOutcome outcome = co_await saving;
    co_return CaptureResult{outcome.bytes()};
}

} // namespace formulaclip
