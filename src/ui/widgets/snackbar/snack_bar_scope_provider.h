#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

class SnackBarScope;

/// The outermost scope of the home page view: owns the view's SnackBarScope, which it
/// creates before anything placed inside it exists and disposes of after all of that is gone.
class SnackBarScopeProvider : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /// Exists from the start of QML construction (classBegin); only tests read it.
    Q_PROPERTY(formulaclip::SnackBarScope *scope READ scope NOTIFY scopeChanged FINAL)

public:
    explicit SnackBarScopeProvider(QQuickItem *parent = nullptr);
    ~SnackBarScopeProvider() override;

    [[nodiscard]] SnackBarScope *scope() const { return m_scope; }

signals:
    /// Relays the scope's own change notification to whatever binds to `scope`.
    void scopeChanged();

protected:
    void classBegin() override;

private:
    QPointer<SnackBarScope> m_scope;
};

} // namespace formulaclip
