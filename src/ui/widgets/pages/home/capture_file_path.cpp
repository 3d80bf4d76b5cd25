#include "ui/widgets/pages/home/capture_file_path.h"

#include "platform/region_capture.h"

#include <optional>
#include <utility>

namespace formulaclip {

struct CaptureFilePath::State {
    std::function<TemporaryDirectory *()> directory;
    std::optional<QString> path;
};

CaptureFilePath::CaptureFilePath(std::function<TemporaryDirectory *()> directory)
    : m_state(std::make_shared<State>(State{std::move(directory), std::nullopt}))
{
}

QCoro::Task<QString> CaptureFilePath::path() const
{
    return lookUp(m_state);
}

QCoro::Task<QString> CaptureFilePath::lookUp(std::shared_ptr<State> state)
{
    // Copies, not the cached text itself: QCoro 0.8's return_value moves from
    // any non-const lvalue it is given.
    if (state->path)
        co_return QString(*state->path);
    TemporaryDirectory *lookup = state->directory ? state->directory() : nullptr;
    if (!lookup)
        throw NotImplementedError("no temporary-directory lookup is available on this system");
    const QString directory = co_await lookup->path();
    // A forward slash whatever the directory's own separators are.
    state->path = directory + QStringLiteral("/math.png");
    co_return QString(*state->path);
}

} // namespace formulaclip
