// The AI channel's replies: a fixed head, then the whole body. Every reply closes the
// connection and must not be cached.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vastmere::aichannel {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// The reason phrase of a status the channel answers with; empty for any other.
std::string_view reason_phrase(int status);

// The reply's bytes, head and body.
std::string format_reply(int status, std::string_view content_type, std::string_view body);
// A JSON body in its compact text (to_json_text: members in the order they were added).
std::string json_reply(int status, const Json& body);
// A fixed JSON text such as {"error":"bad request"}, sent as it is.
std::string error_reply(int status, std::string_view literal_body);

}  // namespace vastmere::aichannel
