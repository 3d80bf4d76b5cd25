#pragma once

#include "tex/tex_result.h"

#include <QCache>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace formulaclip {

class PendingTypeset;
class TexScript;

// The process-wide typesetter. MathJax runs on a worker thread of its own, so
// the user-interface thread never waits for it; results come back as tasks and
// are kept in a small cache keyed by the LaTeX (the SVG does not depend on
// size, colour or weight, which are applied when it is drawn).
class TexEngine : public QObject {
    Q_OBJECT
public:
    // Created on first use, on the user-interface thread, and owned by the
    // application object.
    static TexEngine &instance();

    // Starts evaluating the bundle on the worker thread. Call it early at start;
    // typeset() does it too, and requests made meanwhile are answered after.
    void preload();
    bool isReady() const;
    bool hasFailedToLoad() const;
    // Wall time the worker spent evaluating the bundle.
    std::chrono::milliseconds loadDuration() const;

    // A result already known for latex, without a trip to the worker.
    std::optional<TexResult> cachedResult(const QString &latex) const;
    QCoro::Task<TexResult> typeset(QString latex);

    // Bound on one formula's time in the script; a formula that takes longer
    // is stopped and fails.
    void setTimeLimit(std::chrono::milliseconds limit);

signals:
    void readyChanged();

private:
    explicit TexEngine(QObject *parent);
    ~TexEngine() override;

    void run(quint64 job, const QString &latex);
    void finish(const QString &latex, const TexResult &result);
    void checkTimeLimit();

    QThread m_thread;
    // Lives on the worker thread; everything the worker does is queued to it.
    QObject *m_workerContext = nullptr;
    // Created, used and destroyed on the worker thread, but interrupt().
    std::unique_ptr<TexScript> m_script;

    bool m_started = false;
    bool m_ready = false;
    bool m_loadFailed = false;
    std::chrono::milliseconds m_loadDuration{0};

    QCache<QString, TexResult> m_cache;
    QHash<QString, std::shared_ptr<PendingTypeset>> m_pending;
    quint64 m_nextJob = 1;

    // The job the worker runs now (0 when idle) and when it started, for the
    // watchdog on the user-interface thread.
    std::atomic<quint64> m_runningJob{0};
    std::atomic<qint64> m_runningSinceMs{0};
    QElapsedTimer m_clock;
    QTimer m_watchdog;
    std::atomic<qint64> m_timeLimitMs{10000};
    std::atomic<bool> m_stopping{false};
};

} // namespace formulaclip
