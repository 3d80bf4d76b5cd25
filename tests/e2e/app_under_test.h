#pragma once
// AppUnderTest: the real formula-clip binary, started the way a desktop
// would start it on the suite's X server: xcb with the basic render loop (so
// animations run at their true speed), the private session bus with the fake
// portal, the test CA trusted through SSL_CERT_FILE, and a runtime folder of
// its own for the capture file.

#include "tests/e2e/test_process.h"
#include "tests/e2e/virtual_desktop.h"

#include <QRect>
#include <QString>

#include <optional>

namespace formulaclip::e2e {

struct AppSetting {
    QString caFile;
    QString busAddress;
    QString runtimeDir; // becomes XDG_RUNTIME_DIR
};

class AppUnderTest {
public:
    static QString windowTitlePattern() { return QStringLiteral("^Formula Clip$"); }
    static QString overlayTitlePattern() { return QStringLiteral("^Formula Clip selection$"); }

    // Starts the application and waits for its window, which it places at the
    // screen's top left corner.
    bool start(const VirtualDesktop &desktop, const AppSetting &setting, QString *why);
    void stop();

    bool isRunning() const { return m_process.isRunning(); }
    qint64 pid() const { return m_process.pid(); }
    const QRect &windowGeometry() const { return m_geometry; }
    quint64 window() const { return m_window; }
    // What it wrote on stderr, and how it ended if it did.
    QString diagnostics();

private:
    TestProcess m_process{QStringLiteral("formula-clip")};
    quint64 m_window = 0;
    QRect m_geometry;
};

} // namespace formulaclip::e2e
