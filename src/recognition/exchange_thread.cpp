#include "recognition/exchange_thread.h"

#include <QFuture>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <QCoroFuture>
#include <QCoroSignal>

#include <exception>
#include <memory>
#include <utility>

namespace formulaclip {

void endExchangeThread(QObject *context)
{
    context->deleteLater();
    QThread::currentThread()->quit();
}

namespace {

// Runs one exchange to its end on the client of `context` and hands the outcome,
// answer or failure, to `promise`; then ends the thread it runs on.
QCoro::Task<> driveExchange(std::shared_ptr<QPromise<Answer>> promise, QPointer<QObject> context,
                            RecognitionEndpoint endpoint, QByteArray body)
{
    try {
        auto *exchangeContext = static_cast<ExchangeContext *>(context.data());
        // Sent now, the request would open a connection of its own beside the one on
        // its way; once that one is up (or has failed), the request takes it. The
        // wait has the same bound as any silence of the exchange.
        if (exchangeContext->connecting)
            co_await qCoro(exchangeContext, &ExchangeContext::connectionSettled, endpoint.stallTimeout);
        auto *manager = context->findChild<QNetworkAccessManager *>();
        promise->addResult(co_await exchange(*manager, std::move(endpoint), std::move(body),
                                             exchangeContext->openedAhead));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
    if (context)
        endExchangeThread(context);
}

} // namespace

QCoro::Task<Answer> exchangeOnThread(QObject *context, RecognitionEndpoint endpoint, QByteArray body)
{
    auto promise = std::make_shared<QPromise<Answer>>();
    const QFuture<Answer> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(context, [promise, context, endpoint = std::move(endpoint),
                                        body = std::move(body)]() mutable {
        driveExchange(promise, context, std::move(endpoint), std::move(body));
    });
    co_return co_await future;
}

} // namespace formulaclip
