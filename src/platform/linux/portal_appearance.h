#pragma once

#include "platform/system_appearance.h"

#include <QDBusPendingCall>
#include <QDBusVariant>

#include <optional>

namespace formulaclip {

// Light or dark as the desktop portal reports it (org.freedesktop.appearance,
// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light). Without a
// portal the window stays light.
class PortalAppearance : public SystemAppearance {
    Q_OBJECT

public:
    // Asks the portal for its settings without waiting for the answers.
    explicit PortalAppearance(QObject *parent = nullptr);

    // Takes the colour scheme's answer, waiting for it up to 300 ms after it
    // was asked for: knowing the theme before the first frame avoids a flash
    // of light before the dark window appears.
    void awaitFirstFrameSettings() override;
    // Subscribes to the portal's SettingChanged, and asks for the settings
    // once more, for a change made before the subscription.
    void followChanges() override;

    // color-scheme value → dark?
    static bool isDarkScheme(const QVariant &value);
    // GNOME's text-scaling-factor value → the factor, kept within a sane range;
    // 1 when the value is not a number.
    static qreal textScaleFactorFrom(const QVariant &value);

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    // The colour scheme's first answer, once.
    void takeScheme();
    // Applies the answer to a Read whenever it comes.
    void takeWhenAnswered(const QDBusPendingCall &call, const QString &nameSpace, const QString &key);
    void take(const QDBusMessage &reply, const QString &nameSpace, const QString &key);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);

    // The colour scheme asked for at construction, until its answer is taken.
    std::optional<QDBusPendingCall> m_scheme;
    bool m_following = false;
};

} // namespace formulaclip
