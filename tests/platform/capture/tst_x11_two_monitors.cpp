// Our rectangle selection on two monitors, driven with real input (xdotool)
// on an X server of the test's own: Xvfb with one screen that xrandr splits
// into LEFT and RIGHT, 1280 × 1024 each, side by side. Every clip must hold
// exactly the desktop's pixels under the dragged rectangle, across the seam
// too, and black where no monitor is. Each run chooses the monitors' scale
// factors (FORMULACLIP_TEST_SCALE_FACTORS, "LEFT,RIGHT") and how far down the
// right monitor's top is (FORMULACLIP_TEST_RIGHT_MONITOR_TOP, in pixels).
#include "platform/linux/x11_region_capture.h"
#include "tests/platform/capture/capture_run.h"
#include "tests/platform/capture/overlay_input.h"
#include "tests/platform/capture/screen_pattern.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

namespace {

const QSize monitorSize(1280, 1024);

// A program started before the application exists (so without QProcess,
// which wants an event loop), stopped by its id.
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // keep: a descriptor the program inherits; output: where its output goes.
    bool start(const std::vector<std::string> &command, int keep, int output)
    {
        std::vector<char *> arguments;
        for (const std::string &argument : command)
            arguments.push_back(const_cast<char *>(argument.c_str()));
        arguments.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid != 0)
            return m_pid > 0;
        // Ends with the test, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        if (keep >= 0)
            fcntl(keep, F_SETFD, 0);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        execvp(arguments[0], arguments.data());
        _exit(127);
    }

    // The exit status once the program ends within `bound`, else -1.
    int wait(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (m_pid > 0) {
            int status = 0;
            const pid_t ended = waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0 || std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        wait(5s);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// Xvfb on a display number it picks itself (-displayfd), so it never meets
// the shared server of the other screen tests, split into two monitors.
class TwoMonitorServer {
public:
    TwoMonitorServer()
    {
        char name[] = "/tmp/tst_x11_two_monitors-XXXXXX";
        m_log = mkstemp(name);
        if (m_log >= 0)
            unlink(name);
    }
    ~TwoMonitorServer()
    {
        m_server.stop();
        if (m_log >= 0)
            close(m_log);
    }

    bool start(const QRect &left, const QRect &right, std::string *why)
    {
        const QRect desktop = left | right;
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC) != 0) {
            *why = "no pipe";
            return false;
        }
        // -noreset: without it the server resets, losing the root window's
        // picture, whenever its last client leaves.
        const bool started = m_server.start(
            {"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0",
             std::to_string(desktop.width()) + "x" + std::to_string(desktop.height()) + "x24",
             "-nolisten", "tcp", "-noreset"},
            pipe[1], m_log);
        close(pipe[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (started && number.find('\n') == std::string::npos) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{pipe[0], POLLIN, 0};
            if (remaining <= 0ms || poll(&readable, 1, int(remaining.count())) <= 0)
                break;
            char buffer[32];
            const ssize_t got = read(pipe[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, size_t(got));
        }
        close(pipe[0]);
        if (number.find('\n') == std::string::npos) {
            *why = "Xvfb gave no display number within 15 s: " + log();
            return false;
        }
        number.erase(number.find('\n'));
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The first monitor takes Xvfb's one output, named "screen".
        return setMonitor("LEFT", left, "screen", why) && setMonitor("RIGHT", right, "none", why);
    }

private:
    bool setMonitor(const std::string &name, const QRect &place, const std::string &output, std::string *why)
    {
        // The millimetres give 96 dots per inch.
        const std::string geometry = std::to_string(place.width()) + "/338x" + std::to_string(place.height())
                                     + "/270+" + std::to_string(place.x()) + "+" + std::to_string(place.y());
        Child xrandr;
        const int status = xrandr.start({"xrandr", "--setmonitor", name, geometry, output}, -1, m_log)
                               ? xrandr.wait(10s)
                               : -1;
        if (status != 0) {
            *why = "xrandr --setmonitor " + name + " " + geometry + " ended with " + std::to_string(status)
                   + " (127: xrandr is in Debian's x11-xserver-utils): " + log();
            return false;
        }
        return true;
    }

    std::string log() const
    {
        std::string text(4096, '\0');
        const ssize_t got = m_log >= 0 ? pread(m_log, text.data(), text.size(), 0) : 0;
        text.resize(size_t(qMax<ssize_t>(got, 0)));
        return text;
    }

    Child m_server;
    int m_log = -1;
};

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t *x11Screen()
{
    return xcb_setup_roots_iterator(xcb_get_setup(x11Connection())).data;
}

// Makes `picture` the root window's background: what the X server shows
// wherever no window is, also outside every monitor.
bool setRootPicture(const QImage &picture, QString *why)
{
    xcb_connection_t *connection = x11Connection();
    xcb_screen_t *screen = x11Screen();
    if (screen->root_depth != 24 || xcb_get_setup(connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        *why = QStringLiteral("the test writes 24-bit pixels in little-endian order only");
        return false;
    }
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, uint16_t(image.width()),
                      uint16_t(image.height()));
    const xcb_gcontext_t context = xcb_generate_id(connection);
    xcb_create_gc(connection, context, pixmap, 0, nullptr);
    // A request may not pass the server's length limit: rows go in strips.
    const qsizetype requestBytes = qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int rows = qMax(1, int(requestBytes / image.bytesPerLine()));
    for (int y = 0; y < image.height(); y += rows) {
        const int strip = qMin(rows, image.height() - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, uint16_t(image.width()),
                      uint16_t(strip), 0, int16_t(y), 0, screen->root_depth,
                      uint32_t(strip * image.bytesPerLine()), image.constScanLine(y));
    }
    xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(connection, context);
    xcb_free_pixmap(connection, pixmap);
    xcb_flush(connection);
    return true;
}

// The X server's own pixels of `area`, windows included: what the screen shows.
QImage screenPixels(const QRect &area)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x11Screen()->root, int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u);
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, nullptr);
    QImage image;
    if (reply && xcb_get_image_data_length(reply) == area.width() * area.height() * 4) {
        image = QImage(area.size(), QImage::Format_RGB32);
        const uint8_t *data = xcb_get_image_data(reply);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(image.scanLine(y), data + qsizetype(y) * area.width() * 4, size_t(area.width()) * 4);
    }
    std::free(reply);
    return image;
}

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

