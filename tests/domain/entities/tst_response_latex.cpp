// Tests of ResponseLatex: reading answers, the JSON and text forms,
// equality and hash.

#include <QTest>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/entities/failures.h"
#include "domain/entities/response_latex.h"

using formulaclip::FormatException;
using formulaclip::ResponseLatex;
using formulaclip::TypeError;
using Json = nlohmann::ordered_json;

// The two families share no base but std::exception, so catching one never swallows
// the other.
static_assert(std::is_base_of_v<formulaclip::Exception, FormatException>);
static_assert(std::is_base_of_v<formulaclip::Error, TypeError>);
static_assert(!std::is_base_of_v<formulaclip::Error, FormatException>);
static_assert(!std::is_base_of_v<formulaclip::Exception, TypeError>);

namespace QTest {
template <>
char *toString(const std::string &text)
{
    return QTest::toString(QByteArray::fromStdString(text));
}
template <>
char *toString(const ResponseLatex &record)
{
    return QTest::toString(QByteArray::fromStdString(record.toString()));
}
} // namespace QTest

namespace {

// All fields of a record, so that a row can change one of them and build it.
struct Fields {
    std::string latex = "x^{2}";
    std::optional<std::string> ocrText = "x2";
    std::string solution = "";
    std::int64_t timestamp = 1700000000123;
    bool isError = false;
    std::string errorMessage = "";
    std::string customLatex = "";
    std::string keyboardLatexInput = "";

    ResponseLatex record() const
    {
        return ResponseLatex(latex, ocrText, solution, timestamp, isError, errorMessage,
                             customLatex, keyboardLatexInput);
    }
};

// An answer object as raw members (key, JSON text of the value), to control the
// text exactly: numbers such as 1e400 or 2^64 cannot go through a JSON value.
using Members = std::vector<std::pair<std::string, std::string>>;

Members baseMembers()
{
    return {{"latex", R"("x^{2}")"}, {"ocrText", R"("x2")"},    {"solution", R"("")"},
            {"timestamp", "1700000000123"}, {"isError", "false"}, {"errorMessage", R"("")"},
            {"customLatex", R"("")"},       {"keyboardLatexInput", R"("")"}};
}

QByteArray objectText(const Members &members)
{
    QByteArray text = "{";
    for (const auto &[key, value] : members) {
        if (text.size() > 1)
            text += ',';
        text += '"' + QByteArray::fromStdString(key) + "\":" + QByteArray::fromStdString(value);
    }
    return text + '}';
}

Members with(Members members, const std::string &key, const std::string &rawValue)
{
    for (auto &member : members) {
        if (member.first == key) {
            member.second = rawValue;
            return members;
        }
    }
    members.emplace_back(key, rawValue);
    return members;
}

Members without(Members members, const std::string &key)
{
    std::erase_if(members, [&](const auto &member) { return member.first == key; });
    return members;
}

QByteArray answerWith(const std::string &key, const std::string &rawValue)
{
    return objectText(with(baseMembers(), key, rawValue));
}

QByteArray answerWithout(const std::string &key)
{
    return objectText(without(baseMembers(), key));
}

struct Expected {
    enum Kind { Record, Format, Type };
    Kind kind = Record;
    std::optional<ResponseLatex> record;
    // Record: unused. Format: a piece of the reader's message. Type: the key that the
    // error must name (the first field, in field order, that does not fit).
    QByteArray mentions;
};

void recordRow(const char *name, const QByteArray &json, const Fields &fields)
{
    QTest::newRow(name) << json << Expected{Expected::Record, fields.record(), {}};
}

void formatRow(const char *name, const QByteArray &json, const QByteArray &mentions)
{
    QTest::newRow(name) << json << Expected{Expected::Format, std::nullopt, mentions};
}

// `key` empty: the top-level value is no object.
void typeRow(const char *name, const QByteArray &json, const QByteArray &key)
{
    const QByteArray mentions = key.isEmpty() ? QByteArray("must be a JSON object") : '"' + key + '"';
    QTest::newRow(name) << json << Expected{Expected::Type, std::nullopt, mentions};
}

Fields withTimestamp(std::int64_t timestamp)
{
    Fields f;
    f.timestamp = timestamp;
    return f;
}

// QString replaces every ill-formed sequence, so only valid UTF-8 survives the trip.
bool isValidUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestResponseLatex : public QObject {
    Q_OBJECT

private slots:
    void fromJson_data();
    void fromJson();
    void formatMessageIsValidUtf8_data();
    void formatMessageIsValidUtf8();
    void fromMapRejectsNonObjects_data();
    void fromMapRejectsNonObjects();
    void fromMapRepeatedKeysCountLast();
    void fromMapReadsValuesNotText();
    void toMapInFieldOrder();
    void toJsonExact();
    void toJsonInvalidUtf8IsReplacedNotThrown();
    void roundTrip_data();
    void roundTrip();
    void toStringExact();
    void equality();
    void hash();
};

void TestResponseLatex::fromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Expected>("expected");

