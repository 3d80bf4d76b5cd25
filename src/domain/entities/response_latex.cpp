#include "domain/entities/response_latex.h"

#include "domain/text/stable_hash.h"
#include "domain/text/utf8.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

namespace formulaclip {

namespace {

using Json = nlohmann::ordered_json;

// Keys in field order; the index is the field's position.
enum Field : std::size_t {
    kLatex,
    kOcrText,
    kSolution,
    kTimestamp,
    kIsError,
    kErrorMessage,
    kCustomLatex,
    kKeyboardLatexInput,
    kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "latex", "ocrText", "solution", "timestamp",
    "isError", "errorMessage", "customLatex", "keyboardLatexInput"};

// What an absent ocrText contributes; any fixed value will do (golden-ratio bits).
constexpr std::uint64_t kAbsentTextHash = 0x9e3779b97f4a7c15u;

[[noreturn]] void throwMissing(std::string_view key)
{
    throw TypeError("ResponseLatex: the answer has no \"" + std::string(key) + "\" member");
}

[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected, const Json &value)
{
    throw TypeError("ResponseLatex: \"" + std::string(key) + "\" must be " + std::string(expected)
                    + ", but it is " + value.type_name());
}

std::string readString(const Json *value, Field field)
{
    if (value == nullptr)
        throwMissing(kKeys[field]);
    if (!value->is_string())
        throwWrongType(kKeys[field], "a string", *value);
    return value->get_ref<const Json::string_t &>();
}

std::optional<std::string> readOptionalString(const Json *value, Field field)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throwWrongType(kKeys[field], "a string or null", *value);
    return value->get_ref<const Json::string_t &>();
}

std::int64_t readTimestamp(const Json *value)
{
    const std::string_view key = kKeys[kTimestamp];
    if (value == nullptr)
        throwMissing(key);
    const auto outOfRange = [&]() {
        // dump() of a number never throws.
        return TypeError("ResponseLatex: \"timestamp\" " + value->dump()
                         + " lies outside the signed 64-bit range");
    };
    // nlohmann reads non-negative integers as unsigned and negative ones as signed;
    // both hold the exact value.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw outOfRange();
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Truncation toward zero fits exactly when -2^63 <= d < 2^63; the comparisons
        // are exact in double, and a NaN (which JSON cannot carry) would fail them too.
        const double d = value->get<double>();
        if (!(d >= -0x1p63 && d < 0x1p63))
            throw outOfRange();
        return static_cast<std::int64_t>(d);
    }
    throwWrongType(key, "a number", *value);
}

bool readBool(const Json *value, Field field)
{
    if (value == nullptr)
        throwMissing(kKeys[field]);
    if (!value->is_boolean())
        throwWrongType(kKeys[field], "true or false", *value);
    return value->get<bool>();
}

} // namespace

ResponseLatex::ResponseLatex(std::string latex, std::optional<std::string> ocrText,
                             std::string solution, std::int64_t timestamp, bool isError,
                             std::string errorMessage, std::string customLatex,
                             std::string keyboardLatexInput)
    : m_latex(std::move(latex)),
      m_ocrText(std::move(ocrText)),
      m_solution(std::move(solution)),
      m_timestamp(timestamp),
      m_isError(isError),
      m_errorMessage(std::move(errorMessage)),
      m_customLatex(std::move(customLatex)),
      m_keyboardLatexInput(std::move(keyboardLatexInput))
{
}

