// One press of the button, from the capture to what the page, the clipboard
// and the message channel hold afterwards, against a loopback HTTPS service.
#include "tests/support/https_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_pki.h"
#include "tests/ui/widgets/pages/home/fake_facilities.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/snackbar/snack_bar_scope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace formulaclip;
using namespace formulaclip::test;
using State = HomePage::PageState;

namespace {

const QString sentinel = QStringLiteral("copied by the user before");

QByteArray answer(const char *latex, const char *ocrText, bool isError = false, const char *errorMessage = "")
{
    nlohmann::ordered_json body = {
        {"latex", latex},
        {"ocrText", ocrText ? nlohmann::ordered_json(ocrText) : nlohmann::ordered_json(nullptr)},
        {"solution", ""},
        {"timestamp", 1700000000123},
        {"isError", isError},
        {"errorMessage", errorMessage},
        {"customLatex", ""},
        {"keyboardLatexInput", ""},
    };
    return QByteArray::fromStdString(body.dump());
}

} // namespace

class TestSnap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_messages = subscribeToMessages([this](const StyledSpan &message) { m_received << message; });
    }

    void init()
    {
        m_server = std::make_unique<HttpsTestServer>(m_pki.issue());
        QVERIFY(m_server->listenOnLoopback());
        RecognitionEndpoint endpoint;
        endpoint.url = m_server->url(QStringLiteral("/cameraexp/api/v1/getlatex"));
        endpoint.extraCaCertificates = {m_pki.authority().certificate};
        endpoint.stallTimeout = std::chrono::seconds(5);
        // A page of its own for each test, and with it a capture path not yet looked up.
        m_page = std::make_unique<HomePage>(fakeServices(&m_capture, &m_directory, endpoint));
        m_capture.script.clear();
        m_received.clear();
        QGuiApplication::clipboard()->setText(sentinel);
    }

    void cleanup()
    {
        m_page.reset();
        m_server.reset();
    }

    // What the page, the clipboard and the message channel hold after one run
    // that got an answer. Rows follow the outcomes a user can meet.
    void runEndsWithTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QString>("ocrText");
        QTest::addColumn<QString>("errorContains");
        QTest::addColumn<QString>("copied");

        QTest::newRow("formula") << answer("\\frac{a}{b} < c & d", "ignored") << 200 << State::Formula
                                 << "\\frac{a}{b} < c & d" << "" << "" << "\\frac{a}{b} < c & d";
        QTest::newRow("plain text when no formula") << answer("", "Hello world") << 200 << State::PlainText
                                                    << "" << "Hello world" << "" << "Hello world";
        QTest::newRow("service error wins over a formula") << answer("x", "y", true, "Image too blurry") << 200
                                                           << State::Failure << "" << "" << "Image too blurry" << "";
        QTest::newRow("service error with empty text") << answer("", nullptr, true, "") << 200 << State::Failure
                                                       << "" << "" << "" << "";
        QTest::newRow("nothing recognised: nothing copied or announced") << answer("", nullptr) << 200
                                                                         << State::NothingFound << "" << "" << "" << "";
        QTest::newRow("status other than 200 is shown") << QByteArray("busy") << 503 << State::Failure << "" << ""
                                                        << "503" << "";
        QTest::newRow("HTML instead of JSON") << QByteArray("<html><body>Bad gateway</body></html>") << 200
                                              << State::Failure << "" << "" << "could not be read" << "";
        QTest::newRow("answer without latex") << QByteArray("{\"ocrText\":\"x\",\"solution\":\"\",\"timestamp\":1,"
                                                            "\"isError\":false,\"errorMessage\":\"\",\"customLatex\":\"\","
                                                            "\"keyboardLatexInput\":\"\"}")
                                              << 200 << State::Failure << "" << ""
                                              << "answer could not be understood" << "";
    }

    void runEndsWithTheAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(State, state);
        QFETCH(QString, latex);
        QFETCH(QString, ocrText);
        QFETCH(QString, errorContains);
        QFETCH(QString, copied);

        m_server->enqueue(ScriptedResponse::json(body, "application/json; charset=utf-8", status));
        m_capture.script.push_back({QByteArray("clip-1"), false, false});
        QSignalSpy changes(m_page.get(), &HomePage::changed);
        QList<State> announced;
        connect(m_page.get(), &HomePage::changed, this, [&] { announced << m_page->state(); });

        m_page->snap();
        QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty() && announced.last() != State::Busy, 10000);

        QCOMPARE(m_page->state(), state);
        QCOMPARE(m_page->latex(), latex);
        QCOMPARE(m_page->ocrText(), ocrText);
        QCOMPARE(m_page->imageBytes().value(), QByteArray("clip-1"));
        QVERIFY(!m_page->isLoading());
        if (!errorContains.isEmpty())
            QVERIFY2(m_page->errorMessageText().contains(errorContains), qPrintable(m_page->errorMessageText()));
        // Busy first; a failure text the request caught is announced while still busy.
        QCOMPARE(announced.first(), State::Busy);
        QVERIFY(announced.size() == 2 || (announced.size() == 3 && announced[1] == State::Busy));

        // The request went out once, as the clip's Base64 in the request body.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().body,
                 QByteArray("{\"data\":\"") + QByteArray("clip-1").toBase64() + "\",\"inputForm\":\"Image\"}");

        QCoreApplication::processEvents(); // messages are handed over a turn later
        if (copied.isEmpty()) {
            QCOMPARE(QGuiApplication::clipboard()->text(), sentinel);
            QTest::qWait(100);
            QCOMPARE(m_received.size(), 0);
        } else {
            QCOMPARE(QGuiApplication::clipboard()->text(), copied);
            QTRY_COMPARE(m_received.size(), 1);
            const StyledSpan &message = m_received.first();
            QCOMPARE(message.children.size(), std::size_t(2));
            QCOMPARE(message.children[0].text.value(), QStringLiteral("Copied to clipboard: "));
            QCOMPARE(message.children[0].style->fontWeight.value(), 700);
            QCOMPARE(message.children[1].text.value(), copied);
            QVERIFY(!message.children[1].style);
        }
    }

    // A bar shows a few lines; a huge answer is cut in the message only.
    void hugeAnswerIsCopiedWholeAndAnnouncedCut()
    {
        const std::string latex(100000, 'x');
        m_server->enqueue(ScriptedResponse::json(answer(latex.c_str(), nullptr)));
        m_capture.script.push_back({QByteArray("huge"), false, false});
        m_page->snap();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->state() == State::Formula, 10000);
        QCOMPARE(QGuiApplication::clipboard()->text().size(), qsizetype(latex.size()));
        QTRY_COMPARE(m_received.size(), 1);
        const QString shown = m_received.first().children[1].text.value();
        QVERIFY(shown.size() < 5000);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(QString::fromStdString(latex).startsWith(shown.chopped(1)));
    }

    void cancelledOrRepeatedClipChangesNothing()
    {
        m_server->enqueue(ScriptedResponse::json(answer("x^2", nullptr)));
        m_capture.script = {{QByteArray("same"), false, false}, {std::nullopt, false, false},
                             {QByteArray("same"), false, false}};
        m_page->snap();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->state() == State::Formula, 10000);
        QSignalSpy changes(m_page.get(), &HomePage::changed);

        m_page->snap(); // cancelled
        m_page->snap(); // the same bytes again
        QTRY_VERIFY(m_capture.script.empty());
        QTest::qWait(50);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_page->latex(), QStringLiteral("x^2"));
        // Only the first run's copy is announced: a cancel is no failure.
        QCOMPARE(m_received.size(), 1);
        QCOMPARE(m_received.first().children[0].text.value(), QStringLiteral("Copied to clipboard: "));
    }

    // While the user drags, the connection to the service is opened; the
    // request goes out on it, and a press that ends without a clip closes it.
    void connectionIsOpenedWhileTheUserDrags_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("clip");
        QTest::newRow("a clip") << std::optional<QByteArray>("clip");
        QTest::newRow("cancelled") << std::optional<QByteArray>();
    }

    void connectionIsOpenedWhileTheUserDrags()
    {
        QFETCH(std::optional<QByteArray>, clip);
        m_server->enqueue(ScriptedResponse::json(answer("x^2", nullptr)));
        m_capture.script = {{clip, false, true}};
        m_page->snap();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->handshakesCompleted(), 1, 5000);
        QVERIFY(m_server->requests().isEmpty());

        m_capture.release();
        if (clip) {
            QTRY_VERIFY_WITH_TIMEOUT(m_page->state() == State::Formula, 10000);
            QCOMPARE(m_server->requests().size(), 1);
            QCOMPARE(m_server->requests().first().connectionId, 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionsOpen(), 0, 5000);
        QCOMPARE(m_server->connectionsAccepted(), 1);
        QCOMPARE(m_server->requests().size(), clip ? 1 : 0);
    }

    // A failure before the clip is shown leaves the page alone but is
    // announced with its reason, and the next press works.
    void failureBeforeTheClipIsAnnouncedAndTheNextPressWorks()
    {
        m_directory.failuresLeft = 1;
        m_directory.lookups = 0;
        m_capture.script = {{QByteArray("after"), true, false}, {QByteArray("after"), false, false}};
        m_server->enqueue(ScriptedResponse::json(answer("y", nullptr)));
        QGuiApplication::clipboard()->setText(QStringLiteral("before the failures"));
        QSignalSpy changes(m_page.get(), &HomePage::changed);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Screen capture failed: .*Windows error 5"));
        m_page->snap(); // the temporary folder cannot be found
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Screen capture failed: .*clipboard"));
        m_page->snap(); // the capture itself fails
        QTRY_COMPARE(m_capture.script.size(), std::size_t(1));
        QTRY_COMPARE(m_received.size(), 2);
        QTest::qWait(20);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_page->state(), State::NoClip);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before the failures"));
        const QStringList reasons{QStringLiteral("Windows error 5"), QStringLiteral("clipboard could not be opened")};
        for (qsizetype i = 0; i < reasons.size(); ++i) {
            const StyledSpan &message = m_received.at(i);
            QCOMPARE(message.children.size(), std::size_t(2));
            QCOMPARE(message.children[0].text.value(), QStringLiteral("Couldn't take a screenshot: "));
            QCOMPARE(message.children[0].style->fontWeight.value(), 700);
            QVERIFY2(message.children[1].text.value().contains(reasons.at(i)),
                     qPrintable(message.children[1].text.value()));
        }

        m_page->snap();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->state() == State::Formula, 10000);
        // Looked up until it worked, then never again.
        QCOMPARE(m_directory.lookups, 2);
        QCOMPARE(m_capture.paths.last(), m_directory.directory + QStringLiteral("/math.png"));
    }

    void capturePathIsLookedUpOnce()
    {
        m_directory.lookups = 0;
        const CaptureFilePath filePath([this] { return &m_directory; });
        const QString first = runTask(filePath.path());
        const QString second = runTask(filePath.path());
        QCOMPARE(first, m_directory.directory + QStringLiteral("/math.png"));
        QCOMPARE(second, first);
        QCOMPARE(m_directory.lookups, 1);
    }

    // The newest accepted clip owns the page: an older run whose answer comes
    // late writes, copies and announces nothing.
    void overlappingRunsShowOnlyTheNewestClip()
    {
        ScriptedResponse slow = ScriptedResponse::json(answer("old", nullptr));
        slow.headDelay = std::chrono::milliseconds(1500);
        m_server->enqueue(slow);
        m_server->enqueue(ScriptedResponse::json(answer("new", nullptr)));
        m_capture.script = {{QByteArray("older clip"), false, false}, {QByteArray("newer clip"), false, false}};

        QSignalSpy closed(m_server.get(), &HttpsTestServer::connectionClosed);
        m_page->snap();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);
        QVERIFY(m_page->isLoading());
        const int olderConnection = m_server->requests().first().connectionId;

        // The UI thread keeps turning while the request waits.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);

        m_page->snap(); // a press during the run
        QTRY_VERIFY_WITH_TIMEOUT(m_page->state() == State::Formula, 10000);
        QCOMPARE(m_page->latex(), QStringLiteral("new"));
        QCOMPARE(m_page->imageBytes().value(), QByteArray("newer clip"));

        // Let the older answer arrive and be dropped: its client closes when read.
        QTRY_VERIFY_WITH_TIMEOUT(closed.contains(QVariantList{olderConnection}), 5000);
        QCoreApplication::processEvents();
        QVERIFY(ticks > 20);
        QCOMPARE(m_page->latex(), QStringLiteral("new"));
        QCOMPARE(m_page->imageBytes().value(), QByteArray("newer clip"));
        QVERIFY(!m_page->isLoading());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("new"));
        QCOMPARE(m_received.size(), 1);
    }

    // While the newest run waits, the page stays busy even when an older run ends.
    void olderRunEndingFirstLeavesTheNewestBusy()
    {
        ScriptedResponse first = ScriptedResponse::json(answer("first result", nullptr));
        // Long enough for the second press to be accepted first even on a busy machine.
        first.headDelay = std::chrono::milliseconds(1000);
        ScriptedResponse second = ScriptedResponse::json(answer("second result", nullptr));
        second.headDelay = std::chrono::milliseconds(3000);
        m_server->enqueue(first);
        m_server->enqueue(second);
        m_capture.script = {{QByteArray("first"), false, false}, {QByteArray("second"), false, false}};
        QSignalSpy closed(m_server.get(), &HttpsTestServer::connectionClosed);

        m_page->snap();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);
        m_page->snap();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 5000);
        // The older run's client closes once its answer is read.
        const int olderConnection = m_server->requests().first().connectionId;
        QTRY_VERIFY_WITH_TIMEOUT(closed.contains(QVariantList{olderConnection}), 5000);
        QCoreApplication::processEvents();
        QVERIFY(m_page->isLoading());
        QCOMPARE(m_page->latex(), QString());
        QCOMPARE(m_page->imageBytes().value(), QByteArray("second"));

        QTRY_VERIFY_WITH_TIMEOUT(m_page->latex() == QStringLiteral("second result"), 10000);
        QVERIFY(!m_page->isLoading());
        QCOMPARE(m_received.size(), 1);
    }

    void runThatOutlivesItsPageEndsQuietly()
    {
        ScriptedResponse slow = ScriptedResponse::json(answer("late", nullptr));
        slow.headDelay = std::chrono::milliseconds(300);
        m_server->enqueue(slow);
        m_capture.script = {{QByteArray("clip"), false, false}};
        QSignalSpy closed(m_server.get(), &HttpsTestServer::connectionClosed);
        m_page->snap();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);
        m_page.reset(); // the window closed while the request ran
        // The run read its answer (its client closed) and then ended quietly.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        QTest::qWait(100); // a message would be handed over within a turn or two
        QCOMPARE(QGuiApplication::clipboard()->text(), sentinel);
        QCOMPARE(m_received.size(), 0);
    }

private:
    TestPki m_pki;
    std::unique_ptr<HttpsTestServer> m_server;
    // The fakes outlive every page that reaches them.
    FakeTemporaryDirectory m_directory;
    FakeRegionCapture m_capture;
    std::unique_ptr<HomePage> m_page;
    MessageSubscription m_messages;
    QList<StyledSpan> m_received;
};

QTEST_MAIN(TestSnap)
#include "tst_snap.moc"
