// Five hundred presses of the button in a seeded random order, against a loopback
// HTTPS service that answers each request after a short random wait with one of the
// outcomes the real service (or the way to it) can give. Captures that take a while
// and answers that come back out of order make runs overlap. After every step, and
// whenever the page announces a change, the page must show one consistent outcome of
// the clip on show; the clipboard and the message channel must only ever carry the
// result of the newest run.
//
// Every run prints its seed; FORMULACLIP_STRESS_SEED=<number> replays its sequence
// of presses and answers (the timing of the machine is not replayed).
#include "tests/support/https_test_server.h"
#include "tests/support/test_pki.h"
#include "tests/ui/widgets/pages/home/fake_facilities.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/snackbar/snack_bar_scope.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define FORMULACLIP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FORMULACLIP_ASAN 1
#endif
#endif

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;
using State = HomePage::PageState;

namespace {

constexpr int pressCount = 500;
// Long enough for every one-time cost (the first TLS context, the system's CA
// list, the allocator's pools) to be paid before memory and stalls are measured.
constexpr int warmUpPresses = 50;
constexpr quint64 defaultSeed = 20240611;
constexpr char seedVariable[] = "FORMULACLIP_STRESS_SEED";

// Generous bounds: they catch a leak per run or a blocked UI thread, not noise.
// Under AddressSanitizer freed memory stays resident in its quarantine (up to
// 256 MiB), and every TLS handshake, the loopback service's included, runs on this
// thread several times slower: a few that start together hold it for 150-350 ms.
#ifdef FORMULACLIP_ASAN
constexpr qint64 rssGrowthBound = 384ll << 20;
constexpr qint64 uiGapBoundMs = 1000;
#else
constexpr qint64 rssGrowthBound = 32ll << 20;
constexpr qint64 uiGapBoundMs = 250;
#endif

// How one recognition request ends, from the page's point of view.
enum class Outcome { Formula, PlainText, NothingFound, ErrorRecord, Status, Malformed, WrongShape, Reset };
constexpr std::array allOutcomes{Outcome::Formula,    Outcome::PlainText, Outcome::NothingFound,
                                 Outcome::ErrorRecord, Outcome::Status,    Outcome::Malformed,
                                 Outcome::WrongShape,  Outcome::Reset};

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Formula: return "formula";
    case Outcome::PlainText: return "text";
    case Outcome::NothingFound: return "nothing";
    case Outcome::ErrorRecord: return "error-record";
    case Outcome::Status: return "status";
    case Outcome::Malformed: return "malformed";
    case Outcome::WrongShape: return "wrong-shape";
    case Outcome::Reset: return "reset";
    }
    return "?";
}

// What one press of the button does at the capture.
struct Gesture {
    enum class Kind { NewClip, ClipOnShow, Cancel, Fail };
    Kind kind = Kind::Cancel;
    int press = 0;
    QByteArray clip;                 // NewClip only
    std::chrono::milliseconds takes{0}; // > 0: the user is still dragging this long
};

const char *gestureName(Gesture::Kind kind)
{
    switch (kind) {
    case Gesture::Kind::NewClip: return "new clip";
    case Gesture::Kind::ClipOnShow: return "clip on show";
    case Gesture::Kind::Cancel: return "cancel";
    case Gesture::Kind::Fail: return "capture fails";
    }
    return "?";
}

// A clip's name is its first line; every new clip has a name of its own.
QString clipName(const QByteArray &clip)
{
    const qsizetype end = clip.indexOf('\n');
    return QString::fromLatin1(end < 0 ? clip : clip.left(end));
}

// The service's answer for one clip, and what the page must end with.
struct Expectation {
    QString name;
    Outcome outcome = Outcome::Formula;
    std::chrono::milliseconds delay{0};
    int status = 200;
    qsizetype clipSize = 0;
    size_t clipHash = 0;

    QString latex() const { return QStringLiteral("\\frac{1}{x} + \\text{%1}").arg(name); }
    QString plainText() const { return QStringLiteral("Plain text of %1").arg(name); }
    QString recordError() const { return QStringLiteral("No formula found in %1").arg(name); }
    QByteArray reasonPhrase() const { return "Refused " + name.toLatin1(); }

