#include "ui/widgets/pages/home/button_base.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>

namespace formulaclip {

namespace {

// The reasons Qt Quick Controls show a focus frame for.
bool fromTheKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

ButtonBase::ButtonBase(QQuickItem *parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    // Where the platform wants no hover effects (touch screens), none, as
    // with Qt Quick Controls.
    setAcceptHoverEvents(QGuiApplication::styleHints()->useHoverEffects());
    setActiveFocusOnTab(true);
}

void ButtonBase::click()
{
    emit clicked();
}

void ButtonBase::setState(bool &state, bool value)
{
    if (state == value)
        return;
    state = value;
    emit changed();
}

void ButtonBase::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A click takes the focus, and focus taken by the mouse is not shown.
    setState(m_keyboardFocus, false);
    forceActiveFocus(Qt::MouseFocusReason);
    setState(m_mouseDown, true);
}

void ButtonBase::mouseMoveEvent(QMouseEvent *event)
{
    // Still grabbed: down again once the pointer comes back over the button.
    setState(m_mouseDown, contains(event->position()));
}

void ButtonBase::mouseReleaseEvent(QMouseEvent *event)
{
    const bool over = m_mouseDown && contains(event->position());
    setState(m_mouseDown, false);
    if (over)
        emit clicked();
}

void ButtonBase::mouseUngrabEvent()
{
    setState(m_mouseDown, false);
}

void ButtonBase::hoverEnterEvent(QHoverEvent *)
{
    setState(m_hovered, true);
}

void ButtonBase::hoverLeaveEvent(QHoverEvent *)
{
    setState(m_hovered, false);
}

void ButtonBase::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        // Held down, the key repeats: one press, when it comes up.
        if (!event->isAutoRepeat())
            setState(m_keyDown, true);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Desktop users expect Enter to press a focused button too.
        if (!event->isAutoRepeat())
            emit clicked();
        event->accept();
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab goes on to the next item of the chain; with nothing else to
        // reach it leaves the focus here without a new focus event, so Tab
        // itself makes the focus shown.
        setState(m_keyboardFocus, true);
        event->ignore();
        return;
    default:
        event->ignore();
    }
}

void ButtonBase::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || !m_keyDown)
        return;
    setState(m_keyDown, false);
    emit clicked();
}

void ButtonBase::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    m_keyboardFocus = fromTheKeyboard(event->reason());
    emit changed();
}

void ButtonBase::focusOutEvent(QFocusEvent *event)
{
    QQuickItem::focusOutEvent(event);
    // A Space held while the focus leaves presses nothing.
    m_keyDown = false;
    emit changed();
}

void ButtonBase::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // A button that goes away while pressed or hovered is neither when it
    // comes back.
    if ((change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) && !value.boolValue) {
        m_mouseDown = false;
        m_keyDown = false;
        m_hovered = false;
        emit changed();
    }
}

} // namespace formulaclip
