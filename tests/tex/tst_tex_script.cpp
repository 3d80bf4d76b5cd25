// The MathJax bundle as the worker thread uses it: what it accepts, what it
// refuses and with which words, and the shape of the SVG it hands to Qt Svg.
#include "tex/tex_script.h"

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

using formulaclip::TexResult;
using formulaclip::TexScript;

namespace {

// True when svg is one well-formed document with no <svg> inside it, which Qt
// Svg 6.4 cannot draw, and no percentage length, which it cannot place.
bool isFlatSvg(const QString &svg, QString *why)
{
    QXmlStreamReader xml(svg);
    int svgElements = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"svg")
            ++svgElements;
        for (const QXmlStreamAttribute &attribute : xml.attributes()) {
            if (attribute.value().contains(u'%')) {
                *why = QStringLiteral("%1 has %2=\"%3\"")
                           .arg(xml.name(), attribute.name(), attribute.value());
                return false;
            }
        }
    }
    if (xml.hasError()) {
        *why = xml.errorString();
        return false;
    }
    if (svgElements != 1) {
        *why = QStringLiteral("%1 <svg> elements").arg(svgElements);
        return false;
    }
    return true;
}

} // namespace

class TexScriptTest : public QObject {
    Q_OBJECT

private:
    TexScript m_script;

    TexResult typeset(const QString &latex) { return m_script.typeset(latex); }

private slots:
    void initTestCase() { QVERIFY2(m_script.load(), qPrintable(m_script.loadError())); }

