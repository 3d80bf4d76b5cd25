// The message host as the user meets it, in a real window under xcb: bars posted with
// showSnackbar() enter, stay and leave on Material's schedule one after another, give way to
// a downward drag, and show LaTeX exactly as typed.

#include "ui/widgets/snackbar/snack_bar.h"
#include "ui/widgets/snackbar/snack_bar_scope.h"

#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_SnackbarPlugin)

using namespace Qt::StringLiterals;
using formulaclip::SnackBar;
using formulaclip::SpanStyle;
using formulaclip::StyledSpan;

namespace {

const QString label = u"Copied to clipboard: "_s;

StyledSpan copiedMessage(const QString &latex)
{
    return StyledSpan{.text = std::nullopt, .style = std::nullopt,
                      .children = {StyledSpan{.text = label, .style = SpanStyle{.fontWeight = 700}, .children = {}},
                                   StyledSpan{.text = latex, .style = std::nullopt, .children = {}}}};
}

// Every change of the host's phase, with when it happened and what was then on show.
class PhaseLog : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QString phase;
        qint64 at;
        QString text;
        qreal occupiedHeight;
        qreal buttonLift;
    };

    PhaseLog(QObject *host, QObject *button)
        : m_host(host)
        , m_button(button)
    {
        m_clock.start();
        connect(host, SIGNAL(phaseChanged()), this, SLOT(record()));
    }

    [[nodiscard]] QStringList phases() const
    {
        QStringList names;
        for (const Entry &entry : entries)
            names.append(entry.phase);
        return names;
    }

    QList<Entry> entries;

private slots:
    void record()
    {
        entries.append({m_host->property("phase").toString(), m_clock.elapsed(),
                        m_host->property("current").value<SnackBar>().plainText(),
                        m_host->property("occupiedHeight").toReal(), m_button->property("lift").toReal()});
    }

private:
    QObject *m_host;
    QObject *m_button;
    QElapsedTimer m_clock;
};

// WCAG relative luminance and contrast, to judge text against its background as seen.
double luminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    // Values, not std::minmax: its pair of references would outlive the temporaries.
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor over(const QColor &top, const QColor &bottom)
{
    const double alpha = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

// Width, in logical pixels, of everything drawn in `area` (scene coordinates) that stands
// out from `background`: what the eye sees as the text's extent.
qreal inkWidth(const QImage &frame, const QRectF &area, const QColor &background)
{
    const qreal ratio = frame.devicePixelRatio();
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & frame.rect();
    int left = pixels.right() + 1;
    int right = pixels.left() - 1;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            const int difference = std::max({std::abs(c.red() - background.red()), std::abs(c.green() - background.green()),
                                             std::abs(c.blue() - background.blue())});
            if (difference > 64) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right < left ? 0 : (right - left + 1) / ratio;
}

} // namespace

class SnackBarHostTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void barsEnterStayAndLeaveOneAfterAnother();
    void draggingTheBar_data();
    void draggingTheBar();
    void floatingButtonStaysClickableAboveTheBar_data();
    void floatingButtonStaysClickableAboveTheBar();
    void markupIsShownLiterally_data();
    void markupIsShownLiterally();
    void longContentWrapsThenElides_data();
    void longContentWrapsThenElides();
    void textStandsOutInBothThemes_data();
    void textStandsOutInBothThemes();

private:
    bool waitForPhase(const QString &phase, int timeout = 2000);

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_host = nullptr;
    QQuickItem *m_bar = nullptr;
    QQuickItem *m_text = nullptr;
    QQuickItem *m_button = nullptr;
};

void SnackBarHostTest::init()
{
    // A QML warning is a fault here: a binding that fails leaves the bar half styled.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(u"qrc:/qt/qml"_s);
    m_engine->load(QUrl(u"qrc:/snackbar_test/snack_bar_host_window.qml"_s));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_host = m_window->findChild<QQuickItem *>(u"snackBarHost"_s);
    m_bar = m_window->findChild<QQuickItem *>(u"snackBar"_s);
    m_text = m_window->findChild<QQuickItem *>(u"snackBarText"_s);
    m_button = m_window->findChild<QQuickItem *>(u"floatingButton"_s);
    QVERIFY(m_host && m_bar && m_text && m_button);
    QCOMPARE(m_host->property("phase").toString(), u"idle"_s);
}

