/*
 * Drives a private X display for screen tests by running small command-line programs against it.
 * start() launches Xvfb and learns its display number, and environment() hands that number to
 * every later program, so a successful start() has to come before the rest. Input, screenshots,
 * window queries and clipboard reads each go through tool() as one short-lived process. The X
 * server alone carries state such as a held mouse button or the focus from one call to the next.
 * Where a program's exit does not prove the effect, the code polls the screen, the geometry or the
 * clipboard until it agrees.
 */
#include "tests/e2e/virtual_desktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace formulaclip::e2e {

using namespace std::chrono_literals;

namespace {

// Program, and the Debian package that has it.
const std::pair<const char *, const char *> requiredTools[] = {
    {"Xvfb", "xvfb"},       {"xdotool", "xdotool"},      {"xclip", "xclip"},
    {"xwininfo", "x11-utils"}, {"import", "imagemagick"}, {"display", "imagemagick"},
};

int readField(const QString &text, const QString &label, bool *ok)
{
    // The label is escaped so its characters match literally, and the sign is optional because a
    // window can lie left of or above the screen: "Absolute upper-left X:  -5" gives -5. Matching
    // is case-sensitive, so the label "Width" passes over a "Border width" line.
    const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        *ok = false;
        return 0;
    }
    return match.captured(1).toInt(ok);
}

bool samePixels(const QImage &a, const QImage &b)
{
    // QImage's comparison also looks at the format, so both sides are brought to RGB32 first,
    // which leaves out alpha. The size test comes first and spares the conversion; it also makes a
    // null screenshot differ from any real picture.
    return a.size() == b.size()
        && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

} // namespace

VirtualDesktop::VirtualDesktop() = default;

VirtualDesktop::~VirtualDesktop()
{
    stop();
}

QStringList VirtualDesktop::missingTools()
{
    QStringList missing;
    for (const auto &[program, package] : requiredTools) {
        // Looks in the PATH of this process, the same PATH that start() and environment() pass on,
        // so a program found here is also found there.
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QStringLiteral("%1 (Debian package %2)").arg(QLatin1String(program), QLatin1String(package));
    }
    return missing;
}

bool VirtualDesktop::start(const QSize &screenSize, QString *why)
{
    m_screenSize = screenSize;
    QProcessEnvironment environment;
    // Only PATH is passed on. DISPLAY is left out because the server makes its own display and
    // needs no other.
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    // -noreset: without it the server resets when its last client leaves, and
    // the root window's picture is lost between two runs of the application.
    const QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                QStringLiteral("-noreset")};
    if (!m_server.start(QStringLiteral("Xvfb"), arguments, environment, why))
        return false;
    // Xvfb writes the display number once it accepts clients.
    QProcess &process = m_server.process();
    // Waits in slices of 100 ms instead of once for 15 s, so that a server that dies early ends
    // the loop soon. A whole line is required, since a partial read could cut a number such as 12
    // down to 1.
    const QDeadlineTimer deadline(15s);
    while (!process.canReadLine() && !deadline.hasExpired() && m_server.isRunning())
        process.waitForReadyRead(100);
    const QString number = QString::fromLatin1(process.readLine()).trimmed();
    bool ok = false;
    // Only the check matters here, the parsed value is dropped. After a timeout or an early exit
    // the line is empty, the parse fails and the error path below runs.
    number.toUInt(&ok);
    if (!ok) {
        *why = QStringLiteral("Xvfb gave no display number: %1")
                   .arg(QString::fromLocal8Bit(m_server.standardError()));
        m_server.stop();
        return false;
    }
    // Set only on success: the line "7\n" is trimmed to "7" and becomes ":7", the form DISPLAY
    // expects.
    m_display = QLatin1Char(':') + number;
    return true;
}

void VirtualDesktop::stop()
{
    // The clipboard's xclip is a client of this server, so it goes first, while its display still
    // exists. The destructor comes through here too, even after an explicit stop() or a failed
    // start().
    releaseClipboard();
    m_server.stop();
}

