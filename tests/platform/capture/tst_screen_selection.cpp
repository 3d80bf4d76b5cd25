// The selection's arithmetic across several screens, in the desktop's
// device pixels: where a pointer puts a corner, where positions become
// pixels, and which pixels a clip across screens holds. The real overlays
// are driven on X servers in tst_x11_region_capture and tst_x11_two_monitors.
#include "platform/linux/screen_selection.h"

#include <QTest>

using namespace formulaclip;

namespace {
// Two screens of different heights side by side, as the two-monitor tests
// set them up, made small: the right one starts 10 pixels lower and its
// picture has ratio 2.
const QRect leftScreen(0, 0, 40, 30);
const QRect rightScreen(40, 10, 20, 30);

// Each desktop pixel has its own colour; black is never one of them.
QRgb colourAt(const QPoint &pixel)
{
    return qRgb(pixel.x(), pixel.y(), 0x80);
}

QImage pictureOf(const QRect &place, qreal ratio)
{
    QImage picture(place.size(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, colourAt(place.topLeft() + QPoint(x, y)));
    }
    picture.setDevicePixelRatio(ratio);
    return picture;
}
} // namespace

class TestScreenSelection : public QObject {
    Q_OBJECT

private slots:
    void toDevicePixels_data()
    {
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QRect>("expected");
        // A drag at ratio 1.5 from logical (10.5, 20.2) to (30.5, 30.3).
        QTest::newRow("ratio 1.5, each edge rounded")
            << QRectF(QPointF(15.75, 30.3), QPointF(45.75, 45.45)) << QRect(16, 30, 30, 15);
        QTest::newRow("edges rounded, not the width") << QRectF(10.3, 0, 10.4, 5) << QRect(10, 0, 11, 5);
        QTest::newRow("dragged up and left") << QRectF(QPointF(100, 80), QPointF(20, 40)) << QRect(20, 40, 80, 40);
        QTest::newRow("across a seam at 1280") << QRectF(QPointF(1000, 700), QPointF(1600, 950))
                                               << QRect(1000, 700, 600, 250);
        QTest::newRow("no area") << QRectF(30, 30, 0, 12) << QRect();
        QTest::newRow("less than half a pixel") << QRectF(30.2, 30, 0.2, 12) << QRect();
    }

    void toDevicePixels()
    {
        QFETCH(QRectF, area);
        QFETCH(QRect, expected);
        QCOMPARE(ScreenSelection::toDevicePixels(area), expected);
    }

    void selectionCorner_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("inside a screen") << QPointF(12, 7) << QPointF(12, 7);
        QTest::newRow("last column before the seam: the pointer can go on")
            << QPointF(39, 20) << QPointF(39, 20);
        QTest::newRow("last column where no screen is beside: the far edge")
            << QPointF(39, 5) << QPointF(40, 5);
        QTest::newRow("last row of the shorter screen: its bottom edge") << QPointF(20, 29) << QPointF(20, 30);
        QTest::newRow("last column and row of the desktop") << QPointF(59, 39) << QPointF(60, 40);
        QTest::newRow("at a fractional ratio, within the last pixel") << QPointF(58.6, 20) << QPointF(60, 20);
        QTest::newRow("the pixel before the last stays") << QPointF(58, 20) << QPointF(58, 20);
        QTest::newRow("on no screen: as it is") << QPointF(30, 35) << QPointF(30, 35);
        QTest::newRow("outside the desktop: at its edge") << QPointF(-5, 50) << QPointF(0, 40);
    }

    void selectionCorner()
    {
        QFETCH(QPointF, pointer);
        QFETCH(QPointF, expected);
        QCOMPARE(ScreenSelection::selectionCorner(pointer, {leftScreen, rightScreen}), expected);
    }

    void desktopPart_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::newRow("on the left screen") << QRect(3, 4, 20, 10);
        QTest::newRow("on the right screen, ratio 2") << QRect(45, 12, 10, 20);
        QTest::newRow("across the seam") << QRect(30, 12, 25, 8);
        QTest::newRow("across the seam, partly on no screen") << QRect(35, 2, 10, 33);
        QTest::newRow("the whole desktop") << QRect(0, 0, 60, 40);
    }

    // Judged pixel by pixel against the colours the screens were given:
    // nothing scaled by a picture's ratio, nothing shifted at the seam, and
    // black where no screen is.
    void desktopPart()
    {
        QFETCH(QRect, area);
        const std::vector<ScreenPicture> screens{{leftScreen, pictureOf(leftScreen, 1)},
                                                 {rightScreen, pictureOf(rightScreen, 2)}};
        QImage expected(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QPoint pixel = area.topLeft() + QPoint(x, y);
                const bool shown = leftScreen.contains(pixel) || rightScreen.contains(pixel);
                expected.setPixel(x, y, shown ? colourAt(pixel) : qRgb(0, 0, 0));
            }
        }
        const QImage clip = ScreenSelection::desktopPart(screens, area);
        QCOMPARE(clip.devicePixelRatio(), 1.0);
        QCOMPARE(clip.convertToFormat(QImage::Format_RGB32), expected);
    }
};

QTEST_MAIN(TestScreenSelection)
#include "tst_screen_selection.moc"