QStringList pointerAt(const QPoint &at)
{
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

} // namespace

class TestX11TwoMonitors : public QObject {
    Q_OBJECT

public:
    TestX11TwoMonitors(const QRect &left, const QRect &right, const QList<qreal> &ratios)
        : m_left(left), m_right(right), m_ratios(ratios)
    {
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs the xcb platform");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!m_xdotool.isEmpty(), "xdotool is needed to give real input");

        // Qt must see the two monitors where xrandr put them, at the
        // ratios this run asked for.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        const std::pair<const char *, QRect> monitors[] = {{"LEFT", m_left}, {"RIGHT", m_right}};
        for (qsizetype i = 0; i < 2; ++i) {
            QScreen *screen = screenNamed(QLatin1String(monitors[i].first));
            QVERIFY2(screen, monitors[i].first);
            QCOMPARE(screen->geometry().topLeft(), monitors[i].second.topLeft());
            QCOMPARE(screen->devicePixelRatio(), m_ratios.at(i));
        }

        // The pattern covers the whole root window, also where no monitor
        // is: a clip must show black there, not what the server holds.
        const QRect desktop = m_left | m_right;
        const QImage pattern = patternFor(desktop.size());
        QString why;
        QVERIFY2(setRootPicture(pattern, &why), qPrintable(why));
        QVERIFY2(QTest::qWaitFor([&] { return sameImage(screenPixels(desktop), pattern, &why); }, 5000),
                 qPrintable(QStringLiteral("the pattern did not reach the screen: ") + why));
        m_desktop = pattern;
        for (int y = 0; y < desktop.height(); ++y) {
            for (int x = 0; x < desktop.width(); ++x) {
                if (!m_left.contains(QPoint(x, y)) && !m_right.contains(QPoint(x, y)))
                    m_desktop.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }

    void init()
    {
        QVERIFY(m_folder.isValid());
        m_imagePath = m_folder.filePath(QStringLiteral("clip/math.png"));
    }

    void cleanup()
    {
        // A failed test can leave the selection open; close it so the
        // capture ends and the next test starts on a clear screen.
        const QList<QWindow *> overlays = visibleOverlays();
        if (!overlays.isEmpty())
            QTest::keyClick(overlays.constFirst(), Qt::Key_Escape);
        if (m_outcome)
            QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        m_outcome.reset();
        QFile::remove(m_imagePath);
    }

    // Positions in device pixels, as the X server and xdotool count them;
    // the seam is at x = 1280.
    void dragClipsTheDesktopsPixels_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        const QPoint l = m_left.topLeft();
        const QPoint r = m_right.topLeft();
        QTest::newRow("on the left monitor") << l + QPoint(101, 57) << l + QPoint(331, 203)
                                             << QRect(l + QPoint(101, 57), QSize(230, 146));
        QTest::newRow("on the right monitor, up and left")
            << r + QPoint(451, 517) << r + QPoint(120, 300) << QRect(r + QPoint(120, 300), QSize(331, 217));
        QTest::newRow("across the seam") << QPoint(1000, 700) << QPoint(1600, 950) << QRect(1000, 700, 600, 250);
        QTest::newRow("across the seam from the right, up and left")
            << QPoint(1900, 900) << QPoint(1100, 650) << QRect(1100, 650, 800, 250);
        QTest::newRow("the two columns beside the seam")
            << QPoint(1279, 400) << QPoint(1281, 403) << QRect(1279, 400, 2, 3);
        QTest::newRow("the whole desktop, last pixels included")
            << QPoint(0, 0) << (m_left | m_right).bottomRight() << (m_left | m_right);
        if (m_right.top() > m_left.top()) {
            QTest::newRow("partly above the right monitor")
                << QPoint(1000, 50) << QPoint(1700, 400) << QRect(1000, 50, 700, 350);
            QTest::newRow("partly below the left monitor")
                << QPoint(900, 900) << QPoint(1500, 1150) << QRect(900, 900, 600, 250);
            QTest::newRow("released where no monitor is")
                << QPoint(1000, 700) << QPoint(600, 1150) << QRect(600, 700, 400, 450);
        }
    }

    void dragClipsTheDesktopsPixels()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);

