#pragma once

#include "platform/region_capture.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace formulaclip::test {

// What one capture came to. Shared with the running coroutine, so a test
// that fails half-way cannot leave it writing into a dead stack frame.
struct CaptureOutcome {
    bool finished = false;
    std::optional<CaptureResult> result;
    QString error;            // what() of a thrown failure
    bool notImplemented = false; // the failure was a NotImplementedError
};

// Starts a capture in the test's event loop; the test waits on
// outcome->finished with a bound (QTRY_VERIFY_WITH_TIMEOUT).
inline std::shared_ptr<CaptureOutcome> startCapture(std::shared_ptr<RegionCapture> capture, const QString &path)
{
    auto outcome = std::make_shared<CaptureOutcome>();
    [](std::shared_ptr<RegionCapture> capture, QString path,
       std::shared_ptr<CaptureOutcome> outcome) -> QCoro::Task<> {
        try {
            outcome->result = co_await capture->captureRegion(path);
        } catch (const NotImplementedError &e) {
            outcome->notImplemented = true;
            outcome->error = QString::fromUtf8(e.what());
        } catch (const std::exception &e) {
            outcome->error = QString::fromUtf8(e.what());
        }
        outcome->finished = true;
    }(std::move(capture), path, outcome);
    return outcome;
}

} // namespace formulaclip::test
