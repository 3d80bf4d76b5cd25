// End to end: the real formula-clip binary on an X server of the suite's own,
// driven like a person with xdotool (press the round button, drag a
// rectangle over a formula on the screen), against the loopback fake
// recognition service. Each scenario checks what the service received, the
// clipboard, what the screen shows, and that the application still runs.
//
// FORMULACLIP_E2E_THEME=dark runs every scenario in the dark theme;
// FORMULACLIP_E2E_GALLERY=DIR keeps a screenshot of the main moments there;
// FORMULACLIP_E2E_APP=PATH runs another build of the application (made with
// the same RECOGNITION_BASE_URL).
#include "tests/e2e/app_under_test.h"
#include "tests/e2e/desktop_portal.h"
#include "tests/e2e/recognition_service.h"
#include "tests/e2e/screen_reader.h"
#include "tests/e2e/screen_reading.h"
#include "tests/e2e/virtual_desktop.h"
#include "tests/support/backdrop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace formulaclip::e2e;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(formulaclip::e2e::Outcome)

namespace {

const QSize screenSize(1280, 800);
const QString requestPath = QStringLiteral("/cameraexp/api/v1/getlatex");
const QString copiedEarlier = QStringLiteral("copied before the clip");

const QString quadraticLatex = QStringLiteral(R"(x=\frac{-b\pm\sqrt{b^2-4ac}}{2a})");
const QString eulerLatex = QStringLiteral(R"(e^{i\pi}+1=0)");
const QString integralLatex = QStringLiteral(R"(\int_0^1 x^2\,dx=\frac{1}{3})");
// Non-ASCII on purpose: it must reach the clipboard as the same characters.
const QString headingText = QStringLiteral("Homework 3 — due Monday");

Theme themeFromEnvironment()
{
    return qEnvironmentVariable("FORMULACLIP_E2E_THEME") == QLatin1String("dark") ? Theme::Dark : Theme::Light;
}

QString themeName(Theme theme)
{
    return theme == Theme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The portal's color-scheme values: 1 prefers dark, 0 states no preference.
uint colorScheme(Theme theme)
{
    return theme == Theme::Dark ? 1 : 0;
}

Theme otherTheme(Theme theme)
{
    return theme == Theme::Dark ? Theme::Light : Theme::Dark;
}

QString quoted(const QString &text)
{
    return text.isNull() ? QStringLiteral("nothing") : QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

class FormulaClipEndToEnd : public QObject {
    Q_OBJECT

public:
    FormulaClipEndToEnd()
        : m_backdrop(screenSize)
    {
    }

private slots:
    void initTestCase()
    {
        const QStringList missing = VirtualDesktop::missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(QStringLiteral(", "))));
        QVERIFY(m_work.isValid());
        m_theme = themeFromEnvironment();
        m_galleryDir = qEnvironmentVariable("FORMULACLIP_E2E_GALLERY");
        if (!m_galleryDir.isEmpty())
            QVERIFY(QDir().mkpath(m_galleryDir));

        QString why;
        QVERIFY2(m_desktop.start(screenSize, &why), qPrintable(why));
        QVERIFY2(m_desktop.setBackdrop(m_backdrop.picture(), &why), qPrintable(why));
        QVERIFY2(m_portal.start(colorScheme(m_theme), &why), qPrintable(why));
        qInfo("X server %s, %s theme", qPrintable(m_desktop.display()), qPrintable(themeName(m_theme)));
    }

    void init()
    {
        // Whatever a failed start of the previous test left behind goes first.
        tearDown();
        QString why;
        m_palette = Palette::of(m_theme);
        QVERIFY2(m_portal.setColorScheme(colorScheme(m_theme), &why), qPrintable(why));
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        const QString caFile = m_work.filePath(QStringLiteral("recognition-ca.pem"));
        QVERIFY2(m_service.start(SERVICE_PORT, caFile, &why), qPrintable(why));

        m_app = std::make_unique<AppUnderTest>();
        QVERIFY2(m_app->start(m_desktop, {caFile, m_portal.busAddress(), m_runtime->path()}, &why),
                 qPrintable(why));
        m_layout = HomeLayout(m_app->windowGeometry());
        QCOMPARE(m_layout.window().size(), QSize(800, 600));
        // The first screen: the prompt and the round button, in the theme the
        // desktop asks for.
        const bool firstScreen = waitForScreen(
            [&](const QImage &shot, QString *w) {
                if (!showsTheme(shot, m_layout, m_palette, w) || !showsPrompt(shot, m_layout, m_palette, w))
                    return false;
                if (!findCaptureButton(shot, m_layout, m_palette)) {
                    *w = QStringLiteral("no round button at the lower right");
                    return false;
                }
                return true;
            },
            &why);
        // A failure here skips the test and its cleanup: the screen and what
        // the application said are kept now.
        if (!firstScreen)
            reportFailure();
        QVERIFY2(firstScreen, qPrintable(why));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            reportFailure();
        tearDown();
    }

    void cleanupTestCase()
    {
        m_portal.stop();
        m_desktop.stop();
    }

    // A clip the service recognises: shown, copied and announced.
    void recognisedTextIsShownCopiedAndAnnounced_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("scene");

        QTest::newRow("formula") << m_backdrop.quadraticFormula() << answerBody(quadraticLatex) << quadraticLatex
                                 << Outcome::Formula << QStringLiteral("formula");
        QTest::newRow("plain text without a formula")
            << m_backdrop.headingLine() << answerBody(QString(), headingText) << headingText << Outcome::PlainText
            << QStringLiteral("plain-text");
        QTest::newRow("formula and plain text: the formula wins")
            << m_backdrop.eulerIdentity() << answerBody(eulerLatex, QStringLiteral("e to the i pi plus one"))
            << eulerLatex << Outcome::Formula << QString();
    }

