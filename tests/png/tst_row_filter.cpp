// Which rows the encoder predicts: a row is a ramp when a tenth of its
// pixels (at least 8) step from their left neighbour by 1 to 8 in every
// sample; 16-bit samples are judged on their high byte. The same rule for
// every pixel size, whether the encoder knows the size in advance or not.
#include "png/row_filter.h"

#include <QTest>

#include <vector>

using namespace formulaclip;

namespace {

// A row of `width` pixels of `bytesPerPixel` bytes whose `steps` pixels from
// pixel `from` (at least 1) each step by `step` (up to ±9, at most 20 times)
// in every sample from the one before, high bytes of 16-bit samples; the
// rest repeat.
std::vector<unsigned char> rowWithSteps(int width, int bytesPerPixel, int bytesPerSample, int steps, int step,
                                        int from = 1)
{
    std::vector<unsigned char> row(size_t(width) * size_t(bytesPerPixel));
    int value = step >= 0 ? 40 : 215;
    for (int x = 0; x < width; ++x) {
        if (x >= from && x < from + steps)
            value += step;
        for (int i = 0; i < bytesPerPixel; ++i) {
            // Low bytes of 16-bit samples vary freely: only the high byte counts.
            const bool high = i % bytesPerSample == 0;
            row[size_t(x) * size_t(bytesPerPixel) + size_t(i)] = static_cast<unsigned char>(high ? value : (x * 37 + i) % 256);
        }
    }
    return row;
}

} // namespace

class TestRowFilter : public QObject {
    Q_OBJECT

private slots:
    void judgesRamps_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("ramp");
        QTest::addColumn<bool>("atEnd"); // the steps end the row instead of beginning it

        // 200 pixels need 20 small steps; 40 pixels need the minimum of 8.
        QTest::newRow("enough small steps") << 200 << 20 << 3 << true << false;
        QTest::newRow("one step short") << 200 << 19 << 3 << false << false;
        QTest::newRow("steps of 8 count") << 200 << 20 << 8 << true << false;
        QTest::newRow("steps of 9 do not") << 200 << 20 << 9 << false << false;
        QTest::newRow("downward steps count") << 200 << 20 << -8 << true << false;
        QTest::newRow("steps of -9 do not") << 200 << 20 << -9 << false << false;
        QTest::newRow("no step at all") << 200 << 0 << 0 << false << false;
        QTest::newRow("narrow row, minimum of 8") << 40 << 8 << 1 << true << false;
        QTest::newRow("narrow row, 7 steps") << 40 << 7 << 1 << false << false;
        QTest::newRow("one pixel") << 1 << 0 << 0 << false << false;
        // The last bytes of a row are judged apart from the rest.
        QTest::newRow("steps of 8 ending the row") << 200 << 20 << 8 << true << true;
        QTest::newRow("steps of -8 ending the row") << 200 << 20 << -8 << true << true;
        QTest::newRow("steps of 9 ending the row") << 200 << 20 << 9 << false << true;
    }

    void judgesRamps()
    {
        QFETCH(int, width);
        QFETCH(int, steps);
        QFETCH(int, step);
        QFETCH(bool, ramp);
        QFETCH(bool, atEnd);
        // Grey, grey and alpha, RGB, RGBA in 8 bits; grey and alpha, RGB and
        // RGBA in 16.
        const struct {
            int bytesPerPixel;
            int bytesPerSample;
        } layouts[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {6, 2}, {8, 2}};
        for (const auto &layout : layouts) {
            const std::vector<unsigned char> row =
                rowWithSteps(width, layout.bytesPerPixel, layout.bytesPerSample, steps, step, atEnd ? width - steps : 1);
            QVERIFY2(png::isRampRow(row.data(), width, layout.bytesPerPixel, layout.bytesPerSample) == ramp,
                     qPrintable(QStringLiteral("%1 bytes a pixel, %2 a sample").arg(layout.bytesPerPixel).arg(layout.bytesPerSample)));
        }
    }

    // A step counts only when every sample of the pixel steps by a little:
    // one channel jumping (an edge in colour) spoils it, one channel staying
    // while another moves does not.
    void judgesEveryChannel()
    {
        constexpr int width = 100;
        for (const int bytesPerPixel : {2, 3, 4}) {
            std::vector<unsigned char> row = rowWithSteps(width, bytesPerPixel, 1, 20, 2);
            QVERIFY(png::isRampRow(row.data(), width, bytesPerPixel, 1));
            // The last channel holds still: the other channels still step a little.
            for (int x = 0; x < width; ++x)
                row[size_t(x * bytesPerPixel + bytesPerPixel - 1)] = 7;
            QVERIFY2(png::isRampRow(row.data(), width, bytesPerPixel, 1), qPrintable(QString::number(bytesPerPixel)));
            // Now it jumps by 50 at every pixel: no step is small any more.
            for (int x = 0; x < width; ++x)
                row[size_t(x * bytesPerPixel + bytesPerPixel - 1)] = static_cast<unsigned char>(x % 2 * 50);
            QVERIFY2(!png::isRampRow(row.data(), width, bytesPerPixel, 1), qPrintable(QString::number(bytesPerPixel)));
        }
    }
};

QTEST_GUILESS_MAIN(TestRowFilter)
#include "tst_row_filter.moc"
