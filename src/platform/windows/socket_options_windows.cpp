#include "platform/socket_options.h"

namespace formulaclip {

// Windows gives a process no list of its own sockets to find Qt's among, so
// uploads there keep Nagle's algorithm.
int sendWithoutDelayTo(quint16)
{
    return 0;
}

} // namespace formulaclip
