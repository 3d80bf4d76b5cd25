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
#include <chrono>
#include <thread>

using namespace formulaclip;
using namespace std::chrono_literals;

namespace {

constexpr auto stillness = 20ms;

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

// Counts its encodings; one area may be made to hold its encoding until it
// is stopped (or five seconds pass), like a whole screen on a slow machine.
struct FakeEncoder {
    std::atomic<int> calls{0};
    std::atomic<int> stopped{0};
    std::atomic<bool> holding{false};
    QSize heldSize;

    ClipEncodingAhead::Encoder encoder()
    {
        return [this](const QImage &clip, std::stop_token stop) {
            ++calls;
            if (clip.size() == heldSize) {
                holding = true;
                const auto until = std::chrono::steady_clock::now() + 5s;
                while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                holding = false;
            }
            if (stop.stop_requested()) {
                ++stopped;
                throw PngEncodingStopped("stopped");
            }
            return bytesOf(clip);
        };
    }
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
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls.load(), 1, 5000);
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), bytesOf(pictureOf(area)));
        QCOMPARE(fake.calls.load(), 1);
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
        QTest::qWait(int(stillness.count()) * 5);
        QCOMPARE(fake.calls.load(), 1);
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
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls.load(), 1, 5000);
        ahead.follow(released);
        QCOMPARE(bytesWhenDone(ahead.png(released, pictureOf(released))), bytesOf(pictureOf(released)));
        QCOMPARE(fake.calls.load(), 2);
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
        FakeEncoder fake;
        const QRect rested(0, 0, 640, 480);
        fake.heldSize = rested.size();
        auto ahead = std::make_unique<ClipEncodingAhead>(pictureOf, fake.encoder(), stillness);
        ahead->follow(rested);
        QTRY_VERIFY_WITH_TIMEOUT(fake.holding.load(), 5000);
        if (end)
            ahead.reset();
        else
            ahead->follow(QRect(0, 0, 640, 481));
        QTRY_COMPARE_WITH_TIMEOUT(fake.stopped.load(), 1, 1000);
        QVERIFY(!fake.holding);
    }

    // No pixel selected: nothing to begin.
    void anEmptyAreaIsNotEncoded()
    {
        FakeEncoder fake;
        ClipEncodingAhead ahead(pictureOf, fake.encoder(), stillness);
        ahead.follow(QRect(0, 0, 30, 30));
        ahead.follow(QRect());
        QTest::qWait(int(stillness.count()) * 5);
        QCOMPARE(fake.calls.load(), 0);
    }

    // With the real encoder, the bytes made ahead are the clip's PNG.
    void theRealEncoderMakesTheClipsPng()
    {
        ClipEncodingAhead ahead(pictureOf, ClipEncodingAhead::defaultEncoder(), stillness);
        const QRect area(3, 4, 700, 900);
        ahead.follow(area);
        QTest::qWait(int(stillness.count()) * 5);
        QCOMPARE(bytesWhenDone(ahead.png(area, pictureOf(area))), encodePng(pictureOf(area)));
    }
};

QTEST_GUILESS_MAIN(TestClipEncodingAhead)
#include "tst_clip_encoding_ahead.moc"
