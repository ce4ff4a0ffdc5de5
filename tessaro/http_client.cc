#include "tessaro/http_client.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "tessaro/curl_api.h"

namespace tessaro {

namespace {

// Bumped by CancelInFlight; a transfer that started under an older value
// aborts at its next progress check.
std::atomic<uint64_t> g_generation{0};

// Multi handles with a transfer in flight, so that CancelInFlight can wake
// their waits at once instead of at the next periodic progress call.
std::mutex g_inflight_mu;
std::set<CURLM*> g_inflight;

// "POST" -> "Post", as the transport's error texts name the method.
std::string MethodWord(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool EqualFold(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Removes the query (which may carry credentials) wherever the text quotes it.
std::string StripQuery(std::string text, const std::string& url) {
  size_t q = url.find('?');
  if (q == std::string::npos || q + 1 >= url.size()) return text;
  const std::string query = url.substr(q + 1);
  for (size_t at; (at = text.find(query)) != std::string::npos;) {
    size_t from = (at > 0 && text[at - 1] == '?') ? at - 1 : at;
    text.erase(from, at + query.size() - from);
  }
  return text;
}

// One transfer's bookkeeping, reachable from curl's callbacks.
struct Transfer {
  uint64_t generation = 0;
  bool canceled = false;
  bool connected = false;       // curl opened a connection since the last send
  bool sent_on_cached = false;  // the last send went out on a cached connection
  bool replay_refused = false;  // ... and a resend was stopped
  long header_status = 0;       // status of the response whose headers are being read
  bool headers_done = false;    // a final (non-1xx) response's headers all arrived
  std::string body;
};

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  static_cast<Transfer*>(p)->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    size_t sp = line.find(' ');
    t->header_status = sp == std::string_view::npos
                           ? 0
                           : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->header_status >= 200) {
    t->headers_done = true;
  }
  return size * n;
}

// When a kept-alive connection from curl's cache dies before any answer,
// curl sends the request again, on a fresh connection or on another cached
// one. A form post is not idempotent (a second "add" creates a second
// object) and nothing is retried here, so once the request has gone out on a
// cached connection, no further connection is opened and no further send
// starts: the transfer fails as a transport error. Everything before that
// passes: a cached connection that curl finds dead and replaces before
// sending, the addresses it tries for one host, and a resend after a fresh
// connection (curl does that only for an HTTP/2 stream the server refused
// unprocessed).
int OnPrereq(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  if (t->sent_on_cached) {
    t->replay_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->sent_on_cached = !t->connected;
  t->connected = false;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t OnOpenSocket(void* p, curlsocktype, struct curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(p);
  if (t->sent_on_cached) {
    t->replay_refused = true;
    return CURL_SOCKET_BAD;
  }
  t->connected = true;
  return ::socket(addr->family, addr->socktype, addr->protocol);
}

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  if (g_generation.load() != t->generation) t->canceled = true;
  return t->canceled ? 1 : 0;
}

// One transfer handle and the multi handle it runs in; the multi owns the
// connection cache that later transfers on this handle reuse.
class Handle {
 public:
  explicit Handle(const CurlApi& api)
      : multi(api.multi_init()), easy(api.easy_init()), api_(&api) {}
  Handle(Handle&& o) noexcept
      : multi(std::exchange(o.multi, nullptr)),
        easy(std::exchange(o.easy, nullptr)),
        api_(o.api_) {}
  Handle& operator=(Handle&& o) noexcept {
    std::swap(multi, o.multi);
    std::swap(easy, o.easy);
    std::swap(api_, o.api_);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (easy) api_->easy_cleanup(easy);
    if (multi) api_->multi_cleanup(multi);
  }
  bool valid() const { return multi != nullptr && easy != nullptr; }

  CURLM* multi;
  CURL* easy;

 private:
  const CurlApi* api_;
};

class SList {
 public:
  explicit SList(const CurlApi& api) : api_(api) {}
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { api_.slist_free_all(list_); }
  void Add(const std::string& line) { list_ = api_.slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

void Configure(const CurlApi& api, CURL* e, const HttpRequest& req, Transfer* t,
               const SList& headers, char* errbuf) {
  auto set = api.easy_setopt;
  set(e, CURLOPT_URL, req.url.c_str());
  set(e, CURLOPT_NOSIGNAL, 1L);
  set(e, CURLOPT_PROTOCOLS_STR, "http,https");
  set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(e, CURLOPT_ERRORBUFFER, errbuf);
  set(e, CURLOPT_WRITEFUNCTION, OnBody);
  set(e, CURLOPT_WRITEDATA, t);
  set(e, CURLOPT_HEADERFUNCTION, OnHeader);
  set(e, CURLOPT_HEADERDATA, t);
  set(e, CURLOPT_NOPROGRESS, 0L);
  set(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(e, CURLOPT_XFERINFODATA, t);
  set(e, CURLOPT_HTTPHEADER, headers.get());
  set(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  set(e, CURLOPT_PREREQDATA, t);
  set(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  set(e, CURLOPT_OPENSOCKETDATA, t);
  if (req.method == "GET") {
    set(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      set(e, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
}

// Runs the transfer to its end, or until CancelInFlight.
CURLcode Run(const CurlApi& api, const Handle& h, Transfer* t) {
  {
    std::lock_guard<std::mutex> lock(g_inflight_mu);
    g_inflight.insert(h.multi);
  }
  api.multi_add_handle(h.multi, h.easy);
  CURLcode result = CURLE_OK;
  for (int running = 1;;) {
    if (api.multi_perform(h.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) {
      int left = 0;
      CURLMsg* msg = api.multi_info_read(h.multi, &left);
      result = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_FAILED_INIT;
      break;
    }
    if (g_generation.load() != t->generation) {
      t->canceled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    api.multi_poll(h.multi, nullptr, 0, 1000, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(g_inflight_mu);
    g_inflight.erase(h.multi);
  }
  api.multi_remove_handle(h.multi, h.easy);
  return result;
}

}  // namespace

struct HttpClient::Pool {
  // libcurl, or why it did not load: a client is made even then, and each
  // request fails with the reason.
  const base::Result<CurlApi>& curl = Curl();
  std::mutex mu;
  std::vector<Handle> idle;

  Handle Take() {
    std::lock_guard<std::mutex> lock(mu);
    if (idle.empty()) return Handle(*curl);
    Handle h = std::move(idle.back());
    idle.pop_back();
    return h;
  }
  void Give(Handle h) {
    curl->easy_reset(h.easy);  // options back to defaults; caches and connections stay
    std::lock_guard<std::mutex> lock(mu);
    idle.push_back(std::move(h));
  }
};

HttpClient::HttpClient() : pool_(std::make_unique<Pool>()) {}
HttpClient::~HttpClient() = default;

base::Result<HttpResponse> HttpClient::Do(const HttpRequest& req) {
  auto error = [&req](const std::string& cause) {
    return base::Status::Error(
        base::Format("%s %s: ", MethodWord(req.method), base::Quote(WithoutQuery(req.url))) +
        StripQuery(cause, req.url));
  };
  if (!pool_->curl.ok()) return error(pool_->curl.error());
  const CurlApi& api = *pool_->curl;
  Handle h = pool_->Take();
  if (!h.valid()) return error("cannot create a transfer handle");
  Transfer t;
  t.generation = g_generation.load();
  SList headers(api);
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    headers.Add(name + ": " + value);
    has_content_type = has_content_type || EqualFold(name, "Content-Type");
  }
  // Only the headers the caller names: no form type curl would add by itself.
  if (!has_content_type) headers.Add("Content-Type:");
  headers.Add("Expect:");  // send the body at once, never wait for 100-continue
  char errbuf[CURL_ERROR_SIZE] = {0};
  Configure(api, h.easy, req, &t, headers, errbuf);
  CURLcode rc = Run(api, h, &t);
  long status = 0;
  api.easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
  pool_->Give(std::move(h));

  // A failure after the answer's headers arrived only cut the body short: the
  // caller gets what was read. No headers, or a cancel, is a transport error.
  if (rc == CURLE_OK || (t.headers_done && !t.canceled)) {
    return HttpResponse{status != 0 ? status : t.header_status, std::move(t.body)};
  }
  std::string cause = t.canceled          ? "request canceled"
                      : t.replay_refused  ? "connection closed before an answer arrived"
                      : errbuf[0] != '\0' ? std::string(errbuf)
                                          : std::string(api.easy_strerror(rc));
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  return error(cause);
}

void HttpClient::CancelInFlight() {
  g_generation.fetch_add(1);
  std::lock_guard<std::mutex> lock(g_inflight_mu);
  // A multi in flight means curl is loaded.
  for (CURLM* m : g_inflight) Curl()->multi_wakeup(m);
}

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(const std::string& s, bool blank_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string PercentEncode(const std::string& s) { return Escape(s, false); }

std::string EncodeForm(std::vector<std::pair<std::string, std::string>> fields) {
  // std::string compares as unsigned bytes; equal keys keep their order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body += '&';
    body += Escape(fields[i].first, true) + "=" + Escape(fields[i].second, true);
  }
  return body;
}

}  // namespace tessaro
