#pragma once
// ScreenReader: what Orca does to read an application, without the speech.
// It starts the accessibility bus on the suite's session bus, says that a
// screen reader runs (so applications turn their accessibility on, as they
// do for Orca), and reads and drives the application over AT-SPI through a
// small pyatspi probe.

#include "tests/e2e/test_process.h"
#include "tests/e2e/virtual_desktop.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace formulaclip::e2e {

class ScreenReader {
public:
    // The programs it needs that are not installed: empty when all are there.
    static QStringList missingTools();

    bool start(const VirtualDesktop &desktop, const QString &busAddress, QString *why);
    void stop();

    // The showing objects of the application with process id `pid`, one per
    // line: "role | name | states", indented by depth.
    QString tree(qint64 pid, QString *why) const;
    // Waits until a line of the tree holds `role | name`; false when none did
    // within `bound`, with the last tree in *why.
    bool waitFor(qint64 pid, const QString &role, const QString &name, std::chrono::milliseconds bound,
                 QString *why) const;
    // Invokes the press action of the showing push button called `name`.
    bool press(qint64 pid, const QString &name, QString *why) const;

private:
    ToolRun probe(const QStringList &arguments) const;

    TestProcess m_launcher{QStringLiteral("at-spi-bus-launcher")};
    QProcessEnvironment m_environment;
};

} // namespace formulaclip::e2e
