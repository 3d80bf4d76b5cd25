#pragma once
// TestProcess: a program the end-to-end suite starts and owns. It is stopped
// by its own process id when the object goes, so a failed check (which
// returns early from the test function) never leaves it running.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace formulaclip::e2e {

class TestProcess {
public:
    explicit TestProcess(QString name);
    ~TestProcess();
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;

    // Starts the program; false with the reason in *why.
    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, QString *why);
    // SIGTERM to our child, then SIGKILL if it has not gone within `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    bool isRunning() const;
    qint64 pid() const;
    const QString &name() const { return m_name; }
    QProcess &process() { return m_process; }

    // Everything it wrote to stderr so far, for failure reports.
    QByteArray standardError();

private:
    QString m_name;
    QProcess m_process;
    QByteArray m_stderr;
};

// The result of a short-lived tool (xdotool, xclip, import, ...).
struct ToolRun {
    bool finished = false; // false: it did not start, or ran past its bound and was killed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
    // "xdotool search ... exited 1: <stderr>", for failure messages.
    QString describe(const QString &program, const QStringList &arguments) const;
};

// Runs a tool to its end, bounded: past `bound` it is killed (by its own id).
ToolRun runTool(const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment,
                std::chrono::milliseconds bound = std::chrono::seconds(10));

} // namespace formulaclip::e2e