    // Whole answers.
    recordRow("all eight members", objectText(baseMembers()), Fields{});
    {
        Fields f;
        f.ocrText = std::nullopt;
        recordRow("ocrText null", answerWith("ocrText", "null"), f);
        recordRow("ocrText absent, same record as null", answerWithout("ocrText"), f);
    }
    {
        Fields f;
        f.ocrText = "";
        recordRow("ocrText empty text is not none", answerWith("ocrText", R"("")"), f);
    }
    {
        Fields f;
        f.isError = true;
        f.errorMessage = "No formula found";
        f.latex = "";
        recordRow("service error", objectText(with(with(with(baseMembers(), "isError", "true"),
                                                        "errorMessage", R"("No formula found")"),
                                                   "latex", R"("")")),
                  f);
    }
    recordRow("whitespace around and between",
              " \t\r\n{ \"latex\" : \"x^{2}\" , \"ocrText\":\"x2\",\"solution\":\"\",\n"
              "\"timestamp\": 1700000000123,\"isError\":false,\"errorMessage\":\"\","
              "\"customLatex\":\"\",\"keyboardLatexInput\":\"\" }\n",
              Fields{});
    recordRow("members in another order",
              objectText({{"keyboardLatexInput", R"("")"}, {"isError", "false"}, {"latex", R"("x^{2}")"},
                          {"timestamp", "1700000000123"}, {"customLatex", R"("")"},
                          {"ocrText", R"("x2")"}, {"errorMessage", R"("")"}, {"solution", R"("")"}}),
              Fields{});
    recordRow("leading UTF-8 byte order mark skipped", "\xef\xbb\xbf" + objectText(baseMembers()), Fields{});

    // Texts.
    {
        Fields f;
        f.latex = "\\frac{a}{b} / é € 😀 \"q\" \\ \t\n\x01";
        recordRow("escapes and non-ASCII in a text",
                  answerWith("latex", R"("\\frac{a}{b} \/ \u00e9 € \ud83d\ude00 \"q\" \\ \t\n\u0001")"),
                  f);
    }
    {
        Fields f;
        f.solution = std::string("a\0b", 3);
        recordRow("escaped NUL in a text", answerWith("solution", R"("a\u0000b")"), f);
    }

    // Unknown members are ignored wherever they stand.
    {
        Members m = baseMembers();
        m.insert(m.begin(), {"first", R"({"latex":null,"a":[1,2,{"b":null}]})"});
        m.insert(m.begin() + 4, {"middle", "[true,false,null,1.5e300]"});
        m.emplace_back("last", R"("x")");
        m.emplace_back("Latex", "null"); // keys are case-sensitive
        recordRow("unknown members first, in the middle and last", objectText(m), Fields{});
    }

    // Required texts: missing, null, or of another type.
    for (const char *key : {"latex", "solution", "errorMessage", "customLatex", "keyboardLatexInput"}) {
        const std::string k = key;
        const Expected typeError{Expected::Type, std::nullopt, '"' + QByteArray(key) + '"'};
        QTest::addRow("%s missing", key) << answerWithout(k) << typeError;
        QTest::addRow("%s null", key) << answerWith(k, "null") << typeError;
        QTest::addRow("%s number", key) << answerWith(k, "1") << typeError;
        QTest::addRow("%s boolean", key) << answerWith(k, "false") << typeError;
        QTest::addRow("%s array", key) << answerWith(k, R"(["x"])") << typeError;
        QTest::addRow("%s object", key) << answerWith(k, R"({"x":"y"})") << typeError;
    }
    typeRow("ocrText number", answerWith("ocrText", "0"), "ocrText");
    typeRow("ocrText boolean", answerWith("ocrText", "true"), "ocrText");
    typeRow("ocrText array", answerWith("ocrText", "[]"), "ocrText");
    typeRow("ocrText object", answerWith("ocrText", "{}"), "ocrText");

