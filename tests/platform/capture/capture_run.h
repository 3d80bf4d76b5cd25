#pragma once

#include "platform/region_capture.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace formulaclip::test {

// What one capture came to, read off the task run that follows it.
class CaptureOutcome {
public:
    using Run = TaskRun<std::optional<CaptureResult>>;

    explicit CaptureOutcome(std::shared_ptr<Run> run) : m_run(std::move(run)) {}

    bool finished() const { return m_run->done; }
    // What the capture gave; none when it gave none or failed.
    std::optional<CaptureResult> result() const { return m_run->value ? *m_run->value : std::nullopt; }
    // what() of a thrown failure; empty when nothing was thrown.
    QString error() const
    {
        if (!m_run->escaped)
            return {};
        try {
            std::rethrow_exception(m_run->escaped);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown failure");
        }
    }
    // The failure was a NotImplementedError.
    bool notImplemented() const
    {
        if (!m_run->escaped)
            return false;
        try {
            std::rethrow_exception(m_run->escaped);
        } catch (const NotImplementedError &) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::shared_ptr<Run> m_run;
};

// Starts a capture in the test's event loop; the test waits on
// outcome->finished() with a bound (QTRY_VERIFY_WITH_TIMEOUT). The capture is
// kept alive until it ends, also when the test gives up on it first.
inline std::shared_ptr<CaptureOutcome> startCapture(std::shared_ptr<RegionCapture> capture, const QString &path)
{
    auto task = [](std::shared_ptr<RegionCapture> capture, QString path) -> QCoro::Task<std::optional<CaptureResult>> {
        co_return co_await capture->captureRegion(path);
    }(std::move(capture), path);
    return std::make_shared<CaptureOutcome>(startTask(std::move(task)));
}

} // namespace formulaclip::test
