#include "windows_region_capture.h"

#include "win32_capture.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>

#include <chrono>
#include <stdexcept>
#include <string>

namespace formulaclip {

using namespace std::chrono_literals;

namespace {
// Another program may hold the clipboard open for a moment (clipboard
// managers do); a short series of tries rides that out.
constexpr int clipboardTries = 10;
constexpr auto clipboardRetryDelay = 50ms;

// The overlay takes a moment to come to the front after the shell opened it:
// testing at once would find it not yet there and end the wait.
constexpr auto clippingToolStartDelay = 1s;
constexpr auto inFrontPollInterval = 200ms;

QCoro::Task<> emptyClipboard()
{
    unsigned long error = 0;
    for (int attempt = 0; attempt < clipboardTries; ++attempt) {
        error = win32::setClipboardToEmptyText();
        if (error == 0)
            co_return;
        co_await QCoro::sleepFor(clipboardRetryDelay);
    }
    throw std::runtime_error("could not empty the clipboard: Windows error " + std::to_string(error));
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("the clipboard's image could not be encoded as PNG");
    return bytes;
}

// Through a temporary file renamed over the target, so a reader of the
// path never sees half a picture.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("could not write %1: %2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
    }
}
} // namespace

QCoro::Task<std::optional<CaptureResult>> WindowsRegionCapture::captureRegion(QString imagePath)
{
    QDir().mkpath(QFileInfo(imagePath).absolutePath());

    // Emptied before every clip, also one the user then cancels: an image
    // left from before would otherwise pass for the new clip.
    co_await emptyClipboard();

    win32::openScreenClipping();

    // The user's own clipping: no time limit.
    co_await QCoro::sleepFor(clippingToolStartDelay);
    while (win32::isClippingToolInFront())
        co_await QCoro::sleepFor(inFrontPollInterval);

    // No image: the user cancelled, or the tool left nothing.
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        co_return std::nullopt;
    const QByteArray bytes = encodePng(image);
    // Always written, so the file at the path is this clip and never one
    // left from an earlier run.
    writeFile(imagePath, bytes);

    // Decoded once more as the screen will decode them: bytes that do not
    // decode are no clip to show or send.
    if (QImage::fromData(bytes).isNull())
        throw std::runtime_error("the clipped image could not be decoded");

    co_return CaptureResult{bytes};
}

} // namespace formulaclip
