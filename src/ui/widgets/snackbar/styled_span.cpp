#include "ui/widgets/snackbar/styled_span.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

using namespace Qt::StringLiterals;

namespace formulaclip {

namespace {

struct Run {
    QString text;
    SpanStyle style;
};

void collectRuns(const StyledSpan &span, const SpanStyle &inherited, std::vector<Run> &runs)
{
    const SpanStyle style = span.style ? span.style->mergedOver(inherited) : inherited;
    if (span.text && !span.text->isEmpty())
        runs.push_back({*span.text, style});
    for (const StyledSpan &child : span.children)
        collectRuns(child, style, runs);
}

std::vector<Run> flatten(const StyledSpan &root)
{
    std::vector<Run> runs;
    collectRuns(root, SpanStyle{}, runs);
    return runs;
}

QString escapedRun(QString text)
{
    // A lone CR would show as a box; treat every line-end convention as one break.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text.toHtmlEscaped();
}

// Each run is wrapped on its own with its fully merged style rather than nesting the tree:
// the merge then happens once, here, and never depends on how Qt's HTML subset cascades.
// pre-wrap keeps LaTeX spacing and line breaks as typed while still wrapping long lines.
QString richTextOf(const std::vector<Run> &runs)
{
    QString html = u"<span style=\"white-space:pre-wrap\">"_s;
    bool afterCr = false;
    for (const Run &run : runs) {
        // A CR LF split between two runs is one break as well, not a blank line.
        const bool crLfSplit = afterCr && run.text.startsWith(u'\n');
        afterCr = run.text.endsWith(u'\r');
        const QString text = escapedRun(crLfSplit ? run.text.sliced(1) : run.text);
        if (run.style.fontWeight)
            html += u"<span style=\"font-weight:%1\">%2</span>"_s.arg(*run.style.fontWeight).arg(text);
        else
            html += text;
    }
    html += u"</span>"_s;
    return html;
}

// The runs cut after `length` characters of their joined text, with an ellipsis that takes
// the style of the run it ends.
std::vector<Run> truncatedRuns(const std::vector<Run> &runs, qsizetype length)
{
    std::vector<Run> kept;
    qsizetype left = length;
    for (const Run &run : runs) {
        if (left <= 0)
            break;
        kept.push_back({run.text.left(left), run.style});
        left -= run.text.size();
    }
    while (!kept.empty()) {
        QString &text = kept.back().text;
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        if (!text.isEmpty())
            break;
        kept.pop_back();
    }
    const SpanStyle ellipsisStyle = kept.empty() ? (runs.empty() ? SpanStyle{} : runs.front().style)
                                                 : kept.back().style;
    kept.push_back({QString(QChar(0x2026)), ellipsisStyle});
    return kept;
}

// Counts lines the way Qt Quick's Text lays out rich text: a QTextDocument without margin,
// in the item's font, wrapping at word boundaries or anywhere (Text.Wrap).
int lineCountOf(const QString &html, const QFont &font, qreal width)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setTextWidth(width);
    document.setHtml(html);
    document.documentLayout()->documentSize(); // forces the layout
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

} // namespace

SpanStyle SpanStyle::mergedOver(const SpanStyle &parent) const
{
    SpanStyle merged = parent;
    if (fontWeight)
        merged.fontWeight = fontWeight;
    return merged;
}

QString StyledSpan::toPlainText() const
{
    QString plain;
    for (const Run &run : flatten(*this))
        plain += run.text;
    return plain;
}

QString StyledSpan::toRichText() const
{
    return richTextOf(flatten(*this));
}

QString StyledSpan::toRichTextFitting(const QFont &font, qreal width, int maxLines) const
{
    const std::vector<Run> runs = flatten(*this);
    const QString full = richTextOf(runs);
    // Before the item has a width there is nothing to fit against yet.
    if (width <= 0 || maxLines <= 0 || lineCountOf(full, font, width) <= maxLines)
        return full;

    // Cut only between graphemes, so an accent or a surrogate pair is never split.
    QString plain;
    for (const Run &run : runs)
        plain += run.text;
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, plain);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < plain.size(); at = finder.toNextBoundary())
        cuts.push_back(at);

    // Longest prefix that still fits; the line count only grows with the prefix.
    std::size_t low = 0;
    std::size_t high = cuts.size();
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        const QString candidate = richTextOf(truncatedRuns(runs, cuts[middle - 1]));
        if (lineCountOf(candidate, font, width) <= maxLines)
            low = middle;
        else
            high = middle - 1;
    }
    return richTextOf(truncatedRuns(runs, low == 0 ? 0 : cuts[low - 1]));
}

} // namespace formulaclip
