#include "platform/windows/windows_temporary_directory.h"

#include "platform/windows/win32_temp_path.h"

#include <stdexcept>

namespace formulaclip {

QCoro::Task<QString> WindowsTemporaryDirectory::path()
{
    const win32::TempPathResult result = win32::userTempPath();
    if (result.error != 0)
        throw std::runtime_error("the temporary folder could not be found or made: Windows error " + std::to_string(result.error));
    co_return QString::fromStdWString(result.path);
}

} // namespace formulaclip
