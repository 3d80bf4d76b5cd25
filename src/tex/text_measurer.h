#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace formulaclip {

// The metrics of the fonts Qt Svg draws <text> with, for the characters that
// MathJax's own fonts lack (é, €, CJK): the bundle asks through
// formulaClipHost.measureText, and tools that run the bundle elsewhere ask
// the same questions here.
class TextMeasurer : public QObject {
    Q_OBJECT
public:
    // [advance, ascent, descent] of text in ems of the font that the CSS
    // family list names. The ink box counts only characters that draw
    // something, and stays within the font's ascent and descent.
    Q_INVOKABLE QVariantList measureText(const QString &text, const QString &family, bool italic,
                                         bool bold) const;

    // The families of a CSS font-family list, unquoted.
    static QStringList families(const QString &cssList);
    // The characters of text that leave ink: no line breaks, other controls,
    // format characters (zero-width joiners, marks of direction) or spaces.
    static QString inkedCharacters(const QString &text);
};

} // namespace formulaclip