    void recognisedTextIsShownCopiedAndAnnounced()
    {
        QFETCH(QRect, area);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, copied);
        QFETCH(Outcome, outcome);
        QFETCH(QString, scene);
        QString why;
        QVERIFY2(m_desktop.holdClipboard(copiedEarlier, &why), qPrintable(why));
        QVERIFY2(m_service.enqueue(jsonResponse(answer), &why), qPrintable(why));

        QVERIFY2(pressCaptureButton(&why), qPrintable(why));
        QVERIFY2(dragSelection(area, &why, scene == QLatin1String("formula") ? QStringLiteral("selection") : QString()),
                 qPrintable(why));

        QVERIFY2(m_service.waitForRequests(1, 15s, &why), qPrintable(why));
        QVERIFY2(verifyRequest(m_service.requests().at(0), area, &why), qPrintable(why));
        QVERIFY2(waitForClipboard(copied, &why), qPrintable(why));
        const QImage clip = m_backdrop.pixelsOf(area);
        QVERIFY2(waitForScreen(
                     [&](const QImage &shot, QString *w) {
                         return showsTheme(shot, m_layout, m_palette, w) && showsClip(shot, m_layout, clip, w)
                             && showsOutcome(shot, m_layout, m_palette, outcome, w)
                             && showsSnackBar(shot, m_layout, m_palette, w);
                     },
                     &why),
                 qPrintable(why));
        keepForGallery(scene, m_lastShot, m_layout.window());

        QCOMPARE(m_service.requests().size(), 1);
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // An answer without a text to copy: the reason in the error colour,
    // nothing copied, nothing announced.
    void answerWithoutTextShowsWhyAndCopiesNothing_data()
    {
        QTest::addColumn<QJsonObject>("response");
        QTest::addColumn<QString>("scene");

        QTest::newRow("service reports an error")
            << jsonResponse(answerBody(QString(), std::nullopt, true, QStringLiteral("No mathematics in the picture")))
            << QStringLiteral("failure");
        QTest::newRow("status 503")
            << QJsonObject{{QStringLiteral("status"), 503},
                           {QStringLiteral("headers"), QJsonArray{QJsonValue(QJsonArray{QStringLiteral("Content-Type"),
                                                                             QStringLiteral("text/plain")})}},
                           {QStringLiteral("body"), QStringLiteral("overloaded, try again later")}}
            << QString();
        QTest::newRow("HTML page instead of JSON")
            << QJsonObject{{QStringLiteral("status"), 200},
                           {QStringLiteral("headers"), QJsonArray{QJsonValue(QJsonArray{QStringLiteral("Content-Type"),
                                                                             QStringLiteral("text/html; charset=utf-8")})}},
                           {QStringLiteral("body"),
                            QStringLiteral("<!DOCTYPE html><html><body><h1>Sign in</h1></body></html>")}}
            << QString();
        QJsonObject withoutLatex = answerBody(quadraticLatex);
        withoutLatex.remove(QStringLiteral("latex"));
        QTest::newRow("answer without latex") << jsonResponse(withoutLatex) << QString();
    }

