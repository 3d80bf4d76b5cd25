#pragma once
// RequestImage: the body of a recognition request, one clip as Base64 text.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace formulaclip {

// The request record sent to the recognition service. A value: set at construction,
// never changed. inputForm is "Image" in every record.
class RequestImage {
public:
    // `data` is the Base64 text (RFC 4648, standard alphabet, padded) of the clip's bytes.
    explicit RequestImage(std::string data);

    const std::string &data() const noexcept { return m_data; }
    const std::string &inputForm() const noexcept { return m_inputForm; }

    // {"data": data, "inputForm": "Image"}, in that order.
    nlohmann::ordered_json toMap() const;
    // The wire form: compact JSON of toMap(), e.g. {"data":"ab+/cQ==","inputForm":"Image"}.
    // Only what RFC 8259 demands is escaped ('/' and non-ASCII are written as they are).
    // Never throws: bytes of `data` that are not valid UTF-8 (only a caller can put them
    // there; Base64 text is ASCII) are written as U+FFFD.
    std::string toJson() const;
    // RequestImage(data: ..., inputForm: Image), no quoting or escaping.
    std::string toString() const;

    // Equal when the data texts are equal (inputForm is "Image" in both).
    friend bool operator==(const RequestImage &a, const RequestImage &b) noexcept;
    // Text hash of data xor text hash of "Image"; equal records give equal hashes.
    std::int64_t hash() const noexcept;

private:
    std::string m_data;
    std::string m_inputForm;
};

} // namespace formulaclip
