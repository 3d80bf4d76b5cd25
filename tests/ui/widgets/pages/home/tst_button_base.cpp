// The round button's behaviour without Qt Quick Controls, in a real window
// (xcb under Xvfb): which gestures press it, when it shows as down, and when
// its focus shows, as Qt's own buttons do.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Sends made-up mouse and key events to a small window and reads back the button's down, hovered
// and visualFocus properties and the window's count of clicks. Each test function, and each data
// row, gets a new engine and window from init(), so the count starts at zero and no press or focus
// carries over. The window must be active before a test begins, since the keyboard tests depend on
// active focus.
Q_IMPORT_QML_PLUGIN(FormulaClip_HomePlugin)

namespace {

// The button covers 40 to 96 on both axes, so (68, 68) is its centre, and (20, 130) is clear of
// both the button and the text field. The tests use these points as plain window coordinates, so
// moving or resizing an item here means changing them too.
const char *windowQml = R"(
import QtQuick
import FormulaClip.Home

Window {
    id: window
    width: 240
    height: 160
    visible: true
    property int clicks: 0
    property alias button: button

    ButtonBase {
        id: button
        x: 40
        y: 40
        width: 56
        height: 56
        focus: true
        onClicked: ++window.clicks
    }
    // Something else the focus can go to and come back from.
    TextInput {
        objectName: "other"
        x: 140
        y: 40
        width: 80
        height: 30
        activeFocusOnTab: true
    }
}
)";

// One pointer event at a window position. The button matters to Press and Release only; Move
// ignores it.
struct Step {
    enum Kind { Press, Move, Release } kind;
    QPoint at;
    Qt::MouseButton button = Qt::LeftButton;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestButtonBase : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        component.setData(windowQml, QUrl(QStringLiteral("qrc:/tst_button_base/window.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->requestActivate();
        // An item has active focus only in an active window, so without this wait the focus checks
        // would depend on timing.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The window owns the button, so this pointer is valid only until cleanup() drops the
        // window.
        m_button = m_window->property("button").value<QQuickItem *>();
        QVERIFY(m_button);
    }

    void cleanup()
    {
        // The window goes first because its QML objects still need their engine while they are
        // destroyed.
        m_window.reset();
        m_engine.reset();
    }

    void pointerGestures_data()
    {
        const QPoint inside(68, 68);
        // Near the corner of the button's square, about 34 pixels from the centre and so outside a
        // circle of radius 28. The row that uses it expects the button to be down there: the whole
        // square counts, not just a round face.
        const QPoint edge(44, 44);
        const QPoint outside(20, 130);
        QTest::addColumn<QList<Step>>("steps");
        // Whether the button shows as down after each step.
        QTest::addColumn<QList<bool>>("down");
        QTest::addColumn<int>("clicks");
        QTest::newRow("click") << QList<Step>{{Step::Press, inside}, {Step::Release, inside}}
                               << QList<bool>{true, false} << 1;
        QTest::newRow("released beside it")
            << QList<Step>{{Step::Press, inside}, {Step::Move, outside}, {Step::Release, outside}}
            << QList<bool>{true, false, false} << 0;
        QTest::newRow("back over it before the release")
            << QList<Step>{{Step::Press, inside}, {Step::Move, outside}, {Step::Move, edge}, {Step::Release, edge}}
            << QList<bool>{true, false, true, false} << 1;
        QTest::newRow("right button")
            << QList<Step>{{Step::Press, inside, Qt::RightButton}, {Step::Release, inside, Qt::RightButton}}
            << QList<bool>{false, false} << 0;
        // Moving onto the button with the mouse already pressed elsewhere must not start a press,
        // so it stays up throughout.
        QTest::newRow("pressed beside it, released over it")
            << QList<Step>{{Step::Press, outside}, {Step::Move, inside}, {Step::Release, inside}}
            << QList<bool>{false, false, false} << 0;
    }

    void pointerGestures()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QList<bool>, down);
        QFETCH(int, clicks);
        // The loop indexes both lists with one counter, so a row with too few expected states must
        // stop here.
        QCOMPARE(down.size(), steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps.at(i);
            switch (step.kind) {
            case Step::Press:
                QTest::mousePress(m_window.get(), step.button, {}, step.at);
                break;
            case Step::Move:
                QTest::mouseMove(m_window.get(), step.at);
                break;
            case Step::Release:
                QTest::mouseRelease(m_window.get(), step.button, {}, step.at);
                break;
            }
            // Read at once rather than polled: the state has to be right as soon as the event has
            // been delivered.
            QCOMPARE(m_button->property("down").toBool(), down.at(i));
        }
        QCOMPARE(m_window->property("clicks").toInt(), clicks);
    }

