// libFuzzer target for the snackbar's styled messages: StyledSpan::toRichText and
// toRichTextFitting, with QTextDocument (what Qt Quick's Text lays rich text out with)
// reading the result back.
//
// Input: byte 0 picks the fitting test: width {1, 40, 120, 300, 700}[b % 5] pixels,
// (b / 5) % 3 + 1 lines. The rest is a tree of spans in preorder, one span per piece
// between 0x1F bytes (0x1F 0x1F is a literal 0x1F in a text). A piece's first byte is
// its shape, the other bytes its text as UTF-8:
//   bits 0-1  number of children (0-3), taken from the pieces that follow
//   bit 2     the span has a text
//   bits 3-5  style: 0, 6, 7 none; 1 a style without weight; 2, 3, 4, 5 weight
//             100, 400, 700, 900
// So 'D' is a plain text, 'd' a bold one, 'E'/'F'/'G' a text with 1/2/3 children,
// 'B' a parent of 2 without a text. Depth and span count are bounded.
//
// Findings: a crash or sanitizer report; a document whose text is not the runs' text
// (after the line-end handling the code promises and QTextDocument's own plain-text
// mapping); a character whose weight is not its run's; an image or a link in the
// document; and a fitted text that is not the whole message, or a prefix of it followed
// by an ellipsis, within the lines allowed.

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QGuiApplication>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/rich_text_layout.h"
#include "ui/widgets/snackbar/styled_span.h"

using formulaclip::SpanStyle;
using formulaclip::StyledSpan;
using formulaclip::fuzz::finding;

using namespace formulaclip::test;

namespace {

constexpr char separator = 0x1f;
constexpr int maxDepth = 4;
constexpr int maxSpans = 32;
constexpr int defaultWeight = 400; // QTextCharFormat's weight when none is set
constexpr QChar ellipsis(0x2026);

class PieceReader {
public:
    explicit PieceReader(std::string_view input) : m_input(input) {}

    std::optional<std::string> next()
    {
        if (m_at > m_input.size())
            return std::nullopt;
        std::string piece;
        while (m_at < m_input.size()) {
            const char c = m_input[m_at++];
            if (c != separator) {
                piece += c;
            } else if (m_at < m_input.size() && m_input[m_at] == separator) {
                piece += separator;
                ++m_at;
            } else {
                return piece;
            }
        }
        ++m_at; // past the end: the last piece has been read
        return piece;
    }

private:
    std::string_view m_input;
    std::size_t m_at = 0;
};

std::optional<SpanStyle> styleOf(unsigned char shape)
{
    switch ((shape >> 3) & 7) {
    case 1: return SpanStyle{};
    case 2: return SpanStyle{.fontWeight = 100};
    case 3: return SpanStyle{.fontWeight = 400};
    case 4: return SpanStyle{.fontWeight = 700};
    case 5: return SpanStyle{.fontWeight = 900};
    default: return std::nullopt;
    }
}

StyledSpan readSpan(PieceReader &reader, const std::string &piece, int depth, int &spans)
{
    StyledSpan span;
    const auto shape = piece.empty() ? 0 : static_cast<unsigned char>(piece.front());
    if (shape & 4)
        span.text = QString::fromUtf8(piece.data() + 1, qsizetype(piece.size()) - 1);
    span.style = styleOf(shape);
    for (int i = 0; i < (shape & 3) && depth < maxDepth && spans < maxSpans; ++i) {
        const std::optional<std::string> childPiece = reader.next();
        if (!childPiece)
            break;
        ++spans;
        span.children.push_back(readSpan(reader, *childPiece, depth + 1, spans));
    }
    return span;
}

// One character of the message as it should show: the character and its run's weight.
using Shown = std::vector<std::pair<QChar, int>>;

// The runs in reading order, each character with the weight it cascades to. Written
// here a second time, by recursion over the tree, rather than taken from the code.
void collect(const StyledSpan &span, int weight, Shown &shown)
{
    if (span.style && span.style->fontWeight)
        weight = *span.style->fontWeight;
    if (span.text) {
        for (const QChar c : *span.text)
            shown.emplace_back(c, weight);
    }
    for (const StyledSpan &child : span.children)
        collect(child, weight, shown);
}

// What the message promises (CR LF and a lone CR are one line break, like LF; all
// else literal), then what QTextDocument::toPlainText does to any document: paragraph
// and line separators and its frame markers U+FDD0/U+FDD1 become '\n', NBSP a space.
Shown displayed(const Shown &typed)
{
    Shown shown;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        auto [c, weight] = typed[i];
        switch (c.unicode()) {
        case u'\r':
            if (i + 1 < typed.size() && typed[i + 1].first == u'\n')
                continue;
            c = u'\n';
            break;
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0:
        case 0xfdd1:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
        shown.emplace_back(c, weight);
    }
    return shown;
}

QString textOf(const Shown &shown)
{
    QString text;
    text.reserve(qsizetype(shown.size()));
    for (const auto &[c, weight] : shown)
        text += c;
    return text;
}

std::string quoted(const QString &text)
{
    return '"' + text.toStdString() + '"';
}

void checkRichText(const StyledSpan &message, const Shown &expected)
{
    const QString html = message.toRichText();
    const auto document = documentOf(html);
    const QString shown = document->toPlainText();
    if (shown != textOf(expected))
        finding("rich text does not show the runs literally",
                quoted(textOf(expected)) + " shown as " + quoted(shown) + " from " + quoted(html));

    // Same length, so the document's characters line up with the expected ones; the
    // block separators toPlainText turned into '\n' take no weight.
    qsizetype at = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block != document->begin())
            ++at; // the separator before this block
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.isAnchor())
                finding("markup in a run became an image or a link", quoted(html));
            for (qsizetype i = 0; i < fragment.length(); ++i, ++at) {
                if (std::size_t(at) >= expected.size())
                    finding("document longer than its plain text", quoted(html));
                const auto &[c, weight] = expected[std::size_t(at)];
                if (c != u'\n' && format.fontWeight() != weight)
                    finding("a character shows in the wrong weight",
                            quoted(shown) + " at " + std::to_string(at) + ": "
                                + std::to_string(format.fontWeight()) + " instead of "
                                + std::to_string(weight) + " from " + quoted(html));
            }
        }
    }
}

