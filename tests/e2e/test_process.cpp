#include "tests/e2e/test_process.h"

#include <utility>

#include <csignal>
#include <sys/prctl.h>

namespace formulaclip::e2e {

namespace {
// ctest ends a test that overruns its time with SIGKILL, which runs no
// destructor: the kernel then stops our children for us.
void dieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
} // namespace

TestProcess::TestProcess(QString name)
    : m_name(std::move(name))
{
}

TestProcess::~TestProcess()
{
    stop();
}

bool TestProcess::start(const QString &program, const QStringList &arguments,
                        const QProcessEnvironment &environment, QString *why)
{
    m_stderr.clear();
    dieWithParent(m_process);
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *why = QStringLiteral("%1 (%2) did not start: %3")
                   .arg(m_name, program, m_process.errorString());
        return false;
    }
    return true;
}

void TestProcess::stop(std::chrono::milliseconds grace)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // QProcess signals its own child only: never a name-wide kill.
    m_process.terminate();
    if (!m_process.waitForFinished(int(grace.count()))) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TestProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 TestProcess::pid() const
{
    return m_process.processId();
}

QByteArray TestProcess::standardError()
{
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

QString ToolRun::describe(const QString &program, const QStringList &arguments) const
{
    const QString command = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (!finished)
        return command + QStringLiteral(" did not finish in time (or did not start)");
    return QStringLiteral("%1 exited %2: %3")
        .arg(command)
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(err.trimmed()));
}

ToolRun runTool(const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment, std::chrono::milliseconds bound)
{
    ToolRun run;
    QProcess process;
    dieWithParent(process);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return run;
    process.closeWriteChannel();
    if (!process.waitForFinished(int(bound.count()))) {
        process.kill();
        process.waitForFinished(5000);
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace formulaclip::e2e
