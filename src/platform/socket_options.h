#pragma once

#include <QtGlobal>

namespace formulaclip {

// Turns Nagle's algorithm off on this process's TCP connections to
// `remotePort` that still have it on, and returns how many it changed.
//
// Qt's HTTP client leaves it on and writes a request body in pieces of one
// TLS record each, as earlier ones go out. With it on, a piece smaller than
// a segment waits until the peer acknowledges what is in flight, and a peer
// that delays its acknowledgements (Linux up to 40 ms, Windows 200 ms)
// holds the upload back by that much. Qt gives no hold of the socket it
// uses, so the connections are found by their peer's port; another
// connection of this process to that port only sends sooner.
int sendWithoutDelayTo(quint16 remotePort);

} // namespace formulaclip
