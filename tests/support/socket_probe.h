#pragma once
// What this process's own TCP sockets are set to, read from Linux.

#include <QDir>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace formulaclip::test {

// Whether Nagle's algorithm is off on a socket.
inline bool sendsWithoutDelay(qintptr socket)
{
    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    if (getsockopt(int(socket), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0)
        return false;
    return noDelay != 0;
}

// This process's TCP connections to `port` (the exchange runs in the test's own
// process), each with whether it sends without delay.
inline QList<bool> connectionsTo(quint16 port)
{
    QList<bool> found;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (!isNumber || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        if (peerPort == port)
            found.append(sendsWithoutDelay(fd));
    }
    return found;
}

} // namespace formulaclip::test
