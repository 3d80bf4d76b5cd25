#pragma once

#include <QRectF>
#include <QString>

namespace formulaclip {

// What the typesetter made of one LaTeX text: an SVG picture or a failure.
struct TexResult {
    enum class Outcome {
        Picture,        // svg and viewBox are set
        ParseRejected,  // the parser refused the LaTeX; message is its own
        ParseFailed,    // the parser broke in some other way
        LayoutRejected, // the typesetter refused to lay the formula out
        LayoutFailed,   // laying out broke in some other way
    };

    Outcome outcome = Outcome::Picture;
    // A standalone SVG document with currentColor for the text colour.
    QString svg;
    // Its viewBox, in thousandths of an em; the baseline is at y = 0.
    QRectF viewBox;
    QString message;

    static TexResult picture(QString svg, QRectF viewBox);
    static TexResult failure(Outcome outcome, QString message);

    bool isFailure() const { return outcome != Outcome::Picture; }
    // The text the user sees in place of the formula.
    QString failureText() const;
};

} // namespace formulaclip
