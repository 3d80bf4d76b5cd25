#pragma once

#include "platform/system_appearance.h"

#include <QAbstractNativeEventFilter>

namespace formulaclip {

// Light or dark from the user's app mode, refreshed when Windows broadcasts
// a change of it.
class WindowsAppearance : public SystemAppearance, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit WindowsAppearance(QObject *parent = nullptr);
    ~WindowsAppearance() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
};

} // namespace formulaclip
