/*
 * Runs a private D-Bus session bus with a fake desktop portal on it, and changes the portal's
 * colour scheme over that bus. The daemon must come first, because the address it prints is what
 * the portal and the test's own connections use. Starting succeeds only once the portal's service
 * name is registered, so callers need not wait for it themselves.
 */
#include "tests/e2e/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTest>

namespace formulaclip::e2e {

using namespace std::chrono_literals;

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString controlInterface = QStringLiteral("org.formulaclip.test.FakePortal");
} // namespace

bool DesktopPortal::start(uint colorScheme, QString *why)
{
    // Built from empty, so this environment does not carry over the bus address of the session
    // running the tests.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // With --nofork the daemon stays the process that m_daemon started, so isRunning and stop act
    // on it; --print-address=1 sends the address to standard output.
    if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--print-address=1")},
                        environment, why)) {
        return false;
    }
    QProcess &daemon = m_daemon.process();
    const QDeadlineTimer deadline(10s);
    // Waiting for a whole line avoids reading half an address, and the 100 ms slices let an early
    // exit of the daemon end the loop well before the deadline.
    while (!daemon.canReadLine() && !deadline.hasExpired() && m_daemon.isRunning())
        daemon.waitForReadyRead(100);
    m_address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        *why = QStringLiteral("dbus-daemon gave no address: %1").arg(QString::fromLocal8Bit(m_daemon.standardError()));
        return false;
    }

    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList arguments{QStringLiteral("--no-screenshot"), QStringLiteral("--color-scheme"),
                                QString::number(colorScheme)};
    if (!m_portal.start(QStringLiteral(FAKE_PORTAL_PATH), arguments, environment, why))
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("e2e-portal-probe"));
    // A started process has not necessarily claimed its name yet, hence the polling. isConnected
    // is tested first because interface() returns null on a connection that failed.
    if (!QTest::qWaitFor([&] { return bus.isConnected() && bus.interface()->isServiceRegistered(portalService); },
                         10000)) {
        *why = QStringLiteral("the fake portal did not appear on the bus: %1")
                   .arg(QString::fromLocal8Bit(m_portal.standardError()));
        return false;
    }
    return true;
}

void DesktopPortal::stop()
{
    // Reverse order of starting, so the portal does not lose its bus while still running.
    m_portal.stop();
    m_daemon.stop();
}

bool DesktopPortal::setColorScheme(uint colorScheme, QString *why)
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("e2e-portal-control"));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, controlInterface,
                                                       QStringLiteral("SetColorScheme"));
    call << colorScheme;
    // Blocks for at most five seconds; a timeout comes back as an error message, so the type check
    // below covers it as well as a refusal by the portal.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("SetColorScheme failed: %1").arg(reply.errorMessage());
        return false;
    }
    return true;
}

} // namespace formulaclip::e2e
