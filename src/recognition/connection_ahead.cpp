#include "recognition/connection_ahead.h"

#include <QCoroFuture>

#include <utility>

namespace formulaclip {

struct ConnectionAhead::Slot {
    // Presses so far; the one whose capture is under way, if any (0: none).
    quint64 presses = 0;
    quint64 capturing = 0;
    // The connection kept, and the press it was opened for.
    std::unique_ptr<RecognitionConnection> connection;
    quint64 connectionPress = 0;
};

ConnectionAhead::ConnectionAhead()
    : m_slot(std::make_shared<Slot>())
{
}

ConnectionAhead::~ConnectionAhead() = default;

ConnectionAhead::Press ConnectionAhead::press(QFuture<RecognitionEndpoint> endpoint)
{
    const quint64 number = ++m_slot->presses;
    m_slot->capturing = number;
    openWhenKnown(std::move(endpoint), m_slot, number);
    return Press(m_slot, number);
}

QCoro::Task<> ConnectionAhead::openWhenKnown(QFuture<RecognitionEndpoint> endpoint, std::weak_ptr<Slot> slot,
                                             quint64 press)
{
    const RecognitionEndpoint where = co_await endpoint;
    const std::shared_ptr<Slot> held = slot.lock();
    // Too late when the capture has ended meanwhile: the request is on its way on a
    // connection of its own, or there is none to make.
    if (!held || held->capturing != press)
        co_return;
    held->connection = RecognitionConnection::open(where);
    held->connectionPress = press;
}

ConnectionAhead::Press::Press(std::weak_ptr<Slot> slot, quint64 number)
    : m_slot(std::move(slot)), m_number(number)
{
}

ConnectionAhead::Press::~Press()
{
    const std::shared_ptr<Slot> slot = m_slot.lock();
    if (!slot)
        return;
    if (slot->capturing == m_number)
        slot->capturing = 0;
    if (slot->connectionPress == m_number)
        slot->connection.reset();
}

void ConnectionAhead::Press::captureEnded()
{
    const std::shared_ptr<Slot> slot = m_slot.lock();
    if (slot && slot->capturing == m_number)
        slot->capturing = 0;
}

std::unique_ptr<RecognitionConnection> ConnectionAhead::Press::take()
{
    const std::shared_ptr<Slot> slot = m_slot.lock();
    if (!slot || slot->connectionPress != m_number)
        return nullptr;
    return std::move(slot->connection);
}

} // namespace formulaclip
