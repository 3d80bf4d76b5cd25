#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace formulaclip {

struct CaptureResult {
    QByteArray bytes; // one encoded image file (PNG)
};

// Lets the user clip a rectangle of the screen. One implementation per
// operating system (and per desktop where it differs).
class RegionCapture {
public:
    virtual ~RegionCapture() = default;
    // Gives the clipped image, or none when the user cancelled. The image is
    // also left as a PNG file at imagePath. Failures are thrown.
    virtual QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) = 0;
};

// Thrown when a facility is asked for on a system that has none.
class NotImplementedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace formulaclip
