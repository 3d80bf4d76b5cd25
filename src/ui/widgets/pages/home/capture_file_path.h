#pragma once
// CaptureFilePath: where the capture image file goes.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

#include "platform/temporary_directory.h"

namespace formulaclip {

// The path of the capture image file: the temporary directory followed by
// "/math.png". Looked up until a lookup succeeds, then kept: production keeps
// one for the whole process.
class CaptureFilePath {
public:
    // `directory` gives the lookup at each try; null: none on this system.
    explicit CaptureFilePath(std::function<TemporaryDirectory *()> directory);

    // Safe to await after this object went: the task keeps what it needs.
    QCoro::Task<QString> path() const;

private:
    struct State;
    static QCoro::Task<QString> lookUp(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace formulaclip
