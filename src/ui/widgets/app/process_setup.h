#pragma once

#include <QFont>
#include <QString>

#include <thread>

namespace formulaclip {

// The process-wide switches and the start-up work that is not the window's
// own, in one place, each called at its moment of the start:
//
//   beforeApplication()   first thing in main, before the application object
//                         and before any thread: environment switches Qt
//                         reads once per process
//   chooseRenderer()      before the first window (loadApp calls it)
//   warmUpFonts()         just after the application object is made
//   prepareText(...)      while QML's loader thread reads the window's types
//   afterFirstFrame()     once the first frame is on the screen
//
// Programs that use a part without the application (tests, benchmarks) set
// what that part needs themselves; see each function.
namespace process {

// QV4_FORCE_INTERPRETER=1, unless the user set it: Qt 6.4's JIT compiler
// crashes now and then (SIGSEGV in the compiled code, a few runs in a hundred
// here) when an engine is interrupted while that code runs, as the
// typesetter's time limit does; its interpreter does not (0 in hundreds of
// runs). Qt reads it when the first engine of the process is made, and
// setting the environment beside other threads is a race, hence this moment.
// Tests and benchmarks that run the typesetter get the variable from their
// environment (CTest's test properties, bench/run).
void beforeApplication();

// Qt Quick's software renderer where OpenGL would only run on the processor
// (Mesa's llvmpipe), unless the user chose a renderer, and text drawn by the
// platform's rasterizer. Decided once, before the first window: every window
// of a process shares one scene graph backend.
void chooseRenderer();

// Reads the system's fonts on a thread of its own while the window's QML
// loads; joined when the returned thread goes.
std::jthread warmUpFonts();

// Does on this thread the work the first drawing of the text in the font
// would: the font engine (fontconfig's substitutions, the font's tables),
// HarfBuzz's shaping plan, and the glyphs (if small enough to be kept)
// rasterized at each of the horizontal subpixel positions the raster engine
// keeps them at, for an opaque window's backing store at the primary
// screen's scale. All of it stays in this thread's font
// cache, where the window's text finds it: done while this thread would
// only wait, it takes some 5 million instructions off the first frame's
// path (making the text and drawing it) for 9 million spent meanwhile.
void prepareText(const QFont &font, const QString &text);

// Settings that would slow the start down if made earlier.
void afterFirstFrame();

} // namespace process

} // namespace formulaclip
