#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QThread>

#include <memory>

namespace formulaclip::test {

// A dbus-daemon of the test's own, so tests never touch the user's session
// bus. Set it as the session bus before anything in the process asks for one.
class PrivateSessionBus {
public:
    // Starts the daemon; returns false with a reason in error().
    bool start()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000)) {
            m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
            return false;
        }
        const QDeadlineTimer deadline(5000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty()) {
            m_error = QStringLiteral("dbus-daemon printed no address");
            return false;
        }
        return true;
    }

    // Makes this bus the process's session bus: QDBusConnection::sessionBus()
    // reads the variable at its first use.
    void becomeSessionBus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8()); }

    // Waits until a service name has an owner on this bus.
    bool waitForService(const QString &name, int timeoutMs = 5000)
    {
        auto probe = QDBusConnection::connectToBus(m_address, QStringLiteral("formulaclip-test-probe"));
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (probe.isConnected() && probe.interface()->isServiceRegistered(name))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    const QString &address() const { return m_address; }
    const QString &error() const { return m_error; }

    ~PrivateSessionBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace formulaclip::test
