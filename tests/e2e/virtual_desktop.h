#pragma once
// VirtualDesktop: an X server of the suite's own (Xvfb, no window manager)
// and the tools a person's hands and eyes stand in for: xdotool for the
// pointer and keyboard, xclip for the clipboard, ImageMagick for the
// root window's picture and for screenshots, xwininfo for window places.

#include "tests/e2e/test_process.h"

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace formulaclip::e2e {

class VirtualDesktop {
public:
    VirtualDesktop();
    ~VirtualDesktop();

    // The programs the desktop needs, with the Debian package of each, that
    // are not on PATH: empty when all are there.
    static QStringList missingTools();

    // Starts Xvfb on a display number it picks itself (-displayfd), so two
    // runs, or the shared server of the other screen tests, never collide.
    bool start(const QSize &screenSize, QString *why);
    void stop();

    const QString &display() const { return m_display; }
    QSize screenSize() const { return m_screenSize; }
    // A clean environment that reaches this display and nothing else.
    QProcessEnvironment environment() const;

    // Lays `picture` on the root window, then checks that the screen shows it.
    bool setBackdrop(const QImage &picture, QString *why);
    // The whole screen, as the X server holds it.
    QImage screenshot(QString *why = nullptr) const;

    // Pointer and keyboard, in screen pixels.
    bool click(const QPoint &at, int button, QString *why) const;
    bool pressAndMove(const QPoint &from, const QPoint &to, QString *why) const;
    bool moveAndRelease(const QPoint &to, QString *why) const;
    bool key(const QString &name, QString *why) const;
    // Gives `window` the keyboard, as a window manager does for the window
    // the user starts or switches to (this desktop has none).
    bool focusWindow(quint64 window, QString *why) const;

    // The visible top-level window whose name matches `pattern` (a regular
    // expression, as xdotool reads it), waiting up to `bound` for it.
    std::optional<quint64> waitForWindow(const QString &pattern, std::chrono::milliseconds bound,
                                         QString *why) const;
    bool isWindowVisible(const QString &pattern) const;
    // Exact on-screen geometry (xwininfo; no frame to account for here).
    std::optional<QRect> windowGeometry(quint64 window, QString *why) const;
    bool moveWindow(quint64 window, const QPoint &to, QString *why) const;

    // The clipboard's text, read from its owner; a null QString while nobody
    // owns it (an empty one is an empty text).
    QString clipboardText() const;
    // Puts `text` on the clipboard the way another program would: a
    // foreground xclip owns it until someone else takes the selection.
    bool holdClipboard(const QString &text, QString *why);
    void releaseClipboard();

private:
    ToolRun tool(const QString &program, const QStringList &arguments,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    TestProcess m_server{QStringLiteral("Xvfb")};
    std::unique_ptr<TestProcess> m_clipboardOwner;
    QString m_display;
    QSize m_screenSize;
};

} // namespace formulaclip::e2e
