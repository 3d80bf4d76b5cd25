#pragma once

#include "ui/widgets/snackbar/styled_span.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

/// One transient message bar as a host queues it: its content and how long it stays.
///
/// Our bars have no action button and no close icon and are dismissed by dragging them
/// downward; those are the host's only behaviour, so they are not settings here.
class SnackBar {
    Q_GADGET
    QML_VALUE_TYPE(snackBar)
    Q_PROPERTY(QString richText READ richText CONSTANT FINAL)
    Q_PROPERTY(QString plainText READ plainText CONSTANT FINAL)
    Q_PROPERTY(int duration READ duration CONSTANT FINAL)

public:
    /// Material's standard display time for a bar without an action.
    static constexpr int standardDuration = 4000;

    SnackBar() = default;
    explicit SnackBar(StyledSpan content, int duration = standardDuration);

    [[nodiscard]] const StyledSpan &content() const { return m_content; }
    [[nodiscard]] QString richText() const { return m_content.toRichText(); }
    /// The same words without styling, for screen readers.
    [[nodiscard]] QString plainText() const { return m_content.toPlainText(); }
    /// Milliseconds the bar stays once fully shown.
    [[nodiscard]] int duration() const { return m_duration; }

    /// The content as rich text that fits `maxLines` lines of `width` pixels in `font`.
    Q_INVOKABLE QString richTextFitting(const QFont &font, qreal width, int maxLines) const;

    friend bool operator==(const SnackBar &, const SnackBar &) = default;

private:
    StyledSpan m_content;
    int m_duration = standardDuration;
};

} // namespace formulaclip
