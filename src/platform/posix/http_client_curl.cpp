/*
 * Performs one HTTP request through libcurl's easy interface: perform checks the address with
 * http_address_refusal, sets the options and runs the transfer, whose body arrives in
 * Transfer::on_write and is either collected or passed to the caller's HttpBodySink. Transfer
 * records in flags why it aborted, and perform turns those into failure texts before looking at
 * libcurl's own result. http_fetch collects the body; http_download streams it and reports only
 * success or failure.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/http_client.h"
#include "platform/path_text.h"

namespace vastmere::platform {

namespace {

void global_init_once() {
  static std::once_flag once;
  // call_once makes the global setup happen once even when several threads start requests at the
  // same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string part_of(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// What one transfer needs in its callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpBodySink* sink = nullptr;  // streaming; else the body is collected
  std::string body;
  std::uint64_t received = 0;
  bool started = false;
  bool too_long = false;
  bool refused_status = false;  // a download answered with something other than 2xx
  bool stopped = false;         // the sink asked to stop

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::optional<std::uint64_t> announced_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }

  // False stops the transfer.
  bool start() {
    // Runs with the first chunk, when the headers are in: an announced length over max_body_bytes
    // stops the transfer before any byte is kept, and a download refuses any status outside 200 to
    // 299, while a fetch returns whatever status came.
    started = true;
    const auto length = announced_length();
    if (length && *length > request->max_body_bytes) {
      too_long = true;
      return false;
    }
    if (sink == nullptr) return true;
    const long code = status();
    if (code < 200 || code > 299) {
      refused_status = true;
      return false;
    }
    if (sink->on_start) sink->on_start(length);
    return true;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    // Returning fewer bytes than were given makes libcurl abort the transfer; the flags set here
    // tell perform why.
    if (!t.started && !t.start()) return 0;
    // Counted before the check, so the chunk that crosses the limit is refused whole: with a limit
    // of 1000, chunks of 600 and 600 end the transfer at 1200.
    t.received += bytes;
    if (t.received > t.request->max_body_bytes) {
      t.too_long = true;
      return 0;
    }
    if (t.sink == nullptr) {
      t.body.append(data, bytes);
    } else if (!t.sink->on_chunk(std::string_view(data, bytes))) {
      t.stopped = true;
      return 0;
    }
    return bytes;
  }
};

Expected<HttpResponse> perform(const HttpRequest& request, const HttpBodySink* sink) {
  using Failure = Expected<HttpResponse>;
  if (std::string refusal = http_address_refusal(request.url); !refusal.empty()) {
    return Failure::failure(refusal);
  }
  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Failure::failure("网络请求失败：无法初始化 HTTP 客户端");
  CURL* c = curl.get();
  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.sink = sink;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListDeleter> headers;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may lead to https only, so even an allowed loopback http address cannot redirect to
  // plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Vastmere/" VASTMERE_VERSION);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever the library can decode
  // A zero timeout leaves the transfer without an overall limit; the connect limit below applies
  // either way.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  // The stall limit works in whole seconds: at least one byte per stall period.
  const long stall_seconds =
      std::max<long>(1, static_cast<long>((request.stall_timeout.count() + 999) / 1000));
  // The stall time is rounded up to whole seconds, at least one: 1500 ms gives (1500 + 999) / 1000
  // = 2 s and 0 ms gives 1 s; less than one byte per second for that long aborts the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (request.post_body) {
    headers.reset(curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The size is given so that libcurl does not measure the body as a C string and stop at a NUL;
    // setting the data makes the request a POST.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data());
  }

  const CURLcode result = curl_easy_perform(c);
  // The flags come before result because each abort from on_write ends the transfer with a write
  // error whose text would hide the reason.
  if (transfer.too_long) {
    return Failure::failure("网络请求失败：应答超过 " + std::to_string(request.max_body_bytes) +
                            " 字节");
  }
  if (transfer.refused_status) {
    return Failure::failure("网络请求失败：HTTP " + std::to_string(transfer.status()));
  }
  if (transfer.stopped) return Failure::failure("网络请求失败：已中止");
  if (result != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    return Failure::failure("网络请求失败：" + detail);
  }
  // An empty body never reaches the write callback.
  if (!transfer.started && !transfer.start()) {
    return Failure::failure("网络请求失败：HTTP " + std::to_string(transfer.status()));
  }
  // For a download the body is empty, as every chunk went to the sink.
  return HttpResponse{static_cast<int>(transfer.status()), std::move(transfer.body)};
}

}  // namespace

std::string http_address_refusal(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "地址无效：" + text;
  }
  const std::string scheme = part_of(parsed.get(), CURLUPART_SCHEME);
  // An empty text means allowed; plain http passes only for a host that is_loopback_host accepts.
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback_host(part_of(parsed.get(), CURLUPART_HOST))) return {};
  return "只允许 https 地址：" + text;
}

Expected<HttpResponse> http_fetch(const HttpRequest& request) { return perform(request, nullptr); }

Expected<bool> http_download(const HttpRequest& request, const HttpBodySink& sink) {
  auto response = perform(request, &sink);
  if (!response) return Expected<bool>::failure(response.error());
  return true;
}

}  // namespace vastmere::platform
