// libFuzzer target for ResponseLatex::fromJson, the one place where text from the
// outside world is read.
//
// Findings: a crash or sanitizer report, any exception other than FormatException or
// TypeError, a FormatException message that is not valid UTF-8, a record that does not
// survive toJson -> fromJson unchanged, and a toJson (of any bytes a caller may put in
// a record) that throws or cannot be read back.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/failures.h"
#include "domain/entities/response_latex.h"
#include "fuzz/fuzz_support.h"

using formulaclip::FormatException;
using formulaclip::ResponseLatex;
using formulaclip::TypeError;
using formulaclip::fuzz::finding;

namespace {

void checkRoundTrip(const ResponseLatex &record)
{
    std::string json;
    try {
        json = record.toJson();
    } catch (const std::exception &e) {
        finding("toJson threw for a parsed record", e.what());
    }
    try {
        const ResponseLatex back = ResponseLatex::fromJson(json);
        if (!(back == record))
            finding("toJson -> fromJson changed the record", record.toString() + " -> " + back.toString());
        if (back.hash() != record.hash())
            finding("equal records with different hashes", record.toString());
        if (back.toJson() != json)
            finding("toJson not stable", json);
    } catch (const std::exception &e) {
        finding("fromJson rejected toJson's text", json + " : " + e.what());
    }
}

// Any bytes as the texts of a record built by a caller: toJson must not throw and must
// give JSON that reads back (invalid UTF-8 turned into U+FFFD).
void checkWriterOnArbitraryText(std::string_view bytes)
{
    const std::string text(bytes);
    const ResponseLatex record(text, text, "", 0, false, text, "", text);
    try {
        (void)ResponseLatex::fromJson(record.toJson());
    } catch (const std::exception &e) {
        finding("toJson of arbitrary bytes is not readable", e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    std::optional<ResponseLatex> record;
    try {
        record = ResponseLatex::fromJson(text);
    } catch (const FormatException &e) {
        // Malformed text: expected. Its message can reach the screen, so it must be
        // valid UTF-8 whatever the input.
        if (!formulaclip::fuzz::isValidUtf8(e.what()))
            finding("format exception message is not valid UTF-8", e.what());
    } catch (const TypeError &) {
        // Well-formed, wrong shape: expected.
    } catch (const std::exception &e) {
        finding("unexpected exception from fromJson", e.what());
    } catch (...) {
        finding("unexpected non-standard exception from fromJson", "");
    }
    if (record)
        checkRoundTrip(*record);

    checkWriterOnArbitraryText(text);
    return 0;
}
