#pragma once
// The thread an exchange runs on, and the object there that holds its client.

#include <QByteArray>
#include <QObject>

#include <QCoroTask>

#include "recognition/recognition_endpoint.h"
#include "recognition/recognition_exchange.h"

namespace formulaclip {

// Lives on an exchange's thread; the client is its child.
class ExchangeContext : public QObject {
    Q_OBJECT
public:
    // A connection opened ahead is still being set up.
    bool connecting = false;
    // A connection opened ahead is up, for the request to take.
    bool openedAhead = false;

signals:
    void connectionSettled();
};

// Ends the exchange's thread, and with it its client and the client's connections
// (deferred deletions are carried out as a thread finishes). Called on that thread.
void endExchangeThread(QObject *context);

// The exchange on the thread and client of `context`, which it ends.
QCoro::Task<Answer> exchangeOnThread(QObject *context, RecognitionEndpoint endpoint, QByteArray body);

} // namespace formulaclip
