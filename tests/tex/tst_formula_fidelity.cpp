// Formulas whose characters fall outside MathJax's fonts, or that name their
// own colours, judged by what is drawn: the colours in the SVG and on the
// picture, the height of the picture against the font's extent, one <text>
// per character cluster, and the ink of a <text> character against the same
// character drawn alone by Qt's text engine.
#include "tex/formula_renderer.h"
#include "tex/tex_script.h"
#include "tex/text_measurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QXmlStreamReader>

using formulaclip::FormulaRenderer;
using formulaclip::TexResult;
using formulaclip::TexScript;
using formulaclip::TextMeasurer;

namespace {

// Units of the SVG per em.
constexpr qreal unitsPerEm = 1000;
// MathJax draws characters outside its fonts at 0.884 em, so that their
// x-height matches its own.
constexpr qreal unknownTextScale = 0.884;

struct TextElement {
    QString content;
    QString family;
    qreal fontSize = 0;
    QString stroke;
};

QList<TextElement> textElements(const QString &svg)
{
    QList<TextElement> found;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"text")
            continue;
        TextElement element;
        element.family = xml.attributes().value(QLatin1String("font-family")).toString();
        element.fontSize = xml.attributes().value(QLatin1String("font-size")).toString().remove(QLatin1String("px")).toDouble();
        element.stroke = xml.attributes().value(QLatin1String("stroke")).toString();
        element.content = xml.readElementText();
        found.append(element);
    }
    return found;
}

// Every fill and stroke colour the document names, lower case.
QSet<QString> colours(const QByteArray &svg)
{
    QSet<QString> found;
    static const QRegularExpression paint(QStringLiteral("(?:fill|stroke)=\"([^\"]*)\""));
    for (auto it = paint.globalMatch(QString::fromUtf8(svg)); it.hasNext();) {
        const QString value = it.next().captured(1).toLower();
        if (value != u"none")
            found.insert(value);
    }
    return found;
}

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Summed coverage of a picture drawn in black.
qreal inkOf(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    qreal sum = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            sum += qAlpha(line[x]) / 255.0;
    }
    return sum;
}

// The character drawn alone by Qt's text engine at the size Qt Svg gives it,
// thickened like the outlines when bold.
qreal referenceInk(const TextElement &element, qreal pxPerEm, bool bold)
{
    QFont font;
    font.setFamilies(TextMeasurer::families(element.family));
    font.setPixelSize(qRound(element.fontSize * pxPerEm / unitsPerEm));
    const QFontMetricsF metrics(font);
    QImage image(QSize(int(metrics.horizontalAdvance(element.content) + metrics.height()) + 20,
                       int(metrics.height()) + 20),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addText(QPointF(10, 10 + metrics.ascent()), font, element.content);
    painter.fillPath(path, Qt::black);
    if (bold) {
        QPen pen(Qt::black, FormulaRenderer::boldStroke * pxPerEm / unitsPerEm);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(path, pen);
    }
    painter.end();
    return inkOf(image);
}

} // namespace

class FormulaFidelityTest : public QObject {
    Q_OBJECT

private:
    TexScript m_script;

    TexResult typeset(const QString &latex)
    {
        const TexResult result = m_script.typeset(latex);
        if (result.isFailure())
            qWarning("%s: %s", qPrintable(latex), qPrintable(result.failureText()));
        return result;
    }

private slots:
    void initTestCase() { QVERIFY2(m_script.load(), qPrintable(m_script.loadError())); }

