/*
 * Queues message bars one at a time and publishes how many pixels at the bottom of the host the
 * bar covers. show() appends to a queue whose front is the current bar, and finishCurrent() drops
 * that front so the next one takes its place. Hosts enter a process-wide registry keyed by window
 * as they are placed, and its hostsChanged signal tells attached objects to look up their host
 * again. An attached object forwards the occupied height of the host in its item's window, or
 * reports 0 when there is none.
 */
#include "ui/widgets/snackbar/snack_bar_host_base.h"

#include <QHash>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

namespace formulaclip {

namespace {

// Hosts by window, most recently placed last. A window normally holds one host; keeping a
// list means a second one (a test window, a transient overlay) hands back cleanly.
class HostRegistry final : public QObject {
    Q_OBJECT

public:
    void add(const QQuickWindow *window, SnackBarHostBase *host)
    {
        // Placing a host again moves it to the end instead of listing it twice, and the end is
        // what find() tries first.
        auto &hosts = m_hosts[window];
        hosts.removeAll(host);
        hosts.append(host);
        emit hostsChanged(window);
    }

    void remove(const QQuickWindow *window, SnackBarHostBase *host)
    {
        const auto it = m_hosts.find(window);
        if (it == m_hosts.end())
            return;
        // Entries whose host is already gone are swept out on the same pass, and a window left
        // without hosts loses its key.
        it->removeIf([host](const QPointer<SnackBarHostBase> &entry) { return entry.isNull() || entry == host; });
        if (it->isEmpty())
            m_hosts.erase(it);
        emit hostsChanged(window);
    }