    void answerWithoutTextShowsWhyAndCopiesNothing()
    {
        QFETCH(QJsonObject, response);
        QFETCH(QString, scene);
        QString why;
        QVERIFY2(m_desktop.holdClipboard(copiedEarlier, &why), qPrintable(why));
        QVERIFY2(m_service.enqueue(response, &why), qPrintable(why));

        const QRect area = m_backdrop.integral();
        QVERIFY2(clip(area, &why), qPrintable(why));
        QVERIFY2(m_service.waitForRequests(1, 15s, &why), qPrintable(why));
        QVERIFY2(verifyRequest(m_service.requests().at(0), area, &why), qPrintable(why));
        const QImage clip = m_backdrop.pixelsOf(area);
        QVERIFY2(waitForScreen(
                     [&](const QImage &shot, QString *w) {
                         return showsClip(shot, m_layout, clip, w)
                             && showsOutcome(shot, m_layout, m_palette, Outcome::Failure, w);
                     },
                     &why),
                 qPrintable(why));
        keepForGallery(scene, m_lastShot, m_layout.window());

        // A copy and its announcement would come with the outcome: watch a
        // while after it that neither does.
        QVERIFY2(holdsFor(
                     1s,
                     [&](QString *w) {
                         const QString text = m_desktop.clipboardText();
                         if (text != copiedEarlier) {
                             *w = QStringLiteral("the clipboard changed to %1").arg(quoted(text));
                             return false;
                         }
                         m_lastShot = m_desktop.screenshot(w);
                         return !m_lastShot.isNull() && showsNoSnackBar(m_lastShot, m_layout, m_palette, w);
                     },
                     &why),
                 qPrintable(why));
        QCOMPARE(m_service.requests().size(), 1);
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // Leaving the selection without a rectangle: the screen and the clipboard
    // stay as they were, and nothing is sent.
    void cancelledSelectionChangesNothing_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("right click") << QStringLiteral("right click");
        QTest::newRow("Escape during a drag") << QStringLiteral("Escape during a drag");
        QTest::newRow("keyboard alone: Enter, then Escape") << QStringLiteral("keyboard alone");
    }

