// The probe: linked into the benchmark's two start-up subjects (the
// application and a bare Qt Quick window) and into nothing that ships. It
// hooks in when the application object is made and reports, on stderr, one
// line per moment, each with the steady clock (CLOCK_MONOTONIC) in
// nanoseconds so the launcher can set it against the moment it started us:
//
//   formulaclip-probe first-frame NS CPU  the first frame of the first Qt Quick window was swapped;
//                                         CPU: milliseconds of processor time the user-interface
//                                         thread had spent by then (robust against a busy machine)
//   formulaclip-probe ready NS STALL_MS   the typesetter can typeset; the longest stall of the
//                                         user-interface thread between the first frame and then
//   formulaclip-probe release NS          the selection overlay received the button's release
//   formulaclip-probe renderer NAME       with the first frame: the scene graph's graphics API
//                                         (software, opengl, ...)
//
// The stall is measured with a short timer on the user-interface thread:
// the longest gap between two of its turns, less its interval.
//
// FORMULACLIP_PROBE_QUIT=first-frame ends the program at its first frame,
// for profiling the start alone.
#include "bench/app/steady_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>

#ifdef FORMULACLIP_PROBE_TYPESETTER
#include "tex/tex_engine.h"
#endif

namespace formulaclip::bench {

namespace {

constexpr int stallTimerMs = 2;

void report(const char *what, qint64 at, double extra = -1)
{
    if (extra >= 0)
        std::fprintf(stderr, "formulaclip-probe %s %lld %.2f\n", what, static_cast<long long>(at), extra);
    else
        std::fprintf(stderr, "formulaclip-probe %s %lld\n", what, static_cast<long long>(at));
    std::fflush(stderr);
}

void reportRenderer(QQuickWindow *window)
{
    const QSGRendererInterface *renderer = window->rendererInterface();
    const auto api = renderer ? renderer->graphicsApi() : QSGRendererInterface::Unknown;
    const char *name = api == QSGRendererInterface::Software ? "software"
        : api == QSGRendererInterface::OpenGL                 ? "opengl"
        : api == QSGRendererInterface::Vulkan                 ? "vulkan"
                                                              : "other";
    std::fprintf(stderr, "formulaclip-probe renderer %s\n", name);
    std::fflush(stderr);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

class Probe : public QObject {
public:
    Probe()
        : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
        m_stallTimer.setTimerType(Qt::PreciseTimer);
        m_stallTimer.setInterval(stallTimerMs);
        QObject::connect(&m_stallTimer, &QTimer::timeout, this, [this] { tick(); });
        m_stallTimer.start();
#ifdef FORMULACLIP_PROBE_TYPESETTER
        TexEngine &engine = TexEngine::instance();
        QObject::connect(&engine, &TexEngine::readyChanged, this, [this, &engine] {
            if (engine.isReady() && !m_readyReported) {
                m_readyReported = true;
                tick();
                report("ready", steadyNanoseconds(), m_longestStallNs / 1e6);
            }
        });
#endif
    }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!m_hooked) {
            if (auto *window = qobject_cast<QQuickWindow *>(receiver)) {
                m_hooked = true;
                QObject::connect(
                    window, &QQuickWindow::frameSwapped, this,
                    [this, window] {
                        if (m_firstFrameNs == 0) {
                            m_firstFrameNs = steadyNanoseconds();
                            m_lastTickNs = m_firstFrameNs;
                            report("first-frame", m_firstFrameNs, threadCpuMs());
                            reportRenderer(window);
                            if (qEnvironmentVariable("FORMULACLIP_PROBE_QUIT") == QLatin1String("first-frame"))
                                QCoreApplication::exit(0);
                        }
                    },
                    Qt::DirectConnection);
            }
        }
        if (event->type() == QEvent::MouseButtonRelease && receiver->isWindowType()
            && receiver->inherits("formulaclip::SelectionOverlay"))
            report("release", steadyNanoseconds());
        return false;
    }

private:
    void tick()
    {
        const qint64 now = steadyNanoseconds();
        if (m_firstFrameNs != 0 && !m_readyReported) {
            const qint64 stall = now - m_lastTickNs - qint64(stallTimerMs) * 1000000;
            m_longestStallNs = std::max(m_longestStallNs, stall);
        }
        m_lastTickNs = now;
    }

    bool m_hooked = false;
    bool m_readyReported = false;
    qint64 m_firstFrameNs = 0;
    qint64 m_lastTickNs = 0;
    qint64 m_longestStallNs = 0;
    QTimer m_stallTimer;
};

} // namespace

} // namespace formulaclip::bench

namespace {
void installProbe()
{
    new formulaclip::bench::Probe;
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
