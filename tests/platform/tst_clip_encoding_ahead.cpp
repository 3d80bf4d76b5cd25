// The clip's PNG begun while the rectangle is held still: whatever the
// timing, the bytes given are those of the area released, and an area left
// behind is neither encoded further nor sent.
#include "platform/clip_encoding_ahead.h"

#include <QCoreApplication>
#include <QFuture>
#include <QImage>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

using namespace formulaclip;
using namespace std::chrono_literals;

namespace {

// No wait at all: the rest begins at the event loop's next turn, so what
// the tests do between two turns is all one moment.
constexpr auto stillness = 0ms;

// Lets the event loop turn, as often as a rest needs to be noticed.
void letTheLoopTurn()
{
    QTest::qWait(30);
}

// A picture of its own for every area, so a clip tells which area it is.
QImage pictureOf(const QRect &area)
{
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(qRgb(area.x() % 256, area.y() % 256, (area.width() + area.height()) % 256));
    return picture;
}

QByteArray bytesOf(const QImage &clip)
{
    return QByteArray::number(clip.width()) + 'x' + QByteArray::number(clip.height()) + '#'
           + QByteArray::number(clip.pixel(0, 0), 16);
}

// Counts its encodings; the first encoding of one size of clip may be made
// to hold until it is stopped (or five seconds pass), like a whole screen on
// a slow machine. The counts outlive the test: a pool thread may still be
// reading them.
struct FakeEncoder {
    struct Counts {
        std::atomic<int> calls{0};
        std::atomic<int> stopped{0};
        std::atomic<bool> holding{false};
        std::atomic<bool> held{false};
        QSize heldSize;
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    explicit FakeEncoder(const QSize &holdFirstOfSize = {}) { counts->heldSize = holdFirstOfSize; }

    ClipEncodingAhead::Encoder encoder() const
    {
        return [counts = counts](const QImage &clip, std::stop_token stop) {
            ++counts->calls;
            if (clip.size() == counts->heldSize && !counts->held.exchange(true)) {
                counts->holding = true;
                const auto until = std::chrono::steady_clock::now() + 5s;
                while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                counts->holding = false;
            }
            if (stop.stop_requested()) {
                ++counts->stopped;
                throw PngEncodingStopped("stopped");
            }
            return bytesOf(clip);
        };
    }
    int calls() const { return counts->calls; }
    int stopped() const { return counts->stopped; }
    bool holding() const { return counts->holding; }
};

QByteArray bytesWhenDone(QFuture<CaptureOutcome> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 5000))
        return "unfinished";
    return future.result().bytes();
}

} // namespace

class TestClipEncodingAhead : public QObject {
    Q_OBJECT

private slots:
    // No encoding outlives the test that began it.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void heldStillIsEncodedOnce()
    {
        FakeEncoder fake;
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        const QRect area(10, 20, 300, 200);
        ahead.follow(QRect(10, 20, 5, 5));
        ahead.follow(area);
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls(), 1, 5000);
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), bytesOf(pictureOf(area)));
        QCOMPARE(fake.calls(), 1);
    }

    // Let go of before the rectangle rests: encoded at the release, once, and
    // nothing begun after it.
    void releasedInMotionIsEncodedAtTheRelease()
    {
        FakeEncoder fake;
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        const QRect area(0, 0, 40, 30);
        ahead.follow(area);
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), bytesOf(pictureOf(area)));
        ahead.follow(QRect(0, 0, 50, 50));
        letTheLoopTurn();
        QCOMPARE(fake.calls(), 1);
    }

    // Rested on one area, then moved on and let go at once: the bytes are the
    // released area's, never the rested one's.
    void anAreaLeftBehindIsNotSent()
    {
        FakeEncoder fake;
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        const QRect rested(5, 5, 100, 100);
        const QRect released(5, 5, 101, 100);
        ahead.follow(rested);
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls(), 1, 5000);
        ahead.follow(released);
        QCOMPARE(bytesWhenDone(ahead.png(released, pictureOf(released))), bytesOf(pictureOf(released)));
        QCOMPARE(fake.calls(), 2);
    }

    // Moving on stops an encoding under way, as does the end of the selection
    // (a cancel destroys the object), so a stale clip does not hold the
    // cores while the overlay draws or the next clip is encoded.
    void movingOnOrEndingStopsTheEncodingUnderWay_data()
    {
        QTest::addColumn<bool>("end");
        QTest::newRow("moved on") << false;
        QTest::newRow("selection ended") << true;
    }

    void movingOnOrEndingStopsTheEncodingUnderWay()
    {
        QFETCH(bool, end);
        const QRect rested(0, 0, 640, 480);
        FakeEncoder fake(rested.size());
        auto ahead = std::make_unique<ClipEncodingAhead>(pictureOf, fake.encoder(), stillness);
        ahead->follow(rested);
        QTRY_VERIFY_WITH_TIMEOUT(fake.holding(), 5000);
        if (end)
            ahead.reset();
        else
            ahead->follow(QRect(0, 0, 640, 481));
        QTRY_COMPARE_WITH_TIMEOUT(fake.stopped(), 1, 1000);
        QVERIFY(!fake.holding());
    }

    // Rested on one area, moved away and straight back, let go at once: the
    // first encoding was stopped, and the bytes come from a new one.
    void backOnAStoppedAreaIsEncodedAgain()
    {
        const QRect area(0, 0, 320, 200);
        FakeEncoder fake(area.size());
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        ahead.follow(area);
        QTRY_VERIFY_WITH_TIMEOUT(fake.holding(), 5000);
        ahead.follow(QRect(0, 0, 321, 200));
        ahead.follow(area);
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), bytesOf(pictureOf(area)));
        QTRY_COMPARE_WITH_TIMEOUT(fake.stopped(), 1, 5000);
        QCOMPARE(fake.calls(), 2);
    }

    // No pixel selected, or the selection over: nothing to begin.
    void nothingToBegin_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("no pixel selected") << false;
        QTest::newRow("selection over") << true;
    }

    void nothingToBegin()
    {
        QFETCH(bool, ended);
        FakeEncoder fake;
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        ahead.follow(QRect(0, 0, 30, 30));
        if (ended) {
            ahead.end();
            ahead.follow(QRect(0, 0, 40, 40));
        } else {
            ahead.follow(QRect());
        }
        letTheLoopTurn();
        QCOMPARE(fake.calls(), 0);
    }

    // With the real encoder, the bytes made ahead are the clip's PNG.
    void theRealEncoderMakesTheClipsPng()
    {
        ClipEncodingAhead ahead(pictureOf, ClipEncodingAhead::defaultEncoder(), stillness);
        const QRect area(3, 4, 700, 900);
        ahead.follow(area);
        letTheLoopTurn();
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), encodePng(pictureOf(area)));
    }
};

QTEST_GUILESS_MAIN(TestClipEncodingAhead)
#include "tst_clip_encoding_ahead.moc"
