// libFuzzer target for decodeAnswerBody, followed by ResponseLatex::fromJson of what it
// gives: the path every byte of the recognition service's answer takes.
//
// Input: the first byte says whether the answer had a Content-Type header. Odd (the
// seeds use 'c'): the bytes after it up to the first '\n' are the header's value and
// the rest is the body. Even (the seeds use 'n'): no header, the rest is the body.
//
// Findings: a crash or sanitizer report; any exception other than FormatException or
// TypeError; a decoded text or a FormatException message that is not valid UTF-8; a
// Content-Type accepted or refused against the media-type grammar; and a decoding that
// is not what the charset says: UTF-8 (named, or JSON without a charset) and US-ASCII
// give the body's bytes unchanged or refuse bytes the charset does not allow,
// ISO-8859-1 (named, or no usable charset) gives one code point per byte.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/failures.h"
#include "domain/entities/response_latex.h"
#include "fuzz/fuzz_support.h"
#include "recognition/answer_body.h"

using formulaclip::FormatException;
using formulaclip::ResponseLatex;
using formulaclip::TypeError;
using formulaclip::fuzz::finding;
using formulaclip::fuzz::isValidUtf8;

namespace {

struct Answer {
    std::optional<QByteArray> contentType;
    QByteArray body;
};

Answer split(std::string_view input)
{
    Answer answer;
    if (input.empty())
        return answer;
    const bool hasHeader = (static_cast<unsigned char>(input.front()) & 1) != 0;
    input.remove_prefix(1);
    if (hasHeader) {
        const std::size_t lineEnd = std::min(input.find('\n'), input.size());
        answer.contentType = QByteArray(input.data(), qsizetype(lineEnd));
        input.remove_prefix(std::min(lineEnd + 1, input.size()));
    }
    answer.body = QByteArray(input.data(), qsizetype(input.size()));
    return answer;
}

// What the answer's charset asks for. Unknown: a name this target does not look up
// itself (an alias, or a charset we do not read); the decoder may read it in any of
// the three ways, as long as it reads it correctly.
enum class Expected { Utf8, Latin1, Ascii, Unknown };

// A second reading of the Content-Type, by regular expression rather than by hand,
// after RFC 9110 section 8.3.1: media-type = type "/" subtype *( OWS ";" OWS [ parameter ] ).
// Empty when the value is not a media type. Possessive quantifiers keep a long refused
// value from backtracking for ever.
std::optional<Expected> expectedFor(const QByteArray &contentType)
{
    static const QString token = QStringLiteral("[A-Za-z0-9!#$%&'*+.^_`|~-]++");
    static const QString quoted = QStringLiteral(R"RE("(?:[^"\\]++|\\[\s\S])*+")RE");
    static const QString parameter =
        QStringLiteral("(?:%1=(?:%1|%2))?").arg(token, quoted);
    static const QRegularExpression mediaType(
        QStringLiteral("^[ \\t]*+(%1)/(%1)((?:[ \\t]*+;[ \\t]*+%2)*+)[ \\t]*+$")
            .arg(token, parameter));
    static const QRegularExpression parameters(
        QStringLiteral(R"RE(;[ \t]*+(?:(%1)=(?:(%1)|"((?:[^"\\]++|\\[\s\S])*+)"))?)RE").arg(token));
    static const QRegularExpression quotedPair(QStringLiteral(R"RE(\\([\s\S]))RE"));

    // Header values are bytes; Latin-1 gives each its own character for the expressions.
    const QRegularExpressionMatch media = mediaType.match(QString::fromLatin1(contentType));
    if (!media.hasMatch())
        return std::nullopt;
    const QString type = media.captured(1).toLower();
    const QString subtype = media.captured(2).toLower();

    std::optional<QString> charset;
    for (auto it = parameters.globalMatch(media.captured(3)); it.hasNext() && !charset;) {
        const QRegularExpressionMatch parameter = it.next();
        if (parameter.captured(1).compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        charset = parameter.hasCaptured(2) ? parameter.captured(2)
                                           : parameter.captured(3).replace(quotedPair, QStringLiteral("\\1"));
    }
    if (!charset) {
        const bool json = (type == QLatin1String("application") && subtype == QLatin1String("json"))
                          || subtype.endsWith(QLatin1String("+json"));
        return json ? Expected::Utf8 : Expected::Latin1;
    }
    const QString name = charset->toLower();
    if (name == QLatin1String("utf-8"))
        return Expected::Utf8;
    if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1"))
        return Expected::Latin1;
    if (name == QLatin1String("us-ascii"))
        return Expected::Ascii;
    return Expected::Unknown;
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isLatin1Reading(const std::string &text, const QByteArray &body)
{
    return QString::fromUtf8(text) == QString::fromLatin1(body);
}

std::string describe(const Answer &answer)
{
    return "Content-Type " + (answer.contentType ? '[' + answer.contentType->toStdString() + ']'
                                                 : std::string("absent"))
           + ", body of " + std::to_string(answer.body.size()) + " bytes";
}

void checkDecoded(const Answer &answer, std::optional<Expected> expected, const std::string &text)
{
    if (!isValidUtf8(text))
        finding("decoded text is not valid UTF-8", describe(answer));
    if (!expected)
        finding("a Content-Type that is not a media type was accepted", describe(answer));

    const std::string bytes = answer.body.toStdString();
    switch (*expected) {
    case Expected::Utf8:
        if (!isValidUtf8(bytes))
            finding("malformed UTF-8 was accepted", describe(answer));
        if (text != bytes)
            finding("UTF-8 answer changed in decoding", describe(answer));
        break;
    case Expected::Ascii:
        if (!isAscii(answer.body))
            finding("a byte above 127 was accepted as US-ASCII", describe(answer));
        if (text != bytes)
            finding("US-ASCII answer changed in decoding", describe(answer));
        break;
    case Expected::Latin1:
        if (!isLatin1Reading(text, answer.body))
            finding("ISO-8859-1 answer is not one code point per byte", describe(answer));
        break;
    case Expected::Unknown:
        if (text != bytes && !isLatin1Reading(text, answer.body))
            finding("answer read neither as its bytes nor byte by byte", describe(answer));
        break;
    }
}

void checkRefused(const Answer &answer, std::optional<Expected> expected, const FormatException &e)
{
    if (!isValidUtf8(e.what()))
        finding("format exception message of the decoder is not valid UTF-8", describe(answer));
    if (!expected)
        return; // not a media type: refusing it is right
    const std::string bytes = answer.body.toStdString();
    const bool refusable = (*expected == Expected::Utf8 && !isValidUtf8(bytes))
                           || (*expected == Expected::Ascii && !isAscii(answer.body))
                           || (*expected == Expected::Unknown && !isAscii(answer.body));
    if (!refusable)
        finding("a readable answer was refused", describe(answer) + ": " + e.what());
}

void checkReader(const std::string &text)
{
    try {
        (void)ResponseLatex::fromJson(text);
    } catch (const FormatException &e) {
        if (!isValidUtf8(e.what()))
            finding("format exception message of the reader is not valid UTF-8", e.what());
    } catch (const TypeError &) {
        // Well-formed, wrong shape: expected.
    } catch (const std::exception &e) {
        finding("unexpected exception from fromJson", e.what());
    } catch (...) {
        finding("unexpected non-standard exception from fromJson", "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Answer answer = split(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::optional<Expected> expected =
        answer.contentType ? expectedFor(*answer.contentType) : std::optional(Expected::Latin1);

    std::string text;
    try {
        text = formulaclip::decodeAnswerBody(answer.body, answer.contentType);
    } catch (const FormatException &e) {
        checkRefused(answer, expected, e);
        return 0;
    } catch (const std::exception &e) {
        finding("unexpected exception from decodeAnswerBody", e.what());
    } catch (...) {
        finding("unexpected non-standard exception from decodeAnswerBody", "");
    }
    checkDecoded(answer, expected, text);
    checkReader(text);
    return 0;
}
