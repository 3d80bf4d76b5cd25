#pragma once

#include "platform/system_appearance.h"

#include <QDBusVariant>

namespace formulaclip {

// Light or dark as the desktop portal reports it (org.freedesktop.appearance,
// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light). Without a
// portal the window stays light.
class PortalAppearance : public SystemAppearance {
    Q_OBJECT

public:
    explicit PortalAppearance(QObject *parent = nullptr);

    // color-scheme value → dark?
    static bool isDarkScheme(const QVariant &value);
    // GNOME's text-scaling-factor value → the factor, kept within a sane range;
    // 1 when the value is not a number.
    static qreal textScaleFactorFrom(const QVariant &value);

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void readInitialSettings();
    QVariant read(const QString &nameSpace, const QString &key);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);
    void subscribe();
};

} // namespace formulaclip
