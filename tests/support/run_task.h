#pragma once
// Running a QCoro task to its end from a test: in the test's own event loop,
// with a bound, and with whatever escaped it kept for the test to look at.

#include <QCoroTask>
#include <QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace formulaclip::test {

// Generous: a task that has not ended by then is hung, not slow.
inline constexpr std::chrono::milliseconds taskBound{20000};

// What a task came to: its value, or the exception that escaped it. Shared
// with the running coroutine, so a test that gives up on the task cannot leave
// it writing into a dead stack frame.
template<typename T>
struct TaskRun {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool done = false;
    std::optional<Value> value;
    std::exception_ptr escaped;

    // The value, or the exception that escaped, thrown again.
    const Value &result() const
    {
        if (escaped)
            std::rethrow_exception(escaped);
        if (!value)
            throw std::logic_error("the task has not finished");
        return *value;
    }
};

namespace detail {
template<typename T>
QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<TaskRun<T>> run)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            run->value.emplace();
        } else {
            run->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        run->escaped = std::current_exception();
    }
    run->done = true;
}
} // namespace detail

// Starts `task`; the test's event loop runs it while the test waits with
// finishes() (or QTRY_*), so the test can act while it is under way.
template<typename T>
std::shared_ptr<TaskRun<T>> startTask(QCoro::Task<T> task)
{
    auto run = std::make_shared<TaskRun<T>>();
    detail::track(std::move(task), run);
    return run;
}

// Turns the event loop until `run` has ended or `bound` has passed; true when it ended.
template<typename T>
bool finishes(const TaskRun<T> &run, std::chrono::milliseconds bound = taskBound)
{
    return QTest::qWaitFor([&] { return run.done; }, int(bound.count()));
}

// Runs `task` to its end and gives its value, or throws what escaped it; throws
// std::runtime_error when it has not ended within `bound`.
template<typename T>
typename TaskRun<T>::Value runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = taskBound)
{
    const auto run = startTask(std::move(task));
    if (!finishes(*run, bound))
        throw std::runtime_error("the task did not end in time");
    return run->result();
}

} // namespace formulaclip::test