    void cancelledSelectionChangesNothing()
    {
        QFETCH(QString, cancel);
        QString why;
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(eulerLatex)), &why), qPrintable(why));
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(QString(), QStringLiteral("Figure 1"))), &why),
                 qPrintable(why));
        QVERIFY2(clipAndSeeFormula(m_backdrop.eulerIdentity(), eulerLatex, &why), qPrintable(why));
        const QImage before = m_lastShot;

        const QRect figure = m_backdrop.colourFigure();
        if (cancel == QLatin1String("keyboard alone")) {
            // The round button holds the focus from the start; Enter presses it.
            QVERIFY2(m_desktop.focusWindow(m_app->window(), &why), qPrintable(why));
            QVERIFY2(m_desktop.key(QStringLiteral("Return"), &why), qPrintable(why));
            QVERIFY2(m_desktop.waitForWindow(AppUnderTest::overlayTitlePattern(), 10s, &why).has_value(),
                     qPrintable(why));
        } else {
            QVERIFY2(pressCaptureButton(&why), qPrintable(why));
        }
        if (cancel == QLatin1String("Escape") || cancel == QLatin1String("keyboard alone")) {
            QVERIFY2(m_desktop.key(QStringLiteral("Escape"), &why), qPrintable(why));
        } else if (cancel == QLatin1String("right click")) {
            QVERIFY2(m_desktop.click(figure.center(), 3, &why), qPrintable(why));
        } else {
            const QPoint end = figure.bottomRight();
            QVERIFY2(m_desktop.pressAndMove(figure.topLeft(), end, &why), qPrintable(why));
            QVERIFY2(m_desktop.key(QStringLiteral("Escape"), &why), qPrintable(why));
            QVERIFY2(m_desktop.moveAndRelease(end, &why), qPrintable(why));
        }
        QVERIFY2(waitUntilSelectionCloses(&why), qPrintable(why));

        QVERIFY2(waitForScreen([&](const QImage &shot, QString *w) { return sameHomeScreen(before, shot, w); }, &why),
                 qPrintable(why));
        QCOMPARE(m_desktop.clipboardText(), eulerLatex);

        // The next request is the next clip's: the cancelled one sent nothing.
        QVERIFY2(clip(figure, &why), qPrintable(why));
        QVERIFY2(m_service.waitForRequests(2, 15s, &why), qPrintable(why));
        QCOMPARE(m_service.requests().size(), 2);
        QVERIFY2(verifyRequest(m_service.requests().at(1), figure, &why), qPrintable(why));
        QVERIFY2(waitForClipboard(QStringLiteral("Figure 1"), &why), qPrintable(why));
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // The same pixels again are not sent again.
    void sameClipTwiceIsSentOnce()
    {
        QString why;
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(integralLatex)), &why), qPrintable(why));
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(eulerLatex)), &why), qPrintable(why));
        const QRect area = m_backdrop.integral();
        QVERIFY2(clipAndSeeFormula(area, integralLatex, &why), qPrintable(why));
        const QImage shown = m_lastShot;

        QVERIFY2(clip(area, &why), qPrintable(why));
        QVERIFY2(waitForScreen([&](const QImage &shot, QString *w) { return sameHomeScreen(shown, shot, w); }, &why),
                 qPrintable(why));

        // Had the repeat been sent, it would have taken the answer meant for this clip.
        QVERIFY2(clipAndSeeFormula(m_backdrop.eulerIdentity(), eulerLatex, &why), qPrintable(why));
        QCOMPARE(m_service.requests().size(), 2);
        QVERIFY2(verifyRequest(m_service.requests().at(1), m_backdrop.eulerIdentity(), &why), qPrintable(why));
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // A second clip while the first waits for a slow answer: the newer answer
    // comes first, and the older one, arriving late, is dropped.
    void lateAnswerOfAnOlderClipIsDropped()
    {
        constexpr auto slow = 6s;
        QString why;
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(quadraticLatex), slow), &why), qPrintable(why));
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(eulerLatex)), &why), qPrintable(why));
        QVERIFY2(m_desktop.holdClipboard(copiedEarlier, &why), qPrintable(why));

        const QRect older = m_backdrop.quadraticFormula();
        QVERIFY2(clip(older, &why), qPrintable(why));
        QVERIFY2(m_service.waitForRequests(1, 15s, &why), qPrintable(why));
        QElapsedTimer sinceOlderRequest;
        sinceOlderRequest.start();
        const ReceivedRequest olderRequest = m_service.requests().at(0);
        QVERIFY2(verifyRequest(olderRequest, older, &why), qPrintable(why));
        QVERIFY2(waitForScreen(
                     [&](const QImage &shot, QString *w) {
                         return showsClip(shot, m_layout, m_backdrop.pixelsOf(older), w)
                             && showsOutcome(shot, m_layout, m_palette, Outcome::Busy, w);
                     },
                     &why),
                 qPrintable(why));
        keepForGallery(QStringLiteral("busy"), m_lastShot, m_layout.window());

        // The button stays live while an answer is awaited.
        const QRect newer = m_backdrop.eulerIdentity();
        QVERIFY2(clip(newer, &why), qPrintable(why));
        QVERIFY2(m_service.waitForRequests(2, 15s, &why), qPrintable(why));
        QVERIFY2(verifyRequest(m_service.requests().at(1), newer, &why), qPrintable(why));
        QVERIFY2(waitForClipboard(eulerLatex, &why), qPrintable(why));
        QVERIFY2(waitForScreen(
                     [&](const QImage &shot, QString *w) {
                         return showsClip(shot, m_layout, m_backdrop.pixelsOf(newer), w)
                             && showsOutcome(shot, m_layout, m_palette, Outcome::Formula, w);
                     },
                     &why),
                 qPrintable(why));
        QVERIFY2(std::chrono::milliseconds(sinceOlderRequest.elapsed()) < slow - 1s,
                 "the newer answer was shown only after the older one was due: the scenario proves "
                 "nothing on this machine, give the slow answer a longer delay");
        const QImage newest = m_lastShot;

        // The older answer is sent when its delay is over; the application
        // closes that connection once it has read it.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return std::chrono::milliseconds(sinceOlderRequest.elapsed()) >= slow
                             && m_service.isClosed(olderRequest.connection);
                     },
                     int(std::chrono::milliseconds(slow + 15s).count())),
                 "the connection of the older request was never closed");
        QVERIFY2(holdsFor(
                     1s,
                     [&](QString *w) {
                         const QString text = m_desktop.clipboardText();
                         if (text != eulerLatex) {
                             *w = QStringLiteral("the clipboard changed to %1").arg(quoted(text));
                             return false;
                         }
                         m_lastShot = m_desktop.screenshot(w);
                         return !m_lastShot.isNull() && sameHomeScreen(newest, m_lastShot, w);
                     },
                     &why),
                 qPrintable(why));
        QCOMPARE(m_service.requests().size(), 2);
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // The desktop switches between light and dark while a formula is shown:
    // the whole screen follows, and nothing else changes.
    void themeFollowsTheDesktopWhileAFormulaIsShown()
    {
        QString why;
        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(quadraticLatex)), &why), qPrintable(why));
        const QRect area = m_backdrop.quadraticFormula();
        QVERIFY2(clipAndSeeFormula(area, quadraticLatex, &why), qPrintable(why));

        const QImage clip = m_backdrop.pixelsOf(area);
        for (const Theme theme : {otherTheme(m_theme), m_theme}) {
            QVERIFY2(m_portal.setColorScheme(colorScheme(theme), &why), qPrintable(why));
            m_palette = Palette::of(theme);
            QVERIFY2(waitForScreen(
                         [&](const QImage &shot, QString *w) {
                             return showsTheme(shot, m_layout, m_palette, w) && showsClip(shot, m_layout, clip, w)
                                 && showsOutcome(shot, m_layout, m_palette, Outcome::Formula, w);
                         },
                         &why),
                     qPrintable(themeName(theme) + QStringLiteral(": ") + why));
        }
        QCOMPARE(m_desktop.clipboardText(), quadraticLatex);
        QCOMPARE(m_service.requests().size(), 1);
        QVERIFY2(appIsRunning(&why), qPrintable(why));
    }

    // What a screen reader reads and does, over AT-SPI as Orca does: the
    // round button by its name, pressed through its own action; after the
    // answer, the formula by its LaTeX and the message bar as an alert.
    void screenReaderReadsAndPressesTheButton()
    {
        const QStringList missing = ScreenReader::missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(QStringLiteral(", "))));
        QString why;
        // An application asks at its start whether a screen reader runs.
        m_app.reset();
        ScreenReader reader;
        QVERIFY2(reader.start(m_desktop, m_portal.busAddress(), &why), qPrintable(why));
        m_app = std::make_unique<AppUnderTest>();
        const QString caFile = m_work.filePath(QStringLiteral("recognition-ca.pem"));
        QVERIFY2(m_app->start(m_desktop, {caFile, m_portal.busAddress(), m_runtime->path()}, &why),
                 qPrintable(why));
        const qint64 pid = m_app->pid();
        const QString button = QStringLiteral("Take a screenshot");
        QVERIFY2(reader.waitFor(pid, QStringLiteral("push button"), button, 15s, &why), qPrintable(why));
        qInfo("The accessibility tree at the start:\n%s", qPrintable(reader.tree(pid, &why)));

        QVERIFY2(m_service.enqueue(jsonResponse(answerBody(eulerLatex)), &why), qPrintable(why));
        QVERIFY2(reader.press(pid, button, &why), qPrintable(why));
        QVERIFY2(m_desktop.waitForWindow(AppUnderTest::overlayTitlePattern(), 10s, &why).has_value(),
                 qPrintable(why));
        QVERIFY2(dragSelection(m_backdrop.eulerIdentity(), &why), qPrintable(why));
        QVERIFY2(waitForClipboard(eulerLatex, &why), qPrintable(why));
        QVERIFY2(reader.waitFor(pid, QStringLiteral("image"), eulerLatex, 15s, &why), qPrintable(why));
        QVERIFY2(reader.waitFor(pid, QStringLiteral("alert"), QStringLiteral("Copied to clipboard: ") + eulerLatex,
                                15s, &why),
                 qPrintable(why));
        qInfo("The accessibility tree with a formula:\n%s", qPrintable(reader.tree(pid, &why)));
        QVERIFY2(appIsRunning(&why), qPrintable(why));
        m_app.reset();
    }

