#pragma once
// Driving our selection overlay on the test's X server: finding its windows
// and giving it real input with xdotool.

#include "platform/linux/selection_overlay.h"

#include <QGuiApplication>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWindow>

namespace formulaclip::test {

// The overlay's windows that are on screen, one per monitor.
inline QList<QWindow *> visibleOverlays()
{
    QList<QWindow *> overlays;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == SelectionOverlay::windowTitle() && window->isVisible())
            overlays.append(window);
    }
    return overlays;
}

inline QWindow *visibleOverlay()
{
    const QList<QWindow *> overlays = visibleOverlays();
    return overlays.isEmpty() ? nullptr : overlays.constFirst();
}

// Runs xdotool (its path in `program`) with `arguments`; true when it ended
// well within ten seconds.
inline bool runXdotool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // Our event loop must keep turning while xdotool runs: the overlay
    // answers its input.
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
    if (!ended) {
        process.kill();
        process.waitForFinished(2000);
        qWarning("xdotool did not end");
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace formulaclip::test
