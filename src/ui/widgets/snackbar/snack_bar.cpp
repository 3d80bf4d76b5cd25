/*
 * Holds styled text with its display time, and leaves the fitting of lines to that text when
 * asked.
 */
#include "ui/widgets/snackbar/snack_bar.h"

#include <QFont>

#include <utility>

namespace formulaclip {

SnackBar::SnackBar(StyledSpan content, int duration)
    : m_content(std::move(content))
    , m_duration(duration)
{
}

QString SnackBar::richTextFitting(const QFont &font, qreal width, int maxLines) const
{
    return m_content.toRichTextFitting(font, width, maxLines);
}

} // namespace formulaclip