        QVERIFY(openSelection(from));
        QStringList drag = QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
        // Steps on the way, as a hand moves: over the seam, not in one jump.
        for (int step = 1; step <= 4; ++step)
            drag << pointerAt(from + (to - from) * step / 4);
        drag << QStringLiteral("mouseup") << QStringLiteral("1");
        QVERIFY(xdotool(drag));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 10000);

        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(m_outcome->result().has_value());
        QString why;
        QVERIFY2(sameImage(QImage::fromData(m_outcome->result()->bytes, "PNG"), m_desktop.copy(expected), &why),
                 qPrintable(why));
        QVERIFY(visibleOverlays().isEmpty());
    }

    // While the button is down the screens show the rectangle from the press
    // to the pointer, wherever the pointer is: judged on the X server's own
    // pixels at each step of one drag over the seam.
    void rectangleFollowsThePointerAcrossTheSeam()
    {
        const QPoint from(1000, 700);
        QVERIFY(openSelection(from));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        const QPoint steps[] = {{1250, 800}, {1279, 810}, {1280, 820}, {1290, 830}, {1700, 900}, {1400, 760}};
        for (const QPoint &pointer : steps) {
            QVERIFY(xdotool(pointerAt(pointer)));
            const QRect selection(from, QSize(pointer.x() - from.x(), pointer.y() - from.y()));
            QString why;
            QVERIFY2(QTest::qWaitFor([&] { return showsSelection(selection, &why); }, 5000),
                     qPrintable(QStringLiteral("pointer at (%1, %2): %3").arg(pointer.x()).arg(pointer.y()).arg(why)));
        }
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 10000);
        QVERIFY(m_outcome->result().has_value());
        QString why;
        QVERIFY2(sameImage(QImage::fromData(m_outcome->result()->bytes, "PNG"),
                           m_desktop.copy(QRect(1000, 700, 400, 60)), &why),
                 qPrintable(why));
    }

    void cancellingClosesEveryOverlay_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QStringList>("input");
        const QPoint left(300, 300);
        const QPoint right(1800, 500);
        QTest::newRow("Escape, pointer on the right monitor") << right << QStringList{QStringLiteral("key"),
                                                                                      QStringLiteral("Escape")};
        QTest::newRow("Escape after moving to the other monitor")
            << left << (pointerAt(right) << QStringLiteral("key") << QStringLiteral("Escape"));
        QTest::newRow("right click on the right monitor")
            << left << (pointerAt(right) << QStringLiteral("click") << QStringLiteral("3"));
        QTest::newRow("right click on the left monitor")
            << right << (pointerAt(left) << QStringLiteral("click") << QStringLiteral("3"));
        QTest::newRow("right click during a drag from the right to the left")
            << right
            << (QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} << pointerAt({1500, 600})
                << pointerAt(left) << QStringLiteral("click") << QStringLiteral("3") << QStringLiteral("mouseup")
                << QStringLiteral("1"));
        QTest::newRow("Escape during a drag across the seam")
            << QPoint(1000, 700)
            << (QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} << pointerAt({1600, 900})
                << QStringLiteral("key") << QStringLiteral("Escape") << QStringLiteral("mouseup")
                << QStringLiteral("1"));
    }

    void cancellingClosesEveryOverlay()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QStringList, input);
        QVERIFY(openSelection(pointer));
        QVERIFY(xdotool(input));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(!m_outcome->result().has_value());
        QVERIFY(!QFile::exists(m_imagePath));
        QVERIFY(visibleOverlays().isEmpty());
    }

