// Speed and memory of the typesetter on a corpus of real-world formulas:
//   tex_bench [CORPUS] [ROUNDS] [BUNDLE]
// (BUNDLE: a bundle file to measure instead of the one built into the library)
// Prints the bundle's load time, the warm median and 95th percentile per
// formula in QJSEngine (wall clock, and the thread's CPU time, which other
// processes on a shared machine disturb far less) and in node (same bundle,
// same corpus, its rounds alternating with ours), their ratio,
// the time of a repeated build that hits the caches, and the memory the
// engine adds to a bare Qt Quick window.
#include "tex/formula_renderer.h"
#include "tex/tex_engine.h"
#include "tex/tex_script.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace formulaclip;

namespace {

struct Summary {
    double median = 0;
    double p95 = 0;
};

Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Kilobytes from a line of /proc/self/status.
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString corpusPath = app.arguments().value(1, QStringLiteral(FORMULACLIP_TEX_CORPUS));
    const int rounds = app.arguments().value(2, QStringLiteral("5")).toInt();
    const QString bundlePath = app.arguments().value(3);

    QFile corpusFile(corpusPath);
    if (!corpusFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(corpusPath));
        return 2;
    }
    QStringList corpus;
    for (const QByteArray &line : corpusFile.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            corpus.append(QString::fromUtf8(line));
    }

    // A bare Qt Quick window is the baseline the engine's memory is measured against.
    QQuickWindow window;
    window.resize(400, 300);
    window.show();
    for (int i = 0; i < 20; ++i) {
        app.processEvents();
        QThread::msleep(5);
    }
    const long bareWindowKb = statusKb("VmHWM:");

    TexScript script;
    QElapsedTimer timer;
    timer.start();
    if (!(bundlePath.isEmpty() ? script.load() : script.load(bundlePath))) {
        std::fprintf(stderr, "%s\n", qPrintable(script.loadError()));
        return 1;
    }
    const double loadMs = msSince(timer);
    const long loadedKb = statusKb("VmHWM:");

    int failures = 0;
    timer.restart();
    for (const QString &latex : corpus) {
        const TexResult result = script.typeset(latex);
        if (result.isFailure()) {
            ++failures;
            std::fprintf(stderr, "fails: %s: %s\n", qPrintable(latex), qPrintable(result.failureText()));
        }
    }
    const double firstPassMs = msSince(timer);

    // node, with the same bundle and corpus, answers round for round: its rounds
    // alternate with ours.
    QProcess nodeProcess;
    nodeProcess.start(QStringLiteral(FORMULACLIP_NODE),
                      {QStringLiteral(FORMULACLIP_TEX_NODE_BENCH),
                       bundlePath.isEmpty() ? QStringLiteral(FORMULACLIP_TEX_BUNDLE) : bundlePath, corpusPath});
    const auto nodeLine = [&nodeProcess]() -> QByteArray {
        while (!nodeProcess.canReadLine()) {
            if (!nodeProcess.waitForReadyRead(120000))
                return {};
        }
        return nodeProcess.readLine();
    };
    const QJsonObject nodeStart = QJsonDocument::fromJson(nodeLine()).object();
    const bool nodeRuns = !nodeStart.isEmpty();
    if (!nodeRuns)
        std::fprintf(stderr, "node run failed: %s\n", nodeProcess.readAllStandardError().constData());
    const double nodeLoadMs = nodeStart.value(QStringLiteral("loadMs")).toDouble();

    std::vector<std::vector<double>> perFormula(corpus.size());
    std::vector<std::vector<double>> perFormulaCpu(corpus.size());
    std::vector<std::vector<double>> perFormulaNode(corpus.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < corpus.size(); ++i) {
            const double cpuStart = threadCpuMs();
            timer.restart();
            script.typeset(corpus[i]);
            perFormula[i].push_back(msSince(timer));
            perFormulaCpu[i].push_back(threadCpuMs() - cpuStart);
        }
        if (!nodeRuns)
            continue;
        nodeProcess.write("round\n");
        const QJsonArray times = QJsonDocument::fromJson(nodeLine()).array();
        for (qsizetype i = 0; i < corpus.size() && i < times.size(); ++i)
            perFormulaNode[i].push_back(times.at(i).toDouble());
    }
    nodeProcess.closeWriteChannel();
    nodeProcess.waitForFinished(10000);

    std::vector<double> warm;
    for (const auto &times : perFormula)
        warm.push_back(median(times));
    const Summary qjs = summarize(warm);
    std::vector<double> warmCpu;
    for (const auto &times : perFormulaCpu)
        warmCpu.push_back(median(times));
    const Summary qjsCpu = summarize(warmCpu);
    double totalCpu = 0;
    for (const double ms : warmCpu)
        totalCpu += ms;
    const long typesetKb = statusKb("VmHWM:");
    Summary node;
    if (nodeRuns) {
        std::vector<double> nodeWarm;
        for (const auto &times : perFormulaNode)
            nodeWarm.push_back(median(times));
        node = summarize(nodeWarm);
    }

    // A repeated build of a formula already shown, at the size it was shown:
    // the engine's result cache and the picture cache answer.
    TexEngine &engine = TexEngine::instance();
    const QString repeated = corpus.value(0);
    const TexResult first = QCoro::waitFor(engine.typeset(repeated));
    const QSize pixels(900, 160);
    timer.restart();
    FormulaRenderer::render(first, Qt::black, false, pixels);
    const double firstRenderMs = msSince(timer);
    std::vector<double> cached;
    for (int i = 0; i < 200; ++i) {
        timer.restart();
        const auto hit = engine.cachedResult(repeated);
        const QImage image = FormulaRenderer::render(*hit, Qt::black, false, pixels);
        cached.push_back(msSince(timer));
        if (image.isNull())
            return 1;
    }

    std::printf("corpus                      %lld formulas, %d rounds, %d failing\n",
                static_cast<long long>(corpus.size()), rounds, failures);
    std::printf("bundle load (QJSEngine)     %8.1f ms\n", loadMs);
    std::printf("bundle load (node)          %8.1f ms\n", nodeLoadMs);
    std::printf("first pass over corpus      %8.1f ms (%.2f ms per formula)\n", firstPassMs,
                firstPassMs / corpus.size());
    std::printf("warm per formula, QJSEngine median %6.2f ms   p95 %6.2f ms\n", qjs.median, qjs.p95);
    std::printf("  same, thread CPU time     median %6.2f ms   p95 %6.2f ms   sum %7.1f ms\n",
                qjsCpu.median, qjsCpu.p95, totalCpu);
    std::printf("warm per formula, node      median %6.2f ms   p95 %6.2f ms\n", node.median, node.p95);
    if (node.median > 0)
        std::printf("QJSEngine / node            median %6.2fx   p95 %6.2fx (goal: median <= 2x)\n",
                    qjs.median / node.median, qjs.p95 / node.p95);
    std::printf("first render %dx%d px       %8.2f ms\n", pixels.width(), pixels.height(), firstRenderMs);
    std::printf("cached repeated build       median %6.3f ms (goal <= 1 ms)\n", median(cached));
    std::printf("peak memory, bare window    %8.1f MB\n", bareWindowKb / 1024.0);
    std::printf("peak memory, engine loaded  %8.1f MB (+%.1f MB, goal <= 60 MB)\n", loadedKb / 1024.0,
                (loadedKb - bareWindowKb) / 1024.0);
    std::printf("peak memory, after corpus   %8.1f MB (+%.1f MB)\n", typesetKb / 1024.0,
                (typesetKb - bareWindowKb) / 1024.0);
    return 0;
}
