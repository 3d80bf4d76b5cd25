#pragma once

#include "ui/widgets/snackbar/snack_bar.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <deque>

class QQuickWindow;

namespace formulaclip {

class SnackBarHostAttached;

/// The C++ half of the QML type SnackBarHost: its first-in, first-out queue of bars, and the
/// registration with its window through which message handlers find it.
///
/// The QML half animates the front bar and calls finishCurrent() once it has fully left.
class SnackBarHostBase : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(formulaclip::SnackBarHostAttached)
    /// The bar on show or on its way in or out; a default bar while hasCurrent is false.
    Q_PROPERTY(formulaclip::SnackBar current READ current NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged FINAL)
    /// Bars queued behind the current one.
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged FINAL)
    /// The item that draws the current bar; occupiedHeight follows its geometry.
    Q_PROPERTY(QQuickItem *bar READ bar WRITE setBar NOTIFY barChanged FINAL)
    /// How far the bar reaches up from this item's bottom edge (the window's, when the host
    /// fills the window), following every animation frame and drag.
    Q_PROPERTY(qreal occupiedHeight READ occupiedHeight NOTIFY occupiedHeightChanged FINAL)

public:
    explicit SnackBarHostBase(QQuickItem *parent = nullptr);
    ~SnackBarHostBase() override;

    /// The host that shows bars for `window`, or null: the one placed there most recently.
    [[nodiscard]] static SnackBarHostBase *forWindow(const QQuickWindow *window);
    static SnackBarHostAttached *qmlAttachedProperties(QObject *object);

    /// Queues `bar`; it starts entering at once when nothing else is queued.
    void show(SnackBar bar);
    /// Drops the current bar once it has fully left, making the next one current.
    Q_INVOKABLE void finishCurrent();

    [[nodiscard]] SnackBar current() const;
    [[nodiscard]] bool hasCurrent() const { return !m_queue.empty(); }
    [[nodiscard]] int waitingCount() const;
    [[nodiscard]] QQuickItem *bar() const { return m_bar; }
    void setBar(QQuickItem *bar);
    [[nodiscard]] qreal occupiedHeight() const { return m_occupiedHeight; }

signals:
    void currentChanged();
    void waitingCountChanged();
    void barChanged();
    void occupiedHeightChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void placeIn(QQuickWindow *window);
    void updateOccupiedHeight();

    std::deque<SnackBar> m_queue; // front is the current bar
    // Only a registry key; raw so that removal still works while the window is being destroyed.
    const QQuickWindow *m_window = nullptr;
    QPointer<QQuickItem> m_bar;
    QList<QMetaObject::Connection> m_barConnections;
    qreal m_occupiedHeight = 0;
};

/// `SnackBarHost.occupiedHeight` on any item: the occupied height of the host of the item's
/// window, so a screen can lift its floating button above the bar as Material does.
class SnackBarHostAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal occupiedHeight READ occupiedHeight NOTIFY occupiedHeightChanged FINAL)

public:
    explicit SnackBarHostAttached(QObject *attachee);

    [[nodiscard]] qreal occupiedHeight() const;

signals:
    void occupiedHeightChanged();

private:
    void followHost();

    QPointer<QQuickItem> m_item;
    QPointer<SnackBarHostBase> m_host;
    QMetaObject::Connection m_hostConnection;
};

} // namespace formulaclip
