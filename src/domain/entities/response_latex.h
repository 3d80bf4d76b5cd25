#pragma once
// ResponseLatex: the recognition service's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/entities/failures.h"

namespace formulaclip {

// The answer record of the recognition service. A value: set at construction, never
// changed. Texts are UTF-8. Only ocrText may be none.
class ResponseLatex {
public:
    ResponseLatex(std::string latex, std::optional<std::string> ocrText, std::string solution,
                  std::int64_t timestamp, bool isError, std::string errorMessage,
                  std::string customLatex, std::string keyboardLatexInput);

    const std::string &latex() const noexcept { return m_latex; }
    const std::optional<std::string> &ocrText() const noexcept { return m_ocrText; }
    const std::string &solution() const noexcept { return m_solution; }
    std::int64_t timestamp() const noexcept { return m_timestamp; }
    bool isError() const noexcept { return m_isError; }
    const std::string &errorMessage() const noexcept { return m_errorMessage; }
    const std::string &customLatex() const noexcept { return m_customLatex; }
    const std::string &keyboardLatexInput() const noexcept { return m_keyboardLatexInput; }

    // Reads an answer object, strictly: no conversion between
    // JSON types; "ocrText" may be null or absent; "timestamp" takes an integer as is
    // or a real number truncated toward zero. Members the table does not name are
    // ignored. The first member, in field order, that does not fit throws TypeError
    // and no record is made; so does a value that is not an object.
    // Choices made where the format says nothing:
    // - A "timestamp" outside the signed 64-bit range (an unsigned integer above
    //   INT64_MAX, a real number whose truncation does not fit) is a TypeError.
    // - A key that occurs more than once counts with its last occurrence, as in
    //   ECMAScript's JSON.parse. (ordered_json's parser already keeps only the last
    //   value; a map assembled by hand with repeated keys is read the same way.)
    static ResponseLatex fromMap(const nlohmann::ordered_json &map);

    // Parses JSON text (RFC 8259) and reads it with fromMap.
    // - Malformed text throws FormatException with the JSON reader's message. This
    //   includes invalid UTF-8 or a lone surrogate escape in a string, a number beyond
    //   the range of a double (the reader refuses 1e400, wherever it stands), and a
    //   NUL byte anywhere (nlohmann's reader would stop at a NUL after the value and
    //   accept the text).
    // - A well-formed text whose value is not an object, or whose object does not
    //   fit, throws TypeError (see fromMap).
    // The reader's message quotes the text near the fault; bytes there that are not
    // valid UTF-8 are written as U+FFFD, so the message is always valid UTF-8.
    // One leading UTF-8 byte order mark is skipped, as RFC 8259 allows.
    static ResponseLatex fromJson(std::string_view text);

    // Eight entries, keys = field names, in field order; absent ocrText as null.
    nlohmann::ordered_json toMap() const;
    // Compact JSON of toMap(); only what RFC 8259 demands is escaped ('/' and non-ASCII
    // are written as they are, control characters as \b \t \n \f \r or \u00xx).
    // Never throws: bytes that are not valid UTF-8 (only a caller can put them in a
    // record; fromJson never does) are written as U+FFFD.
    std::string toJson() const;
    // ResponseLatex(latex: ..., ocrText: ..., ...), no quoting or escaping; an absent
    // ocrText reads "null".
    std::string toString() const;

    // All eight fields equal; an absent ocrText differs from every text, "" included.
    friend bool operator==(const ResponseLatex &a, const ResponseLatex &b) noexcept;
    // Xor of one part per field (isError: 1231 or 1237); equal records, equal hashes.
    std::int64_t hash() const noexcept;

private:
    std::string m_latex;
    std::optional<std::string> m_ocrText;
    std::string m_solution;
    std::int64_t m_timestamp;
    bool m_isError;
    std::string m_errorMessage;
    std::string m_customLatex;
    std::string m_keyboardLatexInput;
};

} // namespace formulaclip
