#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

// A push button's behaviour without its looks, as Qt Quick Controls' buttons
// behave: pressed by the left mouse button (released over the button), by
// Space (released), by Enter or Return, and by a screen reader's press action
// (which the view forwards to click()). The window's first frame is drawn
// without Qt Quick Controls, whose types alone held that frame back by a
// third; the view draws the button itself.
class ButtonBase : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool down READ isDown NOTIFY changed)
    Q_PROPERTY(bool hovered READ isHovered NOTIFY changed)
    // Focus that came from the keyboard (Tab, Backtab), which the view shows;
    // focus from a click or given at start is not shown.
    Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY changed)

public:
    explicit ButtonBase(QQuickItem *parent = nullptr);

    bool isDown() const { return m_mouseDown || m_keyDown; }
    bool isHovered() const { return m_hovered; }
    bool hasVisualFocus() const { return hasActiveFocus() && m_keyboardFocus; }

    // One press, as a click would make it.
    Q_INVOKABLE void click();

signals:
    void clicked();
    void changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // Sets one of the states and announces the change.
    void setState(bool &state, bool value);

    bool m_mouseDown = false;
    bool m_keyDown = false;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

} // namespace formulaclip