    State settledState() const
    {
        switch (outcome) {
        case Outcome::Formula: return State::Formula;
        case Outcome::PlainText: return State::PlainText;
        case Outcome::NothingFound: return State::NothingFound;
        default: return State::Failure;
        }
    }

    // What the page copies and announces; empty: nothing.
    QString copied() const
    {
        switch (outcome) {
        case Outcome::Formula: return latex();
        case Outcome::PlainText: return plainText();
        default: return {};
        }
    }

    bool failureFits(const QString &text) const
    {
        switch (outcome) {
        case Outcome::ErrorRecord:
            return text == recordError();
        case Outcome::Status:
            return text.startsWith(QStringLiteral("The recognition service answered %1 %2 (")
                                       .arg(status)
                                       .arg(QString::fromLatin1(reasonPhrase())));
        case Outcome::Malformed:
            return text.startsWith(QStringLiteral("The recognition service's answer could not be read: "))
                   && text.contains(name);
        case Outcome::WrongShape:
            return text.startsWith(QStringLiteral("The recognition service's answer could not be understood: "));
        case Outcome::Reset:
            return text.startsWith(QStringLiteral(
                "The connection to the recognition service was lost before its answer was complete"));
        default:
            return false;
        }
    }

    QByteArray record(const QString &formula, std::optional<QString> ocrText, bool isError,
                      const QString &errorMessage) const
    {
        const nlohmann::ordered_json body = {
            {"latex", formula.toStdString()},
            {"ocrText", ocrText ? nlohmann::ordered_json(ocrText->toStdString()) : nlohmann::ordered_json(nullptr)},
            {"solution", ""},
            {"timestamp", 1700000000123},
            {"isError", isError},
            {"errorMessage", errorMessage.toStdString()},
            {"customLatex", ""},
            {"keyboardLatexInput", ""},
        };
        return QByteArray::fromStdString(body.dump());
    }

    ScriptedResponse response() const
    {
        ScriptedResponse response;
        switch (outcome) {
        case Outcome::Formula:
            // The plain text the service also sends is not what the page keeps.
            response = ScriptedResponse::json(record(latex(), plainText(), false, {}));
            break;
        case Outcome::PlainText:
            response = ScriptedResponse::json(record({}, plainText(), false, {}));
            break;
        case Outcome::NothingFound:
            response = ScriptedResponse::json(record({}, std::nullopt, false, {}));
            break;
        case Outcome::ErrorRecord:
            // The error flag wins over the LaTeX that comes with it.
            response = ScriptedResponse::json(record(latex(), std::nullopt, true, recordError()));
            break;
        case Outcome::Status:
            response = ScriptedResponse::json("{\"message\":\"try later\"}", "application/json", status);
            response.reasonPhrase = reasonPhrase();
            break;
        case Outcome::Malformed:
            // A raw control character inside a string: the reader's message quotes the
            // text up to it, which holds the clip's name.
            response = ScriptedResponse::json("{\"latex\":\"" + name.toLatin1() + "\x01\"}");
            break;
        case Outcome::WrongShape:
            response = ScriptedResponse::json("{\"ocrText\":\"" + name.toLatin1() + "\",\"isError\":false}");
            break;
        case Outcome::Reset:
            response = ScriptedResponse::json(record(latex(), std::nullopt, false, {}));
            response.cut = ScriptedResponse::Cut::ResetInBody;
            response.bodyBytesBeforeCut = response.body.size() / 2;
            break;
        }
        response.headDelay = delay;
        return response;
    }
};