    // timestamp.
    recordRow("timestamp 1.9 truncates to 1", answerWith("timestamp", "1.9"), withTimestamp(1));
    recordRow("timestamp -1.9 truncates to -1", answerWith("timestamp", "-1.9"), withTimestamp(-1));
    recordRow("timestamp 0.5 truncates to 0", answerWith("timestamp", "0.5"), withTimestamp(0));
    recordRow("timestamp -0.0 gives 0", answerWith("timestamp", "-0.0"), withTimestamp(0));
    recordRow("timestamp -0 gives 0", answerWith("timestamp", "-0"), withTimestamp(0));
    recordRow("timestamp 1.5e3 gives 1500", answerWith("timestamp", "1.5e3"), withTimestamp(1500));
    recordRow("timestamp 1E2 gives 100", answerWith("timestamp", "1E2"), withTimestamp(100));
    recordRow("timestamp 0", answerWith("timestamp", "0"), withTimestamp(0));
    recordRow("timestamp negative", answerWith("timestamp", "-42"), withTimestamp(-42));
    recordRow("timestamp 2^32 exact", answerWith("timestamp", "4294967296"), withTimestamp(4294967296));
    recordRow("timestamp -2^31-1 exact", answerWith("timestamp", "-2147483649"), withTimestamp(-2147483649));
    recordRow("timestamp 2^53+1 exact (no detour through double)",
              answerWith("timestamp", "9007199254740993"), withTimestamp(9007199254740993));
    recordRow("timestamp INT64_MAX exact", answerWith("timestamp", "9223372036854775807"),
              withTimestamp(std::numeric_limits<std::int64_t>::max()));
    recordRow("timestamp INT64_MIN exact", answerWith("timestamp", "-9223372036854775808"),
              withTimestamp(std::numeric_limits<std::int64_t>::min()));
    // Below INT64_MIN the reader gives the real number -2^63 (nearest double), which
    // truncates to INT64_MIN: the table's rule for real numbers applied as written.
    recordRow("timestamp INT64_MIN-1 reads as the real -2^63",
              answerWith("timestamp", "-9223372036854775809"),
              withTimestamp(std::numeric_limits<std::int64_t>::min()));
    recordRow("timestamp real just below 2^63", answerWith("timestamp", "9223372036854774784.0"),
              withTimestamp(9223372036854774784));
    typeRow("timestamp INT64_MAX+1 out of range", answerWith("timestamp", "9223372036854775808"), "timestamp");
    typeRow("timestamp UINT64_MAX out of range", answerWith("timestamp", "18446744073709551615"), "timestamp");
    typeRow("timestamp 2^64 (a real) out of range", answerWith("timestamp", "18446744073709551616"), "timestamp");
    typeRow("timestamp real 2^63 out of range", answerWith("timestamp", "9223372036854775808.0"), "timestamp");
    typeRow("timestamp 9.3e18 out of range", answerWith("timestamp", "9.3e18"), "timestamp");
    typeRow("timestamp -9.3e18 out of range", answerWith("timestamp", "-9.3e18"), "timestamp");
    typeRow("timestamp 1e300 out of range", answerWith("timestamp", "1e300"), "timestamp");
    typeRow("timestamp string of digits", answerWith("timestamp", R"("1700000000123")"), "timestamp");
    typeRow("timestamp null", answerWith("timestamp", "null"), "timestamp");
    typeRow("timestamp missing", answerWithout("timestamp"), "timestamp");
    typeRow("timestamp boolean", answerWith("timestamp", "true"), "timestamp");
    typeRow("timestamp array", answerWith("timestamp", "[1]"), "timestamp");

