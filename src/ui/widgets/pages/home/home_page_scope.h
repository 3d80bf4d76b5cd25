#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

class HomePage;

// The scope that owns the home page's state. It creates the HomePage at the
// first read of `page`, not before, listens to it while it exists, and
// disposes of it when the scope leaves the view tree.
class HomePageScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(formulaclip::HomePage *page READ page CONSTANT)

public:
    explicit HomePageScope(QQuickItem *parent = nullptr);
    ~HomePageScope() override;

    // Creates the page on the first call.
    HomePage *page();
    // True once the page exists; reading it does not create it.
    bool hasPage() const { return m_page != nullptr; }

signals:
    // Re-announces the page's changes to the scope's dependents.
    void pageChanged();

protected:
    void componentComplete() override;

private:
    HomePage *m_page = nullptr;
};

} // namespace formulaclip
