// FormulaView in a real window (Material style, xcb under Xvfb), judged by
// what reaches the screen.
#include "tex/tex_engine.h"
#include "ui/widgets/formula/formula_picture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <memory>

// Drives one FormulaView through its properties in a real window and checks both the state its
// inner items report and the pixels grabbed from the window. The window is built once and shared
// by the tests, so size, colour and boldness are reset before each run; the formula text is not,
// and a test must set what it needs. The usual path sets the text, waits until loading ends, grabs
// the view's area and reduces it to a box, an amount of ink and a strongest colour. The test for a
// formula requested before the engine is ready has to stay first, because the engine is loaded
// once for the whole process.
Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_FormulaPlugin)

using formulaclip::FormulaPicture;

namespace {

// An upper limit, not a delay: the waits end as soon as the status changes, so a large value costs
// time only when a formula hangs.
constexpr int loadTimeoutMs = 20000;

// The aliases make both views readable from C++ as window properties. The raw string leaves
// backslashes to QML, which turns the doubled one in the second formula into a single one.
const char *windowQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import FormulaClip.Formula

ApplicationWindow {
    width: 900
    height: 560
    visible: true
    property bool dark: false
    Material.theme: dark ? Material.Dark : Material.Light
    property alias view: view
    property alias themedView: themedView
    FormulaView {
        id: view
        x: 40
        y: 30
        width: 600
        height: 160
    }
    // Keeps its default colour, bound to the theme.
    FormulaView {
        id: themedView
        x: 40
        y: 420
        width: 300
        height: 120
        latex: "\\frac{x}{y}"
    }
}
)";

// The ink of a grabbed region: pixels far enough from the background.
struct Ink {
    // Covers only pixels past the contrast threshold; it stays empty when there are none.
    QRect box;
    qreal coverage = 0; // summed contrast, in fully-covered pixels
    QColor strongest;   // the pixel that differs most from the background
};

// Contrast is the sum of the three channel differences, from 0 for the background itself to 765
// for black on white. The background must be the colour really behind the item, or the whole area
// counts as ink.
Ink inkOf(const QImage &image, const QColor &background)
{
    Ink ink;
    // Starts below any possible difference, so the first pixel is taken even when it equals the
    // background and the strongest colour is valid for any non-empty image.
    int best = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                + std::abs(c.blue() - background.blue());
            if (d > best) {
                best = d;
                ink.strongest = c;
            }
            // Leaves faint edge pixels out of the box: grey 240 on white differs by 45 and does
            // not widen it, though it still adds 0.15 to the coverage.
            if (d > 60)
                ink.box |= QRect(x, y, 1, 1);
            // Capped at one per pixel: on white, grey 155 differs by 300 and already counts in
            // full, and black counts no more than that.
            ink.coverage += qMin(1.0, d / 300.0);
        }
    }
    return ink;
}

} // namespace

class FormulaViewTest : public QObject {
    Q_OBJECT

private:
    // Declared before the window so that it is destroyed after it; the QML objects need their
    // engine while they live.
    QQmlEngine m_engine;
    // Owns the root object, since the component hands what it creates to its caller.
    std::unique_ptr<QQuickWindow> m_window;
    // This pointer and the two below are borrowed from the window's object tree. They are set once
    // in initTestCase and hold as long as the window does.
    QQuickItem *m_view = nullptr;
    FormulaPicture *m_picture = nullptr;
    QQuickItem *m_message = nullptr;

    // Returns without waiting for the formula to be typeset, so callers settle before they look at
    // the picture, unless the immediate status is what they test.
    void setLatex(const QString &latex) { m_view->setProperty("latex", latex); }

    // Success means only that loading ended: a failed formula settles too, so callers check the
    // status themselves. The reason is written only on a timeout.
    bool settle(QString *why)
    {
        // The wait keeps processing events, which lets a result from the worker arrive while the
        // status is polled.
        if (!QTest::qWaitFor([&] { return m_picture->status() != FormulaPicture::Status::Loading; },
                             loadTimeoutMs)) {
            *why = QStringLiteral("still loading");
            return false;
        }
        // Let the scene graph draw the new picture.
        QTest::qWait(50);
        return true;
    }

