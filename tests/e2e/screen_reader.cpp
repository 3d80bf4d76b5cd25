/*
 * Plays the part of a screen reader by combining D-Bus calls made here with a Python probe run
 * once per query. start() launches the accessibility bus, waits for its name and sets the screen
 * reader flag; it also stores the environment that later probes run in, so it has to come before
 * tree(), waitFor() and press(). Those three go through probe(), and waitFor() polls tree() until
 * a wanted line turns up.
 */
#include "tests/e2e/screen_reader.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

namespace formulaclip::e2e {

using namespace std::chrono_literals;

namespace {
const QString launcherPath = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString probeInterpreter = QStringLiteral("/usr/bin/python3");
const QString probePath = QStringLiteral(SCREEN_READER_PROBE_PATH);
} // namespace

// Importing pyatspi in the same interpreter the probe uses shows that the module really loads
// there, which a search for its files would not.
QStringList ScreenReader::missingTools()
{
    QStringList missing;
    if (!QFileInfo(launcherPath).isExecutable())
        missing << QStringLiteral("at-spi-bus-launcher (at-spi2-core)");
    const ToolRun pyatspi = runTool(probeInterpreter, {QStringLiteral("-c"), QStringLiteral("import pyatspi")},
                                    QProcessEnvironment::systemEnvironment());
    if (!pyatspi.ok())
        missing << QStringLiteral("pyatspi (python3-pyatspi)");
    return missing;
}

bool ScreenReader::start(const VirtualDesktop &desktop, const QString &busAddress, QString *why)
{
    m_environment = desktop.environment();
    // Points the launcher, and later the probes, at the suite's bus instead of the one of the
    // user's own session.
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    if (!m_launcher.start(launcherPath, {QStringLiteral("--launch-immediately")}, m_environment, why))
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("e2e-screen-reader"));
    const QString a11yBus = QStringLiteral("org.a11y.Bus");
    // A started process is not yet a usable bus: the call below needs the name to have an owner.
    // The connection is tested first, so the interface is not asked on a dead connection.
    if (!QTest::qWaitFor([&] { return bus.isConnected() && bus.interface()->isServiceRegistered(a11yBus); },
                         10000)) {
        *why = QStringLiteral("the accessibility bus did not start: %1")
                   .arg(QString::fromLocal8Bit(m_launcher.standardError()));
        return false;
    }
    // What Orca sets when it starts; applications read it to decide whether
    // to offer their accessibility tree at all.
    QDBusMessage set = QDBusMessage::createMethodCall(a11yBus, QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // Properties.Set takes its value as a D-Bus variant. A bare bool would be sent with the type b
    // and not match the method's signature.
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus.call(set, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("cannot say that a screen reader runs: %1").arg(reply.errorMessage());
        return false;
    }
    return true;
}

void ScreenReader::stop()
{
    m_launcher.stop();
}

ToolRun ScreenReader::probe(const QStringList &arguments) const
{
    return runTool(probeInterpreter, QStringList{probePath} + arguments, m_environment, 15s);
}

// An empty result with *why filled means the probe failed; on success *why is left alone.
QString ScreenReader::tree(qint64 pid, QString *why) const
{
    const QStringList arguments{QString::number(pid), QStringLiteral("tree")};
    const ToolRun run = probe(arguments);
    if (!run.ok()) {
        *why = run.describe(probePath, arguments);
        return {};
    }
    return QString::fromUtf8(run.out);
}

// The bound is checked between probes, so a slow probe can overrun it, and even a bound of zero
// gets one look.
bool ScreenReader::waitFor(qint64 pid, const QString &role, const QString &name, std::chrono::milliseconds bound,
                           QString *why) const
{
    // The closing bar makes the name match in full: "push button | Copy |" does not accept a line
    // for "Copy all".
    const QString wanted = role + QStringLiteral(" | ") + name + QStringLiteral(" |");
    const QDeadlineTimer deadline(bound);
    QString last;
    do {
        const QString shown = tree(pid, &last);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // Trimming removes the indentation that shows depth, so an object matches at any
            // level.
            if (line.trimmed().startsWith(wanted))
                return true;
        }
        // tree() writes probe errors into `last`. A tree that was read replaces them, so the
        // report shows the latest thing known.
        if (!shown.isEmpty())
            last = shown;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    *why = QStringLiteral("no \"%1\" in the accessibility tree:\n%2").arg(wanted, last);
    return false;
}

// True tells that the probe succeeded, not that the application has finished reacting; a scenario
// still has to wait for the effect.
bool ScreenReader::press(qint64 pid, const QString &name, QString *why) const
{
    const QStringList arguments{QString::number(pid), QStringLiteral("press"), name};
    const ToolRun run = probe(arguments);
    if (!run.ok()) {
        *why = run.describe(probePath, arguments);
        return false;
    }
    return true;
}

} // namespace formulaclip::e2e
