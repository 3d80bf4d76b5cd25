#pragma once

#include <QImage>

#include <optional>

class QScreen;

namespace formulaclip {

// What `screen` shows now, read from the X server's root window in a single
// request: the device pixels and ratio QScreen::grabWindow(0) gives, in
// Format_RGB32. The picture holds the server's reply itself. Qt's grab goes
// through a pixmap of the screen's size on the server and two copies in the
// client, and each fresh copy of a whole screen costs thousands of page
// faults; this one costs one. Nothing when the application is not on X11,
// when the server lays out its pixels other than as 32-bit xRGB, or when the
// server refuses: then Qt's grab does it.
std::optional<QImage> grabX11Screen(QScreen *screen);

} // namespace formulaclip
