#pragma once

#include "platform/region_capture.h"
#include "platform/system_appearance.h"
#include "platform/temporary_directory.h"

#include <functional>
#include <memory>

class QObject;

namespace formulaclip {

// The process-wide registry of platform facilities. Start-up fills it before
// the window opens; tests put fakes in it.
class Platform {
public:
    static TemporaryDirectory *temporaryDirectory();
    static RegionCapture *regionCapture();
    static void setTemporaryDirectory(std::unique_ptr<TemporaryDirectory> facility);
    static void setRegionCapture(std::unique_ptr<RegionCapture> facility);
};

// Registers this system's implementations of the temporary-directory lookup
// and of the region capture, in that order, each in a guard of its own: a
// registration that fails writes one console line and the start goes on.
void registerPlatformFacilities();

// Runs one registration in its guard. Exposed for the start-up test.
bool registerGuarded(const char *facilityName, const std::function<void()> &registration);

// Whether this system draws with a graphics processor. False where OpenGL
// would fall back to a software rasteriser anyway (an X server without
// direct rendering), so that Qt Quick's own software renderer, which starts
// sooner and holds less memory, can take its place. Needs the application
// object.
bool hasGraphicsHardware();

// This system's light/dark and text settings, parented to owner.
SystemAppearance *createSystemAppearance(QObject *owner);

} // namespace formulaclip
