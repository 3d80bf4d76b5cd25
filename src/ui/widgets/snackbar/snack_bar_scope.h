#pragma once

#include "ui/widgets/snackbar/styled_span.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace formulaclip {

/// Announces `message` in a transient bar at the bottom of the window, from anywhere in the
/// process. Returns at once: the message is handed to the listeners present now in a later
/// turn of the event loop, in the order posted, and is lost if nobody listens. UI thread only.
void showSnackbar(StyledSpan message);

struct MessageSubscriber;

/// One listener's place on the message channel. Cancelling takes effect at once: messages
/// posted earlier but not yet handed over are not delivered to it either. The handle owns the
/// place: dropping it cancels, so a handler can never outlive what it captured.
class MessageSubscription {
public:
    MessageSubscription() = default;
    explicit MessageSubscription(std::shared_ptr<MessageSubscriber> subscriber);
    MessageSubscription(MessageSubscription &&other) noexcept = default;
    MessageSubscription &operator=(MessageSubscription &&other) noexcept;
    MessageSubscription(const MessageSubscription &) = delete;
    MessageSubscription &operator=(const MessageSubscription &) = delete;
    ~MessageSubscription();

    void cancel();
    [[nodiscard]] bool isActive() const;

private:
    std::shared_ptr<MessageSubscriber> m_subscriber;
};

/// Listens to every message posted from now on, until the returned handle is cancelled or
/// dropped. SnackBarScope is the application's listener; others are for tests.
[[nodiscard]] MessageSubscription subscribeToMessages(std::function<void(const StyledSpan &)> onMessage);

/// Listens to the message channel on behalf of one view and hands every message, as a bar,
/// to the message host of that view's window.
///
/// Created only by SnackBarScopeProvider, which owns it and disposes of it. It never
/// announces a change itself; changed() exists so its owner can listen to it as to any scoped
/// object.
class SnackBarScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by SnackBarScopeProvider")

public:
    /// Subscribes at once. `context` is the creating scope's place in the view tree; it stays
    /// owned by that tree.
    explicit SnackBarScope(QQuickItem *context, QObject *parent = nullptr);

    /// Stops receiving messages, without waiting, then drops every listener of changed().
    Q_INVOKABLE void dispose();

    [[nodiscard]] QQuickItem *context() const { return m_context; }
    [[nodiscard]] const MessageSubscription &subscription() const { return m_subscription; }

signals:
    void changed();

private:
    void _onMessage(const StyledSpan &message);

    const QPointer<QQuickItem> m_context;
    MessageSubscription m_subscription;
};

} // namespace formulaclip