    void hoverShows()
    {
        // Starting outside makes the next move a real entry, wherever the pointer was before.
        // Hover is polled because it may follow the move a little later.
        QTest::mouseMove(m_window.get(), QPoint(20, 130));
        QTRY_VERIFY(!m_button->property("hovered").toBool());
        QTest::mouseMove(m_window.get(), QPoint(68, 68));
        QTRY_VERIFY(m_button->property("hovered").toBool());
        QTest::mouseMove(m_window.get(), QPoint(20, 130));
        QTRY_VERIFY(!m_button->property("hovered").toBool());
    }

    // Space presses on its release, once however long it is held; Enter and
    // Return press at once, each key press once.
    void keysPress()
    {
        QVERIFY(m_button->hasActiveFocus());
        QTest::keyPress(m_window.get(), Qt::Key_Space);
        QVERIFY(m_button->property("down").toBool());
        // Held down, the key repeats.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        // The event is built by hand because its last argument marks it as an automatic repeat,
        // which QTest::keyPress does not offer. Neither the first press nor the repeat may count
        // as a click.
        QCoreApplication::sendEvent(m_window.get(), &repeat);
        QCOMPARE(m_window->property("clicks").toInt(), 0);
        QTest::keyRelease(m_window.get(), Qt::Key_Space);
        QVERIFY(!m_button->property("down").toBool());
        QCOMPARE(m_window->property("clicks").toInt(), 1);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTest::keyClick(m_window.get(), Qt::Key_Enter);
        // One click from Space plus one each from Return and Enter makes three; the releases
        // inside keyClick must add none.
        QCOMPARE(m_window->property("clicks").toInt(), 3);
        // Keys the button does not take press nothing.
        QTest::keyClick(m_window.get(), Qt::Key_A);
        QCOMPARE(m_window->property("clicks").toInt(), 3);
    }

    // What takes a press back: the focus leaving while Space is held, the
    // button turned off while it is down.
    void pressTakenBack_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<QString>("interruption");
        QTest::newRow("Space, then Tab") << false << QStringLiteral("tab");
        QTest::newRow("Space, then turned off") << false << QStringLiteral("disable");
        QTest::newRow("mouse, then turned off") << true << QStringLiteral("disable");
        QTest::newRow("mouse, then hidden") << true << QStringLiteral("hide");
    }

    void pressTakenBack()
    {
        QFETCH(bool, byMouse);
        QFETCH(QString, interruption);
        const QPoint inside(68, 68);
        if (byMouse)
            QTest::mousePress(m_window.get(), Qt::LeftButton, {}, inside);
        else
            QTest::keyPress(m_window.get(), Qt::Key_Space);
        QVERIFY(m_button->property("down").toBool());

        if (interruption == QLatin1String("tab")) {
            // Space is still held here, so its release further down goes to the text field that
            // now has the focus, and the button has to drop the press without ever seeing that
            // release.
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
            QTRY_VERIFY(!m_button->hasActiveFocus());
        } else if (interruption == QLatin1String("disable")) {
            m_button->setEnabled(false);
        } else {
            m_button->setVisible(false);
        }
        // Checked before the release is sent, so it is the interruption itself that must bring the
        // button up.
        QVERIFY(!m_button->property("down").toBool());

        // The release is still sent, to show that it does not complete the press that was taken
        // back.
        if (byMouse)
            QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, inside);
        else
            QTest::keyRelease(m_window.get(), Qt::Key_Space);
        // Each row changes at most one of these two, and setting both restores either case. The
        // checks after them show that a button turned on or shown again does not resume the old
        // press.
        m_button->setEnabled(true);
        m_button->setVisible(true);
        QCOMPARE(m_window->property("clicks").toInt(), 0);
        QVERIFY(!m_button->property("down").toBool());
    }

    // The focus shows when it came with Tab or Backtab, not when it was given
    // at start or taken by a click.
    void focusShowsWhenItCameFromTheKeyboard()
    {
        auto *other = m_window->findChild<QQuickItem *>(QStringLiteral("other"));
        QVERIFY(m_button->hasActiveFocus());
        // The focus came from the item's own focus property when the window opened, not from a
        // key.
        QVERIFY(!m_button->property("visualFocus").toBool());

        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(other->hasActiveFocus());
        QVERIFY(!m_button->property("visualFocus").toBool());
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(m_button->hasActiveFocus());
        QVERIFY(m_button->property("visualFocus").toBool());

        // The button already has the focus, shown from the Tab before, so the click moves nothing
        // and must hide the mark by itself.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(68, 68));
        QVERIFY(m_button->hasActiveFocus());
        QVERIFY(!m_button->property("visualFocus").toBool());

        // With two stops in the tab chain, one Backtab goes to the text field and the next comes
        // back to the button.
        QTest::keyClick(m_window.get(), Qt::Key_Backtab);
        QTRY_VERIFY(other->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Backtab);
        QTRY_VERIFY(m_button->hasActiveFocus());
        QVERIFY(m_button->property("visualFocus").toBool());
    }

private:
    // Declared before the window so that it is destroyed after it, even where cleanup() has not
    // reset them.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_button = nullptr;
};

QTEST_MAIN(TestButtonBase)
#include "tst_button_base.moc"
