// The clipboard's DIB read into pixels: every form a clipping tool may use
// gives back exactly its pixels, and a damaged or unusual DIB is refused
// without reading past its end.
#include "platform/windows/win32_dib_picture.h"

#include "tests/platform/windows/clip_pictures.h"

#include <QTest>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace formulaclip::win32;
namespace pictures = formulaclip::test;

using Dib = std::vector<unsigned char>;
using Damage = std::function<void(Dib &)>;
// Lets a function travel in a test data column, so each row can carry its own way to damage the
// DIB.
Q_DECLARE_METATYPE(Damage)

namespace {

// Writes the lowest byte first, as DIB headers store numbers: 1 << 20 becomes 00 00 10 00. There
// is no bounds check, so all four bytes must lie within the DIB.
void put32(Dib &dib, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        dib[at + std::size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// The rows run from the top down, whichever way the DIB stores them. Without alpha the top byte is
// forced to 0xff, so such pixels are expected to be opaque.
std::vector<std::uint32_t> knownPixels(bool hasAlpha)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < pictures::clipHeight; ++y) {
        for (int x = 0; x < pictures::clipWidth; ++x)
            pixels.push_back(pictures::clipPixel(x, y) | (hasAlpha ? 0u : 0xff000000u));
    }
    return pixels;
}

} // namespace

// Both tests build a DIB by the name of its form with clipDib() and hand it to readDib(). The
// first expects the same known pixels from every form; the second changes one thing in a good DIB
// and expects a DibError.
class TestWin32DibPicture : public QObject {
    Q_OBJECT

private slots:
    void formsGiveTheirPixels_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("hasAlpha");
        for (const pictures::DibForm &form : pictures::dibForms())
            QTest::newRow(form.name) << QString::fromLatin1(form.name) << form.hasAlpha;
    }

    void formsGiveTheirPixels()
    {
        QFETCH(QString, form);
        QFETCH(bool, hasAlpha);
        const Dib dib = pictures::clipDib(form.toStdString());
        // Stops at a form that gave no bytes, before readDib() could fail for that less telling
        // reason.
        QVERIFY(!dib.empty());
        const DibPicture picture = readDib(dib.data(), dib.size());
        QCOMPARE(picture.width, pictures::clipWidth);
        QCOMPARE(picture.height, pictures::clipHeight);
        QCOMPARE(picture.hasAlpha, hasAlpha);
        QVERIFY(picture.pixels == knownPixels(hasAlpha));
    }

    void damagedOrUnusualIsRefused_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<Damage>("damage");
        // The offset and value are captured by copy, because the damage is done only after this
        // function has returned.
        const auto header = [](std::size_t at, std::uint32_t value) {
            return Damage([at, value](Dib &dib) { put32(dib, at, value); });
        };
        // The bit count is a 16-bit field at offset 14. put32() would also overwrite the
        // compression field that follows at 16.
        const auto bitCount = [](std::uint16_t bits) {
            return Damage([bits](Dib &dib) {
                dib[14] = static_cast<unsigned char>(bits);
                dib[15] = static_cast<unsigned char>(bits >> 8);
            });
        };
        // One byte less than the 40 of a BITMAPINFOHEADER.
        QTest::newRow("shorter than a header") << "dib32" << Damage([](Dib &dib) { dib.resize(39); });
        QTest::newRow("header size beyond the end") << "dib32" << header(0, 100000);
        QTest::newRow("header size below a plain header") << "dib32" << header(0, 12);
        QTest::newRow("no width") << "dib32" << header(4, 0);
        QTest::newRow("negative width") << "dib32" << header(4, std::uint32_t(-7));
        QTest::newRow("no height") << "dib32" << header(8, 0);
        QTest::newRow("width beyond any screen") << "dib32" << header(4, 1u << 20);
        // A negative height marks a top-down DIB, so the limit has to hold for its absolute value.
        QTest::newRow("height beyond any screen, top-down") << "dib32-topdown" << header(8, std::uint32_t(-(1 << 20)));
        QTest::newRow("8 bits a pixel, a palette") << "dib32" << bitCount(8);
        QTest::newRow("16 bits a pixel") << "dib32" << bitCount(16);
        QTest::newRow("run-length compressed") << "dib32" << header(16, 1);
        QTest::newRow("bit fields at 24 bits a pixel") << "dib24" << header(16, 3);
        // This mask covers bits 4 to 11 and so straddles two bytes.
        QTest::newRow("mask not whole bytes") << "dib-bitfields" << header(40, 0x00000ff0u);
        QTest::newRow("alpha mask not whole bytes") << "dibv5-alpha" << header(52, 0x7f000000u);
        // Leaves room for the 40-byte header and one of the three 4-byte masks.
        QTest::newRow("masks cut short") << "dib-bitfields" << Damage([](Dib &dib) { dib.resize(44); });
        QTest::newRow("colour table too long") << "dib32" << header(32, 257);
        // Unlike 257 this count is within the 256 entries a table may have, but its 800 bytes do
        // not fit into the DIB.
        QTest::newRow("colour table past the end") << "dib32" << header(32, 200);
        QTest::newRow("last row one byte short") << "dib32" << Damage([](Dib &dib) { dib.pop_back(); });
        // Rows at 24 bits are padded to a multiple of four bytes, and a DIB that lacks part of the
        // padding is refused too.
        QTest::newRow("last padded row one byte short") << "dib24" << Damage([](Dib &dib) { dib.pop_back(); });
        // One row more than the data holds, with every other field still valid.
        QTest::newRow("taller than its pixels") << "dibv5-alpha" << header(8, pictures::clipHeight + 1);
    }

    void damagedOrUnusualIsRefused()
    {
        QFETCH(QString, form);
        QFETCH(Damage, damage);
        Dib dib = pictures::clipDib(form.toStdString());
        damage(dib);
        // Exactly its own size on the heap: a read past the end is caught by
        // the sanitizers' build.
        const Dib exact(dib.begin(), dib.end());
        QVERIFY_THROWS_EXCEPTION(DibError, readDib(exact.data(), exact.size()));
    }
};

QTEST_APPLESS_MAIN(TestWin32DibPicture)
#include "tst_win32_dib_picture.moc"