    // A character of another font weighs as much as Qt draws it alone, and
    // the bold-text setting thickens it by the outlines' stroke, no more.
    void textCharacterWeighsAsQtDrawsIt_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<bool>("bold");
        const QStringList formulas{u"\\text{é}"_qs, u"\\text{ö}"_qs, u"\\text{ç}"_qs, u"\\text{µ}"_qs,
                                   u"²"_qs,         u"\\text{Ж}"_qs, u"\\text{€}"_qs};
        for (const QString &latex : formulas) {
            QTest::addRow("%s", qPrintable(latex)) << latex << false;
            QTest::addRow("%s bold", qPrintable(latex)) << latex << true;
        }
        QTest::newRow("coloured") << u"\\color{red}{\\text{é}}"_qs << false;
        QTest::newRow("coloured bold") << u"\\color{red}{\\text{é}}"_qs << true;
    }

    void textCharacterWeighsAsQtDrawsIt()
    {
        QFETCH(QString, latex);
        QFETCH(bool, bold);
        const TexResult result = typeset(latex);
        QVERIFY(!result.isFailure());
        const QList<TextElement> texts = textElements(result.svg);
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.front().stroke, u"none"_qs);

        const qreal pxPerEm = 200;
        const QRectF box = FormulaRenderer::drawnBox(result, bold);
        const QSize pixels(qRound(box.width() * pxPerEm / unitsPerEm), qRound(box.height() * pxPerEm / unitsPerEm));
        // Black on transparent whatever the formula's colour, so that coverage is ink.
        QImage picture = FormulaRenderer::render(result, Qt::black, bold, pixels);
        QVERIFY(!picture.isNull());
        if (latex.contains(u"color")) {
            QPainter painter(&picture);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(picture.rect(), Qt::black);
        }
        const qreal drawn = inkOf(picture);
        const qreal expected = referenceInk(texts.front(), pxPerEm, bold);
        QVERIFY2(expected > 0, "the reference drew nothing");
        const qreal ratio = drawn / expected;
        QVERIFY2(ratio > 0.9 && ratio < 1.1,
                 qPrintable(QStringLiteral("ink %1, Qt alone %2 (ratio %3)").arg(drawn).arg(expected).arg(ratio)));
    }

    // Characters above U+FFFF are one character each: MathJax's own glyph
    // where it has one, otherwise one <text>; clusters (marks, emoji
    // sequences, flags) stay whole.
    void oneTextPerCharacterCluster_data()
    {
        QTest::addColumn<QString>("latex");
        // What the <text> elements hold, one cluster each, in order.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("bold A") << u"𝐀"_qs << QStringList{};
        QTest::newRow("italic a") << u"𝑎"_qs << QStringList{};
        QTest::newRow("fraktur B") << u"𝔅"_qs << QStringList{};
        QTest::newRow("double-struck A") << u"𝔸"_qs << QStringList{};
        QTest::newRow("script A") << u"𝒜"_qs << QStringList{};
        QTest::newRow("in text") << u"\\text{𝐀 and 𝑎}"_qs << QStringList{};
        QTest::newRow("emoji") << u"\\text{😀}"_qs << QStringList{u"😀"_qs};
        QTest::newRow("emoji in math") << u"x = 😀"_qs << QStringList{u"😀"_qs};
        QTest::newRow("skin tone") << u"\\text{👍🏽}"_qs << QStringList{u"👍🏽"_qs};
        QTest::newRow("family") << u"\\text{👨‍👩‍👧}"_qs << QStringList{u"👨‍👩‍👧"_qs};
        QTest::newRow("flag") << u"\\text{🇩🇪🇫🇷}"_qs << QStringList{u"🇩🇪"_qs, u"🇫🇷"_qs};
        QTest::newRow("combining mark on a foreign letter")
            << u"\\text{ж\u0301}"_qs << QStringList{u"ж\u0301"_qs};
        QTest::newRow("accented letters") << u"\\text{café}"_qs << QStringList{u"é"_qs};
        QTest::newRow("CJK") << u"\\text{速度}"_qs << QStringList{u"速"_qs, u"度"_qs};
    }

    void oneTextPerCharacterCluster()
    {
        QFETCH(QString, latex);
        QFETCH(QStringList, expected);
        const TexResult result = typeset(latex);
        QVERIFY(!result.isFailure());
        QStringList contents;
        for (const TextElement &text : textElements(result.svg)) {
            QVERIFY2(graphemeCount(text.content) == 1, qPrintable(text.content));
            contents.append(text.content);
        }
        QCOMPARE(contents, expected);
    }

    // Characters that draw nothing add no height beyond what the font
    // allows: the picture stays within its text's font extent and the
    // picture of the same formula without them.
    void pictureStaysWithinTheFontsExtent_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QString>("without");
        QTest::newRow("verb with a line break") << u"\\verb|a\nb|"_qs << u"\\verb|ab|"_qs;
        QTest::newRow("verb with two line breaks") << u"\\verb|x = 1;\ny = 2;\n|"_qs << u"\\verb|x = 1;y = 2;|"_qs;
        QTest::newRow("verb with a tab") << u"\\verb|a\tb|"_qs << u"\\verb|ab|"_qs;
        QTest::newRow("zero-width space and joiner") << u"\\text{a\u200Bb\u200Dc}"_qs << u"\\text{abc}"_qs;
        QTest::newRow("text with a line break") << u"\\text{é\nü}"_qs << u"\\text{éü}"_qs;
        QTest::newRow("line break between foreign letters") << u"\\text{Ж\nЖ}"_qs << u"\\text{ЖЖ}"_qs;
        QTest::newRow("combining marks") << u"\\text{ж\u0301\u0308}"_qs << u"\\text{ж\u0301\u0308}"_qs;
    }

    void pictureStaysWithinTheFontsExtent()
    {
        QFETCH(QString, latex);
        QFETCH(QString, without);
        const TexResult result = typeset(latex);
        const TexResult reference = typeset(without);
        QVERIFY(!result.isFailure() && !reference.isFailure());
        qreal top = reference.viewBox.top();
        qreal bottom = reference.viewBox.bottom();
        for (const TextElement &text : textElements(result.svg)) {
            QFont font;
            font.setFamilies(TextMeasurer::families(text.family));
            font.setPixelSize(1000);
            const QFontMetricsF metrics(font);
            top = qMin(top, -metrics.ascent() * text.fontSize / 1000);
            bottom = qMax(bottom, metrics.descent() * text.fontSize / 1000);
        }
        QVERIFY2(result.viewBox.top() >= top - 1 && result.viewBox.bottom() <= bottom + 1,
                 qPrintable(QStringLiteral("viewBox from %1 to %2, allowed %3 to %4")
                                .arg(result.viewBox.top())
                                .arg(result.viewBox.bottom())
                                .arg(top)
                                .arg(bottom)));
    }

    void measuringIgnoresWhatDrawsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inked");
        QTest::newRow("line break") << u"\n"_qs << QString();
        QTest::newRow("between letters") << u"a\nb"_qs << u"ab"_qs;
        QTest::newRow("tab and carriage return") << u"a\t\r"_qs << u"a"_qs;
        QTest::newRow("zero-width space, joiner, mark of direction") << u"\u200B\u200D\u200Ex"_qs << u"x"_qs;
        QTest::newRow("spaces") << u"a b\u00A0c"_qs << u"abc"_qs;
        QTest::newRow("combining mark stays") << u"e\u0301"_qs << u"e\u0301"_qs;
        QTest::newRow("above U+FFFF stays") << u"😀"_qs << u"😀"_qs;
    }

    void measuringIgnoresWhatDrawsNothing()
    {
        QFETCH(QString, text);
        QFETCH(QString, inked);
        QCOMPARE(TextMeasurer::inkedCharacters(text), inked);
        const TextMeasurer measurer;
        const QVariantList box = measurer.measureText(text, u"serif"_qs, false, false);
        QFont font;
        font.setFamilies({u"serif"_qs});
        font.setPixelSize(1000);
        const QFontMetricsF metrics(font);
        QVERIFY(box.value(1).toDouble() <= metrics.ascent() / 1000);
        QVERIFY(box.value(2).toDouble() <= metrics.descent() / 1000);
        if (inked.isEmpty()) {
            QCOMPARE(box.value(1).toDouble(), 0.0);
            QCOMPARE(box.value(2).toDouble(), 0.0);
        }
    }

    // The colours a formula names stay in every theme; only what MathJax
    // draws in the current colour takes the theme's.
    void namedColoursStay_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("fcolorbox") << u"\\fcolorbox{blue}{red}{C}"_qs << QStringList{u"blue"_qs, u"red"_qs};
        QTest::newRow("colorbox") << u"\\colorbox{yellow}{x + y}"_qs << QStringList{u"yellow"_qs};
        QTest::newRow("color") << u"\\color{red}{E} = mc^2"_qs << QStringList{u"red"_qs};
        QTest::newRow("textcolor") << u"\\textcolor{blue}{y} + x"_qs << QStringList{u"blue"_qs};
        QTest::newRow("color around text") << u"\\color{green}{\\text{café}}"_qs << QStringList{u"green"_qs};
        QTest::newRow("color inside text") << u"\\text{a $\\color{purple}{b}$ é}"_qs << QStringList{u"purple"_qs};
        QTest::newRow("nested boxes")
            << u"\\fcolorbox{red}{white}{$\\colorbox{yellow}{$\\textcolor{blue}{z}$}$}"_qs
            << QStringList{u"red"_qs, u"white"_qs, u"yellow"_qs, u"blue"_qs};
        // Its border goes through the same CSS splitting as \\fcolorbox's.
        QTest::newRow("bbox with a border")
            << u"\\bbox[yellow,5px,border:2px solid red]{x}"_qs << QStringList{u"yellow"_qs, u"red"_qs};
        QTest::newRow("defined colour") << u"\\definecolor{mine}{RGB}{10,120,30}\\color{mine}{x}"_qs
                                        << QStringList{u"#0a781e"_qs};
        // A rule is drawn in the current colour, as TeX draws it.
        QTest::newRow("rules") << u"x\\rule{1em}{0.4pt}\\Rule{2em}{1em}{0em}y"_qs << QStringList{};
        QTest::newRow("coloured rule") << u"\\color{red}{\\rule{1em}{1em}} x"_qs << QStringList{u"red"_qs};
    }

    void namedColoursStay()
    {
        QFETCH(QString, latex);
        QFETCH(QStringList, named);
        const TexResult result = typeset(latex);
        QVERIFY(!result.isFailure());
        for (const QColor theme : {QColor(Qt::black), QColor(Qt::white)}) {
            for (const bool bold : {false, true}) {
                QSet<QString> expected(named.begin(), named.end());
                expected.insert(theme.name());
                QCOMPARE(colours(FormulaRenderer::styledSvg(result, theme, bold)), expected);
            }
        }
        // <text> and colour backgrounds are never outlined in the glyphs' stroke.
        for (const TextElement &text : textElements(result.svg))
            QCOMPARE(text.stroke, u"none"_qs);
        static const QRegularExpression background(QStringLiteral("<rect fill=\"[^\"]*\"[^>]*>"));
        for (auto it = background.globalMatch(result.svg); it.hasNext();) {
            const QString rect = it.next().captured();
            QVERIFY2(rect.contains(u"stroke=\"none\""), qPrintable(rect));
        }
    }

    // Whatever the image's shape, the formula keeps its proportions and sits
    // in the middle: a square rule one em a side stays square.
    void keepsItsProportionsCentred_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QRect>("square");
        QTest::newRow("its own shape") << QSize(100, 100) << QRect(0, 0, 100, 100);
        QTest::newRow("wider") << QSize(240, 100) << QRect(70, 0, 100, 100);
        QTest::newRow("taller") << QSize(100, 160) << QRect(0, 30, 100, 100);
        QTest::newRow("a pixel off") << QSize(101, 100) << QRect(0, 0, 100, 100);
    }

    void keepsItsProportionsCentred()
    {
        QFETCH(QSize, pixels);
        QFETCH(QRect, square);
        const TexResult result = typeset(u"\\rule{1em}{1em}"_qs);
        QVERIFY(!result.isFailure());
        const QImage picture = FormulaRenderer::render(result, Qt::black, false, pixels).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(picture.size(), pixels);
        // The pixels at least half covered.
        QRect inked;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qAlpha(picture.pixel(x, y)) >= 128)
                    inked |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY2(qAbs(inked.left() - square.left()) <= 1 && qAbs(inked.top() - square.top()) <= 1
                     && qAbs(inked.width() - square.width()) <= 1 && qAbs(inked.height() - square.height()) <= 1,
                 qPrintable(QStringLiteral("inked %1,%2 %3x%4").arg(inked.x()).arg(inked.y()).arg(inked.width()).arg(inked.height())));
    }

    // The frame of \fcolorbox is drawn blue on the light and the dark theme.
    void colourBoxFrameIsDrawnInItsColour_data()
    {
        QTest::addColumn<QColor>("theme");
        QTest::addColumn<bool>("bold");
        QTest::newRow("light") << QColor(Qt::black) << false;
        QTest::newRow("dark") << QColor(Qt::white) << false;
        QTest::newRow("dark bold") << QColor(Qt::white) << true;
    }

    void colourBoxFrameIsDrawnInItsColour()
    {
        QFETCH(QColor, theme);
        QFETCH(bool, bold);
        const TexResult result = typeset(u"\\fcolorbox{blue}{red}{C}"_qs);
        QVERIFY(!result.isFailure());
        const QRectF box = FormulaRenderer::drawnBox(result, bold);
        const QSize pixels(qRound(box.width() / 10), qRound(box.height() / 10));
        const QImage picture = FormulaRenderer::render(result, theme, bold, pixels).convertToFormat(QImage::Format_ARGB32);
        // Across the left edge: the frame, then the red background; nowhere
        // the grey of black or white.
        const int y = picture.height() / 2;
        int frame = 0;
        for (int x = 0; x < picture.width() / 4; ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int spread = qMax(pixel.red(), qMax(pixel.green(), pixel.blue()))
                - qMin(pixel.red(), qMin(pixel.green(), pixel.blue()));
            QVERIFY2(pixel.alpha() < 128 || spread > 120,
                     qPrintable(QStringLiteral("x %1: %2").arg(x).arg(pixel.name(QColor::HexArgb))));
            if (pixel.alpha() > 200 && pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60)
                ++frame;
        }
        QVERIFY2(frame >= 1, "no blue frame at the left edge");
    }
};

QTEST_MAIN(FormulaFidelityTest)
#include "tst_formula_fidelity.moc"
