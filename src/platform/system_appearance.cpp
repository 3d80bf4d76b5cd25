#include "platform/system_appearance.h"

namespace formulaclip {

void SystemAppearance::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit changed();
}

void SystemAppearance::setTextSettings(qreal textScaleFactor, bool boldText)
{
    if (m_textScaleFactor == textScaleFactor && m_boldText == boldText)
        return;
    m_textScaleFactor = textScaleFactor;
    m_boldText = boldText;
    emit changed();
}

} // namespace formulaclip
