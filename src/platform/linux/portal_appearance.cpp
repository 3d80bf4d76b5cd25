#include "platform/linux/portal_appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <utility>

namespace formulaclip {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// GNOME's accessibility "Large Text" and its text scaling, which desktops that
// follow GNOME's settings publish through the portal too.
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString textScalingKey = QStringLiteral("text-scaling-factor");

// The colour scheme's Read times out this long after it was sent: the
// first frame waits for it no longer.
constexpr int firstFrameWaitMs = 300;

QDBusMessage readCall(const QString &nameSpace, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << nameSpace << key;
    return call;
}

// The portal wraps the value once more than the signature says (Read gives
// v holding v); peel every variant layer off.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType)
                break;
            value = argument.asVariant();
        } else {
            break;
        }
    }
    return value;
}
} // namespace

PortalAppearance::PortalAppearance(QObject *parent)
    : SystemAppearance(parent)
{
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Both at once, while the window is being built: the colour scheme is
        // waited for before the first frame, the text settings, which only a
        // formula shows, are taken whenever they come.
        m_scheme = bus.asyncCall(readCall(appearanceNamespace, colorSchemeKey), firstFrameWaitMs);
        // Taken here when nothing waits for it.
        auto *watcher = new QDBusPendingCallWatcher(*m_scheme, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            takeScheme();
        });
        takeWhenAnswered(bus.asyncCall(readCall(interfaceNamespace, textScalingKey)), interfaceNamespace,
                         textScalingKey);
    }
}

void PortalAppearance::awaitFirstFrameSettings()
{
    if (!m_scheme)
        return;
    m_scheme->waitForFinished();
    takeScheme();
}

bool PortalAppearance::isDarkScheme(const QVariant &value)
{
    const QVariant scheme = unwrap(value);
    bool ok = false;
    const uint number = scheme.toUInt(&ok);
    return ok && number == 1;
}

qreal PortalAppearance::textScaleFactorFrom(const QVariant &value)
{
    bool ok = false;
    const double factor = unwrap(value).toDouble(&ok);
    if (!ok || !(factor > 0))
        return 1.0;
    return qBound(0.5, factor, 3.0);
}

void PortalAppearance::takeScheme()
{
    if (!m_scheme)
        return; // taken already
    const QDBusMessage reply = m_scheme->reply();
    m_scheme.reset();
    if (reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))) {
        // A portal started on demand at login can take longer than we wait
        // before the first frame; take its answer whenever it comes.
        takeWhenAnswered(QDBusConnection::sessionBus().asyncCall(readCall(appearanceNamespace, colorSchemeKey)),
                         appearanceNamespace, colorSchemeKey);
        return;
    }
    take(reply, appearanceNamespace, colorSchemeKey);
}

void PortalAppearance::takeWhenAnswered(const QDBusPendingCall &call, const QString &nameSpace,
                                        const QString &key)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        take(done->reply(), nameSpace, key);
    });
}

void PortalAppearance::take(const QDBusMessage &reply, const QString &nameSpace, const QString &key)
{
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        apply(nameSpace, key, reply.arguments().constFirst());
}

void PortalAppearance::apply(const QString &nameSpace, const QString &key, const QVariant &value)
{
    if (nameSpace == appearanceNamespace && key == colorSchemeKey)
        setDark(isDarkScheme(value));
    else if (nameSpace == interfaceNamespace && key == textScalingKey)
        setTextSettings(textScaleFactorFrom(value), isBoldText());
}

void PortalAppearance::followChanges()
{
    auto bus = QDBusConnection::sessionBus();
    if (m_following || !bus.isConnected())
        return;
    m_following = true;
    // A blocking round trip to the bus (QDBusConnection::connect also failed
    // when called before the event loop ran, in Qt 6.4).
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    for (const auto &[nameSpace, key] : {std::pair(appearanceNamespace, colorSchemeKey),
                                         std::pair(interfaceNamespace, textScalingKey)})
        takeWhenAnswered(bus.asyncCall(readCall(nameSpace, key)), nameSpace, key);
}

void PortalAppearance::onSettingChanged(const QString &nameSpace, const QString &key,
                                        const QDBusVariant &value)
{
    apply(nameSpace, key, value.variant());
}

} // namespace formulaclip
