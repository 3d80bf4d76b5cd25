// Tests of RequestImage.

#include <QTest>

#include <string>

#include "domain/entities/request_image.h"

using formulaclip::RequestImage;

// Readable failure output for std::string comparisons.
namespace QTest {
template <>
char *toString(const std::string &text)
{
    return QTest::toString(QByteArray::fromStdString(text));
}
} // namespace QTest

class TestRequestImage : public QObject {
    Q_OBJECT

private slots:
    void exactRequestBody();
    void exactTextForm();
    void inputFormIsImage();
    void mapInFieldOrder();
    void escapesOnlyWhatRfc8259Demands_data();
    void escapesOnlyWhatRfc8259Demands();
    void invalidUtf8IsReplacedNotThrown();
    void equalityAndHash();
};

void TestRequestImage::exactRequestBody()
{
    const RequestImage request("ab+/cQ==");
    const std::string body = request.toJson();
    QCOMPARE(body, std::string(R"({"data":"ab+/cQ==","inputForm":"Image"})"));
    QCOMPARE(body.size(), std::size_t{39});
}

void TestRequestImage::exactTextForm()
{
    QCOMPARE(RequestImage("ab+/cQ==").toString(),
             std::string("RequestImage(data: ab+/cQ==, inputForm: Image)"));
    QCOMPARE(RequestImage("").toString(), std::string("RequestImage(data: , inputForm: Image)"));
}

void TestRequestImage::inputFormIsImage()
{
    QCOMPARE(RequestImage("x").inputForm(), std::string("Image"));
    QCOMPARE(RequestImage("x").data(), std::string("x"));
}

void TestRequestImage::mapInFieldOrder()
{
    const nlohmann::ordered_json map = RequestImage("QUJD").toMap();
    QVERIFY(map.is_object());
    QCOMPARE(map.size(), std::size_t{2});
    auto it = map.begin();
    QCOMPARE(it.key(), std::string("data"));
    QCOMPARE(it.value().get<std::string>(), std::string("QUJD"));
    ++it;
    QCOMPARE(it.key(), std::string("inputForm"));
    QCOMPARE(it.value().get<std::string>(), std::string("Image"));
}

void TestRequestImage::escapesOnlyWhatRfc8259Demands_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expectedJsonString");
    QTest::newRow("solidus as is") << QByteArray("a/b") << QByteArray(R"("a/b")");
    QTest::newRow("quotation mark") << QByteArray("a\"b") << QByteArray(R"("a\"b")");
    QTest::newRow("reverse solidus") << QByteArray("a\\b") << QByteArray(R"("a\\b")");
    QTest::newRow("short escapes") << QByteArray("\b\t\n\f\r") << QByteArray(R"("\b\t\n\f\r")");
    QTest::newRow("other controls as \\u00xx")
        << QByteArray("\x01\x1f\x0b", 3) << QByteArray(R"("\u0001\u001f\u000b")");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")");
    QTest::newRow("DEL as is") << QByteArray("\x7f") << QByteArray("\"\x7f\"");
    QTest::newRow("non-ASCII as is") << QByteArray("é€😀") << QByteArray("\"é€😀\"");
}

void TestRequestImage::escapesOnlyWhatRfc8259Demands()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expectedJsonString);
    const std::string json = RequestImage(data.toStdString()).toJson();
    QCOMPARE(QByteArray::fromStdString(json),
             "{\"data\":" + expectedJsonString + ",\"inputForm\":\"Image\"}");
}

// Base64 text is ASCII, but a caller could hand in anything: toJson must not throw.
void TestRequestImage::invalidUtf8IsReplacedNotThrown()
{
    const RequestImage request(std::string("a\xff" "b\xc3", 4));
    std::string json;
    try {
        json = request.toJson();
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(json, std::string("{\"data\":\"a\xef\xbf\xbd" "b\xef\xbf\xbd\",\"inputForm\":\"Image\"}"));
}

void TestRequestImage::equalityAndHash()
{
    const RequestImage a("ab+/cQ==");
    const RequestImage b(std::string("ab+/cQ=="));
    const RequestImage c("ab+/cQ=");
    QVERIFY(a == a);
    QVERIFY(a == b);
    QCOMPARE(a.hash(), b.hash());
    QVERIFY(a != c);
    QVERIFY(!(a == c));
    QVERIFY(RequestImage("") == RequestImage(""));
    QCOMPARE(RequestImage("").hash(), RequestImage("").hash());
}

QTEST_APPLESS_MAIN(TestRequestImage)
#include "tst_request_image.moc"