    // Grabs the whole window and cuts out the item, so the result holds what is really shown
    // there. Without an item it takes the main view.
    QImage grabView(QQuickItem *item = nullptr) const
    {
        if (!item)
            item = m_view;
        const QImage frame = m_window->grabWindow();
        const qreal dpr = frame.devicePixelRatio();
        // Scene coordinates are logical while the frame is in device pixels, hence the factor
        // below: at ratio 1.5 a view at 40,30 of 600x160 is cut out at 60,45 with 900x240.
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Rounds outwards to whole pixels, so a fractional edge does not cut ink off.
        return frame.copy(QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect());
    }

    // Read anew at each call, so it follows a change of theme.
    QColor background() const { return m_window->color(); }

    // Only warns on a timeout, because the QVERIFY macros return without a value and cannot be
    // used here. The ink is then whatever was on screen, so callers have to check something that
    // would show it.
    Ink typesetAndGrab(const QString &latex)
    {
        setLatex(latex);
        QString why;
        if (!settle(&why))
            qWarning("%s", qPrintable(why));
        return inkOf(grabView(), background());
    }

private slots:
    void initTestCase()
    {
        // Qt 6.4 does not look for modules under the resource root by itself.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&m_engine);
        // The URL names no existing file; it gives the in-memory source a base address and a name
        // for error messages.
        component.setData(windowQml, QUrl(QStringLiteral("qrc:/tst_formula_view.qml")));
        // Null when the QML fails to build or its root is not a window; the next line then reports
        // the component's errors.
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view = m_window->property("view").value<QQuickItem *>();
        QVERIFY(m_view);
        // Found by object name at any depth below the view, so renaming these objects in the QML
        // breaks the lookup.
        m_picture = m_view->findChild<FormulaPicture *>(QStringLiteral("formulaPicture"));
        m_message = m_view->findChild<QQuickItem *>(QStringLiteral("formulaMessage"));
        QVERIFY(m_picture);
        QVERIFY(m_message);
    }

    // Qt Test calls this before each test and again before each data row, so a test may change
    // these properties without restoring them.
    void init()
    {
        m_view->setProperty("bold", false);
        m_view->setProperty("color", QColor(Qt::black));
        m_view->setSize(QSizeF(600, 160));
    }

    // Runs first, while the engine has not loaded: the formula appears when it has.
    void formulaRequestedBeforeTheEngineIsReadyAppears()
    {
        QVERIFY(!formulaclip::TexEngine::instance().isReady());
        setLatex(QStringLiteral("a^2 + b^2 = c^2"));
        // Checked before events are processed again, so the view must report loading as soon as
        // the text is set.
        QCOMPARE(m_view->property("status").toInt(), int(FormulaPicture::Status::Loading));
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        QCOMPARE(m_view->property("status").toInt(), int(FormulaPicture::Status::Ready));
        // An empty view would give about 0; asking for the equivalent of 100 fully covered pixels
        // rules out a stray speck.
        QVERIFY(inkOf(grabView(), background()).coverage > 100);
    }

