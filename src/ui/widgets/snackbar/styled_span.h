#pragma once

#include <QString>

#include <optional>
#include <vector>

class QFont;

namespace formulaclip {

/// Text attributes of one span; an attribute left unset is taken from the enclosing span.
struct SpanStyle {
    /// CSS/OpenType weight, 100 (thin) to 900 (black); 700 is bold.
    std::optional<int> fontWeight;

    /// This style laid over `parent`: what this one sets wins, everything else is the parent's.
    [[nodiscard]] SpanStyle mergedOver(const SpanStyle &parent) const;

    friend bool operator==(const SpanStyle &, const SpanStyle &) = default;
};

/// A styled message: a tree of text runs whose styles cascade from parent to child.
struct StyledSpan {
    std::optional<QString> text;
    std::optional<SpanStyle> style;
    std::vector<StyledSpan> children;

    friend bool operator==(const StyledSpan &, const StyledSpan &) = default;

    /// The runs' text in reading order, without styling.
    [[nodiscard]] QString toPlainText() const;

    /// Qt rich text (its HTML subset) that shows every run literally: LaTeX is full of `<`
    /// and `&`, so no run may ever be read as markup. Spaces and line breaks are kept.
    [[nodiscard]] QString toRichText() const;

    /// Like toRichText(), but cut short with an ellipsis so that, laid out in `font` at
    /// `width` pixels, it takes at most `maxLines` lines. Qt's Text cannot elide rich text.
    [[nodiscard]] QString toRichTextFitting(const QFont &font, qreal width, int maxLines) const;
};

} // namespace formulaclip
