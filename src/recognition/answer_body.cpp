#include "recognition/answer_body.h"

#include <QString>

#include <array>

#include "domain/entities/failures.h"
#include "domain/text/utf8.h"

namespace formulaclip {

namespace {

struct MediaType {
    QByteArray type;    // lower case
    QByteArray subtype; // lower case
    std::optional<QByteArray> charset;
};

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// media-type = type "/" subtype *( OWS ";" OWS [ parameter ] ), RFC 9110 section 8.3.1.
MediaType parseMediaType(QByteArrayView text)
{
    qsizetype at = 0;
    const qsizetype end = text.size();
    auto skipSpace = [&] {
        while (at < end && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    };
    auto token = [&]() -> QByteArray {
        const qsizetype start = at;
        while (at < end && isTokenChar(text[at]))
            ++at;
        return text.sliced(start, at - start).toByteArray();
    };
    auto malformed = [&]() -> FormatException {
        // A header value is bytes, not UTF-8: quoted as ISO-8859-1, byte by byte, a
        // byte above 127 cannot break the message's text.
        return FormatException("the Content-Type \"" + QString::fromLatin1(text).toStdString()
                               + "\" is not a media type");
    };

    MediaType media;
    skipSpace();
    media.type = token().toLower();
    if (media.type.isEmpty() || at >= end || text[at] != '/')
        throw malformed();
    ++at;
    media.subtype = token().toLower();
    if (media.subtype.isEmpty())
        throw malformed();
    while (true) {
        skipSpace();
        if (at >= end)
            break;
        if (text[at] != ';')
            throw malformed();
        ++at;
        skipSpace();
        if (at >= end || text[at] == ';')
            continue;
        const QByteArray name = token().toLower();
        if (name.isEmpty() || at >= end || text[at] != '=')
            throw malformed();
        ++at;
        QByteArray value;
        if (at < end && text[at] == '"') {
            ++at;
            bool closed = false;
            while (at < end) {
                const char c = text[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (at >= end)
                        break;
                    value += text[at++];
                } else {
                    value += c;
                }
            }
            if (!closed)
                throw malformed();
        } else {
            value = token();
            if (value.isEmpty())
                throw malformed();
        }
        if (name == "charset" && !media.charset)
            media.charset = value;
    }
    return media;
}

enum class Charset { Utf8, Latin1, Ascii };

// IANA's names and aliases of the three charsets we read; anything else is read as
// ISO-8859-1, byte by byte.
std::optional<Charset> charsetNamed(const QByteArray &name)
{
    static constexpr std::array<const char *, 2> utf8{"utf-8", "csutf8"};
    static constexpr std::array<const char *, 9> latin1{
        "iso-8859-1", "iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "latin1",
        "l1",         "ibm819",          "cp819",      "csisolatin1"};
    static constexpr std::array<const char *, 10> ascii{
        "us-ascii", "ansi_x3.4-1968", "iso-ir-6", "ansi_x3.4-1986", "iso_646.irv:1991",
        "iso646-us", "us",            "ibm367",   "cp367",          "csascii"};
    const QByteArray lower = name.toLower();
    auto in = [&](const auto &names) {
        for (const char *candidate : names) {
            if (lower == candidate)
                return true;
        }
        return false;
    };
    if (in(utf8))
        return Charset::Utf8;
    if (in(latin1))
        return Charset::Latin1;
    if (in(ascii))
        return Charset::Ascii;
    return std::nullopt;
}

QString hexByte(unsigned char value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

std::string decodeAnswerBody(const QByteArray &body, const std::optional<QByteArray> &contentType)
{
    Charset charset = Charset::Latin1;
    if (contentType) {
        const MediaType media = parseMediaType(*contentType);
        if (media.charset) {
            charset = charsetNamed(*media.charset).value_or(Charset::Latin1);
        } else if ((media.type == "application" && media.subtype == "json")
                   || media.subtype.endsWith("+json")) {
            charset = Charset::Utf8;
        }
    }

    switch (charset) {
    case Charset::Utf8:
        if (const std::size_t bad = firstInvalidUtf8(std::string_view(body.constData(), std::size_t(body.size())));
            bad != std::string_view::npos) {
            throw FormatException(QStringLiteral("the answer is not valid UTF-8 (byte %1 at "
                                                 "offset %2)")
                                      .arg(hexByte(static_cast<unsigned char>(body[qsizetype(bad)])))
                                      .arg(bad)
                                      .toStdString());
        }
        return body.toStdString();
    case Charset::Ascii:
        for (qsizetype i = 0; i < body.size(); ++i) {
            const auto value = static_cast<unsigned char>(body[i]);
            if (value > 0x7f) {
                throw FormatException(QStringLiteral("the answer is not US-ASCII (byte %1 at "
                                                     "offset %2)")
                                          .arg(hexByte(value))
                                          .arg(i)
                                          .toStdString());
            }
        }
        return body.toStdString();
    case Charset::Latin1:
        break;
    }
    std::string text;
    text.reserve(std::size_t(body.size()));
    for (const char c : body) {
        const auto value = static_cast<unsigned char>(c);
        if (value < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xc0 | (value >> 6));
            text += static_cast<char>(0x80 | (value & 0x3f));
        }
    }
    return text;
}

} // namespace formulaclip