    // isError.
    {
        Fields f;
        f.isError = true;
        recordRow("isError true", answerWith("isError", "true"), f);
    }
    typeRow("isError 0", answerWith("isError", "0"), "isError");
    typeRow("isError 1", answerWith("isError", "1"), "isError");
    typeRow("isError string", answerWith("isError", R"("true")"), "isError");
    typeRow("isError null", answerWith("isError", "null"), "isError");
    typeRow("isError missing", answerWithout("isError"), "isError");

    // The first field in field order that does not fit is the one reported, whatever
    // the order of the members in the text.
    typeRow("latex and timestamp wrong: latex reported",
            objectText(with(with(baseMembers(), "timestamp", R"("1")"), "latex", "null")), "latex");
    typeRow("isError before timestamp in the text: timestamp reported",
            objectText({{"isError", "0"}, {"timestamp", R"("1")"}, {"latex", R"("")"},
                        {"solution", R"("")"}, {"errorMessage", R"("")"}, {"customLatex", R"("")"},
                        {"keyboardLatexInput", R"("")"}}),
            "timestamp");
    typeRow("empty object: latex reported", "{}", "latex");

    // Top-level values that are not objects.
    typeRow("top level []", "[]", "");
    typeRow("top level 5", "5", "");
    typeRow("top level string", R"("{}")", "");
    typeRow("top level null", "null", "");
    typeRow("top level true", "true", "");
    typeRow("top level array of an answer", '[' + objectText(baseMembers()) + ']', "");

    // Repeated keys: the last occurrence counts.
    {
        Fields f;
        f.latex = "b";
        recordRow("repeated latex, last counts",
                  objectText(with(baseMembers(), "zz", "0")).replace("\"zz\":0", "\"latex\":\"b\""), f);
        recordRow("repeated latex, wrong type first, fitting last",
                  "{\"latex\":1," + objectText(with(baseMembers(), "latex", R"("b")")).mid(1), f);
    }
    typeRow("repeated latex, fitting first, null last",
            objectText(baseMembers()).chopped(1) + ",\"latex\":null}", "latex");

    // Malformed text: format exceptions carrying the reader's message.
    formatRow("empty text", "", "parse error");
    formatRow("whitespace only", " \n", "parse error");
    formatRow("lone opening brace", "{", "parse error");
    formatRow("unclosed string", R"({"latex":"x)", "parse error");
    formatRow("missing value", R"({"latex":})", "parse error");
    formatRow("trailing comma", objectText(baseMembers()).chopped(1) + ",}", "parse error");
    formatRow("single quotes", "{'latex':'x'}", "parse error");
    formatRow("comment", "/*c*/" + objectText(baseMembers()), "parse error");
    formatRow("NaN literal", answerWith("timestamp", "NaN"), "parse error");
    formatRow("leading plus", answerWith("timestamp", "+1"), "parse error");
    formatRow("leading zero", answerWith("timestamp", "01"), "parse error");
    formatRow("hexadecimal", answerWith("timestamp", "0x10"), "parse error");
    formatRow("two values", objectText(baseMembers()) + "{}", "parse error");
    formatRow("raw control character in a string", answerWith("latex", "\"a\x01\""), "parse error");
    formatRow("invalid UTF-8 in a string", answerWith("latex", "\"a\xff\""), "parse error");
    formatRow("truncated UTF-8 in a string", answerWith("latex", "\"a\xc3\""), "parse error");
    formatRow("overlong UTF-8 in a string", answerWith("latex", "\"\xc0\xaf\""), "parse error");
    formatRow("UTF-8 encoded surrogate", answerWith("latex", "\"\xed\xa0\x80\""), "parse error");
    formatRow("invalid UTF-8 in a key", objectText(with(baseMembers(), "\xfe", "1")), "parse error");
    formatRow("lone high surrogate escape", answerWith("latex", R"("\ud800")"), "parse error");
    formatRow("lone low surrogate escape", answerWith("latex", R"("\udc00")"), "parse error");
    formatRow("bad escape", answerWith("latex", R"("\x41")"), "parse error");
    formatRow("number beyond double in timestamp", answerWith("timestamp", "1e400"), "number overflow");
    formatRow("number beyond double in an unknown member", answerWith("other", "-1e400"), "number overflow");
    formatRow("raw NUL inside a string", answerWith("latex", std::string("\"a\0b\"", 5)), "parse error");
    formatRow("NUL after the value", objectText(baseMembers()) + QByteArray("\0junk", 5), "NUL");
    formatRow("NUL right after the value", objectText(baseMembers()) + QByteArray("\0", 1), "NUL");
    formatRow("NUL before the value", QByteArray("\0", 1) + objectText(baseMembers()), "parse error");
}

