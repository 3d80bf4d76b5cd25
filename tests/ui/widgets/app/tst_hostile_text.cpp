// Whatever text the recognition service sends, in the whole window: markup, bidirectional
// controls, NUL characters and a mebibyte of text are shown as they are, copied as they are,
// and leave the window's halves, its button and its message bar where they were, without
// holding the user-interface thread.

#include "tests/support/https_test_server.h"
#include "tests/support/test_pki.h"
#include "tests/ui/widgets/app/app_fixture.h"
#include "tests/ui/widgets/pages/home/fake_facilities.h"
#include "ui/widgets/snackbar/snack_bar.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace formulaclip;
using namespace formulaclip::test;
using namespace Qt::StringLiterals;
using State = HomePage::PageState;

namespace {

const QString sentinel = u"copied by the user before"_s;
const QString copyLabel = u"Copied to clipboard: "_s;
constexpr qsizetype mebibyte = 1 << 20;

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool shown(const QQuickItem *item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

bool inside(const QRectF &inner, const QRectF &outer)
{
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

QString describe(const QRectF &rect)
{
    return u"%1,%2 %3x%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The service's answer, carrying `text` where a page in `state` reads it.
QByteArray answerWith(State state, const QString &text)
{
    const std::string utf8 = text.toStdString();
    const nlohmann::ordered_json body = {
        {"latex", state == State::Formula ? utf8 : std::string()},
        {"ocrText", state == State::PlainText ? utf8 : std::string()},
        {"solution", ""},
        {"timestamp", 1700000000123},
        {"isError", state == State::Failure},
        {"errorMessage", state == State::Failure ? utf8 : std::string()},
        {"customLatex", ""},
        {"keyboardLatexInput", ""},
    };
    return QByteArray::fromStdString(body.dump());
}

// The copy message as announced: the page cuts a text of more than 4000 characters to its
// first 4000 (3999 rather than split a surrogate pair) and an ellipsis; the clipboard still
// gets it whole.
QString announced(const QString &text)
{
    constexpr qsizetype limit = 4000;
    if (text.size() <= limit)
        return copyLabel + text;
    const qsizetype cut = text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
    return copyLabel + text.left(cut) + QChar(0x2026);
}

// `pattern` repeated to exactly a mebibyte of characters.
QString mebibyteOf(const QString &pattern)
{
    return pattern.repeated(mebibyte / pattern.size() + 1).left(mebibyte);
}

// The longest time the user-interface thread went without turning, from now on.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        m_sinceTick.start();
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            ++m_ticks;
            m_longestMs = qMax(m_longestMs, m_sinceTick.restart());
        });
        m_ticker.start(10);
    }

    qint64 longestMs() const { return qMax(m_longestMs, m_sinceTick.elapsed()); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestMs = 0;
    int m_ticks = 0;
};

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textIsShownAndCopiedAsItIs_data();
    void textIsShownAndCopiedAsItIs();

private:
    // Presses the button with the service answering `answer`; true once the page left Busy.
    bool runWithAnswer(AppWindow &app, const QByteArray &answer);
    void verifyLayout(const AppWindow &app);
    void verifyOutcome(const AppWindow &app, State state, const QString &text, const StallWatch &watch);
    void verifyCopyAndAnnouncement(const AppWindow &app, State state, const QString &text);

    TestPki m_pki;
    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<FakeRegionCapture> m_capture = std::make_unique<FakeRegionCapture>();
    FakeTemporaryDirectory m_directory;
};

void TestHostileText::initTestCase()
{
    // Tests must not follow the desktop this runs on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
}

void TestHostileText::init()
{
    m_server = std::make_unique<HttpsTestServer>(m_pki.issue());
    QVERIFY(m_server->listenOnLoopback());
    m_capture->script.clear();
    QGuiApplication::clipboard()->setText(sentinel);
}

void TestHostileText::cleanup()
{
    m_server.reset();
}

