// decodeAnswerBody on its own: the corners of the media-type grammar and of strict
// UTF-8 that the exchange tests do not reach.

#include <QTest>

#include <optional>

#include "domain/entities/failures.h"
#include "recognition/answer_body.h"

using formulaclip::decodeAnswerBody;
using formulaclip::FormatException;

// Lets QtTest keep the optional in its data table. The macro specialises a Qt template, so it must
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

QByteArray allHighBytes()
{
    QByteArray bytes;
    // The counter is an int because a char could not go past 0xff, and the loop would never end.
    for (int value = 0x80; value <= 0xff; ++value)
        bytes += char(value);
    return bytes;
}

} // namespace

class TestAnswerBody : public QObject {
    Q_OBJECT

private slots:
    void decoded_data();
    void decoded();
    void refused_data();
    void refused();
};

void TestAnswerBody::decoded_data()
{
    // The optional tells a missing header (nullopt) from one that is there.
    QTest::addColumn<std::optional<QByteArray>>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected"); // UTF-8

    const QByteArray eAcuteUtf8 = "\xC3\xA9";
    // 0xE9 alone is é in Latin-1 but not valid UTF-8, so the row would be refused if the second
    // charset were used.
    QTest::newRow("the first charset parameter wins")
        << std::optional<QByteArray>("text/plain; charset=latin1; charset=utf-8")
        << QByteArray("\xE9") << eAcuteUtf8;
    // Inside quotes a backslash stands for the character after it, so the name reads utf-8. Read
    // as Latin-1, the two bytes would come out as four.
    QTest::newRow("a quoted pair in the charset")
        << std::optional<QByteArray>("application/json; charset=\"utf\\-8\"") << eAcuteUtf8
        << eAcuteUtf8;
    QTest::newRow("empty parameters and a trailing semicolon")
        << std::optional<QByteArray>("application/json;; ;") << eAcuteUtf8 << eAcuteUtf8;
    // Without a header each byte is taken as the Latin-1 character of the same number, so 0x80
    // becomes C2 80 and the 128 bytes become 256.
    QTest::newRow("every byte above 127 without a header")
        << std::optional<QByteArray>() << allHighBytes()
        << QString::fromLatin1(allHighBytes()).toUtf8();
    // These bytes are U+10FFFF; refused_data() has the next one, F4 90 80 80.
    QTest::newRow("the largest code point as UTF-8")
        << std::optional<QByteArray>("application/json") << QByteArray("\xF4\x8F\xBF\xBF")
        << QByteArray("\xF4\x8F\xBF\xBF");
    // The length is given because the constructor would otherwise stop at the NUL.
    QTest::newRow("NUL and DEL are US-ASCII")
        << std::optional<QByteArray>("text/plain; charset=us-ascii") << QByteArray("a\0\x7F", 3)
        << QByteArray("a\0\x7F", 3);
}

void TestAnswerBody::decoded()
{
    QFETCH(std::optional<QByteArray>, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(decodeAnswerBody(body, contentType)), expected);
}

void TestAnswerBody::refused_data()
{
    // A plain QByteArray is enough, as every row here has a header; an empty one still counts as
    // present.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("message"); // UTF-8

    // C0 80 would spell NUL in two bytes where one is enough. Offsets count from 0, so the byte
    // after the "a" is at 1.
    QTest::newRow("an overlong form") << QByteArray("application/json") << QByteArray("a\xC0\x80")
                                      << QByteArray("the answer is not valid UTF-8 (byte 0xC0 at offset 1)");
    QTest::newRow("above U+10FFFF")
        << QByteArray("application/json") << QByteArray("\xF4\x90\x80\x80")
        << QByteArray("the answer is not valid UTF-8 (byte 0xF4 at offset 0)");
    // The message names the byte that begins the broken sequence, not the end of the body where
    // the third byte is absent.
    QTest::newRow("a sequence cut short by the end")
        << QByteArray("application/json") << QByteArray("x\xE2\x82")
        << QByteArray("the answer is not valid UTF-8 (byte 0xE2 at offset 1)");
    QTest::newRow("an empty Content-Type")
        << QByteArray("") << QByteArray("{}") << QByteArray("the Content-Type \"\" is not a media type");
    QTest::newRow("space around the equals sign")
        << QByteArray("application/json; charset = utf-8") << QByteArray("{}")
        << QByteArray("the Content-Type \"application/json; charset = utf-8\" is not a media type");
    // Found by fuzzing: the header's bytes went into the message as they were, so the
    // failure text shown to the user was not valid UTF-8.
    QTest::newRow("a byte above 127 in the Content-Type is quoted as ISO-8859-1")
        << QByteArray("application/json\xD5") << QByteArray("{}")
        << QByteArray("the Content-Type \"application/json\xC3\x95\" is not a media type");
}

void TestAnswerBody::refused()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, message);

    // QFAIL leaves the function and shows the decoded text, so a body accepted by mistake cannot
    // pass. Only FormatException is caught; another kind of exception does not count as a refusal.
    try {
        const std::string text = decodeAnswerBody(body, contentType);
        QFAIL(qPrintable("decoded as: " + QString::fromStdString(text)));
    } catch (const FormatException &failure) {
        QCOMPARE(QByteArray(failure.what()), message);
    }
}

QTEST_GUILESS_MAIN(TestAnswerBody)
#include "tst_answer_body.moc"
