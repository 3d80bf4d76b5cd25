#pragma once

#include <QByteArrayList>

#include <optional>

namespace formulaclip {

// Whether an X server with these extensions renders OpenGL on a graphics
// processor: direct rendering (DRI3, DRI2) or NVIDIA's own GLX. Without
// them (Xvfb, Xvnc) OpenGL falls back to Mesa's software rasteriser.
bool x11ExtensionsAccelerateGraphics(const QByteArrayList &presentExtensions);

// Whether the X display name (DISPLAY) names another machine, or this one
// over the network, as "ssh -X" does: there a program cannot render
// directly, whatever the server's extensions say.
bool x11DisplayIsRemote(const QByteArray &displayName);

// Which of `names` the application's X server offers, asked in one round
// trip; nothing when the application is not on X11.
std::optional<QByteArrayList> presentX11Extensions(const QByteArrayList &names);

// The question above asked of the application's X server; nothing when the
// application is not on X11.
std::optional<bool> x11ServerAcceleratesGraphics();

} // namespace formulaclip