void TestHostileText::textIsShownAndCopiedAsItIs_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");

    const QString markup = u"<b>x</b> &amp; <img src=\"file:///etc/passwd\"> &lt;i&gt;"_s;
    // Right-to-left override, and the four isolates, none of them closed.
    const QString bidi = u"a\u202Eb \u2066c \u2067d \u2068e \u2069f"_s;
    const QString nul = u"a"_s + QChar(0) + u"b"_s + QChar(0);

    for (const auto &[state, name] : {std::pair{State::PlainText, "plain text"},
                                      std::pair{State::Failure, "failure"}}) {
        QTest::addRow("%s: markup", name) << state << markup;
        QTest::addRow("%s: bidirectional controls", name) << state << bidi;
        QTest::addRow("%s: NUL", name) << state << nul;
        QTest::addRow("%s: a mebibyte of words", name)
            << state << mebibyteOf(u"<b>x</b> &amp; \u202Ey "_s);
        // No place to break a line: wrapped whole, this took a minute.
        QTest::addRow("%s: a mebibyte in one word", name) << state << mebibyteOf(u"x"_s);
    }
    QTest::newRow("formula: markup") << State::Formula << markup;
    QTest::newRow("formula: bidirectional controls") << State::Formula << bidi;
    QTest::newRow("formula: NUL") << State::Formula << nul;
    // Far more than the typesetter finishes within its time limit.
    QTest::newRow("formula: a mebibyte") << State::Formula << mebibyteOf(u"x+"_s);
}

void TestHostileText::textIsShownAndCopiedAsItIs()
{
    QFETCH(State, state);
    QFETCH(QString, text);
    RecognitionEndpoint endpoint;
    endpoint.url = m_server->url(u"/cameraexp/api/v1/getlatex"_s);
    endpoint.extraCaCertificates = {m_pki.authority().certificate};
    AppWindow app;
    app.services = fakeServices(m_capture.get(), &m_directory, endpoint);
    QVERIFY(app.load());

    StallWatch watch;
    QVERIFY(runWithAnswer(app, answerWith(state, text)));
    QCOMPARE(app.page()->state(), state);
    // Slow is not measured here; a thread held for seconds is a hang.
    QVERIFY2(watch.longestMs() < 5000,
             qPrintable(u"the user-interface thread stood still for %1 ms"_s.arg(watch.longestMs())));
    // The bar first: it leaves again after four seconds.
    verifyCopyAndAnnouncement(app, state, text);
    if (QTest::currentTestFailed())
        return;
    verifyLayout(app);
    if (QTest::currentTestFailed())
        return;
    verifyOutcome(app, state, text, watch);
    if (QTest::currentTestFailed())
        return;
    verifyLayout(app);
    QVERIFY2(watch.longestMs() < 5000,
             qPrintable(u"the user-interface thread stood still for %1 ms"_s.arg(watch.longestMs())));
}

bool TestHostileText::runWithAnswer(AppWindow &app, const QByteArray &answer)
{
    m_server->enqueue(ScriptedResponse::json(answer));
    m_capture->script.push_back({formulaClipPng(), false, false});
    app.page()->snap();
    return QTest::qWaitFor([&] {
        const State state = app.page()->state();
        return state != State::NoClip && state != State::Busy;
    }, 20000);
}

// The halves keep their equal shares of the window, and the button its corner, above the
// bar when one is on show.
void TestHostileText::verifyLayout(const AppWindow &app)
{
    const QRectF body = sceneRect(app.find<QQuickItem>("scaffold"));
    const QRectF upper = sceneRect(app.find<QQuickItem>("upperHalf"));
    const QRectF lower = sceneRect(app.find<QQuickItem>("lowerHalf"));
    QCOMPARE(upper, QRectF(body.x(), body.y(), body.width(), body.height() / 2));
    QCOMPARE(lower, QRectF(body.x(), body.y() + body.height() / 2, body.width(), body.height() / 2));

    auto *button = app.find<QQuickItem>("captureButton");
    QVERIFY(shown(button));
    QVERIFY(button->isEnabled());
    const QRectF buttonRect = sceneRect(button);
    const qreal barHeight = app.find<QQuickItem>("snackBarHost")->property("occupiedHeight").toReal();
    QCOMPARE(buttonRect.right(), app.window->width() - 16.0);
    QCOMPARE(buttonRect.bottom(), app.window->height() - 16.0 - barHeight);
    QVERIFY(buttonRect.top() >= 0);
}