void SnackBarHostTest::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
}

bool SnackBarHostTest::waitForPhase(const QString &phase, int timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (m_host->property("phase").toString() != phase) {
        if (clock.elapsed() > timeout)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void SnackBarHostTest::barsEnterStayAndLeaveOneAfterAnother()
{
    PhaseLog log(m_host, m_button);

    formulaclip::showSnackbar(copiedMessage(u"a"_s));
    formulaclip::showSnackbar(copiedMessage(u"b"_s));

    const QStringList oneBar{u"entering"_s, u"shown"_s, u"leaving"_s, u"idle"_s};
    QTRY_COMPARE_WITH_TIMEOUT(log.phases(), oneBar + oneBar, 15000);

    const auto &e = log.entries;
    for (int first : {0, 4}) {
        const QString which = u"bar %1: "_s.arg(first / 4 + 1);
        const qint64 entering = e[first + 1].at - e[first].at;
        const qint64 staying = e[first + 2].at - e[first + 1].at;
        const qint64 leaving = e[first + 3].at - e[first + 2].at;
        // Lower bounds are the behaviour; upper bounds only catch a bar that
        // hangs, with room for a busy test machine. Qt's animation clock
        // moves once a frame, not with the wall clock: a 200 ms move was seen
        // to end after 175 ms of wall time on a fast test machine.
        QVERIFY2(entering >= 150 && entering <= 1500, qPrintable(which + u"entered in %1 ms"_s.arg(entering)));
        QVERIFY2(staying >= 3900 && staying <= 6000, qPrintable(which + u"stayed %1 ms"_s.arg(staying)));
        QVERIFY2(leaving >= 150 && leaving <= 1500, qPrintable(which + u"left in %1 ms"_s.arg(leaving)));

        // Fully shown, the bar reaches its full height up from the bottom, and so does the
        // lift of anything that keeps clear of it; gone, it takes nothing.
        QCOMPARE(e[first + 1].occupiedHeight, m_bar->height());
        QCOMPARE(e[first + 1].buttonLift, m_bar->height());
        QCOMPARE(e[first + 3].occupiedHeight, 0.0);
        QCOMPARE(e[first + 3].buttonLift, 0.0);
    }
    QCOMPARE(e[1].text, label + u"a"_s);
    QCOMPARE(e[5].text, label + u"b"_s);
    // The first bar, given to an idle host, enters at once; the second as soon as the first
    // has fully left.
    QVERIFY2(e[0].at <= 500, qPrintable(u"first waited %1 ms"_s.arg(e[0].at)));
    QVERIFY2(e[4].at - e[3].at <= 250, qPrintable(u"second waited %1 ms"_s.arg(e[4].at - e[3].at)));
}

void SnackBarHostTest::draggingTheBar_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("msPerStep");
    QTest::addColumn<bool>("dismissed");

    // Mouse event times are simulated, so msPerStep sets the drag's speed, not the test's.
    QTest::newRow("long slow drag dismisses") << 36 << 40 << true;
    QTest::newRow("short flick dismisses") << 16 << 1 << true;
    QTest::newRow("short slow drag springs back") << 16 << 40 << false;
    QTest::newRow("upward drag leaves it in place") << -16 << 40 << false;
}

void SnackBarHostTest::draggingTheBar()
{
    QFETCH(int, distance);
    QFETCH(int, msPerStep);
    QFETCH(bool, dismissed);

    formulaclip::showSnackbar(copiedMessage(u"dragged"_s));
    formulaclip::showSnackbar(copiedMessage(u"next"_s));
    QVERIFY(waitForPhase(u"shown"_s));
    const qreal fullHeight = m_host->property("occupiedHeight").toReal();

    // Grabbed near its top edge, so even the long drag stays inside the window.
    constexpr int steps = 8;
    const QPoint start = m_bar->mapToScene(QPointF(m_bar->width() / 2, 4)).toPoint();
    QPoint at = start;
    QTest::mousePress(m_window, Qt::LeftButton, {}, at);
    for (int step = 1; step <= steps; ++step) {
        at = start + QPoint(0, distance * step / steps);
        QTest::mouseMove(m_window, at, msPerStep);
    }
    QCOMPARE(m_host->property("phase").toString(), u"dragging"_s);
    if (distance > 0)
        QVERIFY2(m_host->property("occupiedHeight").toReal() < fullHeight, "the bar did not follow the drag");
    else
        QCOMPARE(m_host->property("occupiedHeight").toReal(), fullHeight);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, at, msPerStep);

    const QString currentText = label + (dismissed ? u"next"_s : u"dragged"_s);
    if (dismissed) {
        // Well before its 4000 ms would have run out.
        QVERIFY(waitForPhase(u"entering"_s, 1000));
    } else {
        QVERIFY(waitForPhase(u"shown"_s, 1000));
        QCOMPARE(m_host->property("occupiedHeight").toReal(), fullHeight);
    }
    QCOMPARE(m_host->property("current").value<SnackBar>().plainText(), currentText);
}