QProcessEnvironment VirtualDesktop::environment() const
{
    // Built up from empty instead of copied from the system environment, so a host DISPLAY or
    // desktop session variable cannot lead a program to the user's own screen. A program that
    // needs another variable must have it added here.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), QDir::homePath());
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

ToolRun VirtualDesktop::tool(const QString &program, const QStringList &arguments,
                             std::chrono::milliseconds bound) const
{
    return runTool(program, arguments, environment(), bound);
}

bool VirtualDesktop::setBackdrop(const QImage &picture, QString *why)
{
    // The folder and the picture in it vanish when this object goes out of scope, so it has to
    // outlive the run of display.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("backdrop.png"));
    if (!folder.isValid() || !picture.save(file, "PNG")) {
        *why = QStringLiteral("cannot write the backdrop picture");
        return false;
    }
    // ImageMagick 6.9's display exits with status 1 even after it has set the
    // root window's background, so the screen itself says whether it worked.
    const QStringList arguments{QStringLiteral("-window"), QStringLiteral("root"), file};
    const ToolRun run = tool(QStringLiteral("display"), arguments);
    // Tests finished, not ok(), because a nonzero exit status is expected here; only a run that
    // did not come to its end is given up at once.
    if (!run.finished) {
        *why = run.describe(QStringLiteral("display"), arguments);
        return false;
    }
    // Each try takes a full screenshot, for up to ten seconds. The picture must have exactly the
    // screen's size: on a 1280x800 screen a 640x400 picture can never compare equal, and the call
    // fails after the whole wait.
    const bool shown = QTest::qWaitFor([&] { return samePixels(screenshot(), picture); }, 10000);
    if (!shown) {
        *why = QStringLiteral("the root window does not show the backdrop: %1")
                   .arg(run.describe(QStringLiteral("display"), arguments));
    }
    return shown;
}

QImage VirtualDesktop::screenshot(QString *why) const
{
    // PPM: no compression on either side, the quickest way out of import.
    const QStringList arguments{QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("ppm:-")};
    const ToolRun run = tool(QStringLiteral("import"), arguments);
    QImage image;
    // Output that does not decode leaves the image null, just like a failed run, so the one null
    // check below covers both. A caller that polls may pass no why.
    if (run.ok())
        image = QImage::fromData(run.out, "PPM").convertToFormat(QImage::Format_RGB32);
    if (image.isNull() && why)
        *why = QStringLiteral("no screenshot: %1").arg(run.describe(QStringLiteral("import"), arguments));
    return image;
}

bool VirtualDesktop::click(const QPoint &at, int button, QString *why) const
{
    // Move and click travel in one xdotool call, so they are sent in order with no second process
    // start between them. Buttons carry X numbers: 1 is left, 3 is right.
    const QStringList arguments{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                QStringLiteral("click"), QString::number(button)};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok())
        *why = run.describe(QStringLiteral("xdotool"), arguments);
    return run.ok();
}

// Returns with the left button still down on the X server, which keeps it so after xdotool has
// exited. The caller can look at the screen in mid-drag and must then call moveAndRelease(), or
// later input arrives with the button held.
bool VirtualDesktop::pressAndMove(const QPoint &from, const QPoint &to, QString *why) const
{
    // A step on the way, as a hand moves: the overlay sees a drag, not a jump.
    const QPoint middle = (from + to) / 2;
    // From (100, 100) to (300, 200) the pointer presses at the start, passes (200, 150) and ends
    // at the target.
    const QStringList arguments{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                                QStringLiteral("mousedown"), QStringLiteral("1"),
                                QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                                QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok())
        *why = run.describe(QStringLiteral("xdotool"), arguments);
    return run.ok();
}

bool VirtualDesktop::moveAndRelease(const QPoint &to, QString *why) const
{
    const QStringList arguments{QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                                QStringLiteral("mouseup"), QStringLiteral("1")};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok())
        *why = run.describe(QStringLiteral("xdotool"), arguments);
    return run.ok();
}

bool VirtualDesktop::key(const QString &name, QString *why) const
{
    // The name is an X key name or a chord such as ctrl+c. No window is given, so the keys go to
    // whichever window has the focus; call focusWindow() first when that matters.
    const QStringList arguments{QStringLiteral("key"), name};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok())
        *why = run.describe(QStringLiteral("xdotool"), arguments);
    return run.ok();
}

bool VirtualDesktop::focusWindow(quint64 window, QString *why) const
{
    // With --sync xdotool returns only once the window has the focus, so a key() right after it
    // reaches that window. The bound of tool() limits the wait.
    const QStringList arguments{QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok())
        *why = run.describe(QStringLiteral("xdotool"), arguments);
    return run.ok();
}

std::optional<quint64> VirtualDesktop::waitForWindow(const QString &pattern, std::chrono::milliseconds bound,
                                                     QString *why) const
{
    // Polled here rather than with search --sync, which retries only every
    // half second and has no bound of its own.
    const QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), pattern};
    const QDeadlineTimer deadline(bound);
    ToolRun run;
    // The search runs at least once, even with a bound of zero. The deadline is checked between
    // searches only, so the call can outlast the bound by one search and one pause.
    do {
        run = tool(QStringLiteral("xdotool"), arguments);
        if (run.ok()) {
            bool ok = false;
            // xdotool prints one decimal id per line, and the first wins when several windows
            // match. "4194311\n" splits into "4194311" and an empty rest; empty output splits into
            // a single empty string, which fails to parse and leads to another try.
            const quint64 id = QString::fromLatin1(run.out).split(QLatin1Char('\n')).constFirst().toULongLong(&ok);
            if (ok)
                return id;
        }
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    *why = QStringLiteral("no visible window named /%1/ after %2 ms (%3)")
               .arg(pattern)
               .arg(bound.count())
               .arg(run.describe(QStringLiteral("xdotool"), arguments));
    return std::nullopt;
}