    [[nodiscard]] SnackBarHostBase *find(const QQuickWindow *window) const
    {
        const auto it = m_hosts.constFind(window);
        if (it == m_hosts.cend())
            return nullptr;
        for (auto entry = it->crbegin(); entry != it->crend(); ++entry) {
            if (!entry->isNull())
                return entry->data();
        }
        return nullptr;
    }

signals:
    void hostsChanged(const QQuickWindow *window);

private:
    QHash<const QQuickWindow *, QList<QPointer<SnackBarHostBase>>> m_hosts;
};

HostRegistry &hostRegistry()
{
    // Lives for the whole process, like the windows it indexes may.
    static auto *const registry = new HostRegistry;
    return *registry;
}

} // namespace

SnackBarHostBase::SnackBarHostBase(QQuickItem *parent)
    : QQuickItem(parent)
{
    connect(this, &QQuickItem::heightChanged, this, &SnackBarHostBase::updateOccupiedHeight);
    // A parent given to the constructor places us in its window before our itemChange()
    // override exists.
    placeIn(window());
}

SnackBarHostBase::~SnackBarHostBase()
{
    // ~QQuickItem unparents the bar and leaves the window after this part of us is gone:
    // nothing of ours may run then.
    for (const auto &connection : std::as_const(m_barConnections))
        disconnect(connection);
    disconnect(this, nullptr, this, nullptr);
    // Removal is announced while our members still exist, so an attached object can read the old
    // height before it switches hosts.
    placeIn(nullptr);
}

SnackBarHostBase *SnackBarHostBase::forWindow(const QQuickWindow *window)
{
    return window ? hostRegistry().find(window) : nullptr;
}

SnackBarHostAttached *SnackBarHostBase::qmlAttachedProperties(QObject *object)
{
    return new SnackBarHostAttached(object);
}

void SnackBarHostBase::show(SnackBar bar)
{
    const bool wasIdle = m_queue.empty();
    m_queue.push_back(std::move(bar));
    if (wasIdle) {
        emit currentChanged();
        // Measured after the signal, so directly connected handlers have already reacted to the
        // new bar.
        updateOccupiedHeight();
    } else {
        emit waitingCountChanged();
    }
}

void SnackBarHostBase::finishCurrent()
{
    if (m_queue.empty())
        return;
    // Taken before the pop: going from three bars to two changes the waiting count from 2 to 1,
    // while removing a lone bar leaves it at 0.
    const bool hadWaiting = m_queue.size() > 1;
    m_queue.pop_front();
    emit currentChanged();
    if (hadWaiting)
        emit waitingCountChanged();
    updateOccupiedHeight();
}

SnackBar SnackBarHostBase::current() const
{
    return m_queue.empty() ? SnackBar{} : m_queue.front();
}

int SnackBarHostBase::waitingCount() const
{
    return m_queue.empty() ? 0 : static_cast<int>(m_queue.size() - 1);
}

void SnackBarHostBase::setBar(QQuickItem *bar)
{
    if (m_bar == bar)
        return;
    for (const auto &connection : std::as_const(m_barConnections))
        disconnect(connection);
    m_barConnections.clear();
    m_bar = bar;
    if (bar) {
        for (auto signal : {&QQuickItem::yChanged, &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            m_barConnections.append(connect(bar, signal, this, &SnackBarHostBase::updateOccupiedHeight));
        m_barConnections.append(connect(bar, &QQuickItem::parentChanged, this, &SnackBarHostBase::updateOccupiedHeight));
        m_barConnections.append(connect(bar, &QObject::destroyed, this, &SnackBarHostBase::updateOccupiedHeight));
    }
    emit barChanged();
    updateOccupiedHeight();
}

void SnackBarHostBase::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // The window is null when the item leaves its scene, which then just unregisters the host.
    if (change == ItemSceneChange)
        placeIn(data.window);
}

void SnackBarHostBase::placeIn(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        hostRegistry().remove(m_window, this);
    m_window = window;
    if (window)
        hostRegistry().add(window, this);
}

void SnackBarHostBase::updateOccupiedHeight()
{
    qreal occupied = 0;
    if (m_bar && m_bar->isVisible() && hasCurrent()) {
        const qreal top = mapFromItem(m_bar, QPointF(0, 0)).y();
        // Only the part of the bar inside the host counts: in a host 600 high, a 48 high bar with
        // its top at 570 occupies 30, and dragged down to 620 it occupies 0.
        occupied = std::clamp(height() - top, qreal(0), m_bar->height());
    }
    // qFuzzyCompare is relative and unreliable against zero, the height without a bar, so both
    // sides are shifted by one.
    if (qFuzzyCompare(occupied + 1, m_occupiedHeight + 1))
        return;
    m_occupiedHeight = occupied;
    emit occupiedHeightChanged();
}

SnackBarHostAttached::SnackBarHostAttached(QObject *attachee)
    : QObject(attachee)
    , m_item(qobject_cast<QQuickItem *>(attachee))
{
    if (!m_item)
        return;
    connect(m_item, &QQuickItem::windowChanged, this, &SnackBarHostAttached::followHost);
    // The registry covers all windows, so changes in other windows are filtered out.
    connect(&hostRegistry(), &HostRegistry::hostsChanged, this, [this](const QQuickWindow *window) {
        if (m_item && m_item->window() == window)
            followHost();
    });
    followHost();
}

qreal SnackBarHostAttached::occupiedHeight() const
{
    return m_host ? m_host->occupiedHeight() : 0;
}

void SnackBarHostAttached::followHost()
{
    SnackBarHostBase *host = m_item ? SnackBarHostBase::forWindow(m_item->window()) : nullptr;
    if (host == m_host)
        return;
    // The old host's height is read before the switch, so moving between hosts of equal occupied
    // height emits nothing.
    const qreal before = occupiedHeight();
    disconnect(m_hostConnection);
    m_host = host;
    if (host) {
        m_hostConnection = connect(host, &SnackBarHostBase::occupiedHeightChanged,
                                   this, &SnackBarHostAttached::occupiedHeightChanged);
    }
    if (!qFuzzyCompare(before + 1, occupiedHeight() + 1))
        emit occupiedHeightChanged();
}

} // namespace formulaclip

#include "snack_bar_host_base.moc"