ResponseLatex ResponseLatex::fromMap(const Json &map)
{
    if (!map.is_object())
        throw TypeError(std::string("ResponseLatex: the answer must be a JSON object, but it is ")
                        + map.type_name());

    // One pass over the members; a later member with the same key replaces an earlier
    // one, so a repeated key counts with its last occurrence.
    std::array<const Json *, kFieldCount> found{};
    for (const auto &[key, value] : map.get_ref<const Json::object_t &>()) {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (key == kKeys[i]) {
                found[i] = &value;
                break;
            }
        }
    }

    // Read in field order, so that the first field that does not fit is the one reported.
    std::string latex = readString(found[kLatex], kLatex);
    std::optional<std::string> ocrText = readOptionalString(found[kOcrText], kOcrText);
    std::string solution = readString(found[kSolution], kSolution);
    const std::int64_t timestamp = readTimestamp(found[kTimestamp]);
    const bool isError = readBool(found[kIsError], kIsError);
    std::string errorMessage = readString(found[kErrorMessage], kErrorMessage);
    std::string customLatex = readString(found[kCustomLatex], kCustomLatex);
    std::string keyboardLatexInput = readString(found[kKeyboardLatexInput], kKeyboardLatexInput);
    return ResponseLatex(std::move(latex), std::move(ocrText), std::move(solution), timestamp,
                         isError, std::move(errorMessage), std::move(customLatex),
                         std::move(keyboardLatexInput));
}

ResponseLatex ResponseLatex::fromJson(std::string_view text)
{
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception &e) {
        // parse_error for malformed text, out_of_range 406 for a number beyond double.
        // The reader's messages quote the bytes around the fault as they are, so
        // malformed UTF-8 in the answer would end up in the message, which can reach
        // the screen.
        throw FormatException(toValidUtf8(e.what()));
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
    // parses. A NUL inside a string or before the end of the value already failed
    // above; one that is left can only stand after the value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        throw FormatException("JSON parse error at byte " + std::to_string(nul + 1)
                              + ": unexpected NUL byte after the value; expected end of input");
    return fromMap(value);
}

Json ResponseLatex::toMap() const
{
    Json map = Json::object();
    map["latex"] = m_latex;
    map["ocrText"] = m_ocrText ? Json(*m_ocrText) : Json(nullptr);
    map["solution"] = m_solution;
    map["timestamp"] = m_timestamp;
    map["isError"] = m_isError;
    map["errorMessage"] = m_errorMessage;
    map["customLatex"] = m_customLatex;
    map["keyboardLatexInput"] = m_keyboardLatexInput;
    return map;
}

std::string ResponseLatex::toJson() const
{
    // indent -1: compact; ensure_ascii false: non-ASCII as is. The strict handler
    // would throw type_error 316 on invalid UTF-8; replace keeps toJson failure-free.
    return toMap().dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ResponseLatex::toString() const
{
    std::string text = "ResponseLatex(latex: ";
    text += m_latex;
    text += ", ocrText: ";
    text += m_ocrText ? std::string_view(*m_ocrText) : std::string_view("null");
    text += ", solution: ";
    text += m_solution;
    text += ", timestamp: ";
    text += std::to_string(m_timestamp);
    text += ", isError: ";
    text += m_isError ? "true" : "false";
    text += ", errorMessage: ";
    text += m_errorMessage;
    text += ", customLatex: ";
    text += m_customLatex;
    text += ", keyboardLatexInput: ";
    text += m_keyboardLatexInput;
    text += ')';
    return text;
}

bool operator==(const ResponseLatex &a, const ResponseLatex &b) noexcept
{
    if (&a == &b)
        return true;
    // Field order; && stops at the first difference.
    return a.m_latex == b.m_latex && a.m_ocrText == b.m_ocrText && a.m_solution == b.m_solution
           && a.m_timestamp == b.m_timestamp && a.m_isError == b.m_isError
           && a.m_errorMessage == b.m_errorMessage && a.m_customLatex == b.m_customLatex
           && a.m_keyboardLatexInput == b.m_keyboardLatexInput;
}

std::int64_t ResponseLatex::hash() const noexcept
{
    const std::uint64_t h = stableTextHash(m_latex)
                            ^ (m_ocrText ? stableTextHash(*m_ocrText) : kAbsentTextHash)
                            ^ stableTextHash(m_solution) ^ stableIntegerHash(m_timestamp)
                            ^ (m_isError ? 1231u : 1237u) ^ stableTextHash(m_errorMessage)
                            ^ stableTextHash(m_customLatex) ^ stableTextHash(m_keyboardLatexInput);
    return static_cast<std::int64_t>(h);
}

} // namespace formulaclip
