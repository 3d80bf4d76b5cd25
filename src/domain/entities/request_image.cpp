#include "domain/entities/request_image.h"

#include "domain/text/stable_hash.h"

#include <string_view>

namespace formulaclip {

namespace {

constexpr std::string_view kInputForm = "Image";

} // namespace

RequestImage::RequestImage(std::string data)
    : m_data(std::move(data)), m_inputForm(kInputForm)
{
}

nlohmann::ordered_json RequestImage::toMap() const
{
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["data"] = m_data;
    map["inputForm"] = m_inputForm;
    return map;
}

std::string RequestImage::toJson() const
{
    // indent -1: compact; ensure_ascii false: non-ASCII as is. The strict handler
    // would throw type_error 316 on invalid UTF-8; replace keeps toJson failure-free.
    return toMap().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string RequestImage::toString() const
{
    std::string text;
    text.reserve(m_data.size() + 48);
    text += "RequestImage(data: ";
    text += m_data;
    text += ", inputForm: ";
    text += m_inputForm;
    text += ')';
    return text;
}

bool operator==(const RequestImage &a, const RequestImage &b) noexcept
{
    return &a == &b || a.m_data == b.m_data;
}

std::int64_t RequestImage::hash() const noexcept
{
    return static_cast<std::int64_t>(stableTextHash(m_data) ^ stableTextHash(kInputForm));
}

} // namespace formulaclip
