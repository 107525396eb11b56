// HTTP(S) through WinHTTP, which verifies certificates and host names with the system's own
// trust store. Redirects are followed here, not by WinHTTP, so that each new address is
// checked: https only.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/path_text.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A sixth redirect fails: the check below lets redirects one to five through.
constexpr int kMaxRedirects = 5;
// Caps only the connect phase; resolving, sending and receiving get the whole remaining time.
constexpr int kConnectTimeoutMs = 15'000;
// Each WinHttpReadData call asks for at most this many bytes.
constexpr DWORD kReadBlock = 64 * 1024;

// Owns one WinHTTP handle; session, connection and request are each wrapped, and as locals they
// close in reverse order: request, then connection, then session.
struct InternetHandle {
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
  HINTERNET handle;
};

// WinHTTP's own errors have their texts in its module.
std::string winhttp_error_text(DWORD code) {
  // Only codes in WinHTTP's range are looked up in winhttp.dll; all others go to error_text.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, length));
    if (buffer != nullptr) ::LocalFree(buffer);
    // Trailing line breaks and spaces are removed so the text fits into a one-line message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (!text.empty()) return text;
    // Fixed texts for the common codes, used when the module yields no text.
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        return "the operation timed out";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "the server name could not be resolved";
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return "no connection could be made to the server";
      case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection to the server was reset";
      case ERROR_WINHTTP_SECURE_FAILURE:
        return "the server's certificate was not accepted";
      default:
        return "WinHTTP error " + std::to_string(code);
    }
  }
  return error_text(code);
}

std::string failed(const std::string& detail) { return "网络请求失败：" + detail; }