    void typesetsIntoFlatSvg_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("fraction") << "x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}";
        QTest::newRow("tall parentheses")
            << "\\left(\\begin{matrix} a \\\\ b \\\\ c \\\\ d \\end{matrix}\\right)";
        QTest::newRow("bmatrix") << "\\begin{bmatrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\end{bmatrix}";
        QTest::newRow("cases") << "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & x \\le 0 \\end{cases}";
        QTest::newRow("aligned") << "\\begin{aligned} a &= b + c \\\\ d &= e \\end{aligned}";
        QTest::newRow("long arrow") << "A \\xrightarrow{\\text{a long label}} B \\longrightarrow C";
        QTest::newRow("braces") << "\\underbrace{a + b + c}_{3} \\overbrace{x y z}^{n}";
        QTest::newRow("nested radicals") << "\\sqrt{\\frac{\\frac{a}{b}}{\\sqrt[3]{\\frac{c}{d}}}}";
        QTest::newRow("tag") << "E = mc^2 \\tag{1}";
        QTest::newRow("align with tags") << "\\begin{align} a &= b \\tag{2} \\\\ c &= d \\end{align}";
        QTest::newRow("multline") << "\\begin{multline} a + b \\\\ + c \\end{multline}";
        QTest::newRow("array rules") << "\\begin{array}{c|c} a & b \\\\ \\hline c & d \\end{array}";
        QTest::newRow("colour") << "\\color{red}{x} + \\textcolor{blue}{y}";
        QTest::newRow("non-ASCII text") << "\\text{café} = 3\\,\\text{€}";
        // The attribute holds '<' and '&'; unescaped they end the document.
        QTest::newRow("markup in an attribute") << "\\mmlToken{mi}[href=\"a<b&c\"]{x}";
    }

    void typesetsIntoFlatSvg()
    {
        QFETCH(QString, latex);
        const TexResult result = typeset(latex);
        QVERIFY2(!result.isFailure(), qPrintable(result.failureText()));
        QString why;
        QVERIFY2(isFlatSvg(result.svg, &why), qPrintable(why));
        QVERIFY(result.viewBox.width() > 0);
        QVERIFY(result.viewBox.height() > 0);
    }

    // The very first formula of a freshly loaded script runs the parser's
    // first-time paths (environments set up on stack items); the bundle must
    // stay non-strict for Qt 6.4's cached property writes to get through them.
    void firstFormulaOfAFreshScriptTypesets_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("fraction") << "\\frac{a}{b}";
        QTest::newRow("environment") << "\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}";
    }

    void firstFormulaOfAFreshScriptTypesets()
    {
        QFETCH(QString, latex);
        TexScript fresh;
        QVERIFY2(fresh.load(), qPrintable(fresh.loadError()));
        const TexResult result = fresh.typeset(latex);
        QVERIFY2(!result.isFailure(), qPrintable(result.failureText()));
        QVERIFY(result.viewBox.width() > 0);
    }

    void refusedInputShowsItsText_data()
    {
        QTest::addColumn<QString>("latex");
        // A regular expression for the whole text, as the user sees it.
        QTest::addColumn<QString>("expected");
        const auto exactly = [](const QString &text) { return QRegularExpression::escape(text); };
        const QString limit = exactly(
            "Parser Error: Too many expansions: infinite loop or need to increase maxExpand setting");
        QTest::newRow("missing close brace") << "\\frac{a" << exactly("Parser Error: Missing close brace");
        QTest::newRow("extra close brace")
            << "a}" << exactly("Parser Error: Extra close brace or missing open brace");
        QTest::newRow("undefined command") << "\\foo" << exactly("Parser Error: Undefined control sequence \\foo");
        QTest::newRow("missing argument") << "\\frac{a}" << exactly("Parser Error: Missing argument for \\frac");
        QTest::newRow("unknown environment")
            << "\\begin{foo}x\\end{foo}" << exactly("Parser Error: Unknown environment 'foo'");
        QTest::newRow("misplaced ampersand") << "a & b" << exactly("Parser Error: Misplaced &");
        QTest::newRow("double exponent")
            << "x^2^3" << exactly("Parser Error: Double exponent: use braces to clarify");
        QTest::newRow("recursive macro") << "\\def\\a{\\a}\\a" << limit;
        QTest::newRow("doubling macro") << "\\def\\a{\\a\\a}\\a" << limit;
        QTest::newRow("recursive environment")
            << "\\newenvironment{e}{\\begin{e}}{}\\begin{e}\\end{e}" << limit;
        QTest::newRow("settings are not the formula's")
            << "\\mathtoolsset{centercolon=true}" << exactly("Parser Error: \\mathtoolsset is disabled");
        QTest::newRow("nesting deeper than the parser's stack")
            << QString("\\sqrt{").repeated(3000) + "x" + QString("}").repeated(3000)
            << "Parser Error: Unsanitized parse exception detected: RangeError: .+"
               + exactly(".Please report this error with correponding input.");
        QTest::newRow("rule of infinite width")
            << "\\rule{" + QString("9").repeated(400) + "em}{1em}"
            << exactly("Build Exception: The formula has no finite size (0 -1000 Infinity 1000)");
        QTest::newRow("variant the fonts do not have")
            << "\\mmlToken{mi}[mathvariant=nonsense]{x}"
            << "Build Exception: Unsanitized build exception detected: TypeError: .+"
               + exactly(".Please report this error with correponding input.");
    }

    void refusedInputShowsItsText()
    {
        QFETCH(QString, latex);
        QFETCH(QString, expected);
        const TexResult result = typeset(latex);
        QVERIFY(result.isFailure());
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected),
                                         QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(result.failureText()).hasMatch(), qPrintable(result.failureText()));
    }

    void macroExpansionsStopAtOneThousand_data()
    {
        QTest::addColumn<int>("expansions");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1000") << 1000 << true;
        QTest::newRow("1001") << 1001 << false;
    }

    void macroExpansionsStopAtOneThousand()
    {
        QFETCH(int, expansions);
        QFETCH(bool, accepted);
        const TexResult result = typeset("\\def\\x{y}" + QString("\\x").repeated(expansions));
        QCOMPARE(!result.isFailure(), accepted);
        if (!accepted) {
            QCOMPARE(result.failureText(), "Parser Error: Too many expansions: infinite loop or need to "
                                           "increase maxExpand setting");
        }
    }

    void definitionsDoNotLeakIntoTheNextFormula_data()
    {
        QTest::addColumn<QString>("definer");
        QTest::addColumn<QString>("later");
        QTest::newRow("def") << "\\def\\foo{x}\\foo" << "\\foo";
        QTest::newRow("newcommand") << "\\newcommand{\\foo}[1]{#1^2}\\foo{a}" << "\\foo{a}";
        QTest::newRow("renewcommand of a standard command") << "\\renewcommand{\\alpha}{X}\\alpha" << "\\alpha";
        QTest::newRow("let") << "\\let\\foo=\\alpha\\foo" << "\\foo";
        QTest::newRow("let to a delimiter") << "\\let\\foo=\\langle\\left\\foo x \\right." << "\\left\\foo x \\right.";
        QTest::newRow("let over a standard delimiter") << "\\let\\langle=(\\left\\langle x \\right." << "\\left\\langle x \\right.";
        QTest::newRow("newenvironment")
            << "\\newenvironment{foo}{[}{]}\\begin{foo}x\\end{foo}" << "\\begin{foo}x\\end{foo}";
        QTest::newRow("DeclareMathOperator") << "\\DeclareMathOperator{\\foo}{foo}\\foo x" << "\\foo x";
        QTest::newRow("DeclarePairedDelimiter")
            << "\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}\\abs{x}" << "\\abs{x}";
        QTest::newRow("definecolor") << "\\definecolor{mine}{RGB}{1,2,3}\\color{mine}{x}" << "\\color{mine}{x}";
        QTest::newRow("label") << "x \\label{eq}" << "y \\label{eq}";
        QTest::newRow("tag form")
            << "\\newtagform{brackets}{[}{]}\\usetagform{brackets} x \\tag{1}" << "x \\tag{1}";
    }

    void definitionsDoNotLeakIntoTheNextFormula()
    {
        QFETCH(QString, definer);
        QFETCH(QString, later);
        const TexResult before = typeset(later);
        const TexResult defining = typeset(definer);
        QVERIFY2(!defining.isFailure(), qPrintable(defining.failureText()));
        const TexResult after = typeset(later);
        QCOMPARE(after.failureText(), before.failureText());
        QCOMPARE(after.svg, before.svg);
    }

    // However many distinct symbols a session has met, a formula reads the
    // same as it did at the start.
    void aFloodOfDistinctSymbolsChangesNoLaterFormula()
    {
        const QString formula = QStringLiteral("\\left\\langle \\alpha + \\mathbb{R} \\right\\rangle x_1");
        const TexResult before = typeset(formula);
        QVERIFY2(!before.isFailure(), qPrintable(before.failureText()));
        QString flood;
        for (char16_t c = 0x4E00; c < 0x4E00 + 6000; ++c)
            flood += QChar(c);
        const TexResult flooded = typeset(flood);
        QVERIFY2(!flooded.isFailure(), qPrintable(flooded.failureText()));
        QCOMPARE(typeset(formula).svg, before.svg);
        QCOMPARE(typeset("\\foo").failureText(), u"Parser Error: Undefined control sequence \\foo");
    }

    // The bundle compiled to bytecode at build time runs in place of its
    // source, and the two draw the same pictures and fail with the same texts.
    void precompiledBundleAgreesWithItsSource()
    {
        if (TexScript::precompiledUnit().isEmpty())
            QSKIP("built without Qt's private headers: there is no precompiled bundle");
        QVERIFY(m_script.ranPrecompiled());
        TexScript fromSource;
        QVERIFY2(fromSource.load(TexScript::defaultBundlePath()), qPrintable(fromSource.loadError()));
        QVERIFY(!fromSource.ranPrecompiled());
        const QStringList formulas{
            QStringLiteral("x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}"),
            QStringLiteral("\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix} \\tag{1}"),
            QStringLiteral("\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}"),
            QStringLiteral("\\ce{2H2 + O2 -> 2H2O}"),
            QStringLiteral("\\text{café} \\in \\mathbb{R}"),
            QStringLiteral("\\def\\a{\\a}\\a"),
            QStringLiteral("\\frac{a"),
            QStringLiteral("\\foo"),
        };
        for (const QString &latex : formulas) {
            const TexResult expected = fromSource.typeset(latex);
            const TexResult actual = typeset(latex);
            QCOMPARE(actual.failureText(), expected.failureText());
            QCOMPARE(actual.svg, expected.svg);
        }
    }

    void emptyLatexIsAnEmptyPicture_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("nothing") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("empty group") << "{}";
    }

    void emptyLatexIsAnEmptyPicture()
    {
        QFETCH(QString, latex);
        const TexResult result = typeset(latex);
        QVERIFY(!result.isFailure());
        QVERIFY2(!result.svg.contains(u"<path"), qPrintable(result.svg));
    }

    // Characters missing from MathJax's fonts take the width Qt gives them in
    // the font Qt Svg will draw them with, not MathJax's guess of 0.6 em.
    void foreignCharactersTakeTheirFontsWidth()
    {
        const QString euros = QString(u'€').repeated(10);
        const TexResult result = typeset("\\text{" + euros + "}");
        QVERIFY2(!result.isFailure(), qPrintable(result.failureText()));
        QVERIFY(result.svg.contains(u"<text"));

        QFont serif;
        serif.setFamilies({QStringLiteral("serif")});
        serif.setPixelSize(1000);
        // MathJax draws unknown text at 0.884 em so that its x-height matches.
        const qreal expected = QFontMetricsF(serif).horizontalAdvance(euros) * 0.884;
        QVERIFY2(qAbs(result.viewBox.width() - expected) < expected * 0.02,
                 qPrintable(QStringLiteral("width %1, font says %2").arg(result.viewBox.width()).arg(expected)));
    }
};

QTEST_MAIN(TexScriptTest)
#include "tst_tex_script.moc"