private:
    // Puts the pointer at `pointer`, starts a capture and waits until both
    // overlays can take input.
    bool openSelection(const QPoint &pointer)
    {
        if (!xdotool(pointerAt(pointer)))
            return false;
        m_outcome = startCapture(std::make_shared<X11RegionCapture>(), m_imagePath);
        return QTest::qWaitFor(
            [] {
                const QList<QWindow *> overlays = visibleOverlays();
                return overlays.size() == 2
                    && std::all_of(overlays.begin(), overlays.end(), [](QWindow *w) { return w->isExposed(); });
            },
            5000);
    }

    // Whether the screen shows `selection` (device pixels): the desktop's
    // own pixels inside it, apart from a margin where the outline runs, and
    // dimmed ones just left and right of it.
    bool showsSelection(const QRect &selection, QString *why) const
    {
        constexpr int margin = 3;
        const QRect inside = selection.adjusted(margin, margin, -margin, -margin);
        if (!sameImage(screenPixels(inside), m_desktop.copy(inside), why)) {
            *why = QStringLiteral("inside the selection: ") + *why;
            return false;
        }
        const QRect beside[] = {QRect(QPoint(selection.left() - 2 * margin, inside.top()),
                                      QSize(margin, inside.height())),
                                QRect(QPoint(selection.right() + 1 + margin, inside.top()),
                                      QSize(margin, inside.height()))};
        for (const QRect &area : beside) {
            const QImage shown = screenPixels(area);
            for (int y = 0; y < area.height(); ++y) {
                for (int x = 0; x < area.width(); ++x) {
                    if (shown.pixel(x, y) == m_desktop.pixel(area.topLeft() + QPoint(x, y))) {
                        *why = QStringLiteral("(%1, %2) beside the selection is not dimmed")
                                   .arg(area.x() + x).arg(area.y() + y);
                        return false;
                    }
                }
            }
        }
        return true;
    }

    bool xdotool(const QStringList &arguments) { return runXdotool(m_xdotool, arguments); }

    const QRect m_left;
    const QRect m_right;
    const QList<qreal> m_ratios;
    // The desktop's pixels as the monitors show them: black where none is.
    QImage m_desktop;
    QString m_xdotool;
    QTemporaryDir m_folder;
    QString m_imagePath;
    std::shared_ptr<CaptureOutcome> m_outcome;
};

int main(int argc, char **argv)
{
    // The X server and its monitors must exist before the application
    // connects to them; so must the scale factors Qt reads at start.
    const QByteArray factors = qEnvironmentVariable("FORMULACLIP_TEST_SCALE_FACTORS", QStringLiteral("1,1")).toLatin1();
    const QList<QByteArray> parts = factors.split(',');
    const QList<qreal> ratios{parts.value(0).toDouble(), parts.value(1).toDouble()};
    if (parts.size() != 2 || ratios[0] <= 0 || ratios[1] <= 0) {
        std::fprintf(stderr, "FORMULACLIP_TEST_SCALE_FACTORS must be two factors, LEFT,RIGHT: %s\n",
                     factors.constData());
        return 2;
    }
    const int rightTop = qEnvironmentVariableIntValue("FORMULACLIP_TEST_RIGHT_MONITOR_TOP");
    const QRect left(QPoint(0, 0), monitorSize);
    const QRect right(QPoint(monitorSize.width(), rightTop), monitorSize);

    TwoMonitorServer server;
    std::string why;
    if (!server.start(left, right, &why)) {
        std::fprintf(stderr, "FAIL! no X server with two monitors: %s\n", why.c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCREEN_SCALE_FACTORS", "LEFT=" + parts[0] + ";RIGHT=" + parts[1]);
    QGuiApplication application(argc, argv);
    TestX11TwoMonitors test(left, right, ratios);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_two_monitors.moc"