    void drawsFittedAndCentred_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("fraction") << "x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}";
        QTest::newRow("stretchy delimiters") << "\\left( \\sum_{k=1}^n \\frac{a_k}{b_k} \\right)^2";
        QTest::newRow("long arrow") << "A \\xrightarrow{\\text{long label}} B \\Longleftrightarrow C";
        QTest::newRow("braces") << "\\underbrace{a + \\cdots + z}_{26} = \\overbrace{x y}^{2}";
        QTest::newRow("matrix") << "\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\\\ 1 & 1 \\end{pmatrix}";
        QTest::newRow("cases") << "|x| = \\begin{cases} x & x \\ge 0 \\\\ -x & x < 0 \\end{cases}";
        QTest::newRow("aligned") << "\\begin{aligned} a &= b + c \\\\ &= d \\end{aligned}";
        QTest::newRow("radicals") << "\\sqrt[3]{\\frac{1}{\\sqrt{x}}}";
        QTest::newRow("accents") << "\\hat{a} + \\vec{v} + \\widetilde{xyz} + \\overline{AB}";
        QTest::newRow("blackboard and operator") << "\\operatorname{rank}(A) \\in \\mathbb{N}";
        QTest::newRow("text") << "\\text{for all } x";
        QTest::newRow("colour") << "\\color{red}{E} = mc^2";
        QTest::newRow("tag") << "E = mc^2 \\tag{1}";
        QTest::newRow("non-ASCII") << "\\text{café} = 3\\,\\text{€}";
        QTest::newRow("very wide") << "a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + p";
        QTest::newRow("very tall") << "\\frac{1}{\\frac{2}{\\frac{3}{\\frac{4}{5}}}}";
    }

    void drawsFittedAndCentred()
    {
        QFETCH(QString, latex);
        const Ink ink = typesetAndGrab(latex);
        // Needed because typesetAndGrab does not fail on a timeout, and a refused formula settles
        // as well.
        QCOMPARE(m_picture->status(), FormulaPicture::Status::Ready);
        const QRectF painted = m_picture->paintedRect();
        const QSizeF box = m_view->size();
        // One factor for both directions, touching the box's width or height.
        const qreal natural = m_picture->implicitWidth() / m_picture->implicitHeight();
        // The allowance has a relative and a fixed part: for a natural ratio of 3 it is 0.08.
        QVERIFY2(std::abs(painted.width() / painted.height() - natural) < natural * 0.02 + 0.02,
                 qPrintable(QStringLiteral("painted %1x%2").arg(painted.width()).arg(painted.height())));
        // Which side touches depends on the shape: the 600x160 box has ratio 3.75, so a 2:1
        // formula is painted 320x160 and touches top and bottom only, while a wider one than 3.75
        // touches left and right.
        QVERIFY(std::abs(painted.width() - box.width()) <= 1 || std::abs(painted.height() - box.height()) <= 1);
        QVERIFY(std::abs(painted.center().x() - box.width() / 2) <= 1);
        QVERIFY(std::abs(painted.center().y() - box.height() / 2) <= 1);
        // And the drawing fills what it was given, instead of a broken part of it.
        const qreal dpr = m_window->effectiveDevicePixelRatio();
        // The ink is measured in device pixels and the painted area in logical ones, hence the
        // ratio. One direction is enough, since a formula may have blank space along the other.
        QVERIFY2(ink.box.width() >= 0.8 * painted.width() * dpr || ink.box.height() >= 0.8 * painted.height() * dpr,
                 qPrintable(QStringLiteral("ink %1x%2 in %3x%4")
                                .arg(ink.box.width()).arg(ink.box.height())
                                .arg(painted.width()).arg(painted.height())));
    }

    // A delimiter's middle is a stretched glyph; drawn wrongly, it leaves gaps or
    // sticks out, and the matrix loses its width.
    void tallDelimiterIsOneUnbrokenStroke_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::newRow("bmatrix") << "\\begin{bmatrix} a & b \\\\ c & d \\\\ e & f \\\\ g & h \\end{bmatrix}";
        QTest::newRow("vmatrix") << "\\begin{vmatrix} a & b \\\\ c & d \\\\ e & f \\\\ g & h \\end{vmatrix}";
        QTest::newRow("left bracket") << "\\left[ \\frac{\\frac{a}{b}}{\\frac{c}{d}} \\right]";
    }

    void tallDelimiterIsOneUnbrokenStroke()
    {
        QFETCH(QString, latex);
        // More height than the default box, so tall delimiters get more pixels; init puts the size
        // back.
        m_view->setSize(QSizeF(300, 300));
        setLatex(latex);
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        const QImage image = grabView();
        const Ink ink = inkOf(image, background());
        const qreal dpr = m_window->effectiveDevicePixelRatio();
        const QRectF painted = m_picture->paintedRect();
        // The delimiters stand at the ends of the picture, inside the spacing
        // MathJax gives them.
        QVERIFY2(ink.box.width() >= 0.75 * painted.width() * dpr,
                 qPrintable(QStringLiteral("ink %1 of %2").arg(ink.box.width()).arg(painted.width() * dpr)));

        // Longest run of ink down the middle of the left delimiter's stroke.
        int bestRun = 0;
        // The box may begin on a blurred edge column, so the first four columns are tried and one
        // solid column is enough.
        for (int x = ink.box.left(); x < ink.box.left() + 4; ++x) {
            int run = 0;
            for (int y = ink.box.top(); y <= ink.box.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // A light pixel sets the run back to zero: 5 dark, 1 light and 8 dark pixels give
                // a longest run of 8. This relies on black ink on the light theme.
                run = qGray(c.rgb()) < 128 ? run + 1 : 0;
                bestRun = qMax(bestRun, run);
            }
        }
        // With ink 200 pixels high, the run must reach 170; a gap in the middle would leave about
        // 100 and fail.
        QVERIFY2(bestRun >= 0.85 * ink.box.height(),
                 qPrintable(QStringLiteral("run %1 of %2").arg(bestRun).arg(ink.box.height())));
    }

    void failureShowsSelectableMessage_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parser refuses")
            << "\\sqrt{\\frac{a" << "Parser Error: Missing close brace";
        // The macro expands to itself, so only the expansion limit ends it.
        QTest::newRow("expansion limit")
            << "\\def\\f{\\f}\\f"
            << "Parser Error: Too many expansions: infinite loop or need to increase maxExpand setting";
        // Four hundred nines exceed the largest double, about 1.8e308, so the width becomes the
        // Infinity seen in the expected text.
        QTest::newRow("layout refuses")
            << "\\rule{" + QString("9").repeated(400) + "em}{1em}"
            << "Build Exception: The formula has no finite size (0 -1000 Infinity 1000)";
    }

    void failureShowsSelectableMessage()
    {
        QFETCH(QString, latex);
        QFETCH(QString, expected);
        // Differs clearly from the theme's text colour, so a message that wrongly took the
        // formula's colour would show below.
        m_view->setProperty("color", QColor(Qt::red));
        setLatex(latex);
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        QCOMPARE(m_view->property("status").toInt(), int(FormulaPicture::Status::Failed));
        QCOMPARE(m_view->property("message").toString(), expected);
        QVERIFY(m_message->isVisible());
        QVERIFY(!m_picture->isVisible());
        QCOMPARE(m_message->property("text").toString(), expected);
        QVERIFY(m_message->property("readOnly").toBool());
        QVERIFY(m_message->property("selectByMouse").toBool());

        // The theme's text colour, not the formula's.
        const QColor textColour = m_message->property("color").value<QColor>();
        QVERIFY(textColour != QColor(Qt::red));
        const Ink ink = inkOf(grabView(), background());
        // Checks the pixels as well as the property: red text would leave a strongest pixel with a
        // high red value.
        QVERIFY2(ink.strongest.red() < 100, qPrintable(ink.strongest.name()));

        // Fitted whole into the box: one line, touching the width or height.
        const QRectF shown = m_message->mapRectToItem(m_view, QRectF(0, 0, m_message->width(), m_message->height()));
        // The rectangle was mapped into the view, so any scaling of the message is included; one
        // pixel is allowed for rounding.
        QVERIFY(shown.left() >= -1 && shown.right() <= m_view->width() + 1);
        QVERIFY(shown.top() >= -1 && shown.bottom() <= m_view->height() + 1);
        QVERIFY(std::abs(shown.width() - m_view->width()) <= 1 || std::abs(shown.height() - m_view->height()) <= 1);
    }

    // A right click on the message opens its menu, made on the first such
    // click; a selection made before it opens stays, and its two entries
    // copy the selection and select the whole message.
    void messageMenuSelectsAndCopies()
    {
        const QString expected = QStringLiteral("Parser Error: Missing close brace");
        setLatex(QStringLiteral("\\sqrt{\\frac{a"));
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        QCOMPARE(m_message->property("text").toString(), expected);
        // Keeps text from before this test from satisfying the comparisons below.
        QGuiApplication::clipboard()->clear();
        // Holds only while no earlier test has right-clicked the message, since the item is shared
        // by all tests.
        QVERIFY(!m_message->property("contextMenu").value<QObject *>());

        const QPointF centre = m_message->mapToScene(QPointF(m_message->width() / 2, m_message->height() / 2));
        QObject *menu = nullptr;
        // Stores the menu in the outer variable and reports whether it became visible; the
        // variable may still be null when this returns false.
        const auto openMenu = [&] {
            QTest::mouseClick(m_window.get(), Qt::RightButton, {}, centre.toPoint());
            return QTest::qWaitFor([&] {
                menu = m_message->property("contextMenu").value<QObject *>();
                return menu && menu->property("visible").toBool();
            });
        };
        // Needs a menu that openMenu has found. It waits for the menu to vanish, because closing
        // may take a few frames.
        const auto closeMenu = [&] {
            QMetaObject::invokeMethod(menu, "close");
            return QTest::qWaitFor([&] { return !menu->property("visible").toBool(); });
        };
        // Checks the class as well as the text, since other objects below the menu could carry the
        // same label. Returns null when no entry matches.
        const auto entry = [&](const QString &text) -> QObject * {
            for (QObject *item : menu->findChildren<QObject *>())
                if (item->inherits("QQuickMenuItem") && item->property("text").toString() == text)
                    return item;
            return nullptr;
        };

        // Nothing selected: nothing to copy.
        QVERIFY(openMenu());
        // Both pointers are used again after the menu is closed and reopened, so the test relies
        // on the same menu being reused.
        QObject *copy = entry(QStringLiteral("Copy"));
        QObject *selectAll = entry(QStringLiteral("Select All"));
        QVERIFY(copy && selectAll);
        QVERIFY(!copy->property("enabled").toBool());
        QVERIFY(closeMenu());

        // A part selected first (as with the mouse, which gives the message the
        // focus) is kept while the menu has the focus, and copied.
        m_message->forceActiveFocus();
        QVERIFY(m_message->hasActiveFocus());
        // The end position is exclusive: 0 to 6 covers the six letters of "Parser".
        QVERIFY(QMetaObject::invokeMethod(m_message, "select", Q_ARG(int, 0), Q_ARG(int, 6)));
        QVERIFY(openMenu());
        QCOMPARE(m_message->property("selectedText").toString(), QStringLiteral("Parser"));
        QVERIFY(copy->property("enabled").toBool());
        // Emits the entry's signal directly, so its handler runs without the test having to know
        // where the entry lies on screen.
        QVERIFY(QMetaObject::invokeMethod(copy, "triggered"));
        // Retried, because the clipboard goes through the window system and may change a little
        // later.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Parser"));

        QVERIFY(QMetaObject::invokeMethod(selectAll, "triggered"));
        QCOMPARE(m_message->property("selectedText").toString(), expected);
        QVERIFY(QMetaObject::invokeMethod(copy, "triggered"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
        QVERIFY(closeMenu());
        // The message item outlives this test, so the selection must not carry over to later ones.
        QVERIFY(QMetaObject::invokeMethod(m_message, "deselect"));
    }

    void emptyLatexDrawsNothing()
    {
        // Puts ink on screen first, so the test shows that clearing the text removes an old
        // picture.
        setLatex(QStringLiteral("x"));
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        setLatex(QString());
        QVERIFY2(settle(&why), qPrintable(why));
        QCOMPARE(m_view->property("status").toInt(), int(FormulaPicture::Status::Ready));
        QVERIFY(m_view->property("message").toString().isEmpty());
        QVERIFY(!m_message->isVisible());
        QVERIFY(inkOf(grabView(), background()).box.isEmpty());
    }

    void growsAndShrinksWithItsBox_data()
    {
        QTest::addColumn<QSizeF>("box");
        QTest::newRow("small") << QSizeF(80, 30);
        // From 40,30 this reaches 840,390, which stays inside the 900x560 window and above the
        // themed view at y 420; a larger box could mix that view's ink into the grab.
        QTest::newRow("large") << QSizeF(800, 360);
        QTest::newRow("wide and flat") << QSizeF(800, 40);
        QTest::newRow("narrow and tall") << QSizeF(90, 360);
    }

    void growsAndShrinksWithItsBox()
    {
        QFETCH(QSizeF, box);
        m_view->setSize(box);
        setLatex(QStringLiteral("\\frac{a+b}{c}"));
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        const QRectF painted = m_picture->paintedRect();
        QVERIFY(std::abs(painted.width() - box.width()) <= 1 || std::abs(painted.height() - box.height()) <= 1);
        // Together with the line above this fixes the size from both sides: one finds a picture
        // drawn too small, the other one that spills out.
        QVERIFY(painted.width() <= box.width() + 1 && painted.height() <= box.height() + 1);
        const Ink ink = inkOf(grabView(), background());
        QVERIFY(!ink.box.isEmpty());
    }

    void colourFollowsTheTheme()
    {
        auto *themed = m_window->property("themedView").value<QQuickItem *>();
        QVERIFY(themed);
        // settle watches the main view only, so this one is waited for through its own status.
        QTRY_COMPARE_WITH_TIMEOUT(themed->property("status").toInt(), int(FormulaPicture::Status::Ready),
                                  loadTimeoutMs);
        QTest::qWait(50);
        const Ink light = inkOf(grabView(themed), background());
        QVERIFY2(qGray(light.strongest.rgb()) < 80, qPrintable(light.strongest.name()));

        m_window->setProperty("dark", true);
        QTest::qWait(100);
        const Ink dark = inkOf(grabView(themed), background());
        // Restored before the checks, because a failed check leaves the function at once and later
        // tests would run in the dark theme.
        m_window->setProperty("dark", false);
        QVERIFY2(qGray(dark.strongest.rgb()) > 180, qPrintable(dark.strongest.name()));
        QVERIFY(!dark.box.isEmpty());
    }

    void explicitColourIsDrawn()
    {
        const QColor blue(0x15, 0x65, 0xc0);
        m_view->setProperty("color", blue);
        // A solid shape has fully covered pixels inside, so the strongest one shows the pure
        // colour and not an edge blended with the background.
        const Ink ink = typesetAndGrab(QStringLiteral("\\blacksquare"));
        QVERIFY2(std::abs(ink.strongest.red() - blue.red()) < 12 && std::abs(ink.strongest.green() - blue.green()) < 12
                     && std::abs(ink.strongest.blue() - blue.blue()) < 12,
                 qPrintable(ink.strongest.name()));
    }

    void boldThickensWithoutMoving()
    {
        const QString latex = QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}");
        const Ink regular = typesetAndGrab(latex);
        // The text stays the same; only the property changes, and settle covers the case that this
        // starts loading again.
        m_view->setProperty("bold", true);
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        QTest::qWait(50);
        const Ink bold = inkOf(grabView(), background());
        // Compares amounts of ink: a regular coverage of 1000 needs a bold one above 1150.
        QVERIFY2(bold.coverage > regular.coverage * 1.15,
                 qPrintable(QStringLiteral("%1 vs %2").arg(bold.coverage).arg(regular.coverage)));
        // Same place and proportions, give or take the stroke's reach.
        QVERIFY(std::abs(bold.box.center().x() - regular.box.center().x()) <= 3);
        QVERIFY(std::abs(bold.box.center().y() - regular.box.center().y()) <= 3);
        const qreal aspectRegular = qreal(regular.box.width()) / regular.box.height();
        const qreal aspectBold = qreal(bold.box.width()) / bold.box.height();
        // An outline adds about the same width on every side, which shifts the ratio slightly; for
        // a regular ratio of 3 the bold one may differ by less than 0.3.
        QVERIFY(std::abs(aspectBold - aspectRegular) < aspectRegular * 0.1);
    }

    // A formula seen before is drawn in the same frame, without a trip to the worker.
    void repeatedFormulaNeedsNoWaiting()
    {
        setLatex(QStringLiteral("e^{i\\pi} + 1 = 0"));
        QString why;
        QVERIFY2(settle(&why), qPrintable(why));
        // Moves the view to another formula, so setting the first one again is a real change of
        // text.
        setLatex(QStringLiteral("x"));
        QVERIFY2(settle(&why), qPrintable(why));
        setLatex(QStringLiteral("e^{i\\pi} + 1 = 0"));
        // No settle before this check: events are not processed in between, so the picture has to
        // be ready from the call itself.
        QCOMPARE(m_picture->status(), FormulaPicture::Status::Ready);
    }
};

// Creates a GUI application, which the window needs, and runs the private slots in the order they
// are declared.
QTEST_MAIN(FormulaViewTest)
#include "tst_formula_view.moc"