// Captures as the user makes them: each press takes the next planned gesture, which
// may take a while and, for a repeated clip, clips what the page shows when it ends.
class PlannedRegionCapture : public RegionCapture {
public:
    std::deque<Gesture> planned;
    std::function<std::optional<QByteArray>()> clipOnShow;

    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString) override
    {
        if (planned.empty())
            throw std::runtime_error("the test planned no gesture");
        const Gesture gesture = std::move(planned.front());
        planned.pop_front();
        if (gesture.takes > 0ms)
            co_await QCoro::sleepFor(gesture.takes);
        switch (gesture.kind) {
        case Gesture::Kind::NewClip:
            co_return CaptureResult{gesture.clip};
        case Gesture::Kind::ClipOnShow:
            if (const std::optional<QByteArray> shown = clipOnShow()) {
                // Equal bytes in a buffer of their own, as a second capture gives them.
                co_return CaptureResult{QByteArray(shown->constData(), shown->size())};
            }
            co_return std::nullopt;
        case Gesture::Kind::Cancel:
            co_return std::nullopt;
        case Gesture::Kind::Fail:
            throw std::runtime_error(
                QStringLiteral("the clipboard could not be opened (press %1)").arg(gesture.press).toStdString());
        }
        co_return std::nullopt;
    }
};

// The process's resident size from Linux's /proc; -1 where there is none.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024; // "<n> kB"
    }
    return -1;
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

class TestSnapStress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_capture.clipOnShow = [this] { return m_page ? m_page->imageBytes() : std::nullopt; };
        m_messages = subscribeToMessages([this](const StyledSpan &message) { onMessage(message); });

        bool seedGiven = false;
        const quint64 seed = qEnvironmentVariable(seedVariable).toULongLong(&seedGiven);
        if (!qEnvironmentVariableIsEmpty(seedVariable) && !seedGiven)
            QFAIL(qPrintable(QStringLiteral("%1 must be a number").arg(QLatin1String(seedVariable))));
        m_seed = seedGiven ? seed : defaultSeed;
        m_random.seed(m_seed);
        qInfo("seed %llu (%s=%llu replays this sequence)", m_seed, seedVariable, m_seed);
    }

    // The newest clip owns the page whatever the order in which captures end and
    // answers arrive; nothing older reaches the page, the clipboard or the messages.
    void randomPressesKeepThePageConsistent()
    {
        m_server = std::make_unique<HttpsTestServer>(m_pki.issue());
        QVERIFY(m_server->listenOnLoopback());
        m_server->setResponder([this](const RecordedRequest &request) { return respond(request); });
        RecognitionEndpoint endpoint;
        endpoint.url = m_server->url(QStringLiteral("/cameraexp/api/v1/getlatex"));
        endpoint.extraCaCertificates = {m_pki.authority().certificate};
        endpoint.stallTimeout = 10s;
        m_page = std::make_unique<HomePage>(fakeServices(&m_capture, &m_directory, endpoint));
        connect(m_page.get(), &HomePage::changed, this, &TestSnapStress::onPageChanged);
        QGuiApplication::clipboard()->setText(QStringLiteral("copied by the user before"));
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TestSnapStress::onClipboardChanged);

        // The UI thread's heartbeat: a frame's worth of time between ticks, when it is free.
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 gap = sinceTick.restart();
            qint64 &worst = m_step < warmUpPresses ? m_worstGapWarmUp : m_worstGap;
            worst = std::max(worst, gap);
        });
        sinceTick.start();
        ticker.start(16);

        qint64 rssAfterWarmUp = -1;
        for (m_step = 0; m_step < pressCount; ++m_step) {
            press(planGesture());
            QVERIFY2(m_faults.isEmpty(), qPrintable(report()));
            // Mostly quick presses, now and then one after the answer is in.
            const int pace = std::uniform_int_distribution(0, 19)(m_random);
            const int pauseMs = pace < 4    ? 0
                                : pace < 15 ? std::uniform_int_distribution(1, 30)(m_random)
                                            : std::uniform_int_distribution(50, 130)(m_random);
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
            checkPage("after the pause");
            QVERIFY2(m_faults.isEmpty(), qPrintable(report()));

            const bool warmedUp = m_step == warmUpPresses - 1;
            if (warmedUp || m_step == pressCount - 1 || std::uniform_int_distribution(0, 49)(m_random) == 0) {
                QVERIFY2(settle(), qPrintable(report()));
                m_server->forgetRequests();
                if (warmedUp)
                    rssAfterWarmUp = residentBytes();
            }
        }
        const qint64 rssAtEnd = residentBytes();
        ticker.stop();

        QString outcomes;
        for (Outcome outcome : allOutcomes)
            outcomes += QStringLiteral(" %1=%2").arg(QLatin1String(outcomeName(outcome))).arg(m_answered[outcome]);
        qInfo().noquote() << QStringLiteral(
                                 "snap stress: seed %1, %2 presses (new %3, on show %4, cancel %5, failed %6, "
                                 "held %7); answers:%8; runs overlapped %9, superseded %10; worst UI gap %11 ms "
                                 "(warm-up %12 ms); RSS after warm-up %13, at end %14")
                                 .arg(m_seed)
                                 .arg(pressCount)
                                 .arg(m_gestures[Gesture::Kind::NewClip])
                                 .arg(m_gestures[Gesture::Kind::ClipOnShow])
                                 .arg(m_gestures[Gesture::Kind::Cancel])
                                 .arg(m_gestures[Gesture::Kind::Fail])
                                 .arg(m_held)
                                 .arg(outcomes)
                                 .arg(m_overlapped)
                                 .arg(m_superseded)
                                 .arg(m_worstGap)
                                 .arg(m_worstGapWarmUp)
                                 .arg(mib(rssAfterWarmUp), mib(rssAtEnd));

        // Every new clip was shown and sent once; nothing else was.
        QCOMPARE(m_accepted.size(), size_t(m_gestures[Gesture::Kind::NewClip]));
        QCOMPARE(m_requested.size(), m_accepted.size());
        QCOMPARE(m_messagesSeen, m_clipboardWrites.size());
        // The sequence did what it is here for.
        for (Outcome outcome : allOutcomes)
            QVERIFY2(m_answered[outcome] > 0, outcomeName(outcome));
        QVERIFY(m_overlapped > 0);
        QVERIFY(m_superseded > 0);

        QVERIFY2(m_worstGap < uiGapBoundMs,
                 qPrintable(QStringLiteral("the UI thread stalled for %1 ms").arg(m_worstGap)));
        if (rssAfterWarmUp < 0 || rssAtEnd < 0)
            QSKIP("this system does not report the resident size; memory was not checked");
        QVERIFY2(rssAtEnd - rssAfterWarmUp < rssGrowthBound,
                 qPrintable(QStringLiteral("resident size grew from %1 to %2")
                                .arg(mib(rssAfterWarmUp), mib(rssAtEnd))));
    }

    void cleanupTestCase()
    {
        disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
        m_page.reset();
        m_server.reset();
    }

