#pragma once
// Rich text laid out the way the message bar's Qt Quick Text lays it out, for
// the tests and the fuzz target that read the bar's markup back.
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <memory>

namespace formulaclip::test {

// The bar's font: Material's body text.
inline QFont barFont()
{
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(14);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.25);
    return font;
}

// No margin, wrapping anywhere, `width` wide (-1: no limit).
inline std::unique_ptr<QTextDocument> documentOf(const QString &html, qreal width = -1)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(barFont());
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    document->setTextWidth(width);
    document->setHtml(html);
    return document;
}

inline int lineCount(QTextDocument &document)
{
    document.documentLayout()->documentSize();
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

} // namespace formulaclip::test