void TestResponseLatex::fromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(Expected, expected);

    switch (expected.kind) {
    case Expected::Record:
        try {
            QCOMPARE(ResponseLatex::fromJson(view(json)), *expected.record);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("unexpected failure: ") + QString::fromUtf8(e.what())));
        }
        break;
    case Expected::Format:
        try {
            (void)ResponseLatex::fromJson(view(json));
            QFAIL("no failure");
        } catch (const FormatException &e) {
            const QByteArray message = e.what();
            QVERIFY2(message.contains(expected.mentions), e.what());
            // The message can reach the screen: valid UTF-8 even when the text is not.
            QVERIFY2(isValidUtf8(message), e.what());
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("not a format exception: ") + QString::fromUtf8(e.what())));
        }
        break;
    case Expected::Type:
        try {
            (void)ResponseLatex::fromJson(view(json));
            QFAIL("no failure");
        } catch (const TypeError &e) {
            QVERIFY2(QByteArray(e.what()).contains(expected.mentions), e.what());
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("not a type error: ") + QString::fromUtf8(e.what())));
        }
        break;
    }
}

// The reader quotes the faulty bytes; the message holds U+FFFD in their place.
void TestResponseLatex::formatMessageIsValidUtf8_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("lone continuation byte") << answerWith("latex", "\"\x80\"");
    QTest::newRow("byte 0xff") << answerWith("latex", "\"a\xff\"");
    QTest::newRow("truncated two-byte sequence") << answerWith("latex", "\"\xc3\"");
    QTest::newRow("truncated four-byte sequence") << QByteArray("{\"latex\":\"\xf0\x9f\x98");
    QTest::newRow("overlong") << answerWith("latex", "\"\xe0\x80\xaf\"");
    QTest::newRow("surrogate") << answerWith("latex", "\"\xed\xb0\x80\"");
    QTest::newRow("beyond U+10FFFF") << answerWith("latex", "\"\xf4\x90\x80\x80\"");
    QTest::newRow("invalid byte outside a string") << QByteArray("{\xfe\xff}");
    QTest::newRow("valid non-ASCII kept") << QByteArray("{\"latex\":\"\xc3\xa9\" x}");
}

void TestResponseLatex::formatMessageIsValidUtf8()
{
    QFETCH(QByteArray, json);
    try {
        (void)ResponseLatex::fromJson(view(json));
        QFAIL("no failure");
    } catch (const FormatException &e) {
        const QByteArray message = e.what();
        QVERIFY2(isValidUtf8(message), e.what());
        if (QByteArray(QTest::currentDataTag()) == "valid non-ASCII kept")
            QVERIFY2(message.contains("\xc3\xa9"), e.what());
        else
            QVERIFY2(message.contains("\xef\xbf\xbd"), e.what());
    }
}

void TestResponseLatex::fromMapRejectsNonObjects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("number") << QByteArray("5");
    QTest::newRow("real") << QByteArray("1.5");
    QTest::newRow("string") << QByteArray(R"("x")");
    QTest::newRow("boolean") << QByteArray("false");
}

void TestResponseLatex::fromMapRejectsNonObjects()
{
    QFETCH(QByteArray, json);
    const Json value = Json::parse(view(json));
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(value));
}

// A map assembled by hand can hold a key twice (ordered_json's object is a vector of
// pairs); it reads the same way as parsed text: the last occurrence counts.
void TestResponseLatex::fromMapRepeatedKeysCountLast()
{
    Json map = Fields{}.record().toMap();
    auto &object = map.get_ref<Json::object_t &>();
    object.push_back({"latex", Json("second")});
    QCOMPARE(map.size(), std::size_t{9});
    Fields f;
    f.latex = "second";
    QCOMPARE(ResponseLatex::fromMap(map), f.record());

    object.push_back({"timestamp", Json("1")});
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(map));
}

