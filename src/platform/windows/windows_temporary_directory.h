#pragma once

#include "platform/temporary_directory.h"

namespace formulaclip {

class WindowsTemporaryDirectory : public TemporaryDirectory {
public:
    QCoro::Task<QString> path() override;
};

} // namespace formulaclip
