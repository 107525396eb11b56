/*
 * Builds each channel reply as one string: the status line, four fixed headers, a blank line, then
 * the body. JSON bodies are written in compact form, and fixed error texts are copied unchanged.
 */
#include "aichannel/channel_reply.h"

#include "core/http_reason.h"

namespace vastmere::aichannel {

std::string_view reason_phrase(int status) { return http_reason_phrase(status); }

std::string format_reply(int status, std::string_view content_type, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " ";
  reply += reason_phrase(status);
  reply += "\r\nContent-Type: ";
  reply += content_type;
  // The body's byte count, so a client knows where the reply ends.
  reply += "\r\nContent-Length: " + std::to_string(body.size());
  reply += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

std::string json_reply(int status, const Json& body) {
  return format_reply(status, kJsonContentType, to_json_text(body));
}

std::string error_reply(int status, std::string_view literal_body) {
  return format_reply(status, kJsonContentType, literal_body);
}

}  // namespace vastmere::aichannel