void TestHostileText::verifyOutcome(const AppWindow &app, State state, const QString &text,
                                    const StallWatch &watch)
{
    // What may be drawn: the lower half less its insets (32, 16, 32, 32).
    const QRectF box = sceneRect(app.find<QQuickItem>("lowerHalf")).adjusted(32, 16, -32, -32);
    if (state != State::Formula) {
        auto *item = app.find<QQuickItem>(state == State::PlainText ? "plainText" : "failureText");
        QVERIFY(shown(item));
        QVERIFY(item->property("text").toString() == text); // QCOMPARE would print a mebibyte
        QCOMPARE(item->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY2(inside(sceneRect(item), box),
                 qPrintable(u"text at %1, box %2"_s.arg(describe(sceneRect(item)), describe(box))));
        return;
    }

    auto *formula = app.find<QQuickItem>("formula");
    QVERIFY(shown(formula));
    QVERIFY(formula->property("latex").toString() == text);
    // The typesetter works on a thread of its own; Loading (0) until it answers.
    const int ticksBefore = watch.ticks();
    QElapsedTimer typesetting;
    typesetting.start();
    QTRY_VERIFY_WITH_TIMEOUT(formula->property("status").toInt() != 0, 30000);
    if (typesetting.elapsed() > 2000) {
        // A blocked thread would let one tick through after it returns.
        const int ticks = watch.ticks() - ticksBefore;
        QVERIFY2(ticks > 20, qPrintable(u"%1 ticks in %2 ms"_s.arg(ticks).arg(typesetting.elapsed())));
    }
    if (formula->property("status").toInt() == 1) {
        auto *picture = app.find<QQuickItem>("formulaPicture");
        QTRY_VERIFY(!picture->property("paintedRect").toRectF().isEmpty());
        QVERIFY(inside(picture->mapRectToScene(picture->property("paintedRect").toRectF()), box));
    } else {
        // The typesetter's own message, as plain text, scaled into the box.
        auto *message = app.find<QQuickItem>("formulaMessage");
        QVERIFY(shown(message));
        QVERIFY(!message->property("text").toString().isEmpty());
        QCOMPARE(message->property("text").toString(), formula->property("message").toString());
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY2(inside(sceneRect(message), box),
                 qPrintable(u"message at %1, box %2"_s.arg(describe(sceneRect(message)), describe(box))));
    }
}

void TestHostileText::verifyCopyAndAnnouncement(const AppWindow &app, State state,
                                                const QString &text)
{
    auto *host = app.find<QQuickItem>("snackBarHost");
    if (state == State::Failure) {
        // A failure is neither copied nor announced.
        QTest::qWait(100); // a message is handed over within a turn or two
        QVERIFY(!host->property("hasCurrent").toBool());
        QCOMPARE(QGuiApplication::clipboard()->text(), sentinel);
        return;
    }

    // Every character, NUL and bidirectional controls included.
    QVERIFY(QGuiApplication::clipboard()->text() == text);

    QTRY_COMPARE_WITH_TIMEOUT(host->property("phase").toString(), u"shown"_s, 5000);
    const SnackBar bar = host->property("current").value<SnackBar>();
    QCOMPARE(bar.plainText(), announced(text));
    // As drawn: the rich text read back gives the characters as sent, cut with an ellipsis
    // where three lines are full. Markup taken as markup would be missing from it.
    auto *label = app.find<QQuickItem>("snackBarText");
    QTextDocument document;
    document.setHtml(label->property("text").toString());
    QString drawn = document.toPlainText();
    if (drawn.endsWith(QChar(0x2026)))
        drawn.chop(1);
    QVERIFY2(drawn.size() > copyLabel.size() && bar.plainText().startsWith(drawn),
             qPrintable(drawn.left(200)));
    QVERIFY(label->property("lineCount").toInt() <= 3);
    const QRectF barRect = sceneRect(app.find<QQuickItem>("snackBar"));
    QVERIFY(barRect.height() <= 14 + 3 * 20 + 14);
    QCOMPARE(barRect.bottom(), qreal(app.window->height()));
    QCOMPARE(barRect.width(), qreal(app.window->width()));
}

QTEST_MAIN(TestHostileText)
#include "tst_hostile_text.moc"
