#include "cloud/http_transfer.h"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "common/text.h"

namespace cloud {
namespace {


struct Transfer {
  CURL* handle = nullptr;
  const HttpRequest* req = nullptr;
  std::stop_token stop;
  HttpResponse resp;
  bool ended_by_reader = false;  // on_data asked to stop, or the body limit was reached
  size_t received = 0;
};

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->resp.headers_at == std::chrono::steady_clock::time_point{}) t->resp.headers_at = std::chrono::steady_clock::now();
  size_t room = t->req->max_body - t->received;
  size_t take = len < room ? len : room;
  std::string_view chunk(data, take);
  t->received += take;
  if (t->req->on_data) {
    if (take > 0 && !t->req->on_data(chunk)) {
      t->ended_by_reader = true;
      return 0;
    }
  } else {
    t->resp.body.append(chunk);
  }
  if (take < len) {
    t->resp.truncated = true;
    t->ended_by_reader = true;
    return 0;  // abort: the rest is not read
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->resp.headers_at = std::chrono::steady_clock::now();
  std::string_view line(data, size * n);
  // The blank line that ends a block of headers; interim (1xx) answers are not the final one, nor
  // is a redirect that the library follows.
  if (t->req->on_response && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    bool followed = t->req->follow_redirects && status >= 300 && status < 400;
    if (status >= 200 && !followed && !t->req->on_response(static_cast<int>(status))) {
      t->ended_by_reader = true;
      return 0;
    }
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop.stop_requested() ? 1 : 0;
}

// Removes what must never be shown from a library message.
std::string Redact(std::string text, const HttpRequest& req) {
  auto scrub = [&](std::string_view secret) {
    if (secret.empty()) return;
    for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "***");
      pos += 3;
    }
  };
  scrub(req.bearer);
  scrub(EscapeQueryValue(req.bearer));
  if (auto q = req.url.find('?'); q != std::string::npos) scrub(std::string_view(req.url).substr(q + 1));
  return text;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void Add(const std::string& h) { list = curl_slist_append(list, h.c_str()); }
};

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Drives one easy handle through a multi handle so that a stop request wakes the wait at once
// (the library's own progress callback alone may take a second to notice).
CURLcode RunTransfer(CURL* h, std::stop_token stop) {
  CURLM* m = curl_multi_init();
  if (m == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(m, h);
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  {
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    int running = 1;
    bool done = false;
    while (!done) {
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (stop.stop_requested()) break;  // rc stays "aborted"
      curl_multi_poll(m, nullptr, 0, 500, nullptr);
    }
  }
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  return rc;
}

}  // namespace

void InitHTTP() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string EscapePathSegment(std::string_view s) {
  // "." and ".." would be taken as dot segments and dropped from the path.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return Escape(s);
}
std::string EscapeQueryValue(std::string_view s) { return Escape(s); }

common::Result<HttpResponse> Perform(std::stop_token stop, const HttpRequest& req) {
  InitHTTP();
  CURL* h = curl_easy_init();
  if (h == nullptr) return common::Fail("falha ao preparar a requisição HTTP");
  struct Cleanup {
    CURL* h;
    ~Cleanup() { curl_easy_cleanup(h); }
  } cleanup{h};

  Transfer t;
  t.handle = h;
  t.req = &req;
  t.stop = stop;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' TLS refuses a certificate whose revocation list it cannot fetch, as on a venue network that
  // lets only the cloud's host through or behind an inspecting proxy; a certificate the list revokes is
  // still refused, and the chain and host checks above stay. Other TLS libraries ignore the option.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (req.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Never from https down to http; the bearer header goes only to the original host and port
    // (libcurl drops custom Authorization headers on a redirect elsewhere; never unrestricted).
    bool https = common::StartsWith(common::AsciiLower(req.url), "https://");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (req.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  SList headers;
  for (const auto& line : req.headers) headers.Add(line);
  if (!req.bearer.empty()) headers.Add("Authorization: Bearer " + req.bearer);
  headers.Add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body || req.method == "POST") {
    // libcurl keeps a pointer to the body: it must be the request's own bytes.
    static const char kEmpty[] = "";
    const char* data = req.body ? req.body->data() : kEmpty;
    size_t size = req.body ? req.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }

  if (stop.stop_requested()) {
    return common::Fail(common::Error::Typed("operação cancelada", TransferError{false, true, false}));
  }
  t.resp.sent = std::chrono::steady_clock::now();
  CURLcode rc = RunTransfer(h, stop);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  if (rc == CURLE_WRITE_ERROR && t.ended_by_reader) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    TransferError info;
    info.got_answer = status > 0;
    info.cancelled = rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested();
    info.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    std::string text;
    if (info.cancelled) {
      text = "operação cancelada";
    } else {
      text = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    return common::Fail(common::Error::Typed(Redact(std::move(text), req), info));
  }
  char* ct = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct != nullptr) t.resp.content_type = ct;
  if (t.resp.headers_at == std::chrono::steady_clock::time_point{}) t.resp.headers_at = std::chrono::steady_clock::now();
  return std::move(t.resp);
}

}  // namespace cloud