private:
    Gesture planGesture()
    {
        Gesture gesture;
        gesture.press = m_step;
        const int roll = std::uniform_int_distribution(0, 99)(m_random);
        gesture.kind = roll < 55   ? Gesture::Kind::NewClip
                       : roll < 72 ? Gesture::Kind::ClipOnShow
                       : roll < 87 ? Gesture::Kind::Cancel
                                   : Gesture::Kind::Fail;
        if (std::uniform_int_distribution(0, 4)(m_random) == 0)
            gesture.takes = std::chrono::milliseconds(std::uniform_int_distribution(20, 200)(m_random));
        if (gesture.kind == Gesture::Kind::NewClip) {
            Expectation expected;
            expected.name = QStringLiteral("clip-%1").arg(m_step, 4, 10, QLatin1Char('0'));
            expected.outcome = allOutcomes[std::uniform_int_distribution<size_t>(0, allOutcomes.size() - 1)(m_random)];
            expected.delay = std::chrono::milliseconds(std::uniform_int_distribution(0, 40)(m_random));
            if (expected.outcome == Outcome::Status) {
                constexpr std::array statuses{400, 404, 429, 500, 502, 503};
                expected.status = statuses[std::uniform_int_distribution<size_t>(0, statuses.size() - 1)(m_random)];
            }
            // Clips the size of a small screenshot, so that a clip kept per run shows.
            QByteArray clip = expected.name.toLatin1() + '\n';
            const int size = std::uniform_int_distribution(4 << 10, 32 << 10)(m_random);
            clip.reserve(clip.size() + size);
            for (int i = 0; i < size; ++i)
                clip.append(char(m_random() & 0xff));
            expected.clipSize = clip.size();
            expected.clipHash = qHash(clip);
            gesture.clip = std::move(clip);
            m_expected.emplace(expected.name, expected);
        }
        return gesture;
    }

    void press(Gesture gesture)
    {
        ++m_gestures[gesture.kind];
        m_held += gesture.takes > 0ms;
        m_overlapped += m_live > 0;
        QString line = QStringLiteral("press %1: %2").arg(m_step).arg(QLatin1String(gestureName(gesture.kind)));
        if (gesture.kind == Gesture::Kind::NewClip) {
            const Expectation &expected = m_expected.at(clipName(gesture.clip));
            line += QStringLiteral(" %1 -> %2 after %3 ms")
                        .arg(expected.name, QLatin1String(outcomeName(expected.outcome)))
                        .arg(expected.delay.count());
        }
        if (gesture.takes > 0ms)
            line += QStringLiteral(", held %1 ms").arg(gesture.takes.count());
        line += QStringLiteral(" (%1 runs under way)").arg(m_live);
        m_history.push_back(line);
        if (m_history.size() > 20)
            m_history.pop_front();

        if (gesture.kind == Gesture::Kind::Fail) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Screen capture failed: .*\\(press %1\\)$").arg(m_step)));
        }
        m_capture.planned.push_back(gesture);
        trackedRun(std::move(gesture));
        checkPage("after the press");
    }

    // The button's run, watched to its end; like the button, nobody waits for it.
    QCoro::Task<> trackedRun(Gesture gesture)
    {
        ++m_live;
        co_await m_page->snapTask();
        --m_live;
        if (!m_page)
            co_return; // the test gave up early and dropped the page
        if (gesture.kind == Gesture::Kind::NewClip && m_page->imageBytes()
            && clipName(*m_page->imageBytes()) != clipName(gesture.clip))
            ++m_superseded;
        if (m_live == 0) {
            if (m_page->isLoading())
                fault(QStringLiteral("no run is left, yet the page is busy"));
            checkPage("when the last run ended");
        }
    }

    // Waits for every run to end, then for the messages they posted.
    bool settle()
    {
        QElapsedTimer waited;
        waited.start();
        const auto failures = size_t(m_gestures[Gesture::Kind::Fail]);
        while ((m_live > 0 || m_messagesSeen < m_clipboardWrites.size() || m_failuresAnnounced < failures)
               && waited.elapsed() < 30000)
            QTest::qWait(5);
        if (m_failuresAnnounced != failures)
            fault(QStringLiteral("%1 failed captures announced, %2 failed").arg(m_failuresAnnounced).arg(failures));
        if (m_live > 0)
            fault(QStringLiteral("%1 runs still under way after 30 s").arg(m_live));
        if (m_messagesSeen != m_clipboardWrites.size())
            fault(QStringLiteral("%1 copies announced, %2 made").arg(m_messagesSeen).arg(m_clipboardWrites.size()));
        if (m_page->isLoading())
            fault(QStringLiteral("no run is left, yet the page is busy"));
        checkPage("once settled");
        return m_faults.isEmpty();
    }

    ScriptedResponse respond(const RecordedRequest &request)
    {
        ScriptedResponse refusal;
        refusal.status = 400;
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("data") || !body["data"].is_string()
            || body.value("inputForm", std::string()) != "Image") {
            fault(QStringLiteral("a request body of the wrong form: %1").arg(QString::fromUtf8(request.body.left(200))));
            return refusal;
        }
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(body["data"].get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        const QString name = decoded ? clipName(decoded.decoded) : QString();
        const auto expected = m_expected.find(name);
        if (expected == m_expected.end() || expected->second.clipSize != decoded.decoded.size()
            || expected->second.clipHash != qHash(decoded.decoded)) {
            fault(QStringLiteral("a request for a clip that was never captured (%1)").arg(name));
            return refusal;
        }
        if (!m_requested.insert(name).second)
            fault(QStringLiteral("%1 was sent twice").arg(name));
        ++m_answered[expected->second.outcome];
        return expected->second.response();
    }

    void onPageChanged()
    {
        const QUrl source = m_page->imageSource();
        if (source != m_shownSource) {
            m_shownSource = source;
            const QString name = m_page->imageBytes() ? clipName(*m_page->imageBytes()) : QString();
            if (!m_expected.contains(name))
                fault(QStringLiteral("a clip nobody captured was accepted: %1").arg(name));
            else if (!m_accepted.insert(name).second)
                fault(QStringLiteral("%1 was accepted again while it was on show or after").arg(name));
            if (m_page->state() != State::Busy)
                fault(QStringLiteral("a new clip was announced in state %1, not Busy")
                          .arg(QLatin1String(QMetaEnum::fromType<State>().valueToKey(int(m_page->state())))));
        }
        checkPage("at an announcement");
    }

    // The page's fields describe one state of the clip on show.
    void checkPage(const char *when)
    {
        const HomePage &page = *m_page;
        const QString &latex = page.latex();
        const QString &ocrText = page.ocrText();
        const std::optional<QString> &error = page.errorMessage();
        const bool loading = page.isLoading();
        auto fail = [&](const QString &what) {
            fault(QStringLiteral("%1: %2 [state %3, latex '%4', ocrText '%5', error %6, loading %7]")
                      .arg(QLatin1String(when), what)
                      .arg(QLatin1String(QMetaEnum::fromType<State>().valueToKey(int(page.state()))))
                      .arg(latex, ocrText, error ? QStringLiteral("'%1'").arg(*error) : QStringLiteral("none"))
                      .arg(QLatin1String(loading ? "yes" : "no")));
        };

        if (!page.imageBytes()) {
            if (m_everShown)
                fail(QStringLiteral("the clip is gone"));
            if (!latex.isEmpty() || !ocrText.isEmpty() || loading || error)
                fail(QStringLiteral("a result or busy without a clip"));
            if (page.state() != State::NoClip || !page.imageSource().isEmpty())
                fail(QStringLiteral("not in No clip without a clip"));
            return;
        }
        m_everShown = true;
        if (page.imageSource().isEmpty())
            fail(QStringLiteral("a clip without an image source"));
        if (!latex.isEmpty() && !ocrText.isEmpty())
            fail(QStringLiteral("both a formula and a plain text"));
        if (error && (!latex.isEmpty() || !ocrText.isEmpty()))
            fail(QStringLiteral("a failure text next to a result"));
        if (loading && (!latex.isEmpty() || !ocrText.isEmpty()))
            fail(QStringLiteral("a result while busy"));

        const State derived = loading             ? State::Busy
                              : !latex.isEmpty()   ? State::Formula
                              : !ocrText.isEmpty() ? State::PlainText
                              : error              ? State::Failure
                                                   : State::NothingFound;
        if (page.state() != derived)
            fail(QStringLiteral("the state does not follow from the fields"));

        const auto found = m_expected.find(clipName(*page.imageBytes()));
        if (found == m_expected.end()) {
            fail(QStringLiteral("a clip nobody captured is on show"));
            return;
        }
        const Expectation &expected = found->second;
        if (!latex.isEmpty() && (expected.outcome != Outcome::Formula || latex != expected.latex()))
            fail(QStringLiteral("a formula that is not %1's").arg(expected.name));
        if (!ocrText.isEmpty() && (expected.outcome != Outcome::PlainText || ocrText != expected.plainText()))
            fail(QStringLiteral("a plain text that is not %1's").arg(expected.name));
        if (error && !expected.failureFits(*error))
            fail(QStringLiteral("a failure text that is not %1's (%2)")
                     .arg(expected.name, QLatin1String(outcomeName(expected.outcome))));
        // Once the run of the clip on show has ended, its whole outcome is there.
        if (!loading && page.state() != expected.settledState())
            fail(QStringLiteral("%1 ended in the wrong state for %2")
                     .arg(expected.name, QLatin1String(outcomeName(expected.outcome))));
    }

    void onClipboardChanged()
    {
        const QString text = QGuiApplication::clipboard()->text();
        m_clipboardWrites.push_back(text);
        // Written by the run of the clip on show, with that clip's result, once.
        const std::optional<QByteArray> &shown = m_page->imageBytes();
        const QString name = shown ? clipName(*shown) : QString();
        const auto found = m_expected.find(name);
        if (found == m_expected.end() || found->second.copied().isEmpty() || text != found->second.copied())
            fault(QStringLiteral("the clipboard got '%1' while %2 is on show").arg(text, name));
        else if (!m_copied.insert(name).second)
            fault(QStringLiteral("%1's result was copied twice").arg(name));
    }

    void onMessage(const StyledSpan &message)
    {
        const bool labelled = !message.text && !message.style && message.children.size() == 2
                              && message.children[0].style == SpanStyle{700} && !message.children[1].style;
        // A capture that failed says so, with the reason it failed for.
        if (labelled && message.children[0].text == QStringLiteral("Couldn't take a screenshot: ")) {
            ++m_failuresAnnounced;
            if (!message.children[1].text.value_or(QString()).contains(QStringLiteral("clipboard could not be opened")))
                fault(QStringLiteral("a failure announced without its reason: %1").arg(message.toPlainText()));
            return;
        }
        const size_t index = m_messagesSeen++;
        if (!labelled || message.children[0].text != QStringLiteral("Copied to clipboard: ")) {
            fault(QStringLiteral("a message that is neither a copy nor a failure: %1").arg(message.toPlainText()));
            return;
        }
        // Messages come a turn after the copy they announce, in the same order.
        if (index >= m_clipboardWrites.size() || message.children[1].text != m_clipboardWrites[index])
            fault(QStringLiteral("message %1 announces '%2', the copy it follows was '%3'")
                      .arg(index)
                      .arg(message.children[1].text.value_or(QString()),
                           index < m_clipboardWrites.size() ? m_clipboardWrites[index] : QStringLiteral("none")));
    }

    void fault(const QString &what)
    {
        if (m_faults.size() < 10)
            m_faults << QStringLiteral("press %1: %2").arg(m_step).arg(what);
    }

    QString report() const
    {
        return QStringLiteral("seed %1 (%2=%1 replays it)\n  %3\nlast presses:\n  %4")
            .arg(m_seed)
            .arg(QLatin1String(seedVariable))
            .arg(m_faults.join(QStringLiteral("\n  ")))
            .arg(QStringList(m_history.begin(), m_history.end()).join(QStringLiteral("\n  ")));
    }

    TestPki m_pki;
    std::unique_ptr<HttpsTestServer> m_server;
    // The fakes outlive the page that reaches them.
    FakeTemporaryDirectory m_directory;
    PlannedRegionCapture m_capture;
    std::unique_ptr<HomePage> m_page;
    MessageSubscription m_messages;

    quint64 m_seed = defaultSeed;
    std::mt19937_64 m_random;
    int m_step = 0;
    int m_live = 0;

    std::map<QString, Expectation> m_expected; // by clip name
    std::set<QString> m_accepted;
    std::set<QString> m_requested;
    std::set<QString> m_copied;
    QUrl m_shownSource;
    bool m_everShown = false;
    std::vector<QString> m_clipboardWrites;
    size_t m_messagesSeen = 0;
    size_t m_failuresAnnounced = 0;

    std::map<Gesture::Kind, int> m_gestures;
    std::map<Outcome, int> m_answered;
    int m_held = 0;
    int m_overlapped = 0;
    int m_superseded = 0;
    qint64 m_worstGap = 0;
    qint64 m_worstGapWarmUp = 0;

    QStringList m_faults;
    std::deque<QString> m_history;
};

QTEST_MAIN(TestSnapStress)
#include "tst_snap_stress.moc"
