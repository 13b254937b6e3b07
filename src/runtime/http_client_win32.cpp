// WinHTTP in asynchronous mode: every step is waited for against one deadline, and a step
// that overruns it is cancelled by closing the request handle. WinHTTP's own time-outs are
// per phase (and Wine ignores some of them), so they alone cannot bound a whole request.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/handle_win32.h"
#include "base/url.h"
#include "base/utf_win32.h"
#include "runtime/http_client.h"
#include "runtime/proxy_config.h"

namespace brelmo {
namespace {

constexpr std::chrono::seconds kRequestDeadline{10};
constexpr int kConnectTimeoutMs = 5000;
constexpr int kPhaseTimeoutMs = 10000;
constexpr std::size_t kReadChunk = 8192;

using UniqueInternet = UniqueHandle<HINTERNET, &WinHttpCloseHandle>;

enum class Step { Waiting, SendComplete, HeadersAvailable, ReadComplete, Failed };

// What a request shares with WinHTTP's callbacks. They may run on WinHTTP's threads and
// after the caller has given up, so WinHTTP holds its own reference until the handle's last
// callback, and the buffers WinHTTP reads from or writes into live here too.
struct RequestContext {
  std::mutex lock;
  std::condition_variable changed;
  Step step = Step::Waiting;
  DWORD bytes_read = 0;
  DWORD error = 0;  // of the last Failed step
  SecretBytes body;
  SecretBytes read_buffer{kReadChunk};
};

using ContextHolder = std::shared_ptr<RequestContext>;

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  auto* holder = reinterpret_cast<ContextHolder*>(context);
  if (holder == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  RequestContext& c = **holder;
  Step step = Step::Waiting;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: step = Step::SendComplete; break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: step = Step::HeadersAvailable; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: step = Step::ReadComplete; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: step = Step::Failed; break;
    default: return;
  }
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.step = step;
    if (step == Step::ReadComplete) c.bytes_read = length;
    if (step == Step::Failed && information != nullptr) {
      c.error = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
    }
  }
  c.changed.notify_all();
}

// One WinHTTP session per way out (direct, or through one proxy): WinHTTP takes the proxy
// from the session when it connects, and Wine ignores a proxy set on a single request.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(UniqueInternet direct, ProxyEnvironment proxies) : proxies_(std::move(proxies)) {
    sessions_.emplace(std::string(), std::move(direct));
  }

  Result<HttpResponse, HttpFailure> send(HttpRequest request) override;

 private:
  HINTERNET session_for(const ProxyChoice& proxy);

  ProxyEnvironment proxies_;
  std::map<std::string, UniqueInternet> sessions_;
};

UniqueInternet open_session(const std::wstring* proxy) {
  // No agent name: WinHTTP then sends no User-Agent header.
  return UniqueInternet(WinHttpOpen(
      nullptr, proxy != nullptr ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy != nullptr ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
}

HINTERNET WinHttpClient::session_for(const ProxyChoice& proxy) {
  const std::string key =
      proxy.route == ProxyRoute::Proxy ? proxy.host + ":" + std::to_string(proxy.port) : std::string();
  auto found = sessions_.find(key);
  if (found == sessions_.end()) {
    const std::wstring name = to_wide(key);
    UniqueInternet session = open_session(&name);
    if (!session) return nullptr;
    found = sessions_.emplace(key, std::move(session)).first;
  }
  return found->second.get();
}

// One request from opening to its last byte, always on the caller's thread.
class Exchange {
 public:
  explicit Exchange(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // Closing cancels whatever is still pending; the context goes with the last callback.
    request_.reset();
    connection_.reset();
  }

  bool open(HINTERNET session, const Url& url, const wchar_t* verb) {
    const std::wstring host = to_wide(*url.host);
    connection_.reset(WinHttpConnect(session, host.c_str(), *effective_port(url), 0));
    if (!connection_) return false;
    std::string target = serialize_path(url);
    if (url.query) target += "?" + *url.query;
    const std::wstring object = to_wide(target);
    const wchar_t* accept[] = {L"*/*", nullptr};
    // The parser has already percent-encoded the address; WinHTTP must send it as it is.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    request_.reset(
        WinHttpOpenRequest(connection_.get(), verb, object.c_str(), nullptr, WINHTTP_NO_REFERER, accept, flags));
    if (!request_) return false;
    auto* holder = new ContextHolder(context_);
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &holder, sizeof holder) ||
        WinHttpSetStatusCallback(request_.get(), on_request_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      // No callback will ever come for this handle, so its reference is dropped here.
      request_.reset();
      delete holder;
      return false;
    }
    holder_ = holder;
    return true;
  }

  HINTERNET request() const { return request_.get(); }
  RequestContext& context() { return *context_; }
  DWORD_PTR holder() const { return reinterpret_cast<DWORD_PTR>(holder_); }

  void expect_next() {
    std::lock_guard<std::mutex> guard(context_->lock);
    context_->step = Step::Waiting;
  }

  // The step that ended the wait; Waiting when the deadline passed first.
  Step wait() {
    std::unique_lock<std::mutex> guard(context_->lock);
    context_->changed.wait_until(guard, deadline_, [&] { return context_->step != Step::Waiting; });
    return context_->step;
  }

  // Waits for `expected`, as an ExchangeStep with the error of a failure.
  ExchangeStep wait_for(Step expected) {
    const Step step = wait();
    if (step == expected) return {ExchangeStep::Outcome::Done, 0};
    if (step == Step::Waiting) return {ExchangeStep::Outcome::TimedOut, 0};
    std::lock_guard<std::mutex> guard(context_->lock);
    return {ExchangeStep::Outcome::Failed, context_->error};
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  ContextHolder context_ = std::make_shared<RequestContext>();
  ContextHolder* holder_ = nullptr;
  UniqueInternet connection_;
  UniqueInternet request_;
};

bool apply_settings(HINTERNET request) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  return WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
         WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies) &&
         WinHttpSetTimeouts(request, kPhaseTimeoutMs, kConnectTimeoutMs, kPhaseTimeoutMs, kPhaseTimeoutMs);
}

