#include "ui/widgets/snackbar/snack_bar_scope.h"

#include "ui/widgets/snackbar/snack_bar.h"
#include "ui/widgets/snackbar/snack_bar_host_base.h"

#include <QMetaObject>
#include <QQuickWindow>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace formulaclip {

struct MessageSubscriber {
    std::function<void(const StyledSpan &)> onData;
    bool cancelled = false;
};

namespace {

// The process-wide broadcast channel. Delivery goes through posted events on this object's
// thread, so it never happens inside the posting call and keeps the posting order.
class MessageController final : public QObject {
public:
    std::shared_ptr<MessageSubscriber> listen(std::function<void(const StyledSpan &)> onData)
    {
        Q_ASSERT(QThread::currentThread() == thread());
        auto subscriber = std::make_shared<MessageSubscriber>();
        subscriber->onData = std::move(onData);
        m_subscribers.push_back(subscriber);
        return subscriber;
    }

    void forget(const MessageSubscriber *subscriber)
    {
        std::erase_if(m_subscribers, [subscriber](const auto &entry) { return entry.get() == subscriber; });
    }

    void add(StyledSpan message)
    {
        Q_ASSERT(QThread::currentThread() == thread());
        if (m_subscribers.empty())
            return;
        // The recipients are fixed now: a listener that subscribes before delivery gets
        // nothing from before its subscription.
        QMetaObject::invokeMethod(
            this,
            [recipients = m_subscribers, message = std::move(message)] {
                for (const auto &recipient : recipients) {
                    // Checked per recipient: an earlier handler may have cancelled a later one.
                    if (!recipient->cancelled)
                        recipient->onData(message);
                }
            },
            Qt::QueuedConnection);
    }

private:
    std::vector<std::shared_ptr<MessageSubscriber>> m_subscribers;
};

// Created by whichever comes first, a SnackBarScope or showSnackbar(), and never closed:
// deliberately never destroyed, so a late post during shutdown finds it still there.
MessageController &_onMessageController()
{
    static auto *const controller = new MessageController;
    return *controller;
}

} // namespace

void showSnackbar(StyledSpan message)
{
    _onMessageController().add(std::move(message));
}

MessageSubscription subscribeToMessages(std::function<void(const StyledSpan &)> onMessage)
{
    return MessageSubscription(_onMessageController().listen(std::move(onMessage)));
}

MessageSubscription::MessageSubscription(std::shared_ptr<MessageSubscriber> subscriber)
    : m_subscriber(std::move(subscriber))
{
}

MessageSubscription &MessageSubscription::operator=(MessageSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_subscriber = std::move(other.m_subscriber);
    }
    return *this;
}

MessageSubscription::~MessageSubscription()
{
    cancel();
}

void MessageSubscription::cancel()
{
    if (!m_subscriber || m_subscriber->cancelled)
        return;
    m_subscriber->cancelled = true;
    _onMessageController().forget(m_subscriber.get());
}

bool MessageSubscription::isActive() const
{
    return m_subscriber && !m_subscriber->cancelled;
}

SnackBarScope::SnackBarScope(QQuickItem *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    // The subscription is our member, so a message queued for us cannot reach a dead object
    // even when the owner never disposes of us.
    , m_subscription(subscribeToMessages([this](const StyledSpan &message) { _onMessage(message); }))
{
}

void SnackBarScope::dispose()
{
    m_subscription.cancel();
    disconnect(this, &SnackBarScope::changed, nullptr, nullptr);
}

void SnackBarScope::_onMessage(const StyledSpan &message)
{
    // A view that has left its window has no place to show anything.
    if (!m_context || !m_context->window())
        return;
    SnackBarHostBase *const host = SnackBarHostBase::forWindow(m_context->window());
    if (!host)
        return;
    host->show(SnackBar(message));
}

} // namespace formulaclip
