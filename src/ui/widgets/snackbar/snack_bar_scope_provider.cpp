#include "ui/widgets/snackbar/snack_bar_scope_provider.h"

#include "ui/widgets/snackbar/snack_bar_scope.h"

namespace formulaclip {

SnackBarScopeProvider::SnackBarScopeProvider(QQuickItem *parent)
    : QQuickItem(parent)
{
}

SnackBarScopeProvider::~SnackBarScopeProvider()
{
    // Scopes are released from the inside out: the inner scopes placed in this one dispose of
    // their own objects when they are destroyed, so they have to go before our scope does.
    const QList<QQuickItem *> children = childItems();
    QList<QPointer<QQuickItem>> inner(children.cbegin(), children.cend());
    for (const QPointer<QQuickItem> &child : std::as_const(inner))
        delete child.data(); // a child may take a sibling with it; QPointer notices

    if (m_scope) {
        disconnect(m_scope, nullptr, this, nullptr);
        m_scope->dispose();
    }
}

void SnackBarScopeProvider::classBegin()
{
    QQuickItem::classBegin();
    // Eager, and this early on purpose: QML calls classBegin() before it creates any child,
    // so the scope is subscribed before anything inside can post a message.
    m_scope = new SnackBarScope(this, this);
    connect(m_scope, &SnackBarScope::changed, this, &SnackBarScopeProvider::scopeChanged);
}

} // namespace formulaclip
