// Drawing typeset formulas into the picture the window shows: every formula
// of the typesetting corpus, typeset once beforehand, drawn as large as the
// default window's formula area (736 x 252 px) holds it, black and bold as
// the two settings the window draws with. The time is the user-interface
// thread's, between the typesetter's answer and the frame that shows it.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include "tex/formula_renderer.h"
#include "tex/tex_script.h"

#include <algorithm>
#include <vector>

namespace {

using formulaclip::FormulaRenderer;
using formulaclip::TexResult;

const std::vector<TexResult> &corpus()
{
    static const std::vector<TexResult> results = [] {
        std::vector<TexResult> typeset;
        formulaclip::TexScript script;
        QFile file(QStringLiteral(FORMULACLIP_TEX_CORPUS));
        if (!script.load() || !file.open(QIODevice::ReadOnly))
            return typeset;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const TexResult result = script.typeset(QString::fromUtf8(line));
            if (!result.isFailure())
                typeset.push_back(result);
        }
        return typeset;
    }();
    return results;
}

// The picture's size as FormulaPicture chooses it: fitted, whole pixels.
QSize fittedPixels(const QRectF &box)
{
    const QSizeF area(736, 252);
    const qreal fit = std::min(area.width() / box.width(), area.height() / box.height());
    return QSize(qMax(1, qRound(box.width() * fit)), qMax(1, qRound(box.height() * fit)));
}

void renderCorpus(benchmark::State &state)
{
    const bool bold = state.range(0) != 0;
    const std::vector<TexResult> &formulas = corpus();
    if (formulas.empty()) {
        state.SkipWithError("the typesetter or its corpus did not load");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // A colour of its own each round, so that no picture comes from the
        // renderer's cache of recent pictures.
        const QColor colour(0, 0, round++ % 256);
        for (const TexResult &result : formulas) {
            const QImage image =
                FormulaRenderer::render(result, colour, bold, fittedPixels(FormulaRenderer::drawnBox(result, bold)));
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.counters["formulas"] = double(formulas.size());
}

} // namespace

BENCHMARK(renderCorpus)->ArgName("bold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Qt Svg draws text with the application's fonts.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
