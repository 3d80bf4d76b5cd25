#include "platform/platform.h"

#include <QtGlobal>

#include <exception>

namespace formulaclip {

namespace {
std::unique_ptr<TemporaryDirectory> &temporaryDirectorySlot()
{
    static std::unique_ptr<TemporaryDirectory> slot;
    return slot;
}
std::unique_ptr<RegionCapture> &regionCaptureSlot()
{
    static std::unique_ptr<RegionCapture> slot;
    return slot;
}
} // namespace

TemporaryDirectory *Platform::temporaryDirectory() { return temporaryDirectorySlot().get(); }
RegionCapture *Platform::regionCapture() { return regionCaptureSlot().get(); }

void Platform::setTemporaryDirectory(std::unique_ptr<TemporaryDirectory> facility)
{
    temporaryDirectorySlot() = std::move(facility);
}

void Platform::setRegionCapture(std::unique_ptr<RegionCapture> facility)
{
    regionCaptureSlot() = std::move(facility);
}

bool registerGuarded(const char *facilityName, const std::function<void()> &registration)
{
    try {
        registration();
        return true;
    } catch (const std::exception &e) {
        qWarning("Could not register the %s: %s. The application may not work as expected.",
                 facilityName, e.what());
    } catch (...) {
        qWarning("Could not register the %s: unknown error. The application may not work as expected.",
                 facilityName);
    }
    return false;
}

} // namespace formulaclip
