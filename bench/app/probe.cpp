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
//   formulaclip-probe answer NS           the last byte of an answer from the network arrived
//   formulaclip-probe formula-latex NS    the formula's picture was given new LaTeX
//   formulaclip-probe formula-typeset NS  ... and the typesetter's result for it
//   formulaclip-probe formula NS          a frame showing a newly typeset formula was swapped
//   formulaclip-probe formula-failed NS   a formula could not be typeset (its message is shown)
//
// The stall is measured with a short timer on the user-interface thread:
// the longest gap between two of its turns, less its interval.
//
// FORMULACLIP_PROBE_QUIT=first-frame ends the program at its first frame, at
// once, for profiling the start alone.
//
// FORMULACLIP_PROBE_CLIPS=N makes the probe clip N times by itself, as fast
// as a user could not: it presses the round button, drags a rectangle on the
// selection overlay with synthetic mouse events, and presses again once the
// formula is on the screen, so that what is timed is the application alone.
// With FORMULACLIP_PROBE_PRESS=first-frame the first press comes with the
// first frame, without the pause between clips (the typesetter still cold);
// otherwise a moment after it is ready.
#include "bench/app/steady_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef FORMULACLIP_PROBE_TYPESETTER
#include "tex/tex_engine.h"
#include "ui/widgets/formula/formula_picture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <private/qmetaobject_p.h>
#include <private/qobject_p.h>
#endif