void checkFitting(const StyledSpan &message, const QString &whole, unsigned char selector)
{
    static constexpr std::array<qreal, 5> widths{1, 40, 120, 300, 700};
    const qreal width = widths[selector % widths.size()];
    const int maxLines = (selector / 5) % 3 + 1;

    const QString html = message.toRichTextFitting(barFont(), width, maxLines);
    const auto document = documentOf(html, width);
    const QString shown = document->toPlainText();
    const std::string context = " (width " + std::to_string(int(width)) + ", "
                                + std::to_string(maxLines) + " lines): " + quoted(shown);
    if (shown != whole) {
        if (!shown.endsWith(ellipsis))
            finding("cut text without an ellipsis", context);
        const QString kept = shown.chopped(1);
        if (!whole.startsWith(kept))
            finding("cut text is not a prefix of the message", context);
    }
    const int lines = lineCount(*document);
    if (lines > maxLines)
        finding("fitted text takes more lines than allowed",
                std::to_string(lines) + " lines" + context);
}

} // namespace

// Fontconfig, loaded by Qt's font database, keeps patterns that LeakSanitizer cannot
// trace back to a live pointer and reports them when the process ends. Ours to find
// are leaks in the code under test, which never calls fontconfig.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // QTextDocument and QFont need a QGuiApplication; the offscreen platform needs no
    // display. Its own arguments only: libFuzzer's flags are no business of Qt's.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "styled_span_fuzzer";
    static char *argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other exit-time destructors gains nothing.
    static const auto *application = new QGuiApplication(argc, argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto selector = static_cast<unsigned char>(data[0]);
    PieceReader reader(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
    const std::optional<std::string> rootPiece = reader.next();
    if (!rootPiece)
        return 0;
    int spans = 1;
    const StyledSpan message = readSpan(reader, *rootPiece, 0, spans);

    Shown typed;
    collect(message, defaultWeight, typed);
    if (message.toPlainText() != textOf(typed))
        finding("toPlainText is not the runs' text in reading order", quoted(message.toPlainText()));

    const Shown expected = displayed(typed);
    checkRichText(message, expected);
    checkFitting(message, textOf(expected), selector);
    return 0;
}
