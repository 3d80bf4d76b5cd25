#pragma once
// ConnectionAhead: the connection to the service opened while the user chooses a clip.

#include <QFuture>
#include <QtGlobal>

#include <QCoroTask>

#include <memory>

#include "recognition/recognition_connection.h"
#include "recognition/recognition_endpoint.h"

namespace formulaclip {

// The connection to the service opened while the user chooses the clip, so that its
// handshakes are over when the clip is ready. One is kept at a time: a newer press's
// replaces an older one's. Each press holds its Press for the whole run; the request
// takes the connection from it if the clip comes, and a connection the press did not
// take closes when the press ends.
class ConnectionAhead {
    struct Slot;

public:
    // One press's claim on the connection. Ending (destroyed) closes the connection
    // opened for it unless the request took it; harmless after the ConnectionAhead went.
    class Press {
    public:
        Press(Press &&) noexcept = default;
        Press &operator=(Press &&) = delete;
        ~Press();

        // The capture is over: a connection not opened by now is not opened at all
        // (the request goes out on one of its own, or there is none to make).
        void captureEnded();
        // The connection opened for this press, for its request; none when it was not
        // opened in time or a newer press's replaced it.
        std::unique_ptr<RecognitionConnection> take();

    private:
        friend class ConnectionAhead;
        Press(std::weak_ptr<Slot> slot, quint64 number);

        std::weak_ptr<Slot> m_slot;
        quint64 m_number = 0;
    };

    ConnectionAhead();
    ~ConnectionAhead();
    ConnectionAhead(const ConnectionAhead &) = delete;
    ConnectionAhead &operator=(const ConnectionAhead &) = delete;

    // A press starts: once `endpoint` is known, the connection is opened, provided the
    // press's capture is still under way.
    Press press(QFuture<RecognitionEndpoint> endpoint);

private:
    static QCoro::Task<> openWhenKnown(QFuture<RecognitionEndpoint> endpoint, std::weak_ptr<Slot> slot,
                                       quint64 press);

    std::shared_ptr<Slot> m_slot;
};

} // namespace formulaclip
