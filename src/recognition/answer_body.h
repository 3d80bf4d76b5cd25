#pragma once
// decodeAnswerBody: the body of the recognition service's answer as UTF-8 text for
// the JSON reader. Qt Core only, so the fuzzer can build it on its own.

#include <QByteArray>

#include <optional>
#include <string>

namespace formulaclip {

// Decodes `body` by the charset its Content-Type names (UTF-8, ISO-8859-1 and US-ASCII
// under their IANA names and aliases). JSON without a charset is UTF-8 (RFC 8259 knows
// no other); any other answer without a known charset is read as ISO-8859-1, byte by
// byte. The result is always valid UTF-8. Throws FormatException for a Content-Type
// that is not a media type and for bytes the named charset does not allow.
std::string decodeAnswerBody(const QByteArray &body, const std::optional<QByteArray> &contentType);

} // namespace formulaclip
