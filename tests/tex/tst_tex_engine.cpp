// The process-wide engine: answers come back on the user-interface thread
// without blocking it, are cached, and a runaway formula is stopped.
#include "tests/support/run_task.h"
#include "tex/tex_engine.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using formulaclip::TexEngine;
using formulaclip::TexResult;
using formulaclip::test::runTask;

namespace {

// The largest formulas of a session stay well under the engine's time limit;
// this one does not stay under a millisecond.
QString slowFormula()
{
    return QString("\\frac{a_1}{b^2} + ").repeated(400) + "x";
}

} // namespace

class TexEngineTest : public QObject {
    Q_OBJECT

private slots:
    // Runs first, while the bundle is not loaded yet.
    void formulaAskedBeforeLoadingIsAnsweredWhileTheEventLoopTurns()
    {
        TexEngine &engine = TexEngine::instance();
        QVERIFY(!engine.isReady());

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(5);
        QElapsedTimer clock;
        clock.start();
        const TexResult result = runTask(engine.typeset(QStringLiteral("x^2 + y^2 = z^2")));
        const qint64 waited = clock.elapsed();
        ticker.stop();

        QVERIFY2(!result.isFailure(), qPrintable(result.failureText()));
        QVERIFY(result.svg.contains(u"<path"));
        QVERIFY(engine.isReady());
        // Loading takes a few hundred milliseconds; a blocked thread would not tick.
        QVERIFY2(ticks >= waited / 5 / 4, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(waited)));
    }

    void answersAreCachedAndFailuresToo_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("formula") << "\\sum_{k=1}^n k";
        QTest::newRow("parse failure") << "\\frac{";
    }

    void answersAreCachedAndFailuresToo()
    {
        QFETCH(QString, latex);
        TexEngine &engine = TexEngine::instance();
        QVERIFY(!engine.cachedResult(latex));
        const TexResult first = runTask(engine.typeset(latex));
        const auto cached = engine.cachedResult(latex);
        QVERIFY(cached);
        QCOMPARE(cached->svg, first.svg);
        QCOMPARE(cached->failureText(), first.failureText());
    }

    void concurrentRequestsForOneFormulaGetOneAnswer()
    {
        TexEngine &engine = TexEngine::instance();
        const QString latex = QStringLiteral("\\int_a^b f(x)\\,dx");
        auto first = engine.typeset(latex);
        auto second = engine.typeset(latex);
        const TexResult a = runTask(std::move(first));
        const TexResult b = runTask(std::move(second));
        QVERIFY2(!a.isFailure(), qPrintable(a.failureText()));
        QCOMPARE(a.svg, b.svg);
    }

    void emptyLatexNeedsNoEngine()
    {
        const TexResult result = runTask(TexEngine::instance().typeset(QStringLiteral("  ")));
        QVERIFY(!result.isFailure());
        QVERIFY(result.svg.isEmpty());
    }

    void runawayFormulaIsStoppedAndNotCached()
    {
        TexEngine &engine = TexEngine::instance();
        const QString latex = slowFormula();
        engine.setTimeLimit(std::chrono::milliseconds(1));
        const TexResult stopped = runTask(engine.typeset(latex));
        engine.setTimeLimit(std::chrono::seconds(10));
        QCOMPARE(stopped.failureText(), QStringLiteral("Build Exception: Typesetting took too long"));
        QVERIFY(!engine.cachedResult(latex));

        // The engine carries on, and with time enough the same formula makes it.
        const TexResult next = runTask(engine.typeset(latex));
        QVERIFY2(!next.isFailure(), qPrintable(next.failureText()));
    }
};

QTEST_MAIN(TexEngineTest)
#include "tst_tex_engine.moc"