void SnackBarHostTest::floatingButtonStaysClickableAboveTheBar_data()
{
    QTest::addColumn<bool>("withBar");

    QTest::newRow("no bar") << false;
    QTest::newRow("bar shown") << true;
}

void SnackBarHostTest::floatingButtonStaysClickableAboveTheBar()
{
    QFETCH(bool, withBar);

    if (withBar) {
        formulaclip::showSnackbar(copiedMessage(u"x"_s));
        QVERIFY(waitForPhase(u"shown"_s));
    }
    // The host covers the whole window; only the bar itself may take the pointer.
    const QRectF button = m_button->mapRectToScene(m_button->boundingRect());
    QTest::mouseClick(m_window, Qt::LeftButton, {}, button.center().toPoint());
    QTRY_COMPARE(m_button->property("clicks").toInt(), 1);

    const qreal barTop = withBar ? m_bar->mapToScene({0, 0}).y() : m_window->height();
    QCOMPARE(barTop - button.bottom(), 16.0);
}

void SnackBarHostTest::markupIsShownLiterally_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("comparison and ampersand") << u"a<b & c>d"_s << u"a&lt;b &amp; c&gt;d"_s;
    QTest::newRow("image tag") << u"<img src=x>"_s << u"&lt;img src=x&gt;"_s;
    QTest::newRow("bold tag") << u"<b>x</b>"_s << u"&lt;b&gt;x&lt;/b&gt;"_s;
}

void SnackBarHostTest::markupIsShownLiterally()
{
    QFETCH(QString, latex);
    QFETCH(QString, escaped);

    // Without the label, so the whole line can be compared with plain text as typed.
    formulaclip::showSnackbar(StyledSpan{.text = latex, .style = std::nullopt, .children = {}});
    QVERIFY(waitForPhase(u"shown"_s));

    const QString richText = m_text->property("text").toString();
    QVERIFY2(richText.contains(escaped), qPrintable(richText));
    QTextDocument document;
    document.setHtml(richText);
    QCOMPARE(document.toPlainText(), latex);

    // As drawn: as wide as the typed characters set in plain text in the same font. A tag
    // taken as markup would draw an image, or a bold "x", instead.
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick; Text { x: 16; y: 16; textFormat: Text.PlainText; color: 'black' }", QUrl());
    std::unique_ptr<QQuickItem> reference(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{u"font"_s, m_text->property("font")}, {u"text"_s, latex}})));
    QVERIFY2(reference, qPrintable(component.errorString()));
    reference->setParentItem(m_window->contentItem());
    const QImage frame = m_window->grabWindow();
    const QRectF textArea = m_text->mapRectToScene(QRectF(0, 0, m_text->width(), m_text->height()));
    const QColor barColour = frame.pixelColor(
        (m_bar->mapToScene({m_bar->width() - 4, m_bar->height() / 2}) * frame.devicePixelRatio()).toPoint());
    const qreal shownWidth = inkWidth(frame, textArea, barColour);
    const qreal typedWidth = inkWidth(frame, reference->mapRectToScene(reference->boundingRect()), frame.pixelColor(4, 4));
    QVERIFY(typedWidth > 0);
    QVERIFY2(std::abs(shownWidth - typedWidth) <= 2,
             qPrintable(u"drawn %1 px wide, typed text %2 px"_s.arg(shownWidth).arg(typedWidth)));
}

