// app_bench: the application against the floor, end to end, on an X server
// of its own (Xvfb, xcb, the basic render loop), with the stand-in desktop
// portal and the loopback recognition service of the end-to-end suite.
//
//   app_bench [--rounds N] [--no-clip]
//
// Each round starts a bare Qt Quick window and the application, three times
// each, both with the probe linked in (probe.cpp), one right after the
// other, so the machine's load falls on both alike: once with the renderer
// the application picks here (Qt Quick's software renderer where there is no
// graphics hardware, as under Xvfb), once both forced to OpenGL (as where
// there is a GPU). Figures: time to the first frame, the typesetter's
// readiness, the longest stall meanwhile, and resident memory a moment after
// the first frame. Then
// (unless --no-clip) the application, trusting the loopback service's CA:
// the round button is pressed, the whole 1920×1080 screen dragged on the
// overlay (the pointer resting on the corner before the release), the
// request timed to its last byte, the formula awaited on the screen and the
// peak memory read, and a second clip let go of in motion timed the same;
// and twice more with the first press at
// the first frame (a cold typesetter), to the first formula on the screen:
// once finding the service's CA among the system's (as a user's service is
// found; a private mount of /etc/ssl/certs), once named by SSL_CERT_FILE.
// Last, one session clips once per formula of the typesetter's corpus (the
// probe presses and drags itself) and times each answer to its formula on
// the screen. Prints one line per figure, "name value", on stdout (medians
// over the starts or the rounds); progress goes to stderr.
#include "tests/e2e/app_under_test.h"
#include "tests/support/backdrop.h"
#include "tests/e2e/desktop_portal.h"
#include "tests/e2e/recognition_service.h"
#include "tests/e2e/screen_reading.h"
#include "bench/app/steady_clock.h"
#include "tests/e2e/test_process.h"
#include "tests/e2e/virtual_desktop.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace formulaclip::e2e;
using namespace formulaclip::bench;
using namespace std::chrono_literals;

namespace {

const QSize screenSize(1920, 1080);
const QString formulaLatex = QStringLiteral("x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}");

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void figure(const char *name, double value, int decimals = 2)
{
    std::printf("%s %.*f\n", name, decimals, value);
    std::fflush(stdout);
}

void note(const QString &text)
{
    std::fprintf(stderr, "app_bench: %s\n", qPrintable(text));
}

// Lets go of the first mouse button on the X server at `display`, as the
// user's hand would: the request goes out on a connection opened beforehand,
// and the time taken just before it is when the button was released (a
// helper program would add its own start-up, some ten milliseconds, to the
// clip's time). Returns that time, or nothing when the server refused.
class ButtonRelease {
public:
    explicit ButtonRelease(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
    }
    ~ButtonRelease() { xcb_disconnect(m_connection); }
    ButtonRelease(const ButtonRelease &) = delete;
    ButtonRelease &operator=(const ButtonRelease &) = delete;

    // With `movingTo`, the pointer moves there first, and the button comes
    // up with no pause after the move: a release in motion.
    std::optional<qint64> release(std::optional<QPoint> movingTo = std::nullopt)
    {
        if (xcb_connection_has_error(m_connection))
            return std::nullopt;
        if (movingTo)
            xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE,
                                int16_t(movingTo->x()), int16_t(movingTo->y()), 0);
        const qint64 at = steadyNanoseconds();
        const xcb_void_cookie_t cookie =
            xcb_test_fake_input_checked(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            return std::nullopt;
        }
        return at;
    }

private:
    xcb_connection_t *m_connection;
};

// A memory figure of a running process from /proc, in kilobytes: field is
// "VmHWM:" (the peak resident memory) or "VmRSS:" (resident now).
long statusKb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The moment both subjects' memory is compared: a second after the first
// frame, when the application's typesetter has long been loaded.
constexpr auto settleTime = 1s;

long settledResidentKb(const TestProcess &process, qint64 firstFrameNs)
{
    const qint64 at = firstFrameNs + std::chrono::nanoseconds(settleTime).count();
    const qint64 now = steadyNanoseconds();
    if (at > now)
        QTest::qWait(int((at - now) / 1000000));
    return statusKb(process.pid(), "VmRSS:");
}

