// What a styled message turns into on screen. QTextDocument is the oracle: Qt Quick's Text
// lays out rich text with it, so what it reads back is what the bar shows.

#include "tests/support/rich_text_layout.h"
#include "ui/widgets/snackbar/styled_span.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace formulaclip::test;
using formulaclip::SpanStyle;
using formulaclip::StyledSpan;

namespace {

// A single UTF-16 unit, which is why chopped(1) further down removes exactly the mark.
constexpr QChar ellipsis(0x2026);

StyledSpan run(const QString &text, std::optional<int> weight = std::nullopt)
{
    // Without a weight the style stays nullopt, so the span takes its weight from its parent.
    StyledSpan span{.text = text, .style = std::nullopt, .children = {}};
    if (weight)
        span.style = SpanStyle{.fontWeight = weight};
    return span;
}

// The message the recognition workflow posts.
StyledSpan copiedMessage(const QString &latex)
{
    // The root carries neither text nor style. Label and LaTeX are siblings, so the label's 700
    // does not pass to the LaTeX, which shows at the normal 400.
    return StyledSpan{.text = std::nullopt, .style = std::nullopt,
                      .children = {run(u"Copied to clipboard: "_s, 700), run(latex)}};
}

// The displayed text as (text, weight) runs, neighbours of equal weight joined.
using WeightedRuns = QList<std::pair<QString, int>>;

WeightedRuns weightedRuns(const QTextDocument &document)
{
    WeightedRuns runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int weight = fragment.charFormat().fontWeight();
            // The document may split equally formatted text into several fragments, so they are
            // joined to keep the result independent of that. Joining also crosses blocks, and the
            // break between two blocks is not part of the text.
            if (!runs.isEmpty() && runs.last().second == weight)
                runs.last().first += fragment.text();
            else
                runs.append({fragment.text(), weight});
        }
    }
    return runs;
}

} // namespace

Q_DECLARE_METATYPE(StyledSpan)

class StyledSpanTest : public QObject {
    Q_OBJECT

private slots:
    void everyRunIsShownLiterally_data();
    void everyRunIsShownLiterally();
    void lineEndSplitBetweenRunsIsOneBreak();
    void weightsCascadeFromParentToChild_data();
    void weightsCascadeFromParentToChild();
    void fittingLeavesContentThatFitsAlone();
    void fittingCutsLongContentAtTheEnd_data();
    void fittingCutsLongContentAtTheEnd();
    void fittingKeepsTheLabelBold();
    void fittingNeverSplitsACharacter();
};

void StyledSpanTest::everyRunIsShownLiterally_data()
{
    // The two columns differ only in the CR LF row, where two typed characters show as one break.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("comparison and ampersand") << u"a<b & c>d"_s << u"a<b & c>d"_s;
    QTest::newRow("image tag") << u"<img src=x>"_s << u"<img src=x>"_s;
    QTest::newRow("bold tag") << u"<b>x</b>"_s << u"<b>x</b>"_s;
    // The ampersand itself must be escaped, or the reader would see < instead of the four
    // characters typed.
    QTest::newRow("entity stays as typed") << u"&lt; &amp; &#65;"_s << u"&lt; &amp; &#65;"_s;
    QTest::newRow("quotes and backslashes") << uR"(\text{"a"} \frac{'b'}{c})"_s
                                            << uR"(\text{"a"} \frac{'b'}{c})"_s;
    // HTML collapses repeated spaces, so they need protection, the trailing one included.
    QTest::newRow("runs of spaces kept") << u"x  =   y "_s << u"x  =   y "_s;
    QTest::newRow("line feed breaks the line") << u"a\nb"_s << u"a\nb"_s;
    QTest::newRow("CR LF is one break") << u"a\r\nb"_s << u"a\nb"_s;
    QTest::newRow("outside the BMP") << u"\U0001D465\u00B2"_s << u"\U0001D465\u00B2"_s;
}

void StyledSpanTest::everyRunIsShownLiterally()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    const StyledSpan message = copiedMessage(typed);
    const auto document = documentOf(message.toRichText());

    // toPlainText() gives line and paragraph separators as \n and no-break spaces as ordinary
    // spaces, so the comparison does not depend on which form the rich text uses.
    QCOMPARE(document->toPlainText(), u"Copied to clipboard: "_s + shown);
    // Markup in the LaTeX must never become formatting: only the label may be bold.
    const WeightedRuns runs = weightedRuns(*document);
    QCOMPARE(runs.first(), std::pair(u"Copied to clipboard: "_s, 700));
    for (qsizetype i = 1; i < runs.size(); ++i)
        QCOMPARE(runs[i].second, 400);
}

void StyledSpanTest::lineEndSplitBetweenRunsIsOneBreak()
{
    // Found by fuzzing: each run's CR LF became one break, but a CR ending one run and
    // the LF starting the next showed as two.
    StyledSpan message = run(u"a\r"_s, 700);
    // The break now straddles a parent's text and its child's, so line ends cannot be converted
    // for each run in isolation.
    message.children = {run(u"\nb"_s, 400)};

    QCOMPARE(documentOf(message.toRichText())->toPlainText(), u"a\nb"_s);
}