// fromMap takes JSON values, including ones no text gives directly.
void TestResponseLatex::fromMapReadsValuesNotText()
{
    Json map = Fields{}.record().toMap();
    map["timestamp"] = std::numeric_limits<std::uint64_t>::max();
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(map));
    map["timestamp"] = std::uint64_t{9223372036854775807u};
    QCOMPARE(ResponseLatex::fromMap(map).timestamp(), std::numeric_limits<std::int64_t>::max());
    map["timestamp"] = -2.5;
    QCOMPARE(ResponseLatex::fromMap(map).timestamp(), std::int64_t{-2});
    map["timestamp"] = std::numeric_limits<double>::infinity();
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(map));
    map["timestamp"] = std::numeric_limits<double>::quiet_NaN();
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(map));
    map["timestamp"] = Json::binary({1, 2});
    QVERIFY_THROWS_EXCEPTION(TypeError, (void)ResponseLatex::fromMap(map));
}

void TestResponseLatex::toMapInFieldOrder()
{
    Fields f;
    f.ocrText = std::nullopt;
    const Json map = f.record().toMap();
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"latex", "ocrText", "solution", "timestamp", "isError",
                                             "errorMessage", "customLatex", "keyboardLatexInput"}));
    QVERIFY(map.at("ocrText").is_null());
    QVERIFY(map.at("timestamp").is_number_integer());
    QVERIFY(map.at("isError").is_boolean());
}

void TestResponseLatex::toJsonExact()
{
    const ResponseLatex record("\\frac{a}{b}/é", std::nullopt, "s\"\\", -1234567890123, true,
                               "err\n\x1f", "c", "k");
    QCOMPARE(record.toJson(),
             std::string(R"({"latex":"\\frac{a}{b}/é","ocrText":null,"solution":"s\"\\",)"
                         R"("timestamp":-1234567890123,"isError":true,"errorMessage":"err\n\u001f",)"
                         R"("customLatex":"c","keyboardLatexInput":"k"})"));
    QCOMPARE(Fields{}.record().toJson(),
             std::string(R"({"latex":"x^{2}","ocrText":"x2","solution":"","timestamp":1700000000123,)"
                         R"("isError":false,"errorMessage":"","customLatex":"","keyboardLatexInput":""})"));
}