namespace formulaclip::bench {

namespace {

constexpr int stallTimerMs = 2;
constexpr int pressPauseMs = 200;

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

// A left-button event at pos on window, as the window system would deliver it.
void sendMouse(QWindow *window, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, window->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

#ifdef FORMULACLIP_PROBE_TYPESETTER
// The recognition's reply lives on a thread of its own, out of reach of the
// application's event filter: Qt's hook for signal spies sees its signals
// wherever they are emitted. The answer's bytes come with readyRead; the
// reply is let go from inside finished(), so the report goes with
// readChannelFinished, which Qt emits just before.
thread_local qint64 t_lastBytesNs = 0;

void onSignal(QObject *caller, int signalIndex, void **)
{
    const auto *reply = qobject_cast<QNetworkReply *>(caller);
    if (!reply || reply->operation() != QNetworkAccessManager::PostOperation)
        return;
    static const QMetaMethod readyRead = QMetaMethod::fromSignal(&QIODevice::readyRead);
    static const QMetaMethod readChannelFinished = QMetaMethod::fromSignal(&QIODevice::readChannelFinished);
    const QMetaMethod signal = QMetaObjectPrivate::signal(caller->metaObject(), signalIndex);
    if (signal == readyRead) {
        t_lastBytesNs = steadyNanoseconds();
    } else if (signal == readChannelFinished) {
        report("answer", t_lastBytesNs != 0 ? t_lastBytesNs : steadyNanoseconds());
        t_lastBytesNs = 0;
    }
}

void watchAnswers()
{
    static QSignalSpyCallbackSet callbacks{onSignal, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
}
#endif

class Probe : public QObject {
public:
    Probe()
        : QObject(QCoreApplication::instance())
        , m_clipsLeft(qEnvironmentVariableIntValue("FORMULACLIP_PROBE_CLIPS"))
        , m_pressAtFirstFrame(qEnvironmentVariable("FORMULACLIP_PROBE_PRESS") == QLatin1String("first-frame"))
    {
        QCoreApplication::instance()->installEventFilter(this);
        m_stallTimer.setTimerType(Qt::PreciseTimer);
        m_stallTimer.setInterval(stallTimerMs);
        QObject::connect(&m_stallTimer, &QTimer::timeout, this, [this] { tick(); });
        m_stallTimer.start();
#ifdef FORMULACLIP_PROBE_TYPESETTER
        if (m_clipsLeft > 0)
            watchAnswers();
        TexEngine &engine = TexEngine::instance();
        QObject::connect(&engine, &TexEngine::readyChanged, this, [this, &engine] {
            if (engine.isReady() && !m_readyReported) {
                m_readyReported = true;
                tick();
                report("ready", steadyNanoseconds(), m_longestStallNs / 1e6);
                if (!m_pressAtFirstFrame)
                    pressSoon();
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
                m_window = window;
                QObject::connect(window, &QQuickWindow::frameSwapped, this, [this] { frameSwapped(); },
                                 Qt::DirectConnection);
            }
        }
        if (event->type() == QEvent::MouseButtonRelease && receiver->isWindowType()
            && receiver->inherits("formulaclip::SelectionOverlay"))
            report("release", steadyNanoseconds());
        if (event->type() == QEvent::Expose && m_pressed && receiver->isWindowType()
            && receiver->inherits("formulaclip::SelectionOverlay")
            && static_cast<QWindow *>(receiver)->isExposed()) {
            m_pressed = false;
            drag(static_cast<QWindow *>(receiver));
        }
        return false;
    }

private:
    void frameSwapped()
    {
        if (m_firstFrameNs == 0) {
            m_firstFrameNs = steadyNanoseconds();
            m_lastTickNs = m_firstFrameNs;
            report("first-frame", m_firstFrameNs, threadCpuMs());
            reportRenderer(m_window);
            // At once: work that starts after the first frame (the
            // typesetter's load) stays out of a profile of the start.
            if (qEnvironmentVariable("FORMULACLIP_PROBE_QUIT") == QLatin1String("first-frame"))
                std::_Exit(0);
            if (m_pressAtFirstFrame)
                press(0);
        }
#ifdef FORMULACLIP_PROBE_TYPESETTER
        watchFormula();
#endif
    }

#ifdef FORMULACLIP_PROBE_TYPESETTER
    // A frame shows a new formula once its picture has been drawn for the
    // LaTeX it now holds (the picture is drawn while the frame is prepared).
    // On the way: the picture is given the LaTeX, and its typeset result.
    void watchFormula()
    {
        if (!m_picture && m_window) {
            m_picture = m_window->findChild<FormulaPicture *>(QStringLiteral("formulaPicture"));
            if (m_picture) {
                QObject::connect(m_picture, &FormulaPicture::latexChanged, this, [this] {
                    if (!m_picture->latex().isEmpty())
                        report("formula-latex", steadyNanoseconds());
                });
                QObject::connect(m_picture, &FormulaPicture::statusChanged, this, [this] {
                    if (m_picture->status() == FormulaPicture::Status::Ready && !m_picture->latex().isEmpty())
                        report("formula-typeset", steadyNanoseconds());
                });
            }
        }
        if (!m_picture || !m_picture->isVisible())
            return;
        const QString latex = m_picture->latex();
        if (latex.isEmpty() || latex == m_shownLatex)
            return;
        const FormulaPicture::Status status = m_picture->status();
        const bool drawn = status == FormulaPicture::Status::Ready && !m_picture->paintedRect().isEmpty();
        if (!drawn && status != FormulaPicture::Status::Failed)
            return;
        m_shownLatex = latex;
        report(drawn ? "formula" : "formula-failed", steadyNanoseconds());
        pressSoon();
    }
#endif

    // The next clip, if one is left, a moment later: no hand clips again
    // within a fifth of a second, and the last one's exchange is still
    // winding down.
    void pressSoon() { press(pressPauseMs); }

    void press(int pauseMs)
    {
        if (m_clipsLeft <= 0 || m_pressed)
            return;
        --m_clipsLeft;
        m_pressed = true;
        QTimer::singleShot(pauseMs, this, [this] {
            QObject *button = m_window ? m_window->findChild<QObject *>(QStringLiteral("captureButton")) : nullptr;
            if (!button || !QMetaObject::invokeMethod(button, "clicked")) {
                std::fprintf(stderr, "formulaclip-probe: no capture button to press\n");
                QCoreApplication::exit(3);
            }
        });
    }

    // A rectangle of some 400 by 200 pixels near the top left corner, a
    // pixel wider each time: the application skips a clip equal to the one
    // it shows.
    void drag(QWindow *overlay)
    {
        QPointer<QWindow> target(overlay);
        const int wider = ++m_drags;
        QTimer::singleShot(0, this, [target, wider] {
            if (!target)
                return;
            const QPointF from(8, 8), to(408 + wider, 208);
            sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
            sendMouse(target, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
            sendMouse(target, QEvent::MouseMove, to, Qt::LeftButton);
            sendMouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
        });
    }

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
    QPointer<QQuickWindow> m_window;
#ifdef FORMULACLIP_PROBE_TYPESETTER
    QPointer<FormulaPicture> m_picture;
#endif
    QString m_shownLatex;
    int m_clipsLeft = 0;
    bool m_pressAtFirstFrame = false;
    bool m_pressed = false;
    int m_drags = 0;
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