// The word the probe reported for `what`, or "unknown".
QString probeWord(TestProcess &process, const QByteArray &what)
{
    const QByteArray prefix = "formulaclip-probe " + what + ' ';
    for (const QByteArray &line : process.standardError().split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromLatin1(line.mid(prefix.size()).trimmed());
    }
    return QStringLiteral("unknown");
}

// What the probe reported, by moment.
struct ProbeLine {
    qint64 ns = 0;
    double extra = -1;
};

std::optional<ProbeLine> probeLine(TestProcess &process, const QByteArray &what)
{
    const QByteArray prefix = "formulaclip-probe " + what + ' ';
    for (const QByteArray &line : process.standardError().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = line.mid(prefix.size()).split(' ');
        ProbeLine found;
        found.ns = fields.value(0).toLongLong();
        if (fields.size() > 1)
            found.extra = fields.value(1).toDouble();
        return found;
    }
    return std::nullopt;
}

// The times of every report of `what`, in order.
QList<qint64> probeLines(TestProcess &process, const QByteArray &what)
{
    const QByteArray prefix = "formulaclip-probe " + what + ' ';
    QList<qint64> found;
    for (const QByteArray &line : process.standardError().split('\n')) {
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()).split(' ').value(0).toLongLong());
    }
    return found;
}

std::optional<ProbeLine> waitForProbe(TestProcess &process, const QByteArray &what, std::chrono::milliseconds bound)
{
    std::optional<ProbeLine> found;
    (void)QTest::qWaitFor([&] { return (found = probeLine(process, what)).has_value() || !process.isRunning(); },
                    int(bound.count()));
    if (!found)
        found = probeLine(process, what);
    return found;
}

// The PNG the same pixels give with Qt's defaults, from the screen's format.
QByteArray defaultPng(const QImage &pixels)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixels.convertToFormat(QImage::Format_RGB32).save(&buffer, "PNG");
    return bytes;
}

// The scene graph's renderer both subjects draw with.
enum class Renderer {
    Same,   // the one the application picks here (software where there is no GPU)
    OpenGL, // both forced to OpenGL, as where there is a GPU
};

// The typesetter benchmark's formulas, one a line.
QStringList corpusFormulas(QString *why)
{
    QFile file(QStringLiteral(FORMULA_CORPUS_PATH));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *why = QStringLiteral("cannot read the corpus %1").arg(file.fileName());
        return {};
    }
    QStringList formulas;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString latex = QString::fromUtf8(line).trimmed();
        if (!latex.isEmpty() && !formulas.contains(latex))
            formulas << latex;
    }
    return formulas;
}