// "Name: value" in UTF-16 without leaving a plain copy of the value behind.
bool add_header(HINTERNET request, const HttpHeader& header) {
  // Name and value are ASCII by now, so each byte is one UTF-16 unit.
  SecretBuffer<wchar_t> line(header.name.size() + 2 + header.value.size());
  std::size_t used = 0;
  for (const char c : header.name) line[used++] = static_cast<wchar_t>(c);
  line[used++] = L':';
  line[used++] = L' ';
  for (const char c : header.value.view()) line[used++] = static_cast<wchar_t>(c);
  return WinHttpAddRequestHeaders(request, line.data(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
}

bool is_acceptable_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!token) return false;
  }
  return true;
}

BodyRead read_body(Exchange& exchange, SecretBytes& body) {
  RequestContext& context = exchange.context();
  while (true) {
    const std::size_t wanted = std::min(kReadChunk, kMaxJsonResponseBody + 1 - body.size());
    exchange.expect_next();
    if (!WinHttpReadData(exchange.request(), context.read_buffer.data(), static_cast<DWORD>(wanted), nullptr)) {
      return BodyRead::Failed;
    }
    if (exchange.wait() != Step::ReadComplete) return BodyRead::Failed;
    DWORD count = 0;
    {
      std::lock_guard<std::mutex> guard(context.lock);
      count = context.bytes_read;
    }
    if (count == 0) return BodyRead::Complete;
    body.append(context.read_buffer.data(), std::min<std::size_t>(count, wanted));
    if (body.size() > kMaxJsonResponseBody) return BodyRead::TooLong;
  }
}

Result<HttpResponse, HttpFailure> WinHttpClient::send(HttpRequest request) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
  const std::optional<Url> url = parse_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    return fail(HttpFailure{HttpFailureKind::InvalidRequest});
  }
  for (const HttpHeader& header : request.headers) {
    if (!is_acceptable_header_name(header.name) || !is_acceptable_header_value(header.value.view())) {
      return fail(HttpFailure{HttpFailureKind::InvalidRequest});
    }
  }
  const ProxyChoice proxy = choose_proxy(proxies_, url->scheme, *url->host);
  if (proxy.route == ProxyRoute::Unusable) return fail(HttpFailure{HttpFailureKind::NoResponse});

  const HINTERNET session = session_for(proxy);
  if (session == nullptr) return fail(HttpFailure{HttpFailureKind::NoResponse, GetLastError()});

  Exchange exchange(deadline);
  const wchar_t* verb = request.method == HttpMethod::Post ? L"POST" : L"GET";
  if (!exchange.open(session, *url, verb)) return fail(HttpFailure{HttpFailureKind::NoResponse, GetLastError()});
  if (!apply_settings(exchange.request())) return fail(HttpFailure{HttpFailureKind::NoResponse, GetLastError()});
  for (const HttpHeader& header : request.headers) {
    if (!add_header(exchange.request(), header)) return fail(HttpFailure{HttpFailureKind::InvalidRequest});
  }

  RequestContext& context = exchange.context();
  context.body = std::move(request.body);
  const auto body_size = static_cast<DWORD>(context.body.size());
  ExchangeSteps steps;
  steps.send = [&]() -> ExchangeStep {
    exchange.expect_next();
    if (!WinHttpSendRequest(exchange.request(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_size == 0 ? WINHTTP_NO_REQUEST_DATA : context.body.data(), body_size, body_size,
                            exchange.holder())) {
      return {ExchangeStep::Outcome::Failed, GetLastError()};
    }
    return exchange.wait_for(Step::SendComplete);
  };
  steps.receive = [&]() -> ExchangeStep {
    exchange.expect_next();
    if (!WinHttpReceiveResponse(exchange.request(), nullptr)) return {ExchangeStep::Outcome::Failed, GetLastError()};
    return exchange.wait_for(Step::HeadersAvailable);
  };
  steps.declare_no_client_certificate = [&] {
    return WinHttpSetOption(exchange.request(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT,
                            0) != FALSE;
  };
  const ExchangeStep headers = send_until_headers(steps);
  if (headers.outcome != ExchangeStep::Outcome::Done) {
    if (headers.outcome == ExchangeStep::Outcome::TimedOut) return fail(HttpFailure{HttpFailureKind::Timeout});
    return fail(HttpFailure{HttpFailureKind::NoResponse, headers.error});
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(exchange.request(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(HttpFailure{HttpFailureKind::NoResponse, GetLastError()});
  }
  HttpResponse response;
  response.status = static_cast<int>(status);
  if (request.read_body && status >= 200 && status <= 299) {
    response.body_read = read_body(exchange, response.body);
    // A connection closed early can look like a clean end of the body.
    DWORD announced = 0;
    DWORD announced_size = sizeof announced;
    if (response.body_read == BodyRead::Complete &&
        WinHttpQueryHeaders(exchange.request(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announced_size, WINHTTP_NO_HEADER_INDEX) &&
        announced != response.body.size()) {
      response.body_read = BodyRead::Failed;
    }
  }
  return response;
}

}  // namespace

std::unique_ptr<HttpClient> build_http_client() {
  UniqueInternet direct = open_session(nullptr);
  if (!direct) return nullptr;
  return std::make_unique<WinHttpClient>(std::move(direct), read_proxy_environment());
}

}  // namespace brelmo