private:
    void tearDown()
    {
        m_app.reset();
        m_service.stop();
        m_desktop.releaseClipboard();
        m_runtime.reset();
    }

    // Polls screenshots until `check` accepts one; the last one stays in
    // m_lastShot for the failure report.
    bool waitForScreen(const std::function<bool(const QImage &, QString *)> &check, QString *why,
                       std::chrono::milliseconds bound = 15s)
    {
        const QDeadlineTimer deadline(bound);
        QString last;
        do {
            m_lastShot = m_desktop.screenshot(&last);
            if (!m_lastShot.isNull() && check(m_lastShot, &last))
                return true;
            QTest::qWait(20);
        } while (!deadline.hasExpired());
        *why = QStringLiteral("after %1 ms: %2").arg(bound.count()).arg(last);
        return false;
    }

    // Checks that something stays so for `span`, polling all the while.
    bool holdsFor(std::chrono::milliseconds span, const std::function<bool(QString *)> &check, QString *why)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        do {
            if (!check(why))
                return false;
            QTest::qWait(50);
        } while (std::chrono::milliseconds(elapsed.elapsed()) < span);
        return true;
    }

    bool waitForClipboard(const QString &expected, QString *why)
    {
        QString text;
        if (QTest::qWaitFor([&] { return (text = m_desktop.clipboardText()) == expected; }, 15000))
            return true;
        *why = QStringLiteral("the clipboard holds %1, not %2").arg(quoted(text), quoted(expected));
        return false;
    }

    bool appIsRunning(QString *why)
    {
        if (!m_app->isRunning()) {
            *why = QStringLiteral("the application has ended\n") + m_app->diagnostics();
            return false;
        }
        if (!m_desktop.isWindowVisible(AppUnderTest::windowTitlePattern())) {
            *why = QStringLiteral("the application runs but its window is gone");
            return false;
        }
        return true;
    }

    // Presses the round button where the screen shows it, and waits for the
    // selection overlay.
    bool pressCaptureButton(QString *why)
    {
        // The button rides up and down with the message bar: take its place
        // from two screenshots in a row that agree, as a hand waits for it.
        // A bar that starts to leave between the look and the click moves the
        // button away under the pointer; a person then clicks again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QPoint previous(-1, -1);
            const QDeadlineTimer deadline(10s);
            bool clicked = false;
            while (!deadline.hasExpired() && !clicked) {
                m_lastShot = m_desktop.screenshot(why);
                const QPoint found = m_lastShot.isNull()
                    ? QPoint(-1, -1)
                    : findCaptureButton(m_lastShot, m_layout, m_palette).value_or(QPoint(-1, -1));
                if (found.x() >= 0 && found == previous) {
                    if (!m_desktop.click(found, 1, why))
                        return false;
                    clicked = true;
                } else {
                    previous = found;
                    QTest::qWait(20);
                }
            }
            if (!clicked) {
                *why = QStringLiteral("the round button did not hold still at the lower right of the window");
                return false;
            }
            if (m_desktop.waitForWindow(AppUnderTest::overlayTitlePattern(), 10s, why).has_value())
                return true;
        }
        return false;
    }

    // Drags `area` on the selection overlay: from its top left corner to one
    // past its bottom right, so that the rectangle holds exactly its pixels.
    bool dragSelection(const QRect &area, QString *why, const QString &galleryScene = {})
    {
        const QPoint from = area.topLeft();
        const QPoint to = from + QPoint(area.width(), area.height());
        if (!m_desktop.pressAndMove(from, to, why))
            return false;
        // A person lets go once the rectangle is drawn where they want it.
        QString drawnWhy;
        const bool drawn = waitForScreen(
            [&](const QImage &shot, QString *w) { return showsSelection(shot, m_backdrop.picture(), area, w); },
            &drawnWhy, 10s);
        if (drawn)
            keepForGallery(galleryScene, m_lastShot, m_lastShot.rect(), 0.5);
        // Let go whatever was seen, or the button stays down for the next test.
        const bool released = m_desktop.moveAndRelease(to, why);
        if (!drawn) {
            *why = QStringLiteral("the overlay does not show the selection of %1: %2").arg(describe(area), drawnWhy);
            return false;
        }
        return released && waitUntilSelectionCloses(why);
    }

    bool waitUntilSelectionCloses(QString *why)
    {
        if (QTest::qWaitFor([&] { return !m_desktop.isWindowVisible(AppUnderTest::overlayTitlePattern()); }, 10000))
            return true;
        *why = QStringLiteral("the selection overlay is still open");
        return false;
    }

    bool clip(const QRect &area, QString *why)
    {
        return pressCaptureButton(why) && dragSelection(area, why);
    }

    // One whole recognition of a formula, for scenarios that need it as
    // their starting point.
    bool clipAndSeeFormula(const QRect &area, const QString &latex, QString *why)
    {
        const qsizetype sent = m_service.requests().size();
        if (!clip(area, why) || !m_service.waitForRequests(sent + 1, 15s, why)
            || !verifyRequest(m_service.requests().at(sent), area, why) || !waitForClipboard(latex, why))
            return false;
        const QImage clip = m_backdrop.pixelsOf(area);
        return waitForScreen(
            [&](const QImage &shot, QString *w) {
                return showsClip(shot, m_layout, clip, w)
                    && showsOutcome(shot, m_layout, m_palette, Outcome::Formula, w)
                    && showsSnackBar(shot, m_layout, m_palette, w);
            },
            why);
    }

    // The clip and the outcome as before. The message bar and the round
    // button may have moved since; everything else must be as it was. The
    // bar is 48 px high at the bottom, and its shadow reaches about a dozen
    // pixels above it.
    bool sameHomeScreen(const QImage &before, const QImage &now, QString *why)
    {
        const QRect window = m_layout.window();
        const QRect steady[] = {QRect(window.left(), window.top(), window.width() - 100, window.height() - 76),
                                QRect(window.left(), window.top(), window.width(), window.height() - 160)};
        for (const QRect &area : steady) {
            const int differing = differingPixels(before, now, area);
            if (differing > 0) {
                *why = QStringLiteral("%1 pixels of the window changed in %2").arg(differing).arg(describe(area));
                return false;
            }
        }
        return true;
    }

    // What the service received for a clip of `area`: the request, its JSON
    // body, and a PNG of exactly the dragged pixels, also kept in the
    // capture file.
    bool verifyRequest(const ReceivedRequest &request, const QRect &area, QString *why)
    {
        const auto fail = [&](const QString &what) {
            *why = QStringLiteral("request for the clip of %1: %2").arg(describe(area), what);
            return false;
        };
        if (request.method != QLatin1String("POST") || request.target != requestPath)
            return fail(QStringLiteral("%1 %2, expected POST %3").arg(request.method, request.target, requestPath));
        const QStringList contentType = request.headerValues(QStringLiteral("Content-Type"));
        if (contentType != QStringList{QStringLiteral("application/json; charset=UTF-8")})
            return fail(QStringLiteral("Content-Type %1").arg(contentType.join(QStringLiteral(" | "))));
        const QStringList length = request.headerValues(QStringLiteral("Content-Length"));
        if (length != QStringList{QString::number(request.body.size())})
            return fail(QStringLiteral("Content-Length %1 for a body of %2 bytes")
                            .arg(length.join(QStringLiteral(" | ")))
                            .arg(request.body.size()));
        if (!request.headerValues(QStringLiteral("Authorization")).isEmpty())
            return fail(QStringLiteral("a credential was sent"));

        // Spelt with escapes: moc 6.4 loses its way in raw strings holding quotes.
        const QByteArray head = "{\"data\":\"";
        const QByteArray tail = "\",\"inputForm\":\"Image\"}";
        if (!request.body.startsWith(head) || !request.body.endsWith(tail))
            return fail(QStringLiteral("the body is not the request's compact JSON: %1")
                            .arg(QString::fromUtf8(request.body.left(60))));
        const QByteArray data = request.body.mid(head.size(), request.body.size() - head.size() - tail.size());
        const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.toBase64() != data)
            return fail(QStringLiteral("\"data\" is not padded standard Base64"));
        const QByteArray &png = decoded.decoded;
        if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
            return fail(QStringLiteral("\"data\" is not a PNG"));

        const QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
        if (image.size() != area.size())
            return fail(QStringLiteral("the picture is %1×%2").arg(image.width()).arg(image.height()));
        const QImage expected = m_backdrop.pixelsOf(area);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != expected.pixel(x, y)) {
                    return fail(QStringLiteral("pixel (%1, %2) of the picture is #%3, the screen had #%4")
                                    .arg(x).arg(y)
                                    .arg(image.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                                    .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0')));
                }
            }
        }

        const QString folder = m_runtime->filePath(QStringLiteral("formula-clip"));
        QFile captureFile(folder + QStringLiteral("/math.png"));
        if (!captureFile.open(QIODevice::ReadOnly) || captureFile.readAll() != png)
            return fail(QStringLiteral("%1 does not hold the clip that was sent").arg(captureFile.fileName()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        if (QFileInfo(folder).permissions() & others)
            return fail(QStringLiteral("%1 is open to other users").arg(folder));
        return true;
    }

    void keepForGallery(const QString &scene, const QImage &shot, const QRect &area, qreal scale = 1)
    {
        if (m_galleryDir.isEmpty() || scene.isEmpty())
            return;
        QImage picture = shot.copy(area);
        if (scale != 1)
            picture = picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // formula-light.png, formula-dark.png, ...: the names the README shows.
        const QString file =
            QDir(m_galleryDir).filePath(scene + QLatin1Char('-') + themeName(m_theme) + QStringLiteral(".png"));
        QVERIFY2(picture.save(file, "PNG"), qPrintable(QStringLiteral("cannot write ") + file));
    }

    void reportFailure()
    {
        const QString folder = QDir::current().filePath(QStringLiteral("e2e-failures"));
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        QImage shot = m_desktop.screenshot();
        if (shot.isNull())
            shot = m_lastShot;
        if (QDir().mkpath(folder) && !shot.isNull()) {
            const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
            if (shot.save(file, "PNG"))
                qInfo("screen at the failure: %s", qPrintable(file));
            if (!m_lastShot.isNull() && m_lastShot != shot && m_lastShot.save(QDir(folder).filePath(name + QStringLiteral("-last-checked.png")), "PNG"))
                qInfo("last screenshot checked: %s", qPrintable(QDir(folder).filePath(name + QStringLiteral("-last-checked.png"))));
        }
        if (m_app) {
            QString where;
            if (const auto geometry = m_desktop.windowGeometry(m_app->window(), &where))
                where = QStringLiteral("%1,%2 %3x%4").arg(geometry->x()).arg(geometry->y()).arg(geometry->width()).arg(geometry->height());
            qInfo("the window now: %s (placed at %d,%d)", qPrintable(where), m_app->windowGeometry().x(),
                  m_app->windowGeometry().y());
            qInfo("%s", qPrintable(m_app->diagnostics()));
        }
        qInfo("fake recognition service:\n%s", qPrintable(m_service.log()));
    }

    Backdrop m_backdrop;
    QTemporaryDir m_work;
    VirtualDesktop m_desktop;
    DesktopPortal m_portal;
    RecognitionService m_service;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<AppUnderTest> m_app;
    HomeLayout m_layout;
    Theme m_theme = Theme::Light;
    Palette m_palette = Palette::of(Theme::Light);
    QString m_galleryDir;
    QImage m_lastShot;
};

int main(int argc, char **argv)
{
    // The suite paints its backdrop off screen; only the programs it starts
    // use the X server, its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    FormulaClipEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_formula_clip.moc"