// Only a caller can put invalid UTF-8 into a record; toJson must still not throw.
void TestResponseLatex::toJsonInvalidUtf8IsReplacedNotThrown()
{
    const ResponseLatex record("a\xff", std::string("\xc3"), "", 0, false, "\xed\xa0\x80", "", "");
    std::string json;
    try {
        json = record.toJson();
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    const ResponseLatex back = ResponseLatex::fromJson(json);
    QCOMPARE(back.latex(), std::string("a\xef\xbf\xbd"));
    QCOMPARE(back.ocrText().value_or("none"), std::string("\xef\xbf\xbd"));
    QVERIFY(back.errorMessage().find("\xef\xbf\xbd") != std::string::npos);
}

void TestResponseLatex::roundTrip_data()
{
    QTest::addColumn<Expected>("record");
    const auto row = [](const char *name, const Fields &f) {
        QTest::newRow(name) << Expected{Expected::Record, f.record(), {}};
    };
    row("typical", Fields{});
    Fields f;
    f.ocrText = std::nullopt;
    row("ocrText none", f);
    f.ocrText = "";
    row("ocrText empty", f);
    f = Fields{};
    f.latex = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f\0 é€😀", 23);
    f.solution = "\\int_0^1 x\\,dx";
    f.errorMessage = "line 1\nline 2";
    f.customLatex = "<a & b>";
    f.keyboardLatexInput = "a/b";
    row("every escape and non-ASCII", f);
    f = Fields{};
    f.timestamp = std::numeric_limits<std::int64_t>::min();
    f.isError = true;
    row("INT64_MIN, isError", f);
    f.timestamp = std::numeric_limits<std::int64_t>::max();
    row("INT64_MAX", f);
    f = Fields{"", std::nullopt, "", 0, false, "", "", ""};
    row("all empty", f);
}

void TestResponseLatex::roundTrip()
{
    QFETCH(Expected, record);
    const std::string json = record.record->toJson();
    const ResponseLatex back = ResponseLatex::fromJson(json);
    QCOMPARE(back, *record.record);
    QCOMPARE(back.hash(), record.record->hash());
    QCOMPARE(back.toJson(), json);
    // Members in field order, timestamp as an integer, absent ocrText as null.
    const Json parsed = Json::parse(json);
    // (QCOMPARE cannot take a JSON value: its implicit conversions confuse QTest.)
    QVERIFY(parsed == record.record->toMap());
    QVERIFY(parsed.at("timestamp").is_number_integer());
    QCOMPARE(parsed.at("ocrText").is_null(), !record.record->ocrText().has_value());
}

void TestResponseLatex::toStringExact()
{
    const ResponseLatex record("x^2", std::nullopt, "sol", -5, true, "oops", "c", "k");
    QCOMPARE(record.toString(),
             std::string("ResponseLatex(latex: x^2, ocrText: null, solution: sol, timestamp: -5, "
                         "isError: true, errorMessage: oops, customLatex: c, keyboardLatexInput: k)"));
    const ResponseLatex other("", std::string("t \"q\""), "", 1700000000123, false, "", "", "");
    QCOMPARE(other.toString(),
             std::string("ResponseLatex(latex: , ocrText: t \"q\", solution: , timestamp: 1700000000123, "
                         "isError: false, errorMessage: , customLatex: , keyboardLatexInput: )"));
    // An answer with ocrText null.
    const ResponseLatex fromNull = ResponseLatex::fromJson(view(answerWith("ocrText", "null")));
    QVERIFY(fromNull.toString().find(", ocrText: null, ") != std::string::npos);
}

void TestResponseLatex::equality()
{
    const ResponseLatex a = Fields{}.record();
    QVERIFY(a == a);
    QVERIFY(a == Fields{}.record());

    const auto differs = [&](const char *what, const Fields &f) {
        const ResponseLatex b = f.record();
        QVERIFY2(!(a == b), what);
        QVERIFY2(a != b, what);
    };
    Fields f;
    f.latex = "x^{3}";
    differs("latex", f);
    f = {};
    f.ocrText = std::nullopt;
    differs("ocrText none vs text", f);
    f.ocrText = "x3";
    differs("ocrText", f);
    f = {};
    f.solution = "s";
    differs("solution", f);
    f = {};
    f.timestamp += 1;
    differs("timestamp", f);
    f = {};
    f.isError = true;
    differs("isError", f);
    f = {};
    f.errorMessage = "e";
    differs("errorMessage", f);
    f = {};
    f.customLatex = "c";
    differs("customLatex", f);
    f = {};
    f.keyboardLatexInput = "k";
    differs("keyboardLatexInput", f);

    // Absent ocrText equals absent, and differs from the empty text.
    Fields none;
    none.ocrText = std::nullopt;
    Fields empty;
    empty.ocrText = "";
    QVERIFY(none.record() == none.record());
    QVERIFY(none.record() != empty.record());
    QVERIFY(empty.record() == empty.record());
}

void TestResponseLatex::hash()
{
    QCOMPARE(Fields{}.record().hash(), Fields{}.record().hash());
    const ResponseLatex parsed = ResponseLatex::fromJson(view(objectText(baseMembers())));
    QCOMPARE(parsed.hash(), Fields{}.record().hash());

    // Differing only in isError: the parts 1231 and 1237 differ by 26.
    Fields f;
    f.isError = true;
    QCOMPARE(Fields{}.record().hash() ^ f.record().hash(), std::int64_t{1231 ^ 1237});
    QCOMPARE(std::int64_t{1231 ^ 1237}, std::int64_t{26});

    Fields none;
    none.ocrText = std::nullopt;
    QCOMPARE(none.record().hash(), none.record().hash());
    QCOMPARE(ResponseLatex::fromJson(view(answerWithout("ocrText"))).hash(), none.record().hash());
    // Not required, but a sign of a working hash: absent and empty ocrText differ.
    Fields empty;
    empty.ocrText = "";
    QVERIFY(none.record().hash() != empty.record().hash());
}

QTEST_APPLESS_MAIN(TestResponseLatex)
#include "tst_response_latex.moc"
