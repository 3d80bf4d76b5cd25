#pragma once

#include "ui/widgets/pages/home/home_model.h"

#include <QString>

class QQmlApplicationEngine;
class QQuickWindow;

namespace formulaclip {

class SystemAppearance;

// The application root: loads the frame with the home page view into engine,
// following appearance, its page made with `services`. Gives the window, or
// null when loading failed (the engine has printed why). The first call picks
// the scene graph renderer for the process.
QQuickWindow *loadApp(QQmlApplicationEngine &engine, SystemAppearance *appearance, HomePage::Services services);

// Start-up as the entry point runs it; returns the event loop's exit code.
int runApp(int argc, char **argv);

} // namespace formulaclip