class Bench {
public:
    bool setUp(QString *why)
    {
        if (!m_work.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        m_caFile = m_work.filePath(QStringLiteral("recognition-ca.pem"));
        if (!(m_desktop.start(screenSize, why) && m_desktop.setBackdrop(m_backdrop.picture(), why)
              && m_portal.start(0, why) && m_service.start(SERVICE_PORT, m_caFile, why)))
            return false;
        m_systemStoreFolder = systemStoreWithTestCa();
        return true;
    }

    // A CA folder as the system keeps it (each certificate under its
    // subject's hash) holding the loopback service's CA only, for the
    // application to find where it finds the system's CAs: the first
    // formula of a user who names no CA of their own. Empty where a private
    // mount cannot be made (see privateMountArguments).
    QString systemStoreWithTestCa() const
    {
        const QString folder = m_work.filePath(QStringLiteral("system-ca"));
        if (!QDir().mkpath(folder) || !QFile::copy(m_caFile, folder + QStringLiteral("/recognition-ca.pem"))) {
            note(QStringLiteral("no folder for the system-store CA"));
            return {};
        }
        const QProcessEnvironment tools = QProcessEnvironment::systemEnvironment();
        const ToolRun rehash = runTool(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder}, tools);
        const QStringList mountCheck = privateMountArguments(folder, QStringLiteral("true"));
        const ToolRun mount = runTool(QStringLiteral("unshare"), mountCheck, tools);
        if (!rehash.ok() || !mount.ok()) {
            note(QStringLiteral("the first formula trusts the service's CA through SSL_CERT_FILE only: ")
                 + (rehash.ok() ? mount.describe(QStringLiteral("unshare"), mountCheck)
                                : rehash.describe(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder})));
            return {};
        }
        return folder;
    }

    // unshare's arguments that run `program` with `folder` in place of
    // /etc/ssl/certs, in a mount namespace of its own (a user namespace too
    // where we are not root). The program keeps unshare's process id.
    static QStringList privateMountArguments(const QString &folder, const QString &program)
    {
        QStringList arguments{QStringLiteral("--mount")};
        if (::geteuid() != 0)
            arguments << QStringLiteral("--map-root-user");
        arguments << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("mount --bind \"$1\" /etc/ssl/certs && exec \"$2\"") << QStringLiteral("sh")
                  << folder << program;
        return arguments;
    }

    // The environment a desktop gives both programs.
    // trustTestCa: SSL_CERT_FILE names the loopback service's CA, which makes
    // the application read the system's CA store as well; without it the
    // application starts as it does for a user who names no extra CA.
    QProcessEnvironment environment(const QString &runtimeDir, bool trustTestCa) const
    {
        QProcessEnvironment environment = m_desktop.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Threaded rendering under Xvfb runs animations too fast; the basic
        // loop gives true timings.
        environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
        if (trustTestCa)
            environment.insert(QStringLiteral("SSL_CERT_FILE"), m_caFile);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_portal.busAddress());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        return environment;
    }

    // One start of the bare window: time to its first frame and, once it has
    // settled, its resident memory. Same: drawn by the renderer the
    // application picked (on this machine); OpenGL: both forced to OpenGL,
    // as on a machine with graphics hardware.
    bool runBare(Renderer renderer, QString *why)
    {
        QTemporaryDir runtime;
        TestProcess process(QStringLiteral("bare-window-probe"));
        QProcessEnvironment env = environment(runtime.path(), false);
        if (renderer == Renderer::OpenGL)
            env.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
        else if (m_appRenderer == QLatin1String("software"))
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        const qint64 started = steadyNanoseconds();
        if (!process.start(QStringLiteral(BARE_WINDOW_PROBE_PATH), {}, env, why))
            return false;
        const auto frame = waitForProbe(process, "first-frame", 20s);
        if (!frame) {
            *why = QStringLiteral("the bare window showed no frame: ") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        const double startMs = (frame->ns - started) / 1e6;
        if (renderer == Renderer::OpenGL) {
            m_bareOpenGlMs.push_back(startMs);
        } else {
            m_bareStartMs.push_back(startMs);
            m_bareCpuMs.push_back(frame->extra);
            m_bareRssKb.push_back(settledResidentKb(process, frame->ns));
        }
        process.stop();
        return true;
    }

    // One start of the application: its first frame, the typesetter's
    // readiness and, settled, its resident memory.
    bool runApp(Renderer renderer, QString *why)
    {
        QTemporaryDir runtime;
        TestProcess process(QStringLiteral("formula-clip-probe"));
        QProcessEnvironment env = environment(runtime.path(), false);
        if (renderer == Renderer::OpenGL)
            env.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
        const qint64 started = steadyNanoseconds();
        if (!process.start(QStringLiteral(APP_PROBE_PATH), {}, env, why))
            return false;
        const auto frame = waitForProbe(process, "first-frame", 20s);
        const auto ready = waitForProbe(process, "ready", 20s);
        if (!frame || !ready) {
            *why = QStringLiteral("the application showed no frame or its typesetter did not load: ")
                + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        const double startMs = (frame->ns - started) / 1e6;
        if (renderer == Renderer::OpenGL) {
            m_appOpenGlMs.push_back(startMs);
        } else {
            m_appRenderer = probeWord(process, "renderer");
            m_appStartMs.push_back(startMs);
            m_appCpuMs.push_back(frame->extra);
            m_readyMs.push_back((ready->ns - started) / 1e6);
            m_stallMs.push_back(ready->extra);
            m_appRssKb.push_back(settledResidentKb(process, frame->ns));
        }
        process.stop();
        return true;
    }

    // The application trusting the loopback service: one whole-screen clip
    // to the wire, then the formula on the screen and the peak memory; then
    // a second clip let go of in motion, for its time to the wire.
    bool runClip(QString *why)
    {
        QTemporaryDir runtime;
        TestProcess process(QStringLiteral("formula-clip-probe"));
        if (!process.start(QStringLiteral(APP_PROBE_PATH), {}, environment(runtime.path(), true), why))
            return false;
        if (!waitForProbe(process, "ready", 20s)) {
            *why = QStringLiteral("the application's typesetter did not load: ") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        if (!clipWholeScreen(process, Release::AtRest, why)) {
            *why += QStringLiteral("\n") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        m_appPeakKb.push_back(statusKb(process.pid(), "VmHWM:"));
        if (!clipWholeScreen(process, Release::InMotion, why)) {
            *why += QStringLiteral("\n") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        process.stop();
        return true;
    }

    // The first formula of a session: the probe presses the round button
    // with the first frame, an answer waits at the service, the typesetter
    // is still cold. From the process's start to the formula on the screen.
    // SystemStore: the service's CA is found among the system's, as a
    // user's service is; Environment: SSL_CERT_FILE names it, which makes
    // the application read the whole system store before its first request.
    enum class Trust { SystemStore, Environment };
    struct FirstFormula {
        std::vector<double> totalMs, frameToReleaseMs, releaseToAnswerMs, answerToScreenMs;
    };

    bool canTrustThroughSystemStore() const { return !m_systemStoreFolder.isEmpty(); }

    bool runFirstFormula(Trust trust, QString *why)
    {
        if (!m_service.enqueue(jsonResponse(answerBody(formulaLatex)), why))
            return false;
        QTemporaryDir runtime;
        TestProcess process(QStringLiteral("formula-clip-probe"));
        QProcessEnvironment env = environment(runtime.path(), trust == Trust::Environment);
        env.insert(QStringLiteral("FORMULACLIP_PROBE_CLIPS"), QStringLiteral("1"));
        env.insert(QStringLiteral("FORMULACLIP_PROBE_PRESS"), QStringLiteral("first-frame"));
        const qint64 started = steadyNanoseconds();
        const bool launched = trust == Trust::SystemStore
                                  ? process.start(QStringLiteral("unshare"),
                                                  privateMountArguments(m_systemStoreFolder, QStringLiteral(APP_PROBE_PATH)),
                                                  env, why)
                                  : process.start(QStringLiteral(APP_PROBE_PATH), {}, env, why);
        if (!launched)
            return false;
        const auto shown = waitForProbe(process, "formula", 20s);
        const auto answer = probeLine(process, "answer");
        if (!shown || !answer) {
            *why = QStringLiteral("the first formula did not reach the screen: ") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        FirstFormula &figures = trust == Trust::SystemStore ? m_firstFormula : m_firstFormulaExtraCa;
        figures.totalMs.push_back((shown->ns - started) / 1e6);
        figures.answerToScreenMs.push_back((shown->ns - answer->ns) / 1e6);
        if (const auto frame = probeLine(process, "first-frame"))
            figures.frameToReleaseMs.push_back((probeLine(process, "release").value_or(*frame).ns - frame->ns) / 1e6);
        if (const auto released = probeLine(process, "release"))
            figures.releaseToAnswerMs.push_back((answer->ns - released->ns) / 1e6);
        process.stop();
        return true;
    }

    // Every formula of the typesetter's corpus in turn, in one session: the
    // service answers each clip with the next one; from the answer's last
    // byte to the frame that shows it.
    bool runCorpus(const QStringList &corpus, QString *why)
    {
        for (const QString &latex : corpus) {
            if (!m_service.enqueue(jsonResponse(answerBody(latex)), why))
                return false;
        }
        QTemporaryDir runtime;
        TestProcess process(QStringLiteral("formula-clip-probe"));
        QProcessEnvironment env = environment(runtime.path(), true);
        env.insert(QStringLiteral("FORMULACLIP_PROBE_CLIPS"), QString::number(corpus.size()));
        if (!process.start(QStringLiteral(APP_PROBE_PATH), {}, env, why))
            return false;
        const auto shownCount = [&] {
            return probeLines(process, "formula").size() + probeLines(process, "formula-failed").size();
        };
        // Each formula comes within seconds, or none will.
        for (qsizetype seen = -1; seen != shownCount() && shownCount() < corpus.size() && process.isRunning();) {
            seen = shownCount();
            (void)QTest::qWaitFor([&] { return shownCount() > seen || !process.isRunning(); }, 10000);
        }
        const QList<qint64> answers = probeLines(process, "answer");
        const QList<qint64> shown = probeLines(process, "formula");
        const QList<qint64> failed = probeLines(process, "formula-failed");
        if (shownCount() < corpus.size() || answers.size() < corpus.size() || !failed.isEmpty()) {
            *why = QStringLiteral("%1 of %2 formulas were shown, %3 failed, %4 answers came%5")
                       .arg(shown.size()).arg(corpus.size()).arg(failed.size()).arg(answers.size())
                       .arg(process.isRunning() ? QString()
                                                : QStringLiteral(" (it ended: status %1, code %2)")
                                                      .arg(process.process().exitStatus())
                                                      .arg(process.process().exitCode()))
                + QStringLiteral("\n") + QString::fromLocal8Bit(process.standardError());
            return false;
        }
        const QList<qint64> given = probeLines(process, "formula-latex");
        const QList<qint64> typeset = probeLines(process, "formula-typeset");
        for (qsizetype i = 0; i < corpus.size(); ++i) {
            m_answerToScreenMs.push_back((shown.at(i) - answers.at(i)) / 1e6);
            // The parts, where the picture reported each step of every formula.
            if (given.size() == corpus.size() && typeset.size() == corpus.size()) {
                m_answerToLatexMs.push_back((given.at(i) - answers.at(i)) / 1e6);
                m_latexToTypesetMs.push_back((typeset.at(i) - given.at(i)) / 1e6);
                m_typesetToScreenMs.push_back((shown.at(i) - typeset.at(i)) / 1e6);
            }
        }
        process.stop();
        return true;
    }

    void forgetFigures()
    {
        for (auto *values : {&m_bareStartMs, &m_appStartMs, &m_bareOpenGlMs, &m_appOpenGlMs, &m_bareCpuMs, &m_appCpuMs,
                             &m_readyMs, &m_stallMs, &m_wireMs, &m_wireInMotionMs, &m_releaseToWireMs, &m_requestBytes, &m_pngBytes,
                             &m_defaultPngBytes, &m_answerToScreenMs, &m_answerToLatexMs, &m_latexToTypesetMs,
                             &m_typesetToScreenMs})
            values->clear();
        m_firstFormula = {};
        m_firstFormulaExtraCa = {};
        m_bareRssKb.clear();
        m_appRssKb.clear();
        m_appPeakKb.clear();
    }

    void report() const
    {
        const double app = median(m_appStartMs);
        const double bare = median(m_bareStartMs);
        figure("startup_ratio_same_renderer", app / bare);
        figure("startup_app_ms", app, 1);
        figure("startup_bare_ms", bare, 1);
        if (!m_appOpenGlMs.empty()) {
            figure("startup_ratio_opengl", median(m_appOpenGlMs) / median(m_bareOpenGlMs));
            figure("startup_app_opengl_ms", median(m_appOpenGlMs), 1);
            figure("startup_bare_opengl_ms", median(m_bareOpenGlMs), 1);
        }
        figure("startup_ui_cpu_ratio", median(m_appCpuMs) / median(m_bareCpuMs));
        figure("startup_ui_cpu_app_ms", median(m_appCpuMs), 1);
        figure("startup_ui_cpu_bare_ms", median(m_bareCpuMs), 1);
        figure("typesetter_ready_ms", median(m_readyMs), 1);
        figure("ui_stall_max_ms", median(m_stallMs), 1);
        figure("ui_stall_worst_ms", *std::max_element(m_stallMs.begin(), m_stallMs.end()), 1);
        const double bareKb = median(std::vector<double>(m_bareRssKb.begin(), m_bareRssKb.end()));
        const double appKb = median(std::vector<double>(m_appRssKb.begin(), m_appRssKb.end()));
        figure("rss_over_bare_same_renderer_mb", (appKb - bareKb) / 1024.0, 1);
        figure("rss_bare_mb", bareKb / 1024.0, 1);
        figure("rss_app_mb", appKb / 1024.0, 1);
        if (!m_wireMs.empty()) {
            figure("rss_app_peak_after_clip_mb", median(std::vector<double>(m_appPeakKb.begin(), m_appPeakKb.end())) / 1024.0, 1);
            figure("clip_to_wire_ms", median(m_wireMs), 1);
            figure("clip_release_to_wire_ms", median(m_releaseToWireMs), 1);
            if (!m_wireInMotionMs.empty())
                figure("clip_to_wire_in_motion_ms", median(m_wireInMotionMs), 1);
            figure("clip_request_bytes", median(m_requestBytes), 0);
            figure("clip_png_bytes", median(m_pngBytes), 0);
            figure("clip_default_png_bytes", median(m_defaultPngBytes), 0);
            figure("clip_request_vs_default_png", median(m_requestBytes) / median(m_defaultPngBytes), 3);
        }
        // Where the time goes: the capture (the screen grabbed, the overlay
        // shown, the probe's drag), the exchange with the service, the
        // formula typeset and drawn. Without a private mount, the figure
        // comes from SSL_CERT_FILE's trust alone (said on stderr at the start).
        const FirstFormula &first = m_firstFormula.totalMs.empty() ? m_firstFormulaExtraCa : m_firstFormula;
        if (!first.totalMs.empty()) {
            figure("first_formula_ms", median(first.totalMs), 1);
            figure("first_formula_frame_to_release_ms", median(first.frameToReleaseMs), 1);
            figure("first_formula_release_to_answer_ms", median(first.releaseToAnswerMs), 1);
            figure("first_formula_answer_to_screen_ms", median(first.answerToScreenMs), 1);
        }
        // For reference: the same with the service's CA named by SSL_CERT_FILE.
        if (!m_firstFormulaExtraCa.totalMs.empty()) {
            figure("first_formula_extra_ca_ms", median(m_firstFormulaExtraCa.totalMs), 1);
            figure("first_formula_extra_ca_release_to_answer_ms", median(m_firstFormulaExtraCa.releaseToAnswerMs), 1);
        }
        if (!m_answerToScreenMs.empty()) {
            std::vector<double> sorted = m_answerToScreenMs;
            std::sort(sorted.begin(), sorted.end());
            figure("formula_on_screen_ms", median(sorted), 1);
            figure("formula_on_screen_p95_ms", sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)], 1);
            figure("formula_on_screen_max_ms", sorted.back(), 1);
            // Where the time goes: the answer decoded and handed to the
            // view, the typesetter's turn, and the picture drawn into a frame.
            if (!m_answerToLatexMs.empty()) {
                figure("formula_answer_to_view_ms", median(m_answerToLatexMs), 1);
                figure("formula_typeset_ms", median(m_latexToTypesetMs), 1);
                figure("formula_typeset_to_frame_ms", median(m_typesetToScreenMs), 1);
            }
        }
        note(QStringLiteral("the application drew with the renderer: ") + m_appRenderer);
        const auto list = [](const std::vector<double> &values) {
            QStringList texts;
            for (double ms : values)
                texts << QString::number(ms, 'f', 0);
            return texts.join(QLatin1Char(' '));
        };
        note(QStringLiteral("first frame, same renderer: application %1 ms; bare window %2 ms")
                 .arg(list(m_appStartMs), list(m_bareStartMs)));
        if (!m_appOpenGlMs.empty())
            note(QStringLiteral("first frame, OpenGL: application %1 ms; bare window %2 ms")
                     .arg(list(m_appOpenGlMs), list(m_bareOpenGlMs)));
    }

private:
    // AtRest: the pointer rests on the far corner before the button comes
    // up, as a person's usually does after aiming. InMotion: it rests short
    // of the corner, and the last move and the release come together.
    enum class Release { AtRest, InMotion };

    bool clipWholeScreen(TestProcess &process, Release how, QString *why)
    {
        const auto window = m_desktop.waitForWindow(AppUnderTest::windowTitlePattern(), 20s, why);
        if (!window)
            return false;
        const auto geometry = m_desktop.windowGeometry(*window, why);
        if (!geometry)
            return false;
        const HomeLayout layout(*geometry);
        const Palette palette = Palette::of(Theme::Light);
        const qsizetype sent = m_service.requests().size();
        if (!m_service.enqueue(jsonResponse(answerBody(formulaLatex)), why))
            return false;

        // The round button, once two screenshots agree on its place.
        std::optional<QPoint> button;
        std::optional<QPoint> previous;
        const QDeadlineTimer deadline(10s);
        while (!deadline.hasExpired() && !(button && button == previous)) {
            previous = button;
            button = findCaptureButton(m_desktop.screenshot(why), layout, palette);
            QTest::qWait(20);
        }
        if (!button || !m_desktop.click(*button, 1, why)
            || !m_desktop.waitForWindow(AppUnderTest::overlayTitlePattern(), 10s, why))
            return false;

        // The whole screen: the pointer's last pixel stands for the far edge.
        const QPoint to(screenSize.width() - 1, screenSize.height() - 1);
        const bool inMotion = how == Release::InMotion;
        if (!m_desktop.pressAndMove(QPoint(0, 0), inMotion ? to - QPoint(48, 48) : to, why))
            return false;
        ButtonRelease button1(m_desktop.environment().value(QStringLiteral("DISPLAY")).toLocal8Bit());
        QTest::qWait(400); // the overlay draws the rectangle
        const std::optional<qint64> releasedAt = inMotion ? button1.release(to) : button1.release();
        if (!releasedAt) {
            *why = QStringLiteral("the X server refused the button's release (XTEST)");
            return false;
        }
        if (!m_service.waitForRequests(sent + 1, 30s, why))
            return false;
        const auto received = receivedAt(sent);
        const auto appReleased = probeLine(process, "release");
        if (!received || !appReleased) {
            *why = QStringLiteral("no arrival time from the service or no release from the probe");
            return false;
        }
        const double wireMs = (*received - *releasedAt) / 1e6;
        note(QStringLiteral("clip: %1 ms from the release %2 to the wire")
                 .arg(wireMs, 0, 'f', 1)
                 .arg(inMotion ? QStringLiteral("in motion") : QStringLiteral("at rest")));
        const QByteArray body = m_service.requests().at(sent).body;
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        const QByteArray png = QByteArray::fromBase64(json.value(QStringLiteral("data")).toString().toLatin1());
        const QImage pixels = QImage::fromData(png, "PNG");
        // The clip holds the application's window too; beside it, it must be
        // the backdrop, pixel for pixel.
        const QRect beside(QPoint(geometry->right() + 1, 0), QPoint(screenSize.width() - 1, screenSize.height() - 1));
        if (pixels.size() != screenSize
            || pixels.convertToFormat(QImage::Format_RGB32).copy(beside) != m_backdrop.pixelsOf(beside)) {
            *why = QStringLiteral("the clip sent is not the screen's pixels (%1×%2)").arg(pixels.width()).arg(pixels.height());
            return false;
        }
        if (inMotion) {
            m_wireInMotionMs.push_back(wireMs);
            return true;
        }
        m_wireMs.push_back(wireMs);
        m_releaseToWireMs.push_back((*received - appReleased->ns) / 1e6);
        m_requestBytes.push_back(body.size());
        m_pngBytes.push_back(png.size());
        m_defaultPngBytes.push_back(defaultPng(pixels).size());

        // Memory is read once the formula is on the screen.
        if (!QTest::qWaitFor([&] { return m_desktop.clipboardText() == formulaLatex; }, 20000)) {
            *why = QStringLiteral("the formula did not reach the clipboard");
            return false;
        }
        QString seen;
        const bool shown = QTest::qWaitFor(
            [&] { return showsOutcome(m_desktop.screenshot(), layout, palette, Outcome::Formula, &seen); }, 20000);
        if (!shown) {
            *why = QStringLiteral("the formula is not shown: ") + seen;
            return false;
        }
        return true;
    }

    // When the service had read the last byte of request number `index`.
    std::optional<qint64> receivedAt(qsizetype index)
    {
        qsizetype seen = 0;
        for (const QString &line : m_service.log().split(QLatin1Char('\n'))) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value(QStringLiteral("event")) != QLatin1String("request"))
                continue;
            if (seen++ == index && event.contains(QStringLiteral("receivedNs")))
                return event.value(QStringLiteral("receivedNs")).toInteger();
        }
        return std::nullopt;
    }

    QTemporaryDir m_work;
    QString m_caFile;
    Backdrop m_backdrop{screenSize};
    VirtualDesktop m_desktop;
    DesktopPortal m_portal;
    RecognitionService m_service;

    std::vector<double> m_bareStartMs, m_appStartMs, m_bareOpenGlMs, m_appOpenGlMs, m_bareCpuMs, m_appCpuMs;
    std::vector<double> m_readyMs, m_stallMs;
    std::vector<long> m_bareRssKb, m_appRssKb, m_appPeakKb;
    QString m_appRenderer;
    QString m_systemStoreFolder;
    FirstFormula m_firstFormula, m_firstFormulaExtraCa;
    std::vector<double> m_answerToScreenMs, m_answerToLatexMs, m_latexToTypesetMs, m_typesetToScreenMs;
    std::vector<double> m_wireMs, m_wireInMotionMs, m_releaseToWireMs, m_requestBytes, m_pngBytes, m_defaultPngBytes;
};

} // namespace