bool VirtualDesktop::isWindowVisible(const QString &pattern) const
{
    // A single look without waiting. A false answer also covers an xdotool that failed to run, as
    // there is no why to tell the two apart.
    const ToolRun run = tool(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), pattern});
    return run.ok() && !run.out.trimmed().isEmpty();
}

std::optional<QRect> VirtualDesktop::windowGeometry(quint64 window, QString *why) const
{
    const QStringList arguments{QStringLiteral("-id"), QString::number(window)};
    const ToolRun run = tool(QStringLiteral("xwininfo"), arguments);
    if (!run.ok()) {
        *why = run.describe(QStringLiteral("xwininfo"), arguments);
        return std::nullopt;
    }
    const QString text = QString::fromLatin1(run.out);
    bool ok = true;
    // The absolute corner is read because xwininfo also prints one relative to the parent window.
    // Values of 40, 60, 800 and 600 give a rectangle at (40, 60) that is 800 wide and 600 high.
    const QRect geometry(readField(text, QStringLiteral("Absolute upper-left X"), &ok),
                         readField(text, QStringLiteral("Absolute upper-left Y"), &ok),
                         readField(text, QStringLiteral("Width"), &ok),
                         readField(text, QStringLiteral("Height"), &ok));
    if (!ok) {
        *why = QStringLiteral("cannot read xwininfo's answer: ") + text;
        return std::nullopt;
    }
    return geometry;
}

bool VirtualDesktop::moveWindow(quint64 window, const QPoint &to, QString *why) const
{
    const QStringList arguments{QStringLiteral("windowmove"), QString::number(window),
                                QString::number(to.x()), QString::number(to.y())};
    const ToolRun run = tool(QStringLiteral("xdotool"), arguments);
    if (!run.ok()) {
        *why = run.describe(QStringLiteral("xdotool"), arguments);
        return false;
    }
    // Collects the reason of a failed geometry query apart from why, so a query that fails on the
    // way to success leaves the caller's why untouched.
    QString geometryWhy;
    // xdotool only sends the move request, so its success does not mean the window is there yet.
    // The position is compared exactly, which works because no window manager adds a frame or
    // shifts the window.
    const bool moved = QTest::qWaitFor(
        [&] {
            const auto geometry = windowGeometry(window, &geometryWhy);
            return geometry && geometry->topLeft() == to;
        },
        5000);
    if (!moved)
        *why = QStringLiteral("the window did not move to (%1, %2) %3").arg(to.x()).arg(to.y()).arg(geometryWhy);
    return moved;
}

QString VirtualDesktop::clipboardText() const
{
    // On X11 the text lives in the program that copied it: this asks that
    // program, so it only answers while it runs.
    const ToolRun run = tool(QStringLiteral("xclip"),
                             {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-t"), QStringLiteral("UTF8_STRING")},
                             5s);
    if (!run.ok())
        return QString();
    // Not null even when empty: somebody owns the clipboard.
    return run.out.isEmpty() ? QStringLiteral("") : QString::fromUtf8(run.out);
}

bool VirtualDesktop::holdClipboard(const QString &text, QString *why)
{
    // Drops the previous owner first, so that at most one xclip is held at a time.
    releaseClipboard();
    m_clipboardOwner = std::make_unique<TestProcess>(QStringLiteral("xclip"));
    // -quiet keeps xclip in the foreground, as our child, instead of forking
    // an owner that nobody would stop.
    if (!m_clipboardOwner->start(QStringLiteral("xclip"),
                                 {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                                  QStringLiteral("clipboard")},
                                 environment(), why)) {
        return false;
    }
    m_clipboardOwner->process().write(text.toUtf8());
    // xclip reads its input to the end before it takes the selection, so without this close it
    // would wait for more text and never own the clipboard.
    m_clipboardOwner->process().closeWriteChannel();
    // Reads the text back through a second xclip, so a return of true means other programs can
    // already paste it. After a timeout the owner stays in place until releaseClipboard() or the
    // next call.
    if (!QTest::qWaitFor([&] { return clipboardText() == text; }, 5000)) {
        *why = QStringLiteral("xclip did not take the clipboard: %1")
                   .arg(QString::fromLocal8Bit(m_clipboardOwner->standardError()));
        return false;
    }
    return true;
}

void VirtualDesktop::releaseClipboard()
{
    // Does nothing when no owner is held, so stop() and holdClipboard() can call it without
    // asking.
    m_clipboardOwner.reset();
}

} // namespace formulaclip::e2e
