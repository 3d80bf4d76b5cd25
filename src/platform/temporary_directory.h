#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace formulaclip {

// Where the capture image file lives. One implementation per operating system.
class TemporaryDirectory {
public:
    virtual ~TemporaryDirectory() = default;
    // The directory's path without a trailing separator. The directory exists
    // when the task completes; a failure is thrown.
    virtual QCoro::Task<QString> path() = 0;
};

} // namespace formulaclip
