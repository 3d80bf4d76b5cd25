/*
 * Checks firstInvalidUtf8 and toValidUtf8, first against tables of chosen byte strings and then
 * against Qt's own decoder. One table pins the offset at which a text stops being well formed, the
 * other the exact bytes the repair produces. The random test has no expected values and compares
 * the two functions with Qt instead. Inputs are held as QByteArray and pass through one helper
 * into std::string.
 */
#include "domain/text/utf8.h"

#include <QRandomGenerator>
#include <QString>
#include <QTest>

#include <string>
#include <string_view>

using namespace formulaclip;

namespace {

// The size is passed explicitly because the random texts can contain 0x00, where a conversion from
// a plain char pointer would stop early.
std::string bytes(const QByteArray &b)
{
    return {b.constData(), static_cast<std::size_t>(b.size())};
}

// U+FFFD encoded as UTF-8.
const QByteArray replacement = QByteArrayLiteral("\xef\xbf\xbd");

} // namespace

class TestUtf8 : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so the two names must change together.
    void strictness_data();
    void strictness();
    void replacesMaximalSubparts_data();
    void replacesMaximalSubparts();
    void agreesWithQtOnRandomBytes();
};

void TestUtf8::strictness_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("firstInvalid"); // -1: well formed

    QTest::newRow("empty") << QByteArray() << qsizetype(-1);
    QTest::newRow("ASCII") << QByteArray("x^2 + y") << qsizetype(-1);
    QTest::newRow("two bytes: é") << QByteArray("caf\xc3\xa9") << qsizetype(-1);
    QTest::newRow("three bytes: €") << QByteArray("\xe2\x82\xac") << qsizetype(-1);
    QTest::newRow("four bytes: U+1D465") << QByteArray("\xf0\x9d\x91\xa5") << qsizetype(-1);
    QTest::newRow("highest code point U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << qsizetype(-1);
    QTest::newRow("noncharacter U+FFFE is still UTF-8") << QByteArray("\xef\xbf\xbe") << qsizetype(-1);
    QTest::newRow("lone continuation byte") << QByteArray("ab\x80") << qsizetype(2);
    // C0 can never start a sequence, so the offset is 1, just after the "a".
    QTest::newRow("overlong two bytes (C0 80)") << QByteArray("a\xc0\x80") << qsizetype(1);
    QTest::newRow("overlong three bytes (E0 80 AF)") << QByteArray("\xe0\x80\xaf") << qsizetype(0);
    QTest::newRow("overlong four bytes (F0 8F BF BF)") << QByteArray("\xf0\x8f\xbf\xbf") << qsizetype(0);
    QTest::newRow("surrogate U+D800 (ED A0 80)") << QByteArray("x\xed\xa0\x80") << qsizetype(1);
    QTest::newRow("above U+10FFFF (F4 90 80 80)") << QByteArray("\xf4\x90\x80\x80") << qsizetype(0);
    QTest::newRow("F5 lead byte") << QByteArray("\xf5\x80\x80\x80") << qsizetype(0);
    // The expected offset is where the unfinished sequence starts, 2, and not the end of the text,
    // 4.
    QTest::newRow("cut short at the end") << QByteArray("ok\xe2\x82") << qsizetype(2);
    QTest::newRow("ASCII where a continuation belongs") << QByteArray("\xc3(") << qsizetype(0);
}

void TestUtf8::strictness()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, firstInvalid);
    const std::size_t found = firstInvalidUtf8(bytes(text));
    // npos is unsigned, so it is mapped to the table's -1 before the comparison.
    QCOMPARE(found == std::string_view::npos ? qsizetype(-1) : qsizetype(found), firstInvalid);
    // Well-formed text comes back unchanged from the repair, and only then.
    QCOMPARE(toValidUtf8(bytes(text)) == bytes(text), firstInvalid < 0);
}

void TestUtf8::replacesMaximalSubparts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("repaired");

    // In the first row F1 80 80, E1 80 and C2 are each a sequence broken off early, which puts
    // three replacements between "a" and "b". The stray 80 BF near the end counts as two, since
    // neither byte can start a sequence.
    const QByteArray r = replacement;
    // The example of the Unicode Standard, chapter 3 ("U+FFFD Substitution of
    // Maximal Subparts"): 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
    QTest::newRow("the standard's example")
        << QByteArray("\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64")
        << "a" + r + r + r + "b" + r + "c" + r + r + "d";
    // After ED only 80 to 9F may follow, so A0 does not continue it and each of the three bytes is
    // replaced separately.
    QTest::newRow("a surrogate is three subparts") << QByteArray("\xed\xa0\x80") << r + r + r;
    QTest::newRow("truncated four-byte sequence is one") << QByteArray("\xf0\x9d\x91") << r;
    QTest::newRow("valid text around a bad byte") << QByteArray("\xc3\xa9\xff\xc3\xa9")
                                                 << "\xc3\xa9" + r + "\xc3\xa9";
}

void TestUtf8::replacesMaximalSubparts()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, repaired);
    QCOMPARE(QByteArray::fromStdString(toValidUtf8(bytes(text))), repaired);
}

// Qt's decoder is an independent reading of the same rules: on bytes drawn
// mostly from the edges of the ranges, both must call the same texts well
// formed, and the repair must always give text Qt reads back unchanged.
void TestUtf8::agreesWithQtOnRandomBytes()
{
    // Leave 0xBB out: EF BB BF at the start is a byte order mark, which Qt drops when decoding, so
    // the round trip below would fail on well-formed text.
    static constexpr unsigned char interesting[] = {
        0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
        0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(20261217);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        // The upper bound is exclusive, so lengths run from 1 to 8.
        const int length = random.bounded(1, 9);
        for (int i = 0; i < length; ++i)
            text += char(interesting[random.bounded(int(sizeof interesting))]);
        const bool oursWellFormed = firstInvalidUtf8(bytes(text)) == std::string_view::npos;
        // Qt decodes malformed bytes to U+FFFD, so they do not survive the round trip, while
        // well-formed text does.
        const bool qtWellFormed = QString::fromUtf8(text).toUtf8() == text;
        QVERIFY2(oursWellFormed == qtWellFormed, text.toHex(' ').constData());
        const QByteArray repaired = QByteArray::fromStdString(toValidUtf8(bytes(text)));
        QVERIFY2(QString::fromUtf8(repaired).toUtf8() == repaired, text.toHex(' ').constData());
    }
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
