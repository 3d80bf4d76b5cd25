// The shadow's nine-patch picture: which Material level an elevation takes,
// where the shadow falls, and that stretching the picture's middle lines
// draws the same shadow a longer shape would cast.
#include "ui/widgets/elevation/shadow_picture.h"

#include <QTest>

#include <cmath>

using namespace formulaclip;

namespace {

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

} // namespace

class TestShadowPicture : public QObject {
    Q_OBJECT

private slots:
    void elevationTakesTheLevelAtOrBelowIt_data()
    {
        QTest::addColumn<qreal>("elevation");
        QTest::addColumn<qreal>("level");
        // Material's penumbra is offset by as many pixels as the level's dp.
        QTest::newRow("flat") << 0.0 << 0.0;
        QTest::newRow("below the first level") << 0.5 << 0.0;
        QTest::newRow("first level") << 1.0 << 1.0;
        QTest::newRow("between levels") << 7.0 << 6.0;
        QTest::newRow("button") << 6.0 << 6.0;
        QTest::newRow("pressed button") << 12.0 << 12.0;
        QTest::newRow("above the last level") << 100.0 << 24.0;
        QTest::newRow("negative") << -3.0 << 0.0;
    }

    void elevationTakesTheLevelAtOrBelowIt()
    {
        QFETCH(qreal, elevation);
        QFETCH(qreal, level);
        const ElevationShadows shadows = elevationShadows(elevation);
        QCOMPARE(shadows.penumbra.offsetY, level);
        QCOMPARE(shadows.ambient.alpha > 0, level > 0);
    }

    void flatSurfaceCastsNothing()
    {
        const ShadowPicture picture = shadowPicture(0, 4, QSize(300, 200), 1);
        for (int y = 0; y < picture.image.height(); ++y)
            for (int x = 0; x < picture.image.width(); ++x)
                QCOMPARE(alphaAt(picture.image, x, y), 0);
    }

    void shadowFallsBelowAndFadesOut_data()
    {
        QTest::addColumn<qreal>("elevation");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<QSize>("shape");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("card") << 8.0 << 2.0 << QSize(700, 300) << 1.0;
        QTest::newRow("card at ratio 2") << 8.0 << 2.0 << QSize(1400, 600) << 2.0;
        QTest::newRow("round button") << 6.0 << 28.0 << QSize(56, 56) << 1.0;
        QTest::newRow("pressed round button, ratio 1.5") << 12.0 << 28.0 << QSize(84, 84) << 1.5;
        QTest::newRow("thin bar") << 6.0 << 2.0 << QSize(900, 3) << 1.0;
    }

    void shadowFallsBelowAndFadesOut()
    {
        QFETCH(qreal, elevation);
        QFETCH(qreal, radius);
        QFETCH(QSize, shape);
        QFETCH(qreal, ratio);
        const ShadowPicture picture = shadowPicture(elevation, radius, shape, ratio);
        const QImage &image = picture.image;
        const int m = picture.margin;
        const QSize drawn = shadowShapeSize(elevation, radius, shape, ratio);
        QCOMPARE(image.size(), drawn + QSize(2 * m, 2 * m));
        QVERIFY(m > 0);

        const int middleX = image.width() / 2;
        const int middleY = image.height() / 2;
        // Gone at the picture's edges; strongest under the shape.
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                    QPoint(image.width() - 1, image.height() - 1), QPoint(middleX, 0)})
            QVERIFY2(alphaAt(image, corner.x(), corner.y()) <= 2, qPrintable(QStringLiteral("%1 at %2,%3")
                .arg(alphaAt(image, corner.x(), corner.y())).arg(corner.x()).arg(corner.y())));
        QVERIFY(alphaAt(image, middleX, image.height() - 1) <= 2);
        // The key light is above: more shadow just below the shape than just above it.
        const int gap = int(std::ceil(2 * ratio));
        QVERIFY(alphaAt(image, middleX, m + drawn.height() - 1 + gap) > alphaAt(image, middleX, m - gap) + 10);
        // Lit evenly from left and right.
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(std::abs(alphaAt(image, x, middleY) - alphaAt(image, image.width() - 1 - x, middleY)) <= 1);
    }

    // Each row of the middle column stretches over the long side of a large
    // shape: its neighbours must hold the same shadow, or a card shows
    // steps where the picture is stretched.
    void middleLinesStretchWithoutSteps_data()
    {
        QTest::addColumn<qreal>("elevation");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("card") << 8.0 << 2.0 << 1.0;
        QTest::newRow("snackbar") << 6.0 << 2.0 << 1.0;
        QTest::newRow("rounded, ratio 2") << 12.0 << 16.0 << 2.0;
        QTest::newRow("highest level") << 24.0 << 0.0 << 1.25;
    }

    void middleLinesStretchWithoutSteps()
    {
        QFETCH(qreal, elevation);
        QFETCH(qreal, radius);
        QFETCH(qreal, ratio);
        const ShadowPicture picture = shadowPicture(elevation, radius, QSize(4000, 3000), ratio);
        const QImage &image = picture.image;
        const QMargins border = picture.border;
        QCOMPARE(image.width() - border.left() - border.right(), 1);
        QCOMPARE(image.height() - border.top() - border.bottom(), 1);
        QCOMPARE(border.left(), border.right());
        const int middleX = border.left();
        const int middleY = border.top();
        for (int y = 0; y < image.height(); ++y)
            for (int x : {middleX - 1, middleX + 1})
                QVERIFY2(std::abs(alphaAt(image, x, y) - alphaAt(image, middleX, y)) <= 1,
                         qPrintable(QStringLiteral("row %1: %2 beside %3").arg(y)
                                        .arg(alphaAt(image, x, y)).arg(alphaAt(image, middleX, y))));
        for (int x = 0; x < image.width(); ++x)
            for (int y : {middleY - 1, middleY + 1})
                QVERIFY(std::abs(alphaAt(image, x, y) - alphaAt(image, x, middleY)) <= 1);
    }

    void shortShapeIsDrawnWholeAndNotStretched()
    {
        const QSize shape(56, 56);
        const ShadowPicture picture = shadowPicture(6, 28, shape, 1);
        QCOMPARE(shadowShapeSize(6, 28, shape, 1), shape);
        QCOMPARE(picture.border.left() + picture.border.right(), picture.image.width());
        QCOMPARE(picture.border.top() + picture.border.bottom(), picture.image.height());
        // A larger shape of the same kind draws again; one past the straight
        // middle shares the same picture.
        QCOMPARE(shadowShapeSize(6, 28, QSize(57, 57), 1), QSize(57, 57));
        const QSize straight = shadowShapeSize(6, 2, QSize(10000, 10000), 1);
        QCOMPARE(shadowShapeSize(6, 2, QSize(20000, 10001), 1), straight);
        QCOMPARE(shadowShapeSize(6, 2, QSize(20000, 30), 1), QSize(straight.width(), 30));
    }
};

QTEST_GUILESS_MAIN(TestShadowPicture)

#include "tst_shadow_picture.moc"
