#include "tex/tex_result.h"

namespace formulaclip {

namespace {
// The spelling is the system's own wording; users report it verbatim.
constexpr auto reportSuffix = ".Please report this error with correponding input.";
} // namespace

TexResult TexResult::picture(QString svg, QRectF viewBox)
{
    TexResult result;
    result.svg = std::move(svg);
    result.viewBox = viewBox;
    return result;
}

TexResult TexResult::failure(Outcome outcome, QString message)
{
    TexResult result;
    result.outcome = outcome;
    result.message = std::move(message);
    return result;
}

QString TexResult::failureText() const
{
    switch (outcome) {
    case Outcome::Picture:
        return {};
    case Outcome::ParseRejected:
        return QStringLiteral("Parser Error: ") + message;
    case Outcome::ParseFailed:
        return QStringLiteral("Parser Error: Unsanitized parse exception detected: ") + message
            + QLatin1String(reportSuffix);
    case Outcome::LayoutRejected:
        return QStringLiteral("Build Exception: ") + message;
    case Outcome::LayoutFailed:
        return QStringLiteral("Build Exception: Unsanitized build exception detected: ") + message
            + QLatin1String(reportSuffix);
    }
    return {};
}

} // namespace formulaclip