// One request's target, in the pieces WinHttpConnect and WinHttpOpenRequest need.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// Splits an http or https URL into an Address; an uncrackable or empty URL, any other scheme or an
// empty host gives nullopt. A length of -1 with a null pointer asks WinHttpCrackUrl to point into
// the string instead of copying.
std::optional<Address> parse(const std::string& url) {
  std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() ||
      !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Address address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.path.empty()) address.path = L"/";
  // An IPv6 literal ("[::1]:8080") is read here: not every WinHTTP takes it apart whole.
  const std::size_t authority = wide.find(L"://") + 3;
  if (authority < wide.size() && wide[authority] == L'[') {
    const std::size_t close = wide.find(L']', authority);
    if (close == std::wstring::npos) return std::nullopt;
    address.host = wide.substr(authority, close + 1 - authority);
    address.port = address.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (close + 1 < wide.size() && wide[close + 1] == L':') {
      const std::size_t end = wide.find_first_of(L"/?#", close + 2);
      try {
        address.port = static_cast<INTERNET_PORT>(
            std::stoul(wide.substr(close + 2, end == std::wstring::npos ? end : end - close - 2)));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

// The text before the first colon, lowercased; empty when there is no colon.
std::string scheme_of(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  // Asks once with no buffer to learn the size in bytes, then again with room for one more
  // character; nullopt when the header is absent or either call fails.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Where a redirect leads: an absolute address, or a path on the same server.
std::string redirect_target(const std::string& from, const Address& address,
                            const std::wstring& location) {
  const std::string text = to_utf8(location);
  if (text.find("://") != std::string::npos) return text;
  if (!text.starts_with("/") || text.starts_with("//")) return {};
  std::string origin = from.substr(0, from.find("://") + 3) + to_utf8(address.host);
  const bool default_port =
      address.port == (address.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  if (!default_port) origin += ":" + std::to_string(address.port);
  return origin + text;
}

// The next wait in milliseconds: never more than the stall timeout nor less than 1, and, when an
// overall timeout is set, no more than what is left of it. E.g. stall 30000 with 8000 left gives
// 8000; with no overall timeout it is always the stall timeout.
int remaining_ms(const HttpRequest& request, Clock::time_point deadline) {
  const int stall = static_cast<int>(std::max<long long>(1, request.stall_timeout.count()));
  if (request.timeout.count() <= 0) return stall;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, stall));
}

// Sends the request, follows redirects itself, and reads the body into the response or, when sink
// is given, chunk by chunk into the sink. The overall deadline is fixed once, before the first
// attempt, and covers every redirect.
Expected<HttpResponse> perform(const HttpRequest& request, const HttpBodySink* sink) {
  using Failure = Expected<HttpResponse>;
  // Only this first URL may be loopback http; addresses reached by redirects must be https.
  if (std::string refusal = http_address_refusal(request.url); !refusal.empty()) {
    return Failure::failure(refusal);
  }
  const Clock::time_point deadline = Clock::now() + request.timeout;
  const std::wstring agent = to_wide("Vastmere/" VASTMERE_VERSION);
  InternetHandle session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) {
    // Systems before Windows 8.1 know no automatic proxy.
    session.handle = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session.handle == nullptr)
    return Failure::failure(failed(winhttp_error_text(::GetLastError())));
  // WinHTTP decompresses the bodies it can, so received below counts bytes after decompression.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  ::WinHttpSetOption(session.handle, WINHTTP_OPTION_DECOMPRESSION, &decompression,
                     sizeof decompression);

  std::string url = request.url;
  bool post = request.post_body.has_value();
  // Each pass opens a new connection and request for the current url; redirects counts those
  // already followed.
  for (int redirects = 0;; ++redirects) {
    const auto address = parse(url);
    if (!address) return Failure::failure("地址无效：" + url);
    InternetHandle connection(
        ::WinHttpConnect(session.handle, address->host.c_str(), address->port, 0));
    if (connection.handle == nullptr) {
      return Failure::failure(failed(winhttp_error_text(::GetLastError())));
    }
    // WINHTTP_FLAG_ESCAPE_DISABLE sends the path as written, with no further escaping.
    InternetHandle call(::WinHttpOpenRequest(
        connection.handle, post ? L"POST" : L"GET", address->path.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_ESCAPE_DISABLE | (address->secure ? WINHTTP_FLAG_SECURE : 0)));
    if (call.handle == nullptr)
      return Failure::failure(failed(winhttp_error_text(::GetLastError())));
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(call.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    const int wait = remaining_ms(request, deadline);
    ::WinHttpSetTimeouts(call.handle, wait, std::min(wait, kConnectTimeoutMs), wait, wait);

    const std::wstring headers =
        post ? L"Content-Type: " + to_wide(request.content_type) + L"\r\n" : std::wstring();
    // The body goes to WinHTTP as both the optional data and the total length, so all of it is
    // sent with the headers.
    const std::string* body = post ? &*request.post_body : nullptr;
    const auto body_size = static_cast<DWORD>(body != nullptr ? body->size() : 0);
    if (!::WinHttpSendRequest(
            call.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()),
            body != nullptr ? const_cast<char*>(body->data()) : nullptr, body_size, body_size, 0) ||
        !::WinHttpReceiveResponse(call.handle, nullptr)) {
      return Failure::failure(failed(winhttp_error_text(::GetLastError())));
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(call.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return Failure::failure(failed(winhttp_error_text(::GetLastError())));
    }

    // Only these five codes are redirects; any other status, and these too when follow_redirects
    // is off, is handled as an answer.
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && request.follow_redirects) {
      const auto location = header(call.handle, WINHTTP_QUERY_LOCATION);
      // A redirect without a Location header fails with its status rather than being returned.
      if (!location) return Failure::failure(failed("HTTP " + std::to_string(status)));
      if (redirects + 1 > kMaxRedirects) return Failure::failure(failed("重定向次数过多"));
      const std::string next = redirect_target(url, *address, *location);
      if (next.empty() || scheme_of(next) != "https") {
        return Failure::failure("只允许 https 地址：" + (next.empty() ? to_utf8(*location) : next));
      }
      // As browsers do: a POST answered with 301, 302 or 303 is asked again as a GET.
      if (status != 307 && status != 308) post = false;
      url = next;
      continue;
    }

    // A missing or unparsable Content-Length leaves the length unknown; the limit is then enforced
    // while reading.
    std::optional<std::uint64_t> length;
    if (const auto announced = header(call.handle, WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        length = std::stoull(to_utf8(*announced));
      } catch (const std::exception&) {
        length.reset();
      }
    }
    const std::string too_long =
        failed("应答超过 " + std::to_string(request.max_body_bytes) + " 字节");
    if (length && *length > request.max_body_bytes) return Failure::failure(too_long);
    // A download accepts only 2xx answers, and on_start learns the announced length, if any,
    // before the first chunk.
    if (sink != nullptr) {
      if (status < 200 || status > 299)
        return Failure::failure(failed("HTTP " + std::to_string(status)));
      if (sink->on_start) sink->on_start(length);
    }

    HttpResponse response;
    response.status = static_cast<int>(status);
    std::uint64_t received = 0;
    std::string block(kReadBlock, '\0');
    for (;;) {
      // The overall deadline is checked between reads, besides the per-read timeout set just
      // after.
      if (request.timeout.count() > 0 && Clock::now() >= deadline) {
        return Failure::failure(failed(winhttp_error_text(ERROR_WINHTTP_TIMEOUT)));
      }
      const int left = remaining_ms(request, deadline);
      ::WinHttpSetTimeouts(call.handle, left, left, left, left);
      DWORD got = 0;
      if (!::WinHttpReadData(call.handle, block.data(), kReadBlock, &got)) {
        return Failure::failure(failed(winhttp_error_text(::GetLastError())));
      }
      if (got == 0) break;
      received += got;
      // Checked after every block, since a body without Content-Length, or one running past it, is
      // stopped only here.
      if (received > request.max_body_bytes) return Failure::failure(too_long);
      if (sink == nullptr) {
        response.body.append(block.data(), got);
      } else if (!sink->on_chunk(std::string_view(block.data(), got))) {
        return Failure::failure(failed("已中止"));
      }
    }
    // Without a sink, any status, 2xx or not, comes back with its body.
    return response;
  }
}

}  // namespace

// Empty means allowed: any https URL, or http to a host is_loopback_host accepts; an unparsable
// URL gets its own refusal.
std::string http_address_refusal(std::string_view url) {
  const std::string text(url);
  const auto address = parse(text);
  if (!address) return "地址无效：" + text;
  if (address->secure) return {};
  if (is_loopback_host(to_utf8(address->host))) return {};
  return "只允许 https 地址：" + text;
}

Expected<HttpResponse> http_fetch(const HttpRequest& request) { return perform(request, nullptr); }

// The body goes only to sink, so success carries nothing but true; failures carry the error text.
Expected<bool> http_download(const HttpRequest& request, const HttpBodySink& sink) {
  auto response = perform(request, &sink);
  if (!response) return Expected<bool>::failure(response.error());
  return true;
}

}  // namespace vastmere::platform
