#include "tex/tex_engine.h"

#include "tex/tex_script.h"

#include <QCoreApplication>
#include <QCoroSignal>

namespace formulaclip {

// One outstanding request per distinct LaTeX; every coroutine that asked for
// it waits for its done().
class PendingTypeset : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void done(const formulaclip::TexResult &result);
};

namespace {

// Enough for every formula of a session; a result is a few kilobytes of SVG.
constexpr qsizetype cacheEntries = 64;
constexpr std::chrono::milliseconds watchdogInterval{25};

TexEngine *s_instance = nullptr;

} // namespace

TexEngine &TexEngine::instance()
{
    if (!s_instance) {
        Q_ASSERT_X(QCoreApplication::instance(), "TexEngine::instance",
                   "create the application object first");
        s_instance = new TexEngine(QCoreApplication::instance());
    }
    return *s_instance;
}

TexEngine::TexEngine(QObject *parent) : QObject(parent), m_cache(cacheEntries)
{
    m_clock.start();
    m_thread.setObjectName(QStringLiteral("TexEngine"));
    m_workerContext = new QObject;
    m_workerContext->moveToThread(&m_thread);
    // The script's engine must die on the thread that made it. finished() is
    // emitted on that thread; posting work to it instead is not reliable while
    // the application object is being destroyed.
    connect(&m_thread, &QThread::finished, this, [this] { m_script.reset(); }, Qt::DirectConnection);
    m_watchdog.setInterval(watchdogInterval);
    connect(&m_watchdog, &QTimer::timeout, this, &TexEngine::checkTimeLimit);
}

TexEngine::~TexEngine()
{
    m_watchdog.stop();
    if (m_thread.isRunning()) {
        m_stopping = true;
        if (m_runningJob.load() != 0)
            m_script->interrupt();
        m_thread.quit();
        m_thread.wait();
    }
    delete m_workerContext;
    s_instance = nullptr;
}

void TexEngine::preload()
{
    if (m_started)
        return;
    m_started = true;
    m_thread.start();
    QMetaObject::invokeMethod(m_workerContext, [this] {
        QElapsedTimer timer;
        timer.start();
        auto script = std::make_unique<TexScript>();
        const bool loaded = script->load();
        const auto duration = std::chrono::milliseconds(timer.elapsed());
        m_script = std::move(script);
        QMetaObject::invokeMethod(this, [this, loaded, duration] {
            m_ready = loaded;
            m_loadFailed = !loaded;
            m_loadDuration = duration;
            emit readyChanged();
        });
        // The load's garbage goes after the formulas asked for while it ran:
        // a first formula does not wait for it.
        QMetaObject::invokeMethod(m_workerContext, [this] {
            if (!m_stopping)
                m_script->collectGarbage();
        });
    });
}

bool TexEngine::isReady() const
{
    return m_ready;
}

bool TexEngine::hasFailedToLoad() const
{
    return m_loadFailed;
}

std::chrono::milliseconds TexEngine::loadDuration() const
{
    return m_loadDuration;
}

void TexEngine::setTimeLimit(std::chrono::milliseconds limit)
{
    m_timeLimitMs = limit.count();
}

std::optional<TexResult> TexEngine::cachedResult(const QString &latex) const
{
    if (const TexResult *hit = m_cache.object(latex))
        return *hit;
    return std::nullopt;
}

QCoro::Task<TexResult> TexEngine::typeset(QString latex)
{
    // Nothing to draw, and not worth waiting for the engine to load.
    if (latex.trimmed().isEmpty())
        co_return TexResult::picture({}, {});
    if (auto hit = cachedResult(latex))
        co_return *hit;

    preload();
    std::shared_ptr<PendingTypeset> pending = m_pending.value(latex);
    if (!pending) {
        // QCoro resumes the waiters through queued calls to this object, so it
        // must outlive them all: each waiter holds it, the last one lets go
        // through deleteLater, after its own call has been delivered.
        pending.reset(new PendingTypeset, [](PendingTypeset *done) { done->deleteLater(); });
        m_pending.insert(latex, pending);
        const quint64 job = m_nextJob++;
        QMetaObject::invokeMethod(m_workerContext, [this, job, latex] { run(job, latex); });
        if (!m_watchdog.isActive())
            m_watchdog.start();
    }
    co_return co_await qCoro(pending.get(), &PendingTypeset::done);
}

void TexEngine::run(quint64 job, const QString &latex)
{
    if (m_stopping)
        return;
    TexResult result;
    bool timedOut = false;
    if (!m_script->isLoaded()) {
        result = TexResult::failure(TexResult::Outcome::ParseFailed, m_script->loadError());
    } else {
        // The watchdog reads the job number and the clock separately, so now and
        // then it stops the job after the one it meant: run that one again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const qint64 start = m_clock.elapsed();
            m_runningSinceMs = start;
            m_runningJob = job;
            // Stopping is set before the destructor looks at the running job:
            // whichever side comes second sees the other, so a job is either
            // never started or interrupted.
            if (m_stopping) {
                m_runningJob = 0;
                return;
            }
            result = m_script->typeset(latex);
            m_runningJob = 0;
            timedOut = m_script->wasInterrupted();
            if (!timedOut || m_clock.elapsed() - start >= m_timeLimitMs)
                break;
        }
    }
    QMetaObject::invokeMethod(this, [this, latex, result, timedOut] {
        // A formula that ran out of time might make it on a quieter machine.
        if (!timedOut)
            m_cache.insert(latex, new TexResult(result));
        finish(latex, result);
    });
}

void TexEngine::finish(const QString &latex, const TexResult &result)
{
    if (const std::shared_ptr<PendingTypeset> pending = m_pending.take(latex))
        emit pending->done(result);
    if (m_pending.isEmpty())
        m_watchdog.stop();
}

void TexEngine::checkTimeLimit()
{
    const quint64 job = m_runningJob.load();
    if (job != 0 && m_clock.elapsed() - m_runningSinceMs.load() > m_timeLimitMs.load())
        m_script->interrupt();
}

} // namespace formulaclip

#include "tex_engine.moc"