void SnackBarHostTest::longContentWrapsThenElides_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("elided");

    QTest::newRow("short formula: one line") << u"E = mc^2"_s << 1 << false;
    QTest::newRow("longer formula: two lines") << u"\\int_0^1 x^2 \\, dx = \\frac{1}{3} "_s.repeated(2) << 2 << false;
    QTest::newRow("very long formula: three lines, then cut") << u"\\sum_{k=0}^{n} a_k x^k + "_s.repeated(30) << 3
                                                             << true;
}

void SnackBarHostTest::longContentWrapsThenElides()
{
    QFETCH(QString, latex);
    QFETCH(int, lines);
    QFETCH(bool, elided);

    formulaclip::showSnackbar(copiedMessage(latex));
    QVERIFY(waitForPhase(u"shown"_s));

    // Material 2: 20 px lines between 14 px of padding above and below, 48 px at the least.
    QCOMPARE(m_text->property("contentHeight").toReal(), 20.0 * lines);
    QCOMPARE(m_bar->height(), std::max(48.0, 28.0 + 20.0 * lines));
    QTextDocument document;
    document.setHtml(m_text->property("text").toString());
    const QString shown = document.toPlainText();
    QCOMPARE(shown.endsWith(QChar(0x2026)), elided);
    QVERIFY2(shown.startsWith(label), qPrintable(shown));
}

void SnackBarHostTest::textStandsOutInBothThemes_data()
{
    QTest::addColumn<bool>("dark");

    QTest::newRow("light theme") << false;
    QTest::newRow("dark theme") << true;
}

void SnackBarHostTest::textStandsOutInBothThemes()
{
    QFETCH(bool, dark);

    m_window->setProperty("dark", dark);
    formulaclip::showSnackbar(copiedMessage(u"\\frac{a}{b} < c"_s));
    QVERIFY(waitForPhase(u"shown"_s));
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    const QImage frame = m_window->grabWindow();
    if (const QString dir = qEnvironmentVariable("SNACKBAR_SCREENSHOT_DIR"); !dir.isEmpty())
        frame.save(dir + (dark ? u"/snackbar-dark.png"_s : u"/snackbar-light.png"_s));
    const qreal ratio = frame.devicePixelRatio();
    const auto pixel = [&](QPointF scenePoint) { return frame.pixelColor((scenePoint * ratio).toPoint()); };
    const QColor windowColour = pixel({4, 4});
    const QColor barColour = pixel(m_bar->mapToScene({m_bar->width() - 4, m_bar->height() / 2}));
    const QColor textColour = over(m_text->property("color").value<QColor>(), barColour);

    // Material 2 inverts the bar against the theme: dark on a light window, light on a dark one.
    QCOMPARE(luminance(barColour) < luminance(windowColour), !dark);
    // Raised above the window, shown after it was hidden: its shadow darkens
    // the window just above it.
    const QColor above = pixel(m_bar->mapToScene({m_bar->width() / 2, -2}));
    QVERIFY2(luminance(above) < luminance(windowColour),
             qPrintable(u"%1 above the bar on %2"_s.arg(above.name(), windowColour.name())));
    QVERIFY2(contrast(textColour, barColour) >= 7.0,
             qPrintable(u"contrast %1 of %2 on %3"_s.arg(contrast(textColour, barColour))
                            .arg(textColour.name(), barColour.name())));
}

QTEST_MAIN(SnackBarHostTest)
#include "tst_snack_bar_host.moc"