void StyledSpanTest::weightsCascadeFromParentToChild_data()
{
    QTest::addColumn<StyledSpan>("message");
    QTest::addColumn<WeightedRuns>("expected");

    QTest::newRow("bold label then plain text")
        << copiedMessage(u"x^2"_s) << WeightedRuns{{u"Copied to clipboard: "_s, 700}, {u"x^2"_s, 400}};

    StyledSpan boldRoot = run(u"a"_s, 700);
    boldRoot.children = {run(u"b"_s)};
    QTest::newRow("child inherits its parent's weight") << boldRoot << WeightedRuns{{u"ab"_s, 700}};

    StyledSpan overridden = run(u"a"_s, 700);
    overridden.children = {run(u"b"_s, 400)};
    QTest::newRow("child's own weight wins")
        << overridden << WeightedRuns{{u"a"_s, 700}, {u"b"_s, 400}};

    StyledSpan deep{.text = std::nullopt, .style = SpanStyle{.fontWeight = 700}, .children = {}};
    // The middle span has a style object but sets no weight in it. That must count as no choice,
    // letting 700 through from the root.
    deep.children = {StyledSpan{.text = std::nullopt, .style = SpanStyle{}, .children = {run(u"g"_s)}}};
    QTest::newRow("grandchild inherits through an unstyled child") << deep << WeightedRuns{{u"g"_s, 700}};

    StyledSpan ordered = run(u"1"_s);
    // The last run shows at 400: a weight passes down to children, not across to the next sibling.
    ordered.children = {run(u"2"_s, 700), run(u"3"_s)};
    QTest::newRow("own text comes before the children")
        << ordered << WeightedRuns{{u"1"_s, 400}, {u"2"_s, 700}, {u"3"_s, 400}};
}

void StyledSpanTest::weightsCascadeFromParentToChild()
{
    QFETCH(StyledSpan, message);
    QFETCH(WeightedRuns, expected);

    QCOMPARE(weightedRuns(*documentOf(message.toRichText())), expected);
}

void StyledSpanTest::fittingLeavesContentThatFitsAlone()
{
    const StyledSpan message = copiedMessage(u"E = mc^2"_s);

    // Compares the markup itself, so content that fits must come back unchanged, without an
    // ellipsis.
    QCOMPARE(message.toRichTextFitting(barFont(), 400, 1), message.toRichText());
}

void StyledSpanTest::fittingCutsLongContentAtTheEnd_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("maxLines");

    // 25 characters repeated 20 times, 500 in all, far more than the widths below can hold.
    const QString sum = u"\\sum_{k=0}^{n} a_k x^k + "_s.repeated(20);
    // The qreal() casts matter: Qt Test requires the type of each value to match its column
    // exactly, and an int would not.
    QTest::newRow("three lines of a long sum") << sum << qreal(300) << 3;
    QTest::newRow("one line") << sum << qreal(200) << 1;
    // There is no space to break at, so the fitting has to allow for breaks inside the word.
    QTest::newRow("one long word wraps anywhere") << u"x"_s.repeated(400) << qreal(250) << 2;
    // Five short lines, the first shared with the label. The limit of 3 is reached by line breaks,
    // not by width.
    QTest::newRow("line breaks count as lines") << u"a\nb\nc\nd\ne"_s << qreal(400) << 3;
}

void StyledSpanTest::fittingCutsLongContentAtTheEnd()
{
    QFETCH(QString, latex);
    QFETCH(qreal, width);
    QFETCH(int, maxLines);

    const StyledSpan message = copiedMessage(latex);
    // The same width goes to the fitting and to the layout that checks it; with two different
    // widths the line counts would not be comparable.
    const auto document = documentOf(message.toRichTextFitting(barFont(), width, maxLines), width);
    const QString shown = document->toPlainText();

    // Fills the lines it may use, no more, and says that something is missing.
    QCOMPARE(lineCount(*document), maxLines);
    QVERIFY2(shown.endsWith(ellipsis), qPrintable(shown));
    // What remains without the ellipsis must be a prefix of the full text, so nothing is dropped
    // or altered before the cut.
    const QString kept = shown.chopped(1);
    QVERIFY2(message.toPlainText().startsWith(kept), qPrintable(kept));
    QVERIFY2(kept.startsWith(u"Copied to clipboard:"_s), qPrintable(kept));
}

void StyledSpanTest::fittingKeepsTheLabelBold()
{
    const StyledSpan message = copiedMessage(u"\\alpha + "_s.repeated(50));

    const auto document = documentOf(message.toRichTextFitting(barFont(), 250, 2), 250);

    const WeightedRuns runs = weightedRuns(*document);
    // Exactly two runs means that the ellipsis has the weight of the LaTeX it follows; in any
    // other weight it would form a third.
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.first(), std::pair(u"Copied to clipboard: "_s, 700));
    QCOMPARE(runs.last().second, 400);
}

void StyledSpanTest::fittingNeverSplitsACharacter()
{
    // Mathematical italic x lies outside the BMP: two UTF-16 units that must stay together.
    const StyledSpan message = copiedMessage(u"\U0001D465"_s.repeated(300));

    const QString shown = documentOf(message.toRichTextFitting(barFont(), 200, 2), 200)->toPlainText();

    QVERIFY(shown.endsWith(ellipsis));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // The ++i inside the check steps over the low half, so the loop continues at the next
        // character. A cut through a pair would leave a high half followed by the ellipsis, which
        // fails here.
        if (shown[i].isHighSurrogate())
            QVERIFY2(i + 1 < shown.size() && shown[++i].isLowSurrogate(), "surrogate pair split");
        else
            QVERIFY2(!shown[i].isLowSurrogate(), "surrogate pair split");
    }
}

// Fonts and text layout need the GUI application that this macro sets up.
QTEST_MAIN(StyledSpanTest)
#include "tst_styled_span.moc"
