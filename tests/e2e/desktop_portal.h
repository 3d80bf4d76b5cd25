#pragma once
// DesktopPortal: a session bus of the suite's own with the fake desktop
// portal on it, started without its Screenshot interface so that the
// application falls back to its own selection overlay, as on an X11 desktop
// without a screenshot portal. It serves the light/dark setting, which a
// scenario can change while the application runs.

#include "tests/e2e/test_process.h"

#include <QString>

namespace formulaclip::e2e {

class DesktopPortal {
public:
    // colorScheme: 0 no preference (light), 1 prefer dark.
    bool start(uint colorScheme, QString *why);
    void stop();

    const QString &busAddress() const { return m_address; }
    // Changes the setting and announces it, as the desktop does when the
    // user switches between light and dark.
    bool setColorScheme(uint colorScheme, QString *why);

private:
    TestProcess m_daemon{QStringLiteral("dbus-daemon")};
    TestProcess m_portal{QStringLiteral("fake-portal")};
    QString m_address;
};

} // namespace formulaclip::e2e
