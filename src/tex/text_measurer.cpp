#include "tex/text_measurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringView>

namespace formulaclip {

namespace {

// Large enough that hinting does not round the advances.
constexpr int referenceSize = 1000;

bool drawsNothing(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList TextMeasurer::families(const QString &cssList)
{
    QStringList names;
    for (QString name : cssList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        name = name.trimmed();
        if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'\''))
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString TextMeasurer::inkedCharacters(const QString &text)
{
    QString inked;
    inked.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (!drawsNothing(c))
            inked.append(QStringView(QChar::fromUcs4(c)));
    }
    return inked;
}

QVariantList TextMeasurer::measureText(const QString &text, const QString &family, bool italic, bool bold) const
{
    QFont font;
    font.setFamilies(families(family));
    font.setPixelSize(referenceSize);
    font.setItalic(italic);
    font.setBold(bold);
    const QFontMetricsF metrics(font);
    // Qt 6.4's tight box of a string that draws nothing is not empty: that of
    // "\n" has its top and bottom at 100 times the font size, which read as a
    // descent of a hundred ems made a \verb with a line break 90 ems tall.
    const QString inked = inkedCharacters(text);
    qreal ascent = 0;
    qreal descent = 0;
    if (!inked.isEmpty()) {
        const QRectF ink = metrics.tightBoundingRect(inked);
        ascent = qBound(0.0, -ink.top(), metrics.ascent());
        descent = qBound(0.0, ink.bottom(), metrics.descent());
    }
    return {metrics.horizontalAdvance(text) / referenceSize, ascent / referenceSize, descent / referenceSize};
}

} // namespace formulaclip