// Starts of each kind per round. The medians of 9 starts moved by up to 0.04
// between runs of the benchmark on a quiet machine, as much as the gap
// between a start-up ratio and its goal; over 27 they hold steadier. Each is
// half a second.
constexpr int startsPerRound = 3;

int main(int argc, char *argv[])
{
    // The launcher draws the backdrop and reads screenshots; it needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds (at least 7)."),
                                          QStringLiteral("n"), QStringLiteral("9"));
    const QCommandLineOption noClipOption(QStringLiteral("no-clip"), QStringLiteral("Start-up only: no clip."));
    parser.addOptions({roundsOption, noClipOption});
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const bool clip = !parser.isSet(noClipOption);

    const QStringList missing = VirtualDesktop::missingTools();
    if (!missing.isEmpty()) {
        note(QStringLiteral("missing: ") + missing.join(QStringLiteral(", ")));
        return 2;
    }
    Bench bench;
    QString why;
    if (!bench.setUp(&why)) {
        note(why);
        return 1;
    }
    // One unmeasured start of each fills the file system's and fontconfig's
    // caches; the application's tells which renderer it picks here.
    if (!bench.runApp(Renderer::Same, &why) || !bench.runBare(Renderer::Same, &why)
        || !bench.runApp(Renderer::OpenGL, &why) || !bench.runBare(Renderer::OpenGL, &why)) {
        note(why);
        return 1;
    }
    bench.forgetFigures();
    for (int round = 1; round <= rounds; ++round) {
        note(QStringLiteral("round %1 of %2").arg(round).arg(rounds));
        for (int start = 0; start < startsPerRound; ++start) {
            if (!bench.runBare(Renderer::Same, &why) || !bench.runApp(Renderer::Same, &why)
                || !bench.runBare(Renderer::OpenGL, &why) || !bench.runApp(Renderer::OpenGL, &why)) {
                note(why);
                return 1;
            }
        }
        if (clip
            && (!bench.runClip(&why) || !bench.runFirstFormula(Bench::Trust::Environment, &why)
                || (bench.canTrustThroughSystemStore() && !bench.runFirstFormula(Bench::Trust::SystemStore, &why)))) {
            note(why);
            return 1;
        }
    }
    if (clip) {
        note(QStringLiteral("the typesetting corpus, formula by formula"));
        const QStringList corpus = corpusFormulas(&why);
        if (corpus.isEmpty() || !bench.runCorpus(corpus, &why)) {
            note(why);
            return 1;
        }
    }
    bench.report();
    return 0;
}
