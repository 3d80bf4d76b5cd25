#include "tests/e2e/app_under_test.h"

namespace formulaclip::e2e {

using namespace std::chrono_literals;

bool AppUnderTest::start(const VirtualDesktop &desktop, const AppSetting &setting, QString *why)
{
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Threaded rendering under Xvfb runs animations about 2.6 times too fast.
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    environment.insert(QStringLiteral("SSL_CERT_FILE"), setting.caFile);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), setting.busAddress);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), setting.runtimeDir);
    // Another build of the application, made with the same RECOGNITION_BASE_URL,
    // can be put to the same scenarios.
    QString program = qEnvironmentVariable("FORMULACLIP_E2E_APP");
    if (program.isEmpty())
        program = QStringLiteral(FORMULA_CLIP_PATH);
    if (!m_process.start(program, {}, environment, why))
        return false;

    const auto window = desktop.waitForWindow(windowTitlePattern(), 20s, why);
    if (!window) {
        *why += QStringLiteral("\n") + diagnostics();
        return false;
    }
    m_window = *window;
    const auto geometry = desktop.windowGeometry(m_window, why);
    if (!geometry)
        return false;
    m_geometry = *geometry;
    // With no window manager the window stays where the application asked;
    // the scenarios need it clear of the backdrop's sheet of paper.
    if (m_geometry.topLeft() != QPoint(0, 0)) {
        if (!desktop.moveWindow(m_window, QPoint(0, 0), why))
            return false;
        m_geometry.moveTopLeft(QPoint(0, 0));
    }
    return true;
}

void AppUnderTest::stop()
{
    m_process.stop();
}

QString AppUnderTest::diagnostics()
{
    QString text = QStringLiteral("formula-clip stderr:\n") + QString::fromLocal8Bit(m_process.standardError());
    if (!m_process.isRunning() && m_process.process().exitStatus() == QProcess::CrashExit)
        text += QStringLiteral("\nformula-clip crashed");
    else if (!m_process.isRunning())
        text += QStringLiteral("\nformula-clip exited with %1").arg(m_process.process().exitCode());
    return text;
}

} // namespace formulaclip::e2e
